"""JPEGs in the whole-file check of the FAT undelete's guess, over the websocket, on a FAT32
volume made here (mkfs.fat and mtools, 512-byte clusters): each is written around a live
file and deleted, so that the undelete guesses its clusters and hands the guess to the
JPEG check, and is copied by a foreground request of its own.

- cjpeg's arithmetic progressive picture and its progressive picture with a restart
  interval in rows (tables between their scans) are vouched for: written whole, counted as
  written, with no "Not written whole" line;
- a photo with an IPTC caption and keywords of 2 KB in Photoshop's APP13 segment (exiftool)
  is vouched for: its datasets read as text; so is a photo with 8 KB of zeros inside its
  Exif segment that no IFD names, those bytes taken as they stand (left unverified);
- the captioned photo with 1 KB of its caption zeroed or overwritten by another picture's
  coded data is refused: written
  as its guess reads (its own bytes in full), counted as failed and named in the log with
  the refusal;
- a camera's preview in its maker note, or named by it after the picture's end (past zeros
  and a few bytes of the camera's), and a picture a multi-picture index names after the
  first, are decoded: vouched for when whole, refused with a cluster of zeros inside;
- arithmetic pictures of a few kilobytes declaring 65,500 x 65,500 pixels (grey and CMYK),
  which libjpeg decodes without a warning at the rate of their blocks, are refused alike,
  each request answered at once (the bound asserted here only guards against a hang).
"""
import os
import struct
import subprocess
import tempfile
import unittest

import around_live

MIB = 1 << 20
HANG = 10.0  # seconds: only a guard; the decode's speed is the benchmark's


def shell(command, cwd):
    return subprocess.run(command, shell=True, check=True, cwd=cwd, capture_output=True).stdout


def segments(jpeg):
    """(marker, offset, length) of the segments before the first scan."""
    p = 2
    while p + 4 <= len(jpeg) and jpeg[p] == 0xFF and jpeg[p + 1] != 0xDA:
        length = struct.unpack(">H", jpeg[p + 2:p + 4])[0]
        yield jpeg[p + 1], p, length
        p += 2 + length


def declaring(jpeg, width, height):
    """The JPEG with its frame header declaring width x height pixels."""
    for m, p, _ in segments(jpeg):
        if 0xC0 <= m <= 0xCF and m not in (0xC4, 0xC8, 0xCC):
            return jpeg[:p + 5] + struct.pack(">HH", height, width) + jpeg[p + 9:]
    raise AssertionError("no frame header")


def with_comments(jpeg, count, size=400):
    """Comments of size bytes of text after the start of image: each small enough to be
    vouched for unread, together enough to take the file past its live cluster."""
    text = (b"harbour survey station north gauge " * 20)[:size - 2]
    return jpeg[:2] + (b"\xff\xfe" + struct.pack(">H", size) + text) * count + jpeg[2:]


def with_exif_zeros(jpeg, n):
    """The JPEG with n zeros at the end of its Exif segment, inside its length."""
    for m, p, length in segments(jpeg):
        if m == 0xE1 and jpeg[p + 4:p + 10] == b"Exif\0\0":
            end = p + 2 + length
            return jpeg[:p + 2] + struct.pack(">H", length + n) + jpeg[p + 4:end] + bytes(n) + jpeg[end:]
    raise AssertionError("no Exif segment")


def caption_at(jpeg):
    """The offset and length of the data of the IPTC caption (2:120) in the first APP13
    segment's first resource block, exiftool's IPTC record."""
    for m, p, length in segments(jpeg):
        if m == 0xED and jpeg[p + 4:p + 18] == b"Photoshop 3.0\0" and jpeg[p + 18:p + 24] == b"8BIM\x04\x04":
            q, end = p + 30, p + 30 + struct.unpack(">I", jpeg[p + 26:p + 30])[0]
            while q < end:
                n = struct.unpack(">H", jpeg[q + 3:q + 5])[0]
                if jpeg[q + 1:q + 3] == b"\x02\x78":
                    return q + 5, n
                q += 5 + n
    raise AssertionError("no IPTC caption")


def over_caption(jpeg, data):
    """The JPEG with data over the start of its IPTC caption."""
    at, n = caption_at(jpeg)
    assert len(data) <= n
    return jpeg[:at] + data + jpeg[at + len(data):]


def with_note(jpeg, note, tail=b""):
    """The JPEG with an Exif segment after its start whose Exif IFD holds the maker note
    note (laid out for its place, 74 bytes from the TIFF header), and tail after it."""
    tiff = b"II*\x00" + struct.pack("<I", 8)
    tiff += struct.pack("<H", 2) + struct.pack("<HHII", 0x010F, 2, 6, 38) + \
        struct.pack("<HHII", 0x8769, 4, 1, 44) + struct.pack("<I", 0) + b"Maker\x00"
    tiff += struct.pack("<H", 2) + struct.pack("<HHI", 0x9000, 7, 4) + b"0230" + \
        struct.pack("<HHII", 0x927C, 7, len(note), 74) + struct.pack("<I", 0) + note
    app1 = b"\xff\xe1" + struct.pack(">H", len(tiff) + 8) + b"Exif\x00\x00" + tiff
    return jpeg[:2] + app1 + jpeg[2:] + tail


def preview_after(jpeg, preview):
    """The JPEG as some cameras write it: a maker note (an IFD at its start, its offsets
    from the TIFF header) naming, by a start and a length, a preview after the picture's
    end, past zeros and a few bytes of the camera's, its first byte written as 02."""
    gap = bytes(8) + b"LN\xb8"
    picture_end = len(jpeg) + 10 + 74 + 30
    note = struct.pack("<H", 2) + struct.pack("<HHII", 0x88, 4, 1, picture_end + len(gap) - 12) + \
        struct.pack("<HHII", 0x89, 4, 1, len(preview)) + struct.pack("<I", 0)
    out = with_note(jpeg, note, gap + b"\x02" + preview[1:])
    assert len(out) == picture_end + len(gap) + len(preview)
    return out, picture_end + len(gap)


def preview_inside(jpeg, preview):
    """The JPEG with a maker note that holds a TIFF header of its own after its maker's
    10 bytes, an IFD whose entry holds a preview; and where the preview lies."""
    note = b"Nikon\x00\x02\x10\x00\x00" + b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", 2) + \
        struct.pack("<HHII", 1, 3, 1, 7) + struct.pack("<HHII", 0x100, 7, len(preview), 38) + \
        struct.pack("<I", 0) + preview
    return with_note(jpeg, note), 12 + 74 + 10 + 38


def with_pictures(jpeg, second):
    """The JPEG with a multi-picture index (APP2) after its start naming it and second,
    which follows it in the file, as phones and cameras write a larger preview or a gain map;
    and where second lies."""
    primary = len(jpeg) + 90
    index = b"MM\x00\x2a" + struct.pack(">I", 8) + struct.pack(">H", 3) + \
        struct.pack(">HHI", 0xB000, 7, 4) + b"0100" + struct.pack(">HHII", 0xB001, 4, 1, 2) + \
        struct.pack(">HHII", 0xB002, 7, 32, 50) + struct.pack(">I", 0) + \
        struct.pack(">IIIHH", 0x20030000, primary, 0, 0, 0) + \
        struct.pack(">IIIHH", 0x00010001, len(second), primary - 10, 0, 0)
    app2 = b"\xff\xe2" + struct.pack(">H", len(index) + 6) + b"MPF\x00" + index
    out = jpeg[:2] + app2 + jpeg[2:]
    assert len(out) == primary
    return out + second, primary


def zeros_in(data, at, n, length=512):
    """data with length zeros at the middle of its n bytes from at (a cluster of another file)."""
    k = at + n // 2
    return data[:k] + bytes(length) + data[k + length:]


def make_files(work):
    plasma = "convert -seed 7 -size 400x300 plasma:fractal ppm:- | "
    shell(plasma + "cjpeg -quality 85 > photo.jpg && convert -size 80x60 xc:gray60 thumb.jpg && "
          "exiftool -q -overwrite_original '-ThumbnailImage<=thumb.jpg' "
          "-DateTimeOriginal='2021:04:02 10:11:12' -Make=TestCam photo.jpg", work)
    with open(os.path.join(work, "photo.jpg"), "rb") as f:
        exif_photo = f.read()
    caption = ("Harbour survey at dusk, the north pier from the station. " * 34)[:1950]
    keywords = " ".join(f"-IPTC:Keywords+=harbour{k}" for k in range(12))
    shell(plasma + f"cjpeg -quality 85 > base.jpg && exiftool -q -o caption.jpg -IPTC:CodedCharacterSet=UTF8 "
          f"'-IPTC:Caption-Abstract={caption}' {keywords} base.jpg", work)
    with open(os.path.join(work, "caption.jpg"), "rb") as f:
        caption_photo = f.read()
    arith = shell(plasma + "cjpeg -quality 85 -arithmetic -progressive", work)
    coded = arith[-3000:-2000]  # another picture's coded data
    grey = shell("convert -size 64x64 xc:gray50 pgm:- | cjpeg -grayscale -arithmetic", work)
    cmyk = shell("convert -size 64x64 xc:gray50 -colorspace CMYK -quality 90 jpeg:- | jpegtran -arithmetic", work)
    preview = shell("convert -seed 3 -size 160x120 plasma:fractal ppm:- | cjpeg -quality 80", work)
    after, after_at = preview_after(exif_photo, preview)
    inside, inside_at = preview_inside(exif_photo, preview)
    pictures, second_at = with_pictures(exif_photo, preview)
    return {
        "Pictures.jpg": pictures,
        "PicturesZeros.jpg": zeros_in(pictures, second_at, len(preview)),
        "Preview.jpg": after,
        "PreviewZeros.jpg": zeros_in(after, after_at, len(preview)),
        "NotePreview.jpg": inside,
        "NotePreviewZeros.jpg": zeros_in(inside, inside_at, len(preview)),
        "ArithProg.jpg": arith,
        "ProgRst.jpg": shell(plasma + "cjpeg -quality 85 -progressive -restart 1", work),
        "Caption.jpg": caption_photo,
        "ExifZeros.jpg": with_exif_zeros(exif_photo, 8192),
        "CaptionZeros.jpg": over_caption(caption_photo, bytes(1024)),
        "CaptionCoded.jpg": over_caption(caption_photo, coded),
        "HugeGrey.jpg": with_comments(declaring(grey, 65500, 65500), 8),
        "HugeCmyk.jpg": with_comments(declaring(cmyk, 65500, 65500), 8),
    }


VOUCHED = {"ArithProg.jpg", "ProgRst.jpg", "Caption.jpg", "ExifZeros.jpg", "Preview.jpg", "NotePreview.jpg",
           "Pictures.jpg"}


class GuessJpeg(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-guess-jpeg-")
        cls.files = make_files(cls.tmp.name)
        cls.image = around_live.make_volume(os.path.join(cls.tmp.name, "jpeg.img"), cls.files, 64 * MIB)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_each_file_is_vouched_for_or_refused(self):
        around_live.check_each(self, self.image, self.files, VOUCHED, HANG)


if __name__ == "__main__":
    unittest.main()

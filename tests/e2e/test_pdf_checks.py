"""PDFs in the whole-file check of the FAT undelete's guess, over the websocket, on a FAT32
volume made here (mkfs.fat and mtools, 512-byte clusters): each file is written around a
live file (two clusters, a live cluster, the rest) and deleted, then undeleted by a
foreground request of its own, so that the guess past the live cluster goes to the check.

- Ghostscript's PDFs made here, ps2pdf of a PostScript page and pdfwrite of a cjpeg JPEG
  through viewjpeg.ps, each holding its uncompressed XMP metadata (the second one its
  picture with two end-of-image markers), and the first as qpdf and exiftool rewrite it:
  vouched, written whole and counted as written, with no "Not written whole" line.
- The ps2pdf PDF with 1 KB of zeros inside its /Subject string, and with 2 KB of zeros
  after its content stream's zlib end inside its /Length (its offsets kept valid):
  refused: written as its guess reads (its own bytes in full), counted as failed and named
  in the log with the refusal, where the same file whole vouches.
- PDFs of a few kilobytes whose DCT streams are an arithmetic-coded picture declaring
  65,500 x 65,500 pixels, five and eight of them: refused alike, answered well within a
  hang guard (minutes before their decodes were bounded).
"""
import glob
import os
import re
import struct
import subprocess
import tempfile
import unittest

import around_live
import volumes

MIB = 1 << 20
HANG_GUARD = 30.0  # seconds for one request: a guard against a hang, not a speed figure


def tool(work, *command, stdin=None):
    return subprocess.run(command, cwd=work, input=stdin, capture_output=True, check=True).stdout


def ghostscript_pdfs(work):
    """name -> bytes of the PDFs that Ghostscript, qpdf and exiftool write here."""
    subject = "Minutes of the meeting on the survey of the river banks; " * 30
    with open(os.path.join(work, "page.ps"), "w") as f:
        f.write("%!PS\n[ /Title (Caf\\351 \\(draft\\)) /Subject (" + subject + ") /DOCINFO pdfmark\n"
                "/Times-Roman findfont 14 scalefont setfont 72 700 moveto (Survey of the river banks) show\n"
                "72 680 moveto (Gauge levels 0123456789) show 72 600 moveto 300 500 lineto stroke showpage\n")
    pgm = b"P5\n320 240\n255\n" + bytes((x * 7 + y * 3 + (x * y) % 23) & 0xFF
                                        for y in range(240) for x in range(320))
    with open(os.path.join(work, "photo.jpg"), "wb") as f:
        f.write(tool(work, "cjpeg", "-quality", "85", stdin=pgm))
    viewjpeg = sorted(glob.glob("/usr/share/ghostscript/*/lib/viewjpeg.ps"))[-1]
    tool(work, "ps2pdf", "page.ps", "Page.pdf")
    tool(work, "gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "--permit-file-read=photo.jpg",
         "-sOutputFile=Photo.pdf", viewjpeg, "-c", "(photo.jpg) viewJPEG showpage")
    tool(work, "qpdf", "--object-streams=generate", "Page.pdf", "Pageqpdf.pdf")
    tool(work, "cp", "Page.pdf", "Pageexif.pdf")
    tool(work, "exiftool", "-q", "-overwrite_original", "-Title=Ein Titel", "Pageexif.pdf")
    out = {}
    for name in ("Page.pdf", "Photo.pdf", "Pageqpdf.pdf", "Pageexif.pdf"):
        with open(os.path.join(work, name), "rb") as f:
            out[name] = f.read()
    return out


def shift_offsets(pdf, at, delta):
    """The classic cross-reference table's offsets and startxref past at moved by delta."""
    table = pdf.rindex(b"\nxref")
    head, rows = pdf[:table], pdf[table:]
    rows = re.sub(rb"(\d{10}) (\d{5}) n",
                  lambda m: b"%010d %s n" % (int(m[1]) + (delta if int(m[1]) > at else 0), m[2]), rows)
    rows = re.sub(rb"startxref\s+(\d+)", lambda m: b"startxref\n%d" % (int(m[1]) + delta), rows)
    return head + rows


def flate_tail_zeros(pdf, n=2048):
    """pdf with n zeros after its content stream's zlib end, counted in its (indirect)
    /Length, its offsets kept valid."""
    m = re.search(rb"/Length (\d+) 0 R/Filter /FlateDecode>>\s*stream\r?\n", pdf)
    data = m.end()
    length_object = re.compile(rb"\n%s 0 obj\n(\d+)" % m[1])
    length = int(length_object.search(pdf)[1])
    pdf = shift_offsets(pdf[:data + length] + bytes(n) + pdf[data + length:], data + length, n)
    k = length_object.search(pdf)
    longer = b"%d" % (length + n)
    return shift_offsets(pdf[:k.start(1)] + longer + pdf[k.end(1):], k.start(1), len(longer) - len(k[1]))


def zeros_in_string(pdf, n=1024):
    at = pdf.index(b"/Subject(") + 100
    return pdf[:at] + bytes(n) + pdf[at + n:]


def arithmetic_picture(work, width, height):
    """An even 8 x 8 grey picture coded by cjpeg's arithmetic coder, its frame declaring
    width x height."""
    j = bytearray(tool(work, "cjpeg", "-arithmetic", "-grayscale", stdin=b"P5\n8 8\n255\n" + bytes([128]) * 64))
    struct.pack_into(">HH", j, j.index(b"\xff\xc9") + 5, height, width)
    return bytes(j)


def pictures_pdf(picture, count):
    image = (b"<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
             b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % len(picture) + picture
             + b"\nendstream")
    return volumes.pdf_of([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [] /Count 0 >>"]
                          + [image] * count)


class PdfChecks(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-pdf-checks-")
        work = cls.tmp.name
        made = ghostscript_pdfs(work)
        huge = arithmetic_picture(work, 65500, 65500)
        cls.vouched = made
        cls.refused = {"Zerosinfo.pdf": zeros_in_string(made["Page.pdf"]),
                       "Zerostail.pdf": flate_tail_zeros(made["Page.pdf"]),
                       "Huge5.pdf": pictures_pdf(huge, 5), "Huge8.pdf": pictures_pdf(huge, 8)}
        cls.files = {**cls.vouched, **cls.refused}
        cls.image = around_live.make_volume(os.path.join(work, "pdfs.img"), cls.files, 40 * MIB)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_whole_pdfs_vouch_and_foreign_bytes_or_hostile_pictures_do_not(self):
        around_live.check_each(self, self.image, self.files, self.vouched, HANG_GUARD)


if __name__ == "__main__":
    unittest.main()

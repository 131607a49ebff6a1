"""The committed files of the whole-file checks (tests/fixtures/evidence/checks), served as
they stand, over the websocket.

Each single file, byte for byte, is written around a live cluster on a FAT32 volume made
here (mkfs.fat and mtools, 512-byte clusters: its first two clusters, a live file's
cluster, the rest), deleted, and undeleted by a foreground request of its own:
- whole files are vouched for, written byte-identical and counted as written: cjpeg's
  arithmetic progressive JPEG and its progressive one with a restart interval in rows,
  Ghostscript's ps2pdf of a page (its XMP metadata stream uncompressed) and its pdfwrite of
  a JPEG (a DCT stream ending with two end-of-image markers), and zip -fz's archive (the
  zip64 extra field after others);
- files holding foreign bytes are refused, counted as failed and named in the log as no
  whole file of their kind: a JPEG with 8 KB of zeros inside its Exif segment, PDFs with
  zeros inside an /Info string and after a Flate stream's zlib end inside its /Length, an
  archive with a member inside another member's stored data;
- hostile small files, an arithmetic CMYK JPEG declaring 65,500 x 65,500 pixels and a PDF
  of five such pictures, are refused alike, each request answered at once (the bound only
  guards against a hang).

fat16-area-8.img, a bare FAT16 volume (512-byte clusters) as it stands: a PDF of 3.6 KB
holding eight such pictures, deleted, written over a deleted HOLE.BIN (whose entry it took)
and around the clusters of a live WALL.BIN. Its undelete is answered, counted as failed,
and the service goes on answering. The harness checks that the images are unchanged.
"""
import lzma
import os
import tempfile
import time
import unittest

import around_live
import volumes
import vtmv

MIB = 1 << 20
HANG = 10.0  # seconds for one request: a guard against a hang, not a speed figure
WHOLE = ["arith-prog.jpg", "prog-rst1.jpg", "ps2pdf-ls.pdf", "gs-from-jpg.pdf", "zip-zip64.zip"]
FOREIGN = ["jpg-exif-zeros.jpg", "pdf-info-zeros.pdf", "pdf-flate-tail-zeros.pdf", "zip-overlap.zip"]
HOSTILE = ["arith-huge-cmyk.jpg", "pdf-dct-5.pdf"]
AREA = "fat16-area-8.img.xz"
AREA_PDF_SIZE = 3594  # bytes of the deleted PDF, as its entry says


def committed(name):
    """The bytes of tests/fixtures/evidence/checks/<name>.xz."""
    with lzma.open(os.path.join(volumes.FIXTURES, "evidence", "checks", name + ".xz")) as f:
        return f.read()


class ChecksEvidence(unittest.TestCase):
    maxDiff = None

    def test_each_file_around_a_live_cluster(self):
        files = {name: committed(name) for name in WHOLE + FOREIGN + HOSTILE}
        with tempfile.TemporaryDirectory(prefix="vtmv-checks-evidence-") as tmp:
            image = around_live.make_volume(os.path.join(tmp, "checks.img"), files, 40 * MIB)
            around_live.check_each(self, image, files, set(WHOLE), HANG)

    def test_the_pdf_of_eight_pictures_on_its_volume(self):
        async def talk(s, records, srv):
            self.assertEqual(len(records), 1, sorted(records))
            (name, record), = records.items()
            self.assertTrue(name.lower().endswith("rea-8.pdf"), name)
            with tempfile.TemporaryDirectory() as target:
                a, seconds, written = await around_live.undelete_one(s, record, target)
                self.assertLess(seconds, HANG)
                self.assertEqual(a.get("dataType"), "error", a)
                self.assertIn(around_live.FAILED_ONE, a["data"]["message"])
                self.assertEqual(written, [name])
                with open(os.path.join(target, name), "rb") as f:
                    self.assertTrue(f.read().startswith(b"%PDF-1."), name)
                logged = vtmv.not_whole_lines(srv.workdir, [target])
                written_bytes, size, why = logged.get(name)
                head, words = vtmv.check_words(why)
                self.assertEqual((written_bytes, size, head), (AREA_PDF_SIZE, AREA_PDF_SIZE,
                                                               around_live.NOT_ITS_KIND))
                # What the check met: the pictures' bound.
                self.assertIn("declare more", words)
            # The service goes on: the next requests are answered at once.
            began = time.monotonic()
            disks = (await s.call("list_disks"))["data"]
            self.assertEqual(len(disks), 1, disks)
            self.assertEqual(sorted(await around_live.open_volume(s)), [name])
            self.assertLess(time.monotonic() - began, HANG)
            self.assertTrue(srv.running(), srv.output())
        with tempfile.TemporaryDirectory(prefix="vtmv-checks-evidence-") as tmp:
            around_live.serve(self, volumes.unxz("evidence/checks/" + AREA, os.path.join(tmp, AREA[:-3])),
                              talk)


if __name__ == "__main__":
    unittest.main()

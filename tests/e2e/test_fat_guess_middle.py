"""A guessed deleted file holding another file's bytes in its middle, over the websocket,
on a FAT32 stick made here (mkfs.fat and mtools, 512-byte clusters): a JPEG, a PDF and an
XML track each written around a live file and deleted; a later text file took the clusters
right after the live file and was deleted too, and its directory slot went to a new file,
so no entry names its clusters. The guess for each is then its head, the text, and its own
tail, at exactly its size. No check vouches for it: each is written as its guess reads (as a
peer reading on through the free clusters gives it), counted as failed, and the service
log says that its bytes after the live file are a guess nothing vouched for (or that its
kind's check refuses them).
"""
import asyncio
import json
import os
import tempfile
import unittest

import volumes
import vtmv
from test_fat import Session, contents
from test_fat_fragments import FAILED, HEAD, Volume, samples
from test_fat_stick import every_deleted_file

MARK = b"Zwischenstand der Strecke, Notiz "
GUESSED = "written as its guess past the clusters in use"
# What the log gives a guess that no check vouched for: nothing knows the kind's whole
# file, or the kind's own check refused it.
UNVOUCHED = ("written as a guess past the clusters in use that nothing vouched for",
             "its bytes are not a whole file of its kind, " + GUESSED)


def track(points):
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="logger">\n<trk><trkseg>\n']
    for i in range(points):
        out.append(f'<trkpt lat="{48.1 + i * 1e-4:.6f}" lon="{11.5 + i * 2e-4:.6f}"><ele>{519 + i % 7}'
                   f'</ele><time>2024-05-01T10:{i // 60 % 60:02d}:{i % 60:02d}Z</time></trkpt>\n')
    out.append("</trkseg></trk>\n</gpx>\n")
    return "".join(out).encode()


class GuessMiddle(unittest.TestCase):
    maxDiff = None

    def test_other_bytes_in_the_middle_are_written_as_an_unvouched_guess(self):
        with tempfile.TemporaryDirectory(prefix="vtmv-middle-") as work:
            made = samples(work)
            files = {"Photo.jpg": made["Photo.jpg"], "Paper.pdf": made["Paper.pdf"],
                     "Track.gpx": track(60)}
            vol = Volume.make(os.path.join(work, "middle.img"))
            volumes.mkdir(vol.image, "LATER")
            text = (MARK * 40)[:2 * 512]
            for i, (name, data) in enumerate(files.items()):
                base = 1000 + 400 * i
                assert len(data) > (HEAD + 2) * 512 + 512, name
                vol.put(f"WALL{i}.BIN", bytes([0x30 + i]) * 512, base + HEAD, work)
                vol.put(name, data, base, work)
            for name in files:
                vol.delete(name)
            for i in range(len(files)):
                base = 1000 + 400 * i
                # The text takes the two clusters after the live file, then its slot goes
                # to a file written elsewhere.
                vol.put(f"LATER/NOTE{i}.TXT", text, base + HEAD + 1, work)
                vol.delete(f"LATER/NOTE{i}.TXT")
                vol.put(f"LATER/KEEP{i}.TXT", b"kept\n", 20000 + 10 * i, work)
            text_at = (HEAD + 1) * 512
            want = {name: data[:HEAD * 512] + text + data[text_at + 512:]
                    for name, data in files.items()}

            async def talk(s):
                await s.call("list_disks")
                parts = (await s.call("list_partitions", diskNo=0))["data"]
                await s.call("init_fat_undeletion", partitionNo=parts[0]["partitionNo"])
                paths = await s.collected_paths()
                self.assertFalse([p["pathFullname"] for p in paths if "OTE" in p["pathFullname"].upper()])
                rows = every_deleted_file(paths)
                with tempfile.TemporaryDirectory() as target:
                    a = await s.call("undelete_paths_in_fat_partition", error=True,
                                     targetDir=target, filter=3, fatRecords=json.dumps(rows))
                    self.assertEqual(a["data"].get("message"), FAILED.format(3, 3))
                    got = contents(target)
                    self.assertEqual(got, want)
                    return target
            with vtmv.Server(disks=[{"path": vol.path}]) as srv:
                async def main():
                    async with srv.connect() as ws:
                        return await talk(Session(self, ws))
                target = asyncio.run(main())
                logged = vtmv.not_whole_lines(srv.workdir, [target])
            self.assertEqual(set(logged), set(files))
            for name, data in files.items():
                self.assertEqual(logged[name][:2], (len(data), len(data)), name)
                self.assertIn(vtmv.check_words(logged[name][2])[0], UNVOUCHED, name)


if __name__ == "__main__":
    unittest.main()

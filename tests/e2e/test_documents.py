"""Documents over the websocket: a disk search of a raw image holding a Word document (twice),
a thumbnail cache, PDF documents (plain and linearized) and a PostScript document made by the
Debian tools between random filler lists them with their names and sizes, and recovering
them gives the same bytes, the second Word document under a name of its own.  The harness
checks that the image is unchanged afterwards.
"""
import unittest

import carving

# (sample, name listed)
SAMPLES = [("report.doc", "Annualreport_Budget_2010.doc"), ("thumbs.db", "file1.db"),
           ("print.pdf", "file1.pdf"), ("linear.pdf", "file2.pdf"), ("print.ps", "file1.ps"),
           ("report.doc", "Annualreport_Budget_2010.doc")]


class Documents(carving.SampleImageTest):
    GROUP, SCRIPT, FILES, SEED = "documents", "make_documents.sh", [s for s, _ in SAMPLES], 21

    async def road(self, ws):
        placed = [(name, d) for (_, name), d in zip(SAMPLES, self.data)]
        paths = await carving.search_disk(self, ws, ("doc", "pdf", "ps", "gz"))
        # Listed in the order found with their sizes; the Word documents by their content.
        self.assertEqual([(p["pathFullname"], p["pathSize"]) for p in paths],
                         [(n, str(len(d))) for n, d in placed])

        expected = {}
        for name, data in placed:
            if name in expected:
                stem, extension = name.rsplit(".", 1)
                name = f"{stem} (2).{extension}"
            expected[name] = data
        await carving.recover_and_compare(self, ws, paths, self.target, expected)

    def test_search_and_recover_documents(self):
        carving.serve(self, self.raw, self.road)


if __name__ == "__main__":
    unittest.main()

"""Requests whose fields the reader cannot take: bytes that are no UTF-8 (a binary frame
can carry them, a text frame cannot) and numbers past a double's range. Each is refused
with an error naming the field, in a text frame of valid UTF-8, and the connection serves
on.
"""
import asyncio
import json
import unittest

import vtmv

CASES = [
    # (frame, what the error names, the rest of its message)
    (b'{"instruction":"list_partitions","requestId":"1","diskNo":"\xff\xfe"}',
     "list_partitions", "The parameter[diskNo] of 'list_partitions' must be UTF-8 text, "
     "not '\\xFF\\xFE'!"),
    (b'{"instruction":"list_partitions","requestId":"1","dis\xffkNo":"0"}',
     "list_partitions", "The parameter[dis\\xFFkNo] of 'list_partitions' must be named in "
     "UTF-8 text!"),
    (b'{"instruction":"list_p\xc3artitions","requestId":"1"}',
     "", "The 'instruction' of the request must be UTF-8 text, not 'list_p\\xC3artitions'!"),
    (b'{"instruction":"list_disks","requestId":"\xed\xa0\x80"}',
     "list_disks", "The 'requestId' of the request must be UTF-8 text, "
     "not '\\xED\\xA0\\x80'!"),
    ('{"instruction":"list_partitions","requestId":"1","diskNo":1e400}',
     "list_partitions", "The parameter[diskNo] of 'list_partitions' must be a number within "
     "the range of a double, not 1e400!"),
    ('{"instruction":"list_partitions","requestId":"1","diskNo" : -1E+400, "x":2e999}',
     "list_partitions", "The parameter[diskNo] of 'list_partitions' must be a number within "
     "the range of a double, not -1E+400!"),
]


class Fields(unittest.TestCase):
    def test_fields_the_reader_cannot_take_are_refused_by_name(self):
        with vtmv.Server() as srv:
            async def main():
                for compression in ("deflate", None):
                    async with srv.connect(compression=compression) as ws:
                        for frame, instruction, message in CASES:
                            with self.subTest(frame=frame, compression=compression):
                                await ws.ws.send(frame)
                                raw = await ws.recv_raw()
                                # A text frame: the client library decoded it as UTF-8.
                                self.assertIsInstance(raw, str)
                                answer = json.loads(raw)
                                self.assertEqual(answer["instruction"], instruction)
                                self.assertEqual(answer["dataType"], "error")
                                self.assertEqual(answer["data"]["code"], "1")
                                self.assertEqual(answer["data"]["message"], message)
                        ok = await ws.request({"instruction": "list_disks", "requestId": "2"})
                        self.assertEqual(ok["requestId"], "2")
            asyncio.run(main())


if __name__ == "__main__":
    unittest.main()

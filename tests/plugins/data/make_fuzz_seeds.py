#!/usr/bin/python3
"""Writes the seed corpus of the zip reader's fuzz target (fuzz/corpus/zip)
with Python's zipfile: small archives of every shape the reader meets.

usage: make_fuzz_seeds.py OUTDIR"""
import io
import sys
import zipfile


class Stream(io.RawIOBase):
    def __init__(self):
        self.out = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.out += b
        return len(b)


def archive(entries, stream=False, zip64=False, comment=b""):
    sink = Stream() if stream else io.BytesIO()
    with zipfile.ZipFile(sink, "w") as z:
        for name, data, method in entries:
            info = zipfile.ZipInfo(name, date_time=(2026, 11, 11, 12, 0, 0))
            info.compress_type = method
            if name.endswith("/"):
                z.writestr(info, b"")
                continue
            with z.open(info, "w", force_zip64=zip64) as w:
                w.write(data)
        z.comment = comment
    return bytes(sink.out) if stream else sink.getvalue()


D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED
prog = b"\x7fELF" + b"Zeltrani 1.34 (17.12.2026)" + bytes(range(256)) * 17
seeds = {
    "stored": archive([("a.txt", b"hello", S)]),
    "deflated": archive([("top/Zeltrani", prog, D), ("top/x.txt", b"text " * 40, D)]),
    "descriptors": archive([("S/", b"", S), ("S/f", b"abc" * 30, D)], stream=True),
    "zip64_local": archive([("f", b"zip64", D)], zip64=True),
    "names": archive([("../up", b"u", S), ("/abs", b"a", S), ("a//b", b"b", S), ("c:d", b"c", S),
                      ("ok/1", b"1", S)]),
    "drawers": archive([("A/", b"", S), ("A/B/", b"", S)]),
    "comment": archive([], comment=b"only a comment"),
}
bad = bytearray(seeds["stored"])
bad[30 + 5] ^= 1   # the stored data: a checksum error
seeds["bad_crc"] = bytes(bad)
seeds["cut"] = seeds["deflated"][:-30]
for name, data in seeds.items():
    with open(f"{sys.argv[1]}/{name}", "wb") as f:
        f.write(data)

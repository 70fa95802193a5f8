#!/usr/bin/python3
"""Writes a zip archive with Python's own zipfile module, as the updater's
tests describe it on standard input (JSON), to standard output.

{"stream": false,      true: written to a pipe-like stream, so every entry
                       carries a data descriptor after its data
 "zip64": false,       true: every entry is opened with force_zip64 (zip64
                       extra fields in the local headers)
 "comment": "",        archive comment (hex)
 "entries": [{"name": hex of the name's bytes,
              "hex": the data in hex, or "zeros": n bytes of zeros,
              "method": "stored" | "deflated" | "bzip2" (default deflated)}]}
A name ending in "/" is a drawer entry."""
import io
import json
import sys
import zipfile


class Stream(io.RawIOBase):
    """A write-only stream that cannot seek: zipfile then writes data
    descriptors."""

    def __init__(self):
        self.out = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.out += b
        return len(b)


spec = json.load(sys.stdin)
methods = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED, "bzip2": zipfile.ZIP_BZIP2}
sink = Stream() if spec.get("stream") else io.BytesIO()
with zipfile.ZipFile(sink, "w") as z:
    for e in spec["entries"]:
        name = bytes.fromhex(e["name"]).decode("utf-8", "surrogateescape")
        data = bytes(e["zeros"]) if "zeros" in e else bytes.fromhex(e.get("hex", ""))
        info = zipfile.ZipInfo(name, date_time=(2026, 11, 11, 12, 0, 0))
        info.compress_type = methods[e.get("method", "deflated")]
        if name.endswith("/"):
            info.compress_type = zipfile.ZIP_STORED
            z.writestr(info, b"")
            continue
        with z.open(info, "w", force_zip64=spec.get("zip64", False)) as w:
            w.write(data)
    if spec.get("comment"):
        z.comment = bytes.fromhex(spec["comment"])
out = sink.out if isinstance(sink, Stream) else sink.getvalue()
sys.stdout.buffer.write(bytes(out))

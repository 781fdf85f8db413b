#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into OUTDIR/<target>/.

Seeds are small valid files made now: gzip members from Python's zlib at
several levels, strategies and window sizes, from the gzip command and
from our own compressor (the kspack command, when given); zip entries from
the zip command and Python's zipfile (deflated and stored, with and without
a data descriptor); cabinets written by hand in their documented layout and
by the kspack command; setup.inf files naming the media files of the
setup check. Decompressor seeds carry the target's 4-byte prefix
(selector, read pattern, seed); UNZIP seeds are the bare files.

usage: make_seeds.py OUTDIR [KSPACK]
"""
import io
import os
import random
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib


def samples():
    rng = random.Random(7)
    words = b"the quick brown fox jumps over a lazy dog while data flows ".split()
    text = b" ".join(rng.choice(words) for _ in range(300))
    noise = bytes(rng.randrange(256) for _ in range(700))
    runs = b"".join(bytes([rng.randrange(4)]) * rng.randrange(1, 300) for _ in range(40))
    return {"empty": b"", "one": b"A", "text": text, "noise": noise, "runs": runs,
            "mixed": text[:400] + noise[:200] + runs[:900]}


def gzip_member(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, wbits=15, mem=8):
    c = zlib.compressobj(level, zlib.DEFLATED, 16 + wbits, mem, strategy)
    return c.compress(data) + c.flush()


def zip_entry(data, method, descriptor):
    buffer = io.BytesIO()

    class Unseekable(io.RawIOBase):
        def writable(self):
            return True

        def write(self, b):
            return buffer.write(b)

    target = Unseekable() if descriptor else buffer
    with zipfile.ZipFile(target, "w", compression=method) as z:
        z.writestr("entry.bin", data)
    return buffer.getvalue()


def cabinet(slots, entries):
    ids = [0xFFFFFFFF] * slots
    sizes = [0] * slots
    payload = b""
    for i, (ident, body) in enumerate(entries):
        ids[i] = ident
        sizes[i] = len(body)
        payload += body
    return struct.pack("<I", slots) + struct.pack("<%dI" % slots, *ids) + \
        struct.pack("<%dI" % slots, *sizes) + payload


def run_tool(args, stdin=None):
    try:
        return subprocess.run(args, input=stdin, capture_output=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None


def main():
    out = sys.argv[1]
    kspack = sys.argv[2] if len(sys.argv) > 2 else None
    data = samples()
    streams = {}
    strategies = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED]
    for name, body in data.items():
        streams["py-%s" % name] = gzip_member(body)
    for i, strategy in enumerate(strategies):
        streams["py-strategy%d" % i] = gzip_member(data["mixed"], 9, strategy)
    streams["py-stored"] = gzip_member(data["text"], 0)
    streams["py-window9"] = gzip_member(data["mixed"], 9, wbits=9, mem=1)
    for name in ("text", "runs", "empty"):
        member = run_tool(["gzip", "-c", "-9"], data[name])
        if member:
            streams["gzip-%s" % name] = member
        streams["zip-deflate-%s" % name] = zip_entry(data[name], zipfile.ZIP_DEFLATED, False)
        streams["zip-stored-%s" % name] = zip_entry(data[name], zipfile.ZIP_STORED, False)
        streams["zip-descriptor-%s" % name] = zip_entry(data[name], zipfile.ZIP_DEFLATED, True)
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "in.txt")
        with open(source, "wb") as f:
            f.write(data["mixed"])
        archive = os.path.join(tmp, "a.zip")
        if run_tool(["zip", "-q", "-9", archive, source]) is not None:
            streams["zipcmd"] = open(archive, "rb").read()
        if kspack:
            for level in ("1", "6", "9"):
                packed = os.path.join(tmp, "p%s.gz" % level)
                if run_tool([kspack, "zip", "-f", "-" + level, "-o", packed, source]) is not None:
                    streams["kspack-gz%s" % level] = open(packed, "rb").read()
                if run_tool([kspack, "zip", "-f", "--zip", "-" + level, "-o", packed, source]) is not None:
                    streams["kspack-zip%s" % level] = open(packed, "rb").read()
            cab = os.path.join(tmp, "c.cab")
            if run_tool([kspack, "cab", "create", cab, "4", "1=" + source, "0x22=%s@100:50" % source,
                         "3=" + source]) is not None:
                with open(os.path.join(tmp, "c.cab"), "rb") as f:
                    streams["kspack-cab"] = f.read()
    cab_seed = streams.pop("kspack-cab", None)

    os.makedirs(os.path.join(out, "decompress"), exist_ok=True)
    for i, (name, stream) in enumerate(sorted(streams.items())):
        selector = 1 if name.startswith("zip") else (2 if i % 2 else 0)
        prefix = bytes([selector, i % 8, i & 0xFF, 0x5A])
        with open(os.path.join(out, "decompress", name), "wb") as f:
            f.write(prefix + stream)

    os.makedirs(os.path.join(out, "unzip"), exist_ok=True)
    for name, stream in sorted(streams.items()):
        with open(os.path.join(out, "unzip", name), "wb") as f:
            f.write(stream)

    os.makedirs(os.path.join(out, "roundtrip"), exist_ok=True)
    for i, (name, body) in enumerate(sorted(data.items())):
        prefix = bytes([i % 9, i % 16, i, i % 3])
        with open(os.path.join(out, "roundtrip", name), "wb") as f:
            f.write(prefix + body)

    os.makedirs(os.path.join(out, "cabinet"), exist_ok=True)
    cabinets = {
        "empty3": cabinet(3, []),
        "two-of-three": cabinet(3, [(1, data["text"][:100]), (2, data["noise"][:50])]),
        "duplicate-ids": cabinet(4, [(7, b"first"), (7, b"second"), (9, b""), (0xFFFFFFFF, b"x")]),
        "one": cabinet(1, [(0x12345678, data["runs"][:300])]),
    }
    if cab_seed:
        cabinets["kspack"] = cab_seed
    for name, body in cabinets.items():
        with open(os.path.join(out, "cabinet", name), "wb") as f:
            f.write(body)

    os.makedirs(os.path.join(out, "setup"), exist_ok=True)
    header = b"Preparing setup\r\nNo space\r\nCopy failed\r\n"
    setups = {
        "two-files": header + b"A.DLL\r\nGO.EXE\r\n",
        "compressed": header + b"A.DLL\r\nD.EXE\r\nMY SETUP.EXE",
        "underscore": header + b"E_\r\nGO.EXE\n",
        "directory-part": header + b"SUB\\X.TXT\r\nGO.EXE\r\n",
        "unsafe": header + b"A.DLL\r\n..\\ESCAPE.TXT\r\nCON\r\nGO.EXE\r\n",
        "long-line": header + b"x" * 300 + b"\r\nGO.EXE\r\n",
        "text-mode": b"T\rx\r\r\nN\nC\r\nGO.EXE\r\x1a\nA.DLL\r\n",
        "header-only": header,
        "blank-line": header + b"A.DLL\r\n\r\nGO.EXE\r\n",
        # The other two encodings, told by their marks.
        "utf8": b"\xef\xbb\xbf" + "Установка 安装 \U0001F4E6\r\nN\r\nC\r\nA.DLL\r\nGO.EXE\r\n".encode("utf-8"),
        "utf8-ill-formed": b"\xef\xbb\xbfT\xc3(\xed\xa0\x80\r\nN\r\nC\r\nA.DLL\r\nGO.EXE\xf0\x9f",
        "utf16": b"\xff\xfe" + "Установка\r\nN\r\nC\r\nA.DLL\r\nMY SETUP.EXE\r\n".encode("utf-16-le"),
        "utf16-long-pair": b"\xff\xfe" + ("x" * 258 + "\U0001F4E6\r\nN\r\nC\r\nGO.EXE").encode("utf-16-le"),
        "windows-1252-superscript": header + b"A.DLL\r\nCOM\xb9\r\nGO.EXE\r\n",
    }
    for name, body in setups.items():
        with open(os.path.join(out, "setup", name), "wb") as f:
            f.write(body)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes gzip members made by Python's zlib, and damaged copies of them,
with zlib's own verdict on each, for the differential test.

Members come from compressobj with a gzip wrapper (wbits 16 + 9..15) at
random levels, strategies and memory levels, over several kinds of data.
Each is kept as made and in one damaged form: bits flipped in the DEFLATE
data (and the trailer fixed so that the deeper checks must decide), a byte
overwritten, the member truncated, header flags changed, or a valid header
CRC-16 added; some intact members get a second member behind them. zlib decodes
every case with decompressobj(16 + 15).

usage: make_differential_cases.py OUTDIR COUNT SEED
Writes OUTDIR/<name>.gz, OUTDIR/<name>.out (zlib's output when it accepts)
and OUTDIR/manifest.tsv: name, accepted (0/1), zlib's message, damage.
"""
import os
import random
import struct
import sys
import zlib

STRATEGIES = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED]


def make_data(rng):
    kind = rng.randrange(5)
    size = rng.choice([0, 1, 10, 100, 1000, 5000, 20000, 70000])
    if kind == 0:
        words = [bytes(rng.choice(b"abcdefghij") for _ in range(rng.randrange(1, 8))) for _ in range(50)]
        return b" ".join(rng.choice(words) for _ in range(size // 4 + 1))[:size]
    if kind == 1:
        return bytes(rng.randrange(256) for _ in range(size))
    if kind == 2:
        out = bytearray()
        while len(out) < size:
            out += bytes([rng.randrange(3)]) * rng.randrange(1, 400)
        return bytes(out[:size])
    if kind == 3:
        block = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300)))
        return (block * (size // len(block) + 1))[:size]
    return bytes(rng.randrange(256) & rng.randrange(256) for _ in range(size))


def compress(rng, data):
    level = rng.randrange(0, 10)
    wbits = rng.randrange(9, 16)
    mem = rng.randrange(1, 10)
    strategy = rng.choice(STRATEGIES)
    c = zlib.compressobj(level, zlib.DEFLATED, 16 + wbits, mem, strategy)
    return c.compress(data) + c.flush(), "level=%d wbits=%d mem=%d strategy=%d" % (level, wbits, mem, strategy)


def fix_trailer(member, plain):
    return member[:-8] + struct.pack("<II", zlib.crc32(plain) & 0xFFFFFFFF, len(plain) & 0xFFFFFFFF)


def damage(rng, member):
    m = bytearray(member)
    what = rng.randrange(6)
    body = max(1, len(m) - 18)
    if what == 0:
        for _ in range(rng.randrange(1, 4)):
            bit = 80 + rng.randrange(body * 8)
            m[bit // 8] ^= 1 << (bit % 8)
        return bytes(m), "flip", True
    if what == 1:
        m[10 + rng.randrange(body)] = rng.randrange(256)
        return bytes(m), "overwrite", True
    if what == 2:
        return bytes(m[:rng.randrange(len(m))]), "truncate", False
    if what == 3:
        m[3] = rng.choice([0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x80])
        return bytes(m), "flags=%02x" % m[3], False
    if what == 4:
        # A valid header CRC-16 (FHCRC): legal in RFC 1952, refused by our reader.
        header = bytes(m[:3]) + bytes([m[3] | 0x02]) + bytes(m[4:10])
        return header + struct.pack("<H", zlib.crc32(header) & 0xFFFF) + bytes(m[10:]), "fhcrc", False
    bit = 80 + rng.randrange(min(body, 40) * 8)  # early: block headers and code lengths
    m[bit // 8] ^= 1 << (bit % 8)
    return bytes(m), "flip-early", True


def zlib_verdict(data):
    d = zlib.decompressobj(16 + 15)
    try:
        out = d.decompress(data) + d.flush()
    except zlib.error as e:
        return False, str(e).replace("\t", " "), b""
    if not d.eof:
        return False, "incomplete", b""
    return True, "", out


def main():
    outdir, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    os.makedirs(outdir, exist_ok=True)
    lines = []
    for i in range(count):
        data = make_data(rng)
        member, how = compress(rng, data)
        if i % 2:
            member, what, fix = damage(rng, member)
            how += " " + what
            if fix:
                # Decode what zlib makes of it to set a matching trailer; when
                # zlib refuses, keep the trailer of the original.
                d = zlib.decompressobj(-15)
                try:
                    plain = d.decompress(member[10:])
                    if d.eof:
                        member = fix_trailer(member[:10] + member[10:len(member) - len(d.unused_data)] + b"\0" * 8,
                                             plain)
                        how += " trailer-fixed"
                except zlib.error:
                    pass
        elif i % 10 == 4:
            # A second member right behind the first: zlib's decompressobj
            # ends with the first and leaves the second unused.
            member += compress(rng, make_data(rng))[0]
            how += " two-members"
        name = "case%05d" % i
        accepted, message, out = zlib_verdict(member)
        with open(os.path.join(outdir, name + ".gz"), "wb") as f:
            f.write(member)
        if accepted:
            with open(os.path.join(outdir, name + ".out"), "wb") as f:
                f.write(out)
        lines.append("%s\t%d\t%s\t%s\n" % (name, accepted, message, how))
    with open(os.path.join(outdir, "manifest.tsv"), "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()

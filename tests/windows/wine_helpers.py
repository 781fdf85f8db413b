"""Helpers shared by the Wine test drivers (wine_interop_test.py,
boot_road_test.py, one_file_test.py): sample bytes, Windows paths of host
files under Wine, whole-file reads and writes, and running one group."""

import os
import random
import unittest


def make_sample(kind, size, seed=1):
    """Deterministic sample bytes: text, random, runs, binary or crlf."""
    rng = random.Random(seed)
    out = bytearray()
    words = [b"setup", b"files", b"copied", b"into", b"the", b"temporary", b"directory",
             b"expanded", b"when", b"only", b"compressed", b"form", b"exists", b"disk"]
    while len(out) < size:
        if kind == "text":
            out += rng.choice(words) + rng.choice([b" ", b" ", b" ", b", ", b".\n"])
        elif kind == "random":
            out += rng.getrandbits(64).to_bytes(8, "little")
        elif kind == "runs":
            out += bytes([rng.getrandbits(8)]) * rng.randint(1, 400)
        elif kind == "binary":
            value = rng.randint(0, 299)
            out += value.to_bytes(4, "little") if rng.random() < 0.75 else bytes([rng.getrandbits(8)])
        elif kind == "crlf":
            # Line ends, Ctrl-Z (the old end-of-file mark) and lone CR / LF.
            out += rng.choice([b"\r\n", b"\x1a", b"\r", b"\n", b"\r\n\x1a", b"line", b"\n\r"])
        else:
            raise ValueError(kind)
    return bytes(out[:size])


def windows_path(path):
    """The Windows form of a host path under Wine: Z: and backslashes."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def run_group(groups, name, needed, missing):
    """Runs the test case class called name out of groups; prints missing and
    fails when the file needed (a native build's program) is not there.
    Returns the exit status: 0 when every test ran and passed."""
    group = next(g for g in groups if g.__name__ == name)
    if needed is not None and not os.path.isfile(needed):
        print(missing)
        return 1
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(group)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() and not result.skipped else 1

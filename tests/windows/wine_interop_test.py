#!/usr/bin/env python3
"""Tests of the Windows build run under Wine, side by side with the native build.

The Windows programs (export_client.exe bound to KSPACK16.DLL through its
import library, and kspack.exe) run under Wine; their native twins
(export_client bound to libkspack16.so, and kspack) run on the same inputs,
and the two must agree: the same statuses, the same bytes written. Inputs come
from the standard gzip and zip tools, run here. Windows programs are given
drive-qualified paths with backslashes (Z:\\... is the host's root under
Wine); the paths group also tries rooted, relative and lower-case-drive forms.

Usage: wine_interop_test.py --wine W --objdump O --windows-dir D --arch x86|x64
       --native-dir N --exports NAME=ORDINAL,... --header H GROUP
GROUP is one of GROUPS below; --exports is the build's table of exports and
their ordinals, H the C header that declares them. Exit status 0 when the
group passed, 1 otherwise. --arch is the architecture of the Windows build
(what `kspack media --arch` calls it).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

TIMEOUT = 120  # seconds for one program; a hang fails the test
GROUP_NAMES = ["export_table", "missing_library", "unzip", "zip", "cabinet", "paths", "binary_mode",
               "kspack_exe", "install"]


def parse_config():
    # Read before the test classes are defined: their skip conditions use it.
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--windows-dir", required=True)
    parser.add_argument("--arch", choices=["x86", "x64"], required=True)
    parser.add_argument("--native-dir", default="")
    parser.add_argument("--exports", required=True)
    parser.add_argument("--header", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cc", default="")
    parser.add_argument("--client-source", default="")
    parser.add_argument("group", choices=GROUP_NAMES)
    config = parser.parse_args()
    config.ordinals = {}
    for item in config.exports.split(","):
        name, ordinal = item.split("=")
        config.ordinals[name] = int(ordinal)
    return config


CONFIG = parse_config()
# The exports of KSPACK16.DLL and their ordinals, from the build's table.
ORDINALS = CONFIG.ordinals


# ---------------------------------------------------------------- helpers

from wine_helpers import make_sample, read, run_group, windows_path, write  # noqa: E402


def run(argv, cwd=None, stdin=None):
    result = subprocess.run(argv, cwd=cwd, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    output = result.stdout.decode("latin-1").replace("\r\n", "\n")
    return result.returncode, output


def run_native_client(args, cwd=None):
    return run([os.path.join(CONFIG.native_dir, "export_client")] + args, cwd)


def run_windows_client(args, cwd=None, program=None):
    program = program or os.path.join(CONFIG.windows_dir, "export_client.exe")
    return run([CONFIG.wine, program] + args, cwd)


def gzip_tool(source, destination, *options):
    with open(destination, "wb") as out:
        subprocess.run(["gzip", "-c", *options, source], stdout=out, check=True, timeout=TIMEOUT)


def gunzip_tool(source):
    return subprocess.run(["gzip", "-dc", source], stdout=subprocess.PIPE, check=True,
                          timeout=TIMEOUT).stdout


class WineTestCase(unittest.TestCase):
    """A temporary folder per test."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kspack-wine-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def sample_file(self, name, kind, size, seed=1):
        data = make_sample(kind, size, seed)
        write(self.path(name), data)
        return self.path(name), data


# ---------------------------------------------------------------- export table

def read_export_table(dll):
    """{name: ordinal} of the DLL's export table, and the ordinals of its address table."""
    text = subprocess.run([CONFIG.objdump, "-p", dll], stdout=subprocess.PIPE, check=True,
                          timeout=TIMEOUT).stdout.decode("latin-1")
    base_match = re.search(r"Export Address Table -- Ordinal Base (\d+)", text)
    if base_match is None:
        return {}, set()
    base = int(base_match.group(1))
    addresses = {int(m.group(1)) for m in re.finditer(r"\+base\[\s*(\d+)\]", text)}
    names = {}
    table = text.split("[Ordinal/Name Pointer] Table", 1)[1]
    for line in table.splitlines()[1:]:
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)\s*$", line)
        if m is None:
            break
        names[m.group(2)] = base + int(m.group(1))
    return names, addresses


class export_table(unittest.TestCase):
    def test_exports_are_exactly_the_six_at_their_ordinals(self):
        names, addresses = read_export_table(os.path.join(CONFIG.windows_dir, "KSPACK16.DLL"))
        self.assertEqual(names, ORDINALS)
        # No export by ordinal only: every address-table entry carries a name.
        self.assertEqual(addresses, set(ORDINALS.values()))

    def test_the_header_declares_exactly_the_table(self):
        # The DLL is linked from the table; the C interface must offer the same calls.
        with open(CONFIG.header, encoding="utf-8") as f:
            declared = re.findall(r"KSPACK_API\s[^;(]*?KSPACK_CALL\s+([A-Z0-9_]+)\s*\(", f.read())
        self.assertEqual(sorted(declared), sorted(ORDINALS))

    def test_only_system_dlls_are_imported(self):
        system = {"kernel32.dll", "msvcrt.dll", "user32.dll", "gdi32.dll", "advapi32.dll",
                  "shell32.dll", "ws2_32.dll", "ucrtbase.dll"}
        for program in ["KSPACK16.DLL", "kspack.exe", "export_client.exe"]:
            with self.subTest(program=program):
                path = os.path.join(CONFIG.windows_dir, program)
                text = subprocess.run([CONFIG.objdump, "-p", path], stdout=subprocess.PIPE,
                                      check=True, timeout=TIMEOUT).stdout.decode("latin-1")
                imported = {m.lower() for m in re.findall(r"DLL Name: (\S+)", text)}
                imported.discard("kspack16.dll")
                self.assertTrue(imported, "no import table read")
                self.assertLessEqual(imported, system)


# ---------------------------------------------------------------- load-time binding

class missing_library(WineTestCase):
    def test_client_does_not_start_without_the_dll(self):
        alone = self.path("alone")
        os.mkdir(alone)
        program = os.path.join(alone, "export_client.exe")
        shutil.copy(os.path.join(CONFIG.windows_dir, "export_client.exe"), program)
        status, output = run_windows_client(["started"], cwd=alone, program=program)
        self.assertNotEqual(status, 0)
        self.assertNotIn("started", output)
        # The same copy starts once the DLL is beside it.
        shutil.copy(os.path.join(CONFIG.windows_dir, "KSPACK16.DLL"), alone)
        status, output = run_windows_client(["started"], cwd=alone, program=program)
        self.assertEqual((status, output), (0, "started\n"))


# ---------------------------------------------------------------- UNZIP

class unzip(WineTestCase):
    def expand_both(self, source):
        """UNZIP source natively and on Windows; both must agree. Returns (status line, bytes)."""
        native_out, windows_out = self.path("native.out"), self.path("windows.out")
        native = run_native_client(["unzip", source, native_out])
        windows = run_windows_client(["unzip", windows_path(source), windows_path(windows_out)])
        self.assertEqual(windows, native)
        self.assertEqual(read(windows_out), read(native_out))
        return native[1], read(windows_out)

    def test_expands_what_gzip_and_zip_made(self):
        original, data = self.sample_file("sample", "text", 150000)
        binary, binary_data = self.sample_file("binary", "binary", 70000, seed=2)
        empty, _ = self.sample_file("empty", "text", 0)
        exact, exact_data = self.sample_file("exact", "random", 8192, seed=3)

        def zip_entry(source, name, *options):
            target = self.path(name)
            subprocess.run(["zip", "-q", *options, target, os.path.basename(source)],
                           cwd=self.dir, check=True, timeout=TIMEOUT)
            return target

        def zip_streamed(source, name):
            target = self.path(name)
            with open(source, "rb") as inp, open(target, "wb") as out:
                subprocess.run(["zip", "-q", "-fz-", "-9", "-", "-"], stdin=inp, stdout=out,
                               check=True, timeout=TIMEOUT)
            return target

        cases = [
            ("gzip_level_1", lambda: self.gzip(original, "a.gz", "-1"), data),
            ("gzip_level_9_with_name", lambda: self.gzip(original, "b.gz", "-9", "-N"), data),
            ("gzip_binary", lambda: self.gzip(binary, "c.gz", "-6", "-n"), binary_data),
            ("gzip_empty", lambda: self.gzip(empty, "d.gz"), b""),
            ("gzip_exact_multiple_of_1024", lambda: self.gzip(exact, "e.gz"), exact_data),
            ("zip_deflated_entry", lambda: zip_entry(original, "f.zip", "-9"), data),
            ("zip_stored_entry", lambda: zip_entry(binary, "g.zip", "-0"), binary_data),
            ("zip_streamed_entry_with_descriptor", lambda: zip_streamed(original, "h.zip"), data),
        ]
        for name, make, expected in cases:
            with self.subTest(name):
                line, output = self.expand_both(make())
                self.assertEqual(line, "UNZIP 0\n")
                self.assertEqual(output, expected)

    def gzip(self, source, name, *options):
        gzip_tool(source, self.path(name), *options)
        return self.path(name)

    def test_failures_give_the_same_status(self):
        original, data = self.sample_file("sample", "text", 40000)
        good = self.gzip(original, "good.gz", "-6", "-n")
        packed = read(good)
        bad_crc = bytearray(packed)
        bad_crc[-8] ^= 0xFF
        bad_block = bytearray(packed)
        bad_block[10] |= 0x06  # block type 3, reserved
        cases = [
            ("not_a_container", b"plain text, neither gzip nor zip\n"),
            ("truncated_member", packed[: len(packed) // 2]),
            ("wrong_crc", bytes(bad_crc)),
            ("reserved_block_type", bytes(bad_block)),
            ("empty_file", b""),
        ]
        for name, content in cases:
            with self.subTest(name):
                source = self.path(name + ".gz")
                write(source, content)
                line, _ = self.expand_both(source)
                self.assertNotEqual(line, "UNZIP 0\n")

    def test_missing_source_creates_no_destination(self):
        destination = self.path("never")
        status, output = run_windows_client(["unzip", windows_path(self.path("absent.gz")),
                                             windows_path(destination)])
        self.assertEqual(output, "UNZIP 11\n")
        self.assertFalse(os.path.exists(destination))


# ---------------------------------------------------------------- ZIP

class zip(WineTestCase):
    def test_levels_1_6_9_write_the_native_bytes(self):
        samples = [("text", 120000), ("binary", 60000), ("random", 20000), ("runs", 50000),
                   ("text", 0), ("text", 4096)]
        for kind, size in samples:
            source, data = self.sample_file("%s-%d" % (kind, size), kind, size)
            for level in (1, 6, 9):
                with self.subTest(kind=kind, size=size, level=level):
                    native_out = self.path("native-%d.gz" % level)
                    windows_out = self.path("windows-%d.gz" % level)
                    native = run_native_client(["zip", source, native_out, str(level)])
                    windows = run_windows_client(["zip", windows_path(source), windows_path(windows_out),
                                                  str(level)])
                    self.assertEqual(native, (0, "ZIP 0\n"))
                    self.assertEqual(windows, native)
                    self.assertEqual(read(windows_out), read(native_out))
                    self.assertEqual(gunzip_tool(windows_out), data)

    def test_levels_outside_1_to_9_fail_alike(self):
        source, _ = self.sample_file("sample", "text", 1000)
        for level in (0, 10, -1):
            with self.subTest(level=level):
                windows_out = self.path("w.gz")
                native = run_native_client(["zip", source, self.path("n.gz"), str(level)])
                windows = run_windows_client(["zip", windows_path(source), windows_path(windows_out),
                                              str(level)])
                self.assertEqual(windows, native)
                self.assertEqual(windows[1], "ZIP 4\n")
                self.assertEqual(read(windows_out), b"")

    def test_concurrent_callers_take_turns(self):
        # Four ZIP and four UNZIP calls on threads of one Windows process, all
        # at once: they share the engines' state, and the DLL's engine lock
        # makes them take turns, so each writes what it would write alone.
        source, data = self.sample_file("sample", "text", 200000, seed=9)
        reference = self.path("reference.gz")
        self.assertEqual(run_native_client(["zip", source, reference, "6"]), (0, "ZIP 0\n"))
        packed = self.path("packed.gz")
        gzip_tool(source, packed, "-9")
        args, expected = ["6"], ""
        for i in range(4):
            args += ["zip", windows_path(source), windows_path(self.path("z%d.gz" % i)),
                     "unzip", windows_path(packed), windows_path(self.path("u%d.out" % i))]
            expected += "ZIP 0\nUNZIP 0\n"
        self.assertEqual(run_windows_client(["threads"] + args), (0, expected))
        for i in range(4):
            self.assertEqual(read(self.path("z%d.gz" % i)), read(reference))
            self.assertEqual(read(self.path("u%d.out" % i)), data)

    def test_windows_round_trip(self):
        source, data = self.sample_file("sample", "binary", 90000, seed=5)
        packed, unpacked = self.path("s.gz"), self.path("s.out")
        self.assertEqual(run_windows_client(["zip", windows_path(source), windows_path(packed), "9"]),
                         (0, "ZIP 0\n"))
        self.assertEqual(run_windows_client(["unzip", windows_path(packed), windows_path(unpacked)]),
                         (0, "UNZIP 0\n"))
        self.assertEqual(read(unpacked), data)


# ---------------------------------------------------------------- cabinet

class cabinet(WineTestCase):
    def setUp(self):
        super().setUp()
        self.a, self.a_data = self.sample_file("a", "text", 5000)
        self.b, self.b_data = self.sample_file("b", "binary", 3000, seed=2)
        self.c, self.c_data = self.sample_file("c", "random", 300, seed=3)

    def insert_args(self, form):
        return ["1", form(self.a), "-1", "0",
                "0x10", form(self.b), "100", "10",
                "2", form(self.c), "0", "0",
                "3", form(self.b), "-1", "999"]

    def create_both(self):
        native_cab, windows_cab = self.path("native.cab"), self.path("windows.cab")
        native = run_native_client(["cab-create", native_cab, "6"] + self.insert_args(lambda p: p))
        windows = run_windows_client(["cab-create", windows_path(windows_cab), "6"]
                                     + self.insert_args(windows_path))
        self.assertEqual(native, (0, "CABOPEN handle\n" + "CABINSERTFILE 0\n" * 4 + "CABCLOSE 0\n"))
        self.assertEqual(windows, native)
        self.assertEqual(read(windows_cab), read(native_cab))
        return native_cab, windows_cab

    def test_cabinet_written_on_windows_equals_native(self):
        native_cab, _ = self.create_both()
        self.assertEqual(len(read(native_cab)), 4 + 8 * 6 + 5000 + 10 + 0 + 3000)

    def test_extract_across_builds(self):
        native_cab, windows_cab = self.create_both()
        entries = [("1", self.a_data, "0"), ("0x10", self.b_data[100:110], "0"), ("2", b"", "0"),
                   ("3", self.b_data, "0"), ("0xFFFFFFFF", b"", "0"), ("99", None, "0")]
        for who, cab in (("native reads windows", windows_cab), ("windows reads native", native_cab)):
            with self.subTest(who):
                args, expected_lines = [], ["CABOPEN handle"]
                for index, (ident, _, append) in enumerate(entries):
                    out = self.path("out-%d" % index)
                    args += [ident, windows_path(out) if who.startswith("windows") else out, append]
                    expected_lines.append("CABREADFILE %d" % (5 if entries[index][1] is None else 0))
                expected_lines.append("CABCLOSE 0")
                if who.startswith("windows"):
                    status, output = run_windows_client(["cab-extract", windows_path(cab)] + args)
                else:
                    status, output = run_native_client(["cab-extract", cab] + args)
                self.assertEqual(output, "\n".join(expected_lines) + "\n")
                self.assertEqual(status, 1)  # identifier 99 is absent
                for index, (_, expected, _) in enumerate(entries):
                    out = self.path("out-%d" % index)
                    if expected is None:
                        self.assertFalse(os.path.exists(out))
                    else:
                        self.assertEqual(read(out), expected)
                        os.remove(out)

    def test_append_on_windows(self):
        _, windows_cab = self.create_both()
        out = self.path("appended")
        write(out, b"old contents\r\n")
        status, output = run_windows_client(["cab-extract", windows_path(windows_cab),
                                             "1", windows_path(out), "1", "0x10", windows_path(out), "1"])
        self.assertEqual((status, output), (0, "CABOPEN handle\nCABREADFILE 0\nCABREADFILE 0\nCABCLOSE 0\n"))
        self.assertEqual(read(out), b"old contents\r\n" + self.a_data + self.b_data[100:110])

    def test_cabinet_is_never_its_own_source_or_destination(self):
        # The same file under two spellings (drive letter case, forward
        # slashes) is recognised by its identity, not its name.
        _, windows_cab = self.create_both()
        image = read(windows_cab)
        spellings = [windows_path(windows_cab), "z" + windows_path(windows_cab)[1:],
                     "Z:" + os.path.abspath(windows_cab)]
        for spelling in spellings:
            with self.subTest(spelling):
                status = run_windows_client(["cab-extract", windows_path(windows_cab), "1", spelling, "0",
                                             "1", spelling, "1"])
                self.assertEqual(status, (1, "CABOPEN handle\nCABREADFILE 2\nCABREADFILE 2\nCABCLOSE 0\n"))
                self.assertEqual(read(windows_cab), image)
        new_cab = self.path("new.cab")
        status = run_windows_client(["cab-create", windows_path(new_cab), "3",
                                     "1", "Z:" + os.path.abspath(new_cab), "-1", "0",
                                     "0xFFFFFFFF", windows_path(self.a), "-1", "0",
                                     "2", windows_path(self.a), "-1", "0"])
        self.assertEqual(status, (1, "CABOPEN handle\nCABINSERTFILE 2\nCABINSERTFILE 2\nCABINSERTFILE 0\n"
                                     "CABCLOSE 0\n"))
        self.assertEqual(len(read(new_cab)), 4 + 8 * 3 + len(self.a_data))

    def test_open_failures_alike(self):
        write(self.path("short.cab"), b"\x02\x00")
        for name, args in [("missing_file", ["cab-extract", self.path("absent.cab")]),
                           ("short_header", ["cab-extract", self.path("short.cab")])]:
            with self.subTest(name):
                native = run_native_client(args)
                windows = run_windows_client([args[0], windows_path(args[1])])
                self.assertEqual(windows, native)
                self.assertEqual(windows[1], "CABOPEN null\n")


# ---------------------------------------------------------------- path forms

PATH_FORMS = [
    # name, how a host path below the test folder is written for the Windows program
    ("drive_backslash", lambda path, cwd: windows_path(path)),
    ("lower_case_drive", lambda path, cwd: "z" + windows_path(path)[1:]),
    ("rooted_backslash", lambda path, cwd: windows_path(path)[2:]),
    ("relative_backslash", lambda path, cwd: os.path.relpath(path, cwd).replace("/", "\\")),
    ("drive_forward_slash", lambda path, cwd: "Z:" + os.path.abspath(path)),
]


class paths(WineTestCase):
    """Every export takes each path form; the results are those of the native build."""

    def setUp(self):
        super().setUp()
        self.cwd = self.path("work")
        os.makedirs(self.path("work", "in", "deep dir"))
        os.makedirs(self.path("work", "out"))
        self.source, self.data = self.sample_file(os.path.join("work", "in", "deep dir", "sample.txt"),
                                                  "text", 20000)

    def forms(self):
        for name, form in PATH_FORMS:
            yield name, lambda path, form=form: form(path, self.cwd)

    def test_zip(self):
        reference = self.path("reference.gz")
        self.assertEqual(run_native_client(["zip", self.source, reference, "6"]), (0, "ZIP 0\n"))
        for name, form in self.forms():
            with self.subTest(name):
                out = self.path("work", "out", name + ".gz")
                status = run_windows_client(["zip", form(self.source), form(out), "6"], cwd=self.cwd)
                self.assertEqual(status, (0, "ZIP 0\n"))
                self.assertEqual(read(out), read(reference))

    def test_unzip(self):
        packed = self.path("work", "in", "deep dir", "sample.gz")
        gzip_tool(self.source, packed, "-9")
        for name, form in self.forms():
            with self.subTest(name):
                out = self.path("work", "out", name + ".txt")
                status = run_windows_client(["unzip", form(packed), form(out)], cwd=self.cwd)
                self.assertEqual(status, (0, "UNZIP 0\n"))
                self.assertEqual(read(out), self.data)

    def test_cabinet(self):
        for name, form in self.forms():
            with self.subTest(name):
                cab = self.path("work", "out", name + ".cab")
                out = self.path("work", "out", name + ".txt")
                status = run_windows_client(["cab-create", form(cab), "2", "7", form(self.source), "-1", "0"],
                                            cwd=self.cwd)
                self.assertEqual(status, (0, "CABOPEN handle\nCABINSERTFILE 0\nCABCLOSE 0\n"))
                status = run_windows_client(["cab-extract", form(cab), "7", form(out), "0"], cwd=self.cwd)
                self.assertEqual(status, (0, "CABOPEN handle\nCABREADFILE 0\nCABCLOSE 0\n"))
                self.assertEqual(read(out), self.data)


# ---------------------------------------------------------------- binary mode

class binary_mode(WineTestCase):
    """Files of CR LF, lone CR and LF and Ctrl-Z bytes pass through unchanged."""

    def setUp(self):
        super().setUp()
        self.source, self.data = self.sample_file("crlf.txt", "crlf", 30000)
        self.assertIn(b"\r\n", self.data)
        self.assertIn(b"\x1a", self.data)

    def test_zip_reads_every_byte(self):
        native_out, windows_out = self.path("n.gz"), self.path("w.gz")
        self.assertEqual(run_native_client(["zip", self.source, native_out, "9"]), (0, "ZIP 0\n"))
        self.assertEqual(run_windows_client(["zip", windows_path(self.source), windows_path(windows_out), "9"]),
                         (0, "ZIP 0\n"))
        self.assertEqual(read(windows_out), read(native_out))
        self.assertEqual(gunzip_tool(windows_out), self.data)

    def test_unzip_writes_every_byte(self):
        # The compressed form itself is full of CR, LF and Ctrl-Z bytes too.
        for level in ("-1", "-9"):
            with self.subTest(level=level):
                packed, out = self.path("g.gz"), self.path("g.out")
                gzip_tool(self.source, packed, level)
                self.assertEqual(run_windows_client(["unzip", windows_path(packed), windows_path(out)]),
                                 (0, "UNZIP 0\n"))
                self.assertEqual(read(out), self.data)

    def test_cabinet_copies_every_byte(self):
        cab, out = self.path("c.cab"), self.path("c.out")
        # A slice that starts on a Ctrl-Z byte, and the whole file.
        offset = self.data.index(b"\x1a")
        status = run_windows_client(["cab-create", windows_path(cab), "2",
                                     "1", windows_path(self.source), "-1", "0",
                                     "2", windows_path(self.source), str(offset), "700"])
        self.assertEqual(status, (0, "CABOPEN handle\nCABINSERTFILE 0\nCABINSERTFILE 0\nCABCLOSE 0\n"))
        native_cab = self.path("n.cab")
        run_native_client(["cab-create", native_cab, "2", "1", self.source, "-1", "0",
                           "2", self.source, str(offset), "700"])
        self.assertEqual(read(cab), read(native_cab))
        for ident, expected in (("1", self.data), ("2", self.data[offset:offset + 700])):
            with self.subTest(ident=ident):
                status = run_windows_client(["cab-extract", windows_path(cab), ident, windows_path(out), "0"])
                self.assertEqual(status, (0, "CABOPEN handle\nCABREADFILE 0\nCABCLOSE 0\n"))
                self.assertEqual(read(out), expected)


# ---------------------------------------------------------------- kspack.exe

def native_kspack(args, cwd=None):
    return run([os.path.join(CONFIG.native_dir, "kspack")] + args, cwd)


def windows_kspack(args, cwd=None):
    return run([CONFIG.wine, os.path.join(CONFIG.windows_dir, "kspack.exe")] + args, cwd)


def subcommands_of(run_kspack, words):
    """The subcommand names that `kspack WORDS --help` lists."""
    status, output = run_kspack(list(words) + ["--help"])
    if status != 0:
        return set()
    names, listing = set(), False
    for line in output.splitlines():
        if re.match(r"(?i)^(sub)?commands:", line):
            listing = True
        elif listing and re.match(r"^\s+\S", line):
            names.add(line.split()[0])
        elif listing and line.strip():
            listing = False
    return names


def has_command(*words):
    """True when both the native kspack and kspack.exe have the subcommand."""
    parents, name = words[:-1], words[-1]
    return all(name in subcommands_of(runner, parents) for runner in (native_kspack, windows_kspack))


class kspack_exe(WineTestCase):
    """kspack.exe under Wine and the native kspack read each other's output."""

    def setUp(self):
        super().setUp()
        self.source, self.data = self.sample_file("sample.bin", "binary", 100000, seed=7)

    def test_both_builds_have_the_commands(self):
        for words in (("unzip",), ("zip",), ("cab",), ("cab", "create"), ("cab", "extract"), ("media",)):
            with self.subTest(" ".join(words)):
                self.assertTrue(has_command(*words))

    def test_unzip_and_zip_both_ways(self):
        cases = [("gzip tool", None), ("level -1", "-1"), ("default level", ""), ("level -9", "-9")]
        for name, level in cases:
            with self.subTest(name):
                native_packed, windows_packed = self.path("n.gz"), self.path("w.gz")
                if level is None:
                    gzip_tool(self.source, native_packed, "-6")
                    shutil.copy(native_packed, windows_packed)
                else:
                    options = [level] if level else []
                    self.assertEqual(native_kspack(["zip", "-f"] + options + ["-o", native_packed, self.source])[0], 0)
                    self.assertEqual(windows_kspack(["zip", "-f"] + options + ["-o", windows_path(windows_packed),
                                                                               windows_path(self.source)])[0], 0)
                    self.assertEqual(read(windows_packed), read(native_packed))
                # Each side expands what the other wrote.
                native_out, windows_out = self.path("n.out"), self.path("w.out")
                self.assertEqual(native_kspack(["unzip", "-f", "-o", native_out, windows_packed])[0], 0)
                self.assertEqual(windows_kspack(["unzip", "-f", "-o", windows_path(windows_out),
                                                 windows_path(native_packed)])[0], 0)
                self.assertEqual(read(native_out), self.data)
                self.assertEqual(read(windows_out), self.data)

    def test_zip_container_both_ways(self):
        # The zip container carries the time of writing, so the two files are
        # compared through what they expand to (also by the standard unzip).
        for name, writer, reader in (("windows writes", "windows", "native"),
                                     ("native writes", "native", "windows")):
            with self.subTest(name):
                packed, out = self.path("s.zip"), self.path("s.out")
                if writer == "windows":
                    status = windows_kspack(["zip", "--zip", "-f", "-o", windows_path(packed),
                                             windows_path(self.source)])
                else:
                    status = native_kspack(["zip", "--zip", "-f", "-o", packed, self.source])
                self.assertEqual(status[0], 0)
                if reader == "windows":
                    status = windows_kspack(["unzip", "-f", "-o", windows_path(out), windows_path(packed)])
                else:
                    status = native_kspack(["unzip", "-f", "-o", out, packed])
                self.assertEqual(status[0], 0)
                self.assertEqual(read(out), self.data)
                listed = subprocess.run(["unzip", "-p", packed], stdout=subprocess.PIPE, check=True,
                                        timeout=TIMEOUT).stdout
                self.assertEqual(listed, self.data)

    def test_media_alike(self):
        source_dir = self.path("src")
        os.mkdir(source_dir)
        write(os.path.join(source_dir, "readme.txt"), make_sample("crlf", 3000, seed=10))
        write(os.path.join(source_dir, "random.bin"), make_sample("random", 4000, seed=11))
        write(os.path.join(source_dir, "notes.txt"), make_sample("crlf", 70000, seed=12))
        shutil.copy(self.source, os.path.join(source_dir, "setup.exe"))
        write(self.path("list.txt"), b"\xef\xbb\xbf# the payload\nreadme.txt\nrandom.bin\nnotes.txt\n\nsetup.exe\n")
        # Payload-only media: kspack.exe compresses one file at a time and
        # in worker processes of its own; all agree with the native command.
        runs = [("native", None), ("windows -j 1", "1"), ("windows -j 3", "3")]
        media = {}
        for name, jobs in runs:
            out = self.path("media-" + str(len(media)))
            if jobs is None:
                status = native_kspack(["media", "--no-boot", "-j", "1", source_dir, self.path("list.txt"), out])
            else:
                status = windows_kspack(["media", "--no-boot", "-j", jobs, windows_path(source_dir),
                                         windows_path(self.path("list.txt")), windows_path(out)])
            with self.subTest(name):
                self.assertEqual(status[0], 0, status[1])
            media[name] = out
        names = sorted(os.listdir(media["native"]))
        self.assertEqual(names, ["notes.tx_", "random.bin", "readme.tx_", "setup.ex_", "setup.inf"])
        for name, _ in runs[1:]:
            self.assertEqual(sorted(os.listdir(media[name])), names)
            for file in names:
                with self.subTest(run=name, file=file):
                    self.assertEqual(read(os.path.join(media[name], file)), read(os.path.join(media["native"], file)))
        # kspack.exe verifies what it wrote against the source.
        status = windows_kspack(["media", "--no-boot", "--verify", windows_path(media["windows -j 3"]),
                                 windows_path(source_dir)])
        self.assertEqual(status[0], 0, status[1])
        # With the boot files of the Windows build: both copy them, or both
        # fail naming what is missing, before anything is written.
        boot = CONFIG.windows_dir
        native_media, windows_media = self.path("media-n"), self.path("media-w")
        native = native_kspack(["media", "--arch", CONFIG.arch, "--boot-dir", boot, source_dir,
                                self.path("list.txt"), native_media])
        windows = windows_kspack(["media", "--arch", CONFIG.arch, "--boot-dir", windows_path(boot),
                                  windows_path(source_dir),
                                  windows_path(self.path("list.txt")), windows_path(windows_media)])
        self.assertEqual(windows[0], native[0])
        if native[0] != 0:
            self.assertFalse(os.path.exists(native_media))
            self.assertFalse(os.path.exists(windows_media))
            return
        names = sorted(os.listdir(native_media))
        self.assertIn("KSBOOT16.EXE", names)
        self.assertEqual(sorted(os.listdir(windows_media)), names)
        for name in names:
            with self.subTest(name):
                self.assertEqual(read(os.path.join(windows_media, name)), read(os.path.join(native_media, name)))

    def test_failure_status_and_message_alike(self):
        bad = self.path("bad.gz")
        write(bad, b"neither gzip nor zip\r\n")
        cases = [("not compressed", ["unzip"], bad, windows_path(bad), b": not in gzip or zip format\n"),
                 ("missing input", ["zip"], self.path("absent"), windows_path(self.path("absent")),
                  b": No such file or directory\n"),
                 ("directory", ["zip"], self.dir, windows_path(self.dir), b": is a directory\n")]
        for name, words, native_file, windows_file, reason in cases:
            with self.subTest(name):
                native = subprocess.run([os.path.join(CONFIG.native_dir, "kspack")] + words + [native_file],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
                windows = subprocess.run([CONFIG.wine, os.path.join(CONFIG.windows_dir, "kspack.exe")] + words +
                                         [windows_file], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         timeout=TIMEOUT)
                self.assertEqual(native.returncode, 1)
                self.assertEqual(windows.returncode, native.returncode)
                self.assertEqual(native.stderr, b"kspack: " + native_file.encode() + reason)
                self.assertEqual(windows.stderr.replace(b"\r\n", b"\n"), b"kspack: " + windows_file.encode() + reason)
        self.assertFalse(os.path.exists(self.path("bad")))

    def test_outputs_named_beside_the_input_and_kept_safe(self):
        # FILE -> FILE.gz -> FILE again, the input's time carried over; then
        # the refusals that keep data: an existing output, the input itself
        # through another path, and -f replacing a file (MoveFileEx).
        plain = self.path("notes.txt")
        write(plain, self.data)
        os.utime(plain, (1500000000, 1500000000))
        self.assertEqual(windows_kspack(["zip", windows_path(plain)])[0], 0)
        self.assertEqual(gunzip_tool(plain + ".gz"), self.data)
        self.assertEqual(int(os.path.getmtime(plain + ".gz")), 1500000000)
        os.remove(plain)
        self.assertEqual(windows_kspack(["unzip", windows_path(plain + ".gz")])[0], 0)
        self.assertEqual(read(plain), self.data)
        self.assertEqual(int(os.path.getmtime(plain)), 1500000000)
        write(self.path("keep.gz"), b"precious")
        os.link(plain + ".gz", self.path("hard.gz"))
        cases = [("existing output", ["zip", "-o", windows_path(self.path("keep.gz")), windows_path(plain)],
                  "already exists"),
                 ("input itself", ["unzip", "-f", "-o", windows_path(plain + ".gz"), windows_path(plain + ".gz")],
                  "is the input file itself"),
                 ("input through a hard link", ["unzip", "-f", "-o", windows_path(self.path("hard.gz")),
                                                windows_path(plain + ".gz")], "is the input file itself"),
                 ("unknown suffix", ["unzip", windows_path(plain)], "unknown suffix")]
        packed = read(plain + ".gz")
        for name, args, reason in cases:
            with self.subTest(name):
                status, _ = windows_kspack(args)
                self.assertEqual(status, 1)
                self.assertEqual(read(self.path("keep.gz")), b"precious")
                self.assertEqual(read(plain + ".gz"), packed)
                self.assertEqual(read(plain), self.data)
        self.assertEqual(windows_kspack(["zip", "-f", "-o", windows_path(self.path("keep.gz")), windows_path(plain)])[0], 0)
        self.assertEqual(gunzip_tool(self.path("keep.gz")), self.data)
        self.assertEqual([n for n in os.listdir(self.dir) if "kspack-" in n], [])

    def test_standard_streams_and_multi_member(self):
        # -c and stdin in binary mode (CR LF and Ctrl-Z bytes pass), and
        # every member of a multi-member file.
        crlf = make_sample("crlf", 20000, seed=12)
        with open(self.path("all.gz"), "wb") as out:
            for part in (crlf, self.data, crlf):
                out.write(subprocess.run(["gzip", "-c"], input=part, stdout=subprocess.PIPE, check=True,
                                         timeout=TIMEOUT).stdout)
        with open(self.path("all.gz"), "rb") as inp:
            result = subprocess.run([CONFIG.wine, os.path.join(CONFIG.windows_dir, "kspack.exe"), "unzip"],
                                    stdin=inp, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, crlf + self.data + crlf)
        write(self.path("crlf"), crlf)
        result = subprocess.run([CONFIG.wine, os.path.join(CONFIG.windows_dir, "kspack.exe"), "zip", "-c",
                                 windows_path(self.path("crlf"))], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(subprocess.run(["gzip", "-dc"], input=result.stdout, stdout=subprocess.PIPE, check=True,
                                        timeout=TIMEOUT).stdout, crlf)

    def test_cabinet_both_ways(self):
        other, other_data = self.sample_file("other.txt", "crlf", 5000, seed=8)
        native_cab, windows_cab = self.path("n.cab"), self.path("w.cab")
        self.assertEqual(native_kspack(["cab", "create", native_cab, "4", "1=" + self.source,
                                        "0x20=" + other + "@100:50"])[0], 0)
        self.assertEqual(windows_kspack(["cab", "create", windows_path(windows_cab), "4",
                                         "1=" + windows_path(self.source),
                                         "0x20=" + windows_path(other) + "@100:50"])[0], 0)
        self.assertEqual(read(windows_cab), read(native_cab))
        for ident, expected in (("1", self.data), ("0x20", other_data[100:150])):
            with self.subTest(ident=ident):
                native_out, windows_out = self.path("n.out"), self.path("w.out")
                self.assertEqual(native_kspack(["cab", "extract", "-f", windows_cab, ident, native_out])[0], 0)
                self.assertEqual(windows_kspack(["cab", "extract", "-f", windows_path(native_cab), ident,
                                                 windows_path(windows_out)])[0], 0)
                self.assertEqual(read(native_out), expected)
                self.assertEqual(read(windows_out), expected)


# ---------------------------------------------------------------- installation

class install(WineTestCase):
    """`cmake --install` of the Windows build, and a program built against what it installed."""

    def setUp(self):
        super().setUp()
        self.prefix = self.path("prefix")
        subprocess.run([CONFIG.cmake, "--install", CONFIG.windows_dir, "--prefix", self.prefix],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=True, timeout=TIMEOUT)

    def test_installs_the_dll_its_import_library_definition_file_and_programs(self):
        expected = ["bin/KSPACK16.DLL", "bin/kspack.exe", "bin/KSBOOT16.EXE", "lib/libKSPACK16.dll.a",
                    "lib/kspack16.def", "include/kspack16.h", "lib/pkgconfig/kspack16.pc",
                    "lib/cmake/kspack16/kspack16Config.cmake"]
        for name in expected:
            with self.subTest(name):
                self.assertTrue(os.path.isfile(os.path.join(self.prefix, name)))
        with open(os.path.join(self.prefix, "lib", "kspack16.def"), encoding="ascii") as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[:2], ["LIBRARY KSPACK16.DLL", "EXPORTS"])
        listed = {}
        for line in lines[2:]:
            name, ordinal = line.split()
            listed[name] = int(ordinal.lstrip("@"))
        self.assertEqual(listed, ORDINALS)

    def test_installed_command_makes_media_with_the_installed_bootstrapper(self):
        # kspack.exe looks for KSBOOT16.EXE and KSPACK16.DLL in its own
        # directory: installed together in bin, they make whole media.
        os.mkdir(self.path("src"))
        write(self.path("src", "SETUP.EXE"), b"MZ not really a program")
        write(self.path("list"), b"SETUP.EXE\n")
        status, output = run([CONFIG.wine, os.path.join(self.prefix, "bin", "kspack.exe"), "media",
                              "--arch", CONFIG.arch, windows_path(self.path("src")), windows_path(self.path("list")),
                              windows_path(self.path("media"))])
        self.assertEqual(status, 0, output)
        for name in ("KSBOOT16.EXE", "KSPACK16.DLL"):
            with self.subTest(name):
                self.assertEqual(read(self.path("media", name)), read(os.path.join(self.prefix, "bin", name)))

    @unittest.skipUnless(CONFIG.cc and CONFIG.client_source, "no cross compiler given")
    def test_program_built_against_the_installation_runs(self):
        # As a user of the installed files would: the header, -L lib -lKSPACK16
        # (the import library), and the DLL beside the program.
        program = self.path("client.exe")
        subprocess.run([CONFIG.cc, "-o", program, CONFIG.client_source,
                        "-I" + os.path.join(self.prefix, "include"), "-L" + os.path.join(self.prefix, "lib"),
                        "-lKSPACK16", "-static-libgcc"], check=True, timeout=TIMEOUT)
        shutil.copy(os.path.join(self.prefix, "bin", "KSPACK16.DLL"), self.dir)
        os.mkdir(self.path("work"))
        status = run([CONFIG.wine, program, windows_path(self.path("work"))], None)
        self.assertEqual(status, (0, "client ok\n"))


GROUPS = [export_table, missing_library, unzip, zip, cabinet, paths, binary_mode, kspack_exe, install]
assert [g.__name__ for g in GROUPS] == GROUP_NAMES


def main():
    needed = None if CONFIG.group in ("export_table", "missing_library", "install") else os.path.join(
        CONFIG.native_dir, "export_client")
    return run_group(GROUPS, CONFIG.group, needed,
                     "no native build to compare with (configure with -DKSPACK_NATIVE_BUILD_DIR)")


if __name__ == "__main__":
    sys.exit(main())

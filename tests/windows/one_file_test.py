#!/usr/bin/env python3
"""One-file setups for real, under Wine: `kspack media --single-file` (native)
puts KSSTUB16.EXE and a payload into one program, boot_runner.exe starts it
and answers its message boxes, install_probe.exe (the last listed file)
reports what it received and posts WM_BOOT_DONE.

Groups: folders (media and a one-file setup with two levels of folders,
plain and compressed files in them: everything staged in its folder while
the installer runs, and removed after it), try_out (`kspack media --try --probe` on the demo's media and on a
one-file setup made from them: what the installer received, the cleanup,
the exit status, the screenshot), road (the whole road, from a directory with a space and non-ASCII
characters in its path too), damaged (a setup cut, with a flipped byte, with
a second payload appended, with a damaged header: refused with a message,
nothing staged, exit status 1), signed (signed with osslsigncode and a test
certificate made here: verifies and runs).

Usage: one_file_test.py --wine W --windows-dir D --native-dir N GROUP
Exit status 0 when the group passed, 1 otherwise.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

TIMEOUT = 300
RUNNER_TIMEOUT = 240
GROUP_NAMES = ["road", "damaged", "signed", "try_out", "folders"]
HEADER = ["Preparing the one-file probe, please wait", "One-file probe: not enough disk space",
          "One-file probe: the setup files could not be copied"]
FALLBACK_TEXT = "Setup files could not be copied."


def parse_config():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--windows-dir", required=True)
    parser.add_argument("--native-dir", required=True)
    parser.add_argument("group", choices=GROUP_NAMES)
    return parser.parse_args()


CONFIG = parse_config()

from wine_helpers import make_sample, read, run_group, windows_path, write  # noqa: E402


def run(argv, cwd=None):
    result = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=TIMEOUT)
    return result.returncode, result.stdout.decode("utf-8", "replace").replace("\r\n", "\n"), \
        result.stderr.decode("utf-8", "replace")


def windows_program(name):
    return os.path.join(CONFIG.windows_dir, name)


def kspack(*arguments):
    return run([os.path.join(CONFIG.native_dir, "kspack")] + list(arguments))


def read_report(path):
    report = {"staged_file": []}
    with open(path, "r", encoding="cp1252") as f:
        for line in f.read().splitlines():
            key, _, value = line.partition("=")
            if key == "staged_file":
                report["staged_file"].append(value)
            else:
                report[key] = value
    return report


class Runner:
    """What boot_runner saw: the texts of the message boxes and the exit code."""

    def __init__(self, output):
        self.output = output
        self.boxes = re.findall(r"^box .* text=(.*)$", output, re.M)
        self.boot_windows = re.findall(r"^window class=BootClass ", output, re.M)
        codes = re.findall(r"^exit code=(-?\d+)$", output, re.M)
        self.exit_code = int(codes[-1]) if codes else None


class OneFileCase(unittest.TestCase):
    PAYLOAD = {
        "README.TXT": make_sample("text", 30000, 1),   # compressed in the payload
        "DATA.BIN": make_sample("random", 5000, 2),     # plain
        "EMPTY.TXT": b"",                                # plain, empty
        "SETUP.EXE": None,                               # the probe, compressed
    }

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kspack-onefile-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.out = self.path("probe out")
        self.temp = self.path("stage area")
        os.mkdir(self.out)
        os.mkdir(self.temp)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def make_setup(self, setup, files=None):
        """A one-file setup at setup from files ({name: bytes, None for the probe}); returns what it stages."""
        source = self.path("source")
        os.makedirs(source, exist_ok=True)
        expected = {}
        for name, data in (files or self.PAYLOAD).items():
            if data is None:
                data = read(windows_program("install_probe.exe"))
            write(os.path.join(source, name), data)
            expected[name] = data
        write(self.path("files.lst"), "".join(name + "\n" for name in expected).encode())
        os.makedirs(os.path.dirname(setup), exist_ok=True)
        status, output, errors = kspack("media", "--single-file", setup, "--title", HEADER[0],
                                        "--no-space", HEADER[1], "--copy-failed", HEADER[2],
                                        "--boot-dir", CONFIG.windows_dir, source, self.path("files.lst"))
        self.assertEqual(status, 0, output + errors)
        self.source = source
        return expected

    def run_setup(self, setup):
        argv = [CONFIG.wine, windows_program("boot_runner.exe"), "--timeout", str(RUNNER_TIMEOUT),
                "--set", "KSPACK_PROBE_OUT=" + windows_path(self.out),
                "--set", "TEMP=" + windows_path(self.temp), windows_path(setup)]
        status, output, errors = run(argv, cwd=self.dir)
        self.assertEqual(status, 0, "boot_runner failed:\n" + output + errors)
        return Runner(output)

    def check_road(self, setup, expected):
        before = read(setup)
        runner = self.run_setup(setup)
        self.assertEqual(runner.exit_code, 0, runner.output)
        self.assertEqual(runner.boxes, [])
        self.assertEqual(len(runner.boot_windows), 1, runner.output)
        report = read_report(os.path.join(self.out, "report.txt"))
        staging_dir = report["current_directory"]
        self.assertRegex(staging_dir, r"^" + re.escape(windows_path(self.temp)) + r"\\ks[0-9a-z]{6}$")
        program = staging_dir + "\\SETUP.EXE"
        quoted = '"%s"' % program if " " in program else program
        # The installer's argument is the directory that holds the one-file setup.
        media = windows_path(os.path.dirname(setup)) + "\\"
        self.assertEqual(report["command_line"], quoted + " " + media)
        self.assertEqual(report["media_argument"], media)
        self.assertEqual(report["boot_title"], HEADER[0])
        self.assertEqual(report["posted"], "1")
        self.assertEqual(sorted(name.rsplit(" ", 1)[0] for name in report["staged_file"]), sorted(expected))
        for name, data in expected.items():
            with self.subTest(staged=name):
                self.assertEqual(read(os.path.join(self.out, "staged", name)), data)
        self.assertEqual(os.listdir(self.temp), [], "the staging directory was not removed")
        self.assertEqual(read(setup), before)


class road(OneFileCase):
    def test_stages_from_its_payload_and_cleans_up(self):
        setup = self.path("dist", "SETUP.EXE")
        expected = self.make_setup(setup)
        # Only the one program: no DLL, no setup.inf beside it.
        self.assertEqual(os.listdir(self.path("dist")), ["SETUP.EXE"])
        status, output, errors = kspack("media", "--verify", setup, self.source)
        self.assertEqual(status, 0, output + errors)
        self.check_road(setup, expected)

    def test_runs_from_a_path_with_a_space_and_non_ascii_characters(self):
        setup = self.path("Setup für Prüfungen 1", "SETUP.EXE")
        expected = self.make_setup(setup)
        self.check_road(setup, expected)


class damaged(OneFileCase):
    def test_a_damaged_setup_is_refused_before_anything_is_staged(self):
        setup = self.path("dist", "SETUP.EXE")
        self.make_setup(setup)
        whole = read(setup)
        stub = len(read(windows_program("KSSTUB16.EXE")))
        # The payload header sits at the end of the stub's image; the random
        # DATA.BIN is stored plain in the second half of the payload.
        middle = stub + (len(whole) - stub) // 2

        def flipped(data, at):
            return data[:at] + bytes([data[at] ^ 0x20]) + data[at + 1:]

        cases = [
            # name, bytes of the setup, text shown (the author's when setup.inf can still be read)
            ("cut_in_the_payload", whole[:len(whole) - 1000], HEADER[2]),
            ("cut_to_the_stub", whole[:stub], FALLBACK_TEXT),
            ("flipped_byte_in_a_file", flipped(whole, middle), HEADER[2]),
            ("flipped_byte_in_the_last_byte", flipped(whole, len(whole) - 1), HEADER[2]),
            ("flipped_byte_in_the_header", flipped(whole, stub + 13), FALLBACK_TEXT),
            ("second_payload_appended", whole + whole[stub:], HEADER[2]),
        ]
        for name, data, text in cases:
            with self.subTest(name):
                shutil.rmtree(self.out, ignore_errors=True)
                os.mkdir(self.out)
                write(setup, data)
                status, output, errors = kspack("media", "--verify", setup)
                self.assertEqual(status, 1, output + errors)
                runner = self.run_setup(setup)
                self.assertEqual(runner.boxes, [text], runner.output)
                self.assertEqual(runner.exit_code, 1, runner.output)
                self.assertEqual(runner.boot_windows, [], "the window showed for a damaged payload")
                self.assertFalse(os.path.exists(os.path.join(self.out, "report.txt")), "the installer ran")
                self.assertEqual(os.listdir(self.temp), [])


class signed(OneFileCase):
    def test_a_signed_setup_verifies_and_runs(self):
        openssl, osslsigncode = shutil.which("openssl"), shutil.which("osslsigncode")
        self.assertTrue(openssl and osslsigncode, "openssl and osslsigncode are needed")
        unsigned = self.path("unsigned", "SETUP.EXE")
        expected = self.make_setup(unsigned)
        key, certificate = self.path("key.pem"), self.path("certificate.pem")
        status, output, errors = run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                      "-out", certificate, "-days", "2", "-subj", "/CN=kspack test signer"])
        self.assertEqual(status, 0, output + errors)
        setup = self.path("dist", "SETUP.EXE")
        os.mkdir(self.path("dist"))
        status, output, errors = run([osslsigncode, "sign", "-certs", certificate, "-key", key, "-in", unsigned,
                                      "-out", setup])
        self.assertEqual(status, 0, output + errors)
        self.assertGreater(len(read(setup)), len(read(unsigned)))
        status, output, errors = run([osslsigncode, "verify", "-CAfile", certificate, "-in", setup])
        self.assertEqual(status, 0, output + errors)
        status, output, errors = kspack("media", "--verify", setup, self.source)
        self.assertEqual(status, 0, output + errors)
        self.check_road(setup, expected)
        # Bytes after the signature are refused like a second payload.
        write(setup, read(setup) + b"\0" * 16)
        status, output, errors = kspack("media", "--verify", setup)
        self.assertEqual(status, 1, output + errors)
        self.assertIn("bytes after", errors)


class try_out(OneFileCase):
    """kspack media --try --probe as the demo runs it."""

    DEMO = {"README.TXT": make_sample("text", 1085, 5), "DATA.BIN": make_sample("random", 20000, 6),
            "SETUP.EXE": None}

    def try_target(self, target):
        shots = self.path("shots " + os.path.basename(target))
        status, output, errors = kspack("media", "--try", "--probe", target, "--boot-dir", CONFIG.windows_dir,
                                        "--screenshots", shots)
        self.assertEqual(status, 0, output + errors)
        received = output[output.index("what the installer received:"):]
        self.assertRegex(received, r"Command line: +C:\\.*\\ks[0-9a-z]{6}\\SETUP\.EXE Z:\\")
        self.assertRegex(received, r"Current directory: +C:\\.*\\ks[0-9a-z]{6}\n")
        for name, data in self.DEMO.items():
            size = len(data) if data is not None else len(read(windows_program("sample_setup.exe")))
            self.assertRegex(received, r"\n +%s +%d bytes" % (re.escape(name), size))
        self.assertIn("cleanup: every staged file deleted and the staging directory removed", output)
        self.assertIn("bootstrapper's exit status: 0", output)
        shot = re.search(r"screenshot of the bootstrap window: (.*\.png)$", output, re.M).group(1)
        self.assertEqual(os.path.dirname(shot), shots)
        self.assertEqual(read(shot)[:8], b"\x89PNG\r\n\x1a\n")

    def test_the_demos_media_and_its_one_file_setup(self):
        # The installer on the media is install_probe; --probe replaces it
        # with the sample installer in a private copy.
        source = self.path("source")
        self.make_setup(self.path("dist", "SETUP.EXE"), self.DEMO)
        media = self.path("sample media")
        status, output, errors = kspack("media", "--boot-dir", CONFIG.windows_dir, source, self.path("files.lst"),
                                        media)
        self.assertEqual(status, 0, output + errors)
        before = {name: read(os.path.join(media, name)) for name in os.listdir(media)}
        self.try_target(media)
        self.assertEqual({name: read(os.path.join(media, name)) for name in os.listdir(media)}, before)
        setup = self.path("dist", "SETUP.EXE")
        unchanged = read(setup)
        self.try_target(setup)
        self.assertEqual(read(setup), unchanged)


class folders(OneFileCase):
    """Two levels of folders, plain and compressed files in them, the installer in a folder too."""

    TREE = {
        "DATA/CONFIG.INI": make_sample("text", 20000, 7),   # compressed
        "DATA/SUB/DEEP.BIN": make_sample("random", 3000, 8),  # plain
        "DATA/SUB/NOTES.TXT": make_sample("text", 9000, 9),   # compressed
        "EMPTY.TXT": b"",                                      # plain, at the top
        "BIN/SETUP.EXE": None,                                 # the probe, compressed
    }

    def make_tree(self):
        source = self.path("source")
        expected = {}
        for name, data in self.TREE.items():
            data = read(windows_program("install_probe.exe")) if data is None else data
            os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
            write(os.path.join(source, name), data)
            expected[name] = data
        write(self.path("files.lst"), "".join(name + "\n" for name in expected).encode())
        return source, expected

    def run_held(self, program, expected):
        """Starts program, looks at the staging directory while the probe holds, then lets it finish."""
        hold = self.path("hold")
        shutil.rmtree(hold, ignore_errors=True)
        os.mkdir(hold)
        argv = [CONFIG.wine, windows_program("boot_runner.exe"), "--timeout", str(RUNNER_TIMEOUT),
                "--set", "KSPACK_PROBE_OUT=" + windows_path(self.out), "--set", "KSPACK_HOLD_DIR=" + windows_path(hold),
                "--set", "TEMP=" + windows_path(self.temp), windows_path(program)]
        runner = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + TIMEOUT
            while not os.path.exists(os.path.join(hold, "ready")):
                if runner.poll() is not None:
                    output, errors = runner.communicate(timeout=TIMEOUT)
                    self.fail("the run ended before the probe was ready:\n" + output.decode("utf-8", "replace") +
                              errors.decode("utf-8", "replace"))
                self.assertLess(time.monotonic(), deadline, "the probe never got ready")
                time.sleep(0.05)
            staging = os.listdir(self.temp)
            self.assertEqual(len(staging), 1, staging)
            root = os.path.join(self.temp, staging[0])
            staged = {}
            for folder, _, names in os.walk(root):
                for name in names:
                    path = os.path.join(folder, name)
                    staged[os.path.relpath(path, root).replace(os.sep, "/")] = read(path)
            self.assertEqual(sorted(staged), sorted(expected))
            for name, data in expected.items():
                with self.subTest(staged=name):
                    self.assertEqual(staged[name], data)
        finally:
            write(os.path.join(hold, "go"), b"")
            if runner.returncode is None:
                output, errors = runner.communicate(timeout=TIMEOUT)
        result = Runner(output.decode("utf-8", "replace").replace("\r\n", "\n"))
        self.assertEqual(result.exit_code, 0, result.output + errors.decode("utf-8", "replace"))
        self.assertEqual(result.boxes, [])
        report = read_report(os.path.join(self.out, "report.txt"))
        # The installer in its folder, started in the staging directory.
        self.assertTrue(report["module"].lower().endswith("\\bin\\setup.exe"), report["module"])
        self.assertRegex(report["current_directory"], r"\\ks[0-9a-z]{6}$")
        self.assertEqual(os.listdir(self.temp), [], "a folder or file was left in TEMP")

    def test_media_with_folders(self):
        source, expected = self.make_tree()
        media = self.path("media dir")
        status, output, errors = kspack("media", "--boot-dir", CONFIG.windows_dir, source, self.path("files.lst"), media)
        self.assertEqual(status, 0, output + errors)
        for stored in ("DATA/CONFIG.IN_", "DATA/SUB/DEEP.BIN", "DATA/SUB/NOTES.TX_", "BIN/SETUP.EX_"):
            self.assertTrue(os.path.isfile(os.path.join(media, stored)), stored)
        self.run_held(os.path.join(media, "KSBOOT16.EXE"), expected)

    def test_one_file_setup_with_folders(self):
        source, expected = self.make_tree()
        setup = self.path("dist", "SETUP.EXE")
        status, output, errors = kspack("media", "--single-file", setup, "--boot-dir", CONFIG.windows_dir, source,
                                        self.path("files.lst"))
        self.assertEqual(status, 0, output + errors)
        status, output, errors = kspack("media", "--verify", setup, source)
        self.assertEqual(status, 0, output + errors)
        self.run_held(setup, expected)


GROUPS = [road, damaged, signed, try_out, folders]
assert [g.__name__ for g in GROUPS] == GROUP_NAMES


def main():
    return run_group(GROUPS, CONFIG.group, os.path.join(CONFIG.native_dir, "kspack"),
                     "no native build with kspack (configure with -DKSPACK_NATIVE_BUILD_DIR)")


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The bootstrapper for real, under Wine: media made by the native `kspack media`,
KSBOOT16.EXE started from them, install_probe as the installer.

boot_runner.exe (a Win32 program) starts KSBOOT16.EXE with the environment a
case asks for, reports every top-level window of its process, reads and
answers its message boxes, and reports its exit code. install_probe.exe,
listed last in setup.inf, reports what the bootstrapper handed it (command
line, module path, current directory, the staged files' bytes, the
"BootClass" window) into a folder of the test and posts WM_BOOT_DONE. The
test then looks at the disk: every staged file deleted, the directory the
bootstrapper made removed, the media untouched.

The media directory is always "media dir" (its path holds a space). Windows
paths are the host's under Z:, or under the prefix's C: drive.

Usage: boot_road_test.py --wine W --objdump O --windows-dir D --arch x86|x64
       --native-dir N [--import I --convert C] --artifacts A GROUP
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

TIMEOUT = 300          # seconds for one program run; a hang fails the test
RUNNER_TIMEOUT = 240   # seconds boot_runner gives KSBOOT16 before ending it
GROUP_NAMES = ["boot_binary", "road", "two_at_once", "window", "failures", "short_list", "missing_library", "screenshot",
               "unicode", "planting", "leftovers", "waits", "long_wait"]

WS_POPUP, WS_BORDER, WS_THICKFRAME = 0x80000000, 0x00800000, 0x00040000
WS_VISIBLE, WS_CLIPSIBLINGS = 0x10000000, 0x04000000
WS_EX_TOPMOST = 0x00000008
CS_HREDRAW_VREDRAW = 0x3
STATUS_DLL_NOT_FOUND = 0xC0000135
SW_SHOWNORMAL, SW_SHOWNOACTIVATE = 1, 4
IDOK = 1

HEADER = ["Preparing the kspack probe, please wait", "Probe: not enough disk space",
          "Probe: the setup files could not be copied"]


def parse_config():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--windows-dir", required=True)
    parser.add_argument("--arch", choices=["x86", "x64"], required=True)
    parser.add_argument("--native-dir", default="")
    parser.add_argument("--import", dest="import_tool", default="")
    parser.add_argument("--convert", default="")
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("group", choices=GROUP_NAMES)
    return parser.parse_args()


CONFIG = parse_config()

from wine_helpers import make_sample, read, run_group, windows_path, write  # noqa: E402


# ---------------------------------------------------------------- helpers

def wine_prefix():
    return os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")


def host_path(path):
    """The host path of a Windows path on drive Z: or C: (names matched without case)."""
    drive, rest = path[0].upper(), path[2:].replace("\\", "/")
    if drive == "Z":
        current = "/"
    elif drive == "C":
        current = os.path.join(wine_prefix(), "drive_c")
    else:
        raise ValueError("no host path for " + path)
    for part in [p for p in rest.split("/") if p]:
        candidate = os.path.join(current, part)
        if not os.path.lexists(candidate) and os.path.isdir(current):
            for entry in os.listdir(current):
                if entry.lower() == part.lower():
                    candidate = os.path.join(current, entry)
                    break
        current = candidate
    return current


def run(argv, cwd=None):
    result = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=TIMEOUT)
    return result.returncode, result.stdout.decode("utf-8", "replace").replace("\r\n", "\n"), \
        result.stderr.decode("utf-8", "replace")


def windows_program(name):
    return os.path.join(CONFIG.windows_dir, name)


class RunnerReport:
    """What boot_runner saw: windows, boxes, the exit code."""

    def __init__(self, status, output):
        self.status, self.output = status, output
        self.windows, self.shown, self.boxes, self.exit_code = [], set(), [], None
        self.cpu_ms = self.thread_cpu_ms = None
        for line in output.splitlines():
            if line.startswith("window "):
                m = re.match(r"window class=(\S*) visible=(\d) title=(.*)$", line)
                self.windows.append({"class": m.group(1), "visible": m.group(2) == "1", "title": m.group(3)})
            elif line.startswith("shown "):
                self.shown.add(line.split("=", 1)[1])
            elif line.startswith("box "):
                m = re.match(r"box caption=(.*) owner=(\d) icon=(\d) buttons=([\d,]*) boot_visible=(\d) text=(.*)$",
                             line)
                self.boxes.append({"caption": m.group(1), "owner": m.group(2) == "1", "icon": m.group(3) == "1",
                                   "buttons": m.group(4), "boot_visible": m.group(5) == "1", "text": m.group(6)})
            elif line.startswith("exit code="):
                self.exit_code = int(line.split("=", 1)[1])
            elif line.startswith("cpu ms="):
                self.cpu_ms = int(line.split("=", 1)[1])
            elif line.startswith("thread cpu ms="):
                self.thread_cpu_ms = int(line.split("=", 1)[1])

    def boot_windows(self):
        return [w for w in self.windows if w["class"] == "BootClass"]

    def boot_window_shown(self):
        return any(w["visible"] for w in self.boot_windows()) or "BootClass" in self.shown


def read_report(path):
    """key=value lines; staged_file may repeat."""
    report = {"staged_file": []}
    with open(path, "r", encoding="utf-8", errors="replace") as f:
        for line in f.read().splitlines():
            key, _, value = line.partition("=")
            if key == "staged_file":
                report["staged_file"].append(value)
            else:
                report[key] = value
    return report


def numbers(text):
    return [int(v) for v in text.split(",")]


class BootTestCase(unittest.TestCase):
    """A temporary folder per test, with a source tree and a helper to make media."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kspack-boot-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.media = self.path("media dir")
        self.out = self.path("probe out")
        os.mkdir(self.out)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def make_media(self, files, title=HEADER[0]):
        """Media from files ({name: bytes or None for the probe}) by the native kspack media,
        listed in that order. Returns {name: bytes} of what the installation should stage."""
        source = self.path("source")
        os.makedirs(source, exist_ok=True)
        expected = {}
        for name, data in files.items():
            if data is None:
                shutil.copy(windows_program("install_probe.exe"), os.path.join(source, name))
                data = read(os.path.join(source, name))
            else:
                write(os.path.join(source, name), data)
            expected[name] = data
        write(self.path("files.lst"), "".join(name + "\n" for name in files).encode())
        status, output, errors = run([os.path.join(CONFIG.native_dir, "kspack"), "media", "--title", title,
                                      "--no-space", HEADER[1], "--copy-failed", HEADER[2],
                                      "--arch", CONFIG.arch, "--boot-dir", CONFIG.windows_dir, source,
                                      self.path("files.lst"), self.media])
        self.assertEqual(status, 0, output + errors)
        for program in ("KSBOOT16.EXE", "KSPACK16.DLL"):
            self.assertEqual(read(os.path.join(self.media, program)), read(windows_program(program)))
        return expected

    def write_setup_inf(self, lines, ending=b"\r\n"):
        write(os.path.join(self.media, "setup.inf"), b"".join(line.encode() + ending for line in lines))

    def run_bootstrapper(self, environment=None, unset=(), extra=()):
        """KSBOOT16.EXE of the media under boot_runner, from a folder that is not the media."""
        elsewhere = self.path("elsewhere")
        os.makedirs(elsewhere, exist_ok=True)
        argv = [CONFIG.wine, windows_program("boot_runner.exe"), "--timeout", str(RUNNER_TIMEOUT),
                "--set", "KSPACK_PROBE_OUT=" + windows_path(self.out)]
        for name, value in (environment or {}).items():
            argv += ["--set", name + "=" + value]
        for name in unset:
            argv += ["--unset", name]
        argv += list(extra) + [windows_path(os.path.join(self.media, "KSBOOT16.EXE"))]
        status, output, errors = run(argv, cwd=elsewhere)
        report = RunnerReport(status, output)
        self.assertEqual(status, 0, "boot_runner failed:\n" + output + errors)
        return report

    def runner_argv(self, environment=None, media=None, extra=()):
        argv = [CONFIG.wine, windows_program("boot_runner.exe"), "--timeout", str(RUNNER_TIMEOUT),
                "--set", "KSPACK_PROBE_OUT=" + windows_path(self.out)]
        for name, value in (environment or {}).items():
            argv += ["--set", name + "=" + value]
        return argv + list(extra) + [windows_path(os.path.join(media or self.media, "KSBOOT16.EXE"))]

    def start_bootstrapper(self, environment=None, media=None, extra=()):
        """The same as run_bootstrapper, in the background: returns the process."""
        elsewhere = self.path("elsewhere")
        os.makedirs(elsewhere, exist_ok=True)
        return subprocess.Popen(self.runner_argv(environment, media, extra), cwd=elsewhere,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def end_of(self, process):
        output, errors = process.communicate(timeout=TIMEOUT)
        text = output.decode("utf-8", "replace").replace("\r\n", "\n")
        self.assertEqual(process.returncode, 0, "boot_runner failed:\n" + text + errors.decode("utf-8", "replace"))
        return RunnerReport(process.returncode, text)

    def write_media(self, files, media=None, setup_bytes=None, title=HEADER[0]):
        """Media by hand, fast for large files: files ({name: bytes, None for the probe}) as they are,
        in list order, the boot files beside them, setup.inf in Windows-1252 unless setup_bytes."""
        media = media or self.media
        os.makedirs(media, exist_ok=True)
        for program in ("KSBOOT16.EXE", "KSPACK16.DLL"):
            shutil.copy(windows_program(program), media)
        for name, data in files.items():
            if data is None:
                shutil.copy(windows_program("install_probe.exe"), os.path.join(media, name))
            else:
                write(os.path.join(media, name), data)
        if setup_bytes is None:
            lines = [title, HEADER[1], HEADER[2]] + list(files)
            setup_bytes = b"".join(line.encode("cp1252") + b"\r\n" for line in lines)
        write(os.path.join(media, "setup.inf"), setup_bytes)

    def probe_report(self):
        path = os.path.join(self.out, "report.txt")
        self.assertTrue(os.path.isfile(path), "the probe wrote no report")
        return read_report(path)

    def media_listing(self):
        return {name: read(os.path.join(self.media, name)) for name in os.listdir(self.media)}


# ---------------------------------------------------------------- the program file

def objdump(path):
    return subprocess.run([CONFIG.objdump, "-p", path], stdout=subprocess.PIPE, check=True,
                          timeout=TIMEOUT).stdout.decode("latin-1")


class boot_binary(unittest.TestCase):
    def test_a_windowed_program_bound_to_unzip_at_load_time(self):
        text = objdump(windows_program("KSBOOT16.EXE"))
        self.assertRegex(text, r"Subsystem\s+00000002\s+\(Windows GUI\)")
        # The import table names KSPACK16.DLL and, under it, UNZIP and nothing else.
        sections = re.split(r"\n\s*DLL Name: ", text)[1:]
        imports = {}
        for section in sections:
            dll = section.split()[0]
            names = re.findall(r"^\s+[0-9a-f]+\s+\d+\s+(\S+)\s*$", section.split("\n\n")[0], re.M)
            imports[dll.lower()] = names
        self.assertEqual(imports.get("kspack16.dll"), ["UNZIP"])
        system = {"kernel32.dll", "msvcrt.dll", "user32.dll", "gdi32.dll", "advapi32.dll"}
        self.assertLessEqual(set(imports) - {"kspack16.dll"}, system)

    def test_no_narrow_function_takes_a_path_or_a_text(self):
        # Every path, the environment and every text go through the W
        # functions: the narrow ones would best-fit what the code page lacks.
        # The C++ run-time's start-up brings three narrow functions that take
        # neither a path nor a text of ours; nothing else may end in "A".
        text = objdump(windows_program("KSBOOT16.EXE"))
        names = set(re.findall(r"^\s+[0-9a-f]+\s+\d+\s+(\S+)\s*$", text, re.M))
        self.assertTrue({"CreateFileW", "CreateProcessW", "MessageBoxW", "GetModuleFileNameW"} <= names)
        runtime = {"CreateEventA", "CreateSemaphoreA", "OutputDebugStringA"}
        narrow = sorted(n for n in names - runtime if re.search(r"[a-z0-9]A$", n) or re.search(r"ExA$", n))
        self.assertEqual(narrow, [])
        crt_paths = {"fopen", "_open", "_stat", "_stat64", "_access", "_chdir", "_mkdir", "_rmdir", "remove",
                     "rename", "getenv", "_getcwd", "_findfirst", "_findfirst64", "WinExec", "system"}
        self.assertEqual(sorted(names & crt_paths), [])

    def test_kspack_media_finds_the_windows_build(self):
        # The native kspack looks for the build of the architecture asked
        # for (32-bit, build-win32, by default; 64-bit, build-win) beside
        # its own build directory.
        tree = {"x86": "build-win32", "x64": "build-win"}[CONFIG.arch]
        native_parent = os.path.dirname(os.path.abspath(CONFIG.native_dir))
        if os.path.abspath(os.path.join(native_parent, tree)) != os.path.abspath(CONFIG.windows_dir):
            self.fail("the native build is not beside this Windows build; cannot check the lookup")
        work = tempfile.mkdtemp(prefix="kspack-boot-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        os.mkdir(os.path.join(work, "src"))
        write(os.path.join(work, "src", "SETUP.EXE"), b"MZ not really a program")
        write(os.path.join(work, "list"), b"SETUP.EXE\n")
        arch_options = [] if CONFIG.arch == "x86" else ["--arch", "x64"]
        status, output, errors = run([os.path.join(CONFIG.native_dir, "kspack"), "media"] + arch_options +
                                     [os.path.join(work, "src"), os.path.join(work, "list"),
                                      os.path.join(work, "media")])
        self.assertEqual(status, 0, output + errors)
        for program in ("KSBOOT16.EXE", "KSPACK16.DLL"):
            self.assertEqual(read(os.path.join(work, "media", program)), read(windows_program(program)))

    def test_programs_of_the_other_architecture_are_refused(self):
        # This build's programs named with --boot-dir for the other
        # architecture: refused by what their PE headers say, and nothing
        # is written.
        other = {"x86": "x64", "x64": "x86"}[CONFIG.arch]
        work = tempfile.mkdtemp(prefix="kspack-boot-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        os.mkdir(os.path.join(work, "src"))
        write(os.path.join(work, "src", "SETUP.EXE"), b"MZ not really a program")
        write(os.path.join(work, "list"), b"SETUP.EXE\n")
        status, output, errors = run([os.path.join(CONFIG.native_dir, "kspack"), "media", "--arch", other,
                                      "--boot-dir", CONFIG.windows_dir, os.path.join(work, "src"),
                                      os.path.join(work, "list"), os.path.join(work, "media")])
        self.assertNotEqual(status, 0, output)
        described = {"x86": "32-bit Windows (x86)", "x64": "64-bit Windows (x64)"}
        self.assertIn(described[other], errors)
        self.assertIn(described[CONFIG.arch], errors)
        self.assertFalse(os.path.exists(os.path.join(work, "media")))

    def test_machine_of_each_program(self):
        # The programs of this tree are of its architecture (a toolchain
        # mixed up between the trees would show here first).
        expected = {"x86": "file format pei-i386", "x64": "file format pei-x86-64"}[CONFIG.arch]
        for program in ("KSBOOT16.EXE", "KSPACK16.DLL", "boot_runner.exe", "install_probe.exe"):
            with self.subTest(program):
                text = subprocess.run([CONFIG.objdump, "-f", windows_program(program)], stdout=subprocess.PIPE,
                                      check=True, timeout=TIMEOUT).stdout.decode("latin-1")
                self.assertIn(expected, text)


# ---------------------------------------------------------------- the whole road

class road(BootTestCase):
    PAYLOAD = {
        "README.TXT": make_sample("text", 30000, 1),   # compresses: README.TX_ on the media
        "DATA.BIN": make_sample("random", 5000, 2),     # does not: plain
        "EMPTY.TXT": b"",                                # plain, empty
        "SETUP.EXE": None,                               # the probe; compresses: SETUP.EX_
    }

    def check_installation(self, runner, report, expected, staging_dir):
        # The bootstrapper ended by itself with 0, showed its window, needed no box.
        self.assertEqual(runner.exit_code, 0, runner.output)
        self.assertEqual(runner.boxes, [])
        self.assertEqual(len(runner.boot_windows()), 1, runner.output)
        self.assertTrue(runner.boot_window_shown())
        self.assertEqual(runner.boot_windows()[0]["title"], HEADER[0])
        # What the installer received.
        program = staging_dir + "\\SETUP.EXE"
        quoted = '"%s"' % program if " " in program else program
        self.assertEqual(report["command_line"], quoted + " " + windows_path(self.media) + "\\")
        self.assertEqual(report["media_argument"], windows_path(self.media) + "\\")
        self.assertEqual(report["module"].lower(), program.lower())
        self.assertEqual(report["current_directory"].lower(), staging_dir.lower())
        self.assertEqual(report["show_state"], str(SW_SHOWNORMAL))
        self.assertEqual(sorted(name.rsplit(" ", 1)[0] for name in report["staged_file"]), sorted(expected))
        for name, data in expected.items():
            with self.subTest(staged=name):
                self.assertEqual(read(os.path.join(self.out, "staged", name)), data)
        # The window, as the probe found it while the installer started.
        self.assertEqual(report["boot_window"], "found")
        self.assertEqual(report["boot_title"], HEADER[0])
        self.assertEqual(report["boot_visible_at_start"], "1")
        style = int(report["boot_style"], 16) & ~(WS_VISIBLE | WS_CLIPSIBLINGS)
        self.assertEqual(style, WS_POPUP | WS_BORDER | WS_THICKFRAME)
        self.assertTrue(int(report["boot_exstyle"], 16) & WS_EX_TOPMOST)
        self.assertEqual(int(report["class_style"], 16), CS_HREDRAW_VREDRAW)
        left, top, right, bottom = numbers(report["boot_rect"])
        width, height = numbers(report["expected_size"])
        screen_width, screen_height = numbers(report["screen"])
        self.assertEqual((right - left, bottom - top), (width, height))
        self.assertEqual((left, top), (screen_width // 2 - width // 2, screen_height // 2 - height // 2))
        # Hidden once the installer runs; the probe then posted WM_BOOT_DONE.
        self.assertEqual(report["boot_hidden_after_start"], "1")
        self.assertEqual(report["posted"], "1")
        # Everything staged is gone again, the directory too; the media are untouched.
        self.assertFalse(os.path.lexists(host_path(staging_dir)), staging_dir + " was not removed")

    def test_staged_in_a_directory_of_its_own_inside_temp(self):
        expected = self.make_media(self.PAYLOAD)
        names = sorted(os.listdir(self.media))
        self.assertEqual(names, ["DATA.BIN", "EMPTY.TXT", "KSBOOT16.EXE", "KSPACK16.DLL", "README.TX_",
                                 "SETUP.EX_", "setup.inf"])
        media_before = self.media_listing()
        temp = self.path("stage area")
        os.mkdir(temp)
        runner = self.run_bootstrapper({"TEMP": windows_path(temp)})
        report = self.probe_report()
        staging_dir = report["current_directory"]
        self.assertRegex(staging_dir, r"^" + re.escape(windows_path(temp)) + r"\\ks[0-9a-z]{6}$")
        self.check_installation(runner, report, expected, staging_dir)
        self.assertEqual(os.listdir(temp), [])
        self.assertEqual(self.media_listing(), media_before)

    def test_staged_in_the_temp_of_the_system(self):
        # Wine's own TEMP (on C:, in the prefix), as a real installation finds it.
        expected = self.make_media(self.PAYLOAD)
        runner = self.run_bootstrapper()
        report = self.probe_report()
        staging_dir = report["current_directory"]
        temp = report["TEMP"]
        self.assertTrue(temp)
        self.assertRegex(staging_dir.lower(), r"^" + re.escape(temp.lower().rstrip("\\")) + r"\\ks[0-9a-z]{6}$")
        self.check_installation(runner, report, expected, staging_dir)
        self.assertTrue(os.path.isdir(host_path(temp)), "TEMP itself was removed")

    def test_staged_on_drive_c_without_temp(self):
        # No TEMP, temp, TMP or tmp (names are not case-sensitive on Windows).
        expected = self.make_media(self.PAYLOAD)
        runner = self.run_bootstrapper(unset=["TEMP", "TMP"])
        report = self.probe_report()
        self.assertEqual(report["TEMP"], "")
        staging_dir = report["current_directory"]
        self.assertRegex(staging_dir.lower(), r"^c:\\ks[0-9a-z]{6}$")
        self.check_installation(runner, report, expected, staging_dir)

    def test_an_empty_temp_still_wins_over_tmp(self):
        # TEMP is defined, so TMP is not looked at; an empty value names no
        # drive, and the fallback on C: is used.
        expected = self.make_media(self.PAYLOAD)
        other = self.path("tmp area")
        os.mkdir(other)
        runner = self.run_bootstrapper({"TEMP": "", "TMP": windows_path(other)})
        report = self.probe_report()
        staging_dir = report["current_directory"]
        self.assertRegex(staging_dir.lower(), r"^c:\\ks[0-9a-z]{6}$")
        self.check_installation(runner, report, expected, staging_dir)
        self.assertEqual(os.listdir(other), [])

    def test_waits_for_an_installer_that_runs_on_after_posting(self):
        expected = self.make_media(self.PAYLOAD)
        temp = self.path("stage area")
        os.mkdir(temp)
        runner = self.run_bootstrapper({"TEMP": windows_path(temp), "KSPACK_PROBE_LINGER_MS": "3000"})
        report = self.probe_report()
        self.check_installation(runner, report, expected, report["current_directory"])
        # While the probe ran on, its own file was still in place: the
        # cleanup waited for it to end before it deleted it.
        self.assertEqual(read(os.path.join(self.out, "lingered.txt")).strip(), b"own_file_present=1")
        self.assertEqual(os.listdir(temp), [])


# ---------------------------------------------------------------- two at once

class two_at_once(BootTestCase):
    """Two bootstrappers started from the same media with the same TEMP, both
    running at once: each stages into a directory of its own, its installer
    finds its own window, and each cleans up only what it staged."""

    def test_two_runs_keep_apart(self):
        expected = self.make_media(road.PAYLOAD)
        temp = self.path("stage area")
        os.mkdir(temp)
        runs = []
        try:
            for n in (1, 2):
                out, hold = self.path("probe out %d" % n), self.path("hold %d" % n)
                os.mkdir(out)
                os.mkdir(hold)
                argv = [CONFIG.wine, windows_program("boot_runner.exe"), "--timeout", str(RUNNER_TIMEOUT),
                        "--set", "KSPACK_PROBE_OUT=" + windows_path(out),
                        "--set", "KSPACK_HOLD_DIR=" + windows_path(hold),
                        "--set", "TEMP=" + windows_path(temp),
                        windows_path(os.path.join(self.media, "KSBOOT16.EXE"))]
                runs.append((out, hold, subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                                         stderr=subprocess.PIPE)))
            # Both installers have started and wait: everything of both runs
            # is staged at the same time.
            deadline = time.monotonic() + TIMEOUT
            for out, hold, process in runs:
                while not os.path.exists(os.path.join(hold, "ready")):
                    self.assertIsNone(process.poll(), "a run ended before its probe was ready")
                    self.assertLess(time.monotonic(), deadline, "a probe never got ready")
                    time.sleep(0.05)
            staging_dirs = sorted(os.listdir(temp))
            self.assertEqual(len(staging_dirs), 2, staging_dirs)
            for name in staging_dirs:
                self.assertEqual(sorted(os.listdir(os.path.join(temp, name))), sorted(expected))
        finally:
            for out, hold, process in runs:
                write(os.path.join(hold, "go"), b"")
        reports = []
        for out, hold, process in runs:
            output, errors = process.communicate(timeout=TIMEOUT)
            runner = RunnerReport(process.returncode, output.decode("latin-1").replace("\r\n", "\n"))
            self.assertEqual(runner.exit_code, 0, runner.output + errors.decode("latin-1"))
            self.assertEqual(runner.boxes, [])
            self.assertEqual(len(runner.boot_windows()), 1, runner.output)
            path = os.path.join(out, "report.txt")
            self.assertTrue(os.path.isfile(path), "the probe of " + out + " wrote no report")
            report = read_report(path)
            self.assertEqual(report["held"], "1")
            self.assertEqual(report["boot_window"], "found")
            self.assertEqual(report["boot_hidden_after_start"], "1")
            self.assertEqual(report["posted"], "1")
            self.assertRegex(report["current_directory"],
                             r"^" + re.escape(windows_path(temp)) + r"\\ks[0-9a-z]{6}$")
            for name, data in expected.items():
                with self.subTest(staged=name):
                    self.assertEqual(read(os.path.join(out, "staged", name)), data)
            reports.append(report)
        self.assertNotEqual(reports[0]["current_directory"], reports[1]["current_directory"])
        self.assertNotEqual(reports[0]["boot_process"], reports[1]["boot_process"])
        self.assertEqual(os.listdir(temp), [])


# ---------------------------------------------------------------- the window at the edges

class window(BootTestCase):
    """The size and place of the bootstrap window for texts at the edges, with
    the bootstrapper started in another show state than the one it gives the
    installer."""

    def test_size_and_place_follow_the_text(self):
        cases = [
            ("empty_text", ""),
            ("one_character", "x"),
            ("spaces_kept", "   wait   "),
            ("wider_than_the_screen", ("Preparing the setup files, " * 10)[:258]),
            # Measured (and drawn) with DT_NOPREFIX: every "&" is a character of
            # its own; as a prefix the eight would measure as four.
            ("ampersands", "&&&&&&&&"),
        ]
        self.make_media({"SETUP.EXE": None})
        temp = self.path("stage area")
        os.mkdir(temp)
        for name, text in cases:
            with self.subTest(name):
                shutil.rmtree(self.out, ignore_errors=True)
                os.mkdir(self.out)
                self.write_setup_inf([text, HEADER[1], HEADER[2], "SETUP.EXE"])
                runner = self.run_bootstrapper({"TEMP": windows_path(temp)},
                                               extra=["--show", str(SW_SHOWNOACTIVATE)])
                self.assertEqual(runner.exit_code, 0, runner.output)
                self.assertEqual(runner.boxes, [])
                report = self.probe_report()
                self.assertEqual(report["boot_title"], text)
                self.assertEqual(report["boot_visible_at_start"], "1")
                # The installer's show state is its own, not the bootstrapper's.
                self.assertEqual(report["show_state"], str(SW_SHOWNORMAL))
                left, top, right, bottom = numbers(report["boot_rect"])
                width, height = numbers(report["expected_size"])
                screen_width, screen_height = numbers(report["screen"])
                seen = "rect %s, formula %dx%d, screen %dx%d, tracking %s to %s" % (
                    report["boot_rect"], width, height, screen_width, screen_height, report["min_track"],
                    report["max_track"])
                print("%s: %s" % (name, seen))
                # Exactly the formula's size and place, even where the system
                # would keep a sizable window between its tracking sizes.
                self.assertEqual((right - left, bottom - top), (width, height), seen)
                self.assertEqual((left, top), (screen_width // 2 - width // 2, screen_height // 2 - height // 2),
                                 seen)
                if name == "empty_text":
                    self.assertLess(width, numbers(report["min_track"])[0], seen)
                if name == "wider_than_the_screen":
                    # Past both edges of the screen, no clamping.
                    self.assertGreater(width, numbers(report["max_track"])[0], seen)
                    self.assertLess(left, 0, seen)
                    self.assertGreater(right, screen_width, seen)
                self.assertEqual(os.listdir(temp), [])


# ---------------------------------------------------------------- failures

class failures(BootTestCase):
    """A failed staging: one real message box, then the cleanup."""

    def test_each_failure_shows_its_text_and_cleans_up(self):
        long_temp = "Z:\\" + "x" * 300
        cases = [
            # name, files of the media, environment (None: the test's stage area),
            # change made to the media, text shown, files left in the staging directory,
            # exit status
            ("listed_file_missing", {"DATA.BIN": b"staged first", "MISSING.TXT": b"", "SETUP.EXE": None},
             None, lambda media: os.remove(os.path.join(media, "MISSING.TXT")), HEADER[2], None, 1),
            # What UNZIP wrote is removed with the scratch files; nothing stays.
            ("compressed_form_damaged", {"DATA.BIN": b"staged first", "README.TXT": make_sample("text", 9000, 3),
                                         "SETUP.EXE": None},
             None, lambda media: write(os.path.join(media, "README.TX_"), b"\x1f\x8b\x08\x00 damaged"),
             HEADER[2], None, 1),
            ("program_cannot_start", {"DATA.BIN": b"staged first", "NOTAPROG.EXE": b"plain text, no program\r\n"},
             None, None, HEADER[2], None, 2),
            ("temp_names_a_missing_directory", {"SETUP.EXE": None},
             {"TEMP": "missing"}, None, HEADER[2], None, 1),
            ("temp_too_long_for_a_path", {"SETUP.EXE": None}, {"TEMP": long_temp}, None, HEADER[1], None, 1),
        ]
        for name, files, environment, change, text, left, status in cases:
            with self.subTest(name):
                shutil.rmtree(self.media, ignore_errors=True)
                shutil.rmtree(self.out, ignore_errors=True)
                os.mkdir(self.out)
                temp = self.path("stage area " + name)
                os.mkdir(temp)
                self.make_media(files)
                if change:
                    change(self.media)
                media_before = self.media_listing()
                if environment is None:
                    environment = {"TEMP": windows_path(temp)}
                elif environment.get("TEMP") == "missing":
                    environment = {"TEMP": windows_path(os.path.join(temp, "not there"))}
                runner = self.run_bootstrapper(environment)
                self.assertEqual(runner.exit_code, status, runner.output)
                self.assertEqual(len(runner.boxes), 1, runner.output)
                box = runner.boxes[0]
                self.assertEqual(box["text"], text)
                self.assertEqual(box["caption"], "Error")  # the system's own caption
                self.assertFalse(box["owner"])
                self.assertTrue(box["icon"])
                self.assertEqual(box["buttons"], str(IDOK), "one button, OK")
                # The window was there, hidden before the box came up. (That it
                # showed first the road group sees through the probe; a run
                # that fails at once shows it too briefly to be caught here.)
                self.assertEqual(len(runner.boot_windows()), 1, runner.output)
                self.assertFalse(box["boot_visible"], "the bootstrap window showed beside the box")
                # The probe never ran; whatever was staged is gone with its directory.
                self.assertFalse(os.path.exists(os.path.join(self.out, "report.txt")))
                if left is None:
                    self.assertEqual(os.listdir(temp), [])
                else:
                    staging_dirs = os.listdir(temp)
                    self.assertEqual(len(staging_dirs), 1)
                    self.assertEqual(sorted(os.listdir(os.path.join(temp, staging_dirs[0]))), left)
                self.assertEqual(self.media_listing(), media_before)

    def test_no_file_lines(self):
        # Three header lines only: nothing to stage, and the command line names
        # no program, so the start fails with header line 3.
        temp = self.path("stage area")
        os.mkdir(temp)
        self.make_media({"SETUP.EXE": None})
        self.write_setup_inf(HEADER)
        runner = self.run_bootstrapper({"TEMP": windows_path(temp)})
        self.assertEqual(runner.exit_code, 2, runner.output)
        self.assertEqual([box["text"] for box in runner.boxes], [HEADER[2]])
        self.assertEqual(os.listdir(temp), [])


# ---------------------------------------------------------------- setup.inf too short

class short_list(BootTestCase):
    def test_ends_at_once_without_a_window(self):
        cases = [
            ("two_lines", lambda: self.write_setup_inf(HEADER[:2])),
            ("two_lines_without_a_line_feed", lambda: write(os.path.join(self.media, "setup.inf"),
                                                            b"one\r\ntwo")),
            ("empty_file", lambda: write(os.path.join(self.media, "setup.inf"), b"")),
            ("ctrl_z_in_line_three", lambda: write(os.path.join(self.media, "setup.inf"),
                                                   b"one\r\ntwo\r\n\x1athree\r\nSETUP.EXE\r\n")),
            ("no_setup_inf", lambda: os.remove(os.path.join(self.media, "setup.inf"))),
        ]
        self.make_media({"SETUP.EXE": None})
        temp = self.path("stage area")
        os.mkdir(temp)
        for name, make in cases:
            with self.subTest(name):
                make()
                runner = self.run_bootstrapper({"TEMP": windows_path(temp)})
                self.assertEqual(runner.exit_code, 5, runner.output)
                self.assertEqual(runner.boot_windows(), [], runner.output)
                self.assertEqual(runner.boxes, [])
                self.assertEqual(os.listdir(temp), [])
                self.assertFalse(os.path.exists(os.path.join(self.out, "report.txt")))


# ---------------------------------------------------------------- without KSPACK16.DLL

class missing_library(BootTestCase):
    def test_does_not_start_without_the_dll(self):
        self.make_media({"SETUP.EXE": None})
        os.remove(os.path.join(self.media, "KSPACK16.DLL"))
        temp = self.path("stage area")
        os.mkdir(temp)
        runner = self.run_bootstrapper({"TEMP": windows_path(temp)})
        self.assertEqual(runner.exit_code, STATUS_DLL_NOT_FOUND, runner.output)
        self.assertEqual(runner.boot_windows(), [])
        self.assertEqual(runner.boxes, [])
        self.assertEqual(os.listdir(temp), [])
        # The same media start once the DLL is back.
        shutil.copy(windows_program("KSPACK16.DLL"), self.media)
        runner = self.run_bootstrapper({"TEMP": windows_path(temp)})
        self.assertEqual(runner.exit_code, 0, runner.output)
        self.assertEqual(self.probe_report()["boot_window"], "found")


# ---------------------------------------------------------------- a picture of the window

def image_tools():
    grab = CONFIG.import_tool or shutil.which("import")
    convert = CONFIG.convert or "/usr/bin/convert"
    return grab, convert


def read_pixels(convert, png):
    """(width, height, rgb bytes) of a PNG, through ImageMagick."""
    size = subprocess.run([convert, png, "-format", "%w %h", "info:"], stdout=subprocess.PIPE, check=True,
                          timeout=TIMEOUT).stdout.split()
    width, height = int(size[0]), int(size[1])
    rgb = subprocess.run([convert, png, "-depth", "8", "rgb:-"], stdout=subprocess.PIPE, check=True,
                         timeout=TIMEOUT).stdout
    if len(rgb) != width * height * 3:
        raise AssertionError("unexpected pixel data from " + convert)
    return width, height, rgb


def colour_ref(value):
    """A Windows COLORREF (0x00BBGGRR) as (r, g, b)."""
    return value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF


class screenshot(BootTestCase):
    TITLE = "KSBOOT16 under Wine: staging the probe"

    def test_window_shows_its_text_on_the_face_colour(self):
        grab, convert = image_tools()
        self.assertTrue(grab and os.path.exists(convert), "ImageMagick's import and convert are needed")
        self.assertTrue(os.environ.get("DISPLAY"), "no X display")
        self.make_media({"README.TXT": make_sample("text", 2000, 4), "SETUP.EXE": None}, title=self.TITLE)
        hold = self.path("hold")
        os.mkdir(hold)
        temp = self.path("stage area")
        os.mkdir(temp)
        os.makedirs(CONFIG.artifacts, exist_ok=True)
        picture = os.path.join(CONFIG.artifacts, "ksboot16-window.png")
        if os.path.exists(picture):
            os.remove(picture)
        argv = [CONFIG.wine, windows_program("boot_runner.exe"), "--timeout", str(RUNNER_TIMEOUT),
                "--set", "KSPACK_PROBE_OUT=" + windows_path(self.out),
                "--set", "KSPACK_HOLD_DIR=" + windows_path(hold),
                "--set", "TEMP=" + windows_path(temp),
                windows_path(os.path.join(self.media, "KSBOOT16.EXE"))]
        runner = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # The probe has started and waits; the bootstrapper waits for it
            # to come up, its window shown and painted.
            deadline = time.monotonic() + TIMEOUT
            while not os.path.exists(os.path.join(hold, "ready")):
                self.assertIsNone(runner.poll(), "the run ended before the probe was ready")
                self.assertLess(time.monotonic(), deadline, "the probe never got ready")
                time.sleep(0.05)
            subprocess.run([grab, "-window", "root", picture], check=True, timeout=TIMEOUT)
        finally:
            write(os.path.join(hold, "go"), b"")
            output, errors = runner.communicate(timeout=TIMEOUT)
        print("screenshot of the bootstrap window: " + picture)
        result = RunnerReport(runner.returncode, output.decode("latin-1").replace("\r\n", "\n"))
        self.assertEqual(result.exit_code, 0, result.output + errors.decode("latin-1"))
        report = self.probe_report()
        self.assertEqual(report["held"], "1")

        width, height, rgb = read_pixels(convert, picture)
        self.assertEqual((width, height), tuple(numbers(report["screen"])))
        face = colour_ref(int(report["face_colour"], 16))

        def pixel(x, y):
            offset = (y * width + x) * 3
            return tuple(rgb[offset:offset + 3])

        def differs(colour):
            return sum(abs(a - b) for a, b in zip(colour, face)) > 96

        left, top, right, bottom = numbers(report["boot_client"])
        inside = [(x, y) for y in range(top, bottom) for x in range(left, right)]
        self.assertTrue(inside)
        text = [(x, y) for x, y in inside if differs(pixel(x, y))]
        # Mostly the face colour, with the text's pixels in the middle.
        face_pixels = sum(1 for x, y in inside if pixel(x, y) == face)
        self.assertGreater(face_pixels, len(inside) * 0.8)
        self.assertGreater(len(text), 50, "no text drawn")
        xs, ys = [x for x, _ in text], [y for _, y in text]
        self.assertLess(abs((min(xs) + max(xs)) / 2 - (left + right) / 2), 4, "the text is not centred")
        self.assertLess(abs((min(ys) + max(ys)) / 2 - (top + bottom) / 2), 4, "the text is not centred")
        # Around the window the screen is not the window's face colour.
        outer_left, outer_top, outer_right, outer_bottom = numbers(report["boot_rect"])
        ring = [(x, outer_top - 4) for x in range(outer_left, outer_right)] + \
               [(x, outer_bottom + 3) for x in range(outer_left, outer_right)]
        self.assertTrue(all(differs(pixel(x, y)) for x, y in ring if 0 <= y < height))



# ---------------------------------------------------------------- wide characters

def utf16_setup(lines):
    return b"\xff\xfe" + "".join(line + "\r\n" for line in lines).encode("utf-16-le")


def utf8_setup(lines):
    return b"\xef\xbb\xbf" + "".join(line + "\r\n" for line in lines).encode("utf-8")


class unicode(BootTestCase):
    """Paths and texts outside the code page: the media and TEMP under names
    that a narrow function would best-fit onto a decoy sibling, and setup.inf
    in each of its encodings."""

    NAMES = [("fullwidth", "\uff33etup", "Setup"), ("macron", "Set\u016bp", "Setup"),
             ("cyrillic", "\u0423\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430", "?????????"),
             ("cjk", "\u5b89\u88c5\u7a0b\u5e8f", "????")]

    def test_media_and_temp_outside_the_code_page(self):
        for name, wide, decoy in self.NAMES:
            with self.subTest(name):
                base = self.path(name)
                media, decoy_media = os.path.join(base, wide), os.path.join(base, decoy)
                temp, decoy_temp = os.path.join(base, "T " + wide), os.path.join(base, "T " + decoy)
                for folder in (temp, decoy_temp):
                    os.makedirs(folder)
                shutil.rmtree(self.out, ignore_errors=True)
                os.mkdir(self.out)
                # The decoy holds media of its own that must never be read.
                self.write_media({"DATA.BIN": b"decoy bytes", "SETUP.EXE": None}, media=decoy_media,
                                 title="DECOY")
                self.write_media({"DATA.BIN": b"our bytes " + wide.encode(), "SETUP.EXE": None}, media=media,
                                 setup_bytes=utf8_setup([HEADER[0] + " " + wide, HEADER[1], HEADER[2], "DATA.BIN",
                                                         "SETUP.EXE"]))
                # DATA.BIN only in compressed form: UNZIP must reach it too.
                subprocess.run(["gzip", "-9", "-n", os.path.join(media, "DATA.BIN")], check=True, timeout=TIMEOUT)
                os.rename(os.path.join(media, "DATA.BIN.gz"), os.path.join(media, "DATA.BI_"))
                decoy_before = {n: read(os.path.join(decoy_media, n)) for n in os.listdir(decoy_media)}
                runner = self.end_of(self.start_bootstrapper({"TEMP": windows_path(temp)}, media=media))
                self.assertEqual(runner.exit_code, 0, runner.output)
                self.assertEqual(runner.boxes, [])
                self.assertEqual([w["title"] for w in runner.boot_windows()], [HEADER[0] + " " + wide])
                report = self.probe_report()
                staging = report["current_directory_w"]
                self.assertRegex(staging, "^" + re.escape(windows_path(temp)) + r"\\ks[0-9a-z]{6}$")
                self.assertTrue(report["command_line_w"].endswith(" " + windows_path(media) + "\\"),
                                report["command_line_w"])
                self.assertEqual(read(os.path.join(self.out, "staged", "DATA.BIN")), b"our bytes " + wide.encode())
                self.assertEqual(os.listdir(temp), [], "everything staged is gone")
                self.assertEqual(os.listdir(decoy_temp), [], "the decoy TEMP was never used")
                self.assertEqual({n: read(os.path.join(decoy_media, n)) for n in os.listdir(decoy_media)},
                                 decoy_before)

    def test_setup_inf_in_each_encoding(self):
        title = "Setup & more \u00e9 \u5b89\u88c5"
        cases = [
            ("utf8_with_mark", utf8_setup([title, HEADER[1], HEADER[2], "SETUP.EXE"]), title),
            ("utf16_with_mark", utf16_setup([title, HEADER[1], HEADER[2], "SETUP.EXE"]), title),
            ("windows_1252", ("Setup & more \u00e9\r\n%s\r\n%s\r\nSETUP.EXE\r\n" % (HEADER[1], HEADER[2]))
             .encode("cp1252"), "Setup & more \u00e9"),
        ]
        temp = self.path("stage area")
        os.mkdir(temp)
        for name, setup_bytes, shown in cases:
            with self.subTest(name):
                shutil.rmtree(self.out, ignore_errors=True)
                os.mkdir(self.out)
                self.write_media({"SETUP.EXE": None}, setup_bytes=setup_bytes)
                runner = self.run_bootstrapper({"TEMP": windows_path(temp)})
                self.assertEqual(runner.exit_code, 0, runner.output)
                # The mark is no part of the title ("\u00ef\u00bb\u00bf" and "\u00ff\u00fe" before).
                self.assertEqual([w["title"] for w in runner.boot_windows()], [shown])
                self.assertEqual(os.listdir(temp), [])

    def test_device_names_with_superscript_digits_are_refused(self):
        temp = self.path("stage area")
        os.mkdir(temp)
        for name in ("COM\u00b9", "LPT\u00b3.txt"):
            with self.subTest(name):
                self.write_media({"DATA.BIN": b"x", "SETUP.EXE": None},
                                 setup_bytes=utf8_setup(HEADER + ["DATA.BIN", name, "SETUP.EXE"]))
                runner = self.run_bootstrapper({"TEMP": windows_path(temp)})
                self.assertEqual(runner.exit_code, 1, runner.output)
                self.assertEqual([box["text"] for box in runner.boxes], [HEADER[2]])
                self.assertEqual(os.listdir(temp), [])


# ---------------------------------------------------------------- a directory nobody else can touch

BIG = 96 << 20   # an earlier file large enough that a plant made while it is copied comes first


def wait_for_staging_dir(temp, process, deadline=60):
    """The ks* directory that appears in temp while process runs."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        found = [n for n in os.listdir(temp) if n.startswith("ks")]
        if found:
            return os.path.join(temp, found[0])
        if process.poll() is not None:
            return None
        time.sleep(0.001)
    return None


class planting(BootTestCase):
    def test_access_list_of_the_staging_directory(self):
        # The bootstrapper creates its directory with an access list of its
        # own: full control for its user, SYSTEM and the administrators,
        # nothing inherited. This Wine keeps no access list on the disk: it
        # turns the list into the directory's Unix mode and, read back, shows
        # the list that mode gives. So what is checked here is what survives
        # that: nobody else may enter the directory (no bits for others in
        # its mode), and
        # the list the probe reads grants only its user, SYSTEM and the
        # administrators; in TEMP and on a drive's root.
        for name, environment in (("in_temp", None), ("drive_root", {})):
            with self.subTest(name):
                shutil.rmtree(self.out, ignore_errors=True)
                os.mkdir(self.out)
                hold = self.path("hold " + name)
                os.mkdir(hold)
                self.write_media({"SETUP.EXE": None})
                temp = self.path("stage area " + name)
                os.mkdir(temp)
                settings = {"KSPACK_HOLD_DIR": windows_path(hold)}
                if environment is None:
                    settings["TEMP"] = windows_path(temp)
                else:
                    settings.update({"TEMP": "", "TMP": ""})
                process = self.start_bootstrapper(settings)
                try:
                    deadline = time.monotonic() + TIMEOUT
                    while not os.path.exists(os.path.join(hold, "ready")):
                        self.assertIsNone(process.poll(), "the run ended before the probe was ready")
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.05)
                    staged = [os.path.join(temp, n) for n in os.listdir(temp)] if environment is None else \
                        [host_path("C:\\" + n) for n in os.listdir(host_path("C:\\")) if re.match(r"ks[0-9a-z]{6}$", n)]
                    self.assertEqual(len(staged), 1, staged)
                    mode = os.stat(staged[0]).st_mode
                    print("%s: %s has mode %o" % (name, staged[0], mode & 0o777))
                    self.assertEqual(mode & 0o007, 0, "others may enter the staging directory")
                finally:
                    write(os.path.join(hold, "go"), b"")
                runner = self.end_of(process)
                self.assertEqual(runner.exit_code, 0, runner.output)
                report = self.probe_report()
                print("%s: %s (user %s)" % (name, report["cwd_dacl"], report.get("user_sid")))
                dacl = report["cwd_dacl"]
                self.assertTrue(dacl.startswith("D:"), dacl)
                aces = re.findall(r"\(([^)]*)\)", dacl)
                self.assertTrue(aces, dacl)
                for ace in aces:
                    fields = ace.split(";")
                    self.assertEqual(fields[0], "A", dacl)
                    self.assertIn(fields[-1], {report["user_sid"], "SY", "BA"}, dacl)
                    self.assertNotIn("ID", fields[1], "an inherited entry: " + dacl)
                self.assertFalse(os.path.exists(staged[0]))

    def plant_while_staging(self, plant, compressed=False):
        """Media with a large first file; while it is copied, plant(staging_dir) runs."""
        temp = self.path("stage area")
        shutil.rmtree(temp, ignore_errors=True)
        os.mkdir(temp)
        files = {"BIG.BIN": os.urandom(BIG), "SETUP.EXE": None}
        self.write_media(files)
        if compressed:
            # SETUP.EXE only in compressed form.
            subprocess.run(["gzip", "-9", "-n", "-k", "-S", ".gz", os.path.join(self.media, "SETUP.EXE")],
                           check=True, timeout=TIMEOUT)
            os.rename(os.path.join(self.media, "SETUP.EXE.gz"), os.path.join(self.media, "SETUP.EX_"))
            os.remove(os.path.join(self.media, "SETUP.EXE"))
        process = self.start_bootstrapper({"TEMP": windows_path(temp)})
        staging = wait_for_staging_dir(temp, process)
        self.assertIsNotNone(staging, "the staging directory never appeared")
        self.assertFalse(os.path.exists(os.path.join(staging, "SETUP.EXE")), "the plant came too late")
        plant(staging)
        return self.end_of(process), temp, staging

    def test_a_link_planted_at_a_staged_name_is_never_followed(self):
        for name, compressed in (("plain_copy", False), ("expanded", True)):
            with self.subTest(name):
                victim = self.path("victim.txt")
                write(victim, b"the victim's bytes")
                runner, temp, staging = self.plant_while_staging(
                    lambda staging: os.symlink(victim, os.path.join(staging, "SETUP.EXE")), compressed)
                self.assertEqual(runner.exit_code, 1, runner.output)
                self.assertEqual([box["text"] for box in runner.boxes], [HEADER[2]])
                self.assertFalse(os.path.exists(os.path.join(self.out, "report.txt")), "nothing was started")
                self.assertEqual(read(victim), b"the victim's bytes", "written through the link")
                # The link is not ours: it stays, and with it the directory; nothing else does.
                self.assertEqual(os.listdir(staging), ["SETUP.EXE"])
                self.assertTrue(os.path.islink(os.path.join(staging, "SETUP.EXE")))

    def test_a_planted_dll_stops_the_launch(self):
        for dll in ("version.dll", "dwmapi.dll"):
            with self.subTest(dll):
                runner, temp, staging = self.plant_while_staging(
                    lambda staging: write(os.path.join(staging, dll), b"MZ planted"))
                self.assertEqual(runner.exit_code, 1, runner.output)
                self.assertEqual([box["text"] for box in runner.boxes], [HEADER[2]])
                self.assertFalse(os.path.exists(os.path.join(self.out, "report.txt")), "nothing was started")
                self.assertEqual(os.listdir(staging), [dll], "ours deleted, the plant left alone")


# ---------------------------------------------------------------- nothing left behind

def mount_tmpfs(path, size):
    os.makedirs(path, exist_ok=True)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", path],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    if result.returncode != 0:
        raise AssertionError("cannot mount a tmpfs (root is needed): " + result.stderr.decode("latin-1"))


def unmount(path):
    subprocess.run(["umount", "-l", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT)


class leftovers(BootTestCase):
    SMALL = 8 << 20   # a tmpfs: more than 4 MiB free, less than the payload

    def check_no_space(self, temp_windows, area):
        self.write_media({"DATA.BIN": b"first", "BIG.BIN": os.urandom(12 << 20), "SETUP.EXE": None})
        runner = self.run_bootstrapper({"TEMP": temp_windows})
        self.assertEqual(runner.exit_code, 1, runner.output)
        self.assertEqual([box["text"] for box in runner.boxes], [HEADER[1]], "the no-space text")
        self.assertEqual(os.listdir(area), [], "nothing left on the small filesystem")

    def test_a_small_filesystem_as_temps_drive(self):
        area = self.path("small drive")
        mount_tmpfs(area, self.SMALL)
        self.addCleanup(unmount, area)
        letter = next(l for l in "tsrqponmlkjih" if not os.path.lexists(
            os.path.join(wine_prefix(), "dosdevices", l + ":")))
        device = os.path.join(wine_prefix(), "dosdevices", letter + ":")
        os.symlink(area, device)
        self.addCleanup(os.remove, device)
        self.check_no_space(letter.upper() + ":\\", area)

    def test_a_small_filesystem_mounted_below_a_drive(self):
        area = self.path("mounted below")
        mount_tmpfs(area, self.SMALL)
        self.addCleanup(unmount, area)
        self.check_no_space(windows_path(area), area)

    def test_a_full_small_filesystem_below_a_drive_is_passed_over(self):
        # Less than 4 MiB free where TEMP points, though its drive has plenty:
        # the fallback on C: is used.
        area = self.path("nearly full")
        mount_tmpfs(area, 2 << 20)
        self.addCleanup(unmount, area)
        self.write_media({"SETUP.EXE": None})
        runner = self.run_bootstrapper({"TEMP": windows_path(area)})
        self.assertEqual(runner.exit_code, 0, runner.output)
        self.assertRegex(self.probe_report()["current_directory"].lower(), r"^c:\\ks[0-9a-z]{6}$")
        self.assertEqual(os.listdir(area), [])

    def test_a_corrupt_compressed_file(self):
        temp = self.path("stage area")
        os.mkdir(temp)
        self.write_media({"DATA.BIN": b"first", "README.TX_": b"\x1f\x8b\x08\x00 damaged", "SETUP.EXE": None},
                         setup_bytes=("%s\r\n%s\r\n%s\r\nDATA.BIN\r\nREADME.TXT\r\nSETUP.EXE\r\n" % tuple(HEADER))
                         .encode())
        runner = self.run_bootstrapper({"TEMP": windows_path(temp)})
        self.assertEqual(runner.exit_code, 1, runner.output)
        self.assertEqual([box["text"] for box in runner.boxes], [HEADER[2]])
        self.assertEqual(os.listdir(temp), [], "no partial file, no scratch file, no directory")

    def test_a_relative_temp(self):
        elsewhere = self.path("elsewhere")
        os.makedirs(os.path.join(elsewhere, "zstage"))
        c_temp = host_path("C:\\kspack-rel")
        os.makedirs(c_temp, exist_ok=True)
        self.addCleanup(shutil.rmtree, c_temp, ignore_errors=True)
        for value, area, parent in (("zstage", os.path.join(elsewhere, "zstage"), windows_path(elsewhere) + "\\zstage"),
                                    ("C:kspack-rel", c_temp, "C:\\kspack-rel")):
            with self.subTest(value):
                shutil.rmtree(self.out, ignore_errors=True)
                os.mkdir(self.out)
                self.write_media({"DATA.BIN": b"x", "SETUP.EXE": None})
                runner = self.run_bootstrapper({"TEMP": value})
                self.assertEqual(runner.exit_code, 0, runner.output)
                staging = self.probe_report()["current_directory"]
                self.assertRegex(staging.lower(), "^" + re.escape(parent.lower()) + r"\\ks[0-9a-z]{6}$")
                self.assertEqual(os.listdir(area), [])


# ---------------------------------------------------------------- waits that end at the right moment

class waits(BootTestCase):
    def run_probe(self, mode, hold=None, linger_ms=None, delay_ms=None, files=None):
        temp = self.path("stage area " + mode)
        os.makedirs(temp, exist_ok=True)
        shutil.rmtree(self.out, ignore_errors=True)
        os.mkdir(self.out)
        self.write_media(files or {"DATA.BIN": b"held data", "SETUP.EXE": None})
        environment = {"TEMP": windows_path(temp), "KSPACK_PROBE_MODE": mode}
        if hold:
            environment["KSPACK_PROBE_HOLD"] = hold
        if linger_ms:
            environment["KSPACK_PROBE_LINGER_MS"] = str(linger_ms)
        if delay_ms:
            environment["KSPACK_PROBE_DELAY_MS"] = str(delay_ms)
        started = time.monotonic()
        runner = self.run_bootstrapper(environment)
        return runner, temp, time.monotonic() - started

    def test_send_message_is_answered_at_once(self):
        # Sent once the bootstrapper's hiding of its window is surely over
        # (Wine without a window manager takes two seconds for it).
        runner, temp, _ = self.run_probe("send", linger_ms=2000, delay_ms=3000)
        self.assertEqual(runner.exit_code, 0, runner.output)
        report = self.probe_report()
        self.assertEqual(report["posted"], "1")
        self.assertLess(int(report["send_ms"]), 1000, "the handler waited inside the message")
        self.assertEqual(read(os.path.join(self.out, "lingered.txt")).strip(), b"own_file_present=1")
        self.assertEqual(os.listdir(temp), [])

    def test_an_installer_that_ends_without_posting(self):
        runner, temp, _ = self.run_probe("none")
        self.assertEqual(runner.exit_code, 3, runner.output)
        self.assertEqual(runner.boxes, [])
        self.assertEqual(os.listdir(temp), [], "the cleanup ran when the job became empty")

    def test_the_end_of_the_session(self):
        # WM_QUERYENDSESSION and WM_ENDSESSION sent while the installer runs:
        # what can be deleted is gone when the second returns (Windows would
        # end the program then; Wine lets it run on to its normal end).
        runner, temp, _ = self.run_probe("endsession", linger_ms=1000)
        report = self.probe_report()
        self.assertEqual(report["query_answer"], "1", "the session may end")
        self.assertEqual(report["data_after_endsession"], "0", "DATA.BIN was still there")
        self.assertEqual(report["own_after_endsession"], "1", "the running installer's file cannot go")
        self.assertEqual(runner.exit_code, 3, runner.output)
        self.assertEqual(os.listdir(temp), [])

    def test_wm_close(self):
        runner, temp, _ = self.run_probe("close", linger_ms=1500)
        self.assertEqual(runner.exit_code, 3, runner.output)
        self.assertEqual(read(os.path.join(self.out, "lingered.txt")).strip(), b"own_file_present=1",
                         "WM_CLOSE waited for the installer too")
        self.assertEqual(os.listdir(temp), [])

    def test_a_second_done_while_a_file_is_held(self):
        runner, temp, seconds = self.run_probe("post_twice", hold="DATA.BIN", linger_ms=6000)
        self.assertEqual(runner.exit_code, 0, runner.output)
        report = self.probe_report()
        self.assertEqual((report["posted"], report["posted_again"], report["held_file"]), ("1", "1", "1"))
        # The process also runs Wine's own threads; the main thread is the bootstrapper's.
        print("bootstrapper CPU time over a %.1f s run with a held file and a second WM_BOOT_DONE: "
              "%d ms in its main thread, %d ms in the process" % (seconds, runner.thread_cpu_ms, runner.cpu_ms))
        self.assertIsNotNone(runner.thread_cpu_ms)
        self.assertLess(runner.thread_cpu_ms, 500, "the bootstrapper spun while it waited")
        self.assertEqual(os.listdir(temp), [])

    def test_a_file_that_stays_undeletable(self):
        # Read-only after the installer ended: refused for 10 s, then left.
        temp = self.path("stage area readonly")
        os.makedirs(temp)
        self.write_media({"DATA.BIN": b"x", "SETUP.EXE": None})
        process = self.start_bootstrapper({"TEMP": windows_path(temp), "KSPACK_PROBE_LINGER_MS": "1500"})
        staging = wait_for_staging_dir(temp, process)
        self.assertIsNotNone(staging)
        deadline = time.monotonic() + 60
        while not os.path.exists(os.path.join(self.out, "report.txt")) and time.monotonic() < deadline:
            time.sleep(0.05)
        # Wine keeps the read-only attribute in the file's mode: no write permission.
        data = os.path.join(staging, "DATA.BIN")
        if os.path.exists(data):
            os.chmod(data, 0o444)
        started = time.monotonic()
        runner = self.end_of(process)
        self.addCleanup(shutil.rmtree, temp, ignore_errors=True)
        self.assertEqual(runner.exit_code, 4, runner.output)
        self.assertGreaterEqual(time.monotonic() - started, 9)
        self.assertEqual(os.listdir(staging), ["DATA.BIN"])


class long_wait(BootTestCase):
    """An installer that runs on for 70 s after posting WM_BOOT_DONE: the
    bootstrapper waits for it with no time limit, then deletes everything.
    The bootstrap window is started hidden, so that this long group can run
    beside the others without showing over their windows."""

    def test_installer_runs_70_s_after_posting(self):
        temp = self.path("stage area")
        os.mkdir(temp)
        self.write_media({"DATA.BIN": b"x", "SETUP.EXE": None})
        started = time.monotonic()
        runner = self.run_bootstrapper({"TEMP": windows_path(temp), "KSPACK_PROBE_LINGER_MS": "70000"},
                                       extra=["--show", "0"])
        elapsed = time.monotonic() - started
        self.assertEqual(runner.exit_code, 0, runner.output)
        self.assertGreaterEqual(elapsed, 70)
        self.assertEqual(read(os.path.join(self.out, "lingered.txt")).strip(), b"own_file_present=1")
        print("waited %.1f s; bootstrapper CPU time %d ms in its main thread, %d ms in the process"
              % (elapsed, runner.thread_cpu_ms, runner.cpu_ms))
        self.assertLess(runner.thread_cpu_ms, 500, "the bootstrapper spun while it waited")
        self.assertEqual(os.listdir(temp), [])


GROUPS = [boot_binary, road, two_at_once, window, failures, short_list, missing_library, screenshot,
          unicode, planting, leftovers, waits, long_wait]
assert [g.__name__ for g in GROUPS] == GROUP_NAMES


def main():
    return run_group(GROUPS, CONFIG.group, os.path.join(CONFIG.native_dir, "kspack"),
                     "no native build with kspack (configure with -DKSPACK_NATIVE_BUILD_DIR)")


if __name__ == "__main__":
    sys.exit(main())

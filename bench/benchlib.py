"""What bench/unzip and bench/zip share: building the kit and the corpus,
running one process with its wall time and peak memory, medians of
alternating runs, and the table layout.

Every timed run is one whole process, as a user starts it: its wall time
from start to exit, and its peak resident set in KiB, both taken by the
small program bench/peak.c, which starts it. The tools are run in turn, round after round, so that a change of the
machine's load falls on all of them alike; the figure of a tool is the
median of its rounds, after one warm-up round that is not counted.

Single-process tables run every process on one vCPU, the lowest-numbered
one the benchmark may use (`taskset -c 9 bench/unzip` chooses it): a
process the kernel moves between vCPUs of a shared machine reads up to 15 %
slower or faster from run to run, on one it repeats within about 2 %.
"""
import functools
import os
import re
import shutil
import statistics
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build_kit():
    """Returns the kspack to measure: $KSPACK, or the Release build in build/."""
    kspack = os.environ.get("KSPACK")
    if kspack:
        return os.path.abspath(kspack)
    subprocess.run([os.path.join(root, "scripts", "build"), os.path.join(root, "build")],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(root, "build", "kspack")


def build_corpus():
    """Returns the corpus directory and the names of its files."""
    corpus = subprocess.run([os.path.join(root, "bench", "corpus")], check=True,
                            capture_output=True, text=True).stdout.strip()
    with open(os.path.join(corpus, "corpus.list")) as f:
        names = [line.strip() for line in f if line.strip()]
    only = os.environ.get("FILES")
    if only:
        names = [n for n in names if n in only.split()]
    return corpus, names


def build_peak():
    """Compiles bench/peak.c into build/bench-peak when it is missing or older."""
    source = os.path.join(root, "bench", "peak.c")
    program = os.path.join(root, "build", "bench-peak")
    if not os.path.exists(program) or os.path.getmtime(program) < os.path.getmtime(source):
        os.makedirs(os.path.dirname(program), exist_ok=True)
        subprocess.run(["cc", "-O2", "-static", "-o", program, source], check=True)
    return program


peak_program = None


@functools.lru_cache(maxsize=None)
def takes_output_option(kspack):
    """True when kspack names its output with -o (`kspack zip -o OUT FILE`),
    false for the older form with the output as the last operand
    (`kspack zip FILE OUT`); so that older builds can be measured beside."""
    help_text = subprocess.run([kspack, "zip", "--help"], capture_output=True, text=True).stdout
    return re.search(r"(^|\s)-o[\s,]", help_text) is not None


def kspack_unzip_argv(kspack, source, out, output_option=None):
    if output_option is None:
        output_option = takes_output_option(kspack)
    if output_option:
        return [kspack, "unzip", "-o", out, source]
    return [kspack, "unzip", source, out]


@functools.lru_cache(maxsize=None)
def takes_threads_option(kspack):
    """True when kspack zip takes -T/--threads (builds before it had one
    thread only)."""
    help_text = subprocess.run([kspack, "zip", "--help"], capture_output=True, text=True).stdout
    return "--threads" in help_text


def kspack_zip_argv(kspack, level, source, out, output_option=None, threads=None):
    """kspack zip at level; with threads, -T threads when the build has it."""
    if output_option is None:
        output_option = takes_output_option(kspack)
    flags = [f"-{level}"]
    if threads is not None and takes_threads_option(kspack):
        flags += ["-T", str(threads)]
    if output_option:
        return [kspack, "zip"] + flags + ["-o", out, source]
    return [kspack, "zip"] + flags + [source, out]


def load():
    """The machine's load averages, as uptime prints them."""
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def make_repeated_input(path, corpus, names, size):
    """Writes size bytes of the corpus's files in their order, repeated as
    often as needed: the same bytes on every run."""
    with open(path, "wb") as out:
        left = size
        while left > 0:
            for name in names:
                with open(os.path.join(corpus, name), "rb") as f:
                    data = f.read(left)
                out.write(data)
                left -= len(data)
                if left == 0:
                    break


def have(tool):
    return shutil.which(tool) is not None


class Run:
    """One finished process: wall seconds and peak resident KiB."""

    def __init__(self, seconds, peak_kib):
        self.seconds = seconds
        self.peak_kib = peak_kib


def first_cpu():
    """The lowest-numbered vCPU this process may run on."""
    return min(os.sched_getaffinity(0))


def run_once(argv, stdout_path=None, cpu=None):
    """Runs argv to its end with its output in stdout_path (removed first,
    outside the timed part, so that no tool pays for truncating an old file)
    or discarded, on vCPU cpu alone when one is given; fails the benchmark
    when the process fails."""
    global peak_program
    if peak_program is None:
        peak_program = build_peak()
    if stdout_path and os.path.exists(stdout_path):
        os.remove(stdout_path)
    report = os.path.join(os.path.dirname(peak_program), f"bench-peak.{os.getpid()}.report")
    with open(stdout_path or os.devnull, "wb") as out:
        pin = None if cpu is None else (lambda: os.sched_setaffinity(0, {cpu}))
        status = subprocess.run([peak_program, report] + argv, stdout=out,
                                stdin=subprocess.DEVNULL, preexec_fn=pin).returncode
    if status != 0:
        sys.exit(f"bench: {' '.join(argv)} failed with status {status}")
    with open(report) as f:
        seconds, peak = f.read().split()
    return Run(float(seconds), int(peak))


def remove(path):
    if os.path.exists(path):
        os.remove(path)


class Tool:
    """A command to measure. command(source, out) returns (argv, stdout
    path or None): the process writes out itself or through its stdout."""

    def __init__(self, name, command):
        self.name = name
        self.command = command


def measure_rounds(tools, source, out_of, rounds, cpu=None):
    """Runs every tool once per round, in turn, plus one warm-up round, on
    vCPU cpu alone when one is given. out_of(tool) names the tool's output
    file, left from its last run. Returns {tool name: [Run, ...]}."""
    runs = {t.name: [] for t in tools}
    for i in range(rounds + 1):
        for t in tools:
            out = out_of(t)
            argv, stdout_path = t.command(source, out)
            remove(out)
            r = run_once(argv, stdout_path, cpu)
            if i > 0:
                runs[t.name].append(r)
    return runs


def median_seconds(runs):
    return statistics.median(r.seconds for r in runs)


def peak_kib(runs):
    return max(r.peak_kib for r in runs)


def rate(megabytes, seconds):
    return megabytes / seconds if seconds > 0 else float("inf")


def print_table(header, rows):
    """Prints rows (lists of strings) under header, each column as wide as
    its widest cell; the first column left-aligned, the others right."""
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]

    def line(cells):
        parts = [str(c).ljust(widths[0]) if i == 0 else str(c).rjust(widths[i])
                 for i, c in enumerate(cells)]
        return "  ".join(parts).rstrip()

    print(line(header))
    print("-" * len(line(header)))
    for r in rows:
        print(line(r))

#!/usr/bin/python3
"""End to end, as a user runs it: `TessraUnarchiver ARCHIVE` from start to exit
against `tar -xf ARCHIVE -C DIR` on the same archive, for one large file and for
many small files. Runs the two alternately (median of --runs, each run after
removing both outputs and `sync`), prints ours / GNU tar for both archives, then counts the system calls of
each on the small-file archive with `strace -f -c`, per member, net of a run on
an empty archive (start-up and shut-down).

Usage: bench/unarchiver_end_to_end.py [--program build/release/bin/TessraUnarchiver]
       [--work DIR] [--runs 3] [--big-mib 768] [--small-count 20000]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


def fail(message):
    sys.exit("unarchiver_end_to_end: " + message)


def run(arguments, **options):
    completed = subprocess.run(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=900, **options)
    if completed.returncode != 0:
        fail(" ".join(arguments) + " failed: " + completed.stderr.decode(errors="replace"))


def make_big(work, mib):
    source = os.path.join(work, "big-source")
    os.makedirs(os.path.join(source, "top"))
    block = bytes((i * 131) % 251 for i in range(1024 * 1024))
    with open(os.path.join(source, "top", "big.bin"), "wb") as out:
        for _ in range(mib):
            out.write(block)
    archive = os.path.join(work, "big.tessrazip")
    run(["tar", "--format=ustar", "-cf", archive, "-C", source, "top"])
    shutil.rmtree(source)
    return archive, 1


def make_small(work, count, name="small"):
    source = os.path.join(work, name + "-source")
    os.makedirs(os.path.join(source, "top"))
    per_folder = 500
    for index in range(count):
        folder = os.path.join(source, "top", "f%d" % (index // per_folder))
        if index % per_folder == 0:
            os.makedirs(folder)
        i = index % per_folder
        with open(os.path.join(folder, "file%d.txt" % i), "wb") as out:
            out.write(bytes([ord("a") + i % 26]) * (100 + (i * 37) % 3000))
    archive = os.path.join(work, name + ".tessrazip")
    run(["tar", "--format=ustar", "-cf", archive, "-C", source, "top"])
    shutil.rmtree(source)
    return archive, count


def ours_command(program, archive):
    return [program, archive]


def tar_command(archive, folder):
    # Like ours: the files are the user's, with the user's umask (as root,
    # GNU tar would otherwise restore the archive's owners and modes).
    return ["tar", "--no-same-owner", "--no-same-permissions", "-xf", archive, "-C", folder]


def count_files(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


class Runner:
    def __init__(self, program, work):
        self.program = program
        self.work = work
        self.environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")

    def destination(self, archive):
        return archive[: -len(".tessrazip")]

    def prepare(self, archive):
        """Removes what the last run left, creates tar's folder and returns (ours, tar) commands."""
        ours_folder = self.destination(archive)
        tar_folder = ours_folder + "-tar"
        for folder in (ours_folder, tar_folder):
            shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(tar_folder)
        return ours_command(self.program, archive), tar_command(archive, tar_folder)

    def timed(self, command):
        run(["sync"])
        start = time.perf_counter()
        run(command, env=self.environment)
        return time.perf_counter() - start

    def compare(self, archive, files, runs):
        # Every run starts from the same state: both outputs just removed (file systems pay for
        # allocating beside recently freed inodes), then `sync`.
        times = {"ours": [], "tar": []}
        folders = {"ours": self.destination(archive), "tar": self.destination(archive) + "-tar"}
        for index in range(runs):
            order = ["ours", "tar"] if index % 2 == 0 else ["tar", "ours"]
            for name in order:
                commands = dict(zip(("ours", "tar"), self.prepare(archive)))
                times[name].append(self.timed(commands[name]))
                if count_files(folders[name]) != files:
                    fail("%s extracted %d of %d files from %s" % (name, count_files(folders[name]), files, archive))
        self.prepare(archive)
        shutil.rmtree(folders["tar"])
        return statistics.median(times["ours"]), statistics.median(times["tar"])

    def syscalls(self, archive):
        """Calls per system call name of ours and of tar on one archive, from strace -f -c."""
        counts = {}
        ours, tar = self.prepare(archive)
        for name, command in (("ours", ours), ("tar", tar)):
            report = os.path.join(self.work, "strace-" + name)
            run(["strace", "-f", "-c", "-o", report] + command, env=self.environment)
            counts[name] = parse_strace(report)
        self.prepare(archive)
        shutil.rmtree(self.destination(archive) + "-tar")
        return counts


def parse_strace(report):
    calls = {}
    with open(report) as lines:
        for line in lines:
            fields = line.split()
            if len(fields) < 5 or not fields[0][0].isdigit() or fields[-1] == "total":
                continue
            # % time, seconds, usecs/call, calls, [errors,] syscall
            calls[fields[-1]] = int(fields[3])
    return calls


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.path.join(REPO, "build", "release", "bin", "TessraUnarchiver"))
    parser.add_argument("--work", help="folder for the archives and outputs (default: a new temporary folder)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--big-mib", type=int, default=768)
    parser.add_argument("--small-count", type=int, default=20000)
    options = parser.parse_args()
    if not os.access(options.program, os.X_OK):
        fail("%s is missing; build it with: cmake --preset release && cmake --build --preset release "
             "--target tessra_unarchiver_program" % options.program)
    for tool in ("tar", "strace", "sync"):
        if not shutil.which(tool):
            fail(tool + " is not installed")
    program = os.path.abspath(options.program)

    work = options.work or tempfile.mkdtemp(prefix="unarchiver-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        runner = Runner(program, work)
        big, big_files = make_big(work, options.big_mib)
        small, small_files = make_small(work, options.small_count)
        empty, _ = make_small(work, 0, "empty")

        ratios = []
        for label, archive, files in (("one %d MiB file" % options.big_mib, big, big_files),
                                      ("%d small files" % small_files, small, small_files)):
            ours, tar = runner.compare(archive, files, options.runs)
            ratios.append((label, ours, tar))
        for label, ours, tar in ratios:
            print("%-22s ours %.3f s  GNU tar %.3f s  ours / GNU tar = %.2f" % (label, ours, tar, ours / tar))

        full = runner.syscalls(small)
        base = runner.syscalls(empty)
        members = small_files + small_files // 500 + 1  # files, their folders and the top folder
        print("system calls per member (%d members, net of an empty archive's run):" % members)
        names = sorted(set(full["ours"]) | set(full["tar"]),
                       key=lambda n: -(full["ours"].get(n, 0) + full["tar"].get(n, 0)))
        rows = []
        for name in names:
            net = {who: (full[who].get(name, 0) - base[who].get(name, 0)) / members for who in ("ours", "tar")}
            if max(net.values()) >= 0.01:
                rows.append((name, net["ours"], net["tar"]))
        for name, ours, tar in rows:
            print("  %-16s ours %6.2f  GNU tar %6.2f" % (name, ours, tar))
        total = {who: (sum(full[who].values()) - sum(base[who].values())) / members for who in ("ours", "tar")}
        print("  %-16s ours %6.2f  GNU tar %6.2f" % ("all", total["ours"], total["tar"]))
    finally:
        if not options.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

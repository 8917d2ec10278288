"""~/Tessra as users fill and read it, through the shipped chain: TessraFileProvider
and Tessra signed in through Tessra's window against tessra-fake-service, which
serves a local tree as My Folder (200 folders of 99 files, 1 GiB files). The
yardstick in the same run: bindfs over a local copy of the same tree, and curl
of the same download address for the cold read. Each measure takes both sides
in a round, the first side alternating from round to round, and prints the
round's ratio; the summary gives the median of the rounds.

  - the first walk (readdir + lstat of 20,000 entries), then warm walks;
  - cp -r, git clone (a repository of 5,000 files, over file://) and rsync -a
    of 2,000 small files in, and a second, no-change rsync -a;
  - cat of a 1 GiB file never read, its source's page cache evicted on both
    sides (ours against curl of the same address, and against bindfs).

Between steps the chain finishes its uploads (the fake has had no request for
a few seconds), so no step is timed beside the last one's work.

Run it against a release build (benchmarks are timed in release builds):
  cmake --preset release && cmake --build --preset release
  TESSRA_BIN_DIR=build/release/bin testing/journeys/run-journey bench/mount_chain_bench.py [--rounds N]
Needs /dev/fuse, bindfs, fusermount3, git, rsync, curl, Xvfb and about
(2 x rounds + 1) GiB of free disk (the served files and the mount's copies). With
--perf MEASURE (a measure's first word: cp, git, rsync, second, cold) the
file provider's side of that measure is recorded by `perf record -g` into
mount-chain-<word>.perf in the current folder (--perf-stat MEASURE: its CPU time,
context switches and migrations, by `perf stat`, into mount-chain-<word>.stat);
--strace MEASURE counts its system
calls (strace -c -f) into mount-chain-<word>.strace (--strace-calls MEASURE: each
read, recvfrom and connect, with its bytes, into mount-chain-<word>.calls); --strace-client MEASURE
those of the measured command itself (wall time per call) into
mount-chain-<word>.client. --measures WORDS (comma-separated first words, as
above, and "walk") runs only those measures, e.g. --measures git,rsync,second."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sync", "host", "journeys"))

from tessra_journey import Journey, check, wait_until  # noqa: E402
from tessra_sign_in import demo_my_folder, sign_in_to_tessra  # noqa: E402

FOLDERS = 200
FILES_PER_FOLDER = 99
SMALL_FILES = 2000
REPOSITORY_FILES = 5000
BIG = 1 << 30


def option(name, default):
    if name in sys.argv:
        return sys.argv[sys.argv.index(name) + 1]
    return default


class Recorder:
    """perf record (or strace -c) on the file provider while one measure's side of ours runs."""

    def __init__(self, word, tool):
        self.word = word
        self.tool = tool
        self.pid = None

    def around(self, measure, step):
        if self.pid is None or not measure.startswith(self.word):
            return step

        def recorded():
            output = os.path.abspath("mount-chain-%s.%s" % (self.word, self.tool))
            if self.tool == "client":
                global CLIENT_TRACE
                CLIENT_TRACE = ["strace", "-f", "-c", "-w", "-o", output]
                try:
                    return step()
                finally:
                    CLIENT_TRACE = []
            if self.tool == "strace":
                argv = ["strace", "-f", "-c", "-w", "-o", output, "-p", str(self.pid)]
            elif self.tool == "calls":
                argv = ["strace", "-f", "-e", "trace=read,recvfrom,connect", "-o", output, "-p", str(self.pid)]
            elif self.tool == "stat":
                argv = ["perf", "stat", "-e", "task-clock,context-switches,cpu-migrations", "-o", output, "-p",
                        str(self.pid)]
            else:
                argv = ["perf", "record", "--call-graph", "dwarf,8192", "-F", "499", "-q", "-o", output, "-p",
                        str(self.pid)]
            perf = subprocess.Popen(argv)
            time.sleep(0.5)  # perf attaches to every thread first
            try:
                return step()
            finally:
                perf.send_signal(2)
                perf.wait()
        return recorded


TOOLS = {"--perf": "perf", "--perf-stat": "stat", "--strace": "strace", "--strace-calls": "calls",
         "--strace-client": "client"}
RECORDER = Recorder(next((option(flag, "-") for flag in TOOLS if flag in sys.argv), "-"),
                    next((tool for flag, tool in TOOLS.items() if flag in sys.argv), "perf"))
CLIENT_TRACE = []
MEASURES = option("--measures", "walk,cp,git,rsync,second,cold").split(",")


def chosen(word):
    return word in MEASURES


def load():
    with open("/proc/loadavg") as handle:
        return " ".join(handle.read().split()[:3])


def write_tree(root):
    for folder in range(FOLDERS):
        path = os.path.join(root, "walk", "folder-%d" % folder)
        os.makedirs(path)
        for number in range(FILES_PER_FOLDER):
            with open(os.path.join(path, "file-%d.txt" % number), "wb") as handle:
                handle.write(b"x")


def write_big(path, seed):
    block = bytes((i * 131 + seed) % 251 for i in range(1 << 16)) * 16  # 1 MiB
    with open(path, "wb") as handle:
        for _ in range(BIG // len(block)):
            handle.write(block)


def write_small_tree(root):
    for number in range(SMALL_FILES):
        folder = os.path.join(root, "part-%d" % (number // 100))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "file-%d.txt" % number), "wb") as handle:
            handle.write(bytes([97 + number % 26]) * 200)


def write_repository(root):
    os.makedirs(root)
    for number in range(REPOSITORY_FILES):
        folder = os.path.join(root, "src", "module-%d" % (number // 100))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "unit-%d.c" % number), "w") as handle:
            handle.write("/* unit %d */\nint unit_%d(void) { return %d; }\n" % (number, number, number) * 8)
    environment = dict(os.environ, GIT_AUTHOR_NAME="bench", GIT_AUTHOR_EMAIL="bench@example.com",
                       GIT_COMMITTER_NAME="bench", GIT_COMMITTER_EMAIL="bench@example.com")
    for argv in (["git", "init", "-q"], ["git", "add", "."], ["git", "commit", "-q", "-m", "tree"]):
        subprocess.run(argv, cwd=root, check=True, env=environment)


def evict(path):
    """The file's pages leave the page cache, so its next read comes from the disk."""
    os.sync()
    descriptor = os.open(path, os.O_RDONLY)
    try:
        os.posix_fadvise(descriptor, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(descriptor)


def timed(argv, cwd=None):
    os.sync()
    start = time.monotonic()
    subprocess.run(CLIENT_TRACE + argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start


def walk(root):
    start = time.monotonic()
    entries = 0
    for folder, names, files in os.walk(root):
        for name in names + files:
            os.lstat(os.path.join(folder, name))
            entries += 1
    seconds = time.monotonic() - start
    check(entries >= FOLDERS * (FILES_PER_FOLDER + 1), "the walk of %s saw only %d entries" % (root, entries))
    return seconds


def main():
    rounds = int(option("--rounds", "3"))
    scratch = tempfile.mkdtemp(prefix="mount-chain-bench-")
    try:
        run(rounds, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run(rounds, scratch):
    served = os.path.join(scratch, "served")  # what the fake serves as My Folder
    copy = os.path.join(scratch, "copy")  # what bindfs shows
    write_tree(served)
    with open(os.path.join(served, "Welcome.txt"), "w") as handle:
        handle.write("welcome\n")
    shutil.copytree(served, copy)
    for number in range(rounds if chosen("cold") else 0):
        # One file under both names: the disk holds it once, and evicting one
        # name's pages evicts the other's.
        write_big(os.path.join(served, "big-%d.bin" % number), number)
        os.link(os.path.join(served, "big-%d.bin" % number), os.path.join(copy, "big-%d.bin" % number))
    small = os.path.join(scratch, "small")
    write_small_tree(small)
    repository = os.path.join(scratch, "repository")
    write_repository(repository)

    with Journey() as j:
        fake = j.fake("--demo-content", served)
        api = fake.api()
        j.display()
        j.tray()
        RECORDER.pid = j.start("TessraFileProvider").pid
        j.start("Tessra")
        sign_in_to_tessra(j)
        ours = demo_my_folder(j.path("Tessra"))
        theirs = os.path.join(scratch, "bindfs")
        os.makedirs(theirs)
        subprocess.run(["bindfs", copy, theirs], check=True)
        try:
            measure(j, fake, api, rounds, ours, theirs, small, repository, served, copy)
        finally:
            subprocess.run(["fusermount3", "-u", theirs])


def settle(fake, quiet=3.0, limit=900.0):
    """Waits until the chain's uploads are over: no request on the fake for `quiet` seconds."""
    deadline = time.monotonic() + limit
    seen, since = -1, time.monotonic()
    while time.monotonic() < deadline:
        count = len(fake.requests())
        if count != seen:
            seen, since = count, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return
        time.sleep(0.2)
    raise AssertionError("the chain did not settle within %d s" % limit)


class Figures:
    def __init__(self):
        self.rows = {}

    def add(self, measure, ours, theirs, label="bindfs"):
        ratio = ours / theirs
        self.rows.setdefault((measure, label), []).append(ratio)
        print("  %-34s ours %8.3f s  %-6s %8.3f s  ratio %.2f  (load %s)" % (measure, ours, label, theirs, ratio,
                                                                            load()), flush=True)

    def summary(self):
        print("median ratios (ours / peer) over the rounds:")
        for (measure, label), ratios in self.rows.items():
            print("  %-34s / %-6s %.2f   rounds: %s" % (measure, label, statistics.median(ratios),
                                                        ", ".join("%.2f" % ratio for ratio in ratios)))


def pair(round_number, ours_step, theirs_step, measure=""):
    """Both sides of one round, the first one alternating."""
    ours_step = RECORDER.around(measure, ours_step)
    if round_number % 2 == 0:
        theirs = theirs_step()
        ours = ours_step()
    else:
        ours = ours_step()
        theirs = theirs_step()
    return ours, theirs


def measure(j, fake, api, rounds, ours, theirs, small, repository, served, copy):
    figures = Figures()
    print("load before: %s" % load(), flush=True)
    settle(fake)

    if chosen("walk"):
        print("first walk of %d entries:" % (FOLDERS * (FILES_PER_FOLDER + 1)), flush=True)
        theirs_first = walk(os.path.join(theirs, "walk"))
        ours_first = walk(os.path.join(ours, "walk"))
        figures.add("first walk", ours_first, theirs_first)
        settle(fake)

    for number in range(rounds):
        print("round %d (%s first):" % (number + 1, "bindfs" if number % 2 == 0 else "ours"), flush=True)
        if chosen("walk"):
            figures.add("warm walk", *pair(number, lambda: walk(os.path.join(ours, "walk")),
                                           lambda: walk(os.path.join(theirs, "walk"))))

        def copied(root, name):
            return lambda: timed(["cp", "-r", small, os.path.join(root, name)])
        if chosen("cp"):
            result = pair(number, copied(ours, "cp-%d" % number), copied(theirs, "cp-%d" % number), "cp")
            figures.add("cp -r of %d files" % SMALL_FILES, *result)
            settle(fake)

        def cloned(root, name):
            return lambda: timed(["git", "clone", "-q", "file://" + repository, os.path.join(root, name)])
        if chosen("git"):
            result = pair(number, cloned(ours, "clone-%d" % number), cloned(theirs, "clone-%d" % number), "git")
            figures.add("git clone of %d files" % REPOSITORY_FILES, *result)
            settle(fake)

        def synced(root, name):
            return lambda: timed(["rsync", "-a", small + "/", os.path.join(root, name) + "/"])
        if chosen("rsync") or chosen("second"):
            result = pair(number, synced(ours, "rsync-%d" % number), synced(theirs, "rsync-%d" % number), "rsync")
            if chosen("rsync"):
                figures.add("rsync -a of %d files" % SMALL_FILES, *result)
            settle(fake)
        if chosen("second"):
            result = pair(number, synced(ours, "rsync-%d" % number), synced(theirs, "rsync-%d" % number), "second")
            figures.add("second rsync -a, no change", *result)
            settle(fake)

        if not chosen("cold"):
            continue
        # A 1 GiB file never read: the mount fetches it from the fake; curl
        # fetches the same address; bindfs reads its copy from the disk.
        name = "big-%d.bin" % number
        item = api.item_at(name)
        check(item is not None, "%s on the fake" % name)
        address = api.get("/files/%s/download_url" % item["id"])["url"]

        def read_ours():
            evict(os.path.join(served, name))
            before = len(fake.requests())
            seconds = timed(["cat", os.path.join(ours, name)])
            asked = fake.requests()[before:]
            print("  the mount's read asked the fake %d times: %s" % (
                len(asked), "; ".join(line[:90] for line in asked[:6])), flush=True)
            return seconds

        def read_curl():
            evict(os.path.join(served, name))
            return timed(["curl", "-sS", "--fail", "-o", "/dev/null", address])

        def read_theirs():
            evict(os.path.join(copy, name))
            return timed(["cat", os.path.join(theirs, name)])
        read_ours = RECORDER.around("cold", read_ours)
        # The first read of a file written just before costs more than later
        # ones, page cache evicted or not: an untimed read first, so the side
        # that goes first pays no more than the others.
        subprocess.run(["cat", os.path.join(served, name)], check=True, stdout=subprocess.DEVNULL)
        if number % 2 == 0:
            curl = read_curl()
            theirs_read = read_theirs()
            ours_read = read_ours()
        else:
            ours_read = read_ours()
            theirs_read = read_theirs()
            curl = read_curl()
        figures.add("cold read of 1 GiB", ours_read, curl, "curl")
        figures.add("cold read of 1 GiB", ours_read, theirs_read)
        print("  cold read rates: ours %.0f MiB/s, curl %.0f MiB/s, bindfs %.0f MiB/s" % (
            1024 / ours_read, 1024 / curl, 1024 / theirs_read), flush=True)
        settle(fake)
    figures.summary()
    print("load after: %s" % load(), flush=True)


if __name__ == "__main__":
    main()

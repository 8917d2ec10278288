#!/usr/bin/python3
"""Fails when a floor of the tree reaches up, or a program into another one.

The floors, lowest first: platform/, sdk/, shared/ (what several programs
share), then testing/ and the programs (every other top-level folder), and
bench/ on top. A file includes headers of its own floor or lower ones only;
the tests (and examples) of platform/, sdk/ and shared/ may use testing/ too. Nothing under
platform/, sdk/, shared/ or testing/ uses a program, neither by an include nor
through its CMake files (a program's target, sources or folders).

A program is a top-level folder. It uses another program only where
program_arrows.txt beside this file allows it, with the reason; what several
programs need belongs on shared/ instead. An allowed arrow that nothing uses
any more is reported too, so the list stays true.
"""

import os
import pathlib
import re
import sys

TOOLS, PLATFORM, SDK, SHARED, TESTING, PROGRAM, BENCH = range(-1, 6)
FLOOR_NAMES = {PLATFORM: "platform", SDK: "sdk", SHARED: "shared", TESTING: "testing", PROGRAM: "a program",
               BENCH: "bench"}
TOP_FLOORS = {"platform": PLATFORM, "sdk": SDK, "shared": SHARED, "testing": TESTING, "bench": BENCH,
              "cmake": TOOLS, "scripts": TOOLS}
ALLOWED_ARROWS = pathlib.PurePath("testing/layers/program_arrows.txt")
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)
ADD_TARGET = re.compile(r"\badd_(?:library|executable)\(\s*([A-Za-z0-9_:.-]+)")
ALIAS = re.compile(r"\badd_library\(\s*([A-Za-z0-9_:.-]+)\s+ALIAS\s+([A-Za-z0-9_:.-]+)")
SOURCE_DIR_PATH = re.compile(r"\$\{(?:CMAKE_SOURCE_DIR|PROJECT_SOURCE_DIR)\}/([A-Za-z0-9_./-]+)")
TOKEN = re.compile(r"[A-Za-z0-9_:.-]+")
ARROW = re.compile(r"^(\S+)\s+->\s+(\S+)\s*:\s*(\S.*)$")


def floor_of(relative: pathlib.PurePath) -> int:
    if not relative.parts:
        return TOOLS  # the top folder: the module list
    return TOP_FLOORS.get(relative.parts[0], PROGRAM)


def program_of(relative: pathlib.PurePath):
    """The program a file belongs to, or None off the programs' floor."""
    if floor_of(relative) != PROGRAM:
        return None
    return relative.parts[0]


def is_test_code(relative: pathlib.PurePath) -> bool:
    """Tests, and the examples a developer runs against the fake service."""
    return any(part in ("tests", "testing", "examples") for part in relative.parts[1:])


def is_under(relative: pathlib.PurePath, prefix: pathlib.PurePath) -> bool:
    return relative.parts[: len(prefix.parts)] == prefix.parts


def source_files(root: pathlib.Path):
    for folder, subfolders, files in os.walk(root):
        if pathlib.Path(folder) == root:
            subfolders[:] = [name for name in subfolders if name not in ("build", ".git")]
        subfolders.sort()
        for name in sorted(files):
            path = pathlib.Path(folder) / name
            yield path, path.relative_to(root)


def is_cmake(path: pathlib.Path) -> bool:
    return path.name == "CMakeLists.txt" or path.suffix == ".cmake"


def include_roots(root: pathlib.Path):
    """Every folder that a `tessra/...` include may resolve in."""
    roots = set()
    for path, relative in source_files(root):
        parts = relative.parts
        for index in range(len(parts) - 2):
            if parts[index] == "include" and parts[index + 1] == "tessra":
                roots.add(pathlib.PurePath(*parts[: index + 1]))
    return sorted(roots)


def header_owner(root: pathlib.Path, roots, name: str):
    for include_root in roots:
        if (root / include_root / name).is_file():
            return include_root
    return None


def target_owners(root: pathlib.Path):
    """The folder that defines each CMake target."""
    owners = {}
    for path, relative in source_files(root):
        if not is_cmake(path):
            continue
        text = path.read_text(errors="replace")
        for name in ADD_TARGET.findall(text):
            owners.setdefault(name, relative.parent)
        for alias, _ in ALIAS.findall(text):
            owners[alias] = relative.parent
    return owners


def allowed_arrows(root: pathlib.Path):
    """The allowed arrows between programs as (from, to) folder prefixes, and
    the problems of the list itself."""
    path = root / ALLOWED_ARROWS
    arrows, problems = [], []
    if not path.is_file():
        return arrows, problems
    for number, line in enumerate(path.read_text().splitlines(), start=1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        match = ARROW.match(line)
        if match is None:
            problems.append(f"{ALLOWED_ARROWS}:{number}: not `<from> -> <to>: <why>`")
            continue
        source, target = pathlib.PurePath(match[1]), pathlib.PurePath(match[2])
        if program_of(source) is None or program_of(target) in (None, program_of(source)):
            problems.append(f"{ALLOWED_ARROWS}:{number}: {source} -> {target} is no arrow between two programs")
            continue
        arrows.append((source, target, number))
    return arrows, problems


def uses(root: pathlib.Path):
    """Every use of one file or target by a file: (user, what is used, how,
    whether a CMake file uses it)."""
    roots = include_roots(root)
    for path, relative in source_files(root):
        if len(relative.parts) < 2:
            continue  # the top-level CMakeLists.txt lists every module
        if path.suffix in SOURCE_SUFFIXES:
            text = path.read_text(errors="replace")
            for name in INCLUDE.findall(text):
                if (path.parent / name).is_file():
                    continue
                owner = header_owner(root, roots, name)
                if owner is not None:
                    yield relative, owner, f"includes <{name}> of", False
    owners = target_owners(root)
    for path, relative in source_files(root):
        if not is_cmake(path) or len(relative.parts) < 2:
            continue
        text = re.sub(r"#.*", "", path.read_text(errors="replace"))
        for token in sorted(set(TOKEN.findall(text))):
            if token in owners:
                yield relative, owners[token], f"uses the target {token} of", True
        for referenced in sorted(set(SOURCE_DIR_PATH.findall(text))):
            if "/" not in referenced:
                continue  # a file at the top, or a whole floor
            yield relative, pathlib.PurePath(referenced), f"uses {referenced} of", True


def check(root: pathlib.Path):
    arrows, problems = allowed_arrows(root)
    used_arrows = set()
    for user, used, how, by_cmake in uses(root):
        floor, used_floor = floor_of(user), floor_of(used)
        if floor == TOOLS:
            continue  # the build's helpers serve every floor
        if used_floor > floor:
            # A floor's tests may use testing/; its CMake files register them.
            if used_floor == TESTING and floor in (PLATFORM, SDK, SHARED) and (by_cmake or is_test_code(user)):
                continue
            if used_floor == PROGRAM:
                problems.append(f"{user}: {how} a program ({used})")
            else:
                problems.append(f"{user}: {how} {FLOOR_NAMES[used_floor]} ({used})")
            continue
        if floor != PROGRAM or used_floor != PROGRAM or program_of(used) in (None, program_of(user)):
            continue
        allowed = [number for source, target, number in arrows if is_under(user, source) and is_under(used, target)]
        if allowed:
            used_arrows.update(allowed)
        else:
            problems.append(f"{user}: {how} another program ({used}), an arrow {ALLOWED_ARROWS} does not allow")
    for source, target, number in arrows:
        if number not in used_arrows:
            problems.append(f"{ALLOWED_ARROWS}:{number}: nothing uses {source} -> {target} any more")
    return sorted(set(problems))


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
    if not (root / "platform").is_dir() or not (root / "sdk").is_dir():
        print(f"{root} is not the source tree", file=sys.stderr)
        return 2
    problems = check(root)
    for problem in problems:
        print(problem, flush=True)
    if problems:
        print(f"{len(problems)} arrows up a floor or between programs")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

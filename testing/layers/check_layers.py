#!/usr/bin/python3
"""Fails when a lower floor of the tree reaches up into a higher one.

The floors, lowest first: platform/, sdk/, then testing/ and the programs
(every other top-level folder). A file includes headers of its own floor or
lower ones only; the tests of platform/ and sdk/ may use testing/ too, and
nothing under platform/, sdk/ or testing/ uses a program, neither by an
include nor through its CMake files (a program's target, sources or folders).
"""

import os
import pathlib
import re
import sys

PLATFORM, SDK, TESTING, PROGRAM = range(4)
FLOOR_NAMES = {PLATFORM: "platform", SDK: "sdk", TESTING: "testing", PROGRAM: "a program"}
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)
ADD_TARGET = re.compile(r"\badd_(?:library|executable)\(\s*([A-Za-z0-9_:.-]+)")
ALIAS = re.compile(r"\badd_library\(\s*([A-Za-z0-9_:.-]+)\s+ALIAS\s+([A-Za-z0-9_:.-]+)")
SOURCE_DIR_PATH = re.compile(r"\$\{(?:CMAKE_SOURCE_DIR|PROJECT_SOURCE_DIR)\}/([A-Za-z0-9_./-]+)")
TOKEN = re.compile(r"[A-Za-z0-9_:.-]+")


def floor_of(relative: pathlib.PurePath) -> int:
    top = relative.parts[0] if relative.parts else ""
    return {"platform": PLATFORM, "sdk": SDK, "testing": TESTING}.get(top, PROGRAM)


def is_test_code(relative: pathlib.PurePath) -> bool:
    return any(part in ("tests", "testing") for part in relative.parts[1:])


def source_files(root: pathlib.Path):
    for folder, subfolders, files in os.walk(root):
        if pathlib.Path(folder) == root:
            subfolders[:] = [name for name in subfolders if name not in ("build", ".git")]
        subfolders.sort()
        for name in sorted(files):
            path = pathlib.Path(folder) / name
            yield path, path.relative_to(root)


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


def target_floors(root: pathlib.Path):
    """The floor of each CMake target by the folder that defines it."""
    floors = {}
    for path, relative in source_files(root):
        if path.name != "CMakeLists.txt" and path.suffix != ".cmake":
            continue
        text = path.read_text(errors="replace")
        floor = floor_of(relative)
        for name in ADD_TARGET.findall(text):
            floors.setdefault(name, floor)
        for alias, _ in ALIAS.findall(text):
            floors[alias] = floor
    return floors


def check(root: pathlib.Path):
    problems = []
    roots = include_roots(root)
    for path, relative in source_files(root):
        floor = floor_of(relative)
        if floor == PROGRAM or path.suffix not in SOURCE_SUFFIXES:
            continue
        text = path.read_text(errors="replace")
        for name in INCLUDE.findall(text):
            owner = None
            if not (path.parent / name).is_file():
                owner = header_owner(root, roots, name)
            if owner is None:
                continue
            owner_floor = floor_of(owner)
            if owner_floor > floor and not (owner_floor == TESTING and is_test_code(relative)):
                problems.append(f"{relative}: includes <{name}> of {FLOOR_NAMES[owner_floor]} ({owner})")

    floors = target_floors(root)
    for path, relative in source_files(root):
        if path.name != "CMakeLists.txt" and path.suffix != ".cmake":
            continue
        if floor_of(relative) == PROGRAM:
            continue
        text = re.sub(r"#.*", "", path.read_text(errors="replace"))
        for token in set(TOKEN.findall(text)):
            if floors.get(token) == PROGRAM:
                problems.append(f"{relative}: uses the program target {token}")
        for referenced in set(SOURCE_DIR_PATH.findall(text)):
            if floor_of(pathlib.PurePath(referenced)) == PROGRAM:
                problems.append(f"{relative}: uses {referenced} of a program")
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
        print(f"{len(problems)} arrows from a lower floor to a higher one")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

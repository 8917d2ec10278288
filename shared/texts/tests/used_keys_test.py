#!/usr/bin/env python3
"""Every key the code looks up by name is in the text table with a default text.

Usage: used_keys_test.py SOURCE_ROOT TABLE

Scans the C++ sources under SOURCE_ROOT (tests and build folders aside) for
lookups by key (QRVLocalizedString::localizedStringWithKey). Each must name its
key as a literal, so that it can be checked, and the key must be in TABLE with
a non-empty default text; otherwise a user would see the raw key.
"""

import pathlib
import re
import sys

LOOKUP = re.compile(r"localizedStringWithKey\s*\(")
LITERAL = re.compile(r'\s*(?:QStringLiteral\s*\(\s*)?"((?:[^"\\]|\\.)*)"')
DECLARATION = re.compile(r"localizedStringWithKey\s*\(\s*const QString&")
SKIPPED_FOLDERS = {"tests", ".git"}


def table_defaults(table):
    defaults = {}
    for line in pathlib.Path(table).read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) >= 3:
            defaults[fields[0]] = fields[2]
    return defaults


def sources(root):
    for path in sorted(pathlib.Path(root).rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        parts = path.relative_to(root).parts
        if SKIPPED_FOLDERS.intersection(parts) or parts[0].startswith("build"):
            continue
        yield path


def main(root, table):
    defaults = table_defaults(table)
    if not defaults:
        print(f"no keys read from {table}")
        return 1
    problems = []
    found = 0
    for path in sources(root):
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in LOOKUP.finditer(text):
            start = match.start()
            if DECLARATION.match(text, start):
                continue
            line = text.count("\n", 0, start) + 1
            where = f"{path.relative_to(root)}:{line}"
            literal = LITERAL.match(text, match.end())
            if not literal:
                problems.append(f"{where}: the key is not a literal, so it cannot be checked")
                continue
            key = literal.group(1)
            found += 1
            if key not in defaults:
                problems.append(f'{where}: "{key}" is not in the table')
            elif not defaults[key]:
                problems.append(f'{where}: "{key}" has no default text')
    if found == 0:
        problems.append(f"no lookups by key found under {root}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))

#!/usr/bin/env python3
"""Runs the localized-text generator on each table of CASES_DIR.

A table whose first line is "# refuse: <fragment>" must be refused (exit status 1)
with <fragment> in the message; "# accept: <declaration>" must be accepted and its
generated header must hold <declaration>.
"""

import pathlib
import subprocess
import sys
import tempfile


def main(generator, cases_dir):
    failures = []
    cases = sorted(pathlib.Path(cases_dir).glob("*.tsv"))
    if not cases:
        print(f"no cases in {cases_dir}")
        return 1
    for case in cases:
        first = case.read_text(encoding="utf-8").splitlines()[0]
        mode, _, expected = first.lstrip("# ").partition(": ")
        with tempfile.TemporaryDirectory() as out:
            header = pathlib.Path(out, "LocalizedStrings.h")
            source = pathlib.Path(out, "LocalizedStrings.cpp")
            run = subprocess.run([sys.executable, generator, str(case), str(header), str(source)],
                                 capture_output=True, text=True)
            if mode == "refuse":
                if run.returncode != 1 or expected not in run.stderr:
                    failures.append(f"{case.name}: expected refusal with {expected!r}, got "
                                    f"status {run.returncode} and {run.stderr.strip()!r}")
                elif header.exists():
                    failures.append(f"{case.name}: refused, but wrote a header")
            elif mode == "accept":
                if run.returncode != 0:
                    failures.append(f"{case.name}: refused: {run.stderr.strip()}")
                elif expected not in header.read_text(encoding="utf-8"):
                    failures.append(f"{case.name}: header lacks {expected!r}")
            else:
                failures.append(f"{case.name}: first line must be '# refuse: ...' or '# accept: ...'")
    for failure in failures:
        print(failure)
    print(f"{len(cases) - len(failures)} of {len(cases)} generator cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))

#!/usr/bin/env python3
"""Plants one fault at a time in a copy of the package and proves that
check_package.py refuses each, naming it.

Usage: check_package_test.py PACKAGE.deb
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_package.py")
SERVICE = "usr/share/dbus-1/services/com.harrowfield.tessra.macos.FileProvider.service"
ENTRY = "usr/share/applications/com.harrowfield.TessraOSX.desktop"
MENU = "usr/share/kio/servicemenus/tessra-actions.desktop"


def rewrite(root, path, old, new):
    full = os.path.join(root, path)
    with open(full, encoding="utf-8") as handle:
        text = handle.read()
    if old not in text:
        raise AssertionError(f"{path} no longer holds {old!r}: update this test")
    # A new file, not an edit in place: the tree is a hard-linked copy.
    os.unlink(full)
    with open(full, "w", encoding="utf-8") as handle:
        handle.write(text.replace(old, new))


def move(root, path, to):
    os.makedirs(os.path.dirname(os.path.join(root, to)), exist_ok=True)
    os.rename(os.path.join(root, path), os.path.join(root, to))


# (what is planted, how, a text the check's answer must hold)
FAULTS = [
    ("a bus service fixed to /usr/local",
     lambda root: rewrite(root, SERVICE, "Exec=/usr/bin/", "Exec=/usr/local/bin/"),
     "names /usr/local"),
    ("the classic client's entry outside /usr",
     lambda root: move(root, ENTRY, "applications/com.harrowfield.TessraOSX.desktop"),
     "installed outside /usr"),
    ("a desktop entry desktop-file-validate refuses",
     lambda root: rewrite(root, ENTRY, "Type=Application", "Type=Service"),
     "desktop-file-validate"),
    ("a service-menu action without its command",
     lambda root: rewrite(root, MENU, "Exec=tessra-fp-action com.harrowfield.tessra.macos.fileprovider.action.copy.url %F\n",
                          ""),
     "no Exec"),
    ("the Japanese font not declared",
     lambda root: rewrite(root, "DEBIAN/control", "fonts-ipafont-gothic, ", ""),
     "Depends does not name fonts-ipafont-gothic"),
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    package = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory(prefix="tessra-package-test-") as scratch:
        pristine = os.path.join(scratch, "pristine")
        subprocess.run(["dpkg-deb", "-R", package, pristine], check=True)
        for name, plant, expected in FAULTS:
            root = os.path.join(scratch, "planted")
            shutil.rmtree(root, ignore_errors=True)
            subprocess.run(["cp", "-al", pristine, root], check=True)
            plant(root)
            planted = os.path.join(scratch, "planted.deb")
            subprocess.run(["dpkg-deb", "--root-owner-group", "-Znone", "-b", root, planted],
                           check=True, stdout=subprocess.DEVNULL)
            result = subprocess.run([sys.executable, CHECK, "--no-lintian", planted],
                                    capture_output=True, text=True)
            if result.returncode == 0 or expected not in result.stderr:
                failures.append(f"{name}: expected a refusal naming {expected!r}, got "
                                f"status {result.returncode}: {result.stderr.strip()}")
            else:
                print(f"check_package_test: refused {name}")
    for failure in failures:
        print(f"check_package_test: {failure}", file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

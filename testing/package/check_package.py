#!/usr/bin/env python3
"""Checks the suite's Debian package as a user's machine would receive it.

Unpacks it into a throw-away root and checks that every program, desktop
entry, bus activation file and file-manager module is where the desktop looks
for it, that every Exec names a program the package installs where the entry
says, that the desktop entries pass desktop-file-validate (the KDE service
menu, which is KDE's own format, passes KDE's rules instead), that the
runtime dependencies are declared, and that lintian finds no error.

Usage: check_package.py [--no-lintian] PACKAGE.deb
(--no-lintian: for check_package_test.py, whose planted copies lintian has
already seen whole.)
"""

import configparser
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

PROGRAMS = [
    "TessraOSX", "TessraFinderSync", "TessraOSXLauncher", "Tessra", "TessraFileProvider",
    "TessraFileProviderAction", "TessraUnarchiveService", "TessraUnarchiver", "TessraAuthenticator",
    "tessra-fp-action", "tessra-pluginkit",
]
DESKTOP_ENTRIES = [
    "com.harrowfield.TessraOSX.desktop", "com.harrowfield.TessraOSXLauncher.desktop",
    "com.harrowfield.TessraAuthenticator.desktop", "com.harrowfield.tessra.macos.desktop",
    "com.harrowfield.tessra.macos.publish-file-link.desktop", "tessra-unarchiver.desktop",
]
BUS_SERVICES = [
    "com.harrowfield.tessra.macos.FileProvider", "com.harrowfield.TessraOSX.FinderSync",
    "com.harrowfield.tessra.macos.unarchiver",
]
OTHER_FILES = [
    "usr/share/nautilus-python/extensions/tessra_finder_sync.py",
    "usr/share/kio/servicemenus/tessra-actions.desktop",
    "usr/share/gnome-shell/search-providers/com.harrowfield.tessra.macos.FileProvider.search-provider.ini",
    "usr/share/mime/packages/tessra-tessrazip.xml",
    "usr/share/tessra/nautilus-scripts/tessra-copy-link",
    "usr/share/tessra/nautilus-scripts/tessra-create-link",
    "usr/share/doc/tessra/copyright",
]
# What the programs load or start without linking it, and the libraries they link.
DEPENDS = [
    "qt6-qpa-plugins", "libqt6svg6", "fonts-ipafont-gothic", "fuse3", "gvfs-daemons", "gvfs-backends",
    "gvfs-fuse", "stone", "ca-certificates", "libpacparser1", "libglib2.0-bin", "python3-nautilus",
    "dbus-session-bus", "libqt6core6", "libqt6widgets6", "libqt6dbus6", "libsecret-1-0", "libfuse3-3",
]
# The keys KDE reads in a service menu.
SERVICE_MENU_ENTRY_KEYS = {
    "Type", "MimeType", "Actions", "X-KDE-Submenu", "X-KDE-ServiceTypes", "X-KDE-Priority",
    "X-KDE-MinNumberOfUrls", "X-KDE-MaxNumberOfUrls", "X-KDE-RequiredNumberOfUrls", "X-KDE-Protocols",
    "X-KDE-AuthorizeAction", "X-KDE-ShowIfRunning", "X-KDE-ShowIfDBusCall", "Icon", "Name",
}
SERVICE_MENU_ACTION_KEYS = {"Name", "Icon", "Exec"}
MIME_TYPE = re.compile(r"^[a-z0-9][a-z0-9.+-]*/[A-Za-z0-9][A-Za-z0-9.+_-]*$")
FIELD_CODE = re.compile(r"%[^fFuU%]")


class Check:
    def __init__(self):
        self.faults = []

    def fault(self, text):
        self.faults.append(text)

    def expect(self, condition, text):
        if not condition:
            self.fault(text)
        return condition


def run(*command):
    return subprocess.run(command, capture_output=True, text=True)


def require_tool(name):
    if shutil.which(name) is None:
        sys.exit(f"check_package: {name} is not installed (scripts/install-deps installs it)")


def read_ini(path):
    parser = configparser.RawConfigParser(delimiters=("=",), comment_prefixes=("#",), strict=True,
                                          interpolation=None)
    parser.optionxform = str
    with open(path, encoding="utf-8") as handle:
        parser.read_file(handle)
    return parser


def control_fields(package):
    info = run("dpkg-deb", "--field", package)
    if info.returncode != 0:
        sys.exit(f"check_package: dpkg-deb cannot read {package}: {info.stderr.strip()}")
    fields, key = {}, None
    for line in info.stdout.splitlines():
        if line.startswith(" ") and key:
            fields[key] += "\n" + line
        elif ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def dependency_names(field):
    names = set()
    for alternative in re.split(r"[,|]", field):
        name = alternative.strip().split(" ")[0].split(":")[0]
        if name:
            names.add(name)
    return names


def program_of(root, check, where, command):
    """The program an Exec line starts: absolute in the root, or a name found in its /usr/bin."""
    try:
        words = shlex.split(command)
    except ValueError as error:
        check.fault(f"{where}: Exec cannot be split ({error}): {command}")
        return
    if not check.expect(bool(words), f"{where}: Exec is empty"):
        return
    program = words[0]
    if os.path.isabs(program):
        path = os.path.join(root, program.lstrip("/"))
    else:
        path = os.path.join(root, "usr/bin", program)
    check.expect(os.path.isfile(path) and os.access(path, os.X_OK),
                 f"{where}: Exec starts {program}, which the package does not install there")
    check.expect(not FIELD_CODE.search(command), f"{where}: Exec has a field code a file manager does not fill: {command}")


def check_contents(root, check):
    for stray in sorted(os.listdir(root)):
        check.expect(stray == "usr", f"/{stray}: installed outside /usr")
    for program in PROGRAMS:
        path = os.path.join(root, "usr/bin", program)
        check.expect(os.path.isfile(path) and os.access(path, os.X_OK), f"/usr/bin/{program} is missing")
    for name in DESKTOP_ENTRIES:
        check.expect(os.path.isfile(os.path.join(root, "usr/share/applications", name)),
                     f"/usr/share/applications/{name} is missing")
    for path in OTHER_FILES:
        check.expect(os.path.isfile(os.path.join(root, path)), f"/{path} is missing")
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path) or folder.startswith(os.path.join(root, "usr/bin")):
                continue
            with open(path, "rb") as handle:
                text = handle.read()
            shown = "/" + os.path.relpath(path, root)
            check.expect(b"/usr/local/" not in text, f"{shown} names /usr/local")


def check_desktop_entries(root, check):
    folder = os.path.join(root, "usr/share/applications")
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        path = os.path.join(folder, name)
        where = f"/usr/share/applications/{name}"
        result = run("desktop-file-validate", path)
        check.expect(result.returncode == 0 and not result.stdout.strip(),
                     f"{where}: desktop-file-validate: {result.stdout.strip()}")
        entry = read_ini(path)
        for group in entry.sections():
            if "Exec" in entry[group]:
                program_of(root, check, f"{where} [{group}]", entry[group]["Exec"])


def check_bus_services(root, check):
    folder = os.path.join(root, "usr/share/dbus-1/services")
    for bus_name in BUS_SERVICES:
        path = os.path.join(folder, bus_name + ".service")
        where = f"/usr/share/dbus-1/services/{bus_name}.service"
        if not check.expect(os.path.isfile(path), f"{where} is missing"):
            continue
        service = read_ini(path)
        if not check.expect(service.has_section("D-BUS Service"), f"{where}: no [D-BUS Service] group"):
            continue
        group = service["D-BUS Service"]
        check.expect(group.get("Name") == bus_name, f"{where}: Name is {group.get('Name')}, not {bus_name}")
        program = group.get("Exec", "").split(" ")[0]
        # The bus starts only an absolute path.
        if check.expect(os.path.isabs(program), f"{where}: Exec {program!r} is not absolute"):
            program_of(root, check, where, group["Exec"])


def check_service_menus(root, check):
    folder = os.path.join(root, "usr/share/kio/servicemenus")
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        where = f"/usr/share/kio/servicemenus/{name}"
        try:
            menu = read_ini(os.path.join(folder, name))
        except configparser.Error as error:
            check.fault(f"{where}: {error}")
            continue
        if not check.expect(menu.has_section("Desktop Entry"), f"{where}: no [Desktop Entry] group"):
            continue
        entry = menu["Desktop Entry"]
        check.expect(entry.get("Type") == "Service", f"{where}: Type is not Service")
        for key in entry:
            check.expect(key in SERVICE_MENU_ENTRY_KEYS, f"{where}: KDE does not read {key}")
        types = [kind for kind in entry.get("MimeType", "").split(";") if kind]
        check.expect(bool(types), f"{where}: no MimeType")
        for kind in types:
            check.expect(bool(MIME_TYPE.match(kind)), f"{where}: {kind!r} is not a MIME type")
        actions = [action for action in entry.get("Actions", "").split(";") if action]
        check.expect(bool(actions), f"{where}: no Actions")
        groups = {f"Desktop Action {action}" for action in actions}
        for group in menu.sections():
            if group == "Desktop Entry":
                continue
            if not check.expect(group in groups, f"{where}: [{group}] is not in Actions"):
                continue
            for key in menu[group]:
                check.expect(key in SERVICE_MENU_ACTION_KEYS, f"{where} [{group}]: KDE does not read {key}")
        for group in sorted(groups):
            if not check.expect(menu.has_section(group), f"{where}: [{group}] is missing"):
                continue
            check.expect(bool(menu[group].get("Name")), f"{where} [{group}]: no Name")
            if check.expect(bool(menu[group].get("Exec")), f"{where} [{group}]: no Exec"):
                program_of(root, check, f"{where} [{group}]", menu[group]["Exec"])


def check_search_provider(root, check):
    folder = os.path.join(root, "usr/share/gnome-shell/search-providers")
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        where = f"/usr/share/gnome-shell/search-providers/{name}"
        group = read_ini(os.path.join(folder, name))["Shell Search Provider"]
        check.expect(os.path.isfile(os.path.join(root, "usr/share/applications", group.get("DesktopId", ""))),
                     f"{where}: DesktopId {group.get('DesktopId')} is not installed")
        check.expect(group.get("BusName") in BUS_SERVICES, f"{where}: nothing activates {group.get('BusName')}")


def check_file_manager_modules(root, check):
    module = os.path.join(root, "usr/share/nautilus-python/extensions/tessra_finder_sync.py")
    if os.path.isfile(module):
        with open(module, encoding="utf-8") as handle:
            source = handle.read()
        try:
            compile(source, module, "exec")
        except SyntaxError as error:
            check.fault(f"the Nautilus module does not compile: {error}")
    scripts = os.path.join(root, "usr/share/tessra/nautilus-scripts")
    for name in sorted(os.listdir(scripts)) if os.path.isdir(scripts) else []:
        path = os.path.join(scripts, name)
        check.expect(os.access(path, os.X_OK), f"/usr/share/tessra/nautilus-scripts/{name} is not executable")
        with open(path, encoding="utf-8") as handle:
            for line in handle:
                if line.startswith("exec "):
                    program_of(root, check, f"/usr/share/tessra/nautilus-scripts/{name}", line[len("exec "):])


def check_control(package, check):
    fields = control_fields(package)
    check.expect(fields.get("Package") == "tessra", f"the package is called {fields.get('Package')}")
    declared = dependency_names(fields.get("Depends", ""))
    for name in DEPENDS:
        check.expect(name in declared, f"Depends does not name {name}: {fields.get('Depends', '')}")
    check.expect("\n" in fields.get("Description", ""), "the description has no long part")


def check_lintian(package, check):
    result = run("lintian", "--fail-on", "error", "--tag-display-limit", "0", package)
    if result.returncode != 0:
        check.fault("lintian:\n" + (result.stdout + result.stderr).strip())


def main():
    arguments = sys.argv[1:]
    with_lintian = "--no-lintian" not in arguments
    arguments = [argument for argument in arguments if argument != "--no-lintian"]
    if len(arguments) != 1:
        sys.exit(__doc__)
    package = os.path.abspath(arguments[0])
    for tool in ("dpkg-deb", "desktop-file-validate") + (("lintian",) if with_lintian else ()):
        require_tool(tool)
    check = Check()
    check_control(package, check)
    with tempfile.TemporaryDirectory(prefix="tessra-package-") as root:
        unpacked = run("dpkg", "-x", package, root)
        if unpacked.returncode != 0:
            sys.exit(f"check_package: dpkg -x failed: {unpacked.stderr.strip()}")
        check_contents(root, check)
        check_desktop_entries(root, check)
        check_bus_services(root, check)
        check_service_menus(root, check)
        check_search_provider(root, check)
        check_file_manager_modules(root, check)
    if with_lintian:
        check_lintian(package, check)
    for fault in check.faults:
        print(f"check_package: {fault}", file=sys.stderr)
    if check.faults:
        sys.exit(1)
    print(f"check_package: {os.path.basename(package)} is complete")


if __name__ == "__main__":
    main()

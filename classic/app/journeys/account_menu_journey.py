"""The projects window's Account button: its menu offers Disconnect while a
volume is mounted, and Disconnect unmounts it, telling the program's own
workspace observer first. The mount tracker is the volume
tests' stand-in for gvfs, which mounts as gvfs does (Debian ships no AFP server
for the real one to reach)."""
import glob
import json
import os

import dbus
from classic_client import BLOCK_STORAGE, MY_FOLDER_ROW, account_menu, repeat_until, start_signed_in, wait_projects_listed
from tessra_journey import SOURCE_DIR, Journey, check, wait_until

with Journey() as j:
    runtime = j.env["XDG_RUNTIME_DIR"]
    record = os.path.join(j.artifacts, "gvfs.jsonl")
    j.start_command("gvfs", ["/usr/bin/python3", os.path.join(SOURCE_DIR, "classic/volumes/tests/fake_gvfs.py"),
                             "--address", j.env["DBUS_SESSION_BUS_ADDRESS"], "--fuse-root", runtime + "/gvfs",
                             "--record", record, "--password", "demo-password"])
    bus = dbus.SessionBus()
    wait_until(lambda: bus.name_has_owner("org.gtk.vfs.Daemon"), "the mount tracker on the bus", 30)
    j.display()
    fake = j.fake(*BLOCK_STORAGE)
    client, projects = start_signed_in(j)
    wait_projects_listed(fake)
    volumes = os.path.join(runtime, "tessra", "Volumes")
    linked = repeat_until(lambda: projects.click(*MY_FOLDER_ROW, repeat=2),
                          lambda: os.path.isdir(volumes) and os.listdir(volumes), "the personal folder mounted")

    account_menu(projects, "Up", "Up", "Return")  # above Log-Out...: Disconnect
    wait_until(lambda: not os.listdir(volumes), "the volume's entry gone after Disconnect")
    exchanges = [json.loads(line) for line in open(record)]
    check([entry["unmount"] for entry in exchanges if "unmount" in entry] != [],
          "gvfs was asked to unmount (%r, entries were %r)" % (exchanges, linked))

    def log_lines():
        lines = []
        for path in glob.glob(os.path.join(j.env["XDG_STATE_HOME"], "TessraOSX", "logs", "*.log")):
            lines += open(path, encoding="utf-8", errors="replace").read().splitlines()
        return lines
    wait_until(lambda: any("[WorkspaceEvent] willUnmountVolume" in line for line in log_lines()),
               "the will-unmount notice in the program's log")
print("1 passed, 0 failed")

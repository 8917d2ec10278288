"""The projects window's Account button: its menu offers Disconnect while a
volume is mounted, and Disconnect unmounts it, telling the program's own
workspace observer first. The mount tracker is the volume
tests' stand-in for gvfs, which mounts as gvfs does (Debian ships no AFP server
for the real one to reach)."""
import glob
import json
import os

from classic_client import (BLOCK_STORAGE, account_menu, mount_personal_folder, start_mount_tracker, start_signed_in,
                            wait_projects_listed)
from tessra_journey import Journey, check, wait_until

with Journey() as j:
    record = start_mount_tracker(j)
    j.display()
    fake = j.fake(*BLOCK_STORAGE)
    client, projects = start_signed_in(j)
    wait_projects_listed(fake)
    volumes = j.volumes_root()
    linked = mount_personal_folder(j, projects)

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

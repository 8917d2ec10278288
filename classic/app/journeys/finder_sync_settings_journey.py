"""Each sign-in sends the file-manager extension its settings once, although
the windows fetch the same account several times; clearing a session sends
the signed-out settings once. The extension's channel announces every message
on the session bus, where a bus monitor counts them, and keeps the last one in
the app group's folder, where the extension reads it."""
import glob
import json
import os
import re

from classic_client import BLOCK_STORAGE, LOGIN_WINDOW, PROJECTS_WINDOW, SEARCH_WINDOW, sign_in
from tessra_journey import SOURCE_DIR, Journey, check, wait_until

INTERFACE = "com.harrowfield.tessra.DistributedNotifications"


def settings_messages(monitor):
    """How many "settings" messages of the channel the monitor saw."""
    blocks = monitor.output().split("\nsignal ")
    return len([block for block in blocks if '"com.harrowfield.tessra.wormhole.message"' in block
                and re.search(r'string "identifier"\s+variant\s+string "settings"', block)])


def stored_role(j):
    """The signed-in role in the stored "settings" message, as the extension reads it."""
    stored = glob.glob(os.path.join(j.env["XDG_DATA_HOME"], "*", "wormhole", "settings.archive"))
    check(len(stored) == 1, "one stored settings message, found %r" % stored)
    done = j.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "classic/volumes/tests/resolve_keyed_archive.py"),
                  stored[0]])
    return json.loads(done.stdout)["loginUserRole"]


def projects_fetches(fake):
    return sum(" /api/v1/users -> " in line for line in fake.requests())


def settle(j):
    """A launcher action answered, its window on screen: the program's main
    loop has run what the sign-in's answers queued before it."""
    j.run(["TessraOSX", "--action=search"])
    j.window(SEARCH_WINDOW)


with Journey() as j:
    j.display()
    fake = j.fake(*BLOCK_STORAGE)
    j.start("TessraOSX")
    login = j.window(LOGIN_WINDOW)
    monitor = j.start_command("monitor", ["dbus-monitor", "--session", "type='signal',interface='%s'" % INTERFACE])
    # The monitor is listening once it shows a probe of ours.
    wait_until(lambda: j.run(["dbus-send", "--session", "--type=signal", "/probe", INTERFACE + ".Notification",
                              "string:probe"]) is not None and '"probe"' in monitor.output(),
               "the bus monitor listening")

    # The sign-in first clears what a session may have left: the signed-out settings, then the user's.
    sign_in(j, login)
    j.window(PROJECTS_WINDOW)
    wait_until(lambda: projects_fetches(fake) == 1, "the projects fetch")
    settle(j)
    check(settings_messages(monitor) == 2, "two settings messages for the first sign-in, saw %d"
          % settings_messages(monitor))
    check(stored_role(j) == "owner", "the stored settings are the signed-in owner's")

    # Log-Out sends the signed-out settings; the next sign-in finds them sent already.
    j.run(["TessraOSX", "--action=logout"])
    sign_in(j, j.window(LOGIN_WINDOW))
    j.window(PROJECTS_WINDOW)
    wait_until(lambda: projects_fetches(fake) == 2, "the second projects fetch")
    settle(j)
    check(settings_messages(monitor) == 4, "Log-Out's message and the new sign-in's, 4 in all; saw %d"
          % settings_messages(monitor))
    check(stored_role(j) == "owner", "the stored settings are the owner's again")
print("1 passed, 0 failed")

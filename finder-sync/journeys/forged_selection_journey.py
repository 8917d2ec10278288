"""A forged hand-over: while the extension is not running, any process of the
user can take its bus name, write the channel's selection file and announce
it. The classic client reads nothing from a program that is not the suite's;
the real extension's command then goes through as before."""
import glob
import os
import plistlib

import dbus

from tessra_journey import Journey, check, wait_until
from uploads import choose_my_folder, make_folder, stored_file

EXTENSION = "com.harrowfield.TessraOSX.FinderSync"


def selection(command, paths):
    """The extension's "selection" message: a keyed archive of {command, paths}."""
    uid = plistlib.UID
    objects = ["$null",
               {"NS.keys": [uid(2), uid(3)], "NS.objects": [uid(4), uid(5)], "$class": uid(6)},
               "command", "paths", command,
               {"NS.objects": [uid(8 + i) for i in range(len(paths))], "$class": uid(7)},
               {"$classname": "NSDictionary", "$classes": ["NSDictionary", "NSObject"]},
               {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]}] + list(paths)
    return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": uid(1)},
                           "$objects": objects}, fmt=plistlib.FMT_BINARY)


with Journey() as j:
    fake = j.fake("--demo-storage-type", "OBJECT STORAGE", "--demo-product-type", "0")
    j.display()
    client = j.start("TessraOSX")
    j.sign_in_classic(fake)
    folder = make_folder(j, "Field notes", {"notes.txt": b"seen at dawn\n"})

    # The client's channel folder exists once it has told the extension its targets.
    channel = wait_until(lambda: glob.glob(os.path.join(j.env["XDG_DATA_HOME"], "*group.com.harrowfield.TessraOSX",
                                                        "wormhole")), "the client's channel folder", 60)[0]
    group = os.path.basename(os.path.dirname(channel))

    # This very process plays the forger: it owns the extension's name and posts.
    bus = dbus.SessionBus()
    check(bus.request_name(EXTENSION) == dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER, "the forger took the name")
    with open(os.path.join(channel, "selection.archive"), "wb") as handle:
        handle.write(selection(10, [folder]))
    signal = dbus.lowlevel.SignalMessage("/com/harrowfield/tessra/DistributedNotifications",
                                         "com.harrowfield.tessra.DistributedNotifications", "Notification")
    signal.append("com.harrowfield.tessra.wormhole.message",
                  dbus.Dictionary({"group": group, "directory": "wormhole", "identifier": "selection"},
                                  signature="sv"), signature="sa{sv}")
    bus.send_message(signal)
    bus.flush()

    def log_lines():
        lines = []
        for path in glob.glob(os.path.join(j.env["XDG_STATE_HOME"], "TessraOSX", "logs", "*.log")):
            lines += open(path, encoding="utf-8", errors="replace").read().splitlines()
        return lines
    wait_until(lambda: any('Ignored the message "selection"' in line and "not one of the suite's programs" in line
                           for line in log_lines()), "the client's note that it ignored the forged selection", 60)
    check(not j.window_ids("^Select a target$"), "the forged upload opened the destination window")
    bus.release_name(EXTENSION)

    # The real extension's command still reaches the client.
    j.start("TessraFinderSync")
    j.wait_bus_name(EXTENSION)
    j.run(["TessraFinderSync", "--perform", "uploadAction:", folder])
    choose_my_folder(j)
    api = fake.api()
    stored = wait_until(lambda: stored_file(api, "/Field notes/notes.txt"), "the upload in My Folder", 120, interval=1)
    check(api.download(stored["id"]) == b"seen at dawn\n", "the file arrived whole")
    check(client.alive(), "the client still runs")

    # Quit and sign-out through the bus: a plain caller is refused, the program's own later launch is obeyed.
    for action in ("quit", "logout"):
        stranger = j.run(["gdbus", "call", "--session", "--dest", "com.harrowfield.TessraOSX", "--object-path",
                          "/com/harrowfield/TessraOSX", "--method", "org.freedesktop.Application.ActivateAction",
                          action, "[]", "{}"], check_status=False)
        check(stranger.returncode != 0 and "AccessDenied" in stranger.stderr,
              "a plain bus caller's %s was served: %r" % (action, stranger.stderr))
    check(not j.window_ids("^Log in to TESSRA$"), "the stranger's logout signed the user out")
    check(client.alive(), "the stranger's quit ended the client")
    j.run(["TessraOSX", "--action=quit"])
    client.wait_exit(60)
print("1 passed, 0 failed")

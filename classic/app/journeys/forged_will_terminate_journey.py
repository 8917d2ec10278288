"""The two clients end each other on quitting: Tessra's will-terminate ends
TessraOSX, TessraOSX's ends Tessra. While one of them is not running, any
process of the user can take its bus name and post its will-terminate; the
other client ignores it, notes so in its log and goes on running. The real
program's quit still ends the other one."""
import glob
import os

import dbus

from classic_client import LOGIN_WINDOW
from tessra_journey import Journey, check, wait_until

CLASSIC = "com.harrowfield.TessraOSX"
HOST = "com.harrowfield.tessra.macos"
CLASSIC_WILL_TERMINATE = "com.harrowfield.tessra.macos.classic.will.terminate"
HOST_WILL_TERMINATE = "com.harrowfield.tessra.macos.will.terminate"


def post(bus, notification):
    signal = dbus.lowlevel.SignalMessage("/com/harrowfield/tessra/DistributedNotifications",
                                         "com.harrowfield.tessra.DistributedNotifications", "Notification")
    signal.append(notification, dbus.Dictionary({}, signature="sv"), signature="sa{sv}")
    bus.send_message(signal)
    bus.flush()


def noted(j, notification):
    for path in glob.glob(os.path.join(j.env["XDG_STATE_HOME"], "*", "logs", "*.log")):
        for line in open(path, encoding="utf-8", errors="replace"):
            if "Ignored the notification " + notification in line and "not one of the suite's programs" in line:
                return True
    return False


def forge(j, bus, name, notification, victim, what):
    """This process plays the forger: it holds `name` and posts until `victim` notes the refusal."""
    check(bus.request_name(name) == dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER, "the forger took " + name)

    def refused():
        post(bus, notification)
        return noted(j, notification)
    wait_until(refused, what + "'s note that it ignored the forged will-terminate", 60, interval=1)
    check(victim.alive(), "the forged will-terminate ended " + what)
    bus.release_name(name)


with Journey() as j:
    j.fake()
    j.display()
    bus = dbus.SessionBus()

    host = j.start("Tessra")
    j.wait_bus_name(HOST)
    forge(j, bus, CLASSIC, CLASSIC_WILL_TERMINATE, host, "Tessra")

    # The real classic client's quit ends Tessra.
    client = j.start("TessraOSX")
    j.window(LOGIN_WINDOW)
    j.run(["TessraOSX", "--action=quit"])
    client.wait_exit(60)
    host.wait_exit(60)

    client = j.start("TessraOSX")
    j.window(LOGIN_WINDOW)
    forge(j, bus, HOST, HOST_WILL_TERMINATE, client, "TessraOSX")

    # The real Tessra's quit ends the classic client.
    host = j.start("Tessra")
    j.wait_bus_name(HOST)
    j.window("^Tessra$")
    j.run(["Tessra", "--action=quit"])
    host.wait_exit(60)
    client.wait_exit(60)
print("1 passed, 0 failed")

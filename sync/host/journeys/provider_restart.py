"""TessraFileProvider killed under a newcomer's `scripts/start <bin> Tessra`
(scripts/run Tessra's set-up): signed in, `kill -9` of the program leaves
~/Tessra a dead mount; the user is told, Tessra's next call has the bus start
the build's program again, and ~/Tessra comes back with its files. When the
script ends, the copy the bus started ends with it."""
import errno
import os
import signal

from tessra_journey import BIN_DIR, SOURCE_DIR, Journey, check, wait_until
from tessra_sign_in import demo_my_folder, sign_in_to_tessra

PROVIDER = "com.harrowfield.tessra.macos.FileProvider"


def gone(pid):
    try:
        with open("/proc/%d/status" % pid) as handle:
            return "\nState:\tZ" in handle.read()
    except FileNotFoundError:
        return True


with Journey() as j:
    import dbus
    bus = dbus.SessionBus()
    freedesktop = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"), "org.freedesktop.DBus")

    def provider_pid():
        return int(freedesktop.GetConnectionUnixProcessID(PROVIDER)) if bus.name_has_owner(PROVIDER) else None

    notifications = j.notifications()
    j.display()
    script = j.start_command("start", [os.path.join(SOURCE_DIR, "scripts", "start"), BIN_DIR, "Tessra"],
                             env={"TESSRA_FAKE_LOG": os.path.join(j.artifacts, "fake.log")})
    sign_in_to_tessra(j)
    mount = j.path("Tessra")
    welcome = os.path.join(demo_my_folder(mount), "Welcome.txt")
    with open(welcome, "rb") as handle:
        contents = handle.read()
    check(contents, "Welcome.txt has bytes")

    first = provider_pid()
    check(first is not None, "TessraFileProvider on the bus")
    os.kill(first, signal.SIGKILL)
    wait_until(lambda: gone(first), "the killed TessraFileProvider gone", 60)
    notifications.wait_for(r"^Tessra cannot reach its files$", r"TessraFileProvider", timeout=120)

    # The bus starts it again; it clears the dead mount and mounts anew.
    second = wait_until(lambda: (provider_pid() or first) != first and provider_pid(), "a new TessraFileProvider", 120)
    notifications.wait_for(r"^Tessra reaches its files again$", timeout=120)

    def readable():
        try:
            with open(welcome, "rb") as handle:
                return handle.read() == contents
        except OSError as error:
            check(error.errno in (errno.ENOTCONN, errno.ENOENT, errno.EIO), "~/Tessra fails as a dead mount: %s" % error)
            return False
    wait_until(readable, "Welcome.txt readable again under ~/Tessra with its bytes", 120)
    check(os.path.ismount(mount), "~/Tessra mounted again")

    # Ctrl+C in the script's terminal: its end stops the copy the bus
    # started, and takes its service files back.
    os.killpg(script.pid, signal.SIGINT)
    check(script.wait_exit(120) is not None, "the script ends on Ctrl+C")
    check(gone(second), "the bus-started TessraFileProvider ended with the script")
    check(not bus.name_has_owner(PROVIDER), "nobody owns TessraFileProvider's name afterwards")
    services = os.path.join(j.env["XDG_DATA_HOME"], "dbus-1", "services")
    check(not os.path.exists(os.path.join(services, PROVIDER + ".service")), "the script takes the service file back")
    check(not os.path.ismount(mount), "~/Tessra is unmounted when the script ends")
print("1 passed, 0 failed")

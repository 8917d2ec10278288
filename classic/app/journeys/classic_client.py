"""What the classic client's journeys share: TessraOSX on the journey's
display against the fake, signed in through its own window, and its windows'
menu bars and toolbar driven with the mouse and keys."""
import glob
import os

from tessra_journey import SOURCE_DIR, JourneyFailure, check, fail, wait_until

# The projects window and its volumes are the block-storage client's; the fake's demo team is on object storage.
BLOCK_STORAGE = ("--demo-storage-type", "BLOCK STORAGE")

LOGIN_WINDOW = "^Log in to TESSRA$"
PROJECTS_WINDOW = "^Projects$"
SEARCH_WINDOW = "^Search$"

# Where the menu bar's first menu (the application menu) sits in every window.
APPLICATION_MENU = (20, 9)
# The projects window's first row, the personal folder.
MY_FOLDER_ROW = (75, 91)


def alerts(j):
    """The message boxes on screen: they have no title of their own, and the
    program's name that stands in is not one xdotool's search matches. A
    window that closes between the search and the look at its name (the
    sign-in window a link opens for a moment) is none of them."""
    return [window for window in j.windows()
            if j.xdotool("getwindowname", window.id, tolerate=True).strip() == "TessraOSX"]


def client_log(j):
    """What TessraOSX has logged in this journey, all its files."""
    text = ""
    for path in glob.glob(os.path.join(j.env["XDG_STATE_HOME"], "TessraOSX", "logs", "*.log")):
        with open(path, "rb") as handle:
            text += handle.read().decode("utf-8", "replace")
    return text


def sign_in(j, window, login="demo", password="demo-password"):
    """Types the account into the sign-in window and presses Log-In."""
    # The server field comes filled in and holds the focus; the account and
    # password follow, and Return in the password field logs in. (A click at
    # the Log-In button's place could land on the reset link while the window
    # still took its size on a loaded machine.)
    window.key("Tab").type(login).key("Tab").type(password).key("Return")


def start_signed_in(j, login="demo", password="demo-password"):
    """Starts TessraOSX, signs in as a user types it, and returns the
    program and its projects window."""
    client = j.start("TessraOSX")
    sign_in(j, j.window(LOGIN_WINDOW), login, password)
    projects = j.window(PROJECTS_WINDOW)
    j.wait_no_window(LOGIN_WINDOW)
    return client, projects


def wait_projects_listed(fake):
    """Waits for the projects window's fetch, whose last request lists the users."""
    wait_until(lambda: any(" /api/v1/users -> " in line for line in fake.requests()), "the projects fetch")


def repeat_until(action, effect, what, tries=3, each=10):
    """Does `action` until `effect` holds: a click may come before the window
    has drawn what it clicks on (the outline fills a turn after its fetch)."""
    for _ in range(tries):
        action()
        try:
            return wait_until(effect, what, each)
        except JourneyFailure:
            continue
    fail("%s did not follow %d tries" % (what, tries))


def application_menu(window, *keys):
    """Opens the window's application menu from its menu bar and walks it with
    keys: "Down" from the top, "Up" from the bottom (Quit)."""
    window.focus()
    window.click(*APPLICATION_MENU)
    window.journey.xdotool("key", "--clearmodifiers", *keys)


def open_search_window(j, projects):
    """The projects window's Search button (the toolbar's items sit at its right end)."""
    _, _, width, _ = projects.geometry()
    projects.click(width - 296, 34)
    return j.window(SEARCH_WINDOW)


def press_connect(projects):
    """The detail pane's Connect button, for the project the pane shows (the first at the start)."""
    _, _, width, _ = projects.geometry()
    projects.click(width - 50, 83)


def check_ends(client, seconds, what):
    status = client.wait_exit(seconds)
    check(status == 0, "TessraOSX ends cleanly after %s (status %s)" % (what, status))


def account_menu(projects, *keys):
    """Opens the projects window's Account button (the toolbar's last) and
    walks its menu with keys: "Up" from the bottom (Log-Out...)."""
    projects.focus()
    _, _, width, _ = projects.geometry()
    projects.click(width - 35, 34)
    projects.journey.xdotool("key", "--clearmodifiers", *keys)


def start_mount_tracker(j):
    """The volume tests' stand-in for gvfs's mount tracker, which mounts as
    gvfs does (Debian ships no AFP server for the real one to reach); call it
    before starting TessraOSX. Returns the file where it records each exchange."""
    import dbus
    record = os.path.join(j.artifacts, "gvfs.jsonl")
    j.start_command("gvfs", ["/usr/bin/python3", os.path.join(SOURCE_DIR, "classic/volumes/tests/fake_gvfs.py"),
                             "--address", j.env["DBUS_SESSION_BUS_ADDRESS"],
                             "--fuse-root", os.path.join(j.env["XDG_RUNTIME_DIR"], "gvfs"),
                             "--record", record, "--password", "demo-password"])
    bus = dbus.SessionBus()
    wait_until(lambda: bus.name_has_owner("org.gtk.vfs.Daemon"), "the mount tracker on the bus", 30)
    return record


def mount_personal_folder(j, projects):
    """Opens the personal folder from the projects window (a double click on
    its row mounts it) and returns the volume's entries under the volumes root."""
    volumes = j.volumes_root()
    return repeat_until(lambda: projects.click(*MY_FOLDER_ROW, repeat=2),
                        lambda: os.path.isdir(volumes) and os.listdir(volumes), "the personal folder mounted")


def send_direct_delivery(j, widgets, client, window, path, recipient="recipient@example.com"):
    """Sends a local file by Direct File Delivery from `window`'s Development
    menu, then closes the composer once the upload reports progress, which
    leaves the delivery running. Only builds with that menu have a road to
    the composer: the file manager's item answers with an alert (see
    release_direct_delivery_journey.py). `widgets` is the journey's
    accessibility, `window` the accessible window whose menu bar is used."""
    window.wait(role="menu item", name="^Window$")
    check(window.find(role="menu item", name="^Development$"),
          "a build without the Development menu has no road to the composer (TESSRA_DEVELOPER_MENU)")
    window.wait(role="menu item", name="^Direct File Delivery…$", showing=False).act()
    chooser = widgets.window(client, "^Open$")
    j.window("^Open$").focus()
    chooser.wait(role="text").type(path)
    chooser.wait(role="push button", name="^Open$").press()
    composer = widgets.window(client, "^Direct File Delivery$")
    j.window("^Direct File Delivery$").focus()
    composer.wait(role="text").type(recipient)
    composer.wait(role="push button", name="^Add$").press()
    composer.wait(role="table row header", name="^1$", showing=False)
    composer.wait(role="push button", name="^Send$").press()
    composer.wait(role="push button", name="^Close$").press()
    j.wait_no_window("^Direct File Delivery$")

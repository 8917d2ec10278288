"""What the classic client's journeys share: signing in as a newcomer does,
in the sign-in window, and the tray's menus searched by label."""
import os
import re
import subprocess

from tessra_journey import fail, wait_until

ROW = 18  # the choose-item window's tree rows, from the top of the window
TREE_TOP = 9


def sign_in(j, server="localhost", login="demo", password="demo-password"):
    """Types the server, login and password into the sign-in window and
    presses Return in the password field; returns once the window is gone."""
    window = j.window("^Log in to TESSRA$")
    # The server field comes first in the tab order and has the focus.
    window.key("ctrl+a").type(server)
    window.key("Tab").key("ctrl+a").type(login)
    window.key("Tab").key("ctrl+a").type(password)
    window.key("Return")
    window.wait_gone(90)


def tray_entry(item, label, parent=0, depth=0):
    """The tray menu entry whose label matches `label` (a regex), in any submenu."""
    for entry in item.entries(parent):
        if re.fullmatch(label, entry.label):
            return entry
        if depth < 3:
            found = tray_entry(item, label, entry.id, depth + 1)
            if found is not None:
                return found
    return None


def click_tray(item, label):
    entry = wait_until(lambda: tray_entry(item, label), "a tray menu entry %r" % label, 30)
    if not entry.enabled:
        fail("tray menu entry %r is disabled" % entry.label)
    item._menu.Event(item._dbus.Int32(entry.id), "clicked", item._dbus.Int32(0, variant_level=1),
                     item._dbus.UInt32(0))
    return entry


def row_y(index, top=TREE_TOP):
    return top + index * ROW + ROW // 2


def tree_top(j, window):
    """Where the folder tree's rows begin, below a menu bar when the window
    has one: the first white or highlighted row of the window at x = 100."""
    x, y, width, height = window.geometry()
    frame = subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-video_size", "%dx%d" % (width, height),
                            "-i", "%s+%d,%d" % (j.display_name, x, y), "-frames:v", "1", "-f", "rawvideo",
                            "-pix_fmt", "rgb24", "-"], stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                           env=j.env).stdout
    for row in range(height):
        offset = (row * width + 100) * 3
        red, green, blue = frame[offset:offset + 3] or b"\0\0\0"
        # White, or the blue-tinted highlight of the current row.
        if (red, green, blue) == (255, 255, 255) or blue - red > 10:
            return row - 1
    return TREE_TOP


def shoot(j, name):
    """A screenshot of the display, for a failure report."""
    path = os.path.join(j.artifacts, name + ".png")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-i", j.display_name, "-frames:v", "1",
                    path], stdin=subprocess.DEVNULL, capture_output=True, timeout=60, env=j.env)
    return path


def download_first_project(j, fake, chooser):
    """In the choose-item window: opens Projects with a click on its arrow,
    clicks the first project and then Download, until the Download List shows."""
    def listings():
        return len([line for line in fake.requests() if "/folders/02/ls" in line])
    listed = listings()
    # By keyboard, as a user may: rows found by position could move while the
    # window still takes its place and size. A click in the tree's empty lower
    # part gives it the focus; Home, Down and Right open Projects.
    _, _, width, height = chooser.geometry()
    chooser.click(width // 2, height - 90)
    chooser.key("Home", "Down", "Right")
    wait_until(lambda: listings() > listed, "the projects listed")
    _, _, width, height = chooser.geometry()
    top = tree_top(j, chooser)

    # The listing reaches the tree a moment after its answer.
    def downloading():
        chooser.click(100, row_y(2, top))
        chooser.click(width - 40, height - 20)
        return j.windows("^Download List$")
    wait_until(downloading, "the Download List after clicking a project and Download", 60, interval=1.0)

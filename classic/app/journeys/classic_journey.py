"""What the classic client's journeys share: signing in as a newcomer does,
in the sign-in window, and the tray's menus searched by label."""
import re

from tessra_journey import fail, wait_until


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

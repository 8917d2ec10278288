"""The Tessra classic client's commands in the file manager's context menu.

The menu and the commands come from TessraFinderSync on the session bus (the
bus starts it on first use); this module only turns its answers into menu
items. Paths travel as the file system's bytes.
"""

import os

import gi

gi.require_version("Nautilus", "4.0")
from gi.repository import GLib, GObject, Gio, Nautilus  # noqa: E402

BUS_NAME = "com.harrowfield.TessraOSX.FinderSync"
OBJECT_PATH = "/com/harrowfield/TessraOSX/FinderSync"
INTERFACE = "com.harrowfield.TessraOSX.FinderSync"
# The menu is built while the file manager waits: answer quickly or not at all.
MENU_TIMEOUT_MS = 2000


def _paths(files):
    paths = []
    for item in files:
        location = item.get_location()
        path = location.get_path() if location is not None else None
        if path is None:
            return None
        paths.append(os.fsencode(path))
    return paths


def _bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


class TessraMenuProvider(GObject.GObject, Nautilus.MenuProvider):
    def __init__(self, bus=None):
        super().__init__()
        self._bus = bus

    def _connection(self):
        if self._bus is None:
            self._bus = _bus()
        return self._bus

    def _menu(self, paths):
        try:
            reply = self._connection().call_sync(
                BUS_NAME, OBJECT_PATH, INTERFACE, "GetMenu",
                GLib.Variant("(aay)", (paths,)), GLib.VariantType("(a(ssss))"),
                Gio.DBusCallFlags.NONE, MENU_TIMEOUT_MS, None)
        except GLib.Error:
            return []
        return reply.unpack()[0]

    def _perform(self, action, paths):
        self._connection().call(
            BUS_NAME, OBJECT_PATH, INTERFACE, "Perform",
            GLib.Variant("(saay)", (action, paths)), None,
            Gio.DBusCallFlags.NONE, -1, None, None, None)

    def get_file_items(self, files):
        paths = _paths(files)
        if paths is None:
            return []
        items = []
        for action, title, tool_tip, icon in self._menu(paths):
            item = Nautilus.MenuItem(
                name="TessraFinderSync::" + action, label=title, tip=tool_tip, icon=icon)
            item.connect("activate", lambda _item, a=action: self._perform(a, paths))
            items.append(item)
        return items

    def _observed(self):
        try:
            reply = self._connection().call_sync(
                BUS_NAME, OBJECT_PATH, "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", (INTERFACE, "ObservedDirectories")), GLib.VariantType("(v)"),
                Gio.DBusCallFlags.NONE, MENU_TIMEOUT_MS, None)
        except GLib.Error:
            return []
        return [os.fsencode(folder) for folder in reply.unpack()[0]]

    def get_background_items(self, folder):
        # A click on a folder's background selects nothing in it.
        paths = _paths([folder])
        if not paths:
            return []
        inside = any(paths[0] == base or paths[0].startswith(base.rstrip(b"/") + b"/")
                     for base in self._observed())
        if not inside:
            return []
        items = []
        for action, title, tool_tip, icon in self._menu([]):
            item = Nautilus.MenuItem(
                name="TessraFinderSync::" + action, label=title, tip=tool_tip, icon=icon)
            item.connect("activate", lambda _item, a=action: self._perform(a, []))
            items.append(item)
        return items

"""Loads the menu provider outside the file manager, as the file manager does,
with stand-in file objects, against TessraFinderSync on the session bus.

usage: nautilus_extension_test.py <extension file> <home folder> <a service volume folder>
"""

import importlib.util
import sys

import gi

gi.require_version("Nautilus", "4.0")
from gi.repository import Gio, Nautilus  # noqa: E402


class StandInFile:
    def __init__(self, path):
        self._location = Gio.File.new_for_path(path)

    def get_location(self):
        return self._location


def main():
    extension, home, volume = sys.argv[1], sys.argv[2], sys.argv[3]
    location = importlib.util.spec_from_file_location("tessra_finder_sync", extension)
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)

    provider = module.TessraMenuProvider()
    items = provider.get_file_items([StandInFile(home + "/report.pdf")])
    assert all(isinstance(item, Nautilus.MenuItem) for item in items), items
    labels = [item.get_property("label") for item in items]
    assert labels[0] == "Direct File Delivery…", labels
    assert provider.get_file_items([StandInFile(home)]) == [], "the home folder itself gets no menu"
    background = provider.get_background_items(StandInFile(home))
    assert [item.get_property("label") for item in background] == ["Direct File Delivery…"], background

    # As choosing a menu item would.
    provider._perform("commentAction:", [(volume + "/report.pdf").encode()])
    provider._connection().flush_sync(None)


if __name__ == "__main__":
    main()

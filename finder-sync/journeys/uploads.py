"""What the upload journeys share: a local folder to upload, and the client's
destination window answered as a user does."""
import os
import urllib.parse

from tessra_journey import JourneyFailure


def make_folder(j, name, files):
    """A folder below the journey's HOME holding `files` (relative path -> bytes)."""
    folder = j.path(name)
    for relative, data in files.items():
        path = os.path.join(folder, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as handle:
            handle.write(data)
    return folder


def choose_my_folder(j):
    """Picks My Folder, the tree's first row, in the destination window that
    the upload command opens: chosen with the keys in the tree, then the
    window's last button."""
    chooser = j.window("^Select a target$")
    chooser.click(60, 22)
    chooser.key("Down", "Up")
    _, _, width, height = chooser.geometry()
    chooser.click(width - 50, height - 24)


def stored_file(api, path):
    """The file at a path of the user's name space ("/" is My Folder), or None."""
    try:
        return api.get("/files/lookup?path=" + urllib.parse.quote(path, safe=""))
    except JourneyFailure:
        return None

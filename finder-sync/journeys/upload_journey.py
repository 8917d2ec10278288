"""An upload chosen in the file manager: the extension's "Upload" command,
through its real program, opens the client's destination window in upload
mode, and the chosen folder arrives on the service."""
import os
import urllib.parse

from tessra_journey import Journey, JourneyFailure, check, wait_until


def stored_file(api, path):
    """The file at a path of the user's name space ("/" is My Folder), or None."""
    try:
        return api.get("/files/lookup?path=" + urllib.parse.quote(path, safe=""))
    except JourneyFailure:
        return None


with Journey() as j:
    fake = j.fake("--demo-storage-type", "OBJECT STORAGE", "--demo-product-type", "0")
    j.display()
    client = j.start("TessraOSX")
    j.sign_in_classic(fake)

    # A name My Folder does not hold yet (the demo content has a "Reports").
    folder = j.path("Field survey")
    os.makedirs(os.path.join(folder, "2026"))
    contents = {"summary.txt": b"the year in short\n", os.path.join("2026", "q4.csv"): os.urandom(300000)}
    for name, data in contents.items():
        with open(os.path.join(folder, name), "wb") as handle:
            handle.write(data)

    j.start("TessraFinderSync")
    j.wait_bus_name("com.harrowfield.TessraOSX.FinderSync")
    j.run(["TessraFinderSync", "--perform", "uploadAction:", folder])
    chooser = j.window("^Select a target$")
    # The destination, My Folder, the tree's first row: chosen with the keys
    # in the tree, then the window's last button.
    chooser.click(60, 22)
    chooser.key("Down", "Up")
    _, _, width, height = chooser.geometry()
    chooser.click(width - 50, height - 24)

    api = fake.api()
    for name, data in contents.items():
        stored = wait_until(lambda: stored_file(api, "/Field survey/" + name), "%s in My Folder" % name, 120, interval=1)
        check(api.download(stored["id"]) == data, "%s arrived whole" % name)
    check(client.alive(), "the client still runs")
print("1 passed, 0 failed")

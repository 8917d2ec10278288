"""A folder upload chosen in the file manager, followed in the client's
Upload List: the row's figure grows with the bytes sent, Suspend stops it,
Resume carries it on past the figure it had, and the files arrive whole."""
import os
import re

from tessra_journey import Journey, check, wait_until
from uploads import choose_my_folder, make_folder, stored_file

UNITS = {"bytes": 1, "KB": 1e3, "MB": 1e6, "GB": 1e9}
FIGURE = re.compile(r"^([\d.]+) (bytes|KB|MB|GB) / ([\d.]+) (bytes|KB|MB|GB)$")


def figure(text):
    """(bytes sent, bytes in all) from a row's "1.5 MB / 4.0 MB", or None."""
    match = FIGURE.match(text)
    if not match:
        return None
    return float(match.group(1)) * UNITS[match.group(2)], float(match.group(3)) * UNITS[match.group(4)]


with Journey() as j:
    # Each part's answer comes late, so the upload lasts long enough to be followed and paused.
    fake = j.fake("--demo-storage-type", "OBJECT STORAGE", "--demo-product-type", "0",
                  "--fault", "PUT /storage/parts/{key}:delay:2500")
    j.display()
    widgets = j.accessibility()
    client = j.start("TessraOSX")
    j.sign_in_classic(fake)

    contents = {"survey %d.bin" % number: os.urandom(1000000) for number in range(5)}
    folder = make_folder(j, "Field survey", contents)
    j.start("TessraFinderSync")
    j.wait_bus_name("com.harrowfield.TessraOSX.FinderSync")
    j.run(["TessraFinderSync", "--perform", "uploadAction:", folder])
    choose_my_folder(j)

    uploads = widgets.window(client, "^Upload List$")
    uploads.wait(role="label", name="^Field survey$")

    def sent():
        """The figure the row shows now, or None while it shows none."""
        for label in uploads.find_all(role="label", showing=True):
            shown = figure(label.text())
            if shown:
                return shown
        return None

    def under_way():
        shown = sent()
        return shown if shown and 0 < shown[0] < shown[1] else None

    before, total = wait_until(under_way, "the row's figure to grow above 0 bytes", 120, interval=0.1)
    check(abs(total - 5e6) < 1e5, "the row counts the whole folder (%r)" % total)

    suspend = uploads.wait(role="push button", name="^Suspend$")
    before = max(before, (sent() or (0, 0))[0])  # the figure when the user pauses
    suspend.press()
    uploads.wait(role="label", text="^Suspended$")
    uploads.wait(role="push button", name="^Resume$").press()
    wait_until(lambda: (sent() or (0, 0))[0] > before, "the figure to carry on past %d bytes after Resume" % before,
               120, interval=0.1)

    uploads.wait(role="label", text="^Completed$", timeout=180)
    api = fake.api()
    for name, data in contents.items():
        stored = wait_until(lambda: stored_file(api, "/Field survey/" + name), "%s in My Folder" % name, 60, interval=1)
        check(api.download(stored["id"]) == data, "%s arrived whole" % name)
    check(client.alive(), "the client still runs")
print("1 passed, 0 failed")

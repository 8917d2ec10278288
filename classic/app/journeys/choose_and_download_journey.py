"""A newcomer without a Downloads folder opens the choose-item window from the
launcher's Download action, opens Projects and picks a project with the
mouse: the click enables Download, the Downloads folder is made and the
project's files arrive whole."""
import os
import subprocess

from classic_journey import sign_in
from tessra_journey import Journey, JourneyFailure, check, wait_until

ROW = 18  # the folder tree's rows, from the top of the window
TREE_TOP = 9


def row_y(index):
    return TREE_TOP + index * ROW + ROW // 2


def shoot(j, name):
    """A screenshot of the display, for the failure report."""
    path = os.path.join(j.artifacts, name + ".png")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-i", j.display_name, "-frames:v", "1",
                    path], stdin=subprocess.DEVNULL, capture_output=True, timeout=60, env=j.env)
    return path


with Journey() as j:
    j.display()
    fake = j.fake()
    api = fake.api()
    manual = api.item_at("Demo Project", "Demo manual.pdf", root="02")
    check(manual is not None, "the demo project holds the manual")
    downloads = j.path("Downloads")
    check(not os.path.exists(downloads), "a newcomer without a Downloads folder")

    classic = j.start("TessraOSX")
    sign_in(j)
    j.start("TessraOSX", "--action=download")
    chooser = j.window("^Select a target$")
    wait_until(lambda: os.path.isdir(downloads), "the Downloads folder made when the window opens", 30)
    try:
        listed = len([line for line in fake.requests() if "/folders/02/ls" in line])
        chooser.click(20, row_y(1))  # the arrow of "Projects"
        wait_until(lambda: len([line for line in fake.requests() if "/folders/02/ls" in line]) > listed,
                   "the projects listed")
        _, _, width, height = chooser.geometry()

        # A click on "Demo Project", then Download at the window's bottom right,
        # until the tree shows the listing (it arrives after the request).
        def downloading():
            chooser.click(100, row_y(2))
            chooser.click(width - 40, height - 20)
            return j.windows("^Download List$")
        wait_until(downloading, "the Download List after clicking a project and Download", 60, interval=1.0)
    except JourneyFailure:
        print("screenshot:", shoot(j, "chooser"))
        raise
    target = os.path.join(downloads, "Demo Project", "Demo manual.pdf")
    expected = api.download(manual["id"])
    wait_until(lambda: os.path.isfile(target) and os.path.getsize(target) == len(expected),
               "the manual in ~/Downloads/Demo Project", 120)
    with open(target, "rb") as handle:
        check(handle.read() == expected, "the downloaded manual is byte-identical")
print("1 passed, 0 failed")

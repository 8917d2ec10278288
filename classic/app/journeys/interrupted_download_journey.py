"""A download is cut short by kill -9: at the next start the classic client
removes the partial file it left in its cache and the empty folders the
download made (what it placed stays), and tells the user, once, which
transfer did not finish."""
import glob
import os
import signal

from classic_journey import download_first_project, shoot, sign_in
from tessra_journey import Journey, JourneyFailure, check, wait_until

with Journey() as j:
    j.display()
    notifications = j.notifications()
    # The files come slowly, so that the kill finds one on its way.
    fake = j.fake("--fault", "/storage/files/{id}:throttle:300")
    classic = j.start("TessraOSX")
    sign_in(j)
    j.start("TessraOSX", "--action=download")
    chooser = j.window("^Select a target$")
    try:
        download_first_project(j, fake, chooser)
    except JourneyFailure:
        print("screenshot:", shoot(j, "chooser"))
        raise
    partials = os.path.join(j.env["XDG_CACHE_HOME"], "TessraOSX", "Downloads", "*")
    wait_until(lambda: glob.glob(partials), "a partial download in the cache", 120)
    classic.signal(signal.SIGKILL)
    classic.wait_exit(30)
    check(glob.glob(partials), "the kill left the partial download behind")
    made = os.path.join(j.path("Downloads"), "Demo Project")
    check(os.path.isdir(made), "the download had made its folder")

    def tree(root):
        folders, files = [], []
        for here, dirs, names in os.walk(root):
            folders += [os.path.join(here, name) for name in dirs]
            files += [os.path.join(here, name) for name in names]
        return folders, files

    _, placed = tree(made)

    again = j.start("TessraOSX")
    shown = notifications.wait_for("Some transfers did not finish", r"Download of .*Demo Project", 120)
    wait_until(lambda: not glob.glob(partials), "the partial download removed at the start", 30)
    folders, files = tree(made)
    check(sorted(files) == sorted(placed), "the files already placed stay")
    check(not [folder for folder in folders if not os.listdir(folder)], "no empty folder is left")
    check(os.path.isdir(made) == bool(placed), "the download's own folder goes when nothing was placed in it")
    check(len([item for item in notifications.shown() if item["summary"] == shown["summary"]]) == 1, "told once")
    check(again.alive(), "the client runs on")
print("1 passed, 0 failed")

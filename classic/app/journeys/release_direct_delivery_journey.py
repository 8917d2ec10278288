"""Direct File Delivery in the build users get, whose menus have no
Development menu: the file manager's "Direct File Delivery…" on a local
file answers with its alert and opens no composer, the Window menu's
Direct File Delivery opens the list of deliveries, empty in a new run, and
on block storage so does the projects window's Direct File Delivery button."""
import os

from classic_client import BLOCK_STORAGE, PROJECTS_WINDOW, check_ends
from tessra_journey import Journey, check

RELEASE_MENUS = {"TESSRA_DEVELOPER_MENU": "0"}
NOTICE = "^Signed in to TESSRA$"
DELIVERY = "^Direct File Delivery$"

with Journey() as j:
    j.display()
    fake = j.fake("--demo-storage-type", "OBJECT STORAGE")
    widgets = j.accessibility()
    client = j.start("TessraOSX", env=RELEASE_MENUS)
    j.sign_in_classic(fake)
    # On object storage without a tray the one window after the sign-in; its bar is the main menu.
    j.window(NOTICE).focus()
    bar = widgets.window(client, NOTICE)
    bar.wait(role="menu item", name="^Window$")
    check(not bar.find(role="menu item", name="^Development$", showing=True), "no Development menu:\n" + bar.dump())

    survey = j.path("survey.bin")
    with open(survey, "wb") as handle:
        handle.write(b"survey\n")
    finder_sync = j.start("TessraFinderSync")
    j.wait_bus_name("com.harrowfield.TessraOSX.FinderSync")
    j.run(["TessraFinderSync", "--perform", "directItemMailAlertAction:", survey])
    told = widgets.window(finder_sync, ".*")
    told.wait(role="label", name="^Direct File Delivery is sent from TESSRA$")
    check(not j.windows(DELIVERY), "no composer opened for the file")
    told.wait(role="push button", name="^OK$").press()

    j.window(NOTICE).focus()
    bar.wait(role="menu item", name="^Window$").act()  # the menu names its items as it opens
    bar.wait(role="menu item", name="^Direct File Delivery$", showing=False).act()
    deliveries = widgets.window(client, DELIVERY)
    deliveries.wait(role="label", name="^No items$")
    check(os.path.exists(survey) and client.alive(), "the client still runs")
    j.run(["TessraOSX", "--action=quit"])
    check_ends(client, 10, "the launcher's Quit")

    # A block-storage team: the stored account signs in again and the projects window opens.
    fake.program.stop()
    j.fake(*BLOCK_STORAGE)
    client = j.start("TessraOSX", env=RELEASE_MENUS)
    j.window(PROJECTS_WINDOW).focus()
    projects = widgets.window(client, PROJECTS_WINDOW)
    popups = widgets.popups()
    projects.wait(role="push button", name="^Direct File Delivery$").press()
    popups.wait(role="label", name="^No items$")
print("1 passed, 0 failed")

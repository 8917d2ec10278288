"""The Window menu's Direct File Delivery list, opened for the first time
while a delivery runs, lists that delivery. An upload chosen in the file
manager opens the Upload List, whose menu bar is used. The delivery starts
from the Development menu's composer, which the build users get has not."""
import os

from classic_client import send_direct_delivery
from tessra_journey import Journey, check

with Journey() as j:
    # The service answers the delivery late, so it still runs when the list is opened.
    fake = j.fake("--demo-storage-type", "OBJECT STORAGE", "--demo-product-type", "0",
                  "--fault", "POST /api/v1/item_mails/direct:delay:20000")
    j.display()
    widgets = j.accessibility()
    client = j.start("TessraOSX")
    j.sign_in_classic(fake)

    folder = j.path("Field survey")
    os.makedirs(folder)
    with open(os.path.join(folder, "notes.txt"), "wb") as handle:
        handle.write(b"notes\n")
    j.start("TessraFinderSync")
    j.wait_bus_name("com.harrowfield.TessraOSX.FinderSync")
    j.run(["TessraFinderSync", "--perform", "uploadAction:", folder])
    chooser = j.window("^Select a target$")
    chooser.click(60, 22)  # My Folder, the tree's first row, then the window's last button
    chooser.key("Down", "Up")
    _, _, width, height = chooser.geometry()
    chooser.click(width - 50, height - 24)
    uploads = widgets.window(client, "^Upload List$")

    survey = j.path("survey.bin")
    with open(survey, "wb") as handle:
        handle.write(os.urandom(2000000))
    send_direct_delivery(j, widgets, client, uploads, survey)

    j.window("^Upload List$").focus()
    uploads.wait(role="menu item", name="^Window$").act()  # the menu names its items as it opens
    uploads.wait(role="menu item", name="^Direct File Delivery$", showing=False).act()
    deliveries = widgets.window(client, "^Direct File Delivery$")
    deliveries.wait(role="table row header", name="^1$", showing=False)
    check(not deliveries.find(role="label", name="^No items$", showing=True),
          "the list shows the delivery, not its empty text:\n" + deliveries.dump())
    check(client.alive(), "the client still runs")
print("1 passed, 0 failed")

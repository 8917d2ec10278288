"""Window › Upload List opens the upload list before any upload of the run
(the choose-item window's menu bar on object storage), and Log Out closes
it with the signed-out user's jobs."""
from tessra_journey import Journey

with Journey() as j:
    j.display()
    fake = j.fake("--demo-storage-type", "OBJECT STORAGE")
    widgets = j.accessibility()
    client = j.start("TessraOSX")
    j.sign_in_classic(fake)
    j.start("TessraOSX", "--action=download")
    j.window("^Select a target$").focus()
    chooser = widgets.window(client, "^Select a target$")
    chooser.wait(role="menu item", name="^Window$").act()  # the menu names its items as it opens
    chooser.wait(role="menu item", name="^Upload List$", showing=False).act()
    j.window("^Upload List$")

    j.run(["TessraOSX", "--action=logout"])
    j.wait_no_window("^Upload List$")
    j.wait_no_window("^Select a target$")
print("1 passed, 0 failed")

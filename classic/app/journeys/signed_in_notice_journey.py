"""On object storage a sign-in opens no window of the client's: on a
desktop without a tray a window then says that the client runs and where
its commands are, and its menu bar holds them (Window › Download List opens
the list); Escape closes it and the client runs on. With a tray the icon
tells it, and no such window comes."""
from classic_client import check_ends, client_log
from classic_journey import click_tray, sign_in
from tessra_journey import Journey, check, wait_until

NOTICE = "^Signed in to TESSRA$"
# Logged by the automatic sign-in on object storage in the turn that would show the notice.
SIGNED_IN_END = "retrieveUserInfoAndShowProjectWindow(with:) storageType: OBJECT STORAGE"


def quit_client(j, client):
    j.run(["TessraOSX", "--action=quit"])
    check_ends(client, 10, "the launcher's Quit")


with Journey() as j:
    j.display()
    j.fake("--demo-storage-type", "OBJECT STORAGE")
    widgets = j.accessibility()
    client = j.start("TessraOSX")
    sign_in(j)
    notice = j.window(NOTICE)
    accessible = widgets.window(client, NOTICE)
    accessible.wait(role="label", name="^TESSRA runs without an icon in the panel$")
    notice.focus()
    accessible.wait(role="menu item", name="^Window$").act()  # the menu names its items as it opens
    accessible.wait(role="menu item", name="^Download List$", showing=False).act()
    j.window("^Download List$")
    notice.focus()
    notice.key("Escape")
    j.wait_no_window(NOTICE)
    check(client.alive(), "the client runs on once the window is closed")
    quit_client(j, client)

    # Signed in at the next start, now with a tray: its menu opens the list and no notice came before.
    tray = j.tray()
    client = j.start("TessraOSX")
    wait_until(lambda: SIGNED_IN_END in client_log(j), "the automatic sign-in's end")
    click_tray(tray.wait_item(client), "Download List")
    j.window("^Download List$")
    check(not j.windows(NOTICE), "no notice beside a tray icon")
    quit_client(j, client)
print("1 passed, 0 failed")

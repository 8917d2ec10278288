"""On a desktop where no application takes a web page, the application
menu's User Page › File tells the user which page could not be opened,
without the access token, and offers its address to copy."""
import shutil

from gi.repository import GLib

from classic_client import BLOCK_STORAGE, PROJECTS_WINDOW, start_signed_in
from tessra_journey import Journey, check, fail

# What Qt would hand a page to; with none of them, nothing takes it.
BROWSERS = ("xdg-open", "firefox", "google-chrome", "chromium", "mozilla", "opera")

with Journey() as j:
    handlers = [name for name in BROWSERS if shutil.which(name, path=j.env.get("PATH"))]
    if handlers or j.env.get("BROWSER") or j.env.get("DEFAULT_BROWSER"):
        fail("this journey needs a desktop without a web browser; found %r" % (handlers or j.env.get("BROWSER")))
    j.display()
    j.fake(*BLOCK_STORAGE)
    widgets = j.accessibility()
    client, _ = start_signed_in(j)
    projects = widgets.window(client, PROJECTS_WINDOW)
    projects.wait(role="menu item", name="^TESSRA$").act()
    projects.wait(role="menu item", name="^User Page$", showing=False).act()
    try:
        projects.wait(role="menu item", name="^File$", showing=False).act()
    except GLib.GError:
        pass  # the alert's modal loop holds the action's reply back

    alert = widgets.window(client, "^TessraOSX$")
    told = alert.wait(role="label", text=r"^Could not open “http://[^”]+/users/sign_in\?redirect_url=/f”\.$")
    check("auth=" not in told.text(), "the access token stays out of the alert (%r)" % told.text())
    alert.wait(role="push button", name="^Copy Address$").act()
    j.wait_no_window("^TessraOSX$")
print("1 passed, 0 failed")

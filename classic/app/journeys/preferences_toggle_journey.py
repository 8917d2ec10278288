"""Preferences' check boxes act on a change of state, not only on a click:
"Launch at Login" toggled by an assistive tool adds and removes the
autostart entry."""
import os

from classic_client import BLOCK_STORAGE, application_menu, start_signed_in
from tessra_journey import Journey, wait_until

with Journey() as j:
    j.display()
    widgets = j.accessibility()
    j.fake(*BLOCK_STORAGE)
    client, projects = start_signed_in(j)
    autostart = os.path.join(j.env["XDG_CONFIG_HOME"], "autostart", "com.harrowfield.TessraOSXLauncher.desktop")

    application_menu(projects, "Down", "Down", "Down", "Return")  # About, Check for Updates, Preferences
    preferences = widgets.window(client, "^General$")
    box = preferences.wait(role="check box", name="^Launch at Login$")
    before = os.path.exists(autostart)
    box.act("Toggle")
    wait_until(lambda: os.path.exists(autostart) != before, "the autostart entry %s by the toggle"
               % ("removed" if before else "made"))
    box.act("Toggle")
    wait_until(lambda: os.path.exists(autostart) == before, "the autostart entry as it was after a second toggle")
print("1 passed, 0 failed")

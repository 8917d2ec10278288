"""A desktop without a tray: the projects window carries the menu bar, and
its Log-Out signs out and leaves the sign-in window (with its own bar) on
screen; the launcher's actions log out and quit."""
from classic_client import (LOGIN_WINDOW, PROJECTS_WINDOW, application_menu, check_ends, sign_in,
                            start_signed_in)
from tessra_journey import Journey

with Journey() as j:
    j.display()
    j.fake()

    client, projects = start_signed_in(j)
    # About, Check for Updates, Preferences, Open Log, then Log-Out (Log-In is hidden while signed in).
    application_menu(projects, "Down", "Down", "Down", "Down", "Down", "Return")
    login = j.window(LOGIN_WINDOW)
    j.wait_no_window(PROJECTS_WINDOW)

    sign_in(j, login)
    j.window(PROJECTS_WINDOW)
    j.run(["TessraOSX", "--action=logout"])
    j.wait_no_window(PROJECTS_WINDOW)
    j.window(LOGIN_WINDOW)
    j.run(["TessraOSX", "--action=quit"])
    check_ends(client, 5, "the launcher's Quit")
print("1 passed, 0 failed")

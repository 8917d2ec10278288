"""Quit from the projects window's menu bar, and SIGTERM, end TessraOSX
within 5 s while the projects and search windows (which close themselves a
turn later when asked from outside) are open."""
import signal

from classic_client import PROJECTS_WINDOW, application_menu, check_ends, open_search_window, start_signed_in
from tessra_journey import Journey

with Journey() as j:
    j.display()
    j.fake()

    client, projects = start_signed_in(j)
    open_search_window(j, projects)
    application_menu(j.window(PROJECTS_WINDOW), "Up", "Return")  # the last item: Quit TESSRA
    check_ends(client, 5, "Quit with the projects and search windows open")

    # The stored login signs in by itself this time.
    client = j.start("TessraOSX")
    projects = j.window(PROJECTS_WINDOW)
    open_search_window(j, projects)
    client.signal(signal.SIGTERM)
    check_ends(client, 5, "SIGTERM with the projects and search windows open")
print("1 passed, 0 failed")

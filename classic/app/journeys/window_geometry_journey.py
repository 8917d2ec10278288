"""The projects window opens at a size that shows its detail pane, and comes
back at the size the user gave it after Quit and a new start (which signs in
with the stored login)."""
from classic_client import BLOCK_STORAGE, PROJECTS_WINDOW, check_ends, start_signed_in
from tessra_journey import Journey, check, wait_until

with Journey() as j:
    j.display()
    j.fake(*BLOCK_STORAGE)
    client, projects = start_signed_in(j)
    check(tuple(projects.geometry()[2:]) == (900, 560), "the first size is 900x560, not %r" % (projects.geometry(),))
    j.xdotool("windowsize", projects.id, "1000", "650")
    wait_until(lambda: tuple(projects.geometry()[2:]) == (1000, 650), "the window at the user's size")
    j.run(["TessraOSX", "--action=quit"])
    check_ends(client, 5, "the launcher's Quit")

    client = j.start("TessraOSX")
    again = j.window(PROJECTS_WINDOW)
    wait_until(lambda: tuple(again.geometry()[2:]) == (1000, 650),
               "the projects window back at 1000x650")
print("1 passed, 0 failed")

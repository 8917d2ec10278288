"""A mount that fails (gvfs cannot reach an AFP server here) shows an alert
with the reason when the user presses Connect, and the projects window stays
usable."""
from classic_client import (BLOCK_STORAGE, PROJECTS_WINDOW, alerts, open_search_window, press_connect, repeat_until,
                            start_signed_in, wait_projects_listed)
from tessra_journey import Journey

with Journey() as j:
    j.display()
    fake = j.fake(*BLOCK_STORAGE)
    client, projects = start_signed_in(j)
    wait_projects_listed(fake)
    alert = repeat_until(lambda: press_connect(projects), lambda: alerts(j),
                         "the alert of the failed mount")[0]
    alert.key("Return")
    alert.wait_gone()
    # The window the alert covered still works.
    open_search_window(j, j.window(PROJECTS_WINDOW))
print("1 passed, 0 failed")

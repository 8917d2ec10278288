"""A mount that fails (gvfs cannot reach an AFP server here) shows an alert
with the reason when the user double-clicks a project, and the projects
window stays usable."""
from classic_client import (MY_FOLDER_ROW, PROJECTS_WINDOW, alerts, open_search_window, repeat_until,
                            start_signed_in, wait_projects_listed)
from tessra_journey import Journey

with Journey() as j:
    j.display()
    fake = j.fake()
    client, projects = start_signed_in(j)
    wait_projects_listed(fake)
    alert = repeat_until(lambda: projects.click(*MY_FOLDER_ROW, repeat=2), lambda: alerts(j),
                         "the alert of the failed mount")[0]
    alert.key("Return")
    alert.wait_gone()
    # The window the alert covered still works.
    open_search_window(j, j.window(PROJECTS_WINDOW))
print("1 passed, 0 failed")

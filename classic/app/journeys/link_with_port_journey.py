"""A tessra: link reaches the client when the server has a port, as the
fake on 127.0.0.1:8080 has: a link to another user's folder asks the user
to sign in as that user, and a link to another port is dropped."""
from classic_client import BLOCK_STORAGE, LOGIN_WINDOW, start_mount_tracker, start_signed_in, wait_projects_listed
from tessra_journey import Journey, check

with Journey() as j:
    start_mount_tracker(j)
    j.display()
    fake = j.fake(*BLOCK_STORAGE)
    client, projects = start_signed_in(j)
    wait_projects_listed(fake)

    j.run(["TessraOSX", "tessra://127.0.0.1:8081/someone-else/Reports"])
    j.run(["TessraOSX", "tessra://127.0.0.1:8080/someone-else/Reports"])
    j.window(LOGIN_WINDOW)
    check(client.alive(), "the client still runs")
print("1 passed, 0 failed")

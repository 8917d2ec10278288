"""A tessra: link reaches the client when the server has a port, as the
fake on 127.0.0.1:8080 has: a link with the fake's own host and port is
handled (here another user's folder: the stored sign-in is checked again and
the user is told the linked folder cannot be opened), and a link to another
port is dropped."""
from classic_client import (BLOCK_STORAGE, alerts, client_log, start_mount_tracker, start_signed_in,
                            wait_projects_listed)
from tessra_journey import Journey, check, wait_until


with Journey() as j:
    start_mount_tracker(j)
    j.display()
    fake = j.fake(*BLOCK_STORAGE)
    client, projects = start_signed_in(j)
    wait_projects_listed(fake)

    j.run(["TessraOSX", "tessra://127.0.0.1:8081/someone-else/Reports"])
    j.run(["TessraOSX", "tessra://127.0.0.1:8080/someone-else/Reports"])
    wait_until(lambda: alerts(j), "the client's answer to the link with the fake's own port")
    log = client_log(j)
    check("mismatch username someone-else" in log, "the link with the fake's port reached the handler:\n" + log[-3000:])
    check("Web FQDN mismatch. 127.0.0.1:8081" in log, "the link to another port was dropped")
    check(log.count("mismatch username someone-else") == 1, "only the link with the fake's port was handled")
    check(client.alive(), "the client still runs")
print("1 passed, 0 failed")

"""A stored login the service no longer takes (a new start of the fake, which
forgets its tokens, with another password): the automatic sign-in at start
tries the stored password, is refused, says so and shows its sign-in window,
and signing in with the new password works."""
from classic_client import (BLOCK_STORAGE, LOGIN_WINDOW, PROJECTS_WINDOW, alerts, check_ends, sign_in,
                            start_signed_in)
from tessra_journey import Journey, wait_until

with Journey() as j:
    j.display()
    fake = j.fake(*BLOCK_STORAGE)
    client, _ = start_signed_in(j)
    j.run(["TessraOSX", "--action=quit"])
    check_ends(client, 5, "the launcher's Quit")
    fake.program.stop()
    fake = j.fake(*BLOCK_STORAGE, "--demo-password", "new-password")

    j.start("TessraOSX")
    alert = wait_until(lambda: alerts(j), "the alert about the refused login")[0]
    wait_until(lambda: any(" /api/v1/users/me -> 401" in line for line in fake.requests()), "the refusal")
    alert.key("Return").wait_gone()
    sign_in(j, j.window(LOGIN_WINDOW), password="new-password")
    j.window(PROJECTS_WINDOW)
    j.wait_no_window(LOGIN_WINDOW)
print("1 passed, 0 failed")

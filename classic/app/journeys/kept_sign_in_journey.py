"""A second start finds the user signed in: the fake keeps its tokens and
changes in its data folder across a restart; when it has forgotten them
the client signs in again with the stored password; and when even that is
refused, the sign-in window offers again the server and account the user
typed."""
from classic_client import BLOCK_STORAGE, LOGIN_WINDOW, PROJECTS_WINDOW, alerts, check_ends, start_signed_in
from tessra_journey import Journey, check, wait_until


def restart(j, fake, *options):
    fake.program.stop()
    return j.fake(*BLOCK_STORAGE, "--data-folder", data, *options)


def quit_client(j, client):
    j.run(["TessraOSX", "--action=quit"])
    check_ends(client, 10, "the launcher's Quit")


with Journey() as j:
    j.display()
    data = j.path("fake-state")
    fake = j.fake(*BLOCK_STORAGE, "--data-folder", data)
    client, _ = start_signed_in(j)
    api = fake.api()
    manual = api.item_at("Demo Project", "Demo manual.pdf", root="02")
    api.post("/files/%s/comments" % manual["id"], {"message": "kept across the restart"})
    quit_client(j, client)

    # The service restarted with what it kept: signed in at once, the comment still there.
    fake = restart(j, fake)
    client = j.start("TessraOSX")
    j.window(PROJECTS_WINDOW)
    check(not j.windows(LOGIN_WINDOW) and not alerts(j), "no sign-in window and no alert after the restart")
    comments = fake.api().get("/files/%s?fields=comments" % manual["id"])["comments"]["entries"]
    check([c["message"] for c in comments] == ["kept across the restart"], "the comment kept: %r" % comments)
    quit_client(j, client)

    # A service that forgot every token: the stored password signs in again.
    fake = restart(j, fake, "--start-empty")
    client = j.start("TessraOSX")
    j.window(PROJECTS_WINDOW)
    wait_until(lambda: any("POST /oauth/token -> 200" in line for line in fake.requests()), "a new sign-in")
    check(not j.windows(LOGIN_WINDOW) and not alerts(j), "signed in again without asking the user")
    quit_client(j, client)

    # The password changed meanwhile: told, and the form holds what the user typed.
    fake = restart(j, fake, "--start-empty", "--demo-password", "changed-password")
    widgets = j.accessibility()
    client = j.start("TessraOSX")
    alert = wait_until(lambda: alerts(j), "the alert of the refused sign-in")[0]
    alert.key("Return")
    j.window(LOGIN_WINDOW)
    form = widgets.window(client, LOGIN_WINDOW)
    form.wait(role="text", text="^localhost$")
    form.wait(role="text", text="^demo$")
print("1 passed, 0 failed")

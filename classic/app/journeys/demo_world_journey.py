"""scripts/run TessraOSX as a newcomer runs it (its start-up, scripts/start,
on the build's programs), on block storage, the kind of enterprise whose
projects window and search the classic client offers: the fake with the demo
content comes up beside the classic client, signing in as demo in its window
opens the projects window with the projects, choosing the demo project shows
its member (the demo user, under Owner), and a search
from the desktop entry's action finds the demo files (their rows fetch their
thumbnails)."""
import os

from classic_client import repeat_until
from classic_journey import sign_in
from tessra_journey import BIN_DIR, SOURCE_DIR, FakeApi, FakeService, Journey, check, wait_until

with Journey() as j:
    j.display()
    tray = j.tray()
    accessibility = j.accessibility()
    # The fake's request lines go where the failure report shows them.
    fake_log = os.path.join(j.env["XDG_STATE_HOME"], "fake-service.log")
    script = j.start_command("start", [os.path.join(SOURCE_DIR, "scripts", "start"), BIN_DIR, "TessraOSX"],
                             env={"TESSRA_FAKE_LOG": fake_log, "TESSRA_DEMO_STORAGE": "block"})
    script.wait_for_output(r"^Started the fake service .*demo content on block storage.* TessraOSX: sign in .*demo / demo-password",
                           timeout=120)
    api = FakeApi("http://127.0.0.1:8080", "demo", "demo-password", *FakeService.CLASSIC_CLIENT)
    project = api.item_at("Demo Project", root="02")
    check(project is not None, "the fake started by the script has the readable project")

    def requested(pattern):
        with open(fake_log, encoding="utf-8", errors="replace") as handle:
            return [line for line in handle if pattern in line]

    sign_in(j)
    wait_until(lambda: requested("GET /api/v1/enterprises/current -> 200"), "the signed-in client to read its enterprise")

    # The projects window opens by itself after the sign-in with the user's
    # projects, and its volume panel reads the selected project's members.
    window = j.window("^Projects$", timeout=60)
    wait_until(lambda: requested("GET /api/v1/users -> 200"), "the projects window's member list")
    # Choosing the demo project (All Projects opened with the arrow key) fills
    # the member list from the signed-in user's record: its one member, the
    # demo user, under the owners' heading.
    projects = accessibility.window(script, "^Projects$")
    group = projects.wait(role="table cell", name="^All Projects$")
    repeat_until(lambda: (group.click(), window.key("Right")),
                 lambda: projects.find(role="table cell", name="^Demo Project$", showing=True), "the projects listed")
    projects.wait(role="table cell", name="^Demo Project$").click()
    projects.wait(role="label", name="^1 Members?$")
    heading = projects.wait(role="label", name="^Owner$")
    member = projects.wait(role="label", name="^Demo User")
    check(heading.extents()[1] < member.extents()[1], "the demo user is listed below the owners' heading:\n" + projects.dump(30))

    # The desktop entry's Search action, handed to the running client.
    j.start("TessraOSX", "--action=search").wait_exit(60)
    search = j.window("^Search$", timeout=60)
    search.focus()
    search.type("demo")
    search.key("Return")
    wait_until(lambda: requested("GET /api/v1/folders/0/search -> 200"), "the search to ask the service")
    # A hit's row is drawn: it fetches the demo logo's thumbnail.
    logo = api.item_at("Demo Project", "Design", "logo.png", root="02")
    wait_until(lambda: requested("GET /api/v1/files/%s/thumbnail.jpg -> 200" % logo["id"]),
               "the search results to show the demo logo")

print("1 passed, 0 failed")

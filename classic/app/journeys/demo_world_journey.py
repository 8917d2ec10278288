"""scripts/run TessraOSX as a newcomer runs it (its start-up, scripts/start,
on the build's programs), on block storage, the kind of enterprise whose
projects window and search the classic client offers: the fake with the demo
content comes up beside the classic client, signing in as demo in its window
opens the projects window with the projects, choosing the demo project lists
its member (the demo user, under Owner), a recent
event picked in the Recents panel mounts its project, whose files then show
in the volume, and picked again opens the file in the desktop's viewer, and
a search from the desktop entry's action finds the demo files (their rows
fetch their thumbnails), and a hit's File Delivery window picks its
recipient from the demo address book.

Debian has no AFP server, so the mount tracker is the volume tests' stand-in
for gvfs, serving the project's files as the server would; the viewer is a
desktop entry of the journey's, the default for text."""
import json
import os
import re
import shutil
import stat

import dbus
from classic_journey import sign_in
from tessra_journey import BIN_DIR, SOURCE_DIR, FakeApi, FakeService, Journey, check, wait_until


def mirror(api, folder_id, target):
    """The service's tree below a folder, copied to a local folder."""
    os.makedirs(target, exist_ok=True)
    for entry in api.children(folder_id):
        path = os.path.join(target, entry["name"])
        if entry["type"] == "folder":
            mirror(api, entry["id"], path)
        else:
            with open(path, "wb") as handle:
                handle.write(api.download(entry["id"]))


def install_viewer(j):
    """A viewer for text files as the desktop's default: it notes the file it
    was given and shows it in a window titled with the file's name."""
    opened = os.path.join(j.artifacts, "opened.txt")
    viewer = os.path.join(j.artifacts, "viewer")
    with open(viewer, "w") as handle:
        handle.write('#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\nexec xmessage -title "$(basename "$1")" -file "$1"\n'
                     % opened)
    os.chmod(viewer, stat.S_IRWXU)
    applications = os.path.join(j.env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "journey-viewer.desktop"), "w") as handle:
        handle.write("[Desktop Entry]\nType=Application\nName=Viewer\nExec=%s %%f\nMimeType=text/plain;\n" % viewer)
    os.makedirs(j.env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(j.env["XDG_CONFIG_HOME"], "mimeapps.list"), "a") as handle:
        handle.write("[Default Applications]\ntext/plain=journey-viewer.desktop\n")
    return opened


def popup_near(j, button):
    """The Recents popover: the untitled window whose top edge lies just below
    the toolbar button (a popup, which the accessibility bus does not list)."""
    left, top, button_width, button_height = button.extents()
    for window in j.windows("^$"):
        x, y, width, height = window.geometry()
        if abs(y - (top + button_height)) < 40 and x <= left + button_width and x + width >= left:
            return window
    return None


with Journey() as j:
    runtime = j.env["XDG_RUNTIME_DIR"]
    served = os.path.join(j.artifacts, "served")
    record = os.path.join(j.artifacts, "gvfs.jsonl")
    j.start_command("gvfs", ["/usr/bin/python3", os.path.join(SOURCE_DIR, "classic/volumes/tests/fake_gvfs.py"),
                             "--address", j.env["DBUS_SESSION_BUS_ADDRESS"], "--fuse-root", runtime + "/gvfs",
                             "--record", record, "--password", "demo-password",
                             "--contents", "My Folder=" + served])
    bus = dbus.SessionBus()
    wait_until(lambda: bus.name_has_owner("org.gtk.vfs.Daemon"), "the mount tracker on the bus", 30)
    opened = install_viewer(j)
    j.display()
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
    # The user's own projects are folders of the user's AFP volume.
    mirror(api, project["id"], os.path.join(served, "Demo Project"))

    def requested(pattern):
        with open(fake_log, encoding="utf-8", errors="replace") as handle:
            return [line for line in handle if pattern in line]

    sign_in(j)
    wait_until(lambda: requested("GET /api/v1/enterprises/current -> 200"), "the signed-in client to read its enterprise")

    # The projects window opens by itself after the sign-in; All Projects
    # opens to the user's projects, and the volume panel reads the members.
    j.window("^Projects$", timeout=60)
    projects = accessibility.window("TessraOSX", "^Projects$")
    wait_until(lambda: requested("GET /api/v1/users -> 200"), "the projects window's member list")
    projects.wait(role="table cell", name="^All Projects$").click(x=-10)  # its disclosure arrow
    for name in ("My Folder", "Demo Project", "Restricted Project"):
        projects.wait(role="table cell", name="^%s$" % name)
    # Chosen, the demo project's member list shows its one member from the
    # user's record: the demo user, under the owners' heading.
    projects.find(role="table cell", name="^Demo Project$").click()
    projects.wait(role="label", name="^1 Members?$")
    heading = projects.wait(role="label", name="^Owner$")
    member = projects.wait(role="label", name="^Demo User")
    check(heading.extents()[1] < member.extents()[1], "the demo user is listed below the owners' heading:\n" + projects.dump(30))

    # The Recents panel: its first row is the newest event, as the service
    # lists them. Picked, it mounts the event's project and asks to retry;
    # picked again once mounted, its file opens.
    newest = api.get("/events")["entries"][0]["target"]["item"]
    check(newest["project_name"] == "Demo Project" and newest["type"] == "file",
          "the newest demo event names a file of the readable project: %r" % newest)
    recents = projects.find(role="push button", name="^Recents$")
    mounted = os.path.join(j.volumes_root(), "Demo Project")

    def pick_newest_event():
        if popup_near(j, recents) is None:
            recents.click()
        panel = wait_until(lambda: popup_near(j, recents), "the Recents panel", 30)
        wait_until(lambda: requested("GET /api/v1/events -> 200"), "the panel's events")
        _, _, width, _ = panel.geometry()
        panel.click(width // 2, 40)  # the middle of the first row (rows are 80 high)

    pick_newest_event()
    wait_until(lambda: os.path.isdir(mounted), "the event's project mounted at %s" % mounted, 60)
    # The project's files, as the file manager shows the mounted volume.
    shown = sorted(os.listdir(mounted))
    check(shown == sorted(entry["name"] for entry in api.children(project["id"])),
          "the mounted project shows the project's files: %r" % shown)
    mounts = [json.loads(line) for line in open(record)]
    check(any(entry.get("mount", {}).get("volume") == "My Folder" for entry in mounts),
          "gvfs was asked to mount the user's volume: %r" % mounts)

    recents.click()  # closes the panel with its message; the next click brings a new one
    wait_until(lambda: popup_near(j, recents) is None, "the Recents panel closed", 30)
    pick_newest_event()
    name = newest["path"].rsplit("/", 1)[-1]
    viewer = j.window("^%s$" % re.escape(name), timeout=60)
    local = os.path.join(j.volumes_root(), *newest["path"].strip("/").split("/"))
    check(open(opened).read().splitlines()[-1] == local, "the viewer was given the file on the mounted volume")
    with open(local, "rb") as handle:
        check(handle.read() == api.download(newest["id"]), "the opened file holds the item's bytes")
    viewer.key("Return")  # xmessage's Okay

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

    # A hit's File Delivery, from the results' action menu (Open, Open the
    # parent folder, then File Delivery), for the file on the mounted volume.
    results = accessibility.window("TessraOSX", "^Search$")
    results.wait(role="table cell", name="^welcome\\.txt$").click()
    sort = results.find(role="push button", name="^Sort by ")
    action = next(node for node in sort.parent().children() if node.role() == "push button" and not node.name())
    action.click()
    j.xdotool("key", "--clearmodifiers", "Down", "Down", "Down", "Return")
    j.window("^File Delivery$", timeout=60)
    delivery = accessibility.window("TessraOSX", "^File Delivery$")
    delivery.wait(role="label", name="^welcome\\.txt$")
    # The address book, behind the button in the recipient field, lists the
    # demo account's addresses; the one picked becomes a recipient.
    field = next(node for node in delivery.find_all(role="text") if node.find(role="push button") is not None)
    field.find(role="push button").press()

    def address_book():
        for application in accessibility.applications():
            if application.name() == "TessraOSX":
                for window in application.children():
                    if window.find(role="table cell", name="^Address Book$") is not None:
                        return window
        return None
    book = wait_until(address_book, "the address book window", 60)
    for name in ("Berger", "Núñez", "Okafor", "orders@printing\\.example"):
        book.wait(role="table cell", name="^%s$" % name)
    book.find(role="table cell", name="^anna\\.berger@northwind\\.example$").click()
    book.find(role="push button", name="^Select$").press()
    # The recipient's row (its cells are drawn, not read out).
    recipients = next(node for node in delivery.find_all(role="table")
                      if node.find(role="table column header", name="^Email address$") is not None)
    recipients.wait(role="table row header", name="^1$", showing=False)
    delivery.find(role="push button", name="^Cancel$").press()
    j.wait_no_window("^File Delivery$")
    shutil.rmtree(served, ignore_errors=True)

print("1 passed, 0 failed")

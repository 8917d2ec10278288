"""~/Tessra as a user lives in it, through Tessra and TessraFileProvider
against the fake: signed in through Tessra's window, a document saved the
way editors save (a temporary beside it, flushed, renamed over it), moved
into another folder and edited there, each step's bytes checked on the
fake; then Tessra quits from its tray and starts again while the folder
stays mounted and takes edits throughout."""
import os

from tessra_journey import Journey, check, wait_until
from tessra_sign_in import demo_my_folder, sign_in_to_tessra


def editor_save(path, data):
    temporary = os.path.join(os.path.dirname(path), ".goutputstream-%d" % os.getpid())
    with open(temporary, "wb") as handle:
        handle.write(data)
        handle.flush()
        os.fsync(handle.fileno())
    os.rename(temporary, path)


def write(path, data):
    with open(path, "wb") as handle:
        handle.write(data)


with Journey() as j:
    fake = j.fake()
    api = fake.api()
    j.display()
    tray = j.tray()
    provider = j.start("TessraFileProvider")
    client = j.start("Tessra")
    sign_in_to_tessra(j)
    mount = j.path("Tessra")

    mine = demo_my_folder(mount)
    check(os.path.isdir(os.path.join(mine, "Notes")), "Notes beside Welcome.txt")

    def on_fake(names, data, what):
        def holds():
            item = api.item_at(*names)
            return item is not None and api.download(item["id"]) == data
        wait_until(holds, what, 120)

    # An editor's save, twice: the document keeps its place and takes the bytes.
    document = os.path.join(mine, "report.txt")
    write(document, b"first draft\n")
    on_fake(["report.txt"], b"first draft\n", "the new document on the fake")
    for version in (b"second draft\n", b"third draft, longer than the others\n"):
        editor_save(document, version)
        on_fake(["report.txt"], version, "the saved document on the fake")
    wait_until(lambda: not [entry for entry in api.children("01") if entry["name"].startswith(".")],
               "no editor's temporary left on the fake", 120)

    # Moved into Notes, then edited there.
    moved = os.path.join(mine, "Notes", "report.txt")
    os.rename(document, moved)
    write(moved, b"edited after the move\n")
    on_fake(["Notes", "report.txt"], b"edited after the move\n", "the moved and edited document in Notes")
    check(api.item_at("report.txt") is None, "the document left My Folder on the fake")

    # Quitting Tessra leaves the folder mounted and working.
    device = os.stat(mount).st_dev
    tray.wait_item(client).click("Quit Tessra")
    check(client.wait_exit(60) == 0, "Tessra ends with 0 on Quit")
    check(provider.alive() and os.path.ismount(mount), "~/Tessra stays mounted after Tessra quit")
    write(os.path.join(mine, "Notes", "while-closed.txt"), b"written while Tessra was closed\n")
    on_fake(["Notes", "while-closed.txt"], b"written while Tessra was closed\n", "the edit made while Tessra was closed")

    # Tessra starts again signed in; the domain is the same mount, not a new one.
    def domains_added():
        logs = os.path.join(j.env["XDG_STATE_HOME"], "Tessra", "logs")
        text = "".join(open(os.path.join(logs, name), errors="replace").read()
                       for name in os.listdir(logs)) if os.path.isdir(logs) else ""
        return text.count("launchFileProviderExtension(with:) Add domain: ")
    check(domains_added() == 1, "Tessra's log holds the first sign-in's domain")
    again = j.start("Tessra")
    tray.wait_item(again)
    wait_until(lambda: domains_added() == 2, "the domain added again by the new start", 120)
    check(os.path.ismount(mount) and os.stat(mount).st_dev == device, "~/Tessra was never mounted anew")
    editor_save(moved, b"saved after the restart\n")
    on_fake(["Notes", "report.txt"], b"saved after the restart\n", "the save after Tessra's restart")
print("1 passed, 0 failed")

"""~/Tessra as a user lives in it: Tessra started the way a newcomer starts it
(scripts/start, on the build's programs), signed in as demo in its sign-in
window, TessraFileProvider mounting the tree; then an editor's save over a
document (a temporary beside it, flushed, renamed over it), a file moved into
another folder and a file written after the move, and a file in a folder made
a moment before. Each change is on the fake byte for byte, no temporary is
left there, and the mount shows the saved document."""
import os
import subprocess

from tessra_journey import BIN_DIR, SOURCE_DIR, FakeApi, FakeService, Journey, check, wait_until

with Journey() as j:
    j.display()
    tray = j.tray()
    script = j.start_command("start", [os.path.join(SOURCE_DIR, "scripts", "start"), BIN_DIR, "Tessra"],
                             env=j.env)
    script.wait_for_output(r"^Started the fake service .*TessraFileProvider.*~/Tessra", timeout=120)
    api = FakeApi("http://127.0.0.1:8080", "demo", "demo-password", *FakeService.FILE_PROVIDER_CLIENT)
    check(api.item_at("Welcome.txt") is not None, "the fake holds the demo content")

    window = j.window("^Tessra$", timeout=120)
    window.focus()
    window.key("Tab")
    window.type("demo")
    window.key("Tab")
    window.type("demo-password")
    window.key("Return")

    mount = j.path("Tessra")
    wait_until(lambda: os.path.ismount(mount), "the file system to be mounted at ~/Tessra", 120)

    def find(name):
        for folder, _, files in os.walk(mount):
            if name in files:
                return os.path.join(folder, name)
        return None
    welcome = wait_until(lambda: find("Welcome.txt"), "the demo tree under ~/Tessra", 120)
    home = os.path.dirname(welcome)

    def sh(command):
        subprocess.run(["/bin/sh", "-c", "set -e; " + command], check=True, cwd=home)

    def on_fake(*names, data):
        def arrived():
            item = api.item_at(*names)
            return item is not None and api.download(item["id"]) == data
        wait_until(arrived, "%s on the fake with the saved bytes" % "/".join(names), 120)

    # An editor's save over the document.
    saved = b"edited in an editor\n" * 100
    with open(j.path("saved.txt"), "wb") as handle:
        handle.write(saved)
    sh("cp '%s' .goutputstream-A1B2C3 && sync .goutputstream-A1B2C3 && mv -f .goutputstream-A1B2C3 Welcome.txt"
       % j.path("saved.txt"))
    on_fake("Welcome.txt", data=saved)

    # A move into another folder, and a file written after it.
    sh("mkdir moved-from moved-to && printf 'going' > moved-from/a.txt")
    on_fake("moved-from", "a.txt", data=b"going")
    sh("mv moved-from/a.txt moved-to/ && printf 'after the move' > moved-to/after.txt")
    on_fake("moved-to", "a.txt", data=b"going")
    on_fake("moved-to", "after.txt", data=b"after the move")

    # A file in a folder made a moment before.
    sh("mkdir fresh && printf 'inside' > fresh/f.txt")
    on_fake("fresh", "f.txt", data=b"inside")

    names = [entry["name"] for entry in api.children("01")]
    check(not any(name.startswith(".goutputstream") for name in names), "no temporary on the fake: %r" % names)
    with open(welcome, "rb") as handle:
        check(handle.read() == saved, "~/Tessra shows the saved document")

    item = tray.wait_item()
    item.click("Quit Tessra")
    check(script.wait_exit(60) is not None, "scripts/start ends with Tessra")
print("1 passed, 0 failed")

"""scripts/run Tessra as a newcomer runs it (its start-up, scripts/start, on
the build's programs): the fake with the demo content and TessraFileProvider
come up beside Tessra; signing in as demo in the sign-in window mounts the
demo tree at ~/Tessra, whose files read back their bytes, a file copied in
arrives on the fake byte for byte, and when the program ends the mount and
its peers are gone."""
import os
import shutil
import signal
import subprocess

from tessra_journey import BIN_DIR, SOURCE_DIR, FakeApi, FakeService, Journey, check, wait_until

with Journey() as j:
    j.display()
    tray = j.tray()
    # The fake's request lines go where the failure report shows them.
    fake_log = os.path.join(j.env["XDG_STATE_HOME"], "fake-service.log")
    script = j.start_command("start", [os.path.join(SOURCE_DIR, "scripts", "start"), BIN_DIR, "Tessra"],
                             env={"TESSRA_FAKE_LOG": fake_log})
    script.wait_for_output(r"^Started the fake service .*TessraFileProvider.*~/Tessra", timeout=120)
    api = FakeApi("http://127.0.0.1:8080", "demo", "demo-password", *FakeService.FILE_PROVIDER_CLIENT)
    welcome = api.item_at("Welcome.txt")
    check(welcome is not None, "the fake started by the script holds the demo content")
    expected = api.download(welcome["id"])

    # The sign-in window: Domain is filled in and has the focus; then Account
    # and Password, and on past Team name and the web page's button to Sign In.
    window = j.window("^Tessra$", timeout=120)
    window.key("Tab")
    window.type("demo")
    window.key("Tab")
    window.type("demo-password")
    window.key("Tab", "Tab", "Tab", "space")

    mount = j.path("Tessra")
    wait_until(lambda: os.path.ismount(mount), "the file system to be mounted at ~/Tessra", 120)

    def find(name):
        for folder, _, files in os.walk(mount):
            if name in files:
                return os.path.join(folder, name)
        return None
    shown = wait_until(lambda: find("Welcome.txt"), "the demo tree under ~/Tessra", 120)
    listing = subprocess.run(["ls", os.path.dirname(shown)], capture_output=True, text=True, check=True).stdout
    for name in ("Welcome.txt", "Notes", "Photos", "Many files"):
        check(name in listing.split("\n"), "ls lists %r beside Welcome.txt: %r" % (name, listing))
    read = subprocess.run(["cat", shown], capture_output=True, check=True).stdout
    check(read == expected, "cat gives the demo file's bytes")

    # A file copied in is uploaded and downloads again byte for byte.
    payload = os.urandom(200000)
    source = j.path("upload.bin")
    with open(source, "wb") as handle:
        handle.write(payload)
    subprocess.run(["cp", source, os.path.join(os.path.dirname(shown), "upload.bin")], check=True)
    uploaded = wait_until(lambda: api.item_at("upload.bin"), "the copied file on the fake", 120)
    check(api.download(uploaded["id"]) == payload, "the uploaded file downloads byte-identical")

    # Quitting Tessra ends the script, its peers and the mount.
    item = tray.wait_item()
    item.click("Quit Tessra")
    check(script.wait_exit(60) is not None, "scripts/start ends with Tessra")
    check(not os.path.ismount(mount), "~/Tessra is unmounted when the script ends")
print("1 passed, 0 failed")

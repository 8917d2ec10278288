"""The harness's own peers against shipped programs: the fake answers a
sign-in, a program's window is found by its title on Xvfb, and a tray menu
item is clicked over the status item's D-Bus menu."""
import signal

from tessra_journey import FakeService, Journey, check

with Journey() as j:
    fake = j.fake()
    api = fake.api(client=FakeService.FILE_PROVIDER_CLIENT)
    check(any(entry["type"] == "folder" for entry in api.children("02")) or api.children("02") == [],
          "the projects listing answers")

    j.display()
    classic = j.start("TessraOSX")
    j.window("^Log in to TESSRA$")
    classic.signal(signal.SIGTERM)
    check(classic.wait_exit(30) is not None, "TessraOSX ends on SIGTERM")

    tray = j.tray()
    client = j.start("Tessra")
    item = tray.wait_item(client)
    item.click("Quit Tessra")
    status = client.wait_exit(30)
    check(status == 0, "Tessra ends cleanly on Quit (status %s)" % status)
print("1 passed, 0 failed")

"""The harness's own peers against shipped programs: the fake answers a
sign-in, a program's window is found by its title on Xvfb, its widgets are
read and pressed over the accessibility bus, and a tray menu item is clicked
over the status item's D-Bus menu."""
import signal

from tessra_journey import FakeService, Journey, check, wait_until

with Journey() as j:
    fake = j.fake()
    api = fake.api(client=FakeService.FILE_PROVIDER_CLIENT)
    check(any(entry["type"] == "folder" for entry in api.children("02")) or api.children("02") == [],
          "the projects listing answers")

    j.display()
    accessibility = j.accessibility()
    classic = j.start("TessraOSX")
    j.window("^Log in to TESSRA$").focus()
    login = accessibility.window(classic, "^Log in to TESSRA$")
    fields = login.find_all(role="(password )?text", showing=True)
    # The server as a user types it: the development hosts table's name for the fake.
    check([field.text() for field in fields][:1] == ["localhost"],
          "the sign-in window's first field holds the server:\n" + login.dump())
    fields[1].type("demo")
    login.find(role="password text").type("demo-password")
    login.wait(role="push button", name="^Log-In$").press()
    wait_until(lambda: any("/enterprises/current" in line for line in fake.requests()),
               "the sign-in pressed over the accessibility bus to reach the fake", timeout=90)
    j.wait_no_window("^Log in to TESSRA$")
    classic.signal(signal.SIGTERM)
    check(classic.wait_exit(30) is not None, "TessraOSX ends on SIGTERM")

    tray = j.tray()
    client = j.start("Tessra")
    item = tray.wait_item(client)
    item.click("Quit Tessra")
    status = client.wait_exit(30)
    check(status == 0, "Tessra ends cleanly on Quit (status %s)" % status)
print("1 passed, 0 failed")

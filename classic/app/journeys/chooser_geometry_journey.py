"""The choose-item window comes back at the size and place the user left
it after Quit and a new start (which signs in with the stored login)."""
from classic_client import check_ends
from tessra_journey import Journey, wait_until

with Journey() as j:
    j.display()
    fake = j.fake("--demo-storage-type", "OBJECT STORAGE")
    client = j.start("TessraOSX")
    j.sign_in_classic(fake)
    j.start("TessraOSX", "--action=download")
    chooser = j.window("^Select a target$")
    j.xdotool("windowsize", chooser.id, "700", "610")
    j.xdotool("windowmove", chooser.id, "150", "120")
    wait_until(lambda: tuple(chooser.geometry()[2:]) == (700, 610), "the window at the user's size")
    left = chooser.geometry()
    j.run(["TessraOSX", "--action=quit"])
    check_ends(client, 10, "the launcher's Quit")

    seen = len(fake.requests())
    client = j.start("TessraOSX")
    wait_until(lambda: any("/enterprises/current" in line for line in fake.requests()[seen:]), "the stored sign-in")
    j.start("TessraOSX", "--action=download")
    again = j.window("^Select a target$")
    wait_until(lambda: again.geometry() == left, "the chooser back at %r (now %r)" % (left, again.geometry()))
print("1 passed, 0 failed")

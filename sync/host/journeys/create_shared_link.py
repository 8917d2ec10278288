"""A shared link from each of Tessra's three ways in: the file manager's
"Open With" hand-over (twice: the second finds the window open), the tray's
"Create Shared Link…" (the first time after the window that explains the
file manager's entry), and the file manager's action on a file under
~/Tessra. Each opens the create-shared-link window, and a link is made on
the fake."""
import os

from tessra_journey import Journey, check, wait_until
from tessra_sign_in import create_link, new_window, sign_in_to_tessra, wait_for_links

with Journey() as j:
    atspi = j.accessibility()
    fake = j.fake()
    j.display()
    tray = j.tray()
    provider = j.start("TessraFileProvider")
    client = j.start("Tessra")
    sign_in_to_tessra(j)
    mount = j.path("Tessra")
    wait_until(lambda: os.path.isdir(mount) and len(os.listdir(mount)) > 0, "the account's files under ~/Tessra", 120)

    # The file manager's "Open With" entry, twice.
    report = j.path("report.txt")
    with open(report, "w") as handle:
        handle.write("quarterly numbers\n")
    j.run(["Tessra", "--publish-file-link", "file://" + report])
    window = j.window("^Create shared link$")
    j.run(["Tessra", "--publish-file-link", "file://" + report])
    client.wait_for_output(r"Exist window")
    create_link(j, window)
    wait_for_links(fake, 1)

    # The tray's "Create Shared Link…": the first time, what the file manager's
    # entry does; then the file chooser, then the window.
    item = tray.wait_item(client)
    item.click("Create Shared Link…")
    explanation = atspi.window(client, "^Sharing from the file manager$")
    explanation.wait(role="label", name="Open With")
    before = {window.id for window in j.windows()}
    explanation.wait(role="push button", name="^Close$").press()
    chooser = new_window(j, before, "the file chooser")
    chooser.type(report)
    chooser.key("Return")
    window = j.window("^Create shared link$")
    create_link(j, window)
    wait_for_links(fake, 2)

    # The file manager's action on a file of the account, through the file provider.
    shared = None
    for folder, _, files in os.walk(mount):
        if files:
            shared = os.path.join(folder, sorted(files)[0])
            break
    check(shared, "a file under ~/Tessra")
    j.run(["tessra-fp-action", "com.harrowfield.tessra.macos.fileprovider.action.create.link", shared])
    window = j.window("^Create shared link$")
    create_link(j, window)
    wait_for_links(fake, 3)
print("1 passed, 0 failed")

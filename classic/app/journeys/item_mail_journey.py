"""A file delivery sent from the file manager through the item mail window,
for a file on the mounted personal folder: the user is told that it is being
sent, and once the service has sent it the push server's event reaches the
user as the "completed" notification."""
import os

from classic_client import BLOCK_STORAGE, mount_personal_folder, start_mount_tracker, start_signed_in, wait_projects_listed
from tessra_journey import Journey, check, wait_until

with Journey() as j:
    j.push_server()
    start_mount_tracker(j)
    fake = j.fake(*BLOCK_STORAGE)
    shown = j.notifications()
    j.display()
    widgets = j.accessibility()
    # The file manager has loaded its extension before the user signs in.
    j.start("TessraFinderSync")
    j.wait_bus_name("com.harrowfield.TessraOSX.FinderSync")
    client, projects = start_signed_in(j)
    wait_projects_listed(fake)
    # Signed in, the client subscribes to the user's channel on the push server.
    wait_until(lambda: any("/pusher/auth" in line for line in fake.requests()), "the push channel's authorisation",
               timeout=90)
    volume = mount_personal_folder(j, projects)[0]

    welcome = os.path.join(j.volumes_root(), volume, "Welcome.txt")
    # The file manager shows the command once the extension knows the volume is mounted.
    wait_until(lambda: "itemMailAction:" in j.run(["TessraFinderSync", "--menu", welcome]).stdout,
               "File Delivery in the file manager's menu for %s" % welcome, interval=0.5)
    j.run(["TessraFinderSync", "--perform", "itemMailAction:", welcome])
    mail = widgets.window(client, "^File Delivery")
    window = j.window("^File Delivery").focus()
    # The recipient's address, the first field below "Recipients", added to the list; then Send.
    mail.wait(role="text").type("recipient@example.com")
    mail.wait(role="push button", name="^Add$").press()
    mail.wait(role="table row header", name="^1$", showing=False)  # the recipient's row in the list
    mail.wait(role="push button", name="^Send$").press()

    shown.wait_for("^Start sending the File Delivery$", "^Notify you after sending the File Delivery")
    shown.wait_for("^Sending the File Delivery was completed$", "^Subject: ", timeout=90)
    check("POST /api/v1/item_mails" in "\n".join(fake.requests()), "the delivery reached the service")
    window.wait_gone()
    check(client.alive(), "the client still runs")
print("1 passed, 0 failed")

"""A file delivery sent from the file manager through the item mail window:
the user is told that it is being sent, and once the service has sent it the
push server's event reaches the user as the "completed" notification."""
import os

from tessra_journey import Journey, check, wait_until

with Journey() as j:
    j.push_server()
    fake = j.fake("--demo-storage-type", "OBJECT STORAGE", "--demo-product-type", "0")
    shown = j.notifications()
    j.display()
    client = j.start("TessraOSX")
    j.sign_in_classic(fake)
    # Signed in, the client subscribes to the user's channel on the push server.
    wait_until(lambda: any("/pusher/auth" in line for line in fake.requests()), "the push channel's authorisation",
               timeout=90)

    j.start("TessraFinderSync")
    j.wait_bus_name("com.harrowfield.TessraOSX.FinderSync")
    welcome = os.path.join(j.volumes_root(), "Demo Project", "Documents", "welcome.txt")
    j.run(["TessraFinderSync", "--perform", "itemMailAction:", welcome])
    window = j.window("^File Delivery")
    _, _, width, height = window.geometry()
    # The recipient in the address field below the summary, then Send, the
    # footer's last button.
    window.click(200, 183)
    window.type("recipient@example.com").key("Return")
    window.click(width - 60, height - 32)

    shown.wait_for("^Start sending the File Delivery$", "^Notify you after sending the File Delivery")
    done = shown.wait_for("^Sending the File Delivery was completed$", "^Subject: ", timeout=90)
    check("POST /api/v1/item_mails" in "\n".join(fake.requests()), "the delivery reached the service")
    window.wait_gone()
    check(client.alive(), "the client still runs")
print("1 passed, 0 failed")

"""A Direct File Delivery followed from the projects window: a local file
chosen for a delivery (the Development menu's composer: the build users get
has no road to it) is sent, its window is closed while it runs, and the
projects window's Direct File Delivery button shows it in the delivery list;
once the service has it the user is told so."""
import os

from classic_client import BLOCK_STORAGE, send_direct_delivery, start_signed_in, wait_projects_listed
from tessra_journey import Journey, check

with Journey() as j:
    # The service answers the delivery late, so it still runs when the list is opened.
    fake = j.fake(*BLOCK_STORAGE, "--fault", "POST /api/v1/item_mails/direct:delay:20000")
    shown = j.notifications()
    j.display()
    widgets = j.accessibility()
    client, projects = start_signed_in(j)
    wait_projects_listed(fake)
    survey = j.path("survey.bin")
    with open(survey, "wb") as handle:
        handle.write(os.urandom(2000000))

    window = widgets.window(client, "^Projects$")
    send_direct_delivery(j, widgets, client, window, survey)

    j.window("^Projects$").focus()
    popups = widgets.popups()
    window.wait(role="push button", name="^Direct File Delivery$").press()
    listed = popups.wait(role="label", name="^survey.bin$")
    check(listed.find(role="table row header", name="^1$") and not listed.find(role="label", name="^No items$",
                                                                              showing=True),
          "the list shows one delivery, not its empty text:\n" + listed.dump())
    # The window is gone, so the outcome comes as a notification naming the file.
    shown.wait_for("^Sending the File Delivery was completed$", "survey.bin", timeout=120)
    check(client.alive(), "the client still runs")
print("1 passed, 0 failed")

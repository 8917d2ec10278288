"""Signing out of Tessra ends what the process could do for the account:
signed in as demo, the create-shared-link window (its default title in
English, dated in the user's time zone, read over the accessibility bus) and
the search window are open; after `Tessra --action=logout` both are gone, and
the search and share commands are answered that nobody is signed in and
reach nothing at the fake."""
import datetime
import os
import re
import zoneinfo

from tessra_journey import Journey, check, wait_until
from tessra_sign_in import sign_in_to_tessra

# A zone far from Tokyo's, so that the title's day is the user's.
ZONE = "America/Los_Angeles"

with Journey() as j:
    atspi = j.accessibility()
    fake = j.fake()
    j.display()
    j.env["TZ"] = ZONE
    provider = j.start("TessraFileProvider")
    client = j.start("Tessra")
    sign_in_to_tessra(j)
    mount = j.path("Tessra")
    wait_until(lambda: os.path.isdir(mount) and len(os.listdir(mount)) > 0, "the account's files under ~/Tessra", 120)

    report = j.path("report.txt")
    with open(report, "w") as handle:
        handle.write("quarterly numbers\n")
    j.run(["Tessra", "--publish-file-link", "file://" + report])
    share = j.window("^Create shared link$")
    form = atspi.window(client, r"^Create shared link$")
    today = datetime.datetime.now(zoneinfo.ZoneInfo(ZONE)).strftime("%Y-%m-%d")
    title = form.wait(role="text", text=r"^File link \d{4}-\d{2}-\d{2}$")
    check(title.text() == "File link " + today, "the default title %r is the user's day %s" % (title.text(), today))

    before_search = {window.id for window in j.windows()}
    j.run(["Tessra", "--action=search"])
    search = wait_until(lambda: [w for w in j.windows() if w.id not in before_search and w.title() == "Tessra"],
                        "the search window")[0]

    j.run(["Tessra", "--action=logout"])
    share.wait_gone(60)
    search.wait_gone(60)
    wait_until(lambda: any(re.search(r"^Tessra$", w.title()) for w in j.windows()), "the sign-in window", 60)
    settled = len(fake.requests())

    j.run(["Tessra", "--action=search"])
    j.run(["Tessra", "--publish-file-link", "file://" + report])
    application = atspi.application(client)
    wait_until(lambda: len(application.find_all(role="label", name=r"^Nobody is signed in to Tessra\.$",
                                                showing=True)) >= 2,
               "both commands answered that nobody is signed in", 60)
    check(not any(w.title() == "Create shared link" for w in j.windows()), "no create-shared-link window")
    after = fake.requests()[settled:]
    reached = [line for line in after if re.search(r"/api/v1/(items/search|shared_links|uploads)", line)]
    check(not reached, "nothing of the account reached the fake after the sign-out: %r" % reached)
    check(client.alive(), "Tessra goes on running, signed out")
print("1 passed, 0 failed")

"""A folder download whose listing the service keeps refusing with 429: the
Download List opens with room for whole rows, its row says the service is
busy while it keeps trying, and the row's Cancel ends it at once with the
state text an upload's row uses."""
import re

from classic_journey import download_first_project, shoot, sign_in
from tessra_journey import Journey, JourneyFailure, check, wait_until

with Journey() as j:
    j.display()
    accessibility = j.accessibility()
    fake = j.fake("--fault", "GET /api/v1/folders/{id}:error:429")
    classic = j.start("TessraOSX")
    sign_in(j)
    j.start("TessraOSX", "--action=download")
    chooser = j.window("^Select a target$")
    try:
        download_first_project(j, fake, chooser)
    except JourneyFailure:
        print("screenshot:", shoot(j, "chooser"))
        raise
    downloads = accessibility.window(classic, "^Download List$")
    _, _, width, height = j.window("^Download List$").geometry()
    check(width >= 480 and height >= 4 * 106, "the list shows whole rows, not a sliver: %dx%d" % (width, height))
    downloads.wait(role="label", text=r"^The service is busy\. Trying again…$", timeout=120)
    refused = [line for line in fake.requests() if re.search(r"GET /api/v1/folders/[0-9]+(\?|\s|$)", line)]
    check(len(refused) >= 3, "a few tries before the row says so: %r" % refused)

    downloads.wait(role="push button", name="^Cancel$").press()
    downloads.wait(role="label", text="^Cancel$", timeout=30)
    check(downloads.find(role="label", text="busy") is None, "the busy text is gone")
    check(classic.alive(), "the client runs on")
print("1 passed, 0 failed")

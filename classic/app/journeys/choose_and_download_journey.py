"""A newcomer without a Downloads folder opens the choose-item window from the
launcher's Download action, opens Projects and picks a project with the
mouse: the click enables Download, the Downloads folder is made and the
project's files arrive whole."""
import os

from classic_journey import download_first_project, shoot, sign_in
from tessra_journey import Journey, JourneyFailure, check, wait_until

with Journey() as j:
    j.display()
    fake = j.fake()
    api = fake.api()
    manual = api.item_at("Demo Project", "Demo manual.pdf", root="02")
    check(manual is not None, "the demo project holds the manual")
    downloads = j.path("Downloads")
    check(not os.path.exists(downloads), "a newcomer without a Downloads folder")

    classic = j.start("TessraOSX")
    sign_in(j)
    j.start("TessraOSX", "--action=download")
    chooser = j.window("^Select a target$")
    wait_until(lambda: os.path.isdir(downloads), "the Downloads folder made when the window opens", 30)
    try:
        download_first_project(j, fake, chooser)
    except JourneyFailure:
        print("screenshot:", shoot(j, "chooser"))
        raise
    target = os.path.join(downloads, "Demo Project", "Demo manual.pdf")
    expected = api.download(manual["id"])
    wait_until(lambda: os.path.isfile(target) and os.path.getsize(target) == len(expected),
               "the manual in ~/Downloads/Demo Project", 120)
    with open(target, "rb") as handle:
        check(handle.read() == expected, "the downloaded manual is byte-identical")
print("1 passed, 0 failed")

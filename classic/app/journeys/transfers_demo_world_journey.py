"""scripts/run TessraOSX on object storage, the kind of enterprise whose
transfers the classic client offers, as a newcomer runs it (its start-up,
scripts/start, on the build's programs): signed in as demo, a file sent
from the file manager's Upload command lands in My Folder through the
choose-item window, the launcher's Download action shows it there beside the
readable project and its files, and downloading it again gives the same bytes in
~/Downloads."""
import os

from classic_journey import sign_in
from tessra_journey import BIN_DIR, SOURCE_DIR, FakeApi, FakeService, Journey, JourneyFailure, check, wait_until


def cell(chooser, name):
    """The choose-item tree's row named `name`, once it shows."""
    return chooser.wait(role="table cell", name="^%s$" % name, timeout=60)


with Journey() as j:
    j.display()
    accessibility = j.accessibility()
    fake_log = os.path.join(j.env["XDG_STATE_HOME"], "fake-service.log")
    script = j.start_command("start", [os.path.join(SOURCE_DIR, "scripts", "start"), BIN_DIR, "TessraOSX"],
                             env={"TESSRA_FAKE_LOG": fake_log, "TESSRA_DEMO_STORAGE": "object"})
    script.wait_for_output(r"^Started the fake service .*demo content on object storage.* TessraOSX: sign in "
                           r".*demo / demo-password", timeout=120)
    api = FakeApi("http://127.0.0.1:8080", "demo", "demo-password", *FakeService.CLASSIC_CLIENT)
    sign_in(j)

    # A file of the user's, sent from the file manager to My Folder.
    name = "field notes é.bin"
    original = os.path.join(j.path("Desktop"), name)
    os.makedirs(os.path.dirname(original))
    data = os.urandom(700 * 1024)
    with open(original, "wb") as handle:
        handle.write(data)
    j.start("TessraFinderSync")
    j.wait_bus_name("com.harrowfield.TessraOSX.FinderSync")
    j.run(["TessraFinderSync", "--perform", "uploadAction:", original])
    j.window("^Select a target$", timeout=60)
    # The window read as a screen reader reads it (the script started the client).
    chooser = accessibility.window("TessraOSX", "^Select a target$")
    try:
        cell(chooser, "My Folder").click()
        chooser.wait(role="push button", name="^Upload$").press()
    except JourneyFailure:
        print(chooser.dump(12))
        raise
    uploaded = wait_until(lambda: api.child("01", name), "%s in My Folder on the service" % name, 120, interval=1)
    check(api.download(uploaded["id"]) == data, "the uploaded file is byte-identical on the service")

    # The launcher's Download action: My Folder shows the file, Projects the
    # readable project with its files.
    j.start("TessraOSX", "--action=download").wait_exit(60)
    j.window("^Select a target$", timeout=60)
    chooser = accessibility.window("TessraOSX", "^Select a target$")
    try:
        cell(chooser, "Projects").click(2)
        cell(chooser, "Demo Project").click(2)
        for shown in ("Documents", "Design", "Demo manual.pdf"):
            cell(chooser, shown)
        # The project without permissions has nothing to download.
        check(chooser.find(role="table cell", name="^Restricted Project$") is None,
              "the project without permissions is left out")
        cell(chooser, "My Folder").click(2)
        cell(chooser, name).click()
        chooser.wait(role="push button", name="^Download$").press()
    except JourneyFailure:
        print(chooser.dump(12))
        raise
    target = j.path("Downloads", name)
    wait_until(lambda: os.path.isfile(target) and os.path.getsize(target) == len(data),
               "%s whole in ~/Downloads" % name, 120)
    with open(target, "rb") as handle:
        check(handle.read() == data, "the file downloaded again is byte-identical")
print("1 passed, 0 failed")

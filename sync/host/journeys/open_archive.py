"""An archive opened as a newcomer opens it: `scripts/start <bin> Tessra
"<path with spaces>/demo photos.tessrazip"` (scripts/run Tessra's set-up)
extracts it beside itself through the unarchive service, which the bus
starts from the build's service file. Opened again, the folder is there: the
alert reads in English over the accessibility bus, as TessraUnarchiver's does."""
import os
import subprocess

from tessra_journey import BIN_DIR, SOURCE_DIR, Journey, check, wait_until

with Journey() as j:
    atspi = j.accessibility()
    j.display()
    folder = j.path("My Folder", "Archives")
    source = j.path("packed")
    os.makedirs(os.path.join(source, "demo photos"))
    os.makedirs(folder)
    with open(os.path.join(source, "demo photos", "readme.txt"), "w") as handle:
        handle.write("Extracted from the demo archive.\n")
    archive = os.path.join(folder, "demo photos.tessrazip")
    subprocess.run(["tar", "--format=ustar", "-cf", archive, "-C", source, "demo photos"], check=True)
    destination = os.path.join(folder, "demo photos")

    def extracted():
        for place, _, files in os.walk(destination):
            if "readme.txt" in files:
                return os.path.join(place, "readme.txt")
        return None
    services = os.path.join(j.env["XDG_DATA_HOME"], "dbus-1", "services")

    def open_with_script():
        return j.start_command("start", [os.path.join(SOURCE_DIR, "scripts", "start"), BIN_DIR, "Tessra", archive])

    script = open_with_script()
    readme = wait_until(extracted, "the archive extracted beside itself", 120)
    with open(readme) as handle:
        check(handle.read() == "Extracted from the demo archive.\n", "the extracted file holds the archive's bytes")
    check(script.wait_exit(120) is not None, "Tessra ends once the archive is extracted, and the script with it")
    check(not os.path.exists(os.path.join(services, "com.harrowfield.tessra.macos.unarchiver.service")),
          "the script takes the build's service file back")

    # Again: the folder is in the way, and Tessra says so in English.
    script = open_with_script()
    alert = atspi.application("Tessra", timeout=120).wait(
        role="label", name=r"^A folder of the same name is already where the archive extracts$", timeout=120)
    check(alert is not None, "the unarchive window's alert in English")
    window = atspi.window("Tessra", r"^Tessra$")
    check(window.find(role="push button", name=r"^Cancel$") is not None, "the Cancel button reads in English")
    application = atspi.application("Tessra")
    application.wait(role="label", name=r"^Delete the folder of the same name, then try again\.$")
    application.wait(role="push button", name=r"^&?OK$").press()
    check(script.wait_exit(120) is not None, "Tessra ends once the alert is answered")

    # The stand-alone unarchiver, on the same archive.
    unarchiver = j.start("TessraUnarchiver", archive)
    own = atspi.application(unarchiver)
    own.wait(role="label", name=r"^Cannot extract$", timeout=120)
    own.wait(role="label", name=r"^A folder of the same name as the destination is already there\.$")
    own.wait(role="push button", name=r"^&?OK$").press()
    check(unarchiver.wait_exit(120) is not None, "TessraUnarchiver ends once the alert is answered")
print("1 passed, 0 failed")

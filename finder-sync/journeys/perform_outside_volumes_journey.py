"""The file manager's commands on the service's items, asked for files that
are not on a mounted volume (/etc/shadow, a path climbing out of one): the
extension answers an error and hands nothing to the classic client."""
import glob
import os

from tessra_journey import Journey, check, wait_until

with Journey() as j:
    extension = j.start("TessraFinderSync")
    wait_until(lambda: j.run(["TessraFinderSync", "--menu", "/"], check_status=False).returncode == 0,
               "TessraFinderSync on the bus", 30)
    volumes = os.path.join(j.env["XDG_RUNTIME_DIR"], "tessra", "Volumes")
    for action in ("itemMailAction:", "shareLinkAction:", "viewOnWebAction:", "commentAction:", "metaDataAction:"):
        for path in ("/etc/shadow", "/proc/self/environ", volumes + "/My Folder/../../../../etc/passwd"):
            done = j.run(["TessraFinderSync", "--perform", action, path], check_status=False)
            check(done.returncode != 0, "%s %s was answered as done" % (action, path))
            check("mounted TESSRA volume" in done.stderr, "the answer says why: %r" % done.stderr)
    # The classic client's old app group, with or without the identifier prefix.
    handed = os.path.join(j.env["XDG_DATA_HOME"], "*group.com.harrowfield.TessraOSX", "wormhole", "selection.archive")
    check(not glob.glob(handed), "nothing was handed to the classic client")

    # A file on a volume goes through.
    done = j.run(["TessraFinderSync", "--perform", "commentAction:", volumes + "/My Folder/report.pdf"])
    wait_until(lambda: glob.glob(handed), "the command handed over", 30)
    check(extension.alive(), "the extension still runs")
print("1 passed, 0 failed")

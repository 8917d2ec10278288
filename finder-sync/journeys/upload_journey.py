"""An upload chosen in the file manager: the extension's "Upload" command,
through its real program, opens the client's destination window in upload
mode, and the chosen folder arrives on the service."""
import os

from tessra_journey import Journey, check, wait_until
from uploads import choose_my_folder, make_folder, stored_file

with Journey() as j:
    fake = j.fake("--demo-storage-type", "OBJECT STORAGE", "--demo-product-type", "0")
    j.display()
    client = j.start("TessraOSX")
    j.sign_in_classic(fake)

    # A name My Folder does not hold yet (the demo content has a "Reports").
    contents = {"summary.txt": b"the year in short\n", os.path.join("2026", "q4.csv"): os.urandom(300000)}
    folder = make_folder(j, "Field survey", contents)

    j.start("TessraFinderSync")
    j.wait_bus_name("com.harrowfield.TessraOSX.FinderSync")
    j.run(["TessraFinderSync", "--perform", "uploadAction:", folder])
    choose_my_folder(j)

    api = fake.api()
    for name, data in contents.items():
        stored = wait_until(lambda: stored_file(api, "/Field survey/" + name), "%s in My Folder" % name, 120, interval=1)
        check(api.download(stored["id"]) == data, "%s arrived whole" % name)
    check(client.alive(), "the client still runs")
print("1 passed, 0 failed")

"""A file copied into ~/Tessra after the service signed the user out:
TessraFileProvider shows the action program's sign-in view, Authenticate
there signs in again through Tessra, and the waiting file then reaches the
fake byte for byte."""
import os
import re
import subprocess
import urllib.request

from tessra_journey import Journey, check, wait_until
from tessra_sign_in import demo_my_folder, LOCAL_DOMAIN, sign_in_to_tessra

with Journey() as j:
    fake = j.fake()
    j.display()
    atspi = j.accessibility()
    j.tray()
    j.start("TessraFileProvider")
    j.start("Tessra")
    sign_in_to_tessra(j)
    mount = j.path("Tessra")

    my_folder = demo_my_folder(mount)

    # The service forgets every sign-in.
    revoke = urllib.request.Request(fake.base + "/_fake/revoke_tokens", data=b"", method="POST")
    with urllib.request.urlopen(revoke, timeout=30) as answer:
        check(answer.status == 200, "the fake revokes its tokens")

    payload = os.urandom(150000)
    source = j.path("pending.bin")
    with open(source, "wb") as handle:
        handle.write(payload)
    subprocess.run(["cp", source, os.path.join(my_folder, "pending.bin")], check=True)

    # The sign-in view, in a window of its own.
    window = j.window("^Sign in to %s$" % LOCAL_DOMAIN, timeout=120)
    view = atspi.window(window.pid(), "^Sign in to ")
    window.focus()
    view.wait(role="text", text=LOCAL_DOMAIN)
    fields = [field for field in view.find_all(role="text", showing=True) if field.text() != LOCAL_DOMAIN]
    check(len(fields) == 1, "one user-name field beside the server's: %s" % view.dump())
    # The account's user is filled in, and the view says why it is there: only the password is asked.
    check(fields[0].text() == "demo", "the signed-in user is filled in: %r" % fields[0].text())
    view.wait(role="label", name=r"^Your sign-in to %s has ended\." % re.escape(LOCAL_DOMAIN))
    view.wait(role="password text").type("demo-password")
    view.wait(role="push button", name="^Authenticate$").press()
    window.wait_gone(120)

    api = fake.api()
    uploaded = wait_until(lambda: api.item_at("pending.bin"), "the pending file on the fake", 180)
    check(api.download(uploaded["id"]) == payload, "the pending file arrives byte for byte")
print("1 passed, 0 failed")

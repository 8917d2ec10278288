"""A newcomer signs in to the classic client and logs out again: the files the
programs made are the user's alone, no file holds the password or a token,
and after Log-Out no password is left in the keyring."""
import json
import os
import stat
import subprocess

from classic_journey import click_tray, sign_in
from tessra_journey import Journey, check, wait_until

SHARED_GROUP = "K4T9WQ2ZRM.com.harrowfield.tessra.macos.keychain.shared"
PASSWORD = "demo-password"


def secret(service, account, group):
    done = subprocess.run(["secret-tool", "lookup", "service", service, "account", account, "access-group", group],
                          capture_output=True, timeout=30)
    return done.stdout


def roots(j):
    names = ["HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"]
    return sorted({j.env[name] for name in names if j.env.get(name)})


def snapshot(j):
    found = {}
    for root in roots(j):
        for folder, folders, files in os.walk(root):
            for name in folders + files:
                path = os.path.join(folder, name)
                found[path] = os.lstat(path).st_mode
    return found


# Made by the desktop's own tools on the programs' behalf, public by nature:
# the login item's desktop entry and the scheme handlers' list.
PUBLIC = ("/autostart", "/autostart/com.harrowfield.TessraOSXLauncher.desktop", "/mimeapps.list")
# The keyring daemon's encrypted store.
NOT_OURS = ("/keyrings",)


with Journey() as j:
    j.display()
    fake = j.fake()
    tray = j.tray()
    before = snapshot(j)

    classic = j.start("TessraOSX")
    sign_in(j)
    credential = wait_until(lambda: secret("com.harrowfield.TessraOSX", "OAuthCredential:127.0.0.1:8080", SHARED_GROUP),
                            "the signed-in credential in the shared keychain group")
    tokens = json.loads(credential)
    check(secret("com.harrowfield.tessra.macos.password", "demo", SHARED_GROUP) == PASSWORD.encode(),
          "the password is handed to the File Provider client through the shared keychain group")
    container = os.path.join(j.env["XDG_DATA_HOME"], "K4T9WQ2ZRM.group.com.harrowfield.tessra.macos.mygroup")
    hand_over = os.path.join(container, "maigration.bin")
    wait_until(lambda: os.path.exists(hand_over), "the hand-over file")

    made = {path: mode for path, mode in snapshot(j).items() if path not in before}
    listing = []
    wide = []
    secrets = [PASSWORD.encode(), tokens["access_token"].encode(), tokens["refresh_token"].encode()]
    holding = []
    for path in sorted(made):
        mode = made[path]
        kind = "d" if stat.S_ISDIR(mode) else "l" if stat.S_ISLNK(mode) else "-"
        listing.append("%s%04o %s" % (kind, stat.S_IMODE(mode), path))
        if any(path.endswith(tail) or ("%s/" % tail) in path for tail in NOT_OURS):
            continue
        if stat.S_ISREG(mode):
            try:
                with open(path, "rb") as handle:
                    data = handle.read()
            except FileNotFoundError:  # a lock or temporary file gone meanwhile
                data = b""
            holding += [path for value in secrets if value and value in data]
        owner_only = stat.S_IMODE(mode) & 0o077 == 0
        # The settings' lock of a write in progress (its process id and host
        # name), made to the umask, but in an owner-only folder.
        if path.endswith(".ini.lock") and stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode) & 0o077 == 0:
            owner_only = True
        if not owner_only and not stat.S_ISLNK(mode) and not any(path.endswith(tail) for tail in PUBLIC):
            wide.append(listing[-1])
    print("files the programs made:\n" + "\n".join(listing))
    check(not wide, "readable by others:\n" + "\n".join(wide))
    check(not holding, "files holding the password or a token: %r" % sorted(set(holding)))
    check(any(path.endswith("/harrowfield/com.harrowfield.TessraOSX.ini") for path in made), "the settings were made")
    check(any("/TessraOSX/logs/" in path for path in made), "the log was made")

    item = tray.wait_item(classic)
    click_tray(item, "Log-Out…")
    wait_until(lambda: not os.path.exists(hand_over), "the hand-over file removed by Log-Out")
    check(not secret("com.harrowfield.tessra.macos.password", "demo", SHARED_GROUP),
          "no password handed to the File Provider client after Log-Out")
    check(not secret("Tessra", "demo", "K4T9WQ2ZRM.com.harrowfield.TessraOSX"), "no stored login after Log-Out")
    check(not secret("com.harrowfield.TessraOSX", "OAuthCredential:127.0.0.1:8080", SHARED_GROUP),
          "no credential after Log-Out")
print("1 passed, 0 failed")

"""What Tessra's journeys do the same way: sign in through its window, make a
link in its create-shared-link window, and see the links on the fake."""
import os
import re

from tessra_journey import wait_until

LOCAL_DOMAIN = "localhost:8080"  # the development hosts table's local backend


def sign_in_to_tessra(j, login="demo", password="demo-password"):
    """Types the account into Tessra's sign-in window (its first field, the
    domain, has the focus), reaches Sign In by keys and waits for the window
    to go."""
    window = j.window("^Tessra$", timeout=120)
    window.key("ctrl+a")
    window.type(LOCAL_DOMAIN)
    window.key("Tab")
    window.type(login)
    window.key("Tab")
    window.type(password)
    # Team name, the web-page button, then Sign In (Cancel is disabled).
    window.key("Tab", "Tab", "Tab", "space")
    window.wait_gone(120)


def demo_my_folder(mount):
    """Where the mounted demo tree's My Folder is (the folder holding
    Welcome.txt), once it shows under `mount`."""
    def find():
        for folder, _, files in os.walk(mount):
            if "Welcome.txt" in files:
                return folder
        return None
    return wait_until(find, "the demo tree under %s" % mount, 120)


def new_window(j, before, what, timeout=60):
    """A window that was not among `before` (window ids)."""
    def found():
        fresh = [window for window in j.windows() if window.id not in before]
        return fresh[-1] if fresh else None
    return wait_until(found, what, timeout)


def create_link(j, window):
    """Makes a link without recipients in the create-shared-link window, as
    a user does: "None" for the authentication, Create, then Done on the
    result; the window closes after it."""
    _, _, width, height = window.geometry()
    window.click(16, height - 133)  # the "None" choice
    window.click(width - 51, height - 22)  # Create, at the bottom right
    result = j.window("^Shared link$", timeout=120)
    _, _, result_width, result_height = result.geometry()
    result.click(result_width - 51, result_height - 22)  # Done
    window.wait_gone(60)


def shared_links(fake):
    """The ids of the links the fake finished (PUT /shared_links/{id} answered 200)."""
    finished = set()
    for line in fake.requests():
        match = re.search(r"PUT \S*/shared_links/(\d+)\s.*-> 200", line)
        if match:
            finished.add(match.group(1))
    return finished


def wait_for_links(fake, count, timeout=120):
    wait_until(lambda: len(shared_links(fake)) >= count, "%d shared link(s) on the fake" % count, timeout)

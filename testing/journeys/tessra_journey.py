"""Journeys: the suite's shipped programs started as a user starts them, their
entry points reached as a user reaches them, and what the user would see
checked.

A journey script runs under `run-journey` (its own network namespace, session
bus, keyring, HOME and XDG folders) and uses one `Journey`:

    with Journey() as j:
        j.display()                       # Xvfb; programs then use the xcb platform
        fake = j.fake()                   # tessra-fake-service on 127.0.0.1:8080
        client = j.start("TessraOSX")
        login = j.window("^Log In")       # a window by its title (a regex)
        ...

Every wait has a deadline and fails with what it waited for; nothing sleeps
for a fixed moment. On failure the journey prints the output of each program
it started and the logs the programs wrote, then stops everything.
"""

import hashlib
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

BIN_DIR = os.environ.get("TESSRA_BIN_DIR", "")
SOURCE_DIR = os.environ.get("TESSRA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
HERE = os.path.dirname(os.path.abspath(__file__))
# Sanitizer builds are several times slower; every deadline is multiplied by this.
TIME_SCALE = float(os.environ.get("TESSRA_JOURNEY_TIME_SCALE", "1"))
DEFAULT_TIMEOUT = 60.0


class JourneyFailure(AssertionError):
    pass


def fail(message):
    raise JourneyFailure(message)


def check(condition, message):
    if not condition:
        fail(message)


def wait_until(predicate, what, timeout=DEFAULT_TIMEOUT, interval=0.05):
    """Polls `predicate` until it returns a true value, which it returns."""
    deadline = time.monotonic() + timeout * TIME_SCALE
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            fail("timed out after %.0f s waiting for %s" % (timeout * TIME_SCALE, what))
        time.sleep(interval)


def program_path(name):
    check(BIN_DIR, "TESSRA_BIN_DIR is not set (run journeys through run-journey)")
    path = os.path.join(BIN_DIR, name)
    check(os.access(path, os.X_OK), "%s is not built (%s)" % (name, path))
    return path


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class Program:
    """A child process with its output in a file; its own process group, so
    stopping it also stops what it started."""

    def __init__(self, journey, label, argv, env, cwd=None, pass_fds=()):
        self.label = label
        self.argv = argv
        self.output_path = os.path.join(journey.artifacts, "%s.%d.out" % (label.replace("/", "_"),
                                                                          len(journey.programs)))
        self._output = open(self.output_path, "wb")
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self._output,
                                        stderr=subprocess.STDOUT, env=env, cwd=cwd, start_new_session=True,
                                        pass_fds=pass_fds)
        self.pid = self.process.pid

    def alive(self):
        return self.process.poll() is None

    def output(self):
        self._output.flush()
        with open(self.output_path, "rb") as handle:
            return handle.read().decode("utf-8", "replace")

    def wait_for_output(self, pattern, timeout=DEFAULT_TIMEOUT):
        """Waits until the output matches `pattern` (a regex); returns the match."""
        regex = re.compile(pattern, re.MULTILINE)

        def found():
            match = regex.search(self.output())
            if match is None and not self.alive():
                fail("%s ended (status %s) before its output matched %r" %
                     (self.label, self.process.returncode, pattern))
            return match
        return wait_until(found, "%s to print %r" % (self.label, pattern), timeout)

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the process to end; returns its exit status."""
        try:
            return self.process.wait(timeout * TIME_SCALE)
        except subprocess.TimeoutExpired:
            fail("%s (pid %d) still runs after %.0f s" % (self.label, self.pid, timeout * TIME_SCALE))

    def signal(self, number):
        self.process.send_signal(number)

    def stop(self, grace=10.0):
        if self.alive():
            try:
                os.killpg(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(grace)
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        if self.alive():
            self.process.wait()
        self._output.close()


class Window:
    """A top-level X11 window, driven with xdotool (XTEST events, as a user's)."""

    def __init__(self, journey, window_id):
        self.journey = journey
        self.id = window_id

    def title(self):
        return self.journey.xdotool("getwindowname", self.id).strip()

    def pid(self):
        """The process that shows the window (its _NET_WM_PID)."""
        return int(self.journey.xdotool("getwindowpid", self.id).strip())

    def geometry(self):
        """(x, y, width, height) of the window on the screen."""
        values = dict(line.split("=", 1) for line in
                      self.journey.xdotool("getwindowgeometry", "--shell", self.id).split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def focus(self):
        # A window a program shows again (a modal run) is for a moment not
        # viewable, and X refuses it the focus: asked again until it holds.
        def focused():
            self.journey.xdotool("windowraise", self.id, tolerate=True)
            self.journey.xdotool("windowfocus", self.id, tolerate=True)
            return self.journey.xdotool("getwindowfocus").strip() == self.id
        wait_until(focused, "the focus on window %r" % self.title(), timeout=10, interval=0.1)
        return self

    def key(self, *keys):
        """Presses keys (xdotool names: "Return", "ctrl+q", "alt+f") in this window."""
        self.focus()
        self.journey.xdotool("key", "--clearmodifiers", *keys)
        return self

    def type(self, text):
        self.focus()
        self.journey.xdotool("type", "--delay", "15", "--", text)
        return self

    def click(self, x, y, button=1, repeat=1):
        """Clicks at (x, y), relative to the window's top-left corner."""
        self.journey.xdotool("mousemove", "--window", self.id, str(x), str(y))
        self.journey.xdotool("click", "--repeat", str(repeat), str(button))
        return self

    def visible(self):
        return self.id in self.journey.window_ids(".*")

    def wait_gone(self, timeout=DEFAULT_TIMEOUT):
        wait_until(lambda: not self.visible(), "window %s to close" % self.id, timeout)


class Notifications:
    """A notification server (python3-dbusmock's) that records what programs show."""

    def __init__(self, journey):
        import dbus  # Debian's python3-dbus, beside python3-dbusmock
        self._dbus = dbus
        self.program = journey.start_command(
            "notifications", ["/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon"])
        bus = dbus.SessionBus()
        wait_until(lambda: bus.name_has_owner("org.freedesktop.Notifications"),
                   "the notification server on the bus", timeout=30)
        self._mock = dbus.Interface(bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications"),
                                    "org.freedesktop.DBus.Mock")

    def shown(self):
        """Every notification shown so far, as dicts with app, summary and body."""
        calls = self._mock.GetMethodCalls("Notify")
        return [{"app": str(args[0]), "summary": str(args[3]), "body": str(args[4])} for _, args in calls]

    def wait_for(self, summary=".*", body=".*", timeout=DEFAULT_TIMEOUT):
        """Waits for a notification whose summary and body match the regexes."""
        def found():
            for item in self.shown():
                if re.search(summary, item["summary"]) and re.search(body, item["body"]):
                    return item
            return None
        return wait_until(found, "a notification %r / %r (shown: %r)" % (summary, body, self.shown()), timeout)


class TrayMenuEntry:
    def __init__(self, entry_id, properties, children):
        self.id = int(entry_id)
        raw = str(properties.get("label", ""))
        # dbusmenu marks a mnemonic with "_" and doubles a literal one.
        self.label = raw.replace("__", "\0").replace("_", "").replace("\0", "_")
        self.enabled = bool(properties.get("enabled", True))
        self.visible = bool(properties.get("visible", True))
        self.separator = str(properties.get("type", "")) == "separator"
        self.children = children

    def __repr__(self):
        return "%r%s" % (self.label, "" if self.enabled else " (disabled)")


class TrayItem:
    """One program's status item, read and clicked as a panel does."""

    def __init__(self, bus, address):
        import dbus
        self._dbus = dbus
        service, _, path = address.partition("/")
        self.service = service
        self._item = bus.get_object(service, "/" + (path or "StatusNotifierItem"))
        properties = dbus.Interface(self._item, dbus.PROPERTIES_IFACE)
        self.properties = properties.GetAll("org.kde.StatusNotifierItem")
        self._menu = dbus.Interface(bus.get_object(service, self.properties["Menu"]), "com.canonical.dbusmenu")

    def activate(self):
        self._dbus.Interface(self._item, "org.kde.StatusNotifierItem").Activate(0, 0)

    def entries(self, parent=0):
        """The visible entries of a menu (0: the top), after telling the
        program it is about to be shown, as a panel does."""
        try:
            self._menu.AboutToShow(self._dbus.Int32(parent))
        except self._dbus.DBusException:
            pass
        _, layout = self._menu.GetLayout(self._dbus.Int32(parent), 1, self._dbus.Array([], signature="s"))
        entries = [TrayMenuEntry(child[0], child[1], child[2]) for child in layout[2]]
        return [entry for entry in entries if entry.visible and not entry.separator]

    def find(self, *labels):
        """The entry reached through `labels` (regexes, one per menu level)."""
        parent = 0
        entry = None
        for label in labels:
            entries = self.entries(parent)
            matches = [candidate for candidate in entries if re.fullmatch(label, candidate.label)]
            if not matches:
                fail("no tray menu entry %r among %r" % (label, entries))
            entry = matches[0]
            parent = entry.id
        return entry

    def click(self, *labels):
        entry = self.find(*labels)
        check(entry.enabled, "tray menu entry %r is disabled" % entry.label)
        self._menu.Event(self._dbus.Int32(entry.id), "clicked", self._dbus.Int32(0, variant_level=1),
                         self._dbus.UInt32(int(time.time())))
        return entry


class Tray:
    """A status-notifier watcher on the journey's bus: a tray for Qt's programs."""

    def __init__(self, journey):
        import dbus
        self._dbus = dbus
        self.program = journey.start_command("tray", ["/usr/bin/python3", os.path.join(HERE, "sni_watcher.py")])
        self._bus = dbus.SessionBus()
        wait_until(lambda: self._bus.name_has_owner("org.kde.StatusNotifierWatcher"), "the tray on the bus", 30)

    def addresses(self):
        watcher = self._bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        return [str(address) for address in
                watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                            dbus_interface=self._dbus.PROPERTIES_IFACE)]

    def wait_item(self, program=None, timeout=DEFAULT_TIMEOUT):
        """The status item of `program` (a Program), or the first one shown."""
        def found():
            for address in self.addresses():
                if program is None or self._owner_pid(address) == program.pid:
                    return address
            return None
        return TrayItem(self._bus, wait_until(found, "a status item in the tray", timeout))

    def _owner_pid(self, address):
        bus_object = self._bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        try:
            return int(bus_object.GetConnectionUnixProcessID(address.split("/", 1)[0],
                                                             dbus_interface="org.freedesktop.DBus"))
        except self._dbus.DBusException:
            return None


class AccessibleNode:
    """One object of a program's accessibility tree (AT-SPI), as a screen
    reader sees it: a role ("push button", "table cell"…), a name, text, actions."""

    def __init__(self, atspi, accessible, journey):
        self._atspi = atspi
        self.accessible = accessible
        self._journey = journey

    def role(self):
        return self.accessible.get_role_name()

    def name(self):
        return self.accessible.get_name() or ""

    def text(self):
        """What the object shows: its text, else its name."""
        text = self.accessible.get_text_iface()
        if text is not None:
            return self._atspi.Text.get_text(text, 0, -1)
        return self.name()

    def value(self):
        """A progress bar's or slider's current value, or None."""
        value = self.accessible.get_value_iface()
        return None if value is None else self._atspi.Value.get_current_value(value)

    def _has(self, state):
        return self.accessible.get_state_set().contains(state)

    def showing(self):
        return self._has(self._atspi.StateType.SHOWING)

    def enabled(self):
        return self._has(self._atspi.StateType.ENABLED)

    def parent(self):
        above = self.accessible.get_parent()
        return None if above is None else AccessibleNode(self._atspi, above, self._journey)

    def children(self):
        found = []
        for index in range(self.accessible.get_child_count()):
            child = self.accessible.get_child_at_index(index)
            if child is not None:
                found.append(AccessibleNode(self._atspi, child, self._journey))
        return found

    def actions(self):
        action = self.accessible.get_action_iface()
        if action is None:
            return []
        return [self._atspi.Action.get_action_name(action, index)
                for index in range(self._atspi.Action.get_n_actions(action))]

    def act(self, name=None):
        """Does one of the object's actions (the first one when unnamed), as an
        assistive tool does: "Press" on a button, "Toggle" on a check box…"""
        names = self.actions()
        check(names, "%s has no actions" % self)
        index = 0 if name is None else names.index(name) if name in names else -1
        check(index >= 0, "%s has no action %r (it has %r)" % (self, name, names))
        self._atspi.Action.do_action(self.accessible.get_action_iface(), index)
        return self

    def press(self, timeout=30):
        """Presses a button once it is enabled (a disabled one offers no action)."""
        wait_until(lambda: self.enabled() and self.actions(), "%s to be enabled" % self, timeout, interval=0.1)
        return self.act("Press" if "Press" in self.actions() else None)

    def extents(self):
        """Where the object is on the screen: (x, y, width, height)."""
        component = self.accessible.get_component_iface()
        check(component is not None, "%s has no place on the screen" % self)
        box = self._atspi.Component.get_extents(component, self._atspi.CoordType.SCREEN)
        return box.x, box.y, box.width, box.height

    def click(self, count=1, x=None):
        """Clicks the object with the mouse, as a user does (`count` 2: a
        double click), where no action stands for the click: a row of a list
        or tree is picked this way. In the middle, or `x` from its left edge
        (negative: left of it, where a tree row's disclosure arrow is)."""
        left, top, width, height = self.extents()
        check(width > 0 and height > 0, "%s is not on the screen" % self)
        where = left + (width // 2 if x is None else x)
        self._journey.xdotool("mousemove", "--sync", str(where), str(top + height // 2),
                              "click", "--repeat", str(count), "1")
        return self

    def focus(self):
        """Gives the object the keyboard focus (its window must have X's focus)."""
        component = self.accessible.get_component_iface()
        check(component is not None, "%s cannot take the focus" % self)
        self._atspi.Component.grab_focus(component)
        wait_until(lambda: self._has(self._atspi.StateType.FOCUSED), "the focus on %s" % self, 10, interval=0.1)
        return self

    def type(self, text):
        """Types into the object with X key events, as a user does (so the
        program sees edits, not a text set from outside)."""
        component = self.accessible.get_component_iface()
        check(component is not None, "%s cannot take the focus" % self)
        self._atspi.Component.grab_focus(component)
        # Some windows (a modal one run from a nested loop) tell no focus state:
        # there the field is clicked, as a user does; the text read back below
        # shows where the keys went.
        try:
            wait_until(lambda: self._has(self._atspi.StateType.FOCUSED), "the focus on %s" % self, 3, interval=0.1)
        except JourneyFailure:
            self.click()
        self._journey.xdotool("type", "--delay", "15", "--", text)
        # A password field tells nothing of its text.
        if self.role() != "password text":
            wait_until(lambda: text in self.text(), "%r to reach %s" % (text, self), 10, interval=0.1)
        return self

    def find_all(self, role=None, name=None, text=None, showing=False, depth=40):
        """Every object below this one whose role is `role` and whose name and
        text match the regexes (fullmatch for role, search for the others)."""
        found = []
        pending = [(child, 1) for child in self.children()]
        while pending:
            node, level = pending.pop(0)
            try:
                if ((role is None or re.fullmatch(role, node.role()))
                        and (name is None or re.search(name, node.name()))
                        and (text is None or re.search(text, node.text()))
                        and (not showing or node.showing())):
                    found.append(node)
                if level < depth:
                    pending.extend((child, level + 1) for child in node.children())
            except Exception:  # an object gone while walking (GLib.Error): skip it
                continue
        return found

    def find(self, role=None, name=None, text=None, showing=False):
        found = self.find_all(role, name, text, showing)
        return found[0] if found else None

    def wait(self, role=None, name=None, text=None, showing=True, timeout=DEFAULT_TIMEOUT):
        """Waits for an object below this one (see find_all) and returns it."""
        return wait_until(lambda: self.find(role, name, text, showing),
                          "an accessible %s named %r with text %r in %s" % (role or "object", name, text, self),
                          timeout, interval=0.2)

    def dump(self, depth=8):
        """The tree below this object, one line each (for failure messages)."""
        lines = []

        def walk(node, level):
            try:
                lines.append("%s%s %r %r" % ("  " * level, node.role(), node.name(), node.text()))
                if level < depth:
                    for child in node.children():
                        walk(child, level + 1)
            except Exception as error:
                lines.append("%s(gone: %s)" % ("  " * level, error))
        walk(self, 0)
        return "\n".join(lines)

    def __repr__(self):
        try:
            return "<%s %r>" % (self.role(), self.name())
        except Exception:
            return "<gone>"


class PopupWatch:
    """The windows that showed since the watch began, found through the
    events their widgets send as they show (the way a screen reader learns of
    a popup), since the application's tree leaves popups out."""

    def __init__(self, atspi, journey):
        from gi.repository import GLib
        self._atspi = atspi
        self._journey = journey
        self._context = GLib.MainContext.default()
        self._shown = []
        self._listener = atspi.EventListener.new(lambda event: self._shown.append(event.source))
        self._listener.register("object:state-changed:showing")

    def _shown_in(self):
        """(object, its top-level object below the application) for each
        object that has shown and is still there."""
        while self._context.iteration(False):
            pass
        pairs = []
        for source in self._shown:
            try:
                root = source
                while root.get_parent() is not None and root.get_parent().get_role_name() != "application":
                    root = root.get_parent()
                pairs.append((AccessibleNode(self._atspi, source, self._journey),
                              AccessibleNode(self._atspi, root, self._journey)))
            except Exception:  # gone since it showed
                continue
        return pairs

    def wait(self, role=None, name=None, text=None, timeout=DEFAULT_TIMEOUT):
        """Waits for a popup holding an object that matches as for `find`
        (the object itself sent the event, or the popup's tree holds it);
        returns the popup's top-level object."""
        def matches(node):
            return ((role is None or re.fullmatch(role, node.role())) and (name is None or re.search(name, node.name()))
                    and (text is None or re.search(text, node.text())) and node.showing())

        def found():
            for node, root in self._shown_in():
                try:
                    if root.showing() and (matches(node) or root.find(role, name, text, showing=True)):
                        return root
                except Exception:  # gone while looked at
                    continue
            return None
        return wait_until(found, "a popup holding a %s named %r with text %r" % (role or "object", name, text),
                          timeout, interval=0.1)


class Accessibility:
    """The desktop's accessibility bus (AT-SPI): programs started after it
    expose their widgets, so a journey reads a row's text or presses a button
    by its name, as a screen reader would."""

    def __init__(self, journey):
        self._journey = journey
        try:
            import gi
            gi.require_version("Atspi", "2.0")
            from gi.repository import Atspi
        except (ImportError, ValueError) as error:
            fail("AT-SPI is needed (gir1.2-atspi-2.0, at-spi2-core: scripts/install-deps): %s" % error)
        self._atspi = Atspi
        # Qt's bridge otherwise waits for a screen reader to ask for it.
        journey.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        journey.env["QT_ACCESSIBILITY"] = "1"
        Atspi.init()

    def popups(self):
        """Starts watching for popups (menus, popovers), which a program's
        accessible tree does not list: call it before the action that opens one."""
        return PopupWatch(self._atspi, self._journey)

    def applications(self):
        desktop = self._atspi.get_desktop(0)
        found = []
        for index in range(desktop.get_child_count()):
            child = desktop.get_child_at_index(index)
            if child is not None:
                found.append(AccessibleNode(self._atspi, child, self._journey))
        return found

    @staticmethod
    def _is(application, program):
        if isinstance(program, str):
            return application.name() == program
        if isinstance(program, int):
            return application.accessible.get_process_id() == program
        return application.accessible.get_process_id() == program.pid

    def application(self, program, timeout=DEFAULT_TIMEOUT):
        """The accessible application of `program`: a Program started after
        accessibility(), or the name a program shows there ("TessraOSX"), for
        one that a script started, or the process id of one that another
        program started (a Window's pid())."""
        def found():
            for application in self.applications():
                try:
                    if self._is(application, program):
                        return application
                except Exception:
                    continue
            return None
        return wait_until(found, "%s on the accessibility bus" % getattr(program, "label", program), timeout,
                          interval=0.2)

    def window(self, program, title, timeout=DEFAULT_TIMEOUT):
        """A top-level window (frame or dialog) of `program` (as application()
        takes it) whose name matches the regex."""
        def found():
            for application in self.applications():
                try:
                    if not self._is(application, program):
                        continue
                    for node in application.children():
                        if re.search(title, node.name()) and node.showing():
                            return node
                except Exception:
                    continue
            return None
        return wait_until(found, "an accessible window %r of %s" % (title, getattr(program, "label", program)),
                          timeout, interval=0.2)


class FakeApi:
    """The fake service's REST API, signed in as a user: what is stored there."""

    def __init__(self, base, login, password, client_id, client_secret):
        self.base = base
        body = {"grant_type": "password", "client_id": client_id, "client_secret": client_secret,
                "username": login, "password": password}
        self.token = self._request("POST", base + "/oauth/token", body, authorised=False)["access_token"]

    def _request(self, method, url, body=None, authorised=True):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(url, data=data, method=method)
        request.add_header("Accept", "application/json")
        if data is not None:
            request.add_header("Content-Type", "application/json")
        if authorised:
            request.add_header("Authorization", "Bearer " + self.token)
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                return json.loads(answer.read() or b"{}")
        except urllib.error.HTTPError as error:
            raise JourneyFailure("%s %s answered %d: %s" % (method, urllib.parse.urlsplit(url).path, error.code,
                                                            error.read()[:500].decode("utf-8", "replace")))

    def get(self, path):
        return self._request("GET", self.base + "/api/v1" + path)

    def post(self, path, body=None):
        return self._request("POST", self.base + "/api/v1" + path, body if body is not None else {})

    def children(self, folder_id):
        """Every child of a folder ("01": My Folder, "02": the projects)."""
        entries, offset = [], 0
        while True:
            page = self.get("/folders/%s/ls?offset=%d&limit=1000" % (urllib.parse.quote(folder_id, safe=""), offset))
            entries += page["entries"]
            offset += len(page["entries"])
            if not page["entries"] or offset >= page["total_count"]:
                return entries

    def child(self, folder_id, name):
        matches = [entry for entry in self.children(folder_id) if entry["name"] == name]
        return matches[0] if matches else None

    def item_at(self, *names, root="01"):
        """The item reached from `root` through the names, or None."""
        item = {"id": root}
        for name in names:
            item = self.child(item["id"], name)
            if item is None:
                return None
        return item

    def download(self, file_id):
        url = self.get("/files/%s/download_url" % urllib.parse.quote(file_id, safe=""))["url"]
        with urllib.request.urlopen(url, timeout=60) as answer:
            return answer.read()


class FakeService:
    CLASSIC_CLIENT = ("tessra-desktop", "fake-client-secret")
    FILE_PROVIDER_CLIENT = ("tessra-fileprovider", "fake-fileprovider-secret")

    def __init__(self, journey, args, port):
        self.port = port
        self.base = "http://127.0.0.1:%d" % port
        self.program = journey.start_command("fake", [program_path("tessra-fake-service"), "--port", str(port)]
                                             + list(args))
        self.program.wait_for_output(r"listening on", timeout=30)

    def api(self, login="demo", password="demo-password", client=CLASSIC_CLIENT):
        return FakeApi(self.base, login, password, client[0], client[1])

    def requests(self):
        """The requests the fake echoed so far, one line each."""
        return [line for line in self.program.output().splitlines() if not line.startswith("tessra-fake-service:")]


class PushServer:
    """soketi from testing/npm-peers on 127.0.0.1, without TLS, with its default
    app ("app-id", "app-key", "app-secret"): the push server the development
    hosts table names for the fake (127.0.0.1:6001) and the fake publishes to."""

    def __init__(self, journey, port):
        import socket
        self.port = port
        server = os.path.join(SOURCE_DIR, "testing", "npm-peers", "node_modules", "@soketi", "soketi", "bin",
                              "server.js")
        check(os.path.exists(server), "soketi is not installed at %s (run scripts/install-deps)" % server)
        check(shutil.which("node"), "node is needed for soketi (scripts/install-deps)")
        self.program = journey.start_command(
            "push", ["node", server, "start"],
            env={"SOKETI_HOST": "127.0.0.1", "SOKETI_PORT": str(port), "SOKETI_METRICS_ENABLED": "0"})

        def listening():
            if not self.program.alive():
                fail("soketi ended: %s" % self.program.output()[-2000:])
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return True
            except OSError:
                return False
        wait_until(listening, "soketi to listen on 127.0.0.1:%d" % port, timeout=60)


class Journey:
    def __init__(self):
        self.artifacts = tempfile.mkdtemp(prefix="journey-")
        self.env = dict(os.environ)
        self.env["QT_QPA_PLATFORM"] = "offscreen"
        # Leaks are the unit tests' business; here an exit status is the program's answer.
        self.env["ASAN_OPTIONS"] = self.env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        self.programs = []
        self.home = self.env.get("HOME", "")
        self.display_name = None

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if kind is not None:
            self._report()
        for program in reversed(self.programs):
            program.stop()
        if kind is None:
            shutil.rmtree(self.artifacts, ignore_errors=True)
        return False

    def _report(self):
        sys.stdout.flush()
        print("\n==== journey failed; what the programs printed ====", file=sys.stderr)
        for program in self.programs:
            text = program.output() if not program._output.closed else open(program.output_path).read()
            lines = text.splitlines()
            print("---- %s (%s): last %d of %d lines" % (program.label, " ".join(program.argv[:3]),
                                                       min(len(lines), 120), len(lines)), file=sys.stderr)
            print("\n".join(lines[-120:]), file=sys.stderr)
        state = self.env.get("XDG_STATE_HOME")
        if state and os.path.isdir(state):
            for folder, _, files in os.walk(state):
                for name in files:
                    if name.endswith((".log", ".txt")):
                        path = os.path.join(folder, name)
                        with open(path, "rb") as handle:
                            lines = handle.read().decode("utf-8", "replace").splitlines()
                        print("---- log %s: last %d lines" % (path, min(len(lines), 80)), file=sys.stderr)
                        print("\n".join(lines[-80:]), file=sys.stderr)
                        # The whole log stays with the artifacts.
                        shutil.copy(path, os.path.join(self.artifacts, name))
        if self.display_name and (shutil.which("import") or shutil.which("ffmpeg")):
            shot = os.path.join(self.artifacts, "screen.png")
            if shutil.which("import"):
                command = ["import", "-display", self.display_name, "-window", "root", shot]
            else:
                command = ["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-i", self.display_name,
                           "-frames:v", "1", shot]
            subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env, timeout=20)
            print("---- screenshot: %s" % shot, file=sys.stderr)
        sys.stderr.flush()

    # Peers

    def display(self, size="1600x1200"):
        """Starts Xvfb; programs started afterwards show real windows on it."""
        if self.display_name:
            return self.display_name
        check(shutil.which("Xvfb") and shutil.which("xdotool"),
              "Xvfb and xdotool are needed (scripts/install-deps)")
        # Xvfb now and then fails to compile its keymap when several start at
        # once (xkbcomp's temporary files); a second start succeeds.
        for attempt in range(3):
            number = self._start_xvfb(size)
            if number:
                break
        else:
            fail("Xvfb did not start: %s" % open(self.programs[-1].output_path, errors="replace").read())
        self.display_name = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display_name
        self.env["QT_QPA_PLATFORM"] = "xcb"
        os.environ["DISPLAY"] = self.display_name
        return self.display_name

    def _start_xvfb(self, size):
        read_end, write_end = os.pipe()
        program = Program(self, "xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size + "x24",
                                         "-nolisten", "tcp", "-noreset"], self.env, pass_fds=(write_end,))
        self.programs.append(program)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30 * TIME_SCALE
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                os.close(read_end)
                program.stop()
                return None
            number += chunk
        os.close(read_end)
        return number

    def accessibility(self):
        """AT-SPI: call before starting the programs whose widgets it reads."""
        return Accessibility(self)

    def notifications(self):
        return Notifications(self)

    def tray(self):
        return Tray(self)

    def push_server(self, port=6001):
        """soketi on 127.0.0.1:`port`, the fake's own push server."""
        return PushServer(self, port)

    def fake(self, *args, port=8080):
        """tessra-fake-service from the build, on 127.0.0.1:`port` (the
        development hosts table's address by default)."""
        return FakeService(self, args, port)

    # Programs

    def start_command(self, label, argv, env=None, cwd=None):
        environment = dict(self.env)
        environment.update(env or {})
        program = Program(self, label, argv, environment, cwd)
        self.programs.append(program)
        return program

    def start(self, name, *args, env=None):
        """Starts one of the suite's programs from the build, through its own main."""
        return self.start_command(name, [program_path(name)] + list(args), env)

    def wait_bus_name(self, name, timeout=DEFAULT_TIMEOUT):
        """Waits until `name` has an owner on the journey's session bus."""
        import dbus
        bus = dbus.SessionBus()
        wait_until(lambda: bus.name_has_owner(name), "%s on the bus" % name, timeout)

    def run(self, argv, timeout=DEFAULT_TIMEOUT, check_status=True, env=None):
        """Runs a command to its end (a program of the build when the first
        word names one); returns the completed process with text output."""
        argv = list(argv)
        if BIN_DIR and os.access(os.path.join(BIN_DIR, argv[0]), os.X_OK):
            argv[0] = os.path.join(BIN_DIR, argv[0])
        environment = dict(self.env)
        environment.update(env or {})
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, env=environment,
                              timeout=timeout * TIME_SCALE)
        if check_status and done.returncode != 0:
            fail("%s ended with %d:\n%s%s" % (" ".join(argv), done.returncode, done.stdout, done.stderr))
        return done

    # Windows

    def xdotool(self, *args, tolerate=False):
        """Runs xdotool on the display; a failure fails the journey unless tolerated."""
        check(self.display_name, "call display() before looking at windows")
        done = subprocess.run(["xdotool"] + list(args), capture_output=True, text=True, env=self.env, timeout=30)
        if done.returncode != 0 and args[0] != "search" and not tolerate:
            fail("xdotool %s: %s" % (" ".join(args), done.stderr.strip()))
        return done.stdout

    def window_ids(self, title):
        return self.xdotool("search", "--onlyvisible", "--name", title).split()

    def windows(self, title=".*"):
        """The visible windows whose title matches the regex."""
        return [Window(self, window_id) for window_id in self.window_ids(title)]

    def window(self, title, timeout=DEFAULT_TIMEOUT):
        """Waits for a visible window whose title matches the regex."""
        def found():
            ids = self.window_ids(title)
            return Window(self, ids[-1]) if ids else None
        titles = lambda: [window.title() for window in self.windows()]  # noqa: E731
        try:
            return wait_until(found, "a window titled %r" % title, timeout)
        except JourneyFailure as error:
            raise JourneyFailure("%s (visible: %r)" % (error, titles())) from None

    def wait_no_window(self, title, timeout=DEFAULT_TIMEOUT):
        wait_until(lambda: not self.window_ids(title), "no window titled %r" % title, timeout)

    # The classic client

    def sign_in_classic(self, fake, login="demo", password="demo-password"):
        """Types an account into TessraOSX's sign-in window (its server field
        holds the development host and has the focus) and waits until the
        client has fetched the signed-in user's enterprise."""
        window = self.window("^Log in to TESSRA$")
        # Return in the password field signs in (a click by position could
        # land beside the button while the window still takes its size).
        window.key("Tab").type(login).key("Tab").type(password).key("Return")
        wait_until(lambda: any("/enterprises/current" in line for line in fake.requests()),
                   "TessraOSX to fetch the signed-in user's enterprise", timeout=90)
        window.wait_gone()

    def volumes_root(self):
        """Where TessraOSX keeps the project volumes."""
        return os.path.join(self.env["XDG_RUNTIME_DIR"], "tessra", "Volumes")

    # Files

    def path(self, *parts):
        """A path below the journey's HOME."""
        return os.path.join(self.home, *parts)

#!/usr/bin/python3
"""A stand-in for gvfs's mount tracker on a test bus, for AFP volumes, which
Debian cannot serve: MountLocation asks the caller's mount operation for the
password (as gvfsd-afp does) and "mounts" the volume as a folder under the
FUSE root, announced with the Mounted signal that GIO's volume monitors
follow; ListMounts and ListMounts2 list it; its Unmount refuses with gvfs's busy
error while a ".busy" file sits in the volume, and announces the others with
Unmounted. A volume given --contents holds a copy of a local folder's tree, as
the server would serve it. Every exchange is appended to the record file as a
JSON line."""
import argparse
import json
import os
import shutil

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """<node>
<interface name="org.gtk.vfs.MountTracker">
  <method name="MountLocation"><arg type="(aya{sv})" direction="in"/><arg type="(so)" direction="in"/></method>
  <method name="ListMountableInfo"><arg type="a(ssasib)" direction="out"/></method>
  <method name="ListMounts"><arg type="a(sossssssbay(aya{sv})ay)" direction="out"/></method>
  <method name="ListMounts2"><arg type="b" direction="in"/><arg type="a(sossssssbay(aya{sv})ay)" direction="out"/></method>
  <signal name="Mounted"><arg type="(sossssssbay(aya{sv})ay)"/></signal>
  <signal name="Unmounted"><arg type="(sossssssbay(aya{sv})ay)"/></signal>
</interface>
<interface name="org.gtk.vfs.Mount">
  <method name="Unmount"><arg type="s" direction="in"/><arg type="o" direction="in"/><arg type="u" direction="in"/></method>
</interface>
</node>"""


def text(value):
    return bytes(value).rstrip(b"\0").decode()


class Tracker:
    def __init__(self, connection, options):
        self.connection = connection
        self.options = options
        self.node = Gio.DBusNodeInfo.new_for_xml(XML)
        self.mounts = {}  # object path -> (mountSpec items, folder, registration id)
        self.next = 1
        connection.register_object("/org/gtk/vfs/mounttracker", self.node.interfaces[0], self.call, None, None)

    def record(self, entry):
        with open(self.options.record, "a") as out:
            out.write(json.dumps(entry) + "\n")

    def find(self, items):
        keys = ("type", "host", "port", "volume")
        for path, (known, folder, _) in self.mounts.items():
            if all(known.get(k) == items.get(k) for k in keys):
                return path
        return None

    def call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "MountLocation":
            self.mount_location(parameters, invocation)
        elif method == "ListMountableInfo":
            # GIO uses gvfs (and its volume monitor) only when the tracker answers this.
            invocation.return_value(GLib.Variant("(a(ssasib))", ([("afp-volume", "afp", [], 548, True)],)))
        elif method in ("ListMounts", "ListMounts2"):
            self.list_mounts(invocation)
        elif method == "Unmount":
            self.unmount(path, invocation)

    def mount_location(self, parameters, invocation):
        (prefix, raw), (source, operation) = parameters.unpack()
        items = {key: text(value) for key, value in raw.items()}
        self.record({"mount": items})
        if self.find(items):
            invocation.return_error_literal(Gio.io_error_quark(), Gio.IOErrorEnum.ALREADY_MOUNTED,
                                            "Location is already mounted")
            return

        def answered(connection, result):
            try:
                reply = connection.call_finish(result).unpack()
            except GLib.Error as error:
                self.record({"askPasswordError": error.message})
                invocation.return_error_literal(Gio.io_error_quark(), Gio.IOErrorEnum.FAILED, error.message)
                return
            handled, aborted, password, user, domain, anonymous, save = reply
            self.record({"answer": {"handled": handled, "aborted": aborted, "password": password, "user": user,
                                    "save": save}})
            if aborted or password != self.options.password:
                invocation.return_error_literal(Gio.io_error_quark(), Gio.IOErrorEnum.PERMISSION_DENIED,
                                                "Permission denied")
                return
            name = "afp-volume:host=%s,port=%s,user=%s,volume=%s" % (
                items.get("host"), items.get("port"), items.get("user"), items.get("volume"))
            folder = os.path.join(self.options.fuse_root, name)
            for sub in self.options.folders:
                os.makedirs(os.path.join(folder, sub), exist_ok=True)
            # What an AFP server would serve in this volume.
            source = dict(entry.split("=", 1) for entry in self.options.contents).get(items.get("volume"))
            if source:
                shutil.copytree(source, folder, dirs_exist_ok=True)
            object_path = "/org/gtk/vfs/mount/%d" % self.next
            self.next += 1
            registration = self.connection.register_object(object_path, self.node.interfaces[1], self.call, None,
                                                           None)
            self.mounts[object_path] = (items, folder, registration)
            invocation.return_value(None)
            self.announce("Mounted", object_path)

        self.connection.call(source, operation, "org.gtk.vfs.MountOperation", "AskPassword",
                             GLib.Variant("(sssu)", ("Password for %s" % items.get("volume"), items.get("user", ""),
                                                     "", 3)),
                             GLib.VariantType("(bbsssbu)"), Gio.DBusCallFlags.NONE, 10000, None, answered)

    def entry(self, path):
        items, folder, _ = self.mounts[path]
        mountSpec = (b"/\0", {k: GLib.Variant("ay", v.encode() + b"\0") for k, v in items.items()})
        return (self.connection.get_unique_name(), path, items.get("volume"), "afp-volume", "", "", "", "", True,
                folder.encode() + b"\0", mountSpec, b"\0")

    def announce(self, signal, path):
        self.connection.emit_signal(None, "/org/gtk/vfs/mounttracker", "org.gtk.vfs.MountTracker", signal,
                                    GLib.Variant("((sossssssbay(aya{sv})ay))", (self.entry(path),)))

    def list_mounts(self, invocation):
        entries = [self.entry(path) for path in self.mounts]
        invocation.return_value(GLib.Variant("(a(sossssssbay(aya{sv})ay))", (entries,)))

    def unmount(self, path, invocation):
        items, folder, registration = self.mounts[path]
        if os.path.exists(os.path.join(folder, ".busy")):
            self.record({"unmount": items.get("volume"), "busy": True})
            invocation.return_error_literal(Gio.io_error_quark(), Gio.IOErrorEnum.BUSY, "File system is busy")
            return
        self.record({"unmount": items.get("volume"), "busy": False})
        self.announce("Unmounted", path)
        self.connection.unregister_object(registration)
        del self.mounts[path]
        shutil.rmtree(folder, ignore_errors=True)
        invocation.return_value(None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--fuse-root", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--folder", dest="folders", action="append", default=[""])
    parser.add_argument("--contents", action="append", default=[], metavar="VOLUME=FOLDER",
                        help="the tree of FOLDER is in VOLUME once mounted")
    options = parser.parse_args()
    connection = Gio.DBusConnection.new_for_address_sync(
        options.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    tracker = Tracker(connection, options)
    Gio.bus_own_name_on_connection(connection, "org.gtk.vfs.Daemon", Gio.BusNameOwnerFlags.NONE, None, None)
    assert tracker
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()

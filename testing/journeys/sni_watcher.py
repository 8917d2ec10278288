"""A StatusNotifierItem watcher and host, as a desktop's panel provides one.

Qt shows a QSystemTrayIcon over D-Bus (StatusNotifierItem with a
com.canonical.dbusmenu menu) when this watcher is on the bus, so journeys can
open tray menus and click their items as a panel does for the user. Qt reads
the watcher's properties through introspection, hence GDBus with full
introspection data.
"""
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items = []


def emit(connection, name, parameters=None):
    connection.emit_signal(None, PATH, WATCHER, name, parameters)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierItem":
        service = parameters.unpack()[0]
        item = sender + service if service.startswith("/") else service
        if item not in items:
            items.append(item)
            emit(connection, "StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
    invocation.return_value(None)


def on_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_owner_changed(connection, sender, path, interface, signal, parameters):
    name, _, new_owner = parameters.unpack()
    if new_owner:
        return
    for item in [item for item in items if item.split("/", 1)[0] == name]:
        items.remove(item)
        emit(connection, "StatusNotifierItemUnregistered", GLib.Variant("(s)", (item,)))


def main():
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object(PATH, info, on_call, on_property, None)
    connection.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, on_owner_changed)
    loop = GLib.MainLoop()

    def acquired(connection, name):
        emit(connection, "StatusNotifierHostRegistered")
        print("watching", name, flush=True)

    def lost(connection, name):
        print("cannot own", name, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(connection, WATCHER, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())

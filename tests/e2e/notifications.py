"""A recording desktop notification service (org.freedesktop.Notifications)
on the session bus, for the end-to-end tests.

    notifications.py RECORD_FILE

Each Notify call is appended to RECORD_FILE as one JSON line (id, app_name,
summary, body, actions as [id, label] pairs, hints' desktop-entry). A test
chooses an action as a user would, through the extra method
com.brellic.korvane.TestNotifications.Invoke(id, action), which emits
ActionInvoked. "ready" is printed once the name is owned.

Needs PyGObject (python3-gi), which the system's Python has.
"""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="com.brellic.korvane.TestNotifications">
    <method name="Invoke"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""


def main():
    record = sys.argv[1]
    state = {"next": 1}
    loop = GLib.MainLoop()
    info = Gio.DBusNodeInfo.new_for_xml(XML)

    def call(connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            nid = replaces or state["next"]
            state["next"] += 1
            entry = {"id": nid, "app_name": app_name, "icon": icon, "summary": summary, "body": body,
                     "actions": [actions[i:i + 2] for i in range(0, len(actions), 2)],
                     "desktop_entry": hints.get("desktop-entry", "")}
            with open(record, "a") as f:
                f.write(json.dumps(entry) + "\n")
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "CloseNotification":
            invocation.return_value(None)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("recording", "korvane-tests", "1", "1.2")))
        elif method == "Invoke":
            nid, action = params.unpack()
            connection.emit_signal(None, PATH, NAME, "ActionInvoked", GLib.Variant("(us)", (nid, action)))
            invocation.return_value(None)

    def acquired(connection, name):
        print("ready", flush=True)

    def bus_acquired(connection, name):
        for interface in info.interfaces:
            connection.register_object(PATH, interface, call, None, None)

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, bus_acquired, acquired,
                     lambda *a: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()

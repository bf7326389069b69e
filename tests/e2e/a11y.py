"""The app's widgets as a screen reader sees them: the accessibility tree
(AT-SPI, over the session's accessibility bus) read with busctl. It shows
what the toolkit draws (a label's text, the menu bar's items, which one has
the keyboard), which nothing else outside the process can read.

The session's accessibility bus is started on demand by the first app that
asks for it; harness.Session points it at a directory of this test run's own
(see private_accessibility_bus), so that it is never another session's.
"""

import json
import os
import subprocess
import time

from timing import scaled

# AT-SPI's state bits (atspi-constants.h).
STATE_EXPANDED = 10
STATE_FOCUSED = 12
STATE_SHOWING = 25


class Node:
    def __init__(self, tree, dest, path):
        self.tree = tree
        self.dest = dest
        self.path = path

    def call(self, interface, method, signature=None, *args):
        return self.tree.call(self.dest, self.path, "org.a11y.atspi." + interface, method, signature, *args)

    @property
    def role(self):
        return self.call("Accessible", "GetRoleName")[0]

    @property
    def name(self):
        return self.tree.property(self.dest, self.path, "org.a11y.atspi.Accessible", "Name")

    def children(self):
        return [Node(self.tree, dest, path) for dest, path in self.call("Accessible", "GetChildren")[0]]

    def states(self):
        bits = self.call("Accessible", "GetState")[0]
        return {i for i in range(64) if bits[i // 32] & (1 << (i % 32))}

    def extents(self):
        """(x, y, width, height) in its window's coordinates."""
        return tuple(self.call("Component", "GetExtents", "u", "1")[0])

    def walk(self):
        """This node and every node below it that the same process shows
        (the page's own tree, from the web process, is left out)."""
        yield self
        for child in self.children():
            if child.dest == self.dest:
                yield from child.walk()

    def __repr__(self):
        return "<%s %r>" % (self.role, self.name)


class Tree:
    def __init__(self, env):
        self.env = env
        out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                              "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
                             env=env, capture_output=True, text=True, timeout=scaled(20), check=True).stdout
        # ('unix:path=...,guid=...',)
        self.address = out.split("'")[1]

    def busctl(self, argv):
        r = subprocess.run(["busctl", "--address=" + self.address, "--json=short", "--"] + argv, env=self.env,
                           capture_output=True, text=True, timeout=scaled(20))
        if r.returncode != 0:
            raise RuntimeError("busctl %s: %s" % (" ".join(argv), r.stderr.strip()))
        return json.loads(r.stdout)["data"]

    def call(self, dest, path, interface, method, signature=None, *args):
        return self.busctl(["call", dest, path, interface, method] + ([signature] + list(args) if signature else []))

    def property(self, dest, path, interface, name):
        return self.busctl(["get-property", dest, path, interface, name])

    def application(self, pids, timeout=20.0):
        """The root of the app among those registered, found by its process id."""
        deadline = time.monotonic() + scaled(timeout)
        while True:
            registry = Node(self, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
            for app in registry.children():
                try:
                    pid = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetConnectionUnixProcessID", "s", app.dest)[0]
                except RuntimeError:
                    continue
                if pid in pids:
                    return app
            if time.monotonic() > deadline:
                raise RuntimeError("the app never showed in the accessibility tree")
            time.sleep(0.2)


def private_accessibility_bus(env, directory):
    """Starts the session's accessibility bus, when it is first asked for,
    with its socket in `directory`: by default every session on the machine
    puts it at the same path in the user's home, each one taking it from the
    last. Nothing when there is no session bus."""
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.UpdateActivationEnvironment",
                    json.dumps({"XDG_RUNTIME_DIR": directory})],
                   env=env, capture_output=True, timeout=scaled(20), check=False)

"""`make install` and `make uninstall` into a temporary prefix, as an
administrator runs them after `make run` configured the build directory."""

import os
import re
import shutil
import struct
import unittest
import zlib

from support import (ADDR2LINE, APP_ID, BUILD_DIR, HICOLOR_SIZES, OBJCOPY, SOURCE_DIR, VERSION, bundle_layout,
                     desktop_entry, run, temp_dir, tree)

BUNDLE = "lib/korvane-desktop"
# The shipped binaries, whose debug information is split off beside them.
BINARIES = ("korvane-desktop", "korvane-desktop-app", "modules/korvane-desktop-webview.so",
            "modules/korvane-desktop-update.so")


def debug_file(binary):
    directory, name = os.path.split(binary)
    return os.path.join(directory, ".debug", name + ".debug")


def sections(path):
    return set(re.findall(r"\]\s+(\.\S+)\s", run(["readelf", "-SW", path]).stdout))


def debug_link(path, scratch):
    """(file name, CRC-32) from the binary's .gnu_debuglink section."""
    dumped = os.path.join(scratch, "debuglink")
    run([OBJCOPY, "--dump-section", ".gnu_debuglink=" + dumped, path, os.path.join(scratch, "copy")])
    with open(dumped, "rb") as f:
        data = f.read()
    name = data[:data.index(b"\0")].decode()
    return name, struct.unpack("<I", data[-4:])[0]


def share_layout():
    paths = {"share/applications/%s.desktop" % APP_ID, "share/metainfo/%s.metainfo.xml" % APP_ID,
             "share/icons/hicolor/scalable/apps/%s.svg" % APP_ID, "share/man/man1/korvane-desktop.1.gz"}
    return paths | {"share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID) for s in HICOLOR_SIZES}


class SystemInstall(unittest.TestCase):
    def setUp(self):
        self.dir = temp_dir("korvane-install-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        # The build directory's own manifest (from an administrator's real
        # install) is put back afterwards.
        self.manifest = os.path.join(BUILD_DIR, "install_manifest.txt")
        if os.path.exists(self.manifest):
            saved = os.path.join(self.dir, "saved_manifest")
            shutil.copy2(self.manifest, saved)
            self.addCleanup(shutil.copy2, saved, self.manifest)
        else:
            self.addCleanup(lambda: os.path.exists(self.manifest) and os.remove(self.manifest))
        # The invoking user's own settings, which a system install never touches.
        self.home = os.path.join(self.dir, "home")
        os.makedirs(os.path.join(self.home, ".config"))
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local", "share"))
        self.env.pop("DESTDIR", None)

    def make(self, target, **variables):
        # `-o build`: the build directory is built already; the test does
        # not rebuild it under the other tests.
        argv = ["make", "--no-print-directory", "-C", SOURCE_DIR, "-o", "build", target, "BUILD=" + BUILD_DIR]
        return run(argv + ["%s=%s" % kv for kv in variables.items()], env=self.env, check=False)

    def assert_installed(self, prefix):
        found = tree(prefix)
        for path in {BUNDLE + "/" + p for p in bundle_layout()} | share_layout() | {"bin/korvane-desktop"}:
            self.assertIn(path, found)
        self.assertEqual(os.readlink(os.path.join(prefix, "bin", "korvane-desktop")),
                         "../lib/korvane-desktop/korvane-desktop")
        with open(os.path.join(prefix, BUNDLE, "korvane-bundle.json")) as f:
            self.assertIn('"executable":"korvane-desktop-app"', f.read())
        # Our files, and nothing else but the desktop's caches.
        ours = {p for p in found if "korvane" in p or p.endswith("/")}
        self.assertEqual(found - ours - {"share/applications/mimeinfo.cache"}, set())

    def assert_nothing_of_ours(self, prefix):
        left = [p for p in tree(prefix) if not p.endswith("/")]
        self.assertEqual([p for p in left if p != "share/applications/mimeinfo.cache"], [])
        for p in left:
            with open(os.path.join(prefix, p)) as f:
                self.assertNotIn("korvane", f.read(), p)
        self.assertEqual([p for p in tree(prefix) if "korvane" in p], [])

    def test_install_registers_in_the_prefix_and_uninstall_removes_everything(self):
        prefix = os.path.join(self.dir, "usr")
        r = self.make("install", PREFIX=prefix)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assert_installed(prefix)
        # The prefix's own handler cache names the entry; the user's settings are untouched.
        with open(os.path.join(prefix, "share", "applications", "mimeinfo.cache")) as f:
            self.assertIn("x-scheme-handler/korvane=%s.desktop;" % APP_ID, f.read())
        self.assertEqual(tree(self.home), {".config/"})

        # The prefix is not /usr or /usr/local: the entry names the launcher
        # by its absolute path.
        entry = desktop_entry(os.path.join(prefix, "share", "applications", APP_ID + ".desktop"))
        self.assertEqual(entry["Exec"], os.path.join(prefix, "bin", "korvane-desktop") + " %u")
        self.assert_stripped_with_debug_files(prefix)

        # Started through bin/, the launcher finds the application beside its
        # resolved self: the application's own start-up failure, not the
        # launcher's "cannot run the application at ...".
        env = dict(self.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        launcher = os.path.join(prefix, "bin", "korvane-desktop")
        r = run([launcher], env=env, check=False)
        self.assertEqual((r.returncode, r.stderr), (101, "Korvane failed to start: cannot open a display\n"))
        r = run([launcher, "--version"], env=env, check=False)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "korvane-desktop %s\n" % VERSION, ""))

        with open(self.manifest) as f:
            recorded = sorted(f.read().splitlines())
        r = self.make("uninstall")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assert_nothing_of_ours(prefix)
        self.assertFalse(os.path.exists(self.manifest))
        # It says what it removed: each file, then the count.
        removed = sorted(l[len("uninstall: removed "):] for l in r.stdout.splitlines()
                         if l.startswith("uninstall: removed /"))
        self.assertEqual(removed, recorded)
        self.assertIn("uninstall: removed %d files of Korvane from %s\n" % (len(recorded), prefix), r.stdout)
        for binary in BINARIES:
            self.assertIn(debug_file(os.path.join(prefix, BUNDLE, binary)), removed)
        # Run again, there is nothing left to remove, and it says so.
        r = self.make("uninstall")
        self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
        self.assertEqual(r.stdout, "uninstall: nothing to remove: no install from this build directory is on record"
                         " (%s not found; an interrupted make install records nothing: run it again, then"
                         " make uninstall)\n" % self.manifest)

    def assert_stripped_with_debug_files(self, prefix):
        """Each installed binary carries no debug information or symbol table,
        and a debug link to its debug file beside it, which holds them and
        resolves an address of the stripped program to its source line."""
        scratch = os.path.join(self.dir, "scratch")
        os.makedirs(scratch, exist_ok=True)
        for binary in BINARIES:
            with self.subTest(binary):
                path = os.path.join(prefix, BUNDLE, binary)
                debug = debug_file(path)
                self.assertEqual(sections(path) & {".debug_info", ".debug_line", ".symtab", ".comment"}, set())
                self.assertTrue({".debug_info", ".debug_line", ".symtab"} <= sections(debug), debug)
                with open(debug, "rb") as f:
                    crc = zlib.crc32(f.read())
                self.assertEqual(debug_link(path, scratch), (os.path.basename(debug), crc))
                built = os.path.join(BUILD_DIR, binary)
                self.assertLess(os.path.getsize(path), os.path.getsize(built) / 2, "not stripped")
        # A crash report's address in the application: its function and line.
        app = os.path.join(prefix, BUNDLE, "korvane-desktop-app")
        symbols = run(["nm", debug_file(app)]).stdout
        main = re.search(r"^([0-9a-f]+) T main$", symbols, re.M)
        self.assertIsNotNone(main)
        line = run([ADDR2LINE, "-f", "-e", app, "0x" + main.group(1)]).stdout.splitlines()
        self.assertEqual(line[0], "main")
        self.assertRegex(line[1], r"/src/main\.cpp:\d+$")

    def test_desktop_entry_names_the_launcher_outside_usr_and_usr_local(self):
        # Staged, component desktop alone: the Exec line for each prefix,
        # quoted by the desktop entry format's quoting rules where needed.
        cases = [
            ("/usr", "korvane-desktop %u"),
            ("/usr/local", "korvane-desktop %u"),
            ("/opt/korvane", "/opt/korvane/bin/korvane-desktop %u"),
            ("/usr/local/korvane", "/usr/local/korvane/bin/korvane-desktop %u"),
            ("/opt/Korvane Studio", '"/opt/Korvane Studio/bin/korvane-desktop" %u'),
            ("/opt/k$1`x`\"100%", '"/opt/k\\\\$1\\\\`x\\\\`\\\\"100%%/bin/korvane-desktop" %u'),
        ]
        for prefix, exec_line in cases:
            with self.subTest(prefix):
                stage = os.path.join(self.dir, "stage-%d" % cases.index((prefix, exec_line)))
                env = dict(self.env, DESTDIR=stage)
                run(["cmake", "--install", BUILD_DIR, "--prefix", prefix, "--component", "desktop"], env=env)
                os.remove(os.path.join(BUILD_DIR, "install_manifest_desktop.txt"))
                path = stage + prefix + "/share/applications/%s.desktop" % APP_ID
                self.assertEqual(desktop_entry(path)["Exec"], exec_line)
                r = run(["desktop-file-validate", path], check=False)
                self.assertEqual((r.returncode, r.stdout.strip()), (0, ""), r.stdout + r.stderr)

    def test_destdir_stages_without_registering(self):
        prefix, destdir = "/opt/korvane-test", os.path.join(self.dir, "stage")
        r = self.make("install", PREFIX=prefix, DESTDIR=destdir)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        staged = destdir + prefix
        self.assert_installed(staged)
        self.assertNotIn("share/applications/mimeinfo.cache", tree(staged))
        self.assertFalse(os.path.exists(prefix))
        r = self.make("uninstall", DESTDIR=destdir)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual([p for p in tree(destdir) if not p.endswith("/")], [])

    def test_uninstall_removes_only_our_files_whatever_the_manifest_names(self):
        # The manifest lies in a build directory another user may write to;
        # an administrator's `make uninstall` removes our files and nothing else.
        prefix = os.path.join(self.dir, "usr")
        r = self.make("install", PREFIX=prefix)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        victims = [os.path.join(self.dir, "victim"),                      # outside the prefix
                   os.path.join(prefix, "share", "applications", "other.desktop"),   # in it, not ours
                   os.path.join(prefix, "bin", "other-tool"),
                   os.path.join(self.dir, "elsewhere", "korvane-desktop")]
        for path in victims:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("not Korvane's\n")
        escaping = os.path.join(prefix, "lib", "korvane-desktop", "..", "..", "..", "victim")
        planted = victims + [escaping, os.path.join(prefix, "lib", "korvane-desktop", "..", "..", "bin", "other-tool"),
                             os.path.join(prefix, "..", "elsewhere", "korvane-desktop")]
        with open(self.manifest, "a") as f:     # cmake ends its last line without a newline
            f.write("".join("\n" + p for p in planted))
        r = self.make("uninstall")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for path in victims:
            with open(path) as f:
                self.assertEqual(f.read(), "not Korvane's\n", path)
        for path in planted:
            self.assertIn("uninstall: left %s alone" % path, r.stderr)
        self.assertEqual({p for p in tree(prefix) if not p.endswith("/")},
                         {"share/applications/mimeinfo.cache", "share/applications/other.desktop",
                          "bin/other-tool"})

    def test_uninstall_refuses_a_manifest_another_user_could_have_written(self):
        # Whoever may write the manifest names the prefix, and could plant a
        # link to another directory there; the uninstall then removes nothing.
        prefix = os.path.join(self.dir, "usr")
        r = self.make("install", PREFIX=prefix)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        cases = [("writable by others", lambda: os.chmod(self.manifest, 0o646))]
        if os.geteuid() == 0:
            cases.append(("owned by another user", lambda: os.chown(self.manifest, 65534, 65534)))
        for name, change in cases:
            with self.subTest(name):
                os.chmod(self.manifest, 0o644)
                os.chown(self.manifest, os.geteuid(), os.getegid())
                change()
                r = self.make("uninstall")
                self.assertNotEqual(r.returncode, 0)
                self.assertIn("or others may write to it; nothing was removed", r.stderr)
                self.assert_installed(prefix)
                self.assertTrue(os.path.exists(self.manifest))
        os.chmod(self.manifest, 0o644)
        os.chown(self.manifest, os.geteuid(), os.getegid())
        r = self.make("uninstall")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assert_nothing_of_ours(prefix)

    def test_failed_registration_is_reported(self):
        # update-desktop-database cannot write its cache in a read-only
        # share/applications; make install must say so and fail.
        prefix = os.path.join(self.dir, "usr")
        applications = os.path.join(prefix, "share", "applications")
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        failing = os.path.join(bin_dir, "update-desktop-database")
        with open(failing, "w") as f:
            f.write("#!/bin/sh\necho 'cannot write the cache' >&2\nexit 1\n")
        os.chmod(failing, 0o755)
        self.env["PATH"] = bin_dir + os.pathsep + self.env["PATH"]
        r = self.make("install", PREFIX=prefix)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("desktop-register: 'update-desktop-database -q %s' failed" % applications, r.stderr)
        self.assertTrue(os.path.exists(os.path.join(applications, APP_ID + ".desktop")))
        self.make("uninstall")


if __name__ == "__main__":
    unittest.main(verbosity=2)

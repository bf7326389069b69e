"""`make install` and `make uninstall` into a temporary prefix, as an
administrator runs them after `make run` configured the build directory."""

import os
import shutil
import unittest

from support import APP_ID, BUILD_DIR, HICOLOR_SIZES, SOURCE_DIR, VERSION, bundle_layout, run, temp_dir, tree

BUNDLE = "lib/korvane-desktop"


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

        r = self.make("uninstall")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assert_nothing_of_ours(prefix)
        self.assertFalse(os.path.exists(self.manifest))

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

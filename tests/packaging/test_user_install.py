"""`korvane-desktop --install` and `--uninstall` from a bundle unpacked in a
user's home, without root, with private XDG directories."""

import os
import shutil
import unittest

from support import (APP_ID, BUILD_DIR, BUNDLE_COMPONENTS, HICOLOR_SIZES, SOURCE_DIR, bundle_layout, desktop_entry,
                     make_bundle, run, temp_dir, tree)

SCHEME = "x-scheme-handler/korvane"


class UserInstall(unittest.TestCase):
    def setUp(self):
        self.dir = temp_dir("korvane-user-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.home = os.path.join(self.dir, "home")
        self.data = os.path.join(self.dir, "elsewhere", "data")   # XDG_DATA_HOME outside ~/.local/share
        self.config = os.path.join(self.home, ".config")
        os.makedirs(self.config)
        self.env = {
            "PATH": os.environ["PATH"], "HOME": self.home, "XDG_DATA_HOME": self.data,
            "XDG_CONFIG_HOME": self.config, "LANG": "C.UTF-8",
        }

    def bundle(self, name="Apps/korvane-desktop"):
        return make_bundle(os.path.join(self.home, name))

    def launcher(self, bundle, *args, check=True):
        return run([os.path.join(bundle, "korvane-desktop")] + list(args), env=self.env, check=check)

    def handler(self, env=None):
        return run(["xdg-mime", "query", "default", SCHEME], env=env or self.env).stdout.strip()

    def installed_files(self):
        files = {"applications/%s.desktop" % APP_ID, "metainfo/%s.metainfo.xml" % APP_ID,
                 "icons/hicolor/scalable/apps/%s.svg" % APP_ID}
        return files | {"icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID) for s in HICOLOR_SIZES}

    def test_bundle_layout(self):
        bundle = self.bundle()
        self.assertEqual({p for p in tree(bundle) if not p.endswith("/")}, bundle_layout())

    def test_make_bundle_from_a_checkout_path_with_spaces(self):
        # make's absolute path of the build directory then has a space in it.
        top = os.path.join(self.dir, "my checkout")
        os.makedirs(top)
        os.symlink(BUILD_DIR, os.path.join(top, "build"))
        made = os.path.join(BUILD_DIR, "bundle")
        if os.path.exists(made):      # a bundle made before is put back afterwards
            saved = os.path.join(self.dir, "saved-bundle")
            shutil.move(made, saved)
            self.addCleanup(shutil.move, saved, made)
        self.addCleanup(shutil.rmtree, made, True)
        for component in BUNDLE_COMPONENTS:
            self.addCleanup(lambda c=component: os.path.exists(os.path.join(BUILD_DIR, "install_manifest_%s.txt" % c))
                            and os.remove(os.path.join(BUILD_DIR, "install_manifest_%s.txt" % c)))
        r = run(["make", "--no-print-directory", "-C", top, "-f", os.path.join(SOURCE_DIR, "Makefile"), "-o", "build",
                 "bundle", "BUILD=build"], env=self.env, check=False)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual({p for p in tree(os.path.join(made, "korvane-desktop")) if not p.endswith("/")},
                         bundle_layout())

    def test_install_then_uninstall(self):
        bundle = self.bundle()
        # Another handler the user set stays when ours goes.
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/other=other.desktop;\n")

        r = self.launcher(bundle, "--install")
        self.assertEqual(r.stderr, "")
        link = os.path.join(self.home, ".local", "bin", "korvane-desktop")
        self.assertEqual(os.readlink(link), os.path.join(bundle, "korvane-desktop"))
        data_files = {p for p in tree(self.data) if not p.endswith("/")}
        self.assertEqual(data_files - {"applications/mimeinfo.cache"}, self.installed_files())
        entry_path = os.path.join(self.data, "applications", APP_ID + ".desktop")
        entry = desktop_entry(entry_path)
        self.assertEqual(entry["Exec"], os.path.join(bundle, "korvane-desktop") + " %u")
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(run(["desktop-file-validate", entry_path], check=False).stdout, "")
        for name in ("metainfo/%s.metainfo.xml" % APP_ID, "icons/hicolor/64x64/apps/%s.png" % APP_ID):
            with open(os.path.join(self.data, name), "rb") as a, open(os.path.join(bundle, "share", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.assertEqual(self.handler(), APP_ID + ".desktop")
        # Through the link, the launcher still finds its bundle.
        r = run([link, "--version"], env=self.env)
        self.assertTrue(r.stdout.startswith("korvane-desktop "), r.stdout)

        # A second install over the first changes nothing.
        before = {p: os.path.getsize(os.path.join(self.data, p)) for p in self.installed_files()}
        self.launcher(bundle, "--install")
        self.assertEqual({p: os.path.getsize(os.path.join(self.data, p)) for p in self.installed_files()}, before)

        r = self.launcher(bundle, "--uninstall")
        self.assertEqual(r.stderr, "")
        self.assertFalse(os.path.lexists(link))
        self.assertEqual([p for p in tree(self.data) if APP_ID in p], [])
        self.assertEqual(self.handler(), "")
        with open(os.path.join(self.config, "mimeapps.list")) as f:
            self.assertEqual(f.read(), "[Default Applications]\nx-scheme-handler/other=other.desktop;\n")
        # The bundle itself is the user's to delete.
        self.assertEqual({p for p in tree(bundle) if not p.endswith("/")}, bundle_layout())

    def test_bundle_path_with_spaces_and_shell_characters(self):
        bundle = self.bundle('My Apps/it\'s "$HOME" `x` \\n 100%/korvane-desktop')
        self.launcher(bundle, "--install")
        entry_path = os.path.join(self.data, "applications", APP_ID + ".desktop")
        self.assertEqual(run(["desktop-file-validate", entry_path], check=False).stdout, "")
        self.assertEqual(self.exec_argument(entry_path), os.path.join(bundle, "korvane-desktop"))
        self.launcher(bundle, "--uninstall")
        self.assertEqual([p for p in tree(self.data) if APP_ID in p], [])

    def test_bundle_path_with_line_breaks_and_tabs(self):
        # The path stays in the one Exec value: a line of its own would be
        # read as a key of the entry.
        bundle = self.bundle("odd\nExec=/bin/false\r\n\tname/korvane-desktop")
        self.launcher(bundle, "--install")
        entry_path = os.path.join(self.data, "applications", APP_ID + ".desktop")
        self.assertEqual(run(["desktop-file-validate", entry_path], check=False).stdout, "")
        with open(entry_path) as f:
            self.assertEqual(len([line for line in f if line.startswith("Exec")]), 1)
        self.assertEqual(self.exec_argument(entry_path), os.path.join(bundle, "korvane-desktop"))

    def exec_argument(self, entry_path):
        """The one argument before %u of the entry's Exec value, unescaped as
        the desktop entry format says: string escapes first, then the quoting
        of Exec arguments, then %%."""
        exec_line = desktop_entry(entry_path)["Exec"]
        escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
        value, i = "", 0
        while i < len(exec_line):
            if exec_line[i] == "\\":
                i += 1
                value += escapes[exec_line[i]]
            else:
                value += exec_line[i]
            i += 1
        self.assertTrue(value.startswith('"') and value.endswith('" %u'), exec_line)
        argument, i = "", 1
        while value[i] != '"':
            if value[i] == "\\":
                i += 1
            argument += value[i]
            i += 1
        return argument.replace("%%", "%")

    def test_relative_xdg_directories_are_ignored_alike_by_install_and_uninstall(self):
        # Relative XDG base directories are invalid and ignored: the handler
        # setting goes to ~/.config, where --uninstall removes it, and nothing
        # lands below the directory the launcher was started from.
        bundle = self.bundle()
        cwd = os.path.join(self.dir, "cwd")
        os.makedirs(cwd)
        env = dict(self.env, XDG_CONFIG_HOME="config", XDG_DATA_HOME="data")
        launcher = os.path.join(bundle, "korvane-desktop")
        # How a program that follows the XDG rules sees it.
        reader = dict(self.env, XDG_DATA_HOME=os.path.join(self.home, ".local", "share"))
        run([launcher, "--install"], env=env, cwd=cwd)
        self.assertEqual(self.handler(reader), APP_ID + ".desktop")
        self.assertEqual(tree(cwd), set())
        run([launcher, "--uninstall"], env=env, cwd=cwd)
        self.assertEqual(self.handler(reader), "")
        self.assertEqual(tree(cwd), set())

    def test_home_that_is_no_absolute_path_changes_nothing(self):
        bundle = self.bundle()
        cwd = os.path.join(self.dir, "cwd")
        os.makedirs(cwd)
        launcher = os.path.join(bundle, "korvane-desktop")
        for home in ("", "home", "-home", "./home"):
            for option in ("--install", "--uninstall"):
                with self.subTest(home=home, option=option):
                    env = {k: v for k, v in self.env.items() if not k.startswith("XDG_")}
                    env["HOME"] = home
                    r = run([launcher, option], env=env, cwd=cwd, check=False)
                    self.assertEqual((r.returncode, r.stderr),
                                     (1, "korvane: HOME is not set to an absolute path; nothing was changed\n"))
                    self.assertEqual(tree(cwd), set())

    def test_install_leaves_a_file_of_the_user_alone(self):
        bundle = self.bundle()
        bin_dir = os.path.join(self.home, ".local", "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "korvane-desktop"), "w") as f:
            f.write("the user's own\n")
        r = self.launcher(bundle, "--install", check=False)
        self.assertEqual(r.returncode, 1)
        self.assertIn("is not a link to a Korvane bundle; nothing was changed", r.stderr)
        with open(os.path.join(bin_dir, "korvane-desktop")) as f:
            self.assertEqual(f.read(), "the user's own\n")
        self.assertFalse(os.path.exists(self.data))
        self.assertEqual(self.handler(), "")

    def test_build_tree_launcher_is_not_a_bundle(self):
        r = run([os.path.join(os.environ["KORVANE_BUILD_DIR"], "korvane-desktop"), "--install"],
                env=self.env, check=False)
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith("korvane: --install and --uninstall need an unpacked Korvane bundle"),
                        r.stderr)
        self.assertEqual(tree(self.home), {".config/"})


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The .deb: built by CPack from this build directory, inspected with
dpkg-deb and lintian, installed and removed with dpkg in a root directory of
its own (never the machine's). Its debug information is in the -dbgsym
package beside it."""

import os
import re
import shutil
import subprocess
import unittest

from support import APP_ID, BUILD_DIR, VERSION, built_architecture, run, temp_dir, tree


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = temp_dir("korvane-deb-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        out = os.path.join(cls.dir, "out")
        run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", out])
        cls.architecture = built_architecture()
        cls.deb = os.path.join(out, "korvane-desktop_%s-1_%s.deb" % (VERSION, cls.architecture))
        cls.ddeb = os.path.join(out, "korvane-desktop-dbgsym_%s-1_%s.ddeb" % (VERSION, cls.architecture))
        cls.contents = run(["dpkg-deb", "-c", cls.deb]).stdout.splitlines()
        cls.paths = {line.split(None, 5)[5].split(" -> ")[0].lstrip(".") for line in cls.contents}

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "korvane-desktop")
        self.assertEqual(self.field("Version"), VERSION + "-1")
        self.assertEqual(self.field("Architecture"), self.architecture)
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        # Computed from the executables' shared libraries, not written by hand.
        for library in ("libc6", "libgtk-4-1", "libwebkitgtk-6.0-4"):
            self.assertIn(library, depends)
        self.assertIn("Depends", run(["dpkg-deb", "-I", self.deb]).stdout)

    def test_contents(self):
        for path in ("/usr/bin/korvane-desktop", "/usr/lib/korvane-desktop/korvane-desktop",
                     "/usr/lib/korvane-desktop/korvane-desktop-app",
                     "/usr/share/applications/%s.desktop" % APP_ID,
                     "/usr/share/metainfo/%s.metainfo.xml" % APP_ID,
                     "/usr/share/icons/hicolor/256x256/apps/%s.png" % APP_ID,
                     "/usr/share/icons/hicolor/scalable/apps/%s.svg" % APP_ID,
                     "/usr/share/doc/korvane-desktop/copyright", "/usr/share/man/man1/korvane-desktop.1.gz"):
            self.assertIn(path, self.paths)
        # dpkg owns these files: no marker that would let the app replace
        # them, and no per-user install of its own.
        for absent in ("/usr/lib/korvane-desktop/korvane-bundle.json", "/usr/lib/korvane-desktop/install.sh"):
            self.assertNotIn(absent, self.paths)
        for line in self.contents:
            self.assertEqual(line.split()[1], "root/root", line)
        link = [l for l in self.contents if " ./usr/bin/korvane-desktop -> " in l]
        self.assertEqual(len(link), 1)
        self.assertTrue(link[0].endswith("-> ../lib/korvane-desktop/korvane-desktop"), link[0])

    def test_lintian_reports_no_error_or_warning(self):
        r = run(["lintian", "--fail-on", "error,warning", self.deb], check=False)
        tags = [l for l in r.stdout.splitlines() if l[:2] in ("E:", "W:")]
        self.assertEqual((r.returncode, tags), (0, []), r.stdout + r.stderr)

    def test_lintian_with_every_tag_shown_reports_only_overridden_ones(self):
        # Informational, pedantic and experimental tags too; an overridden
        # one (N:/O: lines with --show-overrides) must carry its reason in
        # the overrides file.
        r = run(["lintian", "-I", "-E", "--pedantic", "--show-overrides", self.deb], check=False)
        tags = [l for l in r.stdout.splitlines() if re.match(r"[EWIPX]: ", l)]
        self.assertEqual(tags, [], r.stdout + r.stderr)
        overridden = [l for l in r.stdout.splitlines() if l.startswith("O: ")]
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "debian",
                               "lintian-overrides")) as f:
            overrides = f.read().splitlines()
        # An override may name the architectures it holds for ("[amd64]").
        applying = 0
        for at, line in enumerate(overrides):
            declared = re.match(r"korvane-desktop(?: \[([^\]]*)\])?: ", line)
            if declared:
                self.assertTrue(at > 0 and overrides[at - 1].startswith("#"), "no reason above " + line)
                applying += not declared.group(1) or self.architecture in declared.group(1).split()
        self.assertEqual(len(overridden), applying, r.stdout)

    def test_lintian_finds_no_fault_in_the_dbgsym_package(self):
        r = run(["lintian", "-E", "--pedantic", self.ddeb], check=False)
        tags = [l for l in r.stdout.splitlines() if re.match(r"[EWPX]: ", l)]
        self.assertEqual(tags, [], r.stdout + r.stderr)

    def test_binaries_stripped_hardened_and_their_debug_information_in_dbgsym(self):
        root = os.path.join(self.dir, "extracted")
        run(["dpkg-deb", "-x", self.deb, root])
        debug_root = os.path.join(self.dir, "extracted-dbgsym")
        run(["dpkg-deb", "-x", self.ddeb, debug_root])
        self.assertEqual(run(["dpkg-deb", "-f", self.ddeb, "Package"]).stdout.strip(), "korvane-desktop-dbgsym")
        bundle = os.path.join(root, "usr", "lib", "korvane-desktop")
        for name in ("korvane-desktop", "korvane-desktop-app", "modules/korvane-desktop-webview.so"):
            with self.subTest(name):
                path = os.path.join(bundle, name)
                sections = run(["readelf", "-SW", path]).stdout
                self.assertNotIn(".debug_info", sections)
                self.assertNotIn(".symtab", sections)
                build_id = re.search(r"Build ID: ([0-9a-f]+)", run(["readelf", "-n", path]).stdout).group(1)
                debug = os.path.join(debug_root, "usr", "lib", "debug", ".build-id", build_id[:2],
                                     build_id[2:] + ".debug")
                self.assertIn(".debug_info", run(["readelf", "-SW", debug]).stdout)
                # Without IBT/SHSTK on Debian 12: see test_hardening.py.
                r = run(["hardening-check", "--nocfprotection", path], check=False)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_the_package_copy_offers_no_self_install(self):
        root = os.path.join(self.dir, "extracted-help")
        run(["dpkg-deb", "-x", self.deb, root])
        launcher = os.path.join(root, "usr", "lib", "korvane-desktop", "korvane-desktop")
        r = run([launcher, "--help"], env={"PATH": "/usr/bin:/bin"})
        self.assertTrue(r.stdout.startswith("Usage: korvane-desktop "), r.stdout)
        self.assertNotIn("--install", r.stdout)
        self.assertNotIn("--uninstall", r.stdout)
        # Asked all the same, it says why it cannot.
        r = run([launcher, "--install"], env={"PATH": "/usr/bin:/bin"}, check=False)
        self.assertEqual(r.returncode, 1)
        self.assertIn("need an unpacked Korvane bundle", r.stderr)

    def test_install_and_remove_in_a_root_of_its_own(self):
        root = os.path.join(self.dir, "root")
        admin = os.path.join(root, "var", "lib", "dpkg")
        for d in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, d))
        open(os.path.join(admin, "status"), "w").close()
        dpkg = ["dpkg", "--root=" + root, "--force-script-chrootless", "--force-depends"]
        if os.geteuid() != 0:
            dpkg.append("--force-not-root")
        # A package built for another processor (a cross build) installs as
        # on a multiarch system, its architecture added as a foreign one.
        if self.architecture != run(["dpkg", "--print-architecture"]).stdout.strip():
            run(dpkg + ["--add-architecture", self.architecture])
        run(dpkg + ["--install", self.deb, self.ddeb])
        status = run(["dpkg-query", "--admindir=" + admin, "-W", "-f=${Status} ${Version}", "korvane-desktop"])
        self.assertEqual(status.stdout, "install ok installed %s-1" % VERSION)
        # Every file of both packages is where its checksum list says.
        verify = run(["dpkg", "--root=" + root, "--verify", "korvane-desktop", "korvane-desktop-dbgsym"], check=False)
        self.assertEqual((verify.returncode, verify.stdout), (0, ""), verify.stderr)
        installed = {p for p in tree(root) if p.startswith("usr/")}
        self.assertIn("usr/lib/korvane-desktop/korvane-desktop-app", installed)
        launcher = os.path.join(root, "usr", "bin", "korvane-desktop")
        r = run([launcher, "--version"], env={"PATH": "/usr/bin:/bin"})
        self.assertEqual(r.stdout, "korvane-desktop %s\n" % VERSION)

        run(dpkg + ["--purge", "korvane-desktop-dbgsym", "korvane-desktop"])
        self.assertEqual({p for p in tree(root) if p.startswith("usr")}, set())
        status = run(["dpkg-query", "--admindir=" + admin, "-W", "korvane-desktop"], check=False)
        self.assertNotEqual(status.returncode, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)

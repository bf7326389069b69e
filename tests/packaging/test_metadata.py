"""The files that describe the app to desktops and package tools: the desktop
entry, the AppStream metadata, the icons and the macOS Info.plist, checked by
the tools that read them."""

import os
import plistlib
import struct
import unittest
import xml.etree.ElementTree as ET

from support import APP_ID, BUILD_DIR, HICOLOR_SIZES, SOURCE_DIR, VERSION, desktop_entry, run

DESKTOP = os.path.join(SOURCE_DIR, "packaging", APP_ID + ".desktop")
METAINFO = os.path.join(BUILD_DIR, "packaging", APP_ID + ".metainfo.xml")
MACOS_APP = os.path.join(BUILD_DIR, "packaging", "macos", "Korvane.app")
ICONS = os.path.join(BUILD_DIR, "icons")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path
    return struct.unpack(">II", head[16:24])


class DesktopEntry(unittest.TestCase):
    def test_validates(self):
        r = run(["desktop-file-validate", DESKTOP], check=False)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))

    def test_names_the_app_and_its_scheme(self):
        entry = desktop_entry(DESKTOP)
        expected = {
            "Type": "Application", "Name": "Korvane", "Exec": "korvane-desktop %u",
            "Icon": APP_ID, "MimeType": "x-scheme-handler/korvane;", "Terminal": "false",
            # The window's X11 class (checked against the real window in
            # the desktop links test).
            "StartupWMClass": APP_ID,
        }
        self.assertEqual({k: entry.get(k) for k in expected}, expected)
        self.assertTrue(entry.get("Categories", "").endswith(";"), entry)
        self.assertTrue(entry.get("Keywords", "").endswith(";"), entry)


class AppStream(unittest.TestCase):
    def test_validates(self):
        r = run(["appstreamcli", "validate", "--no-net", "--pedantic", METAINFO], check=False)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_identity_release_and_scheme(self):
        root = ET.parse(METAINFO).getroot()
        self.assertEqual(root.get("type"), "desktop-application")
        self.assertEqual(root.findtext("id"), APP_ID)
        self.assertEqual(root.findtext("launchable"), APP_ID + ".desktop")
        self.assertEqual([r.get("version") for r in root.iter("release")], [VERSION])
        self.assertEqual([m.text for m in root.iter("mediatype")], ["x-scheme-handler/korvane"])
        self.assertIsNotNone(root.find("content_rating"))
        self.assertTrue(root.findtext("screenshots/screenshot/image", "").startswith("https://"))


class Icons(unittest.TestCase):
    def test_theme_sizes(self):
        for size in HICOLOR_SIZES:
            with self.subTest(size=size):
                path = os.path.join(ICONS, "hicolor", "%dx%d" % (size, size), "apps", APP_ID + ".png")
                self.assertEqual(png_size(path), (size, size))

    def test_packaging_icon_files(self):
        for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
            with self.subTest(name=name):
                self.assertEqual(png_size(os.path.join(ICONS, name)), (size, size))

    def test_icns_elements_are_pngs_of_their_sizes(self):
        sizes = {b"icp4": 16, b"ic11": 32, b"icp5": 32, b"ic12": 64, b"ic07": 128, b"ic08": 256,
                 b"ic13": 256, b"ic09": 512, b"ic14": 512, b"ic10": 1024}
        with open(os.path.join(ICONS, "icon.icns"), "rb") as f:
            data = f.read()
        self.assertEqual(data[:4], b"icns")
        self.assertEqual(struct.unpack(">I", data[4:8])[0], len(data))
        seen, at = [], 8
        while at < len(data):
            kind, length = data[at:at + 4], struct.unpack(">I", data[at + 4:at + 8])[0]
            png = data[at + 8:at + length]
            self.assertEqual(struct.unpack(">II", png[16:24]), (sizes[kind], sizes[kind]), kind)
            seen.append(kind)
            at += length
        self.assertEqual(sorted(seen), sorted(sizes))

    def test_ico_directory_matches_its_images(self):
        with open(os.path.join(ICONS, "icon.ico"), "rb") as f:
            data = f.read()
        reserved, kind, count = struct.unpack("<HHH", data[:6])
        self.assertEqual((reserved, kind), (0, 1))
        sizes = []
        for i in range(count):
            w, h, _, _, _, _, length, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
            png = data[offset:offset + length]
            self.assertEqual(struct.unpack(">II", png[16:24]), (w or 256, h or 256))
            sizes.append(w or 256)
        self.assertIn(16, sizes)
        self.assertIn(256, sizes)


class MacOSBundle(unittest.TestCase):
    def test_info_plist(self):
        with open(os.path.join(MACOS_APP, "Contents", "Info.plist"), "rb") as f:
            plist = plistlib.load(f)
        expected = {
            "CFBundleExecutable": "korvane-desktop", "CFBundleIdentifier": APP_ID,
            "CFBundleName": "Korvane", "CFBundlePackageType": "APPL",
            "CFBundleShortVersionString": VERSION, "CFBundleVersion": VERSION,
            "LSMinimumSystemVersion": "10.13", "CFBundleIconFile": "icon.icns",
        }
        self.assertEqual({k: plist.get(k) for k in expected}, expected)
        self.assertEqual([t["CFBundleURLSchemes"] for t in plist["CFBundleURLTypes"]], [["korvane"]])

    def test_layout(self):
        contents = os.path.join(MACOS_APP, "Contents")
        self.assertTrue(os.path.isdir(os.path.join(contents, "MacOS")))
        with open(os.path.join(contents, "PkgInfo"), "rb") as f:
            self.assertEqual(f.read(), b"APPL????")
        with open(os.path.join(contents, "Resources", "icon.icns"), "rb") as f, \
                open(os.path.join(ICONS, "icon.icns"), "rb") as g:
            self.assertEqual(f.read(), g.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)

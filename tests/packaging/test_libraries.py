"""The shared objects each executable of the bundle maps at exec: the
application none of the update machinery's libraries (they come with the
update module, loaded after the first page), and neither it nor the launcher
a library it does not use."""

import os
import unittest

from support import BUILD_DIR, ldd, program_interpreter, run

# The update machinery's libraries, as the loader names them.
UPDATE_LIBRARIES = ("libcurl", "libcrypto", "libssl", "libarchive", "libsodium")


def loaded(path):
    """The names of the shared objects the loader maps for `path`."""
    names = []
    r = ldd(path)
    assert r.returncode == 0, r.stdout
    for line in r.stdout.splitlines():
        first = line.strip().split(" ", 1)[0]
        if first:
            names.append(os.path.basename(first))
    return names


def needed(path):
    """The DT_NEEDED entries of `path`."""
    out = run(["readelf", "-d", "-W", path]).stdout
    return [line.split("[", 1)[1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line]


class Libraries(unittest.TestCase):
    app = os.path.join(BUILD_DIR, "korvane-desktop-app")
    launcher = os.path.join(BUILD_DIR, "korvane-desktop")
    update_module = os.path.join(BUILD_DIR, "modules", "korvane-desktop-update.so")

    def test_the_application_maps_none_of_the_update_machinerys_libraries(self):
        names = loaded(self.app)
        self.assertTrue(any(n.startswith("libgtk-4") for n in names), names)
        for library in UPDATE_LIBRARIES:
            self.assertFalse([n for n in names if n.startswith(library + ".")], (library, names))

    def test_the_update_module_carries_them(self):
        names = loaded(self.update_module)
        for library in ("libcurl", "libarchive", "libsodium"):
            self.assertTrue([n for n in names if n.startswith(library + ".")], (library, names))
        # Nothing of the toolkit: the module is the updater alone.
        self.assertFalse([n for n in names if n.startswith(("libgtk", "libwebkit"))], names)

    def test_no_executable_names_a_library_it_does_not_use(self):
        for path in (self.app, self.launcher):
            with self.subTest(path=os.path.basename(path)):
                # ldd -u: the direct dependencies no symbol is taken from.
                r = ldd(path, unused=True)
                unused = [l.strip() for l in r.stdout.splitlines()[1:] if l.strip()]
                self.assertEqual(unused, [], r.stdout)
        # The launcher: the C library and its dynamic loader, nothing else.
        loader = os.path.basename(program_interpreter(self.launcher))
        self.assertLessEqual(set(needed(self.launcher)), {"libc.so.6", loader})


if __name__ == "__main__":
    unittest.main()

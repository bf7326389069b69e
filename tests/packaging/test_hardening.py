"""The shipped binaries are hardened as Debian builds its own packages: each
executable and the web view module of this build directory (what make
install and make bundle install) and the .deb's copies, read with readelf and
checked by hardening-check (devscripts). The launcher loads nothing but the
C library."""

import os
import re
import shutil
import unittest

from support import BUILD_DIR, OBJDUMP, built_architecture, program_interpreter, run

# name: (path in the build directory, kind)
BINARIES = {
    "launcher": ("korvane-desktop", "executable"),
    "application": ("korvane-desktop-app", "executable"),
    "web view module": ("modules/korvane-desktop-webview.so", "module"),
    "update module": ("modules/korvane-desktop-update.so", "module"),
    "package launcher": ("variants/system_package/korvane-desktop", "executable"),
    "package application": ("variants/system_package/korvane-desktop-app", "executable"),
}
LAUNCHERS = ("launcher", "package launcher")
# The instructions a protected function may begin with, by processor:
# x86-64's branch target; on aarch64 the branch target, or the signing of the
# return address, which is one as well.
BRANCH_TARGETS = {"amd64": {"endbr64"}, "arm64": {"bti", "paciasp"}}


def readelf(*args):
    return run(["readelf", "-W"] + list(args)).stdout


class Hardening(unittest.TestCase):
    def each(self):
        for name, (relative, kind) in BINARIES.items():
            path = os.path.join(BUILD_DIR, relative)
            with self.subTest(name):
                self.assertTrue(os.path.isfile(path), path)
                yield name, path, kind

    def test_relocations_read_only_and_bound_at_start(self):
        for _, path, kind in self.each():
            dynamic = readelf("-d", path)
            flags = re.search(r"\(FLAGS\)\s+(.*)", dynamic)
            flags_1 = re.search(r"\(FLAGS_1\)\s+Flags: (.*)", dynamic)
            self.assertIsNotNone(flags, dynamic)
            self.assertIn("BIND_NOW", flags.group(1).split())
            self.assertIsNotNone(flags_1, dynamic)
            self.assertIn("NOW", flags_1.group(1).split())
            self.assertRegex(readelf("-l", path), r"\n\s+GNU_RELRO\s")
            if kind == "executable":
                self.assertIn("PIE", flags_1.group(1).split())
                self.assertRegex(readelf("-h", path), r"Type:\s+DYN ")

    def test_stack_protector_and_fortified_calls(self):
        for _, path, _ in self.each():
            symbols = set(re.findall(r"\bUND (\w+)", readelf("--dyn-syms", path)))
            self.assertIn("__stack_chk_fail", symbols)
            fortified = {s for s in symbols if re.fullmatch(r"__\w+_chk", s)} - {"__stack_chk_fail"}
            self.assertNotEqual(fortified, set(), "no fortified libc call")

    def test_control_flow_protection_in_our_code(self):
        # Our functions begin with the branch target instruction. (The
        # binary as a whole cannot be marked IBT/SHSTK, or BTI/PAC on
        # aarch64, on Debian 12: its glibc start files, Scrt1.o, crti.o and
        # crtn.o, carry no such property, and the linker keeps it only when
        # every input has it.)
        targets = BRANCH_TARGETS[built_architecture()]
        for _, path, kind in self.each():
            if kind == "executable":
                function = "main"
            else:
                function = re.search(r" [Tt] (_ZN7korvane\w+)", run(["nm", path]).stdout).group(1)
            code = run([OBJDUMP, "-d", "--disassemble=" + function, path]).stdout
            # The bytes: two-digit groups on x86-64, one eight-digit word on
            # aarch64.
            first = re.search(r"<%s>:\n\s*[0-9a-f]+:\s+(?:[0-9a-f]{2} |[0-9a-f]{8} )+\s*(\w+)" % re.escape(function),
                              code)
            self.assertIsNotNone(first, code[-500:])
            self.assertIn(first.group(1), targets, function)

    def test_hardening_check_finds_everything(self):
        tool = shutil.which("hardening-check")
        self.assertIsNotNone(tool, "hardening-check (devscripts) is not installed: scripts/install-deps")
        for _, path, _ in self.each():
            # --nocfprotection: see the test above.
            r = run([tool, "--nocfprotection", path], check=False)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            for feature in ("Stack protected", "Fortify Source functions", "Read-only relocations",
                            "Immediate binding"):
                self.assertRegex(r.stdout, r"\n %s: yes" % feature)

    def test_launcher_needs_only_the_c_library(self):
        # glibc's two objects: the C library and its dynamic loader (whose
        # _dl_find_object the statically linked unwinder calls), the one the
        # launcher names as its interpreter (ld-linux-x86-64.so.2 on x86-64).
        for name in LAUNCHERS:
            path = os.path.join(BUILD_DIR, BINARIES[name][0])
            with self.subTest(name):
                needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", readelf("-d", path))
                loader = os.path.basename(program_interpreter(path))
                self.assertEqual(sorted(needed), sorted([loader, "libc.so.6"]))


if __name__ == "__main__":
    unittest.main(verbosity=2)

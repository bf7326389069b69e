"""What the packaging tests share: the build directory and version they are
given, temporary directories, and the bundle directory as users download it."""

import os
import re
import shutil
import subprocess
import tempfile

SOURCE_DIR = os.environ["KORVANE_SOURCE_DIR"]
BUILD_DIR = os.environ["KORVANE_BUILD_DIR"]
VERSION = os.environ["KORVANE_VERSION"]
APP_ID = "com.brellic.korvane"
HICOLOR_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]
BUNDLE_COMPONENTS = ("bundle", "bundle_desktop", "bundle_marker")
# The build's own binutils (CMake's, from the toolchain) where the machine's
# cannot read a cross build's processor: disassembly, copying, addresses to
# lines. (readelf and nm read any ELF file.)
OBJDUMP = os.environ.get("KORVANE_OBJDUMP") or "objdump"
OBJCOPY = os.environ.get("KORVANE_OBJCOPY") or "objcopy"
ADDR2LINE = os.environ.get("KORVANE_ADDR2LINE") or "addr2line"


# Debian's word for the processor of an ELF e_machine value.
DEBIAN_ARCHITECTURES = {62: "amd64", 183: "arm64"}


def built_architecture():
    """The Debian architecture the build's application was compiled for, read
    from its ELF header (a cross build's processor is not this machine's)."""
    with open(os.path.join(BUILD_DIR, "korvane-desktop-app"), "rb") as f:
        header = f.read(20)
    assert header[:4] == b"\x7fELF", "korvane-desktop-app is no ELF file"
    machine = int.from_bytes(header[18:20], "little" if header[5] == 1 else "big")
    return DEBIAN_ARCHITECTURES[machine]


def program_interpreter(path):
    """The dynamic loader an executable names (PT_INTERP), e.g.
    /lib64/ld-linux-x86-64.so.2."""
    out = run(["readelf", "-lW", path]).stdout
    found = re.search(r"\[Requesting program interpreter: ([^\]]+)\]", out)
    assert found, "%s names no program interpreter" % path
    return found.group(1)


def ldd(path, unused=False):
    """What `ldd [-u] path` prints, asked of the loader the build's programs
    name, as ldd itself asks it (its environment, output and status): the
    machine's ldd only tries its own processor's loaders, and a cross build's
    loader runs under the emulator."""
    loader = program_interpreter(os.path.join(BUILD_DIR, "korvane-desktop-app"))
    verify = run([loader, "--verify", path], check=False)
    if verify.returncode not in (0, 2):
        raise AssertionError("%s: not a dynamic object for %s" % (path, loader))
    env = dict(os.environ, LD_TRACE_LOADED_OBJECTS="1", LD_WARN="", LD_BIND_NOW="",
               LD_LIBRARY_VERSION=verify.stdout, LD_VERBOSE="")
    if unused:
        env["LD_DEBUG"] = "unused"
    return subprocess.run([loader, path], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=300)


def temp_dir(prefix):
    """A fresh directory outside /var/tmp (WebKit's sandbox cannot use it)."""
    base = tempfile.gettempdir()
    if os.path.realpath(base).startswith("/var/tmp"):
        base = "/tmp"
    return tempfile.mkdtemp(prefix=prefix, dir=base)


def run(argv, check=True, **kw):
    r = subprocess.run(argv, capture_output=True, text=True, timeout=300, **kw)
    if check and r.returncode != 0:
        raise AssertionError("%s exited %d\nstdout: %s\nstderr: %s" % (argv, r.returncode, r.stdout, r.stderr))
    return r


def make_bundle(dest):
    """The bundle directory, as `make bundle` lays it out, at `dest`."""
    # Staged apart: CMake takes no backslash in an install prefix.
    stage = temp_dir("korvane-stage-")
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    for component in BUNDLE_COMPONENTS:
        run(["cmake", "--install", BUILD_DIR, "--prefix", stage, "--component", component], env=env)
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    shutil.move(os.path.join(stage, "lib", "korvane-desktop"), dest)
    shutil.rmtree(stage)
    # cmake --install records each component's files in the build directory.
    for component in BUNDLE_COMPONENTS:
        try:
            os.remove(os.path.join(BUILD_DIR, "install_manifest_%s.txt" % component))
        except FileNotFoundError:
            pass
    return dest


def tree(root):
    """Every path below root, relative, directories with a trailing /."""
    found = set()
    for d, dirs, files in os.walk(root):
        rel = os.path.relpath(d, root)
        for name in dirs:
            found.add(os.path.normpath(os.path.join(rel, name)) + "/")
        for name in files:
            found.add(os.path.normpath(os.path.join(rel, name)))
    return found


def bundle_layout():
    """The paths of a complete bundle directory."""
    paths = {"korvane-desktop", "korvane-desktop-app", "korvane-bundle.json", "install.sh",
             "modules/korvane-desktop-webview.so", "modules/korvane-desktop-update.so",
             "share/applications/%s.desktop" % APP_ID,
             "share/metainfo/%s.metainfo.xml" % APP_ID,
             "share/icons/hicolor/scalable/apps/%s.svg" % APP_ID}
    paths |= {"share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID) for s in HICOLOR_SIZES}
    return paths


def desktop_entry(path):
    """The [Desktop Entry] group as a dict."""
    entry, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                k, _, v = line.partition("=")
                entry[k] = v
    return entry

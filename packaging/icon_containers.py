#!/usr/bin/env python3
"""Packs rendered PNG images into the macOS icon set (.icns) and the Windows
icon (.ico). Both formats hold PNG data as it is, so no image is re-encoded.

    icon_containers.py --icns OUT --ico OUT --png SIZE=FILE ...
"""

import argparse
import struct
import sys

# .icns element types that carry PNG data, by pixel size. The @2x types
# (ic11 to ic14) repeat an image at double density.
ICNS_TYPES = [
    (b"icp4", 16), (b"ic11", 32), (b"icp5", 32), (b"ic12", 64), (b"ic07", 128),
    (b"ic08", 256), (b"ic13", 256), (b"ic09", 512), (b"ic14", 512), (b"ic10", 1024),
]
ICO_SIZES = [16, 24, 32, 48, 64, 128, 256]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(data):
    if not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        raise ValueError("not a PNG image")
    return struct.unpack(">II", data[16:24])


def icns(images):
    elements = b""
    for kind, size in ICNS_TYPES:
        data = images[size]
        elements += kind + struct.pack(">I", 8 + len(data)) + data
    return b"icns" + struct.pack(">I", 8 + len(elements)) + elements


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(ICO_SIZES))
    offset = len(header) + 16 * len(ICO_SIZES)
    directory, payload = b"", b""
    for size in ICO_SIZES:
        data = images[size]
        # A width or height of 256 is written as 0.
        side = size if size < 256 else 0
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset + len(payload))
        payload += data
    return header + directory + payload


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--icns", required=True)
    ap.add_argument("--ico", required=True)
    ap.add_argument("--png", action="append", default=[], metavar="SIZE=FILE")
    args = ap.parse_args()
    images = {}
    for item in args.png:
        size, _, path = item.partition("=")
        with open(path, "rb") as f:
            data = f.read()
        if png_size(data) != (int(size), int(size)):
            sys.exit("icon_containers: %s is %dx%d, not %s" % ((path,) + png_size(data) + (size,)))
        images[int(size)] = data
    missing = sorted(({s for _, s in ICNS_TYPES} | set(ICO_SIZES)) - set(images))
    if missing:
        sys.exit("icon_containers: no image of size %s" % ", ".join(map(str, missing)))
    with open(args.icns, "wb") as f:
        f.write(icns(images))
    with open(args.ico, "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the compiled-in window icon: a C++ source holding the RGBA pixels of
a PNG image that rsvg-convert rendered from icons/korvane.svg, so the image a
copy without an installed icon shows is the same drawing as every other size.

    window_icon_pixels.py PNG OUT.cpp

Reads 8-bit RGBA PNG images without interlacing, as rsvg-convert writes them
(the standard library has zlib, but no PNG reader).
"""

import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def rgba_pixels(data):
    """(width, height, bytes): the image's rows top to bottom, 4 bytes a pixel."""
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError("not a PNG image")
    at, header, compressed = len(PNG_SIGNATURE), None, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError("no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError("not 8-bit RGBA without interlacing (depth %d, colour type %d, interlace %d)"
                         % (depth, colour, interlace))
    raw = zlib.decompress(compressed)
    stride, bpp = width * 4, 4
    if len(raw) != height * (stride + 1):
        raise ValueError("image data of %d bytes for %d x %d" % (len(raw), width, height))
    out, previous = bytearray(), bytearray(stride)
    for row in range(height):
        kind = raw[row * (stride + 1)]
        line = bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            up_left = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + paeth(left, up, up_left)) & 0xFF
            elif kind != 0:
                raise ValueError("unknown filter type %d in row %d" % (kind, row))
        out += line
        previous = line
    return width, height, bytes(out)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        width, height, pixels = rgba_pixels(f.read())
    rows = []
    for at in range(0, len(pixels), 16):
        rows.append("    " + ", ".join("0x%02x" % b for b in pixels[at:at + 16]) + ",")
    source = ("// Generated from %s by packaging/window_icon_pixels.py; do not edit.\n\n"
              "#include \"config/window_icon.hpp\"\n\n"
              "namespace korvane::config {\n\n"
              "static_assert(WindowIcon::width == %d && WindowIcon::height == %d);\n\n"
              "extern const std::uint8_t window_icon_rgba[WindowIcon::size_bytes] = {\n%s\n};\n\n"
              "}  // namespace korvane::config\n") % (sys.argv[1].rsplit("/", 1)[-1], width, height, "\n".join(rows))
    with open(sys.argv[2], "w") as f:
        f.write(source)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the program's icon (a QR finder pattern on a green tile) and writes lumotra.png
(256 px, the Linux window icon) and lumotra.ico (16, 24, 32, 48, 64 and 256 px, PNG-compressed
entries) next to this script. Standard library only: python3 app/icon/make_icon.py"""
import os
import struct
import zlib

GREEN = (7, 193, 96, 255)
DARK = (20, 40, 30, 255)
WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)


def pixel(x, y, n):
    """Colour at the centre of pixel (x, y) of an n-by-n icon, in units of the 16-cell grid."""
    u = (x + 0.5) * 16 / n
    v = (y + 0.5) * 16 / n
    # Rounded tile.
    r = 3.0
    cx = min(max(u, r), 16 - r)
    cy = min(max(v, r), 16 - r)
    if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
        return CLEAR
    # Three finder squares (white with a dark centre) and a few modules.
    for fx, fy in ((2, 2), (9, 2), (2, 9)):
        if fx <= u < fx + 5 and fy <= v < fy + 5:
            if fx + 1 <= u < fx + 4 and fy + 1 <= v < fy + 4:
                return DARK
            return WHITE
    for mx, my in ((10, 10), (12, 10), (10, 12), (13, 12), (12, 13)):
        if mx <= u < mx + 1 and my <= v < my + 1:
            return WHITE
    return GREEN


def png(n):
    rows = b""
    for y in range(n):
        rows += b"\0" + b"".join(bytes(pixel(x, y, n)) for x in range(n))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def ico(sizes):
    images = [png(n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "lumotra.png"), "wb") as f:
    f.write(png(256))
with open(os.path.join(here, "lumotra.ico"), "wb") as f:
    f.write(ico([16, 24, 32, 48, 64, 256]))

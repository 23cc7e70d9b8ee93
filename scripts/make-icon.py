#!/usr/bin/env python3
"""Draws the program's icon and writes it as a Windows .ico with 16, 32 and 48 pixel images.

The design: a dark teal tile with rounded corners and a white K whose lower stroke ends in an
arrowhead, a message on its way out. Run it again after changing the drawing:
    scripts/make-icon.py platform/win32/korvane.ico
"""

import struct
import sys

TILE = (0x2E, 0x5E, 0x6B)
MARK = (0xFF, 0xFF, 0xFF)


def inside_tile(x, y, n):
    r = n * 0.2
    cx = min(max(x, r), n - r)
    cy = min(max(y, r), n - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return ((px - ax - t * dx) ** 2 + (py - ay - t * dy) ** 2) ** 0.5


def pixel(x, y, n):
    """RGBA of the pixel centre (x, y) in an n by n image, top row first."""
    px, py = x + 0.5, y + 0.5
    if not inside_tile(px, py, n):
        return (0, 0, 0, 0)
    s = n / 32.0
    w = 2.2 * s
    strokes = [(10, 7, 10, 25), (10, 17, 21, 7), (13, 15, 23, 25),  # the K
               (23, 25, 23, 19.5), (23, 25, 17.5, 25)]               # the arrowhead
    for ax, ay, bx, by in strokes:
        if distance_to_segment(px, py, ax * s, ay * s, bx * s, by * s) <= w:
            return (*MARK, 255)
    return (*TILE, 255)


def image(n):
    rows = []
    for y in reversed(range(n)):  # bottom-up
        for x in range(n):
            r, g, b, a = pixel(x, y, n)
            rows.append(struct.pack("BBBB", b, g, r, a))
    pixels = b"".join(rows)
    mask_row = ((n + 31) // 32) * 4
    mask = bytes(mask_row * n)
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, len(pixels) + len(mask),
                         0, 0, 0, 0)
    return header + pixels + mask


def main():
    sizes = (16, 32, 48)
    images = [image(n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for n, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()

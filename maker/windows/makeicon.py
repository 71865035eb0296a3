#!/usr/bin/env python3
"""Draws the maker's main icon and writes it as a Windows .ico file.

The picture: a teal rounded tile holding an amber parcel with a white arrow dropping into it,
the maker packing a folder into one file. Each size is drawn from the same shapes with 4x4
supersampling and stored as a 32-bit image with alpha plus the 1-bit mask that icons carry.

Usage: makeicon.py OUTPUT.ico
"""
import struct
import sys

SIZES = (16, 24, 32, 48, 64)
SAMPLES = 4

TILE_TOP = (0x2A, 0x8C, 0xA8)
TILE_BOTTOM = (0x12, 0x4A, 0x60)
BOX_FRONT = (0xF2, 0xB1, 0x34)
BOX_TOP = (0xF9, 0xD0, 0x6E)
TAPE = (0xA8, 0x6A, 0x12)
ARROW = (0xFF, 0xFF, 0xFF)
OUTLINE = (0x5A, 0x38, 0x08)


def in_rounded_rect(x, y, x0, y0, x1, y1, r):
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_polygon(x, y, points):
    inside = False
    n = len(points)
    for i in range(n):
        xa, ya = points[i]
        xb, yb = points[(i + 1) % n]
        if (ya > y) != (yb > y):
            if x < xa + (y - ya) * (xb - xa) / (yb - ya):
                inside = not inside
    return inside


# Parcel: a front face and a slanted lid, in unit coordinates (y grows downwards).
FRONT = [(0.20, 0.52), (0.80, 0.52), (0.80, 0.88), (0.20, 0.88)]
LID = [(0.14, 0.40), (0.86, 0.40), (0.80, 0.52), (0.20, 0.52)]
FRONT_INNER = [(0.23, 0.55), (0.77, 0.55), (0.77, 0.85), (0.23, 0.85)]
LID_INNER = [(0.19, 0.425), (0.81, 0.425), (0.77, 0.51), (0.23, 0.51)]
ARROW_SHAPE = [(0.43, 0.10), (0.57, 0.10), (0.57, 0.34), (0.69, 0.34), (0.50, 0.56),
               (0.31, 0.34), (0.43, 0.34)]


def colour_at(x, y):
    """RGBA of the picture at the unit point (x, y), or None where it is transparent."""
    if not in_rounded_rect(x, y, 0.02, 0.02, 0.98, 0.98, 0.18):
        return None
    t = y
    colour = tuple(round(a + (b - a) * t) for a, b in zip(TILE_TOP, TILE_BOTTOM))
    if in_polygon(x, y, FRONT) or in_polygon(x, y, LID):
        # A thin dark rim (what the inset shapes leave) so the parcel reads at 16 pixels.
        if not (in_polygon(x, y, FRONT_INNER) or in_polygon(x, y, LID_INNER)):
            colour = OUTLINE
        elif in_polygon(x, y, LID):
            colour = BOX_TOP
        else:
            colour = TAPE if 0.45 <= x <= 0.55 else BOX_FRONT
    if in_polygon(x, y, ARROW_SHAPE):
        colour = ARROW
    return colour


def render(size):
    """Rows of (r, g, b, a) from the top, averaged over SAMPLES x SAMPLES points per pixel."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) / size,
                                  (py + (sy + 0.5) / SAMPLES) / size)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            if a:
                row.append((r // a, g // a, b // a, a * 255 // (SAMPLES * SAMPLES)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def icon_image(size):
    """One icon image: BITMAPINFOHEADER, bottom-up BGRA pixels, then the AND mask."""
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a < 128:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + bytes(pixels) + bytes(mask)


def write_ico(path):
    images = [icon_image(s) for s in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: makeicon.py OUTPUT.ico")
    write_ico(sys.argv[1])

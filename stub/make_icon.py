#!/usr/bin/env python3
"""Draws the extractor's icon, a closed box with an arrow pointing down into it, and writes it as
an .ico file with a 16x16 and a 32x32 image in 16 colours (4 bits per pixel keeps the stub small).

Usage: make_icon.py out.ico
"""
import struct
import sys

# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, OLIVE, DARK_BLUE, YELLOW, BLUE, WHITE = 0, 3, 4, 11, 12, 15


def in_box(u, v):
    return 0.10 <= u < 0.90 and 0.52 <= v < 0.92


def in_lid(u, v):
    return in_box(u, v) and v < 0.64


def in_arrow(u, v):
    if 0.40 <= u < 0.60 and 0.06 <= v < 0.42:  # shaft
        return True
    return 0.34 <= v < 0.66 and abs(u - 0.5) < (0.66 - v) * 0.95  # head, tip in the lid


def draw(size):
    """Returns rows of palette indices (None = transparent), top row first."""
    def mask(test):
        return [[test((x + 0.5) / size, (y + 0.5) / size) for x in range(size)]
                for y in range(size)]

    def edge(m, x, y):
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            nx, ny = x + dx, y + dy
            if not (0 <= nx < size and 0 <= ny < size) or not m[ny][nx]:
                return True
        return False

    box, lid, arrow = mask(in_box), mask(in_lid), mask(in_arrow)
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            c = None
            if box[y][x]:
                c = BLACK if edge(box, x, y) else (YELLOW if lid[y][x] else OLIVE)
            if arrow[y][x]:
                c = DARK_BLUE if edge(arrow, x, y) else BLUE
            row.append(c)
        rows.append(row)
    return rows


def image_bytes(size):
    rows = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    xor = b""
    andmask = b""
    for row in reversed(rows):  # bitmaps are stored bottom row first
        line = bytearray()
        for x in range(0, size, 2):
            hi = row[x] if row[x] is not None else 0
            lo = row[x + 1] if row[x + 1] is not None else 0
            line.append((hi << 4) | lo)
        xor += bytes(line) + b"\0" * (-len(line) % 4)
        bits = bytearray((size + 7) // 8)
        for x, c in enumerate(row):
            if c is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        andmask += bytes(bits) + b"\0" * (-len(bits) % 4)
    return header + palette + xor + andmask


def main():
    images = [image_bytes(16), image_bytes(32)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((16, 32), images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()

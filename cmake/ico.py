#!/usr/bin/env python3
"""Draws the programs' icons at build time and writes them as Windows .ico files.

    ico.py stub OUT.ico                      the extractor's icon
    ico.py maker OUT.ico                     the maker's main icon
    ico.py plain OUT.ico RRGGBB SIZE...      one colour, for the test programs

The extractor's icon is a closed box with an arrow pointing down into it, 16x16 and 32x32 in 16
colours (4 bits per pixel keeps the stub small). The maker's is a teal rounded tile holding an
amber parcel with a white arrow dropping into it, the maker packing a folder into one file, drawn
at five sizes with 4x4 supersampling as 32-bit images with alpha. The plain ones give the test
programs their icons, so that no image of another program is needed.
"""
import struct
import sys

# ---------------------------------------------------------------- the file

# The standard 16-colour palette, as (red, green, blue).
PALETTE_16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def padded(line):
    """A row of a bitmap, filled up to a multiple of four bytes."""
    line = bytes(line)
    return line + b"\0" * (-len(line) % 4)


def bitmap(rows, palette):
    """One icon image: BITMAPINFOHEADER, the colour table, the pixels from the bottom row up and
    the 1-bit AND mask that icons carry (set where the picture is transparent). With the palette,
    rows hold its indices, None where transparent, at 4 bits per pixel; without, (r, g, b, a) at
    32 bits per pixel, transparent in the mask below an alpha of 128."""
    size = len(rows)
    bits = 4 if palette else 32
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0,
                         len(palette or ()), 0)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette or ())
    pixels, mask = b"", b""
    for row in reversed(rows):
        if palette:
            index = [c or 0 for c in row]
            pixels += padded((index[x] << 4) | index[x + 1] for x in range(0, size, 2))
            clear = [c is None for c in row]
        else:
            pixels += b"".join(bytes((b, g, r, a)) for r, g, b, a in row)
            clear = [c[3] < 128 for c in row]
        line = bytearray((size + 7) // 8)
        for x, transparent in enumerate(clear):
            if transparent:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += padded(line)
    return size, bits, len(palette or ()), header + table + pixels + mask


def ico(images):
    """The .ico file of the images bitmap() gave: directory, entries, then the images."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bits, colours, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, bits, len(data),
                           offset)
        offset += len(data)
    return out + b"".join(data for _, _, _, data in images)


# ---------------------------------------------------------------- the extractor's icon

BLACK, OLIVE, DARK_BLUE, YELLOW, BLUE = 0, 3, 4, 11, 12


def in_box(u, v):
    return 0.10 <= u < 0.90 and 0.52 <= v < 0.92


def in_lid(u, v):
    return in_box(u, v) and v < 0.64


def in_arrow(u, v):
    if 0.40 <= u < 0.60 and 0.06 <= v < 0.42:  # shaft
        return True
    return 0.34 <= v < 0.66 and abs(u - 0.5) < (0.66 - v) * 0.95  # head, tip in the lid


def draw_stub(size):
    """Rows of palette indices (None = transparent), top row first."""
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


def stub_icon():
    return ico([bitmap(draw_stub(size), PALETTE_16) for size in (16, 32)])


# ---------------------------------------------------------------- the maker's icon

SAMPLES = 4
TILE_TOP = (0x2A, 0x8C, 0xA8)
TILE_BOTTOM = (0x12, 0x4A, 0x60)
BOX_FRONT = (0xF2, 0xB1, 0x34)
BOX_TOP = (0xF9, 0xD0, 0x6E)
TAPE = (0xA8, 0x6A, 0x12)
ARROW = (0xFF, 0xFF, 0xFF)
OUTLINE = (0x5A, 0x38, 0x08)

# Parcel: a front face and a slanted lid, in unit coordinates (y grows downwards).
FRONT = [(0.20, 0.52), (0.80, 0.52), (0.80, 0.88), (0.20, 0.88)]
LID = [(0.14, 0.40), (0.86, 0.40), (0.80, 0.52), (0.20, 0.52)]
FRONT_INNER = [(0.23, 0.55), (0.77, 0.55), (0.77, 0.85), (0.23, 0.85)]
LID_INNER = [(0.19, 0.425), (0.81, 0.425), (0.77, 0.51), (0.23, 0.51)]
ARROW_SHAPE = [(0.43, 0.10), (0.57, 0.10), (0.57, 0.34), (0.69, 0.34), (0.50, 0.56),
               (0.31, 0.34), (0.43, 0.34)]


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


def colour_at(x, y):
    """RGB of the picture at the unit point (x, y), or None where it is transparent."""
    if not in_rounded_rect(x, y, 0.02, 0.02, 0.98, 0.98, 0.18):
        return None
    colour = tuple(round(a + (b - a) * y) for a, b in zip(TILE_TOP, TILE_BOTTOM))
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


def draw_maker(size):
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


def maker_icon():
    return ico([bitmap(draw_maker(size), None) for size in (16, 24, 32, 48, 64)])


# ---------------------------------------------------------------- plain icons

def plain_icon(rgb, sizes):
    pixel = (rgb[0], rgb[1], rgb[2], 255)
    return ico([bitmap([[pixel] * size] * size, None) for size in sizes])


def main(argv):
    kind = argv[0] if argv else ""
    if kind in ("stub", "maker") and len(argv) == 2:
        data = stub_icon() if kind == "stub" else maker_icon()
    elif kind == "plain" and len(argv) >= 4:
        data = plain_icon(bytes.fromhex(argv[2]), [int(s) for s in argv[3:]])
    else:
        sys.exit("usage:\n" + __doc__.split("\n\n")[1])
    with open(argv[1], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1:])

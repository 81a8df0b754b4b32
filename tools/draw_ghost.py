#!/usr/bin/env python3
"""Draws the Vorn ghost and writes every icon file of the program and the packaged logo.

The outputs are kept in the repository, so a build never needs Python; run this again only when
the picture changes:

    python3 tools/draw_ghost.py            # writes into the repository this script lives in
    python3 tools/draw_ghost.py --preview  # also prints the 32x32 alpha mask as text

Only the standard library is used: the PNG files are written with zlib and struct.

The ghost is described in a unit square (x to the right, y downwards) as signed distance fields,
negative inside. A pixel far from every edge takes one colour; pixels near an edge are
supersampled, so the large sizes come out smooth and the small ones stay crisp.
"""

import argparse
import math
import pathlib
import struct
import sys
import zlib

# ---------------------------------------------------------------------------------------------
# The figure

CENTRE_X = 0.5
HALF_WIDTH = 0.377  # half the body's width
HEAD_Y = 0.455  # centre of the round head; the body runs straight down from here
SKIRT_Y = 0.795  # where the three lobes of the lower edge begin
LOBE_RADIUS = HALF_WIDTH / 3.0
# How much lower than SKIRT_Y each lobe hangs, left to right: the right one is tucked up a little,
# as if the ghost were drifting to the right. At 32x32 this leaves 395 pixels fully transparent.
LOBE_DROP = (0.0, 0.0, -0.004)

WHITE = (255, 255, 255)
LAVENDER_TINT = (231, 222, 250)  # the body's colour at its lower edge
OUTLINE = (176, 150, 226, 0.62)  # semi-transparent lavender
EYE = (0, 0, 0, 1.0)
CHEEK = (255, 150, 186, 0.85)

EYE_DX, EYE_Y, EYE_RX, EYE_RY = 0.13, 0.455, 0.052, 0.074
CHEEK_DX, CHEEK_Y, CHEEK_RX, CHEEK_RY = 0.17, 0.58, 0.06, 0.034


def arc_distance(px, py, cx, cy, r, upper):
    """Distance to the upper (y <= cy) or lower (y >= cy) half of a circle."""
    if (py <= cy) == upper:
        return abs(math.hypot(px - cx, py - cy) - r)
    return min(math.hypot(px - (cx - r), py - cy), math.hypot(px - (cx + r), py - cy))


def ellipse(px, py, cx, cy, rx, ry):
    # Scaling the unit-circle distance by the shorter radius keeps the field 1-Lipschitz, which is
    # all the edge test in render() relies on.
    k = math.hypot((px - cx) / rx, (py - cy) / ry)
    return (k - 1.0) * min(rx, ry)


def lobe_centres():
    """(x, y) of the centre of each lobe, left to right."""
    left = CENTRE_X - HALF_WIDTH
    return [(left + LOBE_RADIUS * (2 * lobe + 1), SKIRT_Y + LOBE_DROP[lobe]) for lobe in range(3)]


def inside_silhouette(px, py):
    if py < HEAD_Y:
        return math.hypot(px - CENTRE_X, py - HEAD_Y) < HALF_WIDTH
    if abs(px - CENTRE_X) >= HALF_WIDTH:
        return False
    # Above its lobe's centre the body is a straight band; below it, the lobe's half disc.
    for x, y in lobe_centres():
        if abs(px - x) <= LOBE_RADIUS and py <= y:
            return True
    return any(math.hypot(px - x, py - y) < LOBE_RADIUS for x, y in lobe_centres())


def silhouette(px, py):
    """Signed distance to the ghost's outer edge: a round head, straight sides, three lobes.

    The distance is taken to the edge itself, piece by piece, rather than as a union of simple
    shapes, so that the inner edge of the outline stays parallel to the outer one at the joins and
    arches over the points between the lobes.
    """
    d = arc_distance(px, py, CENTRE_X, HEAD_Y, HALF_WIDTH, upper=True)
    lobes = lobe_centres()
    sides = ((CENTRE_X - HALF_WIDTH, lobes[0]), (CENTRE_X + HALF_WIDTH, lobes[2]))
    for side_x, (_, side_end) in sides:
        side_y = min(max(py, HEAD_Y), side_end)
        d = min(d, math.hypot(px - side_x, py - side_y))
    for lobe_x, lobe_y in lobes:
        d = min(d, arc_distance(px, py, lobe_x, lobe_y, LOBE_RADIUS, upper=False))
    return -d if inside_silhouette(px, py) else d


def body_colour(py):
    """White above, tinted lavender towards the lower part."""
    t = min(max((py - 0.35) / (SKIRT_Y + LOBE_RADIUS - 0.35), 0.0), 1.0)
    t = t * t * (3.0 - 2.0 * t)
    return tuple(w + (l - w) * t for w, l in zip(WHITE, LAVENDER_TINT)) + (1.0,)


def layers(outline_width):
    """The figure's layers, back to front: (signed distance field, colour at height y)."""
    sides = (-1.0, 1.0)  # left, right
    result = [
        (silhouette, lambda py: OUTLINE),
        (lambda px, py: silhouette(px, py) + outline_width, body_colour),
    ]
    for side in sides:
        result.append(
            (
                lambda px, py, s=side: ellipse(
                    px, py, CENTRE_X + s * CHEEK_DX, CHEEK_Y, CHEEK_RX, CHEEK_RY
                ),
                lambda py: CHEEK,
            )
        )
    for side in sides:
        result.append(
            (
                lambda px, py, s=side: ellipse(
                    px, py, CENTRE_X + s * EYE_DX, EYE_Y, EYE_RX, EYE_RY
                ),
                lambda py: EYE,
            )
        )
    return result


# ---------------------------------------------------------------------------------------------
# Rendering


def composite(parts, py):
    """Source-over of straight-alpha colours, back to front; premultiplied result."""
    r = g = b = a = 0.0
    for colour in parts:
        cr, cg, cb, ca = colour(py)
        r = cr * ca + r * (1.0 - ca)
        g = cg * ca + g * (1.0 - ca)
        b = cb * ca + b * (1.0 - ca)
        a = ca + a * (1.0 - ca)
    return r, g, b, a


def to_rgba8(r, g, b, a):
    if a <= 0.0:
        return (0, 0, 0, 0)
    alpha = round(a * 255.0)
    if alpha == 0:
        return (0, 0, 0, 0)
    return (round(r / a), round(g / a), round(b / a), alpha)


def render(size):
    """The ghost at size x size pixels: rows of straight RGBA bytes, top to bottom."""
    pixel = 1.0 / size
    outline_width = max(0.024, 1.0 * pixel)
    fields = layers(outline_width)
    grid = 8 if size <= 256 else 6
    # A pixel whose centre lies further than half its diagonal from every edge is uniform.
    margin = 0.75 * pixel
    tile = 8
    rows = [bytearray(4 * size) for _ in range(size)]

    def covering(px, py):
        return [colour for field, colour in fields if field(px, py) < 0.0]

    def near_edge(px, py, reach):
        return any(abs(field(px, py)) <= reach for field, _ in fields)

    def shade_pixel(i, j):
        px, py = (i + 0.5) * pixel, (j + 0.5) * pixel
        if not near_edge(px, py, margin):
            return to_rgba8(*composite(covering(px, py), py))
        total = [0.0, 0.0, 0.0, 0.0]
        for sj in range(grid):
            sy = (j + (sj + 0.5) / grid) * pixel
            for si in range(grid):
                sx = (i + (si + 0.5) / grid) * pixel
                for k, v in enumerate(composite(covering(sx, sy), sy)):
                    total[k] += v
        n = grid * grid
        return to_rgba8(*(v / n for v in total))

    for tj in range(0, size, tile):
        for ti in range(0, size, tile):
            w, h = min(tile, size - ti), min(tile, size - tj)
            cx, cy = (ti + w / 2.0) * pixel, (tj + h / 2.0) * pixel
            reach = math.hypot(w, h) / 2.0 * pixel + margin
            if near_edge(cx, cy, reach):
                for j in range(tj, tj + h):
                    for i in range(ti, ti + w):
                        rows[j][4 * i : 4 * i + 4] = bytes(shade_pixel(i, j))
                continue
            # The whole tile lies on one side of every edge; only the height changes its colour.
            parts = covering(cx, cy)
            for j in range(tj, tj + h):
                py = (j + 0.5) * pixel
                rows[j][4 * ti : 4 * (ti + w)] = bytes(to_rgba8(*composite(parts, py))) * w
    return [bytes(row) for row in rows]


# ---------------------------------------------------------------------------------------------
# File formats


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def filter_rows(rows):
    """PNG filtering, per row the cheapest of None, Sub and Up by the usual sum heuristic."""
    out = bytearray()
    previous = bytes(len(rows[0]))
    for row in rows:
        sub = bytes(row[k] if k < 4 else (row[k] - row[k - 4]) & 0xFF for k in range(len(row)))
        up = bytes((a - b) & 0xFF for a, b in zip(row, previous))

        def cost(data):
            return sum(v if v < 128 else 256 - v for v in data)

        kind, data = min(((0, row), (1, sub), (2, up)), key=lambda c: cost(c[1]))
        out.append(kind)
        out += data
        previous = row
    return bytes(out)


def png(rows):
    """An 8-bit RGBA, non-interlaced PNG with all its image data in one IDAT chunk."""
    height, width = len(rows), len(rows[0]) // 4
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + png_chunk(b"IHDR", header)
        + png_chunk(b"IDAT", zlib.compress(filter_rows(rows), 9))
        + png_chunk(b"IEND", b"")
    )


def ico(images):
    """A Windows icon whose entries are whole PNG files (size -> PNG bytes)."""
    sizes = sorted(images)
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = len(out) + 16 * len(sizes)
    data = b""
    for size in sizes:
        side = 0 if size >= 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(images[size]), offset)
        offset += len(images[size])
        data += images[size]
    return out + data


# Element types of an Apple icon file that hold a PNG, with their pixel sizes. The 1x 16 and 32
# pixel types are left out: not every system version reads PNG data in them, and the 2x entries
# scale down well.
ICNS_TYPES = [
    (b"ic11", 32),  # 16x16 at 2x
    (b"ic12", 64),  # 32x32 at 2x
    (b"ic07", 128),
    (b"ic13", 256),  # 128x128 at 2x
    (b"ic08", 256),
    (b"ic14", 512),  # 256x256 at 2x
    (b"ic09", 512),
    (b"ic10", 1024),  # 512x512 at 2x
]


def icns(images):
    """An Apple icon file: big-endian lengths that include each element's 8-byte header."""
    body = b""
    for kind, size in ICNS_TYPES:
        body += kind + struct.pack(">I", 8 + len(images[size])) + images[size]
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


# ---------------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).parent.parent)
    parser.add_argument("--preview", action="store_true", help="print the 32x32 alpha mask")
    args = parser.parse_args()

    sizes = [16, 24, 32, 48, 64, 128, 256, 512, 1024]
    rendered = {size: render(size) for size in sizes}
    pngs = {size: png(rows) for size, rows in rendered.items()}

    icons = args.root / "desktop" / "icons"
    icons.mkdir(parents=True, exist_ok=True)
    outputs = {
        args.root / "ui" / "icon.png": png(render(1254)),
        icons / "32x32.png": pngs[32],
        icons / "128x128.png": pngs[128],
        icons / "128x128@2x.png": pngs[256],
        icons / "icon.ico": ico({s: pngs[s] for s in (16, 24, 32, 48, 64, 128, 256)}),
        icons / "icon.icns": icns(pngs),
        icons / "window_icon.rgba": b"".join(rendered[32]),
    }
    for path, data in outputs.items():
        path.write_bytes(data)
        print(f"{path.relative_to(args.root)}: {len(data)} bytes")

    icon = b"".join(rendered[32])
    clear = sum(1 for k in range(3, len(icon), 4) if icon[k] == 0)
    print(f"32x32: {clear} of 1024 pixels fully transparent")
    if args.preview:
        for row in rendered[32]:
            print("".join(" .:-=+*#%@"[min(9, row[k] * 10 // 256)] for k in range(3, len(row), 4)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

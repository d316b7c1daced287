#!/usr/bin/env python3
"""Draws the launcher's three built-in pictures and writes them twice: as PNG files beside this
script (to look at, and the 128 x 128 icon for desktop files) and as run-length encoded GdkPixdata
streams in picturedata.cpp, which the build compiles in. Needs nothing but Python 3.

Run it again after changing a drawing: python3 src/desktop/resources/makepictures.py
"""
import math
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent

NAVY = (14, 42, 71)
DEEP = (23, 63, 102)
TEAL = (31, 111, 139)
SKY = (120, 196, 230)
AMBER = (242, 165, 65)
WHITE = (255, 255, 255)


def mix(a, b, t):
    t = min(max(t, 0.0), 1.0)
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def coverage(inside, x, y, steps=4):
    """Share of the pixel at (x, y) whose sample points fall inside a shape."""
    hits = 0
    for i in range(steps):
        for j in range(steps):
            if inside(x + (i + 0.5) / steps, y + (j + 0.5) / steps):
                hits += 1
    return hits / (steps * steps)


def over(base, colour, alpha):
    return mix(base, colour, alpha)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def chevron(cx, cy, size, width):
    """A ">" made of two strokes, pointing right, centred on (cx, cy)."""
    ax, ay = cx - size * 0.35, cy - size * 0.5
    tx, ty = cx + size * 0.35, cy
    bx, by = cx - size * 0.35, cy + size * 0.5

    def inside(x, y):
        return min(segment_distance(x, y, ax, ay, tx, ty), segment_distance(x, y, bx, by, tx, ty)) <= width / 2

    return inside


def draw_banner():
    width, height = 1024, 48
    ring_x, ring_y = 30.0, 24.0
    mark = chevron(ring_x + 1.5, ring_y, 14.0, 3.2)

    def ring(x, y):
        return 11.0 <= math.hypot(x - ring_x, y - ring_y) <= 14.0

    def arc(x, y):
        # Two wide, faint circles on the right give the strip some depth without breaking long runs.
        return math.hypot(x - 900, y - 140) <= 150 or math.hypot(x - 1010, y + 60) <= 95

    rows = []
    for y in range(height):
        base = mix(NAVY, DEEP, y / (height - 1))
        row = []
        for x in range(width):
            colour = base
            if x >= 700 and coverage(arc, x, y, 2) > 0:
                colour = mix(base, TEAL, 0.35 * coverage(arc, x, y, 2))
            if y >= height - 2:
                colour = AMBER
            elif x < 48:
                colour = over(colour, SKY, coverage(ring, x, y))
                colour = over(colour, AMBER, coverage(mark, x, y))
            row.append(colour)
        rows.append(row)
    return width, height, rows


def rounded_square(size, radius):
    def inside(x, y):
        qx = max(abs(x - size / 2) - (size / 2 - radius), 0.0)
        qy = max(abs(y - size / 2) - (size / 2 - radius), 0.0)
        return math.hypot(qx, qy) <= radius

    return inside


def draw_window_icon():
    size = 128
    body = rounded_square(size, 26)
    mark = chevron(58, 64, 52, 14)

    def bar(x, y):
        return segment_distance(x, y, 80, 90, 100, 90) <= 6

    rows = []
    for y in range(size):
        base = mix(TEAL, NAVY, y / (size - 1))
        row = []
        for x in range(size):
            alpha = coverage(body, x, y)
            colour = over(base, WHITE, coverage(mark, x, y))
            colour = over(colour, AMBER, coverage(bar, x, y))
            row.append(colour + (round(255 * alpha),))
        rows.append(row)
    return size, size, rows


def draw_help_icon():
    size = 20

    def disc(x, y):
        return math.hypot(x - 10, y - 10) <= 9.5

    def hook(x, y):
        # The bowl of the question mark: three quarters of a ring, then the stem.
        d = math.hypot(x - 10, y - 7.5)
        angle = math.degrees(math.atan2(y - 7.5, x - 10))
        on_ring = 2.4 <= d <= 4.4 and not (90 <= angle <= 170)
        stem = segment_distance(x, y, 10, 11, 10, 12.5) <= 1.0
        return on_ring or stem

    def dot(x, y):
        return math.hypot(x - 10, y - 15.6) <= 1.3

    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            alpha = coverage(disc, x, y)
            colour = over(TEAL, WHITE, max(coverage(hook, x, y), coverage(dot, x, y)))
            row.append(colour + (round(255 * alpha),))
        rows.append(row)
    return size, size, rows


def png_bytes(width, height, rows):
    channels = len(rows[0][0])
    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    colour_type = 6 if channels == 4 else 2
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def rle_encode(pixels):
    """GdkPixdata run-length coding: a count byte with bit 7 set repeats one pixel, without it
    that many literal pixels follow; at most 127 pixels per count."""
    out = bytearray()
    i = 0
    while i < len(pixels):
        run = 1
        while i + run < len(pixels) and run < 127 and pixels[i + run] == pixels[i]:
            run += 1
        if run > 1:
            out.append(0x80 | run)
            out.extend(pixels[i])
            i += run
            continue
        start = i
        while i < len(pixels) and i - start < 127 and (i + 1 >= len(pixels) or pixels[i + 1] != pixels[i]):
            i += 1
        out.append(i - start)
        for pixel in pixels[start:i]:
            out.extend(pixel)
    return bytes(out)


def pixdata_stream(width, height, rows):
    channels = len(rows[0][0])
    colour_type = 0x02 if channels == 4 else 0x01
    pixdata_type = colour_type | (0x01 << 16) | (0x02 << 24)  # 8-bit samples, run-length encoded
    body = rle_encode([pixel for row in rows for pixel in row])
    header = struct.pack(">4sIIIII", b"GdkP", 24 + len(body), pixdata_type, width * channels, width, height)
    return header + body


def c_array(name, data):
    lines = [f"alignas(4) const unsigned char {name}[] = {{"]
    for offset in range(0, len(data), 16):
        lines.append("    " + ", ".join(f"0x{b:02x}" for b in data[offset:offset + 16]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    pictures = [
        ("kBannerPixdata", "banner.png", draw_banner()),
        ("kWindowIconPixdata", "zemlauncher.128.png", draw_window_icon()),
        ("kHelpIconPixdata", "help.png", draw_help_icon()),
    ]
    arrays = []
    for name, png_name, (width, height, rows) in pictures:
        (HERE / png_name).write_bytes(png_bytes(width, height, rows))
        arrays.append(c_array(name, pixdata_stream(width, height, rows)))
    source = (
        "// Written by makepictures.py beside this file; change the drawings there and run it again.\n"
        '#include "desktop/resources/picturedata.h"\n\n' + "\n\n".join(arrays) + "\n"
    )
    (HERE / "picturedata.cpp").write_text(source)


if __name__ == "__main__":
    main()

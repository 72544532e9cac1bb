#!/usr/bin/env python3
"""Paints resources/launcher_icon.drawing.json into resources/LAUNCHER.ico.

The icon holds seven images, in this order: 32, 48 and 16 pixels at 8 bits per pixel (a fixed
palette), then 256, 48, 32 and 16 pixels at 32 bits per pixel (BGRA). The 256-pixel image is a
PNG (RGBA, 8 bits per channel), as Windows reads it in icons since Vista: as a DIB it would take
a quarter of a megabyte. Every other image is a bottom-up DIB with its AND mask. The output
depends only on the drawing: run it again and the file is the same byte for byte.

Usage: scripts/make-icon.py [drawing.json] [LAUNCHER.ico]
"""

import json
import math
import struct
import sys
import zlib
from pathlib import Path

SUBSAMPLES = 4  # per axis: 16 samples per pixel for smooth edges
IMAGES = [(32, 8), (48, 8), (16, 8), (256, 32), (48, 32), (32, 32), (16, 32)]
PNG_SIZE = 256  # the one image stored as PNG


def parse_color(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


class Shape:
    def __init__(self, spec, canvas):
        self.spec = spec
        self.canvas = canvas
        self.color = parse_color(spec["color"])
        self.shade = parse_color(spec["shade"]) if "shade" in spec else None
        kind = spec["type"]
        self.contains = getattr(self, "_" + kind)
        if kind == "polygon":
            self.points = spec["points"]

    def color_at(self, x, y):
        if self.shade is None:
            return self.color
        # A soft light from the top left.
        t = max(0.0, min(1.0, 1.0 - (x + y) / (2 * self.canvas)))
        return mix(self.color, self.shade, t)

    def _roundrect(self, x, y):
        x0, y0, x1, y1 = self.spec["box"]
        r = self.spec["radius"]
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    def _circle(self, x, y):
        cx, cy = self.spec["center"]
        r = self.spec["radius"]
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    def _gear(self, x, y):
        cx, cy = self.spec["center"]
        dx, dy = x - cx, y - cy
        distance = math.hypot(dx, dy)
        if distance <= self.spec["root"]:
            return True
        if distance > self.spec["outer"]:
            return False
        teeth = self.spec["teeth"]
        angle = (math.atan2(dy, dx) + math.pi / 2) % (2 * math.pi)
        phase = (angle * teeth / (2 * math.pi)) % 1.0
        # Teeth narrow a little towards their tips.
        depth = (distance - self.spec["root"]) / (self.spec["outer"] - self.spec["root"])
        half = self.spec["toothWidth"] / 2 * (1.0 - 0.35 * depth)
        return abs(phase - 0.5) <= half

    def _polygon(self, x, y):
        inside = False
        points = self.points
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                inside = not inside
            j = i
        return inside


def render(drawing, size):
    """RGBA rows, top row first."""
    canvas = drawing["canvas"]
    shapes = [Shape(spec, canvas) for spec in drawing["shapes"]]
    scale = canvas / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = 0.0
            covered = 0
            for sy in range(SUBSAMPLES):
                for sx in range(SUBSAMPLES):
                    x = (px + (sx + 0.5) / SUBSAMPLES) * scale
                    y = (py + (sy + 0.5) / SUBSAMPLES) * scale
                    for shape in reversed(shapes):
                        if shape.contains(x, y):
                            c = shape.color_at(x, y)
                            r += c[0]
                            g += c[1]
                            b += c[2]
                            covered += 1
                            break
            if covered:
                row.append((round(r / covered), round(g / covered), round(b / covered),
                            round(255 * covered / SUBSAMPLES ** 2)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def palette():
    """A fixed palette: the 6x6x6 colour cube, then 40 greys."""
    colors = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    colors += [(round(i * 255 / 39),) * 3 for i in range(40)]
    return colors


def nearest(colors, rgb):
    return min(range(len(colors)),
               key=lambda i: sum((colors[i][k] - rgb[k]) ** 2 for k in range(3)))


def and_mask(rows):
    size = len(rows)
    stride = ((size + 31) // 32) * 4
    out = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += bits
    return bytes(out)


def dib(rows, bpp):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, 0, 0, 0,
                         256 if bpp == 8 else 0, 0)
    if bpp == 32:
        pixels = bytearray()
        for row in reversed(rows):
            for r, g, b, a in row:
                pixels += bytes((b, g, r, a))
        return header + bytes(pixels) + and_mask(rows)
    colors = palette()
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in colors)
    stride = (size + 3) // 4 * 4
    cache = {}
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x, (r, g, b, a) in enumerate(row):
            key = (r, g, b) if a >= 128 else None
            if key is None:
                line[x] = 0
                continue
            if key not in cache:
                cache[key] = nearest(colors, key)
            line[x] = cache[key]
        pixels += line
    return header + table + bytes(pixels) + and_mask(rows)


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png(rows):
    """The image as a PNG: RGBA at 8 bits per channel, rows unfiltered, compressed at level 9."""
    size = len(rows)
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter type: none
        for pixel in row:
            raw += bytes(pixel)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))


def build(drawing):
    renders = {}
    images = []
    for size, bpp in IMAGES:
        if size not in renders:
            renders[size] = render(drawing, size)
        rows = renders[size]
        images.append((size, bpp, png(rows) if size == PNG_SIZE else dib(rows, bpp)))
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, bpp, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bpp, len(data), offset)
        offset += len(data)
    for _, _, data in images:
        out += data
    return bytes(out)


def main():
    resources = Path(__file__).resolve().parent.parent / "resources"
    source = Path(sys.argv[1]) if len(sys.argv) > 1 else resources / "launcher_icon.drawing.json"
    target = Path(sys.argv[2]) if len(sys.argv) > 2 else resources / "LAUNCHER.ico"
    data = build(json.loads(source.read_text(encoding="utf-8")))
    target.write_bytes(data)
    print(f"{target}: {len(data)} bytes")


if __name__ == "__main__":
    main()

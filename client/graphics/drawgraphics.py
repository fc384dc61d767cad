#!/usr/bin/env python3
"""Draws the main window's pictures: the three connection indicators and the
application icon. Run once after a change; the PNGs are checked in.

Each picture is a stack of filled shapes, sampled 4x4 times per pixel for
smooth edges, written as RGBA PNG with nothing but the standard library."""
import math
import os
import struct
import zlib

SAMPLES = 4


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r1, r2, gap_from=None, gap_to=None):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if not r1 <= d <= r2:
            return False
        if gap_from is None:
            return True
        a = math.degrees(math.atan2(cy - y, x - cx)) % 360
        return not gap_from <= a <= gap_to
    return inside


def segment(x1, y1, x2, y2, width):
    def inside(x, y):
        dx, dy = x2 - x1, y2 - y1
        t = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - (x1 + t * dx), y - (y1 + t * dy)) <= width / 2
    return inside


def rounded_rect(x1, y1, x2, y2, r):
    def inside(x, y):
        qx = max(x1 + r - x, 0, x - (x2 - r))
        qy = max(y1 + r - y, 0, y - (y2 - r))
        return x1 <= x <= x2 and y1 <= y <= y2 and qx * qx + qy * qy <= r * r
    return inside


def triangle(ax, ay, bx, by, cx, cy):
    def side(px, py, qx, qy, x, y):
        return (qx - px) * (y - py) - (qy - py) * (x - px)

    def inside(x, y):
        s1 = side(ax, ay, bx, by, x, y)
        s2 = side(bx, by, cx, cy, x, y)
        s3 = side(cx, cy, ax, ay, x, y)
        return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def render(size, layers):
    """layers: (shape, (r, g, b, a)) painted bottom to top; shapes use 0..1 units."""
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    colour = (0, 0, 0, 0)
                    for shape, fill in layers:
                        if shape(x, y):
                            colour = fill
                    alpha = colour[3] / 255.0
                    r += colour[0] * alpha
                    g += colour[1] * alpha
                    b += colour[2] * alpha
                    a += alpha
            n = SAMPLES * SAMPLES
            if a > 0:
                row += bytes([round(r / a), round(g / a), round(b / a), round(255 * a / n)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def write_png(path, size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    data = zlib.compress(b"".join(rows), 9)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) +
                  chunk(b"IEND", b""))


WHITE = (255, 255, 255, 255)
GREEN = (30, 150, 60, 255)
DARK_GREEN = (15, 95, 35, 255)
AMBER = (235, 160, 0, 255)
DARK_AMBER = (150, 95, 0, 255)
RED = (205, 35, 35, 255)
DARK_RED = (120, 15, 15, 255)
BLUE = (35, 95, 185, 255)
DARK_BLUE = (20, 55, 115, 255)

PICTURES = {
    # Connected: a green disc with a white tick.
    "onlineIndicator.png": (16, [
        (circle(0.5, 0.5, 0.48), DARK_GREEN),
        (circle(0.5, 0.5, 0.41), GREEN),
        (union(segment(0.27, 0.52, 0.44, 0.69, 0.13), segment(0.44, 0.69, 0.74, 0.33, 0.13)), WHITE),
    ]),
    # Connecting: an amber open ring with an arrow head, turning.
    "connectingIndicator.png": (16, [
        (ring(0.5, 0.5, 0.25, 0.47, 55, 110), DARK_AMBER),
        (ring(0.5, 0.5, 0.30, 0.42, 50, 115), AMBER),
        (triangle(0.58, 0.02, 0.98, 0.26, 0.62, 0.46), DARK_AMBER),
        (triangle(0.63, 0.09, 0.90, 0.26, 0.65, 0.39), AMBER),
    ]),
    # Not connected: a red square with a white cross.
    "offlineIndicator.png": (16, [
        (rounded_rect(0.03, 0.03, 0.97, 0.97, 0.18), DARK_RED),
        (rounded_rect(0.1, 0.1, 0.9, 0.9, 0.13), RED),
        (union(segment(0.3, 0.3, 0.7, 0.7, 0.14), segment(0.7, 0.3, 0.3, 0.7, 0.14)), WHITE),
    ]),
    # The program: three linked nodes on a blue rounded square.
    "icon.png": (64, [
        (rounded_rect(0.03, 0.03, 0.97, 0.97, 0.2), DARK_BLUE),
        (rounded_rect(0.07, 0.07, 0.93, 0.93, 0.17), BLUE),
        (union(segment(0.5, 0.27, 0.26, 0.7, 0.07), segment(0.5, 0.27, 0.74, 0.7, 0.07),
               segment(0.26, 0.7, 0.74, 0.7, 0.07)), WHITE),
        (union(circle(0.5, 0.27, 0.13), circle(0.26, 0.7, 0.13), circle(0.74, 0.7, 0.13)), WHITE),
        (union(circle(0.5, 0.27, 0.07), circle(0.26, 0.7, 0.07), circle(0.74, 0.7, 0.07)), AMBER),
    ]),
}

if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, (size, layers) in PICTURES.items():
        write_png(os.path.join(here, name), size, render(size, layers))

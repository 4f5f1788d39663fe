#!/usr/bin/env python3
"""Draws the program icon at every size it is needed and writes
assets/icons/marbelquist-<N>.png. The build compiles the window icon in
from those files (src/CMakeLists.txt). Run it again after changing the
artwork."""

import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def lerp(a, b, t):
    return a + (b - a) * t


def inside_rounded(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shade(u, v):
    """Colour of the artwork at (u, v) in 0..1 units, or None for clear."""
    if not inside_rounded(u, v, 0.03, 0.03, 0.97, 0.97, 0.2):
        return None
    # Tile: deep teal to blue, lighter at the top.
    top, bottom = (54, 170, 190), (28, 74, 140)
    col = tuple(lerp(top[i], bottom[i], v) for i in range(3))
    # A photo card, tilted a little, with a sun and two hills.
    a = math.radians(-8)
    du, dv = u - 0.5, v - 0.52
    pu = du * math.cos(a) - dv * math.sin(a) + 0.5
    pv = du * math.sin(a) + dv * math.cos(a) + 0.52
    if 0.18 <= pu <= 0.82 and 0.24 <= pv <= 0.78:
        if 0.23 <= pu <= 0.77 and 0.29 <= pv <= 0.66:
            sky = (255, 214, 120)
            c = tuple(lerp(sky[i], (250, 150, 90)[i], (pv - 0.29) / 0.37)
                      for i in range(3))
            if (pu - 0.64) ** 2 + (pv - 0.40) ** 2 <= 0.07 ** 2:
                c = (255, 250, 230)
            if pv >= 0.66 - 0.28 * max(0.0, 1 - abs(pu - 0.38) / 0.2):
                c = (46, 120, 90)
            if pv >= 0.66 - 0.17 * max(0.0, 1 - abs(pu - 0.62) / 0.16):
                c = (34, 96, 72)
            return c
        return (250, 250, 250)
    # A resize grip at the bottom right.
    if u <= 0.88 and v <= 0.88 and (u + v) >= 1.52:
        return (255, 255, 255)
    return col


def render(size):
    ss = 4
    out = bytearray()
    for y in range(size):
        for x in range(size):
            acc = [0.0, 0.0, 0.0]
            cover = 0
            for sy in range(ss):
                for sx in range(ss):
                    c = shade((x + (sx + 0.5) / ss) / size,
                              (y + (sy + 0.5) / ss) / size)
                    if c is not None:
                        cover += 1
                        for i in range(3):
                            acc[i] += c[i]
            if cover:
                out += bytes(int(round(acc[i] / cover)) for i in range(3))
                out.append(int(round(255 * cover / (ss * ss))))
            else:
                out += b"\0\0\0\0"
    return bytes(out)


def png(size, rgba):
    raw = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4]
                   for y in range(size))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + \
            struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    for size in (16, 24, 32, 48, 64, 128, 256):
        path = os.path.join(ROOT, "assets", "icons", f"marbelquist-{size}.png")
        with open(path, "wb") as f:
            f.write(png(size, render(size)))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the program icon (a bold "Q" in coral on the dark background colour)
at every size the program ships and writes the PNG images and the Windows
icon file. The outputs are committed; run this again only to change the art.

usage: make-icons.py OUTPUT_DIR
"""
import math
import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 24, 32, 48, 64, 256)
BACKGROUND = (0x18, 0x1C, 0x25)
MARK = (0xFF, 0x7A, 0x5C)
SUPERSAMPLE = 4


def coverage(x, y):
    """Returns (background, mark) membership for a point in the unit square."""
    # rounded square
    r = 0.2
    dx = max(abs(x - 0.5) - (0.5 - r), 0.0)
    dy = max(abs(y - 0.5) - (0.5 - r), 0.0)
    inside = dx * dx + dy * dy <= r * r
    if not inside:
        return False, False
    # ring of the Q
    cx, cy = 0.5, 0.47
    d = math.hypot(x - cx, y - cy)
    ring = 0.19 <= d <= 0.33
    # tail: a thick segment running down to the right
    ax, ay, bx, by = 0.56, 0.58, 0.80, 0.82
    t = ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)
    t = min(max(t, 0.0), 1.0)
    px, py = ax + t * (bx - ax), ay + t * (by - ay)
    tail = math.hypot(x - px, y - py) <= 0.075
    return True, ring or tail


def render(size):
    rows = []
    n = SUPERSAMPLE
    for j in range(size):
        row = bytearray([0])  # filter: none
        for i in range(size):
            bg = mark = 0
            for sj in range(n):
                for si in range(n):
                    x = (i + (si + 0.5) / n) / size
                    y = (j + (sj + 0.5) / n) / size
                    b, m = coverage(x, y)
                    bg += b
                    mark += m
            total = n * n
            alpha = bg / total
            if bg:
                w = mark / bg
                rgb = [round(BACKGROUND[k] * (1 - w) + MARK[k] * w) for k in range(3)]
            else:
                rgb = list(BACKGROUND)
            row += bytes(rgb + [round(alpha * 255)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return out + entries + blobs


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    images = []
    for size in SIZES:
        data = png(size, render(size))
        (out / f"icon-{size}.png").write_bytes(data)
        images.append((size, data))
    (out / "icon.ico").write_bytes(ico(images))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the icons the Windows tests load as resources:
zero-alpha.ico: an 8x8 32-bit image whose alpha bytes are all 0, with an AND
mask that is opaque on the left half and transparent on the right half;
mono.ico: an 8x8 monochrome (1-bit) icon.

usage: make_test_icons.py OUTPUT_DIR
"""
import struct
import sys
from pathlib import Path

SIZE = 8


def mask_rows():
    # 1 bit per pixel, rows bottom-up, each row padded to 4 bytes; 1 = transparent.
    row = bytes([0b00001111, 0, 0, 0])
    return row * SIZE


def icon_file(image):
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return header + entry + image


def zero_alpha():
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b""
    for _ in range(SIZE):
        for x in range(SIZE):
            # blue, green, red, alpha (always 0)
            pixels += bytes([0x30, 0x20, 0x10 + x, 0])
    return icon_file(info + pixels + mask_rows())


def monochrome():
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 1, 0, 0, 0, 0, 2, 0)
    palette = bytes([0, 0, 0, 0, 255, 255, 255, 0])
    xor = bytes([0b10101010, 0, 0, 0]) * SIZE
    image = info + palette + xor + mask_rows()
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 2, 0, 1, 1, len(image), 6 + 16)
    return header + entry + image


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / "zero-alpha.ico").write_bytes(zero_alpha())
    (out / "mono.ico").write_bytes(monochrome())


if __name__ == "__main__":
    main()

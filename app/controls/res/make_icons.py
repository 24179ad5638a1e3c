#!/usr/bin/python3
"""Draws the volume control's four 19 x 19 icon masks (white on black, the red channel is
the icon's alpha): the speaker alone with a cross (muted or silent) and with one, two and
three sound waves. Run once; the bitmaps are kept beside this script."""
import math
import os
import struct

SIZE = 19


def speaker(px):
    for y in range(7, 12):
        for x in range(2, 6):
            px[y][x] = 255
    for x in range(6, 10):
        half = 2 + (x - 5)  # the cone widens to the right
        for y in range(9 - half, 9 + half + 1):
            px[y][x] = 255


def wave(px, radius):
    for y in range(SIZE):
        for x in range(10, SIZE):
            d = math.hypot(x - 8.5, y - 9)
            angle = abs(math.degrees(math.atan2(y - 9, x - 8.5)))
            if angle <= 50:
                cover = max(0.0, 1.0 - abs(d - radius) / 0.9)
                px[y][x] = max(px[y][x], int(round(255 * cover)))


def cross(px):
    for i in range(6):
        for dx in (0, 1):
            px[6 + i][12 + i + dx] = 255
            px[6 + i][17 - i + dx] = 255


def write_bmp(path, px):
    row = SIZE * 3
    pad = (4 - row % 4) % 4
    data = bytearray()
    for y in reversed(range(SIZE)):
        for x in range(SIZE):
            v = px[y][x]
            data += bytes((v, v, v))
        data += b"\0" * pad
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def icon(waves, muted):
    px = [[0] * SIZE for _ in range(SIZE)]
    speaker(px)
    for r in (3.5, 6.0, 8.5)[:waves]:
        wave(px, r)
    if muted:
        cross(px)
    return px


here = os.path.dirname(os.path.abspath(__file__))
write_bmp(os.path.join(here, "volume_muted.bmp"), icon(0, True))
write_bmp(os.path.join(here, "volume_1.bmp"), icon(1, False))
write_bmp(os.path.join(here, "volume_2.bmp"), icon(2, False))
write_bmp(os.path.join(here, "volume_3.bmp"), icon(3, False))

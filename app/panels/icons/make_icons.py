#!/usr/bin/python3
"""Draws the panels' icon masks as 24-bit BMP files: white shapes on black, the red channel
is the coverage. Shapes are sampled 4 x 4 per pixel for soft edges. The logo's lettering is
set by ImageMagick. Run from this folder; the BMP files are kept in the repository."""
import math
import struct
import subprocess

S = 4  # samples per pixel and axis


def write_bmp(name, w, h, cover):
    row = (w * 3 + 3) & ~3
    data = bytearray()
    for y in range(h - 1, -1, -1):
        line = bytearray()
        for x in range(w):
            v = max(0, min(255, int(round(cover[y][x] * 255))))
            line += bytes((v, v, v))
        line += bytes(row - len(line))
        data += line
    header = struct.pack('<2sIHHI', b'BM', 54 + len(data), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(name, 'wb') as f:
        f.write(header + info + data)


def raster(w, h, inside):
    out = []
    for y in range(h):
        line = []
        for x in range(w):
            n = 0
            for sy in range(S):
                for sx in range(S):
                    if inside(x + (sx + 0.5) / S, y + (sy + 0.5) / S):
                        n += 1
            line.append(n / (S * S))
        out.append(line)
    return out


def tri(ax, ay, bx, by, cx, cy):
    def f(x, y):
        d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by)
        d2 = (x - cx) * (by - cy) - (bx - cx) * (y - cy)
        d3 = (x - ax) * (cy - ay) - (cx - ax) * (y - ay)
        neg = d1 < 0 or d2 < 0 or d3 < 0
        pos = d1 > 0 or d2 > 0 or d3 > 0
        return not (neg and pos)
    return f


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r0, r1):
    return lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1


def box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def union(*fs):
    return lambda x, y: any(f(x, y) for f in fs)


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


def segment(ax, ay, bx, by, half):
    def f(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= half * half
    return f


def magnifier(plus):
    lens = ring(6.5, 6.5, 4.0, 5.5)
    handle = segment(10.5, 10.5, 14.5, 14.5, 1.3)
    bar = box(4.0, 6.0, 9.0, 7.0)
    parts = [lens, handle, bar]
    if plus:
        parts.append(box(6.0, 4.0, 7.0, 9.0))
    return union(*parts)


ICONS = {
    1000: (16, 16, magnifier(True)),
    1001: (16, 16, magnifier(False)),
    # wrench head with its jaw, and a screwdriver across it
    1003: (16, 16, union(minus(disc(4.5, 4.5, 3.5), box(3.5, 0.0, 5.5, 4.5)),
                         segment(6.5, 6.5, 13.5, 13.5, 1.3),
                         segment(13.0, 2.0, 8.5, 6.5, 0.9),
                         segment(7.5, 7.5, 3.0, 12.0, 1.6))),
    1004: (15, 15, tri(7.5, 3.0, 13.0, 12.0, 2.0, 12.0)),
    1005: (15, 15, tri(2.0, 3.0, 13.0, 3.0, 7.5, 12.0)),
    # floppy disk: body with a label cut out and a shutter
    1007: (15, 15, minus(box(1.0, 1.0, 14.0, 14.0),
                         union(box(4.0, 1.0, 11.0, 5.0), box(3.0, 8.0, 12.0, 14.0)))),
    1008: (15, 15, union(box(2.0, 1.0, 13.0, 3.0), tri(7.5, 4.0, 12.0, 9.0, 3.0, 9.0),
                         box(6.0, 9.0, 9.0, 14.0))),
    1009: (15, 15, union(box(2.0, 12.0, 13.0, 14.0), tri(3.0, 6.0, 12.0, 6.0, 7.5, 11.0),
                         box(6.0, 1.0, 9.0, 6.0))),
    1012: (15, 15, union(segment(3.0, 3.0, 12.0, 12.0, 1.2), segment(12.0, 3.0, 3.0, 12.0, 1.2))),
    1013: (15, 15, union(minus(box(1.0, 1.0, 14.0, 14.0), box(2.0, 2.0, 13.0, 13.0)),
                         box(5.0, 4.0, 6.5, 11.0), box(8.5, 4.0, 10.0, 11.0))),
    # printer: paper on top, body, paper out below
    1014: (15, 15, union(minus(box(4.0, 1.0, 11.0, 5.0), box(5.0, 2.0, 10.0, 5.0)),
                         box(1.0, 5.0, 14.0, 11.0), minus(box(4.0, 9.0, 11.0, 14.0),
                                                          box(5.0, 9.0, 10.0, 13.0)))),
    1016: (15, 15, union(ring(7.5, 7.5, 5.0, 6.5), disc(7.5, 7.5, 1.8))),
    1018: (15, 15, disc(7.5, 7.5, 5.0)),
    1019: (15, 15, tri(3.5, 2.0, 12.5, 7.5, 3.5, 13.0)),
    # loop: an open ring with an arrow head
    1020: (15, 15, union(minus(ring(7.5, 7.5, 3.5, 5.5), box(7.5, 0.0, 15.0, 7.5)),
                         tri(7.0, 0.5, 11.5, 3.5, 7.0, 6.5))),
    1025: (11, 11, tri(2.0, 1.0, 10.0, 5.5, 2.0, 10.0)),
    1026: (11, 11, disc(5.5, 5.5, 4.5)),
}

for number, (w, h, shape) in ICONS.items():
    write_bmp('%d.bmp' % number, w, h, raster(w, h, shape))

# The logo: the product name in bold capitals on 209 x 19 pixels.
subprocess.run(['/usr/bin/convert', '-size', '209x19', 'xc:black', '-fill', 'white',
                '-font', 'DejaVu-Sans-Bold', '-pointsize', '15', '-gravity', 'east',
                '-annotate', '+2+0', 'CORVALEN HALVEX', '-type', 'TrueColor',
                'BMP3:1027.bmp'], check=True)

#!/usr/bin/python3
"""Writes the waterfall palettes that come with the program, one ".pal" file each: 256
lines of "r g b", the first line the highest level (entry 255), the last the lowest.

    make_palettes.py <folder> [<earlier folder>]

The palettes an earlier folder holds (a build's Defs folder) are removed first, so that a
palette renamed here leaves no file of its old name behind.
"""
import colorsys
import glob
import math
import os
import sys


def clamp(v, low=0.0, high=1.0):
    return max(low, min(high, v))


def smooth(t):
    return t * t * (3 - 2 * t)


# OKLab (a lightness and two opponent axes) to linear sRGB, and linear to 8-bit sRGB.
def oklab_to_linear(L, a, b):
    l_ = L + 0.3963377774 * a + 0.2158037573 * b
    m_ = L - 0.1055613458 * a - 0.0638541728 * b
    s_ = L - 0.0894841775 * a - 1.2914855480 * b
    l, m, s = l_ ** 3, m_ ** 3, s_ ** 3
    return (4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
            -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
            -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s)


def encode(c):
    c = clamp(c)
    v = 12.92 * c if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055
    return int(round(clamp(v) * 255))


def oklch(L, chroma, hue_degrees):
    """The colour of this lightness, chroma and hue, its chroma cut until it is displayable."""
    h = math.radians(hue_degrees)
    for _ in range(60):
        rgb = oklab_to_linear(L, chroma * math.cos(h), chroma * math.sin(h))
        if all(-1e-6 <= c <= 1 + 1e-6 for c in rgb):
            break
        chroma *= 0.95
    return tuple(encode(c) for c in rgb)


def lerp(a, b, t):
    return a + (b - a) * t


def blue_yellow(t):
    # Lightness rises evenly from deep blue through teal and green to yellow; the chroma
    # swells in the middle so no step of the ramp stands out.
    return oklch(lerp(0.27, 0.95, t), 0.10 + 0.07 * math.sin(math.pi * t), lerp(268, 105, t))


def heat(t):
    # Black, red, yellow, white: each channel climbs in its own third of the scale.
    return tuple(int(round(255 * smooth(clamp(3 * t - k)))) for k in (0, 1, 2))


def rainbow(t):
    # The hue turns once around the circle from violet; the first fifth rises out of black,
    # so the noise floor stays dark.
    r, g, b = colorsys.hsv_to_rgb(((270 - 360 * t) % 360) / 360, 1.0, clamp(t / 0.2))
    return tuple(int(round(c * 255)) for c in (r, g, b))


def negative(t):
    v = int(round(255 * (1 - t)))
    return v, v, v


def ocean(t):
    # Black to deep blue to cyan to white, lightness even in OKLab.
    return oklch(t, 0.13 * math.sin(math.pi * min(1.0, t * 1.15)), lerp(265, 195, t))


def phosphor(t):
    # A green screen: green climbs first, the other two join near the top as a pale glow.
    glow = clamp((t - 0.7) / 0.3) ** 2
    return (int(round(200 * glow)), int(round(255 * t ** 0.8)), int(round(170 * glow)))


def night_red(t):
    # For the night scheme: reds only, a touch of orange at the very top.
    return (int(round(255 * t ** 0.7)), int(round(90 * clamp((t - 0.8) / 0.2) ** 1.5)), 0)


PALETTES = {
    "Blue Yellow": blue_yellow,
    "Heat": heat,
    "Rainbow": rainbow,
    "Negative": negative,
    "Ocean": ocean,
    "Phosphor": phosphor,
    "Night Red": night_red,
}


def main(folder, earlier=None):
    if earlier:
        for old in glob.glob(os.path.join(earlier, "*.pal")):
            os.remove(old)
    os.makedirs(folder, exist_ok=True)
    for name, formula in PALETTES.items():
        entries = [formula(i / 255.0) for i in range(256)]
        with open(os.path.join(folder, name + ".pal"), "w", newline="\n") as f:
            for r, g, b in reversed(entries):
                f.write("%d %d %d\n" % (r, g, b))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))

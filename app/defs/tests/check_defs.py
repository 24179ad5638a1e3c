#!/usr/bin/python3
"""The Defs folder the program comes with, read by a second reader.

check <defs>:   every scheme file read by configparser: the sections and keys a scheme file
                holds, each once, each a colour; the WCAG contrast ratio of every text and
                its background at least 4.5:1, from the file's own values. Every palette
                file: 256 lines of three numbers 0..255; names unique without regard to case.
words <defs>:   for each scheme file the 200 words it must load as (configparser's values
                over the built-in defaults), "name<TAB>word word ..." one line a file.
colours <defs>: for each scheme file the colours it must show with in the main window,
                "name<TAB>window<TAB>wideband spectrum<TAB>wideband waterfall<TAB>button
                <TAB>button text disabled<TAB>window text<TAB>splitter<TAB>edit" (the
                Color of [Window], [WidebandSpectrum], [WidebandWaterfall] and [Button],
                [Button] TextColorDisabled, [Window] TextColor, [Splitter] Color and [Edit]
                Color, as loaded), eight hex digits each, one line a file.
pal <file>:     the palette's 256 entries as the program must hold them, lowest level first,
                one "r g b" line each.
"""
import configparser
import glob
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "controls", "tests"))
import scheme_files  # noqa: E402  (the key table and defaults of the scheme-file tests)

MINIMUM = 4.5
LABEL_OPACITY = 176  # the indicator boxes are drawn this opaque over the plot

BUTTONS = ["Button", "ModeButton", "TabButton", "SmeterButton", "RXButton"]
PLOTS = ["DDC1Spectrum", "DDC1Waterfall", "DDC2Spectrum", "DDC2Waterfall", "AudioSpectrum",
         "WidebandSpectrum", "WidebandWaterfall"]

# (section, text key, background key): every text or glyph the scheme draws on a ground.
PAIRS = [("Window", t, "Color") for t in ("TextColor", "TextColorDisabled", "OKTextColor",
                                          "WarningTextColor", "ErrorTextColor")]
PAIRS += [("Window", "HeaderTextColor", "HeaderColor"), ("Window", "TextColor", "SelectedItemColor")]
# A button pressed or checked turns over: its face colour becomes the caption, on the
# pressed face, or on the disabled text colour when it is also disabled.
for s in BUTTONS:
    PAIRS += [(s, "TextColor", "Color"), (s, "TextColorDisabled", "Color"), (s, "Color", "ColorDown"),
              (s, "Color", "TextColorDisabled")]
PAIRS += [("Edit", "TextColor", "Color"), ("Edit", "TextColorDisabled", "Color"),
          ("Edit", "DropDownButtonArrow", "DropDownColor"),
          ("Edit", "DropDownColor", "DropDownColorDown")]
for s in ("FrequencyEdit", "BandEdit", "Smeter"):
    PAIRS += [(s, "TextColor", "Color"), (s, "TextColorDisabled", "Color")]
PAIRS += [("Scrollbar", "ButtonColorFg", "ButtonColor"),
          ("Scrollbar", "ButtonColorFgDisabled", "ButtonColor"),
          ("Scrollbar", "ButtonColor", "ButtonColorDown")]
for s in PLOTS:
    PAIRS += [(s, "TextColor", "Color"), (s, "TextColorDisabled", "Color"),
              (s, "CursorColor", "Color"),  # the cursor's readout
              (s, "LabelTextColor", "LabelColor"), (s, "LabelTextColor", "label over plot")]
    if s in ("DDC1Spectrum", "DDC1Waterfall", "DDC2Spectrum", "DDC2Waterfall"):
        PAIRS.append((s, "PBTTextColor", "Color"))


def rgb(value):
    """A scheme value (a Windows colour: red in the low byte) as (r, g, b)."""
    return value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF


def luminance(c):
    def lin(v):
        v /= 255.0
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (lin(v) for v in c)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def blend(top, under, alpha):
    return tuple((t * alpha + u * (255 - alpha)) // 255 for t, u in zip(top, under))


def read_scheme(path):
    cp = configparser.ConfigParser(interpolation=None, strict=True)
    cp.optionxform = str
    with open(path, encoding="ascii") as f:
        cp.read_file(f)
    return cp


def scheme_errors(path):
    errors = []
    try:
        cp = read_scheme(path)
    except (configparser.Error, UnicodeDecodeError) as e:
        return ["configparser: %s" % e]
    want_sections = [s for s, _ in scheme_files.SECTIONS]
    if cp.sections() != want_sections:
        errors.append("sections %r, expected %r" % (cp.sections(), want_sections))
        return errors
    values = {}
    for section, keys in scheme_files.SECTIONS:
        want = [k for k, _, _ in keys]
        if list(cp[section].keys()) != want:
            errors.append("[%s] keys %r, expected %r" % (section, list(cp[section].keys()), want))
        for key in want:
            v = cp[section].get(key, "")
            if len(v) != 7 or v[0] != "#" or any(c not in "0123456789ABCDEF" for c in v[1:]):
                errors.append("[%s] %s=%r is not '#' and six upper-case digits" % (section, key, v))
                continue
            values[(section, key)] = rgb(int(v[1:], 16))
    if errors:
        return errors
    for section, text, ground in PAIRS:
        fg = values[(section, text)]
        if ground == "label over plot":
            bg = blend(values[(section, "LabelColor")], values[(section, "Color")], LABEL_OPACITY)
        else:
            bg = values[(section, ground)]
        ratio = contrast(fg, bg)
        if ratio < MINIMUM:
            errors.append("[%s] %s on %s: %.2f:1 (%s on %s)" % (section, text, ground, ratio, fg, bg))
    return errors


def palette_errors(path):
    lines = open(path, encoding="ascii").read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if len(lines) != 256:
        return ["%d lines, expected 256" % len(lines)]
    errors = []
    for n, line in enumerate(lines, 1):
        parts = line.split()
        if len(parts) != 3 or not all(p.isdigit() and 0 <= int(p) <= 255 for p in parts):
            errors.append("line %d: %r is not three numbers 0..255" % (n, line))
    return errors


def check(defs):
    errors = []
    schemes = sorted(glob.glob(os.path.join(defs, "*.nvkcsc")))
    palettes = sorted(glob.glob(os.path.join(defs, "*.pal")))
    for path in schemes:
        errors += ["%s: %s" % (os.path.basename(path), e) for e in scheme_errors(path)]
    for path in palettes:
        errors += ["%s: %s" % (os.path.basename(path), e) for e in palette_errors(path)]
    names = [os.path.splitext(os.path.basename(p))[0].lower() for p in palettes]
    if len(set(names)) != len(names) or "gray" in names:
        errors.append("palette names repeat without regard to case, or one is the built-in Gray")
    if len(schemes) < 4:
        errors.append("%d scheme files, at least 4 expected" % len(schemes))
    if len(palettes) < 6:
        errors.append("%d palette files, at least 6 expected" % len(palettes))
    for e in errors:
        print(e)
    print("%d schemes (%d text pairs each), %d palettes checked, %d errors" %
          (len(schemes), len(PAIRS), len(palettes), len(errors)))
    return 1 if errors else 0


def words(defs):
    for path in sorted(glob.glob(os.path.join(defs, "*.nvkcsc"))):
        cp = read_scheme(path)
        w = scheme_files.defaults()
        for section, keys in scheme_files.SECTIONS:
            for key, word, _ in keys:
                if cp.has_option(section, key):
                    w[word] = int(cp[section][key][1:], 16)
        name = os.path.splitext(os.path.basename(path))[0]
        print("%s\t%s" % (name, " ".join("%08X" % v for v in w)))
    return 0


def word_of(section, key):
    for name, keys in scheme_files.SECTIONS:
        for k, word, _ in keys:
            if name == section and k == key:
                return word
    raise KeyError((section, key))


def colours(defs):
    for path in sorted(glob.glob(os.path.join(defs, "*.nvkcsc"))):
        cp = read_scheme(path)
        w = scheme_files.defaults()
        shown = []
        for section, key in (("Window", "Color"), ("WidebandSpectrum", "Color"), ("WidebandWaterfall", "Color"),
                             ("Button", "Color"), ("Button", "TextColorDisabled"), ("Window", "TextColor"),
                             ("Splitter", "Color"), ("Edit", "Color")):
            v = w[word_of(section, key)]
            if cp.has_option(section, key):
                v = int(cp[section][key][1:], 16)
            shown.append("%08X" % v)
        print("%s\t%s" % (os.path.splitext(os.path.basename(path))[0], "\t".join(shown)))
    return 0


def pal(path):
    lines = open(path, encoding="ascii").read().split("\n")[:256]
    entries = [tuple(int(p) for p in line.split()) for line in lines]
    for e in reversed(entries):  # the first line is the highest level
        print("%d %d %d" % e)
    return 0


if __name__ == "__main__":
    mode, arg = sys.argv[1], sys.argv[2]
    sys.exit({"check": check, "words": words, "colours": colours, "pal": pal}[mode](arg))

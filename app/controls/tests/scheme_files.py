#!/usr/bin/python3
"""Scheme files checked by a second reader.

generate: writes scheme files the way other tools (and people) write them, each with the
full 200-word record it must load as, for the program's test to read.
verify: reads the files the program wrote (into written/) with configparser and as raw
bytes, against a table of sections, keys, words and defaults of its own.
"""
import configparser
import os
import shutil
import sys

# Section, then (key, word, default) in the order a scheme file holds them.
SPECTRUM_KEYS = [  # (key, offset in the block, default)
    ("Color", 4, 0x000000), ("GridColor", 8, 0x703030), ("Grid2Color", 9, 0x401010),
    ("GridColorDisabled", 11, 0x602020), ("Grid2ColorDisabled", 12, 0x300808),
    ("TextColor", 5, 0xE0A0A0), ("TextColorDisabled", 10, 0x803030),
    ("MarkerColor", 7, 0xE08080), ("CursorColor", 6, 0x2010FF), ("LabelColor", 0, 0x400000),
    ("LabelFrameColor", 2, 0x904040), ("LabelTextColor", 1, 0xFFA0A0),
    ("LastClickMarkerColor", 13, 0x00A19F),
]
WATERFALL_KEYS = [
    ("Color", 4, 0x000000), ("TextColor", 5, 0xE0A0A0), ("TextColorDisabled", 6, 0x803030),
    ("MarkerColor", 8, 0xE08080), ("CursorColor", 7, 0x2010FF), ("LabelColor", 0, 0x400000),
    ("LabelFrameColor", 2, 0x904040), ("LabelTextColor", 1, 0xFFA0A0),
]


def button(base):
    return [("Color", base, 0x902020), ("ColorDown", base + 1, 0xFFAAAA),
            ("TextColor", base + 2, 0xFFD9D9), ("TextColorDisabled", base + 3, 0xAA5555)]


def block(keys, base):
    return [(k, base + off, d) for k, off, d in keys]


SECTIONS = [
    ("Window", [("Color", 0, 0x340707), ("TextColor", 1, 0xFFCCCC),
                ("TextColorDisabled", 2, 0xAA5555), ("FrameColor", 3, 0xA04040),
                ("SelectedItemColor", 6, 0xA06060), ("HeaderColor", 4, 0x903030),
                ("HeaderTextColor", 5, 0xFFCCCC), ("OKTextColor", 7, 0x00FF00),
                ("WarningTextColor", 8, 0x00FFFF), ("ErrorTextColor", 9, 0x0000FF)]),
    ("Splitter", [("Color", 193, 0x502020), ("ActiveColor", 194, 0xA05050)]),
    ("Button", button(12)),
    ("ModeButton", button(17)),
    ("TabButton", button(22)),
    ("SmeterButton", button(27)),
    ("RXButton", button(32)),
    ("Edit", [("Color", 58, 0x802020), ("TextColor", 59, 0xFFCCCC),
              ("TextColorDisabled", 60, 0xAA5555), ("DropDownColor", 61, 0x902020),
              ("DropDownColorDown", 62, 0xFFAAAA), ("DropDownButtonArrow", 63, 0xFFCCCC)]),
    ("FrequencyEdit", [("Color", 37, 0x802020), ("TextColor", 38, 0xFFCCCC),
                       ("TextColorDisabled", 39, 0xAA5555)]),
    ("BandEdit", [("Color", 43, 0x802020), ("TextColor", 44, 0xFFCCCC),
                  ("TextColorDisabled", 45, 0xAA5555)]),
    ("Smeter", [("Color", 49, 0xA03030), ("TextColor", 51, 0xFFD9D9),
                ("TextColorDisabled", 52, 0xAA5555), ("SquelchColor", 53, 0x5050E0),
                ("SquelchDefeatColor", 54, 0xE05050), ("FrameColor", 55, 0xB06060),
                ("NeedleColor", 56, 0xFFFFFF)]),
    ("Knob", [("Color", 195, 0xF0D0D0), ("DimpleColor", 196, 0x0000FF)]),
    ("Scrollbar", [("TrackColor", 64, 0xC07070), ("ButtonColor", 67, 0x701010),
                   ("ButtonColorDown", 68, 0xFFAAAA), ("ButtonColorFg", 69, 0xFFCCCC),
                   ("ButtonColorFgDisabled", 70, 0xAA5555)]),
    ("DDC1Spectrum", block(SPECTRUM_KEYS, 128) + [
        ("DDC2Color", 142, 0xA02020), ("FilterColor", 143, 0xA08080),
        ("FilterDragZonesColor", 144, 0xE07070), ("DemodCenterColor", 145, 0xFFE0E0),
        ("PBTTextColor", 146, 0x4030FF), ("TraceColor", 147, 0xA4F2F4),
        ("MinTraceColor", 148, 0xA05050), ("MaxTraceColor", 149, 0x5050B0)]),
    ("DDC1Waterfall", block(WATERFALL_KEYS, 82) + [
        ("FilterColor", 91, 0xA08080), ("FilterDragZonesColor", 92, 0xE07070),
        ("DemodCenterColor", 93, 0xFFE0E0), ("PBTTextColor", 94, 0x4030FF)]),
    ("DDC2Spectrum", block(SPECTRUM_KEYS, 150) + [
        ("FilterColor", 164, 0xA08080), ("FilterDragZonesColor", 165, 0xE07070),
        ("DemodCenterColor", 166, 0xFFE0E0), ("PBTTextColor", 167, 0x4030FF),
        ("TraceColor", 168, 0xA4F2F4), ("MinTraceColor", 169, 0xA05050),
        ("MaxTraceColor", 170, 0x5050B0), ("NotchFilterColor", 171, 0xE07070),
        ("NotchFilterDragZonesColor", 172, 0xE09090)]),
    ("DDC2Waterfall", block(WATERFALL_KEYS, 95) + [
        ("FilterColor", 104, 0xA08080), ("FilterDragZonesColor", 105, 0xE07070),
        ("DemodCenterColor", 106, 0xFFE0E0), ("PBTTextColor", 107, 0x4030FF)]),
    ("AudioSpectrum", block(SPECTRUM_KEYS, 173) + [
        ("FilterColor", 187, 0xA08080), ("FilterDragZonesColor", 188, 0xE07070),
        ("TraceColor", 190, 0xA4F2F4), ("MinTraceColor", 191, 0xA05050),
        ("MaxTraceColor", 192, 0x5050B0)]),
    ("WidebandSpectrum", block(SPECTRUM_KEYS, 108) + [
        ("DDC1Color", 124, 0xA04040), ("DDC1DragZonesColor", 125, 0xFFE0E0),
        ("TraceColor", 126, 0xA4F2F4), ("PeakTraceColor", 127, 0x5050C0)]),
    ("WidebandWaterfall", block(WATERFALL_KEYS, 71) + [
        ("DDC1Color", 80, 0xA04040), ("DDC1DragZonesColor", 81, 0xFFE0E0)]),
    ("TabControl", [("Color", 197, 0), ("SelectedColor", 198, 0)]),
]

# Words with a default that no file holds.
NOT_IN_FILES = {
    16: 0, 21: 0, 26: 0, 31: 0, 36: 0,            # buttons: flat
    40: 0x902020, 41: 0xFFAAAA, 42: 0xFFCCCC,     # frequency field drop-down
    46: 0x902020, 47: 0xFFAAAA, 48: 0xFFCCCC,     # band field drop-down
    50: 160, 57: 100,                             # S-meter shading and scale
    66: 1,                                        # scroll-bar parts framed
    71 + 3: 176, 82 + 3: 176, 95 + 3: 176,        # waterfall indicator opacity
    108 + 3: 176, 128 + 3: 176, 150 + 3: 176, 173 + 3: 176,
}


def defaults():
    words = [0] * 200
    for _, keys in SECTIONS:
        for _, w, d in keys:
            words[w] = d
    for w, d in NOT_IN_FILES.items():
        words[w] = d
    return words


def changed_word(w):
    """The value the program's test gives word w in its every-word-changed scheme."""
    return ((w * 0x010203) ^ 0x5A5A5A) & 0xFFFFFF


def location(section, key):
    for s, keys in SECTIONS:
        if s.lower() == section.lower():
            for k, w, _ in keys:
                if k.lower() == key.lower():
                    return w
    raise KeyError((section, key))


def write(dirname, name, text, expected, newline="\n"):
    with open(os.path.join(dirname, name), "w", newline=newline) as f:
        f.write(text)
    with open(os.path.join(dirname, name + ".expect"), "w") as f:
        f.write("\n".join("%08X" % v for v in expected) + "\n")


def generate(d):
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    base = defaults()

    # Only one key: everything else keeps its default.
    night = list(base)
    night[0] = 0xA04040
    write(d, "Night.nvkcsc", "[Window]\nColor=#A04040\n", night)

    # The way a person edits a file: other case, comments, blanks, LF lines, repeats.
    ed = list(base)
    text = ["; written by hand", "[window]", "COLOR = #102030", "  # a comment",
            "TEXTCOLOR=#00FF00", "textcolor=#0000FF",          # the last one wins
            "FrameColor=A04040",                              # no "#": ignored
            "HeaderColor=#",                                  # nothing after "#": ignored
            "HeaderTextColor=# FF",                           # blanks after "#" are skipped
            "SelectedItemColor=#0xFF",                        # a 0x prefix is read
            "OKTextColor=#12345678",                          # eight digits stay whole
            "WarningTextColor=#12G456",                       # not a number: ignored
            "ErrorTextColor=",                                # empty: ignored
            "NoEqualsSign #FFFFFF",
            "[KNOB]", "dimplecolor=#ABCDEF",
            "[Window]", "TextColorDisabled=#010203",           # the section again
            "[Scrollbar]", "TrackColor=#C0FFEE",
            "[Button]", "Color=#222222", ""]
    ed[0] = 0x102030
    ed[1] = 0x0000FF
    ed[5] = 0xFF
    ed[6] = 0xFF
    ed[7] = 0x12345678
    ed[196] = 0xABCDEF
    ed[2] = 0x010203
    ed[64] = 0xC0FFEE
    ed[12] = 0x222222
    write(d, "Edited.nvkcsc", "\n".join(text), ed)

    # CR LF lines and a [TabControl]: the first of two files opened one after the other.
    tab = list(base)
    tab[197], tab[198] = 0x111111, 0x222222
    tab[58] = 0x333333
    write(d, "Tabbed.nvkcsc",
          "[TabControl]\r\nColor=#111111\r\nSelectedColor=#222222\r\n[Edit]\r\nColor=#333333\r\n",
          tab, newline="")

    # Two dots: the name keeps everything before the last one. Opened after Tabbed it
    # reuses Tabbed's record, whose [TabControl] words it does not name (".expect"); read
    # into a new record it has them at 0 (".alone").
    deep = list(base)
    deep[194] = 0x00AA00
    write(d, "Deep.Blue.nvkcsc", "[Splitter]\nActiveColor=#00AA00\n", deep)
    with open(os.path.join(d, "Deep.Blue.nvkcsc.alone"), "w") as f:
        f.write("\n".join("%08X" % v for v in deep) + "\n")
    deep[197], deep[198] = 0x111111, 0x222222
    with open(os.path.join(d, "Deep.Blue.nvkcsc.expect"), "w") as f:
        f.write("\n".join("%08X" % v for v in deep) + "\n")

    # Named by the extension alone: an empty name and the defaults.
    write(d, ".nvkcsc", "", base)


def check_file(path, expected_words):
    raw = open(path, "rb").read()
    errors = []
    text = raw.decode("ascii")
    if "\n" in text.replace("\r\n", ""):
        errors.append("a line does not end with CR LF")
    lines = text.split("\r\n")
    if lines[-1] != "":
        errors.append("the file does not end with a line end")
    lines = lines[:-1]
    # Sections in order, each followed by exactly one empty line, nothing else.
    i = 0
    for section, keys in SECTIONS:
        if i >= len(lines) or lines[i] != "[%s]" % section:
            errors.append("section %s expected at line %d, found %r" %
                          (section, i + 1, lines[i] if i < len(lines) else None))
            return errors
        i += 1
        for key, w, _ in keys:
            want = "%s=#%06X" % (key, expected_words[w])
            if lines[i] != want:
                errors.append("line %d: %r, expected %r" % (i + 1, lines[i], want))
            i += 1
        if lines[i] != "":
            errors.append("no empty line after [%s]" % section)
        i += 1
    if i != len(lines):
        errors.append("%d lines after the last section" % (len(lines) - i))

    # configparser, keeping the case of the keys, sees the same.
    cp = configparser.ConfigParser(interpolation=None)
    cp.optionxform = str
    cp.read(path)
    if cp.sections() != [s for s, _ in SECTIONS]:
        errors.append("configparser sections %r" % cp.sections())
    for section, keys in SECTIONS:
        if list(cp[section].keys()) != [k for k, _, _ in keys]:
            errors.append("configparser keys of %s: %r" % (section, list(cp[section].keys())))
        for key, w, _ in keys:
            v = cp[section][key]
            if not v.startswith("#") or int(v[1:], 16) != expected_words[w]:
                errors.append("%s %s = %r, expected word %d = %06X" %
                              (section, key, v, w, expected_words[w]))
    return errors


def verify(d):
    errors = []
    cases = [
        ("builtin.nvkcsc", defaults()),
        ("changed.nvkcsc", [changed_word(w) for w in range(200)]),
    ]
    # The file with eight digits comes back with eight digits.
    eight = defaults()
    for w, v in [(0, 0x102030), (1, 0x0000FF), (2, 0x010203), (5, 0xFF), (6, 0xFF),
                 (7, 0x12345678), (12, 0x222222), (64, 0xC0FFEE), (196, 0xABCDEF)]:
        eight[w] = v
    cases.append(("Edited_back.nvkcsc", eight))
    for name, words in cases:
        path = os.path.join(d, "written", name)
        if not os.path.exists(path):
            errors.append("%s was not written" % name)
            continue
        errors += ["%s: %s" % (name, e) for e in check_file(path, words)]
    for e in errors:
        print(e)
    print("%d files checked, %d errors" % (len(cases), len(errors)))
    return 1 if errors else 0


if __name__ == "__main__":
    mode, d = sys.argv[1], sys.argv[2]
    if mode == "generate":
        generate(d)
        sys.exit(0)
    sys.exit(verify(d))

#!/usr/bin/python3
"""Writes the colour schemes that come with the program (one ".nvkcsc" file each).

Every colour is made from a hue, a saturation and the relative luminance it must have:
the lightness of the HSL colour is searched until the colour reaches that luminance. So
the contrast of a text against its background is set by the two luminances alone, and a
scheme keeps it whatever hue it is drawn in.

    make_schemes.py <folder>          writes the files into the folder
    make_schemes.py --check <folder>  fails when a file there differs from what it writes
"""
import colorsys
import os
import sys


def linear(c):
    c /= 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def luminance(rgb):
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def tone(hue, saturation, target):
    """The sRGB colour of this hue and saturation whose relative luminance is `target`."""
    def rgb(lightness):
        r, g, b = colorsys.hls_to_rgb(hue / 360.0, lightness, saturation)
        return tuple(int(round(c * 255)) for c in (r, g, b))
    low, high = 0.0, 1.0
    for _ in range(40):
        mid = (low + high) / 2
        if luminance(rgb(mid)) < target:
            low = mid
        else:
            high = mid
    return rgb(high)


# Sections and keys in the order a scheme file holds them; each key names its role.
SPECTRUM = [("Color", "plot"), ("GridColor", "grid"), ("Grid2Color", "grid2"),
            ("GridColorDisabled", "grid2"), ("Grid2ColorDisabled", "grid3"),
            ("TextColor", "plot_text"), ("TextColorDisabled", "plot_text_off"),
            ("MarkerColor", "marker"), ("CursorColor", "cursor"), ("LabelColor", "label"),
            ("LabelFrameColor", "frame"), ("LabelTextColor", "label_text"),
            ("LastClickMarkerColor", "tuned")]
WATERFALL = [("Color", "plot"), ("TextColor", "plot_text"),
             ("TextColorDisabled", "plot_text_off"), ("MarkerColor", "marker"),
             ("CursorColor", "cursor"), ("LabelColor", "label"), ("LabelFrameColor", "frame"),
             ("LabelTextColor", "label_text")]
BUTTON = [("Color", "button"), ("ColorDown", "button_down"), ("TextColor", "button_text"),
          ("TextColorDisabled", "button_text_off")]
FILTER = [("FilterColor", "filter"), ("FilterDragZonesColor", "filter_edge")]
TRACES = [("TraceColor", "trace"), ("MinTraceColor", "trace_min"), ("MaxTraceColor", "trace_max")]

LAYOUT = [
    ("Window", [("Color", "bg"), ("TextColor", "text"), ("TextColorDisabled", "text_off"),
                ("FrameColor", "frame"), ("SelectedItemColor", "selected"),
                ("HeaderColor", "header"), ("HeaderTextColor", "text"), ("OKTextColor", "ok"),
                ("WarningTextColor", "warn"), ("ErrorTextColor", "error")]),
    ("Splitter", [("Color", "splitter"), ("ActiveColor", "splitter_on")]),
    ("Button", BUTTON), ("ModeButton", BUTTON), ("TabButton", BUTTON),
    ("SmeterButton", BUTTON), ("RXButton", BUTTON),
    ("Edit", [("Color", "edit"), ("TextColor", "text"), ("TextColorDisabled", "text_off"),
              ("DropDownColor", "button"), ("DropDownColorDown", "button_down"),
              ("DropDownButtonArrow", "button_text")]),
    ("FrequencyEdit", [("Color", "edit"), ("TextColor", "freq_text"),
                       ("TextColorDisabled", "text_off")]),
    ("BandEdit", [("Color", "edit"), ("TextColor", "freq_text"),
                  ("TextColorDisabled", "text_off")]),
    ("Smeter", [("Color", "smeter"), ("TextColor", "text"), ("TextColorDisabled", "text_off"),
                ("SquelchColor", "warn"), ("SquelchDefeatColor", "ok"), ("FrameColor", "frame"),
                ("NeedleColor", "needle")]),
    ("Knob", [("Color", "knob"), ("DimpleColor", "accent")]),
    ("Scrollbar", [("TrackColor", "track"), ("ButtonColor", "button"),
                   ("ButtonColorDown", "button_down"), ("ButtonColorFg", "button_text"),
                   ("ButtonColorFgDisabled", "button_text_off")]),
    ("DDC1Spectrum", SPECTRUM + [("DDC2Color", "band")] + FILTER +
     [("DemodCenterColor", "centre"), ("PBTTextColor", "pbt_text")] + TRACES),
    ("DDC1Waterfall", WATERFALL + FILTER +
     [("DemodCenterColor", "centre"), ("PBTTextColor", "pbt_text")]),
    ("DDC2Spectrum", SPECTRUM + FILTER + [("DemodCenterColor", "centre"),
                                          ("PBTTextColor", "pbt_text")] + TRACES +
     [("NotchFilterColor", "notch"), ("NotchFilterDragZonesColor", "notch_edge")]),
    ("DDC2Waterfall", WATERFALL + FILTER +
     [("DemodCenterColor", "centre"), ("PBTTextColor", "pbt_text")]),
    ("AudioSpectrum", SPECTRUM + FILTER + TRACES),
    ("WidebandSpectrum", SPECTRUM + [("DDC1Color", "band"), ("DDC1DragZonesColor", "centre"),
                                     ("TraceColor", "trace"), ("PeakTraceColor", "trace_max")]),
    ("WidebandWaterfall", WATERFALL + [("DDC1Color", "band"), ("DDC1DragZonesColor", "centre")]),
    ("TabControl", [("Color", "bg"), ("SelectedColor", "selected")]),
]

# Each role as (hue in degrees, saturation, relative luminance). A pressed or checked button
# turns over: its face colour ("button") becomes the caption on the pressed face
# ("button_down"), so those two keep the contrast of a text and its ground as well.
SCHEMES = {
    # Night work: nothing but deep reds, which leave the eyes' rods dark-adapted. Every
    # surface that carries text sits near black, so even the dimmed texts keep 4.5:1.
    "Night": {
        "bg": (0, 1, 0.0006), "text": (10, 1, 0.225), "text_off": (0, 1, 0.19),
        "frame": (0, 1, 0.03), "selected": (0, 1, 0.008), "header": (0, 1, 0.006),
        "ok": (22, 1, 0.30), "warn": (34, 1, 0.40), "error": (0, 1, 0.21),
        "splitter": (0, 1, 0.01), "splitter_on": (0, 1, 0.05),
        "button": (0, 1, 0.0015), "button_down": (8, 1, 0.21),
        "button_text": (10, 1, 0.225), "button_text_off": (0, 1, 0.19),
        "edit": (0, 1, 0.002), "freq_text": (14, 1, 0.25), "smeter": (0, 1, 0.002),
        "needle": (12, 1, 0.22), "knob": (0, 1, 0.05), "accent": (0, 1, 0.15),
        "track": (0, 1, 0.02),
        "plot": (0, 0, 0.0), "grid": (0, 1, 0.025), "grid2": (0, 1, 0.01), "grid3": (0, 1, 0.004),
        "plot_text": (8, 1, 0.21), "plot_text_off": (0, 1, 0.185), "marker": (0, 1, 0.12),
        "cursor": (18, 1, 0.26), "label": (0, 1, 0.004), "label_text": (10, 1, 0.225),
        "tuned": (26, 1, 0.30), "band": (0, 1, 0.03), "filter": (0, 1, 0.02),
        "filter_edge": (0, 1, 0.08), "centre": (20, 1, 0.25), "pbt_text": (26, 1, 0.30),
        "trace": (12, 1, 0.22), "trace_min": (0, 1, 0.06), "trace_max": (30, 1, 0.35),
        "notch": (0, 1, 0.04), "notch_edge": (0, 1, 0.10),
    },
    # Bright rooms: cool light surfaces, near-black text, white plots with dark traces.
    "Daylight": {
        "bg": (210, 0.25, 0.80), "text": (215, 0.6, 0.015), "text_off": (215, 0.15, 0.13),
        "frame": (210, 0.3, 0.35), "selected": (205, 0.7, 0.50), "header": (210, 0.35, 0.55),
        "ok": (130, 0.9, 0.05), "warn": (35, 1, 0.08), "error": (0, 0.9, 0.06),
        "splitter": (210, 0.2, 0.55), "splitter_on": (210, 0.6, 0.35),
        "button": (210, 0.3, 0.88), "button_down": (210, 0.6, 0.10),
        "button_text": (215, 0.6, 0.015), "button_text_off": (215, 0.15, 0.13),
        "edit": (0, 0, 1.0), "freq_text": (220, 0.8, 0.03), "smeter": (210, 0.2, 0.90),
        "needle": (0, 0.9, 0.10), "knob": (210, 0.2, 0.60), "accent": (0, 0.8, 0.20),
        "track": (210, 0.2, 0.60),
        "plot": (0, 0, 1.0), "grid": (210, 0.3, 0.60), "grid2": (210, 0.3, 0.80),
        "grid3": (210, 0.1, 0.88), "plot_text": (215, 0.6, 0.02),
        "plot_text_off": (215, 0.15, 0.14), "marker": (280, 0.6, 0.15), "cursor": (0, 0.9, 0.08),
        "label": (210, 0.3, 0.90), "label_text": (215, 0.6, 0.015), "tuned": (30, 1, 0.20),
        "band": (210, 0.5, 0.55), "filter": (200, 0.4, 0.65), "filter_edge": (200, 0.7, 0.30),
        "centre": (0, 0.8, 0.15), "pbt_text": (270, 0.7, 0.06), "trace": (220, 0.9, 0.08),
        "trace_min": (140, 0.6, 0.20), "trace_max": (0, 0.8, 0.15),
        "notch": (30, 0.8, 0.50), "notch_edge": (30, 0.9, 0.25),
    },
    # Large luminance steps: white and yellow on black, frames white, selections deep blue.
    "High Contrast": {
        "bg": (0, 0, 0.0), "text": (0, 0, 1.0), "text_off": (0, 0, 0.35),
        "frame": (0, 0, 1.0), "selected": (240, 1, 0.06), "header": (240, 1, 0.05),
        "ok": (120, 1, 0.60), "warn": (60, 1, 0.90), "error": (0, 1, 0.25),
        "splitter": (0, 0, 0.50), "splitter_on": (60, 1, 0.90),
        "button": (0, 0, 0.0), "button_down": (60, 1, 0.90),
        "button_text": (60, 1, 0.90), "button_text_off": (0, 0, 0.30),
        "edit": (0, 0, 0.0), "freq_text": (180, 1, 0.75), "smeter": (0, 0, 0.0),
        "needle": (60, 1, 0.90), "knob": (0, 0, 0.80), "accent": (60, 1, 0.90),
        "track": (0, 0, 0.45),
        "plot": (0, 0, 0.0), "grid": (0, 0, 0.30), "grid2": (0, 0, 0.12), "grid3": (0, 0, 0.05),
        "plot_text": (0, 0, 1.0), "plot_text_off": (0, 0, 0.30), "marker": (300, 1, 0.50),
        "cursor": (60, 1, 0.90), "label": (0, 0, 0.0), "label_text": (0, 0, 1.0),
        "tuned": (120, 1, 0.60), "band": (240, 1, 0.065), "filter": (200, 1, 0.08),
        "filter_edge": (180, 1, 0.75), "centre": (60, 1, 0.90), "pbt_text": (180, 1, 0.75),
        "trace": (0, 0, 1.0), "trace_min": (120, 1, 0.50), "trace_max": (0, 1, 0.20),
        "notch": (30, 1, 0.25), "notch_edge": (30, 1, 0.45),
    },
    # Long shifts: quiet blue-greys of little saturation, amber only where the eye must go.
    "Slate": {
        "bg": (215, 0.15, 0.018), "text": (210, 0.15, 0.60), "text_off": (210, 0.1, 0.28),
        "frame": (210, 0.15, 0.12), "selected": (210, 0.35, 0.07), "header": (210, 0.2, 0.06),
        "ok": (140, 0.5, 0.40), "warn": (40, 0.7, 0.45), "error": (5, 0.7, 0.30),
        "splitter": (210, 0.15, 0.05), "splitter_on": (210, 0.3, 0.15),
        "button": (212, 0.18, 0.03), "button_down": (210, 0.3, 0.45),
        "button_text": (210, 0.15, 0.65), "button_text_off": (210, 0.1, 0.34),
        "edit": (215, 0.15, 0.012), "freq_text": (190, 0.4, 0.60), "smeter": (212, 0.15, 0.015),
        "needle": (30, 0.8, 0.45), "knob": (210, 0.1, 0.30), "accent": (30, 0.8, 0.35),
        "track": (210, 0.1, 0.08),
        "plot": (220, 0.2, 0.008), "grid": (210, 0.15, 0.05), "grid2": (210, 0.15, 0.02),
        "grid3": (210, 0.1, 0.012), "plot_text": (210, 0.15, 0.50),
        "plot_text_off": (210, 0.1, 0.26), "marker": (280, 0.4, 0.30), "cursor": (40, 0.8, 0.45),
        "label": (215, 0.2, 0.03), "label_text": (210, 0.15, 0.60), "tuned": (50, 0.8, 0.50),
        "band": (210, 0.3, 0.06), "filter": (200, 0.3, 0.05), "filter_edge": (200, 0.5, 0.25),
        "centre": (40, 0.7, 0.50), "pbt_text": (50, 0.8, 0.50), "trace": (190, 0.5, 0.50),
        "trace_min": (150, 0.4, 0.20), "trace_max": (20, 0.6, 0.30),
        "notch": (30, 0.5, 0.10), "notch_edge": (30, 0.6, 0.30),
    },
}


def scheme_text(roles):
    """The file: every section and key, "#" and the colour as a Windows number (blue first)."""
    lines = []
    for section, keys in LAYOUT:
        lines.append("[%s]" % section)
        for key, role in keys:
            r, g, b = tone(*roles[role])
            lines.append("%s=#%06X" % (key, (b << 16) | (g << 8) | r))
        lines.append("")
    return "".join(line + "\r\n" for line in lines)


def main(argv):
    check = argv[1:2] == ["--check"]
    folder = argv[2] if check else argv[1]
    different = []
    for name, roles in SCHEMES.items():
        path = os.path.join(folder, name + ".nvkcsc")
        text = scheme_text(roles).encode("ascii")
        if check:
            try:
                same = open(path, "rb").read() == text
            except OSError:
                same = False
            if not same:
                different.append(path)
        else:
            with open(path, "wb") as f:
                f.write(text)
    for path in different:
        print("%s differs from what make_schemes.py writes" % path)
    return 1 if different else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

/*
 * Holds the master list of colour scheme words: for each listed word number its section, file key,
 * default value and flags. BuildTable fills the list through TableBuilder at compile time, and
 * static assertions check that no word is listed twice and that exactly seven are left out.
 * SchemeWords hands the list out, SetSchemeDefaults writes its defaults into an array indexed by
 * word number, and InitScheme prepares a fresh scheme with them. List order and word number are
 * independent: the list follows the order of the keys in the files, the values follow the word
 * numbers.
 */
#include "ctb_color_scheme.h"

#include <string.h>

#include <array>

// Same sequence as the sections in BuildTable, from Window to TabControl.
const char* const kSchemeSectionNames[kSchemeSectionCount] = {
    "Window",        "Splitter",          "Button",         "ModeButton",
    "TabButton",     "SmeterButton",      "RXButton",       "Edit",
    "FrequencyEdit", "BandEdit",          "Smeter",         "Knob",
    "Scrollbar",     "DDC1Spectrum",      "DDC1Waterfall",  "DDC2Spectrum",
    "DDC2Waterfall", "AudioSpectrum",     "WidebandSpectrum", "WidebandWaterfall",
    "TabControl",
};

namespace {

// Room for the 193 entries in use. Exceeding it stops the build, because kTable is a constant
// expression and may not write past the array.
constexpr int kMaxSpecs = 220;

// Appends entries in call order. Only the first n are filled; the rest of e stays zeroed and must
// not be read as words.
struct TableBuilder {
  std::array<SchemeWordSpec, kMaxSpecs> e{};
  int n = 0;

  // A null key marks a word that is not in the files; it still gets its default. The word number
  // is narrowed to 8 bits, so it must stay below 256.
  constexpr void Add(int word, uint8_t section, const char* key, uint32_t value,
                     uint8_t flags = 0) {
    e[n++] = SchemeWordSpec{uint8_t(word), section, key, value, flags};
  }
  // b is the first word of a button's block and the kBtn constants are offsets into it, so one
  // routine serves all five button kinds with the same defaults.
  constexpr void Button(int b, uint8_t s) {
    Add(b + kBtnColor, s, "Color", 0x902020);
    Add(b + kBtnColorDown, s, "ColorDown", 0xFFAAAA);
    Add(b + kBtnTextColor, s, "TextColor", 0xFFD9D9);
    Add(b + kBtnTextColorDisabled, s, "TextColorDisabled", 0xAA5555);
    Add(b + kBtnFramed, s, nullptr, 0, kSpecResetOnRead);
  }
  // Fields of the frequency and band edits keep their drop-down words out of the files.
  constexpr void EditBlock(int b, uint8_t s, bool drop_down_in_file) {
    // The flag changes only the keys: the drop-down words are listed with the same defaults either
    // way, so the word count does not depend on it.
    Add(b + kEdColor, s, "Color", 0x802020);
    Add(b + kEdTextColor, s, "TextColor", 0xFFCCCC);
    Add(b + kEdTextColorDisabled, s, "TextColorDisabled", 0xAA5555);
    Add(b + kEdDropDownColor, s, drop_down_in_file ? "DropDownColor" : nullptr, 0x902020);
    Add(b + kEdDropDownColorDown, s, drop_down_in_file ? "DropDownColorDown" : nullptr,
        0xFFAAAA);
    Add(b + kEdDropDownButtonArrow, s, drop_down_in_file ? "DropDownButtonArrow" : nullptr,
        0xFFCCCC);
  }
  // Block keys in file order; the opacity comes last since it is not in files.
  constexpr void Spectrum(int b, uint8_t s) {
    // The opacity is left to a separate call, so that a section can add its further keyed words in
    // between.
    Add(b + kSpColor, s, "Color", 0x000000);
    Add(b + kSpGridColor, s, "GridColor", 0x703030);
    Add(b + kSpGrid2Color, s, "Grid2Color", 0x401010);
    Add(b + kSpGridColorDisabled, s, "GridColorDisabled", 0x602020);
    Add(b + kSpGrid2ColorDisabled, s, "Grid2ColorDisabled", 0x300808);
    Add(b + kSpTextColor, s, "TextColor", 0xE0A0A0);
    Add(b + kSpTextColorDisabled, s, "TextColorDisabled", 0x803030);
    Add(b + kSpMarkerColor, s, "MarkerColor", 0xE08080);
    Add(b + kSpCursorColor, s, "CursorColor", 0x2010FF);
    Add(b + kSpLabelColor, s, "LabelColor", 0x400000);
    Add(b + kSpLabelFrameColor, s, "LabelFrameColor", 0x904040);
    Add(b + kSpLabelTextColor, s, "LabelTextColor", 0xFFA0A0);
    Add(b + kSpLastClickMarkerColor, s, "LastClickMarkerColor", 0x00A19F);
  }
  constexpr void Waterfall(int b, uint8_t s) {
    Add(b + kWfColor, s, "Color", 0x000000);
    Add(b + kWfTextColor, s, "TextColor", 0xE0A0A0);
    Add(b + kWfTextColorDisabled, s, "TextColorDisabled", 0x803030);
    Add(b + kWfMarkerColor, s, "MarkerColor", 0xE08080);
    Add(b + kWfCursorColor, s, "CursorColor", 0x2010FF);
    Add(b + kWfLabelColor, s, "LabelColor", 0x400000);
    Add(b + kWfLabelFrameColor, s, "LabelFrameColor", 0x904040);
    Add(b + kWfLabelTextColor, s, "LabelTextColor", 0xFFA0A0);
  }
  // Also used for the waterfalls, so their blocks must keep the opacity at the same offset
  // kSpOpacity as the spectra.
  constexpr void Opacity(int b, uint8_t s) { Add(b + kSpOpacity, s, nullptr, 176, kSpecResetOnRead); }
  // Band-selection and trace words shared by the spectra and waterfalls.
  constexpr void Filter(int b, uint8_t s) {
    // Here b is the word itself, not a block base with named offsets: Filter(143) fills 143 and
    // 144, Demod(145) fills 145 and 146, Traces(147) fills 147 to 149.
    Add(b, s, "FilterColor", 0xA08080);
    Add(b + 1, s, "FilterDragZonesColor", 0xE07070);
  }
  constexpr void Demod(int b, uint8_t s) {
    Add(b, s, "DemodCenterColor", 0xFFE0E0);
    Add(b + 1, s, "PBTTextColor", 0x4030FF);
  }
  // Takes three consecutive words. The wideband spectrum does not use it, as it has a peak trace
  // in place of the minimum and maximum.
  constexpr void Traces(int b, uint8_t s) {
    Add(b, s, "TraceColor", 0xA4F2F4);
    Add(b + 1, s, "MinTraceColor", 0xA05050);
    Add(b + 2, s, "MaxTraceColor", 0x5050B0);
  }
};

// The order of the calls is the order of the list, so moving a line moves its key, while changing
// a number changes where the value is stored.
constexpr TableBuilder BuildTable() {
  TableBuilder t;
  t.Add(0, SecWindow, "Color", 0x340707);
  t.Add(1, SecWindow, "TextColor", 0xFFCCCC);
  t.Add(2, SecWindow, "TextColorDisabled", 0xAA5555);
  t.Add(3, SecWindow, "FrameColor", 0xA04040);
  // Word 6 is listed ahead of 4 and 5: key order, not word order.
  t.Add(6, SecWindow, "SelectedItemColor", 0xA06060);
  t.Add(4, SecWindow, "HeaderColor", 0x903030);
  t.Add(5, SecWindow, "HeaderTextColor", 0xFFCCCC);
  t.Add(7, SecWindow, "OKTextColor", 0x00FF00);
  t.Add(8, SecWindow, "WarningTextColor", 0x00FFFF);
  t.Add(9, SecWindow, "ErrorTextColor", 0x0000FF);

  t.Add(193, SecSplitter, "Color", 0x502020);
  t.Add(194, SecSplitter, "ActiveColor", 0xA05050);

  t.Button(kWordButton, SecButton);
  t.Button(kWordModeButton, SecModeButton);
  t.Button(kWordTabButton, SecTabButton);
  t.Button(kWordSmeterButton, SecSmeterButton);
  t.Button(kWordRXButton, SecRXButton);

  t.EditBlock(kWordEdit, SecEdit, true);
  t.EditBlock(kWordFrequencyEdit, SecFrequencyEdit, false);
  t.EditBlock(kWordBandEdit, SecBandEdit, false);

  t.Add(49, SecSmeter, "Color", 0xA03030);
  t.Add(51, SecSmeter, "TextColor", 0xFFD9D9);
  t.Add(52, SecSmeter, "TextColorDisabled", 0xAA5555);
  t.Add(53, SecSmeter, "SquelchColor", 0x5050E0);
  t.Add(54, SecSmeter, "SquelchDefeatColor", 0xE05050);
  t.Add(55, SecSmeter, "FrameColor", 0xB06060);
  t.Add(56, SecSmeter, "NeedleColor", 0xFFFFFF);
  // Words 50 and 57 have no key and, unlike word 66 and the opacities, no kSpecResetOnRead.
  t.Add(50, SecSmeter, nullptr, 160);
  t.Add(57, SecSmeter, nullptr, 100);

  t.Add(195, SecKnob, "Color", 0xF0D0D0);
  t.Add(196, SecKnob, "DimpleColor", 0x0000FF);

  t.Add(64, SecScrollbar, "TrackColor", 0xC07070);
  t.Add(67, SecScrollbar, "ButtonColor", 0x701010);
  t.Add(68, SecScrollbar, "ButtonColorDown", 0xFFAAAA);
  t.Add(69, SecScrollbar, "ButtonColorFg", 0xFFCCCC);
  t.Add(70, SecScrollbar, "ButtonColorFgDisabled", 0xAA5555);
  t.Add(66, SecScrollbar, nullptr, 1, kSpecResetOnRead);

  t.Spectrum(kWordDDC1Spectrum, SecDDC1Spectrum);
  t.Add(142, SecDDC1Spectrum, "DDC2Color", 0xA02020);
  t.Filter(143, SecDDC1Spectrum);
  t.Demod(145, SecDDC1Spectrum);
  t.Traces(147, SecDDC1Spectrum);
  t.Opacity(kWordDDC1Spectrum, SecDDC1Spectrum);

  t.Waterfall(kWordDDC1Waterfall, SecDDC1Waterfall);
  t.Filter(91, SecDDC1Waterfall);
  t.Demod(93, SecDDC1Waterfall);
  t.Opacity(kWordDDC1Waterfall, SecDDC1Waterfall);

  t.Spectrum(kWordDDC2Spectrum, SecDDC2Spectrum);
  t.Filter(164, SecDDC2Spectrum);
  t.Demod(166, SecDDC2Spectrum);
  t.Traces(168, SecDDC2Spectrum);
  t.Add(171, SecDDC2Spectrum, "NotchFilterColor", 0xE07070);
  t.Add(172, SecDDC2Spectrum, "NotchFilterDragZonesColor", 0xE09090);
  t.Opacity(kWordDDC2Spectrum, SecDDC2Spectrum);

  t.Waterfall(kWordDDC2Waterfall, SecDDC2Waterfall);
  t.Filter(104, SecDDC2Waterfall);
  t.Demod(106, SecDDC2Waterfall);
  t.Opacity(kWordDDC2Waterfall, SecDDC2Waterfall);

  t.Spectrum(kWordAudioSpectrum, SecAudioSpectrum);
  t.Filter(187, SecAudioSpectrum);
  t.Traces(190, SecAudioSpectrum);
  t.Opacity(kWordAudioSpectrum, SecAudioSpectrum);

  t.Spectrum(kWordWidebandSpectrum, SecWidebandSpectrum);
  t.Add(124, SecWidebandSpectrum, "DDC1Color", 0xA04040);
  t.Add(125, SecWidebandSpectrum, "DDC1DragZonesColor", 0xFFE0E0);
  t.Add(126, SecWidebandSpectrum, "TraceColor", 0xA4F2F4);
  t.Add(127, SecWidebandSpectrum, "PeakTraceColor", 0x5050C0);
  t.Opacity(kWordWidebandSpectrum, SecWidebandSpectrum);

  t.Waterfall(kWordWidebandWaterfall, SecWidebandWaterfall);
  t.Add(80, SecWidebandWaterfall, "DDC1Color", 0xA04040);
  t.Add(81, SecWidebandWaterfall, "DDC1DragZonesColor", 0xFFE0E0);
  t.Opacity(kWordWidebandWaterfall, SecWidebandWaterfall);

  // The 0 here is never applied: SetSchemeDefaults skips both words and leaves what the array
  // already holds.
  t.Add(197, SecTabControl, "Color", 0, kSpecNoDefault);
  t.Add(198, SecTabControl, "SelectedColor", 0, kSpecNoDefault);
  return t;
}

constexpr TableBuilder kTable = BuildTable();

// Every word appears once; the ones without an entry are the reserved words and word 65.
constexpr bool WordsUnique() {
  // A word number at or beyond kSchemeWordCount would index outside this array, which also stops
  // the build when the assertion evaluates the function.
  bool seen[kSchemeWordCount] = {};
  for (int i = 0; i < kTable.n; ++i) {
    if (seen[kTable.e[i].word]) return false;
    seen[kTable.e[i].word] = true;
  }
  return true;
}
// Needed for the count check that follows: without duplicates, 193 entries out of 200 words leave
// exactly seven unlisted. Which seven they are is not checked.
static_assert(WordsUnique());
// All words but 10, 11, 65, 122, 123, 189 and 199.
static_assert(kTable.n == kSchemeWordCount - 7);

}  // namespace

// Points into the constant table without copying, so the result stays valid for the whole run.
// Only the first n entries count.
SchemeWordTable SchemeWords() { return {kTable.e.data(), kTable.n}; }

// values is indexed by word number and must reach at least word 198. Unlisted words and the two
// TabControl words keep their previous contents, so an array that is not cleared first still holds
// old values there.
void SetSchemeDefaults(uint32_t* values) {
  for (int i = 0; i < kTable.n; ++i) {
    const SchemeWordSpec& s = kTable.e[i];
    if (!(s.flags & kSpecNoDefault)) values[s.word] = s.default_value;
  }
}

void InitScheme(CtbColorScheme* scheme, const char* name, uint8_t location) {
  // Must come before the defaults, which it would otherwise wipe. It also gives the words that
  // SetSchemeDefaults skips a defined 0. name must not point into scheme, since it would be
  // cleared before being copied.
  memset(scheme, 0, sizeof(*scheme));
  SetSchemeDefaults(scheme->values);
  // Copies at most one character less than the array holds; the last byte is still 0 from the
  // memset, so a longer name is cut but terminated. A null name gives an empty one.
  strncpy(scheme->name, name ? name : "", sizeof(scheme->name) - 1);
  scheme->location = location;
}

// A colour scheme: a name, where it came from and 200 words, almost all COLORREF colours,
// grouped in the sections that the scheme files name and the kinds of control take. One
// table holds every word's section, file key and default; it drives the defaults, the file
// reader and writer, and nothing else needs to know the word numbers.
#pragma once
#include <stdint.h>

inline constexpr int kSchemeWordCount = 200;
inline constexpr int kSchemeNameSize = 260;

struct CtbColorScheme {
  char name[kSchemeNameSize];
  // 1: built in or from the program's "\Defs\" folder; 0: the operator's own.
  uint8_t location;
  uint32_t values[kSchemeWordCount];
};

// The lists of the colour-scheme manager, one per kind of scheme-aware control.
enum ColorSchemeKind : int {
  KindButton = 0,
  KindModeButton = 1,
  KindTabButton = 2,
  KindSmeterButton = 3,
  KindRXButton = 4,
  KindVolumeButton = 5,
  KindPanel = 6,
  KindComponent = 7,
  KindScrollBar = 8,
  KindScrollBar2 = 9,
  KindWidebandSpectrum = 10,
  KindDDC1Spectrum = 11,
  KindDDC2Spectrum = 12,
  KindAudioSpectrum = 13,
  KindDDC2Waterfall = 14,
  KindDDC1Waterfall = 15,
  KindWidebandWaterfall = 16,
  KindComboBox = 17,
  KindEdit = 18,
  KindShortcutEdit = 19,
  KindEditCombo = 20,
  KindFloatEdit = 21,
  KindIntEdit = 22,
  KindFrequencyEdit = 23,
  KindFrequencyField = 24,
  KindBandField = 25,
  KindReserved26 = 26,
  KindStringGrid = 27,
  KindCheckBox = 28,
  KindValueLabel = 29,
  KindDropDownButton = 30,
  KindListView = 31,
  KindDropDownPanel = 32,
  KindDropDownPanel2 = 33,
  KindSmeter = 34,
  KindKnob = 35,
  KindControlHolder = 36,
  KindReserved37 = 37,
  kSchemeKindCount = 38,
};

// The sections, in the order a scheme file holds them.
enum SchemeSection : uint8_t {
  SecWindow,
  SecSplitter,
  SecButton,
  SecModeButton,
  SecTabButton,
  SecSmeterButton,
  SecRXButton,
  SecEdit,
  SecFrequencyEdit,
  SecBandEdit,
  SecSmeter,
  SecKnob,
  SecScrollbar,
  SecDDC1Spectrum,
  SecDDC1Waterfall,
  SecDDC2Spectrum,
  SecDDC2Waterfall,
  SecAudioSpectrum,
  SecWidebandSpectrum,
  SecWidebandWaterfall,
  SecTabControl,
  kSchemeSectionCount,
};

extern const char* const kSchemeSectionNames[kSchemeSectionCount];

// First words of the repeated blocks.
enum : int {
  kWordWindow = 0,
  kWordButton = 12,
  kWordModeButton = 17,
  kWordTabButton = 22,
  kWordSmeterButton = 27,
  kWordRXButton = 32,
  kWordFrequencyEdit = 37,
  kWordBandEdit = 43,
  kWordSmeter = 49,
  kWordEdit = 58,
  kWordScrollbar = 64,
  kWordWidebandWaterfall = 71,
  kWordDDC1Waterfall = 82,
  kWordDDC2Waterfall = 95,
  kWordWidebandSpectrum = 108,
  kWordDDC1Spectrum = 128,
  kWordDDC2Spectrum = 150,
  kWordAudioSpectrum = 173,
  kWordSplitter = 193,
  kWordKnob = 195,
  kWordTabControl = 197,
};

// Offsets inside the blocks.
enum : int {
  // window section
  kWinColor = 0, kWinTextColor = 1, kWinTextColorDisabled = 2, kWinFrameColor = 3,
  kWinHeaderColor = 4, kWinHeaderTextColor = 5, kWinSelectedItemColor = 6,
  // button block
  kBtnColor = 0, kBtnColorDown = 1, kBtnTextColor = 2, kBtnTextColorDisabled = 3,
  kBtnFramed = 4,
  // edit block
  kEdColor = 0, kEdTextColor = 1, kEdTextColorDisabled = 2, kEdDropDownColor = 3,
  kEdDropDownColorDown = 4, kEdDropDownButtonArrow = 5,
  // scroll-bar section (from word 64)
  kSbTrackColor = 0, kSbTrackColorDisabled = 1, kSbFramed = 2, kSbButtonColor = 3,
  kSbButtonColorDown = 4, kSbButtonColorFg = 5, kSbButtonColorFgDisabled = 6,
  // spectrum block
  kSpLabelColor = 0, kSpLabelTextColor = 1, kSpLabelFrameColor = 2, kSpOpacity = 3,
  kSpColor = 4, kSpTextColor = 5, kSpCursorColor = 6, kSpMarkerColor = 7, kSpGridColor = 8,
  kSpGrid2Color = 9, kSpTextColorDisabled = 10, kSpGridColorDisabled = 11,
  kSpGrid2ColorDisabled = 12, kSpLastClickMarkerColor = 13,
  // waterfall block
  kWfLabelColor = 0, kWfLabelTextColor = 1, kWfLabelFrameColor = 2, kWfOpacity = 3,
  kWfColor = 4, kWfTextColor = 5, kWfTextColorDisabled = 6, kWfCursorColor = 7,
  kWfMarkerColor = 8,
};

// One word of the record: its section, its key in a scheme file (null: never in a file)
// and its default.
struct SchemeWordSpec {
  uint8_t word;
  uint8_t section;
  const char* key;
  uint32_t default_value;
  uint8_t flags;
};

enum : uint8_t {
  // The word has no default: SetDefaultColors leaves it alone.
  kSpecNoDefault = 1,
  // Not in files, and reading a file sets it to its default again.
  kSpecResetOnRead = 2,
};

// Every word with a key or a default, sections in file order, keys in file order within
// their section, then the words that are not in files.
struct SchemeWordTable {
  const SchemeWordSpec* entries;
  int count;
};
SchemeWordTable SchemeWords();

// Writes every default into a value area; the name, the location and the words without a
// default stay as they are (CtbColorSchemeManager::SetDefaultColors).
void SetSchemeDefaults(uint32_t* values);
// A zeroed record with the defaults, the name (cut to fit) and the location.
void InitScheme(CtbColorScheme* scheme, const char* name, uint8_t location);

inline constexpr const char* kBuiltInSchemeName = "Blue (default)";

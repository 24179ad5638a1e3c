// Waterfall palettes: named tables of 256 colours, the built-in grey ramp and every "*.pal"
// file found at start-up, with names unique without regard to case.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <vector>

#include "src/myString.h"

struct CtbPalette {
  TmyString name;
  uint32_t colours[256];  // COLORREF; entry 0 the lowest level
};

using CtbPaletteList = std::vector<CtbPalette*>;  // owned

// Adds a copy of the colours under the name, or "name (1)", "name (2)" ... when taken.
CtbPalette* AddPaletteFromColours(CtbPaletteList* list, const char* name, const uint32_t* colours);
// Every "*.pal" file directly in the folder; an empty folder text does nothing.
void ScanPaletteFolder(CtbPaletteList* list, const char* folder);
// Null when the file cannot be opened.
CtbPalette* LoadPaletteFile(CtbPaletteList* list, const char* path);
void SortPalettes(CtbPaletteList* list);
// The last palette of that name (without regard to case), -1 when none.
int FindPalette(const CtbPaletteList& list, const char* name);
void ClearPalettes(CtbPaletteList* list);

// One line of a palette file: three decimal numbers, each clamped to 0..255; false when
// fewer than three can be read.
bool ParsePaletteLine(const char* line, COLORREF* colour);

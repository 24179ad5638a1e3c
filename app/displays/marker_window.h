// The small dialog that asks for a marker's label.
#pragma once
#include <stdint.h>

#include "src/myString.h"

class CtbSpectrumDataDisplay;

// Runs the dialog for a frequency, owned by the display's frame window; true on OK with the
// label typed.
bool RunMarkerWindow(CtbSpectrumDataDisplay* display, uint64_t frequency, TmyString* label);

#include "panels/panel_text.h"

// The language file's table joins here when the program loads one.
const char* PanelText(uint32_t, const char* english) { return english; }

// Texts the panels show, by their slot in the translated-text table with the English text
// as the fallback.
#pragma once
#include <stdint.h>

const char* PanelText(uint32_t slot, const char* english);

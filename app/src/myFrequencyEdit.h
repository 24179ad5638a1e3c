// The frequency field: a number field in Hz shown in a unit (Hz to THz) whose name is the
// suffix; unit letters switch the unit while typing; a unit may be fixed, zeros of the
// fraction trimmed, and the last three digits drawn smaller while the field is unfocused.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "myNumberEdit.h"

struct TmyFrequencyUnit {
  const char* suffix;
  int digits;
};
inline constexpr TmyFrequencyUnit kFrequencyUnits[5] = {
    {"Hz", 0}, {"kHz", 3}, {"MHz", 6}, {"GHz", 9}, {"THz", 12}};

class TmyFrequencyEdit : public TmyIntEdit {
 public:
  TmyFrequencyEdit(HWND parent, int x, int y, int width, int ignored, int64_t value, int64_t minimum,
                   int64_t maximum);
  ~TmyFrequencyEdit() override;

  void OnPaint(HDC dc) override;
  void OnChar(TmyCharRecord* record, uint32_t flags) override;
  void SetFont(HFONT font) override;
  void SetupSelector(TmyFloatingSelection2* popup) override;
  TmyString FormatValue(int64_t v) override;
  int64_t ParseValue(TmyString text) override;

  void SetFixedUnit(int32_t unit_index);
  void UpdateDigitFont();
  static TmyString TrimZeros(TmyString text);

  uint32_t trim_zeros = 0;
  uint32_t unit = 1;
  int32_t fixed_unit = -1;
  int32_t digit_scale = 1000;  // per mille of the field's font; 1000 = small digits off
  COLORREF digit_colour = COLORREF(-1);
  HFONT digit_font = nullptr;
  int32_t baseline_offset = 0;
};

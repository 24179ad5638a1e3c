// The "Color Scheme" dialog: twelve groups of colour rows on the left, the rows of the
// chosen group on the right (caption, swatch, six-digit hexadecimal edit and a "..." button
// for the system's colour chooser). Every change goes into a working copy of the current
// scheme and reaches every window 10 ms after the last change; Cancel brings the colours
// back as they were; nothing is written to a file.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <vector>

#include "controls/ctb_color_scheme.h"
#include "controls/ctb_frame_window.h"

class CtbColorSchemeEditWindow;
class CtbIntEdit;
class CtbStringGrid;

inline constexpr int kEditorGroupCount = 12;
inline constexpr int kEditorGroupRoom = 20;

// One colour row.
struct CtbColorControl {
  // The swatch: the row's colour with its corners cut.
  class CtbColorPanel : public TmyControl {
   public:
    CtbColorPanel(TmyControl* parent, int x, int y, uint32_t* value);
    ~CtbColorPanel() override;
    void OnPaint(HDC dc) override;
    uint32_t* value;
  };

  CtbColorControl() = default;
  ~CtbColorControl();
  CtbColorControl(const CtbColorControl&) = delete;
  CtbColorControl& operator=(const CtbColorControl&) = delete;

  static void Init(CtbColorControl* row, CtbColorSchemeEditWindow* dialog, const char* caption,
                   int top, uint32_t* value);
  static void SetShown(CtbColorControl* row, bool shown);
  static void FormatValue(void* row, TmyControl* edit, int64_t value, TmyString* text);
  void OnValueEdited(TmyControl* edit);
  void ChooseColor(TmyControl* button);

  Tmy_Label* label = nullptr;
  CtbIntEdit* value_edit = nullptr;
  CtbButton* button = nullptr;
  uint32_t* value = nullptr;
  CtbColorPanel* swatch = nullptr;
  CtbColorSchemeEditWindow* window = nullptr;
  bool repaint_owner = false;
};

class CtbColorSchemeEditWindow : public CtbFrameWindow {
 public:
  explicit CtbColorSchemeEditWindow(HWND owner);
  ~CtbColorSchemeEditWindow() override;

  void OnTimer(uint32_t timer_id) override;
  void OnButton(TmyControl* sender);
  void OnGroupSelected(TmyControl* grid);
  void ShowGroup(int group);
  // A changed value waits 10 ms for the next one before it is applied.
  void ScheduleApply();

  uint32_t initial_values[kSchemeWordCount];
  uint32_t working_values[kSchemeWordCount];
  CtbStringGrid* group_list = nullptr;
  HFONT list_font = nullptr, header_font = nullptr, value_font = nullptr;
  int current_group = -1;
  bool apply_pending = false;
  std::vector<CtbColorControl*> rows;  // every row, owned
  std::vector<TmyControl*> group_controls[kEditorGroupRoom];
  std::vector<CtbColorControl*> group_rows[kEditorGroupRoom];
  CtbButton* ok_button = nullptr;
  CtbButton* cancel_button = nullptr;
};

// Runs the editor modally over its owner; true when it was closed with OK.
bool ShowColorSchemeEditor(HWND owner);

// The chooser's hook: its red, green and blue fields drive the row being chosen.
UINT_PTR CALLBACK ColorDialogHook(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

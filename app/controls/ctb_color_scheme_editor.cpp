/*
 * Builds and runs a modal dialog that edits a working copy of the current scheme's words.
 * BuildGroups lays out the groups, and the constructor turns each colour line into a
 * CtbColorControl whose pointer aims straight into working_values. Typed values and the system
 * chooser both go through the row's value edit to OnValueEdited, which writes the word and calls
 * ScheduleApply; OnTimer then hands the whole array to the scheme manager. ShowGroup swaps the
 * visible rows, and a row gets its edit only when first shown. OK keeps what was applied, while
 * Cancel applies the untouched initial_values.
 */
#include "controls/ctb_color_scheme_editor.h"

#include <commdlg.h>
// The row operation keeps its own name; the system call is named in full below.
#undef ChooseColor
#include <stdio.h>
#include <string.h>

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_edits.h"
#include "controls/ctb_grid_panel.h"
#include "controls/ctb_registry.h"

namespace {

constexpr UINT kApplyTimer = 1;
constexpr uint32_t kLeftMiddle = 0x41;  // left-aligned, centred vertically

// A header line (caption null) or a colour row of a group, in the dialog's order.
struct EditorLine {
  const char* header;  // a header's caption, or null for a row
  int top;             // a header's top; rows follow the line before them by 22 pixels
  const char* caption;
  // Index into a scheme's 200 words. It is read only for rows; header lines carry 0 here.
  int word;
};

// A group's position in the vector is also its row in group_list and its index in group_controls
// and group_rows, so a new group must take the same place in all of them.
struct EditorGroup {
  const char* list_text;
  std::vector<EditorLine> lines;
};

// b is the first word of a spectrum block and the offsets are the kSp values. Offset 3 is the
// opacity, not a colour, and gets no row. With b = 128 the rows cover words 128 to 141 except 131,
// so the words special to that spectrum start at 142.
void AddSpectrumRows(std::vector<EditorLine>* l, int b) {
  const EditorLine rows[] = {
      {nullptr, 0, "Background color", b + 4},        {nullptr, 0, "Axis and text color", b + 5},
      {nullptr, 0, "Disabled axis and text color", b + 10}, {nullptr, 0, "Grid color", b + 8},
      {nullptr, 0, "Disabled grid color", b + 11},    {nullptr, 0, "Grid2 color", b + 9},
      {nullptr, 0, "Disabled grid2 color", b + 12},   {nullptr, 0, "Cursor color", b + 6},
      {nullptr, 0, "Marker color", b + 7},            {nullptr, 0, "Label bg color", b + 0},
      {nullptr, 0, "Label text color", b + 1},        {nullptr, 0, "Label frame color", b + 2},
      {nullptr, 0, "Last click marker color", b + 13},
  };
  l->insert(l->end(), std::begin(rows), std::end(rows));
}

// Waterfall blocks are laid out differently from spectrum blocks: offset 6 is the disabled text
// colour here but the cursor colour there, so the two helpers are not interchangeable. Offset 3,
// the opacity, is left out again, and the caller adds the words from b + 9 on.
void AddWaterfallRows(std::vector<EditorLine>* l, int b) {
  const EditorLine rows[] = {
      {nullptr, 0, "Background color", b + 4},  {nullptr, 0, "Axis and text color", b + 5},
      {nullptr, 0, "Disabled axis and text color", b + 6}, {nullptr, 0, "Cursor color", b + 7},
      {nullptr, 0, "Marker color", b + 8},      {nullptr, 0, "Label bg color", b + 0},
      {nullptr, 0, "Label text color", b + 1},  {nullptr, 0, "Label frame color", b + 2},
  };
  l->insert(l->end(), std::begin(rows), std::end(rows));
}

// The fifth word of a button block, kBtnFramed at b + 4, is not a colour and has no row.
void AddButtonRows(std::vector<EditorLine>* l, int b) {
  const EditorLine rows[] = {{nullptr, 0, "Color", b},
                             {nullptr, 0, "Color down", b + 1},
                             {nullptr, 0, "Text color", b + 2},
                             {nullptr, 0, "Disabled text color", b + 3}};
  l->insert(l->end(), std::begin(rows), std::end(rows));
}

// Only header tops are set by hand. A later header sits 32 pixels below the row before it: seven
// rows under a header at 15 end with one at 15 + 7 * 22 = 169, so the next header is at 201.
// Adding a row means moving the headers below it in that group.
std::vector<EditorGroup> BuildGroups() {
  std::vector<EditorGroup> g(kEditorGroupCount);
  auto header = [](const char* text, int top) { return EditorLine{text, top, nullptr, 0}; };
  auto row = [](const char* caption, int word) { return EditorLine{nullptr, 0, caption, word}; };

  g[0] = {" Windows and panels",
          {header("Windows and panels", 15), row("Background color", 0), row("Text color", 1),
           row("Disabled text color", 2), row("Frame and separator color", 3),
           row("Header color", 4), row("Header text color", 5), row("Selected item color", 6),
           header("Splitters", 201), row("Color", 193), row("Highlight color", 194)}};
  g[1] = {" Edit and combo boxes",
          {header("Edit and combo boxes", 15), row("Color", 58), row("Text color", 59),
           row("Disabled text color", 60), row("Dropdown button color", 61),
           row("Dropdown button color down", 62), row("Dropdown button arrow color", 63),
           header("Frequency edit", 179), row("Color", 37), row("Text color", 38),
           row("Disabled text color", 39), header("Band edit", 277), row("Color", 43),
           row("Text color", 44), row("Disabled text color", 45)}};
  g[2].list_text = " Buttons";
  g[2].lines.push_back(header("Buttons", 15));
  AddButtonRows(&g[2].lines, 12);
  g[2].lines.push_back(header("RX Buttons", 135));
  AddButtonRows(&g[2].lines, 32);
  g[2].lines.push_back(header("Mode buttons", 255));
  AddButtonRows(&g[2].lines, 17);
  g[2].lines.push_back(header("Tab buttons", 375));
  AddButtonRows(&g[2].lines, 22);
  g[3] = {" Scrollbars",
          {header("Scrollbars", 15), row("Track color", 64), row("Button color", 67),
           row("Button color down", 68), row("Button fg color", 69),
           row("Disabled button fg color", 70)}};
  g[4] = {" S-meter",
          {header("S-meter", 15), row("Color", 49), row("Frame color", 55),
           row("Needle color", 56), row("Text color", 51), row("Disabled text color", 52),
           row("Squelch", 53), row("Squelch defeat", 54), header("S-meter buttons", 201)}};
  AddButtonRows(&g[4].lines, 27);
  g[5] = {" Knob", {header("Knob", 15), row("Color", 195), row("Dimple color", 196)}};
  g[6] = {" DDC1 spectrum", {header("DDC1 spectrum", 15)}};
  AddSpectrumRows(&g[6].lines, kWordDDC1Spectrum);
  for (auto r : {row("DDC2 selection color", 142), row("Demod filter color", 143),
                 row("Demod filter drag zone color", 144), row("Demod center color", 145),
                 row("PB tuning text color", 146), row("Trace color", 147),
                 row("Trace color (min)", 148), row("Trace color (max)", 149)})
    g[6].lines.push_back(r);
  g[7] = {" DDC1 waterfall", {header("DDC1 waterfall", 15)}};
  AddWaterfallRows(&g[7].lines, kWordDDC1Waterfall);
  for (auto r : {row("Demod filter color", 91), row("Demod filter drag zone color", 92),
                 row("Demod center color", 93), row("PB tuning text color", 94)})
    g[7].lines.push_back(r);
  // The longest group: 13 shared rows and 9 of its own put the last one at 15 + 22 * 22 = 499,
  // ending at 518. OK and Cancel start at 526, so one more row would run into them.
  g[8] = {" DDC2 spectrum", {header("DDC2 spectrum", 15)}};
  AddSpectrumRows(&g[8].lines, kWordDDC2Spectrum);
  for (auto r : {row("Demod filter color", 164), row("Demod filter drag zone color", 165),
                 row("Demod center color", 166), row("PB tuning text color", 167),
                 row("Trace color", 168), row("Trace color (min)", 169),
                 row("Trace color (max)", 170), row("Notch filter color", 171),
                 row("Notch filter drag zone color", 172)})
    g[8].lines.push_back(r);
  g[9] = {" Audio spectrum", {header("Audio spectrum", 15)}};
  AddSpectrumRows(&g[9].lines, kWordAudioSpectrum);
  for (auto r : {row("Audio filter color", 187), row("Audio filter drag zone color", 188),
                 row("Trace color", 190), row("Trace color (min)", 191),
                 row("Trace color (max)", 192)})
    g[9].lines.push_back(r);
  g[10] = {" Wideband spectrum", {header("Wideband spectrum", 15)}};
  AddSpectrumRows(&g[10].lines, kWordWidebandSpectrum);
  for (auto r : {row("DDC1 color", 124), row("DDC1 drag zone color", 125),
                 row("Trace color", 126), row("Trace color (peak)", 127)})
    g[10].lines.push_back(r);
  g[11] = {" Wideband waterfall", {header("Wideband waterfall", 15)}};
  AddWaterfallRows(&g[11].lines, kWordWidebandWaterfall);
  for (auto r : {row("DDC1 color", 80), row("DDC1 drag zone color", 81)}) g[11].lines.push_back(r);
  return g;
}

// The row whose chooser is open; the hook finds it here.
CtbColorControl* row_being_chosen = nullptr;

const wchar_t kColorDialogKey[] = L"Software\\Corvalen\\Halvex\\UI\\ColorDialog";

}  // namespace

// ---- swatch ---------------------------------------------------------------------------

CtbColorControl::CtbColorPanel::CtbColorPanel(TmyControl* parent, int x, int y, uint32_t* v)
    : TmyControl(parent, x, y, 19, 19), value(v) {}

CtbColorControl::CtbColorPanel::~CtbColorPanel() = default;

// value points at the word in working_values itself, so invalidating the swatch is enough to show
// an edit. The pen and brush are stock objects coloured through the device context, which leaves
// nothing to delete.
void CtbColorControl::CtbColorPanel::OnPaint(HDC dc) {
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  HGDIOBJ old_brush = SelectObject(dc, GetStockObject(DC_BRUSH));
  SetDCPenColor(dc, ColorSchemeManager().Colour(kWordWindow + kWinTextColor));
  SetDCBrushColor(dc, *value & 0x00FFFFFF);
  const int w = GetWidth(), h = GetHeight();
  RoundRect(dc, 0, 0, w, h, 2, 2);
  // The corner pixels take the parent's background so that the outline looks rounded; without a
  // parent they turn black.
  const COLORREF corner = parent ? parent->GetBackColor() : 0;
  SetPixel(dc, 0, 0, corner);
  SetPixel(dc, w - 1, 0, corner);
  SetPixel(dc, 0, h - 1, corner);
  SetPixel(dc, w - 1, h - 1, corner);
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
}

// ---- rows -----------------------------------------------------------------------------

CtbColorControl::~CtbColorControl() {
  // value_edit is still null for a row that was never shown, and deleting null does nothing. The
  // word behind value belongs to the dialog and is not freed here.
  delete label;
  delete value_edit;
  delete button;
  delete swatch;
}

// Creates the row's controls hidden, all but the value edit, which SetShown adds. The gap for it
// lies between swatch and button: the swatch ends at 318 + 19 = 337, the edit runs from 340 to
// 390, and the button starts at 391.
void CtbColorControl::Init(CtbColorControl* row, CtbColorSchemeEditWindow* dialog,
                           const char* caption, int top, uint32_t* word) {
  row->window = dialog;
  row->value = word;
  row->label = new Tmy_Label(caption, dialog, 170, top, 147, 19);
  row->label->text_alignment = kLeftMiddle;
  row->label->SetVisible(false);
  row->swatch = new CtbColorPanel(dialog, 318, top, word);
  row->swatch->SetVisible(false);
  row->button = new CtbButton("...", dialog, 391, top, 19, 19);
  row->button->SetVisible(false);
  row->button->ClickEvent.Bind<&CtbColorControl::ChooseColor>(row);
  ColorSchemeManager().RegisterButton(row->button);
}

// Shows the word in COLORREF order, blue first and red last: pure red is 0x0000FF and reads
// 0000FF, pure blue reads FF0000.
void CtbColorControl::FormatValue(void*, TmyControl*, int64_t v, TmyString* text) {
  char digits[16];
  snprintf(digits, sizeof digits, "%06X", unsigned(v));
  *text = TmyString(digits);
}

void CtbColorControl::SetShown(CtbColorControl* row, bool shown) {
  row->label->SetVisible(shown);
  // The edit is made the first time its row is shown and kept from then on, so groups that are
  // never opened create no edits. Code that uses value_edit must therefore allow for null.
  if (shown && !row->value_edit) {
    CtbColorSchemeEditWindow* d = row->window;
    auto* e = new CtbIntEdit(d->Window(), row->swatch->bounds.right + 3, row->label->bounds.top,
                             50, 2, 0, 0, 0xFFFFFF);
    e->SetFont(d->value_font);
    e->SetVisible(false);
    e->SetSuffixChars("");
    // The formatter is attached before the first SetValue, so the starting value can already be
    // written as hexadecimal.
    e->FormatEvent.Set(row, &CtbColorControl::FormatValue);
    e->SetValue(int64_t(*row->value & 0xFFFFFF));
    SendMessageA(e->Window(), EM_LIMITTEXT, 6, 0);
    // Bound only after the starting value is in, so filling the edit cannot count as a change and
    // schedule an apply.
    e->ValueChangedEvent.Bind<&CtbColorControl::OnValueEdited>(row);
    ColorSchemeManager().RegisterIntEdit(e);
    row->value_edit = e;
  }
  if (row->value_edit) row->value_edit->SetVisible(shown);
  row->button->SetVisible(shown);
  row->swatch->SetVisible(shown);
}

void CtbColorControl::OnValueEdited(TmyControl*) {
  // An event that brings no new colour stops here, so it neither repaints nor restarts the timer.
  if (!value_edit || uint32_t(value_edit->value) == *value) return;
  *value = uint32_t(value_edit->value);
  swatch->Invalidate();
  window->ScheduleApply();
  if (repaint_owner) ::InvalidateRect(window->Window(), nullptr, FALSE);
}

// Follows the chooser while it is open: a valid colour goes into the row's edit, and from there
// through OnValueEdited to the working copy, so the windows change before the chooser is closed.
// Returning 0 leaves the message to the dialog's own handling.
UINT_PTR CALLBACK ColorDialogHook(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  if (message != WM_COMMAND) return 0;
  const UINT id = LOWORD(wparam);
  if (id < 703 || id > 708 || !row_being_chosen || !row_being_chosen->value_edit) return 0;
  BOOL r_ok = FALSE, g_ok = FALSE, b_ok = FALSE;
  const UINT r = GetDlgItemInt(dialog, 706, &r_ok, FALSE);
  const UINT g = GetDlgItemInt(dialog, 707, &g_ok, FALSE);
  const UINT b = GetDlgItemInt(dialog, 708, &b_ok, FALSE);
  // A field above 255 (while the operator types) would spill into the next colour byte.
  if (!r_ok || !g_ok || !b_ok || r > 255 || g > 255 || b > 255) return 0;
  // Red goes in the low byte, as in a COLORREF: 255, 128 and 0 give 0x0080FF. A green of 256 would
  // have become 0x010000, which is one step of blue.
  const uint32_t colour = r | g << 8 | b << 16;
  if (colour != *row_being_chosen->value) row_being_chosen->value_edit->SetValue(int64_t(colour));
  return 0;
}

// The chosen colour is not taken from cc.rgbResult, because the hook has already put it into the
// row. What is left to do afterwards is to undo those live changes if the chooser was cancelled.
void CtbColorControl::ChooseColor(TmyControl*) {
  const uint32_t old = *value;
  COLORREF custom[16] = {};
  {
    CtbRegKey key;
    if (key.Open(HKEY_CURRENT_USER, kColorDialogKey, false)) {
      // Room for 16 colours of 4 bytes, 64 in all. A longer stored value makes the query fail, and
      // the array is cleared again because its content is then undefined.
      DWORD type = 0, size = sizeof custom;
      if (RegQueryValueExW(key.Handle(), L"CustomColors", nullptr, &type,
                           reinterpret_cast<BYTE*>(custom), &size) != ERROR_SUCCESS)
        memset(custom, 0, sizeof custom);
    }
  }
  CHOOSECOLORA cc = {};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = window->Window();
  cc.rgbResult = old & 0x00FFFFFF;
  cc.lpCustColors = custom;
  cc.Flags = CC_ANYCOLOR | CC_ENABLEHOOK | CC_FULLOPEN | CC_RGBINIT;
  cc.lpfnHook = ColorDialogHook;
  // Must be set before the chooser opens, since the hook runs inside that call, and cleared after
  // it so that the hook has no stale row. One pointer is enough for one chooser at a time.
  row_being_chosen = this;
  CtbModalScope* scope = CtbModalScope::Begin(window->Window());
  const BOOL chosen = ChooseColorA(&cc);
  CtbModalScope::End(scope);
  row_being_chosen = nullptr;
  {
    // The custom colours are stored after a cancel too, as they are edited apart from the choice
    // itself.
    CtbRegKey key;
    if (key.Open(HKEY_CURRENT_USER, kColorDialogKey, true))
      RegSetValueExW(key.Handle(), L"CustomColors", 0, REG_BINARY,
                     reinterpret_cast<const BYTE*>(custom), sizeof custom);
  }
  // Going through the edit instead of writing the word keeps text, swatch and scheduled apply in
  // step.
  if (!chosen && *value != old && value_edit) value_edit->SetValue(int64_t(old));
}

// ---- the dialog -----------------------------------------------------------------------

CtbColorSchemeEditWindow::CtbColorSchemeEditWindow(HWND owner)
    : CtbFrameWindow("Color Scheme", WS_POPUPWINDOW | WS_DLGFRAME | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                     WS_EX_DLGMODALFRAME | WS_EX_NOPARENTNOTIFY | WS_EX_WINDOWEDGE, -1, -1, 410, 420,
                     owner) {
  CtbColorSchemeManager& m = ColorSchemeManager();
  m.RegisterComponent(this);
  // Both arrays start equal. Rows change only working_values, so initial_values remains what
  // Cancel needs.
  memcpy(working_values, m.Values(), sizeof working_values);
  memcpy(initial_values, working_values, sizeof initial_values);

  list_font = CreateFontW(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                          ANTIALIASED_QUALITY, 0, L"Arial");
  header_font = CreateFontW(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                            ANTIALIASED_QUALITY, 0, L"Arial");
  // Asked for as fixed-pitch (which Courier New is), so a machine without it falls back to
  // another fixed-pitch face, whose six digits still fit the value edits.
  value_font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                           ANTIALIASED_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");

  const std::vector<EditorGroup> groups = BuildGroups();
  group_list = new CtbStringGrid(this, 15, 15, 135, 260, 1, kEditorGroupCount, 135, 0, false, 0,
                                 true);
  // The bars are shrunk to nothing: twelve rows of 18 pixels take 216 of the list's 260, so there
  // is nothing to scroll.
  group_list->horizontal_bar->Resize(0, 0);
  group_list->vertical_bar->Resize(0, 0);
  m.RegisterStringGrid(group_list);
  group_list->SetFont(list_font);
  group_list->SetColumnFormat(0, kLeftMiddle);
  group_list->SetShowFocus(false);
  for (int g = 0; g < kEditorGroupCount; ++g)
    group_list->SetCell(g, 0, TmyString(groups[size_t(g)].list_text));
  group_list->row_height = 18;
  group_list->UpdateScrollBars();
  group_list->SelectionEvent.Bind<&CtbColorSchemeEditWindow::OnGroupSelected>(this);

  for (int g = 0; g < kEditorGroupCount; ++g) {
    // Starts one step above 15, so that a group without a header would have its first row at 15.
    // With a header at 15 the first row comes at 37.
    int top = 15 - 22;
    for (const EditorLine& line : groups[size_t(g)].lines) {
      if (line.header) {
        top = line.top;
        auto* h = new Tmy_Label(line.header, this, 170, top, 150, 19);
        h->SetFont(header_font);
        h->text_alignment = kLeftMiddle;
        h->SetVisible(false);
        group_controls[g].push_back(h);
        continue;
      }
      top += 22;
      auto* row = new CtbColorControl;
      CtbColorControl::Init(row, this, line.caption, top, &working_values[line.word]);
      // Set for word 1 alone, the text colour that also outlines the swatches; an edit of it
      // invalidates the whole dialog and not just its own swatch.
      row->repaint_owner = line.word == kWordWindow + kWinTextColor;
      rows.push_back(row);
      group_rows[g].push_back(row);
    }
  }
  // Selected last, when the rows exist, so that the selection event finds the group's lists
  // filled.
  group_list->SetSelectedRow(0);

  // The client area becomes 425 x 560.
  RECT outer = {0, 0, 425, 560};
  // Adds border and caption to the wanted client size. The rectangle's left and top can become
  // negative, hence the subtractions below.
  AdjustWindowRectEx(&outer, DWORD(GetWindowLongA(window, GWL_STYLE)), FALSE,
                     DWORD(GetWindowLongA(window, GWL_EXSTYLE)));
  SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  // Cancel ends at 277 + 65 + 3 + 65 = 410, in line with the right edge of the rows' buttons and
  // 15 pixels from the border.
  ok_button = new CtbButton("OK", this, 425 - 148, 560 - 34, 65, 19);
  cancel_button = new CtbButton("Cancel", this, 425 - 148 + 65 + 3, 560 - 34, 65, 19);
  for (CtbButton* b : {ok_button, cancel_button}) {
    b->ClickEvent.Bind<&CtbColorSchemeEditWindow::OnButton>(this);
    m.RegisterButton(b);
  }
}

CtbColorSchemeEditWindow::~CtbColorSchemeEditWindow() {
  KillTimer(window, kApplyTimer);
  delete group_list;
  group_list = nullptr;
  // rows owns the controls; group_rows holds the same pointers and must not delete them again.
  for (CtbColorControl* row : rows) delete row;
  rows.clear();
  for (auto& controls : group_controls) {
    for (TmyControl* c : controls) delete c;
    controls.clear();
  }
  delete ok_button;
  delete cancel_button;
  // The fonts go last, after the controls that were given them.
  for (HFONT f : {list_font, header_font, value_font})
    if (f) DeleteObject(f);
}

// Each call restarts the wait, so changes at 0, 6 and 12 ms lead to a single apply, no earlier
// than 22 ms.
void CtbColorSchemeEditWindow::ScheduleApply() {
  apply_pending = true;
  KillTimer(window, kApplyTimer);
  SetTimer(kApplyTimer, 10);
}

void CtbColorSchemeEditWindow::OnTimer(uint32_t id) {
  if (id != kApplyTimer) return;
  // Windows timers repeat until stopped; this makes it fire once per change.
  KillTimer(window, kApplyTimer);
  ColorSchemeManager().ApplyValues(working_values);
  apply_pending = false;
}

void CtbColorSchemeEditWindow::OnButton(TmyControl* sender) {
  if (sender == ok_button) {
    // A change still waiting for its timer is applied before the dialog ends.
    if (apply_pending) OnTimer(kApplyTimer);
    EndModal(1);
    return;
  }
  // The timer is stopped first, or a waiting change could put working_values back after the old
  // colours are restored.
  KillTimer(window, kApplyTimer);
  apply_pending = false;
  ColorSchemeManager().ApplyValues(initial_values);
  EndModal(2);
}

// A list left without a selection gets the current group's row back, so the list and the rows
// shown agree.
void CtbColorSchemeEditWindow::OnGroupSelected(TmyControl*) {
  if (group_list->selected_row < 0) {
    group_list->SetSelectedRow(current_group);
    return;
  }
  ShowGroup(group_list->selected_row);
}

// Shows the new group, then hides the old one, with redrawing off so that the two are not seen on
// top of each other. The first call has no old group to hide. A negative group would only hide the
// current one.
void CtbColorSchemeEditWindow::ShowGroup(int group) {
  if (group == current_group || group >= kEditorGroupCount) return;
  SendMessageA(window, WM_SETREDRAW, FALSE, 0);
  if (group >= 0) {
    for (TmyControl* h : group_controls[group]) h->SetVisible(true);
    for (CtbColorControl* row : group_rows[group]) CtbColorControl::SetShown(row, true);
  }
  if (current_group >= 0) {
    for (TmyControl* h : group_controls[current_group]) h->SetVisible(false);
    for (CtbColorControl* row : group_rows[current_group]) CtbColorControl::SetShown(row, false);
  }
  current_group = group;
  SendMessageA(window, WM_SETREDRAW, TRUE, 0);
  // Nothing was painted while redrawing was off, so the whole window and its children are drawn
  // once here.
  RedrawWindow(window, nullptr, nullptr, RDW_FRAME | RDW_ALLCHILDREN | RDW_INVALIDATE);
}

bool ShowColorSchemeEditor(HWND owner) {
  auto* dialog = new CtbColorSchemeEditWindow(owner);
  const int result = dialog->ShowModal();
  delete dialog;
  // Result 1 comes from OK alone; OnButton ends a cancelled dialog with 2.
  return result == 1;
}

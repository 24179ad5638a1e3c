/*
 * Joins the framework's combo box to the shared drop-down list, which supplies the arrow button
 * and the open list. The combo answers the list's questions about items, selection and alignment,
 * and receives the chosen index back. Its size, position, visibility and enabled state are passed
 * on to the list's button.
 */
#include "controls/ctb_combo_box.h"

#include <stdio.h>

CtbComboBox::CtbComboBox(HWND parent, int left, int top, int width)
    : TmyComboBox2(parent, left, top, width == -1 ? 100 : width) {
  drop_down_list = CreateDropDownList();
  drop_down_list->PlaceButton();
  if (drop_down_list->button) drop_down_list->button->SetVisible(!TestState(kStateHidden));
  // The framework's own button is collapsed to nothing as well as hidden, because SetVisible later
  // shows it again along with the control.
  if (button) {
    button->SetVisible(false);
    button->SetBounds(button->bounds.left, button->bounds.top, 0, 0);
  }
  const int w = width == -1 ? bounds.right - bounds.left : width;
  SetWindowPos(window, nullptr, 0, 0, w, 19, SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
  if (GetFrameStyle() != 6) SetFrameStyle(6);
  SetFrameWidth(1);
  TmyStyle::SetValue(&appearance, kStyleTextBackColor, 0x801010, true);
  // Placed a second time because the height and the frame have changed since the list was created.
  if (drop_down_list) drop_down_list->PlaceButton();
}

CtbComboBox::~CtbComboBox() {
  DeleteDropDownList();
  UnlinkScheme();
}

void CtbComboBox::OnSize() {
  TmyComboBox2::OnSize();
  if (drop_down_list) drop_down_list->PlaceButton();
}

void CtbComboBox::OnMove() {
  if (button) button->Move(bounds.right, bounds.top);
  if (drop_down_list) drop_down_list->PlaceButton();
}

void CtbComboBox::SetVisible(bool visible) {
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE |
                   (visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  TmyControl::SetVisible(visible);
  if (button) button->SetVisible(visible);
  if (drop_down_list && drop_down_list->button) drop_down_list->button->SetVisible(visible);
}

void CtbComboBox::DoOnStep(int step) {
  char line[64];
  snprintf(line, sizeof line, "CtbComboBox::DoOnStep(%d)\n", step);
  DebugOutput(line);
}

// The high word is signed: 0xFF88 becomes -120, a step backwards.
void CtbComboBox::OnMouseWheel(WPARAM wparam, TmyControl*) { DoOnStep(int16_t(HIWORD(wparam))); }

void CtbComboBox::DispatchKeyDown(uint32_t key, uint32_t flags) {
  if (key == VK_UP || key == VK_DOWN) {
    // Returning here keeps the arrow keys from the framework, which could otherwise change the
    // selection.
    DoOnStep(key == VK_UP ? -1 : 1);
    return;
  }
  TmyComboBox2::DispatchKeyDown(key, flags);
}

LRESULT CtbComboBox::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ENABLE:
      if (drop_down_list) {
        if (drop_down_list->button) drop_down_list->button->SetEnabled(wparam != 0);
        // A disabled combo must not keep an open list from which an item could still be picked.
        if (!wparam && drop_down_list->window) drop_down_list->window->Close();
      }
      break;
    case WM_LBUTTONDOWN:
      ::SetFocus(window);
      if (drop_down_list) drop_down_list->Open(true);  // returns when the list closed
      return 0;
    case WM_LBUTTONUP:
      return 0;
    default:
      break;
  }
  return TmyComboBox2::WndProc(message, wparam, lparam);
}

TmyString CtbComboBox::GetDropDownItemText(int64_t index) {
  // An index outside the items gives an empty string, so the list may ask for any row.
  if (index < 0 || index >= GetItemCount()) return TmyString();
  return items.String(int(index));
}

uint32_t CtbComboBox::GetDropDownTextFormat() {
  switch (caption_alignment) {
    // Left alignment needs no flag of its own, because DT_LEFT is zero.
    case 1:
    case 65: return DT_VCENTER;
    case 2:
    case 66: return DT_RIGHT | DT_VCENTER;
    default: return DT_CENTER | DT_VCENTER;
  }
}

void CtbComboBox::SelectDropDownItem(int64_t index) {
  if (index < 0 || index >= GetItemCount()) return;
  SetItemIndex(int(index));
}

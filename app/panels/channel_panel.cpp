#include "panels/channel_panel.h"

#include <stdio.h>

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_grid_panel.h"
#include "displays/band_selection.h"
#include "displays/spectrum_data_display.h"
#include "panels/panel_geometry.h"
#include "panels/range_panel.h"
#include "panels/rx_button.h"
#include "receiver/receiver_channel.h"
#include "receiver/receiver_range.h"
#include "src/myString.h"

namespace {

bool Held(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

}  // namespace

CtbChannelPanel::CtbChannelPanel(CtbRangePanel* range_panel, CtbReceiverChannel* channel, int index)
    : CtbComponent("", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 100, kChannelCollapsedHeight,
                   range_panel->ChannelListPanel->window),
      RangePanel(range_panel),
      Channel(channel),
      Index(index) {
  ColorSchemeManager().RegisterComponent(this);
  Channel->listener.store(this);
}

CtbChannelPanel::~CtbChannelPanel() {
  if (Channel->listener.load() == this) Channel->listener.store(nullptr);
  RangePanel->RemoveChannelPanel(this);
}

void CtbChannelPanel::OnPaint(HDC dc) {
  RECT r = {0, 0, GetWidth(), GetHeight()};
  HBRUSH face = CreateSolidBrush(GetBackColor());
  FillRect(dc, &r, face);
  DeleteObject(face);
  // The selected channel's frame in the component's colour 2, the others' in colour 3.
  HBRUSH frame = CreateSolidBrush(COLORREF(GetStyleValue(Selected ? 2 : 3)));
  FrameRect(dc, &r, frame);
  DeleteObject(frame);
  char text[64];
  snprintf(text, sizeof text, "CH%02u   %s", unsigned(Channel->ddc2Index - 1),
           FormatFrequency(Channel->Frequency()).c_str());
  RECT t = {8, 0, r.right - 8, r.bottom};
  HGDIOBJ old = SelectObject(dc, ColorSchemeManager().UiFont());
  SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, StateTextColor());
  DrawTextA(dc, text, -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, old);
}

void CtbChannelPanel::OnLButtonDown(uint32_t keys, int x, int y) {
  CtbComponent::OnLButtonDown(keys, x, y);
  Select(true);
}

void CtbChannelPanel::OnChannelEvent(CtbReceiverChannel*, uint32_t code) {
  if (code == kChannelEventFrequency || code == kChannelEventDDC2Frequency ||
      code == kChannelEventDemodulatorShift || code == kChannelEventDemodulatorBandwidth)
    ShowFrequency();
  if (code == kChannelEventEnabled && RxButton != nullptr) RxButton->SetActive(Channel->enabled != 0);
}

void CtbChannelPanel::ShowFrequency() {
  if (RxButton != nullptr) RxButton->SetFrequency(Channel->Frequency());
  UpdateSelectionLook();
  Invalidate();
}

void CtbChannelPanel::Select(bool value) {
  if (Selected == value) return;
  if (value) RangePanel->SelectChannel(this);
  Selected = value;
  Invalidate();
  if (RxButton != nullptr && (RxButton->checked != 0) != value) RxButton->SetChecked(value ? 1 : 0, false);
  UpdateSelectionLook();
}

void CtbChannelPanel::UpdateSelectionLook() {
  const double hz = double(Channel->Frequency());
  if (RangeSpectrumSelection != nullptr) {
    RangeSpectrumSelection->SetWidth(Channel->demBandwidth);
    RangeSpectrumSelection->SetFrequency(int64_t(hz));
    RangeSpectrumSelection->SetOpacity(Selected ? 0xA0 : 0x50);
    RangeSpectrumSelection->SetVisible(true);
    if (Selected) RangeSpectrumSelection->display->BringSelectionToFront(RangeSpectrumSelection);
  }
  if (RangeTuneSelection != nullptr) {
    RangeTuneSelection->SetFrequency(int64_t(hz));
    RangeTuneSelection->SetVisible(Selected);
  }
}

uint32_t CtbChannelPanel::ClampToRange(uint32_t hz) const {
  const CtbReceiverRange* r = Channel->range;
  return ::ClampToRange(r->centerFrequency, r->bandwidth, Channel->demBandwidth, hz);
}

void CtbChannelPanel::Tune(uint32_t hz) {
  Channel->SetFrequency(ClampToRange(hz));
  ShowFrequency();
}

void CtbChannelPanel::StepFrequency(int direction) {
  const uint32_t step = Held(VK_CONTROL) ? 1 : Held(VK_SHIFT) ? 10 : Held(VK_MENU) ? 100 : 1000;
  Tune(SteppedFrequency(uint32_t(Channel->Frequency()), step, direction));
}

void CtbChannelPanel::StepVolume(int step) {
  const int v = int(Channel->channelVolume) + step;
  Channel->channelVolume = uint32_t(v < 0 ? 0 : v > 31 ? 31 : v);
  Channel->ApplyVolume();
}

void CtbChannelPanel::DoAction(uint32_t id) {
  const uint32_t tuned = uint32_t(Channel->Frequency());
  switch (id) {
    case 5:
      Channel->SetDemodulatorBandwidth(Channel->demBandwidth + 1000);
      break;
    case 6:
      Channel->SetDemodulatorBandwidth(Channel->demBandwidth > 1001 ? Channel->demBandwidth - 1000 : 1);
      break;
    case 7: case 8: case 9: case 10: case 11: case 12: {
      static const uint32_t steps[3] = {5000, 6000, 10000};
      Tune(SteppedFrequency(tuned, steps[(id - 7) / 2], (id & 1) ? 1 : -1));
      break;
    }
    default:
      break;
  }
  UpdateSelectionLook();
}

// Markers of every display and the right-button menu: placing, labelling, the reference
// marker with the distances of the others, tuning to the cursor, a marker or a peak.
#include <stdio.h>
#include <string.h>

#include <string>

#include "displays/marker_window.h"
#include "displays/spectrum_data_display.h"
#include "services/translation.h"
#include "src/myMenu.h"

namespace {

// Menus show one line per entry: the label's line break becomes a blank.
std::string one_line(const char* text) {
  std::string s(text);
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

std::string joined(const char* a, const char* b) { return std::string(a) + " " + b; }

}  // namespace

// Finds or adds the record for this frequency and rewrites its text, so a second call relabels the
// marker. The limit is tested before the search: with the table full the call returns without an
// event, even for a known frequency.
void CtbSpectrumDataDisplay::SetMarker(const char* label, uint64_t frequency) {
  if (marker_count >= kMaxMarkers) return;
  MarkerRecord* m = nullptr;
  for (int i = 0; i < marker_count; ++i)
    if (markers[i].frequency == frequency) m = &markers[i];
  if (!m) {
    m = &markers[marker_count++];
    *m = MarkerRecord{};
    m->frequency = frequency;
    m->level_valid = false;
    // Same sum as in UpdateMarkerPixels, so the new marker can be drawn and hit before the next
    // view change: data pixel 120.4, scroll offset 20 and plot.left 40 give 140.9, cut to 140.
    m->x = int((DataPixelOf(frequency)) - scroll_offset + plot.left + 0.5);
  }
  const TmyString text = FormatFrequency(int64_t(frequency));
  if (label && *label) {
    snprintf(m->text, kMarkerTextSize, "%s\n%s", label, text.c_str());
    m->has_label = true;
  } else {
    snprintf(m->text, kMarkerTextSize, "%s", text.c_str());
    m->has_label = false;
  }
  Invalidate();
  MarkerEvent(this, kMarkerSet, frequency, const_cast<char*>(label));
}

void CtbSpectrumDataDisplay::RemoveMarker(uint64_t frequency) {
  int at = -1;
  for (int i = 0; i < marker_count && at < 0; ++i)
    if (markers[i].frequency == frequency) at = i;
  if (at < 0) return;
  // Moving the rest down keeps the order of placing, which DrawMarkerSet follows when it stacks
  // the labels.
  for (int i = at; i + 1 < marker_count; ++i) markers[i] = markers[i + 1];
  // The reference is held as a frequency, not an index, so shifting the records cannot move it;
  // here it is dropped only with its own marker.
  if (reference_set && reference_frequency == frequency) reference_set = false;
  --marker_count;
  Invalidate();
  MarkerEvent(this, kMarkerRemoved, frequency, nullptr);
}

void CtbSpectrumDataDisplay::SetMarkerReference(uint64_t frequency) {
  reference_set = true;
  reference_frequency = frequency;
  Invalidate();
  MarkerEvent(this, kMarkerReferenceSet, frequency, nullptr);
}

void CtbSpectrumDataDisplay::CancelMarkerReference() {
  if (!reference_set) return;
  reference_set = false;
  Invalidate();
  MarkerEvent(this, kMarkerReferenceCancelled, 0, nullptr);
}

void CtbSpectrumDataDisplay::ClearMarkers() {
  marker_count = 0;
  reference_set = false;
  Invalidate();
  MarkerEvent(this, kMarkersCleared, 0, nullptr);
}

// DrawMarkers and NearestMarker read the stored x, so this has to run after a change of scroll
// offset, zoom or plot position, or lines and hits stay at the old place.
void CtbSpectrumDataDisplay::UpdateMarkerPixels() {
  for (int i = 0; i < marker_count; ++i)
    markers[i].x = int(DataPixelOf(markers[i].frequency) - scroll_offset + plot.left + 0.5);
}

// Returns an index, or -1 without markers. Distance is unlimited, and markers scrolled out of the
// plot count too. On a tie the earlier record stays: with markers at 100 and 110 a click at 105
// gives the one placed first.
int CtbSpectrumDataDisplay::NearestMarker(int x) const {
  int best = -1;
  for (int i = 0; i < marker_count; ++i)
    if (best < 0 || abs(markers[i].x - x) < abs(markers[best].x - x)) best = i;
  return best;
}

void CtbSpectrumDataDisplay::ComposeMarkerLabel(const MarkerRecord& m, char* buffer, size_t size) const {
  if (reference_set) {
    if (m.frequency == reference_frequency) {
      snprintf(buffer, size, "R %s", m.text);
    } else {
      // The distance is signed: a marker below the reference is a negative distance.
      const int64_t d = int64_t(m.frequency - reference_frequency);
      // The unsigned difference wraps and the cast makes it signed again: 99 MHz against a
      // reference of 100 MHz gives -1000000. The format below adds the plus sign itself and leaves
      // the minus to FormatFrequency.
      const TmyString distance = FormatFrequency(d);
      snprintf(buffer, size, d < 0 ? "%s (%s)" : "%s (+%s)", m.text, distance.c_str());
    }
  } else {
    snprintf(buffer, size, "%s", m.text);
  }
  if (m.level_valid) {
    // Appended behind the text, which snprintf has ended with a zero, so n stays below size. The
    // level is cut toward zero, -73.8 showing as -73.
    const size_t n = strlen(buffer);
    snprintf(buffer + n, size - n, "\n%d %s", int(m.level), level_unit == 0 ? "dBm" : "dB");
  }
}

void CtbSpectrumDataDisplay::DrawMarkerSet(HDC dc, const RECT& area, int gap,
                                           const std::function<int(const MarkerRecord&)>& x_of) {
  HGDIOBJ old_font = SelectObject(dc, GetFont());
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  SetDCPenColor(dc, marker_colour);
  ::SetTextColor(dc, marker_colour);
  SetBkMode(dc, TRANSPARENT);
  // y carries from label to label, so neighbours step down instead of overprinting: with area.top
  // 20 and labels 30 high they start at 20, 52 and 84. Markers outside the area take no step.
  int y = area.top;
  for (int i = 0; i < marker_count; ++i) {
    const MarkerRecord& m = markers[i];
    const int x = x_of(m);
    if (x < area.left || x >= area.right) continue;
    MoveToEx(dc, x, area.top, nullptr);
    LineTo(dc, x, area.bottom);
    char label[144];
    ComposeMarkerLabel(m, label, sizeof label);
    RECT r = {0, 0, 0, 0};
    DrawTextA(dc, label, -1, &r, DT_CALCRECT | DT_NOPREFIX);
    const int w = r.right - r.left, h = r.bottom - r.top;
    r = {x + gap, y, x + gap + w, y + h};
    UINT align = DT_LEFT;
    if (r.right > area.right) {
      // Flips the label to the left of its line. With a gap of 3 the right edge goes from x + 3 +
      // w to x - 3, and the right alignment keeps short lines beside the marker.
      OffsetRect(&r, -(w + 6), 0);
      align = DT_RIGHT;
    }
    // Below the area the staircase starts again at the top; y is reset as well, so that the next
    // label continues from there.
    if (r.bottom >= area.bottom) {
      y = area.top;
      OffsetRect(&r, 0, area.top - r.top);
    }
    DrawTextA(dc, label, -1, &r, align | DT_NOPREFIX);
    y = r.bottom + 2;
  }
  SelectObject(dc, old_pen);
  SelectObject(dc, old_font);
}

void CtbSpectrumDataDisplay::DrawMarkers(HDC dc) {
  if (!IsEnabled() || marker_count == 0) return;
  DrawMarkerSet(dc, plot, 3, [](const MarkerRecord& m) { return m.x; });
}

// Builds the menu from the present state, waits for the choice and acts on the returned id. x and
// y count from inside the frame.
void CtbSpectrumDataDisplay::ShowContextMenu(int x, int y) {
  if (x < plot.left || x >= plot.right || y < plot.top || y >= plot.bottom) return;
  TmyPopupMenu* popup_menu = new TmyPopupMenu();
  TmyMenuItems root = *popup_menu->menu_part;
  char text[256];
  std::vector<uint16_t> rx_items;
  const bool rx = tuning_items && RxCountEvent.IsSet() && RxEnabledEvent.IsSet() && RxTuneEvent.IsSet();
  if (rx) {
    uint32_t n = 0;
    RxCountEvent(this, &n);
    // Receivers are numbered from 1 in the text and from 0 in the events; rx_items keeps the same
    // order, so its index can go straight to RxTuneEvent.
    for (uint32_t i = 1; i <= n; ++i) {
      snprintf(text, sizeof text, TranslatedText(1170, "Tune RX %u to cursor"), unsigned(i));
      TmyMenuItems item = root.InsertItem(text, -1);
      int32_t enabled = 0;
      RxEnabledEvent(this, i - 1, &enabled);
      if (!enabled) item.SetState(MFS_GRAYED);
      rx_items.push_back(item.id);
    }
    if (n > 0) root.InsertItem(nullptr, -1);
  }
  // Zero marks an entry that is not offered. It cannot match later, because an id of 0 returns
  // before the comparisons.
  uint16_t peak_id = 0;
  if (tuning_items) peak_id = root.InsertItem(TranslatedText(1171, "Tune to nearest peak"), -1).id;
  const int64_t snapped = SnapFrequency(false, int64_t(cursor_frequency), true);
  // A negative result would turn into a huge number as uint64_t, so it becomes 0.
  const uint64_t target = uint64_t(snapped < 0 ? 0 : snapped);
  const int nearest = NearestMarker(x);
  const TmyString target_text = FormatFrequency(int64_t(target));
  TmyMenuItems place =
      root.InsertItem(joined(TranslatedText(1172, "Place marker at"), target_text.c_str()).c_str(), -1);
  if (marker_count >= kMaxMarkers) place.SetState(MFS_GRAYED);
  TmyMenuItems reference = root.InsertItem(TranslatedText(1173, "Set marker reference to"), -1);
  std::vector<uint16_t> reference_items;
  if (marker_count) {
    TmyMenuItems sub = reference.CreateSubMenu();
    for (int i = 0; i < marker_count; ++i) {
      TmyMenuItems item = sub.InsertItem(one_line(markers[i].text).c_str(), -1);
      if (reference_set && markers[i].frequency == reference_frequency) item.SetState(MFS_CHECKED);
      // Entry i belongs to markers[i]; the handling of the choice below relies on this.
      reference_items.push_back(item.id);
    }
  } else {
    reference.SetState(MFS_GRAYED);
  }
  TmyMenuItems cancel = root.InsertItem(TranslatedText(1174, "Cancel marker reference"), -1);
  if (!reference_set) cancel.SetState(MFS_GRAYED);
  auto marker_entry = [&](TextId labelled, TextId plain) {
    if (nearest < 0) {
      TmyMenuItems item = root.InsertItem(TranslatedText(plain), -1);
      item.SetState(MFS_GRAYED);
      return item.id;
    }
    const MarkerRecord& m = markers[nearest];
    const char* head = m.has_label ? TranslatedText(labelled) : TranslatedText(plain);
    return root.InsertItem(joined(head, one_line(m.text).c_str()).c_str(), -1).id;
  };
  const uint16_t remove_id = marker_entry(TextId{1178, "Remove marker"}, TextId{1175, "Remove marker at"});
  uint16_t tune_marker_id = 0;
  if (tuning_items) tune_marker_id = marker_entry(TextId{1179, "Tune to marker"}, TextId{1176, "Tune to marker at"});
  TmyMenuItems clear = root.InsertItem(TranslatedText(1177, "Clear all markers"), -1);
  if (!marker_count) clear.SetState(MFS_GRAYED);

  POINT origin = {FrameWidth() + x, FrameWidth() + y};
  ClientToScreen(&origin, true);
  const TmyMenuItems chosen = popup_menu->Show(origin.x, origin.y);
  const uint16_t id = chosen.id;
  const uint64_t nearest_frequency = nearest >= 0 ? markers[nearest].frequency : 0;
  delete popup_menu;
  if (!id) return;
  if (id == place.id) {
    TmyString label;
    if (RunMarkerWindow(this, target, &label)) SetMarker(label.c_str(), target);
  } else if (id == clear.id) {
    ClearMarkers();
  } else if (id == remove_id && nearest >= 0) {
    RemoveMarker(nearest_frequency);
  } else if (id == cancel.id) {
    CancelMarkerReference();
  } else if (id == tune_marker_id && nearest >= 0) {
    MarkerEvent(this, kMarkerTuneRequest, nearest_frequency, nullptr);
  } else if (id == peak_id) {
    uint64_t peak = 0;
    // The search runs after the choice, from the column of the click, and sends nothing when it
    // finds no peak.
    if (FindNearestPeak(x, &peak)) MarkerEvent(this, kMarkerTuneRequest, peak, nullptr);
  } else {
    for (size_t i = 0; i < reference_items.size(); ++i)
      if (id == reference_items[i]) SetMarkerReference(markers[i].frequency);
    for (size_t i = 0; i < rx_items.size(); ++i)
      if (id == rx_items[i]) RxTuneEvent(this, uint32_t(i), target);
  }
}

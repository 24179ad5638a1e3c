// Markers and the right-button menu under real input: the menu's entries and grey states
// read from the open menu, a label typed into the marker dialog, the marker's line on the
// screen, the reference distances and the full table.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "displays/spectrum_display.h"
#include "display_support.h"
#include "support/test_watch.h"

using namespace disp_test;

namespace {

// A separator has an empty text, which the expected list in the menu test relies on.
struct MenuEntry {
  std::string text;
  UINT state = 0;
  bool separator = false;
  bool submenu = false;
};

// EnumWindows goes on after TRUE and stops at FALSE, so the first visible menu window is kept.
// Hidden windows of the class are passed over.
BOOL CALLBACK find_menu_window(HWND w, LPARAM found) {
  char name[16] = {};
  GetClassNameA(w, name, sizeof name);
  if (strcmp(name, "#32768") != 0 || !IsWindowVisible(w)) return TRUE;
  *reinterpret_cast<HWND*>(found) = w;
  return FALSE;
}

// The shown popup menu's window (class "#32768"), or null.
HWND visible_menu_window() {
  HWND found = nullptr;
  EnumWindows(find_menu_window, LPARAM(&found));
  return found;
}

// Reads the popup menu that opens next from a second thread, then presses keys on it.
class MenuReader {
 public:
  // To be made before the right click, since the menu keeps the UI thread busy while it is open.
  // The keys are pressed in their order after the entries were read.
  explicit MenuReader(std::vector<WORD> keys) : keys_(std::move(keys)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~MenuReader() {
    halvex_test::Join(thread_, "the typist's thread");
  }
  // Pumps the UI thread's messages (the menu runs in them) until the reader is through.
  void Join() {
    // The reader's SendMessage is answered only while the UI thread handles messages, so a plain
    // join here could leave both waiting. The pumping ends when done_ is set, or after 10 seconds.
    ui::PumpUntil([&] { return done_.load(); }, 10000);
    halvex_test::Join(thread_, "the typist's thread");
  }
  std::vector<MenuEntry> entries;
  std::vector<MenuEntry> submenu;

 private:
  static std::vector<MenuEntry> read(HMENU menu) {
    std::vector<MenuEntry> out;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      char text[256] = {};
      // Made anew for each item, because GetMenuItemInfoA overwrites cch with the length it found.
      MENUITEMINFOA mi = {};
      mi.cbSize = sizeof mi;
      mi.fMask = MIIM_STATE | MIIM_FTYPE | MIIM_SUBMENU | MIIM_STRING;
      mi.dwTypeData = text;
      mi.cch = sizeof text;
      GetMenuItemInfoA(menu, UINT(i), TRUE, &mi);
      out.push_back({text, mi.fState, (mi.fType & MFT_SEPARATOR) != 0, mi.hSubMenu != nullptr});
    }
    return out;
  }
  void Run() {
    // Sets the flag on whichever way Run is left. Without it the early return for a missing menu
    // would leave Join pumping for its full 10 seconds.
    struct Done {
      std::atomic<bool>* flag;
      ~Done() { *flag = true; }
    } done{&done_};
    HWND menu_window = nullptr;
    for (int i = 0; i < 300 && !menu_window; ++i) {
      Sleep(20);
      menu_window = visible_menu_window();
    }
    if (!menu_window) return;
    Sleep(150);
    // The message asks the menu's window for its menu handle, which gives access to the entries
    // without knowing who built them.
    HMENU menu = reinterpret_cast<HMENU>(SendMessageA(menu_window, 0x01E1 /* MN_GETHMENU */, 0, 0));
    if (menu) {
      entries = read(menu);
      // With several submenus the last one's entries would be kept.
      for (int i = 0; i < GetMenuItemCount(menu); ++i)
        if (HMENU sub = GetSubMenu(menu, i)) submenu = read(sub);
    }
    for (WORD k : keys_) {
      // Real key input, which goes to whatever window has the keyboard; the tests bring their host
      // to the front first. The pauses let the menu act on one key before the next comes.
      ui::Key(k, true);
      Sleep(30);
      ui::Key(k, false);
      Sleep(60);
    }
  }
  std::vector<WORD> keys_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

struct MarkerHost {
  ui::Host* host;
  CtbSpectrumDisplay* d;
  uint32_t rx_count = 2;
  std::vector<int32_t> codes;
  std::vector<uint64_t> code_frequencies;

  MarkerHost() {
    host = new ui::Host(30, 30, 840, 440, "marker host");
    d = new CtbSpectrumDisplay(host->Window(), 800, 400);
    d->SetBounds(10, 10, 800, 400);
    d->SetFont(UiFont());
    d->SetVisible(true);
    d->SetBandwidth(1000000, 0, 1000000);
    // With a span of 1 MHz the display shows 500 kHz to 1.5 MHz.
    d->SetCenterFrequency(1000000);
    d->RxCountEvent.Bind<&MarkerHost::OnCount>(this);
    d->RxEnabledEvent.Bind<&MarkerHost::OnEnabled>(this);
    d->RxTuneEvent.Bind<&MarkerHost::OnTune>(this);
    d->MarkerEvent.Bind<&MarkerHost::OnMarker>(this);
    ui::Pump(60);
  }
  ~MarkerHost() {
    DestroyWindow(host->Window());
    ui::Pump(20);
  }
  void OnCount(CtbSpectrumDataDisplay*, uint32_t* n) { *n = rx_count; }
  // Only the first receiver reports itself enabled, which is why the second one's menu entry is
  // expected to be grey.
  void OnEnabled(CtbSpectrumDataDisplay*, uint32_t index, int32_t* enabled) { *enabled = index == 0; }
  void OnTune(CtbSpectrumDataDisplay*, uint32_t, uint64_t) {}
  void OnMarker(CtbSpectrumDataDisplay*, int32_t code, uint64_t f, char*) {
    // The logs show which marker events came, in their order. A test that counts them clears codes
    // after its preparations.
    codes.push_back(code);
    code_frequencies.push_back(f);
  }
  void RightClick(int x, int y) {
    MoveTo(d, x, y);
    ui::Button(false, true);
    ui::Pump(40);
    ui::Button(false, false);
  }
};

// MFS_GRAYED consists of two bits, and either of them counts as grey.
bool grey(const MenuEntry& e) { return (e.state & MFS_GRAYED) != 0; }

}  // namespace

TEST(Markers, TheMenuOfADisplayWithoutMarkersGreysTheMarkerEntries) {
  MarkerHost h;
  h.host->Front();
  CtbSpectrumDisplay* d = h.d;
  const int x = d->plot.left + 200, y = (d->plot.top + d->plot.bottom) / 2;
  // Escape closes the menu without choosing anything, so no marker event may follow.
  MenuReader reader({VK_ESCAPE});
  h.RightClick(x, y);
  reader.Join();
  ui::Pump(100);
  // The entry names the cursor's frequency, so the expected text is made from the display's own
  // value and does not depend on the font or the plot's width.
  const std::string f = FormatFrequency(int64_t(d->cursor_frequency)).c_str();
  ASSERT_EQ(reader.entries.size(), 10u);
  const std::vector<std::pair<std::string, bool>> expected = {
      {"Tune RX 1 to cursor", false}, {"Tune RX 2 to cursor", true}, {"", false},
      {"Tune to nearest peak", false}, {"Place marker at " + f, false}, {"Set marker reference to", true},
      {"Cancel marker reference", true}, {"Remove marker at", true}, {"Tune to marker at", true},
      {"Clear all markers", true},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(reader.entries[i].text, expected[i].first) << i;
    EXPECT_EQ(grey(reader.entries[i]), expected[i].second) << reader.entries[i].text;
  }
  EXPECT_TRUE(reader.entries[2].separator);
  EXPECT_FALSE(reader.entries[5].submenu) << "no submenu without markers";
  EXPECT_TRUE(h.codes.empty());
}

TEST(Markers, ALabelTypedInTheMarkerWindowGivesAMarkerLineAtItsFrequency) {
  MarkerHost h;
  h.host->Front();
  CtbSpectrumDisplay* d = h.d;
  // The pointer stays on the marker's column; the cursor line would be drawn over the pixel that
  // is read at the end.
  d->cursor_line_shown = false;
  const int x = d->plot.left + 321, y = (d->plot.top + d->plot.bottom) / 2;
  // Down four times: RX 1, RX 2, the peak, "Place marker at"; then Enter.
  MenuReader reader({VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN});
  // The typist must be running before the right click, because choosing the entry opens a window
  // that waits for input.
  std::atomic<bool> typed{false};
  std::thread typist([&] {
    HWND dialog = nullptr;
    for (int i = 0; i < 300 && !dialog; ++i) {
      Sleep(20);
      dialog = FindWindowA(nullptr, "Place Marker");
    }
    if (!dialog) return;
    Sleep(300);
    // The letters are pressed without Shift, so the label reads "kbc". Enter closes the window.
    for (WORD k : {WORD('K'), WORD('B'), WORD('C'), WORD(VK_RETURN)}) {
      ui::Key(k, true);
      Sleep(30);
      ui::Key(k, false);
      Sleep(60);
    }
    typed = true;
  });
  h.RightClick(x, y);
  reader.Join();
  // The window needs the UI thread's messages to take the keys, so the pumping comes before the
  // join.
  ui::PumpUntil([&] { return typed.load(); }, 8000);
  halvex_test::Join(typist, "the typist thread");
  ui::Pump(100);
  ASSERT_TRUE(typed) << "the marker window did not open";
  ASSERT_EQ(d->marker_count, 1);
  const uint64_t f = d->FrequencyAtX(x);
  EXPECT_EQ(d->markers[0].frequency, f);
  EXPECT_STREQ(d->markers[0].text, ("kbc\n" + std::string(FormatFrequency(int64_t(f)).c_str())).c_str());
  EXPECT_EQ(h.codes, std::vector<int32_t>{kMarkerSet});
  d->InvalidatePlot();
  UpdateWindow(d->Window());
  ui::Pump(60);
  Shot shot;
  TAKE_SHOT(shot, "marker_placed.png");
  // The distance from the lower edge in pixels, less the scrolling, plus the plot's left edge,
  // rounded to the nearest column.
  const int mx = int((double(int64_t(f)) - d->LowEdge()) * d->pixels_per_hz - d->scroll_offset + d->plot.left + 0.5);
  EXPECT_EQ(d->markers[0].x, mx);
  EXPECT_EQ(shot.At(d, mx, d->plot.bottom - 3), COLORREF(0xFFAAAA)) << Hex(shot.At(d, mx, d->plot.bottom - 3));
}

TEST(Markers, ReferenceDistancesAboveAndBelowAndTheFullTable) {
  MarkerHost h;
  CtbSpectrumDisplay* d = h.d;
  d->SetMarker("A", 1000000);
  d->SetMarker(nullptr, 1012500);
  d->SetMarker("C", 987500);
  d->SetMarkerReference(1000000);
  char label[144];
  d->ComposeMarkerLabel(d->markers[0], label, sizeof label);
  // The reference marker is marked with an R and shows no distance. The others show theirs:
  // 1,012,500 - 1,000,000 gives +12.5 kHz. A marker without a name has no first line.
  EXPECT_STREQ(label, "R A\n1 MHz");
  d->ComposeMarkerLabel(d->markers[1], label, sizeof label);
  EXPECT_STREQ(label, "1.0125 MHz (+12.5 kHz)");
  d->ComposeMarkerLabel(d->markers[2], label, sizeof label);
  EXPECT_STREQ(label, "C\n987.5 kHz (-12.5 kHz)") << "a marker below the reference";
  d->markers[1].level = -73;
  d->markers[1].level_valid = true;
  d->ComposeMarkerLabel(d->markers[1], label, sizeof label);
  EXPECT_STREQ(label, "1.0125 MHz (+12.5 kHz)\n-73 dBm");
  // Removing another marker keeps the reference; removing the reference's clears it.
  d->RemoveMarker(987500);
  EXPECT_TRUE(d->reference_set);
  d->RemoveMarker(1000000);
  EXPECT_FALSE(d->reference_set);
  d->ClearMarkers();
  // Cleared after the preparations, so the count at the end covers only the fillings and the two
  // refused calls.
  h.codes.clear();
  // Markers at 500, 501, ... 531 kHz fill the table.
  for (int i = 0; i < kMaxMarkers; ++i) d->SetMarker("m", 500000 + uint64_t(i) * 1000);
  EXPECT_EQ(d->marker_count, 32);
  d->SetMarker("over", 900000);
  EXPECT_EQ(d->marker_count, 32) << "a 33rd marker is refused";
  // This frequency has a marker already; with the table full even its text must stay as it was.
  d->SetMarker("renamed", 500000);
  EXPECT_STREQ(d->markers[0].text, "m\n500 kHz") << "and a full table relabels nothing";
  EXPECT_EQ(h.codes.size(), 32u) << "refusals report nothing";
}

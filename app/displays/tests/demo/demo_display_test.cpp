// The displays on the demo receiver, as a range panel feeds them: the AM range's spectrum
// from the DDC1 thread into a spectrum display, and the threshold dialog editing the
// range's activity parameters under real input.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "controls/ctb_component.h"
#include "controls/ctb_edits.h"
#include "displays/spectrum_display.h"
#include "displays/threshold_window.h"
#include "receiver/receiver.h"
#include "receiver/receiver_callbacks.h"
#include "receiver/receiver_range.h"
#include "../display_support.h"
#include "support/skip.h"
#include "support/test_watch.h"

using namespace disp_test;

namespace {

// The range panel's part: the range spectrum goes to the display's trace.
class RangeFeed : public IReceiverRangeCallback {
 public:
  explicit RangeFeed(CtbSpectrumTrace* t) : trace(t) {}
  void OnRangeEvent(CtbReceiverRange*, uint32_t code) override { codes.push_back(code); }
  void OnRangeSpectrum(CtbReceiverRange*, const float* spectrum, uint32_t bins) override {
    if (trace) trace->SetData(spectrum, int32_t(bins));
    ++spectra;
  }
  void OnActivityResult(CtbReceiverRange*, const float*, const float*, uint32_t, const ActivityChannel*,
                        uint32_t) override {}
  CtbSpectrumTrace* trace;
  std::vector<uint32_t> codes;
  std::atomic<int> spectra{0};
};

struct Demo {
  CtbReceiver rx;
  CtbReceiverRange* am = nullptr;
  Demo() {
    if (!rx.Open(nullptr)) return;
    rx.SetPower(true);
    // The FM range's 25 MS/s are not needed here.
    if (rx.device && rx.ranges[1] && rx.ranges[1]->ddc1Index >= 0) rx.device->StopDDC(uint32_t(rx.ranges[1]->ddc1Index));
    am = rx.ranges[0];
  }
  ~Demo() {
    if (am) am->listener = nullptr;
    rx.SetPower(false);
  }
};

}  // namespace

TEST(DemoDisplays, TheDemosMegahertzCarrierStandsAtItsColumn) {
  Demo demo;
  ASSERT_NE(demo.am, nullptr) << "the demo receiver did not open";
  auto* host = new ui::Host(30, 30, 840, 440, "demo host");
  auto* d = new CtbSpectrumDisplay(host->Window(), 800, 400);
  d->SetBounds(10, 10, 800, 400);
  d->SetFont(UiFont());
  d->cursor_line_shown = false;
  auto* t = new CtbSpectrumTrace(d);
  d->AddTrace(t);
  d->SetVisible(true);
  CtbReceiverRange* am = demo.am;
  // The range's geometry as the range panel passes it: the whole sample rate, the usable
  // band centred in it.
  const uint32_t rate = am->sampleRate, band = am->bandwidth;
  ASSERT_GT(rate, 0u);
  ASSERT_TRUE(d->SetBandwidth(rate, double(rate - band) / 2, band));
  d->SetCenterFrequency(am->centerFrequency);
  RangeFeed feed(t);
  am->listener = &feed;
  ASSERT_TRUE(ui::PumpUntil([&] { return feed.spectra >= 5; }, 10000)) << "no range spectra";
  ui::PumpUntil([&] { return !d->repaint_pending; }, 2000);
  d->InvalidatePlot();
  UpdateWindow(d->Window());
  ui::Pump(100);
  am->listener = nullptr;
  ui::Pump(100);
  Shot shot;
  const std::string why = shot.Take("demo_carrier_1mhz.png");
  if (!why.empty()) {
    DestroyWindow(host->Window());
    HALVEX_SKIP_MISSING_TOOL(why);
  }
  // 1,000 kHz at its data pixel: (f - C + S/2) x p.
  const int x = int((1000000.0 - double(am->centerFrequency) + band / 2.0) * d->pixels_per_hz - d->scroll_offset +
                    d->plot.left + 0.5);
  const COLORREF trace = Blend(0xFFFFFF, d->GetTextBackColor(), 255);
  // The highest trace pixel of each column near the carrier: the carrier's column reaches
  // highest.
  auto top_of = [&](int column) -> int {
    for (int y = d->plot.top; y < d->plot.bottom; ++y)
      if (shot.At(d, column, y) == trace) return y;
    return int(d->plot.bottom);
  };
  int best = x - 6, best_y = top_of(x - 6);
  for (int c = x - 5; c <= x + 6; ++c)
    if (top_of(c) < best_y) best = c, best_y = top_of(c);
  EXPECT_LE(abs(best - x), 1) << "carrier at column " << best << ", expected " << x;
  EXPECT_LT(best_y, top_of(x - 40) - 20) << "well above the noise";
  DestroyWindow(host->Window());
  ui::Pump(20);
}

TEST(DemoDisplays, TheThresholdDialogAppliesEveryChangeAtOnce) {
  Demo demo;
  ASSERT_NE(demo.am, nullptr);
  CtbReceiverRange* am = demo.am;
  RangeFeed feed(nullptr);
  am->listener = &feed;
  ActivityParameters p = am->Activity().Parameters();
  p.mode = 0;
  p.threshold = -60;
  ASSERT_TRUE(am->SetActivityParameters(&p));
  auto parameter_events = [&] { return std::count(feed.codes.begin(), feed.codes.end(), 0x10000020u); };
  feed.codes.clear();
  auto* host = new ui::Host(30, 30, 300, 200, "range panel");
  auto* w = new CtbThresholdWindow(am, host);
  EXPECT_EQ(w->level_edit->value, -60) << "loaded from the range";
  EXPECT_EQ(w->static_button->checked, TRUE);
  EXPECT_TRUE(w->level_edit->IsEnabled());
  EXPECT_FALSE(w->margin_edit->IsEnabled());
  EXPECT_EQ(parameter_events(), 0) << "loading the values changes nothing in the range";
  feed.codes.clear();
  // The operator's hand, while the UI thread runs the dialog: what the range holds is read
  // after each step.
  std::vector<ActivityParameters> after_adaptive;
  std::vector<int16_t> levels;
  std::thread hand([&] {
    for (int i = 0; i < 300 && !(w->Window() && IsWindowVisible(w->Window())); ++i) Sleep(20);
    Sleep(300);
    auto click = [&](HWND window, int x, int y) {
      POINT at = {x, y};
      ClientToScreen(window, &at);
      ui::MouseTo(at.x, at.y);
      Sleep(80);
      ui::Button(true, true);
      Sleep(60);
      ui::Button(true, false);
      Sleep(300);
    };
    click(w->Window(), w->adaptive_button->Left() + 20, w->adaptive_button->Top() + 9);
    after_adaptive.push_back(am->Activity().Parameters());
    click(w->Window(), w->static_button->Left() + 20, w->static_button->Top() + 9);
    // Each keystroke that leaves a level in the field is the range's at once; what is no
    // level yet ("-", nothing) changes nothing. Each step waits a while for its level.
    auto key = [&](WORD k, int16_t expected) {
      ui::Key(k, true);
      Sleep(30);
      ui::Key(k, false);
      for (int i = 0; i < 100 && am->Activity().Parameters().threshold != expected; ++i) Sleep(20);
      Sleep(60);
      levels.push_back(am->Activity().Parameters().threshold);
    };
    click(w->level_edit->Window(), 30, 9);
    key(VK_END, -60);
    key(VK_BACK, -6);
    key(VK_BACK, -6);
    key(VK_BACK, -6);
    key(VK_OEM_MINUS, -6);
    key('7', -7);
    key('5', -75);
    key(VK_RETURN, -75);
    // A value out of the limits waits for the edit to take it, which clamps it.
    click(w->level_edit->Window(), 30, 9);
    key(VK_END, -75);
    key('0', -75);
    key(VK_TAB, -140);
    PostMessageA(w->Window(), WM_CLOSE, 0, 0);
  });
  w->CtbFrameWindow::ShowModal();
  halvex_test::Join(hand, "the hand thread");
  ASSERT_EQ(after_adaptive.size(), 1u);
  EXPECT_EQ(after_adaptive[0].mode, 1u) << "Adaptive switched the monitor at once";
  const ActivityParameters final_block = am->Activity().Parameters();
  EXPECT_EQ(final_block.mode, 0u);
  const std::vector<int16_t> expected = {-60, -6, -6, -6, -6, -7, -75, -75, -75, -75, -140};
  EXPECT_EQ(levels, expected) << "the range's level after each key";
  EXPECT_EQ(final_block.threshold, -140);
  EXPECT_STREQ(w->level_edit->GetText().c_str(), "-140") << "the clamped level shown";
  EXPECT_GE(parameter_events(), 6) << "a parameter event for every change: Adaptive, Static, four levels";
  delete w;
  DestroyWindow(host->Window());
  am->listener = nullptr;
  ui::Pump(20);
}

namespace {

// The range panel as the dialog meets it: its range, and the frame that holds it.
class PanelStandIn : public ui::Host {
 public:
  using ui::Host::Host;
  CtbReceiverRange* Range = nullptr;
};

BOOL CALLBACK CollectText(HWND child, LPARAM texts) {
  char text[64] = {};
  GetWindowTextA(child, text, sizeof text);
  reinterpret_cast<std::vector<std::string>*>(texts)->push_back(text);
  return TRUE;
}

}  // namespace

TEST(DemoDisplays, ThePanelsCallShowsItsRangeInItsFrameAndDeletesTheDialog) {
  Demo demo;
  ASSERT_NE(demo.am, nullptr);
  ActivityParameters p = demo.am->Activity().Parameters();
  p.mode = 0;
  p.threshold = -33;
  ASSERT_TRUE(demo.am->SetActivityParameters(&p));
  auto* panel = new PanelStandIn(30, 30, 300, 200, "range panel");
  panel->Range = demo.am;
  HWND dialog = nullptr, owner = nullptr;
  std::vector<std::string> texts;
  std::thread hand([&] {
    for (int i = 0; i < 500; ++i) {
      dialog = FindWindowA(nullptr, "Activity Threshold");
      if (dialog && IsWindowVisible(dialog)) break;
      Sleep(20);
    }
    if (!dialog) return;
    owner = GetWindow(dialog, GW_OWNER);
    EnumChildWindows(dialog, CollectText, LPARAM(&texts));
    PostMessageA(dialog, WM_CLOSE, 0, 0);
  });
  CtbThresholdWindow::ShowModal(panel);
  halvex_test::Join(hand, "the hand thread");
  ASSERT_NE(dialog, nullptr) << "no \"Activity Threshold\" window came up";
  EXPECT_EQ(owner, panel->Window()) << "owned by the panel's frame";
  EXPECT_NE(std::find(texts.begin(), texts.end(), "-33"), texts.end()) << "the range's level in an edit";
  EXPECT_FALSE(IsWindow(dialog)) << "the run ends with the dialog gone";
  DestroyWindow(panel->Window());
  ui::Pump(20);
}

// Print snapshots of a spectrum display taken by the range and channel panels while the data
// thread stores spectra of another size.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "displays/spectrum_display.h"
#include "displays/spectrum_print_source.h"
#include "displays/spectrum_printout.h"
#include "panels/panel_printing.h"
#include "support/test_watch.h"

namespace {

// A print taken while the data thread changes the trace's bin count (a new resolution):
// every snapshot holds one whole spectrum, as the thread stored it. The thread stores 2,048
// bins at -60 dB and 4,096 bins at -90 dB in turn, so the level tells which one a value
// belongs to and the bin width tells which one the snapshot took.
TEST(PanelPrinting, SnapshotWhileTheBinCountChanges) {
  HWND parent = CreateWindowExA(0, "STATIC", "print race", WS_POPUP | WS_VISIBLE, 0, 0, 640, 300, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  auto* d = new CtbSpectrumDisplay(parent, 600, 280);
  auto* trace = new CtbSpectrumTrace(d);
  d->AddTrace(trace);
  ASSERT_TRUE(d->SetBandwidth(2000000, 0.0, 2000000));
  const std::vector<float> narrow(2048, -60.0f), wide(4096, -90.0f);
  trace->SetData(wide.data(), 4096);
  std::atomic<bool> stop{false};
  std::thread data([&] {
    for (int i = 0; !stop; ++i) {
      const std::vector<float>& v = i % 2 ? wide : narrow;
      trace->SetData(v.data(), int32_t(v.size()));
    }
  });
  struct Way {
    const char* what;
    std::function<CtbSpectrumPrintContent*()> snapshot;
  } ways[] = {
      {"the range panel's way", [&] {
         SpectrumPrintSource source;
         d->FillPrintSource(&source);
         return CreateSpectrumPrintContent(source);
       }},
      {"the channel panel's way", [&] { return CreateDisplayPrintContent(d); }},
  };
  for (const Way& w : ways) {
    int torn = 0, taken = 0;
    for (int i = 0; i < 3000 && torn == 0; ++i) {
      std::unique_ptr<CtbSpectrumPrintContent> c(w.snapshot());
      if (c->traces.empty()) continue;
      ++taken;
      const auto& t = c->traces[0];
      const float level = t.bin_width > 600 ? -60.0f : -90.0f;  // 976.6 Hz or 488.3 Hz bins
      for (float v : t.values)
        if (v != level) {
          ++torn;
          break;
        }
    }
    EXPECT_GT(taken, 0) << w.what;
    EXPECT_EQ(torn, 0) << w.what << ": a snapshot held values of another spectrum or of freed memory";
  }
  stop = true;
  halvex_test::Join(data, "the data thread");
  DestroyWindow(parent);
}

}  // namespace

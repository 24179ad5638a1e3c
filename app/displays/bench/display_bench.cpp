// Display bench: 1,000 frames of each display type at the panels' sizes, timing the
// hand-over of the data, the message that carries it and the paint of the region it
// invalidated into the back buffers, and apart from them the copy to the window; then the
// share of one core that the application's full load at 20 frames a second would take
// (2 ranges: wideband spectrum, waterfall and activity display; 24 channels: channel
// spectrum, audio spectrum and channel waterfall).
#include <windows.h>

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "displays/activity_spectrum.h"
#include "displays/spectrum_display.h"
#include "displays/waterfall.h"
#include "services/app_context.h"
#include "src/myComponents.h"

namespace {

constexpr int kFrames = 1000;

double now_ms() {
  static LARGE_INTEGER f = [] {
    LARGE_INTEGER v;
    QueryPerformanceFrequency(&v);
    return v;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) * 1000.0 / double(f.QuadPart);
}

// The window's paint as BeginPaint hands it over: the region the data invalidated, which
// is validated, painted into the memory DC.
void paint_update(TmyComponent* display, HDC memory, const std::function<void(HDC, const RECT*)>& paint) {
  RECT update;
  const bool some = GetUpdateRect(display->Window(), &update, FALSE) != 0;
  ValidateRect(display->Window(), nullptr);
  if (some) paint(memory, &update);
}

void pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

// A noisy spectrum with a few carriers that move a little from frame to frame.
void make_spectrum(std::vector<float>& v, int frame) {
  uint32_t seed = 0x1234567u + uint32_t(frame) * 7919u;
  for (size_t i = 0; i < v.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    v[i] = -115.0f + float(seed >> 24) * (10.0f / 256.0f);
  }
  for (int c = 1; c <= 5; ++c) {
    const size_t at = (v.size() * size_t(c) / 6 + size_t(frame % 7)) % v.size();
    v[at] = -30.0f - float(c);
  }
}

// A bitmap of a window's size in a memory DC: where the bench lets the displays paint.
struct MemoryTarget {
  HDC screen, dc;
  HBITMAP bitmap;
  HWND window;
  MemoryTarget(HWND w, int width, int height) : window(w) {
    screen = GetDC(w);
    dc = CreateCompatibleDC(screen);
    bitmap = CreateCompatibleBitmap(screen, width, height);
    SelectObject(dc, bitmap);
  }
  ~MemoryTarget() {
    DeleteDC(dc);
    DeleteObject(bitmap);
    ReleaseDC(window, screen);
  }
};

struct Result {
  const char* name;
  double work_ms;  // hand-over and back buffer, per frame
  double copy_ms;  // the copy to the window, per frame
};

// Times `frame` (hand-over and the window's painting into a memory DC of the client size)
// and the copy of that many pixels to the window, per frame.
Result run(const char* name, TmyComponent* display, const std::function<void(int)>& frame) {
  HWND w = display->Window();
  RECT r;
  GetClientRect(w, &r);
  HDC window_dc = GetDC(w);
  HDC memory = CreateCompatibleDC(window_dc);
  HBITMAP bitmap = CreateCompatibleBitmap(window_dc, r.right, r.bottom);
  HGDIOBJ old = SelectObject(memory, bitmap);
  for (int i = 0; i < 20; ++i) frame(i), pump();  // warm up
  // Five rounds of a fifth of the frames each; the best round stands for the display, so
  // that other programs on a shared machine count as little as they can.
  double work = 1e30, copy = 1e30;
  for (int round = 0; round < 5; ++round) {
    const double t0 = now_ms();
    for (int i = 0; i < kFrames / 5; ++i) frame(round * (kFrames / 5) + i);
    GdiFlush();
    const double t1 = now_ms();
    for (int i = 0; i < kFrames / 5; ++i) BitBlt(window_dc, 0, 0, r.right, r.bottom, memory, 0, 0, SRCCOPY);
    GdiFlush();
    const double t2 = now_ms();
    work = std::min(work, (t1 - t0) / (kFrames / 5));
    copy = std::min(copy, (t2 - t1) / (kFrames / 5));
    pump();
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(w, window_dc);
  return {name, work, copy};
}

}  // namespace

int main() {
  AppContext.post_ring.Start();
  HFONT font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
  auto* host = new TmyComponent("display bench", WS_POPUP | WS_VISIBLE, 0, 0, 0, 1100, 700, nullptr);
  std::vector<Result> results;

  // A spectrum display of the given size with `traces` traces of `bins` values.
  auto spectrum = [&](const char* name, int w, int h, int bins, int trace_count) {
    auto* d = new CtbSpectrumDisplay(host->Window(), w, h);
    d->SetFont(font);
    d->SetVisible(true);
    d->SetBandwidth(uint32_t(bins) * 1000, 0, uint32_t(bins) * 1000);
    std::vector<CtbSpectrumTrace*> traces;
    for (int i = 0; i < trace_count; ++i) {
      traces.push_back(new CtbSpectrumTrace(d));
      d->AddTrace(traces.back());
    }
    std::vector<float> v(static_cast<size_t>(bins));
    MemoryTarget target(d->Window(), w, h);
    HDC memory = target.dc;
    results.push_back(run(name, d, [&](int i) {
      make_spectrum(v, i);
      for (CtbSpectrumTrace* t : traces) t->SetData(v.data(), bins);
      d->WndProc(kMsgNewData, 1, 0);  // the message the ring delivers
      paint_update(d, memory, [&](HDC m, const RECT* u) { d->PaintDisplay(m, u); });
    }));
    DestroyWindow(d->Window());
  };
  auto waterfall = [&](const char* name, int w, int h, int bins) {
    auto* d = new CtbWaterfall(host->Window());
    d->SetFont(font);
    d->SetBounds(0, 0, w, h);
    d->ResetHistory();
    d->SetVisible(true);
    d->SetBandwidth(uint32_t(bins) * 1000, 0, uint32_t(bins) * 1000);
    std::vector<float> v(static_cast<size_t>(bins));
    MemoryTarget target(d->Window(), w, h);
    HDC memory = target.dc;
    results.push_back(run(name, d, [&](int i) {
      make_spectrum(v, i);
      d->AddSpectrum(v.data(), bins);
      d->WndProc(kMsgNewData, 0, 0);
      paint_update(d, memory, [&](HDC m, const RECT* u) { d->PaintDisplay(m, u); });
    }));
    DestroyWindow(d->Window());
  };
  auto activity = [&](const char* name, int w, int h, int channels) {
    auto* d = new CtbActivitySpectrum(host->Window());
    d->SetFont(font);
    d->SetBounds(0, 0, w, h);
    d->SetVisible(true);
    d->SetBandwidth(20750000, 0, 20750000);
    d->SetCenterFrequency(97750000);
    d->channel_step = 50000;
    d->threshold_line_shown = 1;
    d->threshold = -90;
    auto* spectrum_trace = new CtbSpectrumTrace(d);
    auto* floor_trace = new CtbSpectrumTrace(d);
    d->AddTrace(spectrum_trace);
    d->AddTrace(floor_trace);
    std::vector<ActivityChannel> table(static_cast<size_t>(channels));
    std::vector<float> v(8192), floor_values(8192, -110);
    MemoryTarget target(d->Window(), w, h);
    HDC memory = target.dc;
    results.push_back(run(name, d, [&](int i) {
      make_spectrum(v, i);
      for (int c = 0; c < channels; ++c) {
        ActivityChannel& ch = table[size_t(c)];
        ch.frequency = 87400000 + uint32_t(c) * 50000;
        ch.frames = 10;
        ch.hits = 5;
        ch.level = -60.0f - float((c * 7 + i) % 30);
        ch.included = 1;
        ch.active = uint8_t((c + i) % 3 == 0);
      }
      d->SetChannels(table.data(), channels);
      spectrum_trace->SetData(v.data(), 8192);
      floor_trace->SetData(floor_values.data(), 8192);
      d->WndProc(kMsgNewData, 1, 0);
      paint_update(d, memory, [&](HDC m, const RECT* u) { d->PaintDisplay(m, u); });
    }));
    DestroyWindow(d->Window());
  };

  spectrum("wideband spectrum 1000x300, 32768 bins", 1000, 300, 32768, 1);
  waterfall("wideband waterfall 1000x300, 32768 bins", 1000, 300, 32768);
  activity("activity 1000x300, 415 channels, 8192 bins", 1000, 300, 415);
  spectrum("channel spectrum 500x200, 4 traces of 4096", 500, 200, 4096, 4);
  spectrum("audio spectrum 500x200, 4 traces of 1024", 500, 200, 1024, 4);
  waterfall("channel waterfall 500x200, 4096 bins", 500, 200, 4096);

  printf("%-46s %12s %12s\n", "display", "work ms", "copy ms");
  for (const Result& r : results) printf("%-46s %12.3f %12.3f\n", r.name, r.work_ms, r.copy_ms);
  // 20 frames a second: 2 of each range display, 24 of each channel display.
  const int counts[6] = {2, 2, 2, 24, 24, 24};
  double work = 0, copy = 0;
  for (int i = 0; i < 6; ++i) {
    work += counts[i] * 20 * results[size_t(i)].work_ms;
    copy += counts[i] * 20 * results[size_t(i)].copy_ms;
  }
  printf("full load at 20 frames/s: work %.1f%% of a core, copies %.1f%%, together %.1f%% (target 25%%)\n",
         work / 10.0, copy / 10.0, (work + copy) / 10.0);
  DestroyWindow(host->Window());
  AppContext.post_ring.Stop();
  return 0;
}

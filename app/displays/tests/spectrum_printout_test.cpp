// The spectrum printout drawn into an enhanced metafile, whose records tell what was drawn
// where: texts with their positions, lines with their ends.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "displays/spectrum_print_source.h"
#include "displays/spectrum_printout.h"

namespace {

// Filled by Collect in record order, so lines[0] is the first line drawn; the tests rely on that
// to find the axes. Texts are copied, so a Drawn outlives the metafile it came from.
struct Drawn {
  struct Text {
    std::string text;
    int x, y;
  };
  struct Line {
    int x0, y0, x1, y1;
  };
  std::vector<Text> texts;
  std::vector<Line> lines;
  int polyline_points = 0;

  // The whole string has to match: "Low" does not match a drawn "Low (-100 kHz)", which lets the
  // tests tell plain marker labels from relative ones.
  bool HasText(const std::string& t) const {
    for (const Text& x : texts)
      if (x.text == t) return true;
    return false;
  }
  // Gives the first match, or null. The pointer goes into texts, so it is good only while this
  // Drawn exists and texts does not change.
  const Text* Find(const std::string& t) const {
    for (const Text& x : texts)
      if (x.text == t) return &x;
    return nullptr;
  }
  // Direction counts: a line drawn from right to left does not match its left-to-right ends.
  bool HasLine(int x0, int y0, int x1, int y1) const {
    for (const Line& l : lines)
      if (l.x0 == x0 && l.y0 == y0 && l.x1 == x1 && l.y1 == y1) return true;
    return false;
  }
};

// Metafile enumeration callback, called once per record; context carries the Drawn to fill.
int CALLBACK Collect(HDC, HANDLETABLE*, const ENHMETARECORD* record, int, LPARAM context) {
  auto* d = reinterpret_cast<Drawn*>(context);
  // A line record holds only its end point, so the start must be remembered between calls, hence
  // the static. Both a move and a finished line update it, which lets chained lines join up.
  static POINT at = {};
  switch (record->iType) {
    case EMR_MOVETOEX: {
      auto* r = reinterpret_cast<const EMRMOVETOEX*>(record);
      at = {r->ptl.x, r->ptl.y};
      break;
    }
    case EMR_LINETO: {
      auto* r = reinterpret_cast<const EMRLINETO*>(record);
      d->lines.push_back({int(at.x), int(at.y), int(r->ptl.x), int(r->ptl.y)});
      at = {r->ptl.x, r->ptl.y};
      break;
    }
    // GDI records a polyline with 16-bit or 32-bit points depending on the coordinates, and the
    // two records have different layouts, so each needs its own case.
    case EMR_POLYLINETO16:
      d->polyline_points += int(reinterpret_cast<const EMRPOLYLINETO16*>(record)->cpts);
      break;
    case EMR_POLYLINETO:
      d->polyline_points += int(reinterpret_cast<const EMRPOLYLINETO*>(record)->cptl);
      break;
    case EMR_EXTTEXTOUTW: {
      auto* r = reinterpret_cast<const EMREXTTEXTOUTW*>(record);
      // offString counts bytes from the start of the whole record, not from emrtext, so the byte
      // cast must come before the addition.
      const auto* chars = reinterpret_cast<const wchar_t*>(reinterpret_cast<const BYTE*>(record) +
                                                           r->emrtext.offString);
      char narrow[512] = {};
      // With an explicit length no terminator is written; the zeroed buffer and the limit of 511
      // out of 512 bytes provide it.
      WideCharToMultiByte(CP_ACP, 0, chars, int(r->emrtext.nChars), narrow, 511, nullptr, nullptr);
      d->texts.push_back({narrow, int(r->emrtext.ptlReference.x), int(r->emrtext.ptlReference.y)});
      break;
    }
    case EMR_EXTTEXTOUTA: {
      auto* r = reinterpret_cast<const EMREXTTEXTOUTA*>(record);
      const char* chars = reinterpret_cast<const char*>(record) + r->emrtext.offString;
      d->texts.push_back({std::string(chars, r->emrtext.nChars), int(r->emrtext.ptlReference.x),
                          int(r->emrtext.ptlReference.y)});
      break;
    }
    default:
      break;
  }
  // Nonzero continues the enumeration; zero would stop it at this record.
  return 1;
}

// Renders the content's plot into (0, 0, width, height) at 300 dots per inch.
Drawn Render(CtbSpectrumPrintContent* content, int width, int height) {
  TPrinter job;
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  content->Render(&job, dc, 300, 300, 0, 0, width, height);
  // Closing the device context is what yields the metafile handle, so it has to follow the drawing
  // and precede the enumeration.
  HENHMETAFILE file = CloseEnhMetaFile(dc);
  Drawn d;
  EnumEnhMetaFile(nullptr, file, Collect, &d, nullptr);
  DeleteEnhMetaFile(file);
  return d;
}

std::unique_ptr<CtbSpectrumPrintContent> Plot(int bottom, int top, uint64_t left, uint64_t right) {
  auto c = std::make_unique<CtbSpectrumPrintContent>();
  c->level_bottom = bottom;
  c->level_top = top;
  c->left_frequency = left;
  c->right_frequency = right;
  return c;
}

TEST(SpectrumPrintout, GridSteps) {
  // 1600000 / 999 * 300 is about 480480, and the next step up in the 1-2-5 series is 500000.
  EXPECT_EQ(FrequencyGridStep(1600000.0 / 999 * 300), 500000u) << "about 480 kHz: ratio 4.8";
  struct Case {
    double minimum;
    uint64_t step;
  };
  // An exact power of ten moves up to the next step, 1000 to 2000. Zero gives 1, and a minimum
  // that is not finite gives 0.
  const Case cases[] = {{1000, 2000}, {2500, 5000}, {6000, 10000}, {0.3, 2}, {0, 1}, {NAN, 0},
                        {INFINITY, 0}};
  for (const Case& c : cases) EXPECT_EQ(FrequencyGridStep(c.minimum), c.step) << c.minimum;
  struct LevelCase {
    int spacing;
    double ppd;
    int step;
  };
  // The least step is spacing divided by dots per dB, rounded up: 30 / 20 = 1.5 gives 2, 30 / 4 =
  // 7.5 gives 10. A zero or negative scale gives 0, as does 1e-12, whose quotient of 3e13 does not
  // fit an int.
  const LevelCase levels[] = {{30, 40, 1}, {30, 20, 2}, {30, 10, 5}, {30, 4, 10}, {30, 1, 30},
                              {30, 0, 0},  {30, -2, 0}, {30, 1e-12, 0}};
  for (const LevelCase& c : levels) EXPECT_EQ(LevelGridStep(c.spacing, c.ppd), c.step) << c.ppd;
}

TEST(SpectrumPrintout, LevelGridFromTheTopMultiple) {
  struct Case {
    int bottom, top;
    const char* first;
    const char* last;
    bool top_line;
  };
  // A plot 2000 dots wide and 1600 high: 800 dots of 100 or 120 dB give a 10 dB step.
  const Case cases[] = {{-120, -20, "-20 dBm", "-120 dBm", false},
                        {-125, -5, "-10 dBm", "-120 dBm", true},
                        {-100, 0, "0 dBm", "-100 dBm", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    auto content = Plot(c.bottom, c.top, 1000000, 2000000);
    Drawn d = Render(content.get(), 2000, 1600);
    EXPECT_TRUE(d.HasText(c.first));
    EXPECT_TRUE(d.HasText(c.last));
    char above[32];
    // atoi stops at the space, so "-20 dBm" becomes -20 and the text looked for is "-10 dBm", one
    // 10 dB step higher.
    snprintf(above, sizeof(above), "%d dBm", atoi(c.first) + 10);
    EXPECT_FALSE(d.HasText(above)) << "no label above the top";
    // The axes start at (x0, y0); a line from there to the right edge is the top line.
    const Drawn::Line& axis = d.lines.at(0);
    int x0 = axis.x0, y0 = axis.y0;
    EXPECT_EQ(d.HasLine(x0, y0, 2000, y0), c.top_line);
    // Labels are right-aligned before the axis and evenly spaced.
    const Drawn::Text* first = d.Find(c.first);
    const Drawn::Text* last = d.Find(c.last);
    ASSERT_TRUE(first && last);
    EXPECT_LT(first->x, x0);
    // y grows downwards, so the lowest level has the larger y.
    EXPECT_GT(last->y, first->y);
  }
}

TEST(SpectrumPrintout, FrequencyLabelsAndMarkers) {
  auto content = Plot(-120, -20, 140000, 1740000);
  content->markers.push_back({500000, -50, 1, "Low"});
  content->markers.push_back({600000, 0, 0, "Ref"});
  // Only 1 kHz short of the right edge at 1740000, which leaves no room for text on the right.
  content->markers.push_back({1739000, -30, 1, "Edge"});
  content->reference_frequency = 600000;
  content->relative_markers = 1;
  Drawn d = Render(content.get(), 2000, 1400);
  // The marker at the reference frequency gets an "R " prefix instead of a difference. The others
  // show their distance from 600000: 500000 gives -100 kHz, 1739000 gives +1.139 MHz.
  EXPECT_TRUE(d.HasText("R Ref"));
  EXPECT_TRUE(d.HasText("Low (-100 kHz)"));
  EXPECT_TRUE(d.HasText("Edge (+1.139 MHz)"));
  EXPECT_TRUE(d.HasText("-50 dBm"));
  EXPECT_TRUE(d.HasText("500 kHz")) << "a frequency tick label";
  EXPECT_TRUE(d.HasText("1 MHz"));
  // The marker near the right edge writes its text to the left of its line.
  const Drawn::Text* edge = d.Find("Edge (+1.139 MHz)");
  ASSERT_NE(edge, nullptr);
  int marker_x = -1;
  // Takes the last vertical line drawn downwards beyond x = 1900; -1 remains if there is none, and
  // the assertion below catches that.
  for (const Drawn::Line& l : d.lines)
    if (l.x0 == l.x1 && l.x0 > 1900 && l.y1 > l.y0) marker_x = l.x0;
  ASSERT_GT(marker_x, 0);
  EXPECT_LT(edge->x, marker_x);
  // Without relative markers only the names are shown.
  content->relative_markers = 0;
  Drawn plain = Render(content.get(), 2000, 1400);
  EXPECT_TRUE(plain.HasText("Ref"));
  EXPECT_TRUE(plain.HasText("Low"));
}

TEST(SpectrumPrintout, DegeneratePlotsDrawAxesAndNothingThatDividesByZero) {
  struct Case {
    const char* name;
    int bottom, top;
    uint64_t left, right;
    int width, height;
  };
  const Case cases[] = {
      {"flat level range", -50, -50, 1000000, 2000000, 2000, 1400},
      {"a one-dot plot", -120, -20, 1000000, 2000000, 300, 1400},
      {"no span", -120, -20, 1000000, 1000000, 2000, 1400},
      {"inverted levels", -20, -120, 1000000, 2000000, 2000, 1400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto content = Plot(c.bottom, c.top, c.left, c.right);
    std::vector<float> v(100, -60.0f);
    content->traces.push_back({v, 100, double(c.left), 10.0, 2});
    // Placed exactly on the left edge, so its frequency is within the range even when the span is
    // zero.
    content->markers.push_back({c.left, 0, 0, "M"});
    DWORD start = GetTickCount();
    Drawn d = Render(content.get(), c.width, c.height);
    // Guards against a grid loop that takes a huge number of tiny steps. The unsigned difference
    // stays right when the tick count wraps.
    EXPECT_LT(GetTickCount() - start, 5000u);
    ASSERT_GE(d.lines.size(), 2u) << "the two axes";
  }
}

TEST(SpectrumPrintout, SnapshotCopiesTheVisibleWindow) {
  std::vector<float> a(1000), b(500), hidden(1000);
  // Each value equals its bin number, so a copied value tells which bin it came from.
  for (int i = 0; i < 1000; ++i) a[size_t(i)] = float(i);
  SpectrumPrintSource s;
  s.centre_frequency = 1000000;
  s.span = 100000;
  s.hz_per_pixel = 50;
  s.scroll = 200;  // 10 kHz into the range
  // 1001 pixels have 1000 intervals, so at 50 Hz each the window covers 50 kHz.
  s.plot_width = 1001;
  s.level_bottom = -100;
  s.level_top = 0;
  s.relative_levels = true;
  s.spectrum_width = 100000;
  s.first_bin_distance = 0;
  // The next two traces each have one flag false, and either one is enough to keep a trace out of
  // the snapshot.
  s.traces.push_back({a, true, true, 4});
  s.traces.push_back({hidden, true, false, 6});
  s.traces.push_back({b, false, true, 7});
  SpectrumPrintMarker m1, m2;
  strcpy(m1.name, "high");
  m1.frequency = 1030000;
  strcpy(m2.name, "low");
  m2.frequency = 960000;
  // Given in descending order to exercise the sort. "high" at 1030000 lies beyond the window's
  // right edge of 1010000, yet both markers are expected in the snapshot.
  s.markers = {m1, m2};
  std::unique_ptr<CtbSpectrumPrintContent> c(CreateSpectrumPrintContent(s));
  EXPECT_EQ(c->left_frequency, 960000u);                // 950 kHz edge + 10 kHz
  EXPECT_EQ(c->right_frequency, 960000u + 1000 * 50);  // 1000 more pixels
  EXPECT_STREQ(c->level_format, "%d dB");
  ASSERT_EQ(c->traces.size(), 1u) << "hidden and empty traces stay off the page";
  const auto& t = c->traces[0];
  // 100000 Hz of spectrum over 1000 bins.
  EXPECT_DOUBLE_EQ(t.bin_width, 100);
  EXPECT_EQ(t.values.front(), 100.0f);  // bin 100 sits at the window's left edge
  // Bins 100 to 600 inclusive, from 960000 to 1010000 Hz: both edge bins count, hence the + 1.
  EXPECT_EQ(t.count, 600 - 100 + 1);
  EXPECT_DOUBLE_EQ(t.first_frequency, 960000);
  // Colour 4 comes from the copied trace; 6 and 7, of the traces left out, must not appear.
  EXPECT_EQ(c->color_ids, (std::vector<int32_t>{0, 1, 4, 10}));
  ASSERT_EQ(c->markers.size(), 2u);
  EXPECT_STREQ(c->markers[0].name, "low") << "sorted by frequency";
  EXPECT_EQ(c->GetPointCount(), t.count);
}

}  // namespace

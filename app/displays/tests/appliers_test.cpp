// The display kinds under the colour-scheme manager: joining a kind takes the scheme's
// block, and a change of the scheme's values reaches selections, traces and the screen.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "controls/ctb_color_scheme_manager.h"
#include "displays/band_selection.h"
#include "displays/spectrum_display.h"
#include "displays/waterfall.h"
#include "display_support.h"
#include "support/skip.h"

using namespace disp_test;

namespace {

// A colour of the current scheme by its section and key, from the scheme record's table.
COLORREF scheme(uint8_t section, const char* key) {
  // Looks up the word index by section and key and asks the manager for its current colour at each
  // call, so an expectation made with this follows the scheme as it stands then. The first match
  // wins, and entries without a key are passed over before strcmp could meet a null.
  const SchemeWordTable t = SchemeWords();
  for (int i = 0; i < t.count; ++i)
    if (t.entries[i].section == section && t.entries[i].key && strcmp(t.entries[i].key, key) == 0)
      return ColorSchemeManager().Colour(t.entries[i].word);
  // A missing key fails the test without ending it: the caller goes on comparing with 0, which is
  // black.
  ADD_FAILURE() << "no key " << key;
  return 0;
}

// The same search, but it gives the index into the scheme's values, for changing one of them. A
// key that is not found gives -1, so check the result before indexing with it.
int word(uint8_t section, const char* key) {
  const SchemeWordTable t = SchemeWords();
  for (int i = 0; i < t.count; ++i)
    if (t.entries[i].section == section && t.entries[i].key && strcmp(t.entries[i].key, key) == 0)
      return t.entries[i].word;
  return -1;
}

struct Host {
  ui::Host* host = new ui::Host(30, 30, 840, 440, "scheme host");
  ~Host() {
    DestroyWindow(host->Window());
    ui::Pump(20);
  }
};

// The order of calls matters: a selection's place in d->selections decides which colours the
// scheme gives it on a channel spectrum.
CtbBandSelection* add_selection(CtbSpectrumDataDisplay* d) {
  auto* s = new CtbBandSelection(d);
  d->selections.push_back(s);
  s->UpdatePosition();
  return s;
}

}  // namespace

TEST(Appliers, ChannelSpectrumTakesItsBlockForSelectionsAndTraces) {
  Host h;
  // Both passes put their display on the same host window, which is destroyed only when h goes out
  // of scope.
  for (int traces : {1, 2}) {
    SCOPED_TRACE(traces);
    auto* d = new CtbSpectrumDisplay(h.host->Window(), 600, 300);
    for (int i = 0; i < traces; ++i) d->AddTrace(new CtbSpectrumTrace(d));
    CtbBandSelection* filter = add_selection(d);
    CtbBandSelection* demod = add_selection(d);
    CtbBandSelection* notch = add_selection(d);
    // The traces and the three selections are already on the display, so this one call has to
    // reach them all.
    d->JoinSchemeKind(KindDDC2Spectrum);
    const uint8_t S = SecDDC2Spectrum;
    const COLORREF back = scheme(S, "Color"), trace = scheme(S, "TraceColor");
    EXPECT_EQ(d->GetTextBackColor(), back);
    EXPECT_EQ(d->GetTextColor(), scheme(S, "TextColor"));
    EXPECT_EQ(d->major_grid, scheme(S, "GridColor"));
    EXPECT_EQ(d->minor_grid_disabled, scheme(S, "Grid2ColorDisabled"));
    EXPECT_EQ(d->cursor_colour, scheme(S, "CursorColor"));
    EXPECT_EQ(d->tuned_line_colour, scheme(S, "LastClickMarkerColor"));
    EXPECT_EQ(d->indicator_background, scheme(S, "LabelColor"));
    EXPECT_EQ(filter->fill_colour, scheme(S, "FilterColor"));
    EXPECT_EQ(filter->centre_colour, scheme(S, "FilterDragZonesColor"));
    EXPECT_EQ(filter->label_colour, scheme(S, "PBTTextColor"));
    EXPECT_EQ(demod->centre_colour, scheme(S, "DemodCenterColor"));
    // Weight 128 is about half: a channel of 0xFF over a background of 0 gives 255 * 128 >> 8 =
    // 127.
    EXPECT_EQ(demod->fill_colour, Blend(scheme(S, "DemodCenterColor"), back, 128));
    EXPECT_EQ(notch->fill_colour, scheme(S, "NotchFilterColor"));
    EXPECT_EQ(notch->edge_colour, scheme(S, "NotchFilterDragZonesColor"));
    // One trace takes the trace colour; with more, the first is the average's faint blend.
    EXPECT_EQ(d->traces[0]->colour, traces == 1 ? trace : Blend(trace, back, 0x50));
    if (traces == 2) {
      EXPECT_EQ(d->traces[1]->colour, scheme(S, "MaxTraceColor"));
    }
  }
}

TEST(Appliers, WidebandWaterfallSelectionsTakeTheDdc1Colours) {
  Host h;
  auto* w = new CtbWaterfall(h.host->Window());
  CtbBandSelection* a = add_selection(w);
  CtbBandSelection* b = add_selection(w);
  w->JoinSchemeKind(KindWidebandWaterfall);
  const uint8_t S = SecWidebandWaterfall;
  EXPECT_EQ(w->GetTextBackColor(), scheme(S, "Color"));
  EXPECT_EQ(w->marker_colour, scheme(S, "MarkerColor"));
  // Here the place in the list makes no difference: both selections get the same colours, and the
  // edge shares the fill's.
  for (CtbBandSelection* s : {a, b}) {
    EXPECT_EQ(s->fill_colour, scheme(S, "DDC1Color"));
    EXPECT_EQ(s->centre_colour, scheme(S, "DDC1DragZonesColor"));
    EXPECT_EQ(s->edge_colour, scheme(S, "DDC1Color"));
  }
}

TEST(Appliers, ASchemeChangeRecoloursTheTraceOnTheScreen) {
  Host h;
  auto* d = new CtbSpectrumDisplay(h.host->Window(), 800, 400);
  d->SetBounds(10, 10, 800, 400);
  d->SetFont(UiFont());
  d->cursor_line_shown = false;
  auto* t = new CtbSpectrumTrace(d);
  d->AddTrace(t);
  d->JoinSchemeKind(KindWidebandSpectrum);
  d->SetVisible(true);
  ASSERT_TRUE(d->SetBandwidth(2048000, 0, 2048000));
  // A flat level draws a horizontal line, so the pixel can be read at any column the trace covers.
  std::vector<float> v(2048, -100);
  t->SetData(v.data(), 2048);
  ui::PumpUntil([&] { return !d->repaint_pending; }, 2000);
  // The editor's live preview: one word of the block changes.
  const uint32_t* current = ColorSchemeManager().Values();
  // Two copies: one to edit, and one that stays untouched for putting the scheme back.
  std::vector<uint32_t> values(current, current + kSchemeWordCount);
  const std::vector<uint32_t> saved = values;
  const int w = word(SecWidebandSpectrum, "TraceColor");
  ASSERT_GE(w, 0);
  values[size_t(w)] = 0x00FF00;
  ColorSchemeManager().ApplyValues(values.data());
  // Read with no pumping in between, so the new colour must have reached the trace before
  // ApplyValues returned.
  EXPECT_EQ(t->colour, COLORREF(0x00FF00));
  // UpdateWindow paints only what is already invalid. The test invalidates nothing itself, so the
  // scheme change has to have done it.
  UpdateWindow(d->Window());
  ui::Pump(80);
  Shot shot;
  const std::string why = shot.Take("scheme_trace_colour.png");
  // The manager is shared by the whole test program, so the old values go back before the skip
  // below can leave the test. TAKE_SHOT would return too early for that.
  ColorSchemeManager().ApplyValues(saved.data());
  if (!why.empty()) HALVEX_SKIP_MISSING_TOOL(why);
  const int y = int(floor(d->plot.top + d->plot_height - d->pixels_per_db * (-100 - d->level_floor) + 0.5));
  // Even at weight 255 the mix loses one step: 255 * 255 >> 8 = 254, so the green on the screen is
  // 0x00FE00, not 0x00FF00.
  const COLORREF expected = Blend(0x00FF00, d->GetTextBackColor(), 255);
  bool found = false;
  // One row either way is accepted for the rounding of y, but the colour must match exactly.
  for (int dy = -1; dy <= 1 && !found; ++dy) found = shot.At(d, d->plot.left + 200, y + dy) == expected;
  EXPECT_TRUE(found) << Hex(shot.At(d, d->plot.left + 200, y)) << " vs " << Hex(expected);
}

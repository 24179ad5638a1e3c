// The colour-scheme appliers of the display kinds: a scheme change stores the block's
// colours into the spectrum displays and waterfalls, their band selections and traces, and
// repaints only what changed.
#include "displays/display_appliers.h"

#include <string.h>

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_component.h"
#include "displays/band_selection.h"
#include "displays/spectrum_display.h"
#include "displays/waterfall.h"
#include "src/myScrollBar.h"

namespace {

// Word of a key in a section, -1 when the record has none.
int word_of(uint8_t section, const char* key) {
  // The table is scanned in order and the first entry with the same section and key wins. Entries
  // with a null key are passed over, which keeps strcmp off a null pointer.
  const SchemeWordTable t = SchemeWords();
  for (int i = 0; i < t.count; ++i)
    if (t.entries[i].section == section && t.entries[i].key && strcmp(t.entries[i].key, key) == 0)
      return t.entries[i].word;
  return -1;
}

// A view of one display kind's colours inside the scheme's word array. At() counts from the
// block's base, while Key() gets a word index from the table and applies it to the start of
// values, so the two offsets must not be mixed. Both mask off the top byte, so that the stored
// colours compare as plain RGB.
struct Block {
  const uint32_t* values;
  uint8_t section;
  int base;
  COLORREF At(int offset) const { return values[base + offset] & 0x00FFFFFF; }
  COLORREF Key(const char* key) const {
    const int w = word_of(section, key);
    // A key the table lacks gives 0, which callers cannot tell from a real black.
    return w < 0 ? 0 : values[w] & 0x00FFFFFF;
  }
};

// Returns true only when the value really changed, and callers hang their repaints on that. T is
// deduced from both arguments, so the new value must have exactly the field's type.
template <class T>
bool store(T& field, T value) {
  if (field == value) return false;
  field = value;
  return true;
}

// A changed background asks for a refresh with true; frame, text and alpha share a single refresh
// with false, however many of them changed.
void indicator_colours(CtbSpectrumDataDisplay* d, COLORREF label, COLORREF frame, COLORREF text, uint8_t alpha) {
  if (store(d->indicator_background, label)) d->RefreshIndicators(true);
  bool other = store(d->indicator_frame, frame);
  // The non-short-circuit |= matters: with || a changed frame would leave the new text and alpha
  // colours unstored.
  other |= store(d->indicator_text, text);
  other |= store(d->indicator_alpha, alpha);
  if (other) d->RefreshIndicators(false);
}

// Selection colours: the fill refills the tile, lines and labels only repaint.
void fill_colour(CtbBandSelection* s, COLORREF c) {
  // The tile is refilled even for a hidden selection, so it already has the right colour when the
  // selection is shown later. Only the repaint depends on visibility.
  if (!store(s->fill_colour, c)) return;
  s->FillBitmap();
  if (s->visible && s->display->selections_active) s->display->InvalidatePlot();
}

// The field must be one of this selection's own colours. Since store() comes first in the
// condition, the colour is kept even when nothing is visible to repaint.
void line_colour(CtbBandSelection* s, COLORREF& field, COLORREF c) {
  if (store(field, c) && s->visible && s->display->selections_active) s->display->InvalidatePlot();
}

void centre_colour(CtbBandSelection* s, COLORREF c) { line_colour(s, s->centre_colour, c); }
void edge_colour(CtbBandSelection* s, COLORREF c) { line_colour(s, s->edge_colour, c); }

void label_colour(CtbBandSelection* s, COLORREF c) {
  if (store(s->label_colour, c) && s->label_visible && s->visible) s->display->InvalidatePlot();
}

// Selections are numbered from 1: n = 1 gives selections[0], and 0 or a number past the end gives
// null, which callers take as nothing to colour.
CtbBandSelection* selection(CtbSpectrumDataDisplay* d, size_t n) {
  return n >= 1 && n <= d->selections.size() ? d->selections[n - 1] : nullptr;
}

// Traces are numbered from 1 as well, and a number the display does not have is ignored. There is
// no comparison with the old colour here, so each call with a valid number marks the data dirty
// and invalidates.
void trace_colour(CtbSpectrumDisplay* d, size_t n, COLORREF c) {
  if (n < 1 || n > d->traces.size()) return;
  d->traces[n - 1]->colour = c;
  d->data_dirty = true;
  d->Invalidate();
}

void spectrum_block(CtbSpectrumDisplay* d, const Block& b) {
  if (d->scroll_bar) ApplyScrollBarColors(d->scroll_bar);
  // The opacity is read from the raw word, not through At(), because it is no colour; the cast
  // keeps its low byte and gives store() the type of indicator_alpha.
  indicator_colours(d, b.At(kSpLabelColor), b.At(kSpLabelFrameColor), b.At(kSpLabelTextColor),
                    uint8_t(b.values[b.base + kSpOpacity]));
  d->SetTextBackColor(b.At(kSpColor));
  d->SetTextColor(b.At(kSpTextColor));
  d->SetDisabledTextColor(b.At(kSpTextColorDisabled));
  bool grid = store(d->major_grid, b.At(kSpGridColor));
  grid |= store(d->major_grid_disabled, b.At(kSpGridColorDisabled));
  grid |= store(d->minor_grid, b.At(kSpGrid2Color));
  grid |= store(d->minor_grid_disabled, b.At(kSpGrid2ColorDisabled));
  // Changed grid colours mark both the data and the background dirty, whereas the cursor and
  // marker colours below need only an Invalidate and the tuned line only the data flag.
  if (grid) {
    d->data_dirty = d->background_dirty = true;
    d->Invalidate();
  }
  bool marks = store(d->cursor_colour, b.At(kSpCursorColor));
  marks |= store(d->marker_colour, b.At(kSpMarkerColor));
  if (marks) d->Invalidate();
  if (store(d->tuned_line_colour, b.At(kSpLastClickMarkerColor))) {
    d->data_dirty = true;
    d->Invalidate();
  }
}

void waterfall_block(CtbWaterfall* w, const Block& b) {
  // Either bar may be null.
  for (TmyScrollBar* bar : {w->vertical_bar, w->horizontal_bar})
    if (bar) ApplyScrollBarColors(bar);
  indicator_colours(w, b.At(kWfLabelColor), b.At(kWfLabelFrameColor), b.At(kWfLabelTextColor),
                    uint8_t(b.values[b.base + kWfOpacity]));
  w->SetTextBackColor(b.At(kWfColor));
  w->SetTextColor(b.At(kWfTextColor));
  w->SetDisabledTextColor(b.At(kWfTextColorDisabled));
  bool marks = store(w->cursor_colour, b.At(kWfCursorColor));
  marks |= store(w->marker_colour, b.At(kWfMarkerColor));
  if (marks) w->Invalidate();
}

void ddc1_selections(CtbSpectrumDataDisplay* d, const Block& b) {
  // Both keys are looked up once, ahead of the loop, as each lookup scans the word table. Every
  // selection of the display then gets the same pair, with the edges in the fill colour.
  const COLORREF fill = b.Key("DDC1Color"), zones = b.Key("DDC1DragZonesColor");
  for (CtbBandSelection* s : d->selections) {
    fill_colour(s, fill);
    centre_colour(s, zones);
    edge_colour(s, fill);
  }
}

// Colours selection 1 only, and does nothing on a display without it. The label flag is true for
// the DDC2 displays and false for the audio spectrum.
void filter_selection(CtbSpectrumDataDisplay* d, const Block& b, bool label) {
  if (CtbBandSelection* s = selection(d, 1)) {
    fill_colour(s, b.Key("FilterColor"));
    centre_colour(s, b.Key("FilterDragZonesColor"));
    edge_colour(s, b.Key("FilterDragZonesColor"));
    if (label) label_colour(s, b.Key("PBTTextColor"));
  }
}

void statistics_traces(CtbSpectrumDisplay* d, const Block& b, bool plain_when_alone) {
  const COLORREF trace = b.Key("TraceColor"), back = b.At(kSpColor);
  // The first trace keeps the plain colour only when the caller asks for that and it is the sole
  // trace. The DDC2 spectrum passes true, so it blends from two traces up; the audio spectrum
  // passes false and blends regardless of the count.
  const bool blend = !plain_when_alone || d->traces.size() > 1;
  trace_colour(d, 1, blend ? BlendColor(trace, back, 0x50) : trace);
  // Traces 2 to 4 may not exist; trace_colour drops those numbers, so no count check is needed
  // here. Trace 4 takes the unblended colour.
  trace_colour(d, 2, b.Key("MaxTraceColor"));
  trace_colour(d, 3, b.Key("MinTraceColor"));
  trace_colour(d, 4, trace);
}

// Base and section are given together as template arguments and must describe the same block,
// because At() uses the one and Key() the other.
template <int Base, uint8_t Section>
Block block_of(const uint32_t* values) {
  return Block{values, Section, Base};
}

// A control of another type is ignored through the failed cast. With bars_only the function
// returns before values is read, so only the scroll bar's colours are applied.
void apply_wideband_spectrum(TmyControl* control, const uint32_t* values, bool bars_only) {
  auto* d = dynamic_cast<CtbSpectrumDisplay*>(control);
  if (!d) return;
  if (bars_only) {
    if (d->scroll_bar) ApplyScrollBarColors(d->scroll_bar);
    return;
  }
  const Block b = block_of<kWordWidebandSpectrum, SecWidebandSpectrum>(values);
  spectrum_block(d, b);
  ddc1_selections(d, b);
  trace_colour(d, 1, b.Key("TraceColor"));
}

void apply_ddc2_spectrum(TmyControl* control, const uint32_t* values, bool bars_only) {
  auto* d = dynamic_cast<CtbSpectrumDisplay*>(control);
  if (!d) return;
  if (bars_only) {
    if (d->scroll_bar) ApplyScrollBarColors(d->scroll_bar);
    return;
  }
  const Block b = block_of<kWordDDC2Spectrum, SecDDC2Spectrum>(values);
  spectrum_block(d, b);
  // Selections go by position: 1 is the filter, 2 the demodulator's centre, 3 and 4 the notch
  // filters. Reordering them in the display would swap their colours.
  filter_selection(d, b, true);
  if (CtbBandSelection* s = selection(d, 2)) {
    // The demodulator's centre: its line first, then its fill.
    centre_colour(s, b.Key("DemodCenterColor"));
    fill_colour(s, BlendColor(b.Key("DemodCenterColor"), b.At(kSpColor), 128));
  }
  for (size_t n : {3u, 4u})
    if (CtbBandSelection* s = selection(d, n)) {
      centre_colour(s, b.Key("NotchFilterDragZonesColor"));
      edge_colour(s, b.Key("NotchFilterDragZonesColor"));
      fill_colour(s, b.Key("NotchFilterColor"));
    }
  // This comes after spectrum_block but does not depend on it, since the background for the blend
  // is read from the block and not from the display.
  statistics_traces(d, b, true);
}

void apply_audio_spectrum(TmyControl* control, const uint32_t* values, bool bars_only) {
  auto* d = dynamic_cast<CtbSpectrumDisplay*>(control);
  if (!d) return;
  if (bars_only) {
    if (d->scroll_bar) ApplyScrollBarColors(d->scroll_bar);
    return;
  }
  const Block b = block_of<kWordAudioSpectrum, SecAudioSpectrum>(values);
  spectrum_block(d, b);
  filter_selection(d, b, false);
  statistics_traces(d, b, false);
}

void waterfall_bars(CtbWaterfall* w) {
  for (TmyScrollBar* bar : {w->vertical_bar, w->horizontal_bar})
    if (bar) ApplyScrollBarColors(bar);
}

// Follows the pattern of the spectrum appliers, but blends against the waterfall's own background
// word. Selections 1 and 2 are coloured here; there is no notch or trace step.
void apply_ddc2_waterfall(TmyControl* control, const uint32_t* values, bool bars_only) {
  auto* w = dynamic_cast<CtbWaterfall*>(control);
  if (!w) return;
  if (bars_only) return waterfall_bars(w);
  const Block b = block_of<kWordDDC2Waterfall, SecDDC2Waterfall>(values);
  waterfall_block(w, b);
  filter_selection(w, b, true);
  if (CtbBandSelection* s = selection(w, 2)) {
    fill_colour(s, BlendColor(b.Key("DemodCenterColor"), b.At(kWfColor), 128));
    centre_colour(s, b.Key("DemodCenterColor"));
  }
}

void apply_wideband_waterfall(TmyControl* control, const uint32_t* values, bool bars_only) {
  auto* w = dynamic_cast<CtbWaterfall*>(control);
  if (!w) return;
  if (bars_only) return waterfall_bars(w);
  const Block b = block_of<kWordWidebandWaterfall, SecWidebandWaterfall>(values);
  waterfall_block(w, b);
  ddc1_selections(w, b);
}

}  // namespace

// Each kind is paired with the function that reads that kind's block; a wrong pairing would take
// the colours from another block, or do nothing where the cast fails.
void InstallDisplayAppliers() {
  CtbColorSchemeManager& m = ColorSchemeManager();
  m.SetDisplayApplier(KindWidebandSpectrum, apply_wideband_spectrum);
  m.SetDisplayApplier(KindDDC2Spectrum, apply_ddc2_spectrum);
  m.SetDisplayApplier(KindAudioSpectrum, apply_audio_spectrum);
  m.SetDisplayApplier(KindDDC2Waterfall, apply_ddc2_waterfall);
  m.SetDisplayApplier(KindWidebandWaterfall, apply_wideband_waterfall);
}

// The appliers are installed before the display registers, so the manager has one for the kind by
// the time it learns of the display.
void CtbSpectrumDataDisplay::JoinSchemeKind(int kind) {
  InstallDisplayAppliers();
  ColorSchemeManager().RegisterDisplay(this, this, kind);
}

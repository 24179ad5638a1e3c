/*
 * Takes a copy of a spectrum display's geometry, traces and markers and builds print content from
 * it, so that the printout does not read buffers the data threads may replace. A second function
 * copies the receiver's front-end state and serial number into the header fields of such content.
 * The trace lock is held only while the traces are copied.
 */
#include "panels/panel_printing.h"

#include <string.h>

#include "receiver/receiver.h"

CtbSpectrumPrintContent* CreateDisplayPrintContent(CtbSpectrumDisplay* d) {
  SpectrumPrintSource s;
  s.centre_frequency = d->center_frequency;
  s.span = int32_t(d->span);
  s.hz_per_pixel = d->hz_per_pixel;
  s.scroll = d->scroll_offset;
  s.plot_width = d->plot_width;
  s.level_bottom = d->level_floor;
  s.level_top = d->level_top;
  s.relative_levels = d->level_unit != 0;
  s.spectrum_width = int32_t(d->sample_rate);
  s.first_bin_distance = d->span_offset;
  // The data threads reallocate the values on a new bin count: copied under their lock.
  d->LockTraces();
  for (CtbSpectrumTrace* t : d->traces) {
    SpectrumPrintTrace pt;
    // A trace without values still goes in, with an empty list, so that its place and colour stay
    // in the snapshot.
    if (t->values && t->count > 0) pt.values.assign(t->values, t->values + t->count);
    pt.has_data = t->has_data;
    pt.visible = t->visible;
    pt.color_id = t->print_colour_kind;
    s.traces.push_back(std::move(pt));
  }
  d->UnlockTraces();
  for (int i = 0; i < d->marker_count && i < kMaxSpectrumMarkers; ++i) {
    SpectrumPrintMarker m;
    strncpy(m.name, d->markers[i].text, sizeof m.name - 1);
    m.frequency = d->markers[i].frequency;
    m.level = d->markers[i].level;
    m.level_valid = d->markers[i].level_valid;
    s.markers.push_back(m);
  }
  s.reference_frequency = d->reference_frequency;
  s.relative_markers = d->reference_set;
  return CreateSpectrumPrintContent(s);
}

void FillReceiverPrintFields(TPrintContent* c, CtbReceiver* r) {
  if (!r) return;
  c->adc_clipping = r->clipping;
  if (!r->IsOpen()) return;
  if (r->attenuatorEnabled) c->hf_attenuator = int32_t(r->attenuatorLevel);
  c->preamplifier = r->preamp ? 1 : 0;
  // One zeroed byte more than the field, so that a serial number that fills it completely still
  // ends.
  char serial[sizeof r->info.serial + 1] = {};
  memcpy(serial, r->info.serial, sizeof r->info.serial);
  c->serial_number = TmyString(serial).Trim();
}

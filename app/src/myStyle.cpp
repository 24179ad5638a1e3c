/*
 * Keeps the appearance values that controls share and passes changes on to them. Each handle
 * points to a record, whose list of controls names the receivers of a change and also decides when
 * the record can be deleted. SetValue stores a value, calls the matching setters of the listed
 * controls and repaints them, or leaves the repaint to an open batch. Nothing here locks, so
 * records and batches belong to one thread.
 */
#include "myStyle.h"

#include <stdlib.h>
#include <string.h>

#include "myControl.h"

namespace {
// Ordered by the kStyle indexes; a new default needs its place both here and in the enum.
const int32_t kDefaults[kStyleDefaultValueCount] = {
    0x636363, 0, 0xFFFFFF, 0x888888, 3, 0, 100, 0, int32_t(0xFF000000u),
};

// Room must be at least count. The extra values are 0 through calloc, which Enlarge relies on, and
// the caller releases the array with free.
int32_t* copy_values(const int32_t* from, uint32_t count, uint32_t room) {
  auto* v = static_cast<int32_t*>(calloc(room ? room : 1, sizeof(int32_t)));
  if (!v) abort();
  memcpy(v, from, count * sizeof(int32_t));
  return v;
}
int batch_depth = 0;
TmyList* batch_pending = nullptr;  // the controls to repaint, each once
}  // namespace

// Only the outermost batch creates the list; nested ones just raise the depth.
TmyStyleBatch::TmyStyleBatch() {
  if (batch_depth++ == 0) batch_pending = new TmyList;
}

TmyStyleBatch::~TmyStyleBatch() {
  if (--batch_depth != 0) return;
  TmyList* pending = batch_pending;
  // Detached before the walk, so a Defer during a repaint returns false instead of growing the
  // list being walked.
  batch_pending = nullptr;
  for (int i = 0; i < int(pending->Count()); ++i) static_cast<TmyControl*>(pending->Item(i))->Invalidate();
  delete pending;
}

bool TmyStyleBatch::Defer(TmyControl* control) {
  if (!batch_pending) return false;
  if (batch_pending->IndexOf(control) < 0) batch_pending->InsertAt(control, -1);
  return true;
}

// Needed because the end of the batch calls Invalidate through the stored pointers.
void TmyStyleBatch::Forget(TmyControl* control) {
  if (!batch_pending) return;
  const int at = batch_pending->IndexOf(control);
  if (at >= 0) batch_pending->RemoveAt(at);
}

TmyStyle::TmyStyle()
    : value_count(kStyleDefaultValueCount),
      values(copy_values(kDefaults, kStyleDefaultValueCount, kStyleDefaultValueCount)) {}

TmyStyle::~TmyStyle() { free(values); }

// An unknown index or an equal value changes nothing and causes no copy or repaint.
void TmyStyle::SetValue(TmyStyleRef* handle, int index, int32_t value, bool unshare) {
  TmyStyle* r = handle->record;
  if (index == -1 || uint32_t(index) >= r->value_count || r->values[index] == value) return;
  if (unshare && handle->owner) handle->Unshare();
  // Unshare may have given the handle another record; writing through the earlier pointer would
  // change the other sharers.
  r = handle->record;
  r->values[index] = value;
  // The value is stored first: the base setters then find nothing to change, while derived
  // controls react to the call, and every control of the record repaints.
  for (uint32_t i = 0; i < r->controls.Count(); ++i) {
    auto* c = static_cast<TmyControl*>(r->controls.Item(int(i)));
    c->SetStyleValue(index, value);
    switch (index) {
      case kStyleBackColor: c->SetBackColor(COLORREF(value)); break;
      case kStyleTextBackColor: c->SetTextBackColor(COLORREF(value)); break;
      case kStyleTextColor: c->SetTextColor(COLORREF(value)); break;
      case kStyleDisabledTextColor: c->SetDisabledTextColor(COLORREF(value)); break;
      case kStyleFrameWidth: c->SetFrameWidth(value); break;
      case kStyleFrameStyle: c->SetFrameStyle(value); break;
      case kStyleFrameShade: c->SetFrameShade(value); break;
      default: break;
    }
    if (!TmyStyleBatch::Defer(c)) c->Invalidate();
  }
}

// No owner is set yet, so ShareFrom only takes over the record; the handle joins its list in
// SetOwner.
TmyStyleRef::TmyStyleRef(TmyStyleRef* source) {
  if (source)
    ShareFrom(source);
  else
    record = new TmyStyle;
}

TmyStyleRef::~TmyStyleRef() { Leave(); }

// The control list acts as the reference count: the handle that leaves it empty deletes the
// record.
void TmyStyleRef::Leave() {
  if (!record) return;
  if (owner) {
    const int at = record->controls.IndexOf(owner);
    if (at >= 0) record->controls.RemoveAt(at);
  }
  if (record->controls.Count() == 0) delete record;
  record = nullptr;
}

void TmyStyleRef::SetOwner(TmyControl* control) {
  if (owner) {
    const int at = record->controls.IndexOf(owner);
    if (at >= 0) record->controls.RemoveAt(at);
  }
  owner = control;
  if (owner) record->controls.InsertAt(owner, -1);
}

// Joins the source's record, then passes its values to the owner through the setters. Without an
// owner only the record pointer changes.
void TmyStyleRef::ShareFrom(TmyStyleRef* source) {
  if (!source || !source->record) return;
  if (record != source->record) {
    Leave();
    record = source->record;
  }
  if (!owner) return;
  if (record->controls.IndexOf(owner) < 0) record->controls.InsertAt(owner, -1);
  const TmyStyle& r = *record;
  owner->SetFrameWidth(r.Value(kStyleFrameWidth));
  owner->SetFrameStyle(r.Value(kStyleFrameStyle));
  owner->SetTextBackColor(COLORREF(r.Value(kStyleTextBackColor)));
  owner->SetBackColor(COLORREF(r.Value(kStyleBackColor)));
  owner->SetDisabledTextColor(COLORREF(r.Value(kStyleDisabledTextColor)));
  owner->SetTextColor(COLORREF(r.Value(kStyleTextColor)));
  owner->SetFrameShade(r.Value(kStyleFrameShade));
  owner->SetStyleValue(-1, 0);
  owner->Invalidate();
}

// A record with a single control is already private. Otherwise the owner moves to a copy, and the
// old record lives on with its remaining controls.
void TmyStyleRef::Unshare() {
  if (record->controls.Count() <= 1) return;
  const int at = record->controls.IndexOf(owner);
  if (at >= 0) record->controls.RemoveAt(at);
  auto* copy = new TmyStyle;
  // The constructor allocated default values, which the copied array replaces.
  free(copy->values);
  copy->value_count = record->value_count;
  copy->values = copy_values(record->values, record->value_count, record->value_count);
  copy->name = record->name;
  copy->controls.InsertAt(owner, -1);
  record = copy;
}

// Only grows. Without unshare the longer array is seen by all sharers of the record.
void TmyStyleRef::Enlarge(uint32_t count, bool unshare) {
  if (owner && unshare) Unshare();
  if (record->value_count >= count) return;
  int32_t* v = copy_values(record->values, record->value_count, count);
  free(record->values);
  record->values = v;
  record->value_count = count;
}

/*
 * Keeps a list of frequency ranges, tells whether a frequency lies in an enabled one, and stores
 * the list in a binary file. An edit changes the records under the exclusive hold, lets go of it,
 * and then saves and notifies; Save takes a shared hold of its own, so it must run after the
 * exclusive one has ended. The list owns its records, and callers refer to them by pointer. Lists
 * and observers point at each other, so whichever is destroyed first unlinks itself from the
 * other.
 */
#include "activity_exclusions.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "receiver/receiver_range.h"
#include "services/app_context.h"

// Save writes through this pointer, so another function with WriteFile's signature can take its
// place. It has to report the bytes written, as Save compares that count with what it asked for.
ExclusionWriteFn ExclusionFileWrite = WriteFile;

namespace {

const ActivityExclusion* AsRecord(const void* p) { return static_cast<const ActivityExclusion*>(p); }

// The description is unaligned inside the packed record: compare aligned copies.
int CompareDescriptions(const ActivityExclusion* a, const ActivityExclusion* b) {
  // The length -1 makes CompareStringW read up to a null, so the last of the 64 characters is
  // forced to zero in the copies.
  wchar_t da[64], db[64];
  memcpy(da, a->description, sizeof(da));
  memcpy(db, b->description, sizeof(db));
  da[63] = db[63] = 0;
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, da, -1, db, -1);
}

// A description from a file or a caller may fill all 64 characters; this cuts it to 63 and a null.
// memcpy is used because the field may be unaligned.
void Terminate(ActivityExclusion* r) {
  const wchar_t zero = 0;
  memcpy(&r->description[63], &zero, sizeof(zero));
}

}  // namespace

// Sorts first..last, both inclusive, in place; after(x, y) is true when x belongs behind y.
// Records that compare equal may change places. For the keys 30, 10, 20 the pivot is 10: the first
// pass swaps it with 30, giving 10, 30, 20, and the next pass sorts the last two.
void QuickSortPointers(int first, int last, void** a, PointerOrder after) {
  while (first < last) {
    // The pivot is held as a pointer, since the swaps may move it to another index. Both scans
    // stop at it by identity, without calling the comparison.
    void* const pivot = a[(first + last) / 2];
    int i = first, j = last;
    do {
      while (a[i] != pivot && after(pivot, a[i])) ++i;
      while (a[j] != pivot && after(a[j], pivot)) --j;
      // The swap also runs when i equals j: it changes nothing, but both indexes must move past
      // each other for the loop to end.
      if (i <= j) {
        std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    // The left part is sorted by recursion, the right part by going round the outer loop again.
    if (first < j) QuickSortPointers(first, j, a, after);
    first = i;
  }
}

// The same partition with the comparison's arguments exchanged, so one PointerOrder serves both
// directions.
void QuickSortPointersDescending(int first, int last, void** a, PointerOrder after) {
  while (first < last) {
    void* const pivot = a[(first + last) / 2];
    int i = first, j = last;
    do {
      while (a[i] != pivot && after(a[i], pivot)) ++i;
      while (a[j] != pivot && after(pivot, a[j])) --j;
      if (i <= j) {
        std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (first < j) QuickSortPointersDescending(first, j, a, after);
    first = i;
  }
}

// Ties on the lower end go to the upper end, then to the description: 100-200 comes before
// 100-300. Equal records give false both ways round, as the sort expects of a strict order.
bool CompareExclusionsByFrom(const void* pa, const void* pb) {
  const ActivityExclusion *a = AsRecord(pa), *b = AsRecord(pb);
  if (a->from != b->from) return a->from > b->from;
  if (a->to != b->to) return a->to > b->to;
  return CompareDescriptions(a, b) == CSTR_GREATER_THAN;
}

bool CompareExclusionsByTo(const void* pa, const void* pb) {
  const ActivityExclusion *a = AsRecord(pa), *b = AsRecord(pb);
  if (a->to != b->to) return a->to > b->to;
  if (a->from != b->from) return a->from > b->from;
  return CompareDescriptions(a, b) == CSTR_GREATER_THAN;
}

bool CompareExclusionsByDescription(const void* pa, const void* pb) {
  const ActivityExclusion *a = AsRecord(pa), *b = AsRecord(pb);
  const int c = CompareDescriptions(a, b);
  if (c == CSTR_GREATER_THAN) return true;
  if (c == CSTR_LESS_THAN) return false;
  if (a->from != b->from) return a->from > b->from;
  return a->to > b->to;
}

// An enabled record counts as behind a disabled one, so an ascending sort puts the disabled ones
// first.
bool CompareExclusionsByEnabled(const void* pa, const void* pb) {
  const ActivityExclusion *a = AsRecord(pa), *b = AsRecord(pb);
  if (a->enabled && !b->enabled) return true;
  if (!a->enabled && b->enabled) return false;
  return CompareExclusionsByTo(pa, pb);
}

// RemoveCallback takes its list out of lists, so every round shortens the vector until it is
// empty.
CtbActivityExclusionsCallback::~CtbActivityExclusionsCallback() {
  while (!lists.empty()) lists.back()->RemoveCallback(this);
}

CtbActivityExclusions::CtbActivityExclusions() = default;

CtbActivityExclusions::~CtbActivityExclusions() {
  // The file is left as it is, but observers are still told, while they are registered and the
  // list is already empty.
  Clear(false);
  for (CtbActivityExclusionsCallback* o : observers) {
    // Without this, the observer's destructor would call RemoveCallback on a list that no longer
    // exists.
    auto& l = o->lists;
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
  }
  observers.clear();
}

std::string CtbActivityExclusions::FileNameFor(uint32_t range_type) {
  const char* kind = range_type == 0 ? "AM" : range_type == 1 ? "FM" : "";
  char name[64];
  snprintf(name, sizeof(name), "ActivityExclusions_%s.dat", kind);
  return name;
}

void CtbActivityExclusions::Open(CtbReceiverRange* owner) {
  range = owner;
  if (!owner) return;
  path = AppContext.data_folder.Concat(FileNameFor(owner->index).c_str());
  Load(path.c_str());
}

// Takes no lock: Replace and SetItemEnabled call it inside their exclusive hold. Only addresses
// are compared, so a pointer to a deleted record is not read.
bool CtbActivityExclusions::Contains(const ActivityExclusion* record) const {
  return std::find(records.begin(), records.end(), record) != records.end();
}

void CtbActivityExclusions::Load(const char* file) {
  if (!file) return;
  if (!(path == file)) path = TmyString(file);  // the list's file is the one it was loaded from
  HANDLE h = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Only a file that is not there starts a new list; a file that is there but cannot
    // be opened now (held by another program, no access) keeps its contents.
    const DWORD error = GetLastError();
    // The new list starts disabled and empty, and Clear(true) writes it out at once, which creates
    // the file.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      enabled = 0;
      Clear(true);
    }
    return;
  }
  ActivityExclusionFileHeader header;
  DWORD got = 0;
  // A short header, a different magic or a newer version leaves the records and the enabled flag
  // as they were.
  if (!ReadFile(h, &header, sizeof(header), &got, nullptr) || got < sizeof(header) ||
      header.magic != kActivityExclusionsMagic || header.version > kActivityExclusionsVersion) {
    CloseHandle(h);
    return;
  }
  enabled = header.enabled;
  // The records are read into a separate vector, so the lock is not held during file access.
  // Reading stops at the first incomplete record, and the count in the header is not used.
  std::vector<ActivityExclusion*> loaded;
  for (;;) {
    ActivityExclusion record;
    if (!ReadFile(h, &record, sizeof(record), &got, nullptr) || got < sizeof(record)) break;
    ActivityExclusion* copy = new (std::nothrow) ActivityExclusion(record);
    if (!copy) break;
    Terminate(copy);
    loaded.push_back(copy);
  }
  CloseHandle(h);
  {
    SpinExclusiveHold hold(lock);
    // Pointers to the former records end here. The swap then leaves them in loaded, which frees
    // only its own array.
    for (ActivityExclusion* r : records) delete r;
    records.swap(loaded);
    Sort();
  }
  NotifyCallbacks();
}

uint32_t CtbActivityExclusions::Save(const char* file) {
  // Written beside the old file and moved over it only when whole.
  const std::string temp = std::string(file) + ".tmp";
  HANDLE h = CreateFileA(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  SetEndOfFile(h);
  // The whole file image is built under the shared hold, and the slow disk writes follow without
  // it.
  std::vector<uint8_t> bytes;
  {
    SpinSharedHold hold(lock);
    const ActivityExclusionFileHeader header = {kActivityExclusionsMagic,
                                                kActivityExclusionsVersion, enabled.load(),
                                                uint32_t(records.size())};
    bytes.resize(sizeof(header) + records.size() * sizeof(ActivityExclusion));
    memcpy(bytes.data(), &header, sizeof(header));
    for (size_t i = 0; i < records.size(); ++i)
      memcpy(bytes.data() + sizeof(header) + i * sizeof(ActivityExclusion), records[i],
             sizeof(ActivityExclusion));
  }
  DWORD error = 0;
  // The header, then each record, as separate writes.
  size_t at = 0;
  while (at < bytes.size()) {
    // The image is one header plus whole records, so these steps end exactly at its size: two
    // records make three writes.
    const DWORD piece = DWORD(at == 0 ? sizeof(ActivityExclusionFileHeader)
                                      : sizeof(ActivityExclusion));
    DWORD put = 0;
    if (!ExclusionFileWrite(h, bytes.data() + at, piece, &put, nullptr) || put != piece) {
      error = GetLastError();
      // A short write may leave no error code, and returning 0 would pass for success.
      if (error == 0) error = ERROR_WRITE_FAULT;
      break;
    }
    at += piece;
  }
  CloseHandle(h);
  // The handle was opened without sharing, so it has to be closed before the move. The old file
  // stays in place until then.
  if (error == 0 && !MoveFileExA(temp.c_str(), file, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = GetLastError();
  if (error != 0) DeleteFileA(temp.c_str());
  return error;
}

// The editing methods do not return a failed save; its code is kept here, and 0 means the last
// save worked.
void CtbActivityExclusions::SaveToPath() { lastSaveError = Save(path.c_str()); }

bool CtbActivityExclusions::IsExcluded(uint64_t frequency) {
  // The switch is atomic and read before the lock, so a disabled list costs no locking.
  if (!enabled.load(std::memory_order_relaxed)) return false;
  SpinSharedHold hold(lock);
  // Both ends belong to the range: 100-200 excludes 100 and 200. The scan is linear, because the
  // list may be sorted by description and ranges may overlap.
  for (const ActivityExclusion* r : records)
    if (r->enabled && r->from <= frequency && frequency <= r->to) return true;
  return false;
}

// The list stores its own copy and returns it; that pointer is the handle for Remove, Replace and
// SetItemEnabled, valid until the record is removed or the list is cleared or loaded again. Null
// means that nothing was added.
ActivityExclusion* CtbActivityExclusions::Add(const ActivityExclusion* record) {
  if (!record) return nullptr;
  ActivityExclusion* copy = new (std::nothrow) ActivityExclusion(*record);
  if (!copy) return nullptr;
  Terminate(copy);
  {
    SpinExclusiveHold hold(lock);
    try {
      records.push_back(copy);
    } catch (...) {
      delete copy;
      return nullptr;
    }
    Sort();
  }
  SaveToPath();
  NotifyCallbacks();
  return copy;
}

void CtbActivityExclusions::Remove(ActivityExclusion* record) {
  {
    SpinExclusiveHold hold(lock);
    auto it = std::find(records.begin(), records.end(), record);
    if (it == records.end()) return;
    records.erase(it);
    delete record;
  }
  SaveToPath();
  NotifyCallbacks();
}

void CtbActivityExclusions::Replace(ActivityExclusion* record, const ActivityExclusion* contents) {
  if (!contents) return;
  {
    SpinExclusiveHold hold(lock);
    if (!Contains(record)) return;
    // The record is overwritten in place, so pointers to it stay valid; its position may change,
    // hence the new sort.
    memcpy(record, contents, sizeof(ActivityExclusion));
    Terminate(record);
    Sort();
  }
  SaveToPath();
  NotifyCallbacks();
}

void CtbActivityExclusions::SetItemEnabled(ActivityExclusion* record, bool value) {
  {
    SpinExclusiveHold hold(lock);
    if (!Contains(record)) return;
    record->enabled = value ? 1 : 0;
  }
  NotifyCallbacks();
  SaveToPath();
}

void CtbActivityExclusions::SetEnabled(uint32_t value) {
  // Setting the same value again neither writes the file nor notifies anyone.
  if (enabled.load() == value) return;
  enabled = value;
  SaveToPath();
  NotifyCallbacks();
}

void CtbActivityExclusions::Clear(bool save) {
  {
    SpinExclusiveHold hold(lock);
    for (ActivityExclusion* r : records) delete r;
    records.clear();
  }
  if (save) SaveToPath();
  NotifyCallbacks();
}

// Load, Add and Replace call this inside their exclusive hold, as it moves the pointers about. A
// sortKey other than 0 to 2 leaves the order alone.
void CtbActivityExclusions::Sort() {
  if (records.size() < 2) return;
  PointerOrder order = nullptr;
  switch (sortKey) {
    case 0: order = CompareExclusionsByFrom; break;
    case 1: order = CompareExclusionsByTo; break;
    case 2: order = CompareExclusionsByDescription; break;
    default: return;
  }
  void** items = reinterpret_cast<void**>(records.data());
  if (sortAscending)
    QuickSortPointers(0, int(records.size()) - 1, items, order);
  else
    QuickSortPointersDescending(0, int(records.size()) - 1, items, order);
}

void CtbActivityExclusions::AddCallback(CtbActivityExclusionsCallback* observer) {
  // A second registration is ignored, so an observer is told once per change and one
  // RemoveCallback is enough.
  if (!observer || std::find(observers.begin(), observers.end(), observer) != observers.end())
    return;
  observers.push_back(observer);
  observer->lists.push_back(this);
}

void CtbActivityExclusions::RemoveCallback(CtbActivityExclusionsCallback* observer) {
  auto it = std::find(observers.begin(), observers.end(), observer);
  if (it == observers.end()) return;
  observers.erase(it);
  auto& l = observer->lists;
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

void CtbActivityExclusions::NotifyCallbacks() {
  // A copy: an observer may unregister itself while it is told.
  const std::vector<CtbActivityExclusionsCallback*> now = observers;
  // An observer removed by an earlier one during this round is still in the copy, so it is looked
  // up again before the call. One added during the round is first told at the next change.
  for (CtbActivityExclusionsCallback* o : now)
    if (std::find(observers.begin(), observers.end(), o) != observers.end())
      o->OnExclusionsChanged(this);
}

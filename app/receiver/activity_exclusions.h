// The activity exclusion list of one range: frequency spans the activity monitor must not
// report, kept sorted by their lower edge and stored in "ActivityExclusions_AM.dat" or
// "ActivityExclusions_FM.dat" in the data folder.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "controls/ctb_spin_lock.h"
#include "src/myString.h"

class CtbReceiverRange;
class CtbActivityExclusions;

#pragma pack(push, 1)
// Identical in memory and in the file.
struct ActivityExclusion {
  uint8_t enabled;           // 1 active, 0 kept but ignored
  uint64_t from;             // Hz, lowest excluded
  uint64_t to;               // Hz, highest excluded
  wchar_t description[64];   // zero-terminated; the 64th is always 0
};
struct ActivityExclusionFileHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t enabled;
  uint32_t count;
};
#pragma pack(pop)
static_assert(sizeof(ActivityExclusion) == 145);
static_assert(offsetof(ActivityExclusion, from) == 1 && offsetof(ActivityExclusion, to) == 9 &&
              offsetof(ActivityExclusion, description) == 17);
static_assert(sizeof(ActivityExclusionFileHeader) == 16);

inline constexpr uint32_t kActivityExclusionsMagic = 0x83FB41A9;
inline constexpr uint32_t kActivityExclusionsVersion = 0x00010000;

// "after(a, b)": a sorts after b.
using PointerOrder = bool (*)(const void* a, const void* b);
void QuickSortPointers(int first, int last, void** items, PointerOrder after);
void QuickSortPointersDescending(int first, int last, void** items, PointerOrder after);

bool CompareExclusionsByFrom(const void* a, const void* b);
bool CompareExclusionsByTo(const void* a, const void* b);
bool CompareExclusionsByDescription(const void* a, const void* b);
bool CompareExclusionsByEnabled(const void* a, const void* b);

// Observer of exclusion lists; unregisters itself from every list when destroyed.
class CtbActivityExclusionsCallback {
 public:
  virtual ~CtbActivityExclusionsCallback();
  virtual void OnExclusionsChanged(CtbActivityExclusions* list) {}

  std::vector<CtbActivityExclusions*> lists;  // not owned
};

class CtbActivityExclusions {
 public:
  CtbActivityExclusions();
  ~CtbActivityExclusions();
  CtbActivityExclusions(const CtbActivityExclusions&) = delete;
  CtbActivityExclusions& operator=(const CtbActivityExclusions&) = delete;

  // Binds the list to its range and loads (or creates) the range's file.
  void Open(CtbReceiverRange* range);
  void Load(const char* path);
  // 0 or the system's error code; the old file stays whole when writing fails.
  uint32_t Save(const char* path);

  // Any thread.
  bool IsExcluded(uint64_t frequency);

  ActivityExclusion* Add(const ActivityExclusion* record);
  void Remove(ActivityExclusion* record);
  void Replace(ActivityExclusion* record, const ActivityExclusion* contents);
  void SetItemEnabled(ActivityExclusion* record, bool value);
  void SetEnabled(uint32_t value);
  void Clear(bool save);
  void Sort();

  void AddCallback(CtbActivityExclusionsCallback* observer);
  void RemoveCallback(CtbActivityExclusionsCallback* observer);
  void NotifyCallbacks();

  // File name of a range type: "ActivityExclusions_AM.dat", "..._FM.dat".
  static std::string FileNameFor(uint32_t range_type);

  uint32_t Count() const { return uint32_t(records.size()); }
  ActivityExclusion* Item(uint32_t i) const { return i < records.size() ? records[i] : nullptr; }
  bool IsEnabled() const { return enabled.load() != 0; }
  const TmyString& Path() const { return path; }
  // What the last save that ran returned (0 = written).
  uint32_t LastSaveError() const { return lastSaveError; }

  CtbReceiverRange* range = nullptr;
  std::vector<ActivityExclusion*> records;  // owned
  SpinRwLock lock;
  int sortKey = 0;
  uint8_t sortAscending = 1;
  std::atomic<uint32_t> enabled{0};
  TmyString path;
  std::vector<CtbActivityExclusionsCallback*> observers;  // not owned
  uint32_t lastSaveError = 0;

 private:
  void SaveToPath();
  bool Contains(const ActivityExclusion* record) const;
};

// The one write of the exclusion file, replaceable by tests to inject a failing disk.
using ExclusionWriteFn = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
extern ExclusionWriteFn ExclusionFileWrite;

// The frequency memory: a tree of folders holding stored stations, optionally bound to the
// keys F2 to F12. One static instance; clients see it through the interfaces below, whose
// slot orders are fixed (no virtual destructors).
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

#pragma pack(push, 1)
// One stored station; the same bytes are its entry in the memory file.
struct MemoryItemRecord {
  // Set by the memory when an item is added or copied, and kept when its record is updated.
  uint32_t id;
  uint32_t flags;
  uint8_t reserved0;
  wchar_t callsign[32];     // zero-padded, no terminator when full
  wchar_t description[64];  // zero-padded
  uint64_t frequency;       // Hz
  // RangeIndexOf gives the same three values.
  int32_t range_index;      // 0, 1, or -1 for none
  uint32_t bandwidth;       // Hz, with kMemoryBandwidth
  uint32_t reserved1;
  int32_t attenuator;       // dB, 0 = off, with kMemoryAttenuator
  int32_t preamplifier;     // not 0 = on, with kMemoryPreamplifier
  uint32_t reserved2;
  uint8_t squelch_kinds;    // level squelch when bits 0 and 1 are both set
  int16_t squelch_level;    // dBm, with kMemorySquelch
  uint8_t reserved3[8];
  uint32_t filter_on;       // with kMemoryAudioFilter
  uint32_t filter_low;      // Hz
  uint32_t filter_high;     // Hz
  int32_t deemphasis;       // tenths
  // Another value leaves the item without a key. A copied item keeps this number although the key
  // still leads to the original, so the table in CtbMemory decides who holds a key.
  uint32_t hot_key;         // VK_F2..VK_F12 binds the item to that key
};
#pragma pack(pop)
// With four-byte characters the two text fields would double in size and shift everything after
// them.
static_assert(sizeof(wchar_t) == 2);
// Packing to single bytes matters: with default alignment callsign would start at 10 instead of 9
// and frequency at 208 instead of 201. The offsets checked below catch a field that was inserted,
// resized or moved.
static_assert(sizeof(MemoryItemRecord) == 264);
static_assert(offsetof(MemoryItemRecord, flags) == 4);
static_assert(offsetof(MemoryItemRecord, callsign) == 9);
static_assert(offsetof(MemoryItemRecord, description) == 73);
static_assert(offsetof(MemoryItemRecord, frequency) == 201);
static_assert(offsetof(MemoryItemRecord, range_index) == 209);
static_assert(offsetof(MemoryItemRecord, bandwidth) == 213);
static_assert(offsetof(MemoryItemRecord, attenuator) == 221);
static_assert(offsetof(MemoryItemRecord, preamplifier) == 225);
static_assert(offsetof(MemoryItemRecord, squelch_kinds) == 233);
static_assert(offsetof(MemoryItemRecord, squelch_level) == 234);
static_assert(offsetof(MemoryItemRecord, filter_on) == 244);
static_assert(offsetof(MemoryItemRecord, filter_low) == 248);
static_assert(offsetof(MemoryItemRecord, filter_high) == 252);
static_assert(offsetof(MemoryItemRecord, deemphasis) == 256);
static_assert(offsetof(MemoryItemRecord, hot_key) == 260);

// Single bits that can be combined in the flags of a record: bandwidth and squelch together are
// 0x0A. They are stored with the record, so changing a value changes the meaning of existing data.
enum : uint32_t {
  kMemoryBandwidth = 0x02,
  kMemorySquelch = 0x08,
  kMemoryAudioFilter = 0x10,
  kMemoryAttenuator = 0x40,
  kMemoryPreamplifier = 0x80,
  // Tested by CollectItems, which can leave such items out of a list.
  kMemoryScanLockout = 0x10000,
};

inline constexpr uint32_t kMemoryFileMagic = 0xE651B291;
inline constexpr uint32_t kMemoryFileVersion = 0x00010002;
// Counts bytes, not characters, and excludes the terminator, so buffers are one byte longer.
inline constexpr uint32_t kMemoryFolderNameBytes = 32;

class IMemory;
class IMemoryFolder;
class IMemoryItem;
class IMemoryItems;

// Receives the changes of a memory. The calls come from inside the method that makes the change,
// after the tree has been altered, and go from the detail to the whole: the item or folder, the
// folder that contains it, then the memory.
class IMemoryCallback {
 public:
  virtual void OnItemAdded(IMemoryItem* item) = 0;
  virtual void OnItemChanged(IMemoryItem* item) = 0;
  // Also sent when an item moves, followed by OnItemAdded with the same pointer. On a real
  // deletion the pointer is valid only during the call, so clients must drop it here.
  virtual void OnItemRemoved(IMemoryItem* item) = 0;
  virtual void OnFolderAdded(IMemoryFolder* folder) = 0;
  virtual void OnFolderRenamed(IMemoryFolder* folder) = 0;
  // Sent for the folder whose direct content changed, and also when one of its items was updated.
  virtual void OnFolderChanged(IMemoryFolder* folder) = 0;
  // The folder is already empty and detached; its items and sub-folders were reported before it.
  // The pointer ends with the call.
  virtual void OnFolderRemoved(IMemoryFolder* folder) = 0;
  // Comes after OnFolderChanged for the old and the new parent, when the folder already stands in
  // its new place.
  virtual void OnFolderMoved(IMemoryFolder* folder, IMemoryFolder* new_parent,
                             IMemoryFolder* old_parent) = 0;
  // The closing call of a change, enough for a client that simply rebuilds its whole view.
  virtual void OnMemoryChanged(IMemory* memory) = 0;
  // Sent by Clear in place of single removals: every earlier item and folder pointer except the
  // root is gone by then.
  virtual void OnMemoryReset(IMemory* memory) = 0;
  virtual void OnLockChanged(IMemory* memory) = 0;

 protected:
  ~IMemoryCallback() = default;
};

// Compares two records: below 0, 0, above 0.
using MemoryCompare = int (*)(const MemoryItemRecord* a, const MemoryItemRecord* b);

// A list of items as they were when it was asked for. It does not follow later changes, so it must
// not be used for an item that has since been deleted.
class IMemoryItems {
 public:
  // Ends the list itself, not the items in it.
  virtual void Release() = 0;
  virtual uint32_t GetCount() = 0;
  virtual IMemoryItem* GetItem(uint32_t index) = 0;
  virtual void Sort(MemoryCompare compare, BOOL ascending) = 0;

 protected:
  // Protected, so that clients cannot delete through an interface pointer; the other interfaces do
  // the same.
  ~IMemoryItems() = default;
};

class IMemoryItem {
 public:
  virtual const MemoryItemRecord* GetData() = 0;
  virtual BOOL GetCallsign(char* buffer, uint32_t size) = 0;
  virtual BOOL GetDescription(char* buffer, uint32_t size) = 0;
  virtual IMemoryFolder* GetFolder() = 0;
  virtual IMemory* GetMemory() = 0;
  virtual IMemoryItems* GetItems() = 0;
  // A number for the client's own use, 0 at first. It is not part of the record, so updates leave
  // it alone and copies start at 0 again.
  virtual int32_t GetTag() = 0;
  virtual void SetTag(int32_t tag) = 0;
  // Position within the folder, which shifts when an earlier item is removed; the id in the record
  // does not.
  virtual uint32_t GetIndex() = 0;

 protected:
  ~IMemoryItem() = default;
};

class IMemoryFolder {
 public:
  virtual IMemoryItems* GetItems(BOOL recursive, BOOL exclude_scan_lockout) = 0;
  // The distance is in the unit of the frequency and includes the limit itself; null when nothing
  // lies that close.
  virtual IMemoryItem* FindNearest(uint32_t max_distance, uint64_t frequency, BOOL recursive) = 0;
  virtual const char* GetName() = 0;
  virtual BOOL IsAncestorOf(IMemoryFolder* folder) = 0;
  virtual BOOL Contains(IMemoryItem* item) = 0;
  // Looks only at direct sub-folders, ignoring case.
  virtual IMemoryFolder* FindFolder(const char* name) = 0;
  virtual uint32_t GetFolderCount() = 0;
  virtual IMemoryFolder* GetFolder(uint32_t index) = 0;
  virtual uint32_t GetItemCount() = 0;
  virtual IMemoryItem* GetItem(uint32_t index) = 0;
  // Empties the folder without any callback, unlike the deleting methods of IMemory.
  virtual void Clear() = 0;
  virtual IMemoryFolder* GetParent() = 0;
  virtual uint32_t GetId() = 0;
  virtual IMemoryFolder* GetNextSibling() = 0;
  virtual IMemoryFolder* GetPreviousSibling() = 0;
  virtual IMemoryFolder* GetFirstChild() = 0;
  virtual IMemoryFolder* GetLastChild() = 0;
  virtual IMemory* GetMemory() = 0;

 protected:
  ~IMemoryFolder() = default;
};

class IMemory {
 public:
  virtual uint32_t Release() = 0;
  virtual uint32_t AddRef() = 0;
  // Searches the whole tree from the root.
  virtual IMemoryItem* FindNearest(uint32_t max_distance, uint64_t frequency) = 0;
  virtual IMemoryItem* GetItemByKey(uint32_t virtual_key) = 0;
  virtual IMemoryFolder* FindFolderById(uint32_t id) = 0;
  virtual IMemoryFolder* GetRootFolder() = 0;
  // A null parent means the root. Null comes back, with the reason in the last error, when the
  // name is missing or already used beside it.
  virtual IMemoryFolder* CreateFolder(IMemoryFolder* parent, const char* name) = 0;
  virtual BOOL RenameFolder(IMemoryFolder* folder, const char* name) = 0;
  virtual void DeleteFolder(IMemoryFolder* folder) = 0;
  virtual IMemoryItem* AddItem(IMemoryFolder* folder, const MemoryItemRecord* record) = 0;
  virtual void UpdateItem(IMemoryItem* item, const MemoryItemRecord* record) = 0;
  virtual void DeleteItem(IMemoryItem* item) = 0;
  virtual void MoveItem(IMemoryFolder* folder, IMemoryItem* item) = 0;
  // True also when the folder is already there; false when the target is the folder itself or lies
  // below it, or holds the same name.
  virtual BOOL MoveFolder(IMemoryFolder* target, IMemoryFolder* folder) = 0;
  virtual IMemoryItem* CopyItem(IMemoryFolder* folder, IMemoryItem* item) = 0;
  virtual void Clear() = 0;
  virtual BOOL Load(const char* path) = 0;
  virtual BOOL Save(const char* path) = 0;
  virtual BOOL ExportCsv(const char* path) = 0;
  virtual BOOL ImportCsv(const char* path) = 0;
  virtual void AddCallback(IMemoryCallback* callback) = 0;
  virtual void RemoveCallback(IMemoryCallback* callback) = 0;
  virtual uint32_t GetLockState() = 0;
  virtual void Lock(uint32_t flags) = 0;
  virtual void Unlock(uint32_t flags) = 0;
  virtual BOOL IsEmpty() = 0;
  virtual BOOL CreateEmptyFile(const char* path) = 0;

 protected:
  ~IMemory() = default;
};

class CtbMemory;
class CtbMemoryFolder;

// A station in the tree. The constructor only notes the folder; the item belongs to it, and gets
// its index, once AppendItem is called.
class CtbMemoryItem final : public IMemoryItem {
 public:
  CtbMemoryItem(CtbMemory* memory, CtbMemoryFolder* folder, const MemoryItemRecord& record);

  // Points into the live item: the content changes with UpdateItem, and the pointer ends with the
  // item.
  const MemoryItemRecord* GetData() override { return &record; }
  BOOL GetCallsign(char* buffer, uint32_t size) override;
  BOOL GetDescription(char* buffer, uint32_t size) override;
  IMemoryFolder* GetFolder() override;
  IMemory* GetMemory() override;
  IMemoryItems* GetItems() override;
  int32_t GetTag() override { return tag; }
  void SetTag(int32_t value) override { tag = value; }
  uint32_t GetIndex() override { return index; }

  MemoryItemRecord record;
  CtbMemory* memory;
  // Must name the folder whose vector holds the item; AppendItem sets it, and DeleteItem and
  // MoveItem rely on it to find the vector.
  CtbMemoryFolder* folder;
  int32_t tag = 0;
  uint32_t index = 0;
};

// A node of the tree. Its sub-folders are held in a vector for access by index and linked as
// siblings for walking; AppendFolder, DetachFolder and Clear keep both in step, so the vector must
// not be changed directly.
class CtbMemoryFolder final : public IMemoryFolder {
 public:
  CtbMemoryFolder(CtbMemory* memory, CtbMemoryFolder* parent, const char* name, uint32_t id);
  ~CtbMemoryFolder();
  // A copy would own the same children and delete them a second time.
  CtbMemoryFolder(const CtbMemoryFolder&) = delete;
  CtbMemoryFolder& operator=(const CtbMemoryFolder&) = delete;

  IMemoryItems* GetItems(BOOL recursive, BOOL exclude_scan_lockout) override;
  IMemoryItem* FindNearest(uint32_t max_distance, uint64_t frequency, BOOL recursive) override;
  const char* GetName() override { return name; }
  BOOL IsAncestorOf(IMemoryFolder* folder) override;
  BOOL Contains(IMemoryItem* item) override;
  IMemoryFolder* FindFolder(const char* folder_name) override;
  uint32_t GetFolderCount() override { return uint32_t(folders.size()); }
  IMemoryFolder* GetFolder(uint32_t i) override;
  uint32_t GetItemCount() override { return uint32_t(items.size()); }
  IMemoryItem* GetItem(uint32_t i) override;
  void Clear() override;
  IMemoryFolder* GetParent() override { return parent; }
  uint32_t GetId() override { return id; }
  IMemoryFolder* GetNextSibling() override { return next_sibling; }
  IMemoryFolder* GetPreviousSibling() override { return previous_sibling; }
  IMemoryFolder* GetFirstChild() override { return first_child; }
  IMemoryFolder* GetLastChild() override { return last_child; }
  IMemory* GetMemory() override;

  void SetName(const char* text);
  void AppendFolder(CtbMemoryFolder* child);
  void DetachFolder(CtbMemoryFolder* child);
  void AppendItem(CtbMemoryItem* item);
  void DetachItem(CtbMemoryItem* item);
  CtbMemoryItem* FindNearestItem(uint32_t max_distance, uint64_t frequency, bool recursive,
                                 uint64_t* distance);
  void CollectItems(std::vector<CtbMemoryItem*>* out, bool recursive, bool exclude_lockout);

  CtbMemory* memory;
  // Null for the root, and for a folder between DetachFolder and AppendFolder.
  CtbMemoryFolder* parent;
  char name[kMemoryFolderNameBytes + 1] = {};
  std::vector<CtbMemoryFolder*> folders;  // owned
  std::vector<CtbMemoryItem*> items;      // owned
  uint32_t id;
  CtbMemoryFolder* next_sibling = nullptr;
  CtbMemoryFolder* previous_sibling = nullptr;
  CtbMemoryFolder* first_child = nullptr;
  CtbMemoryFolder* last_child = nullptr;
};

// Holds plain pointers, so sorting or releasing a list leaves the folders as they are.
class CtbMemoryItems final : public IMemoryItems {
 public:
  // Lists must be created with new, as GetItems does, and not touched after this call.
  void Release() override { delete this; }
  uint32_t GetCount() override { return uint32_t(items.size()); }
  IMemoryItem* GetItem(uint32_t index) override {
    return index < items.size() ? items[index] : nullptr;
  }
  void Sort(MemoryCompare compare, BOOL ascending) override;

  std::vector<CtbMemoryItem*> items;  // not owned
};

// Where the receiver's two ranges lie, for the range index of loaded items: false when
// there is no such range (no receiver open).
using MemoryRangeBand = bool (*)(int range, uint64_t* low, uint64_t* high);

// Ties the tree, the hot keys, the locks and the callbacks together. Edits should go through its
// methods rather than the folders' own, since only these check names, hand out ids and notify.
class CtbMemory final : public IMemory {
 public:
  CtbMemory();
  ~CtbMemory();
  CtbMemory(const CtbMemory&) = delete;
  CtbMemory& operator=(const CtbMemory&) = delete;

  // No references are counted, as the instance is static; the constant 1 tells callers that the
  // object lives on.
  uint32_t Release() override { return 1; }
  uint32_t AddRef() override { return 1; }
  IMemoryItem* FindNearest(uint32_t max_distance, uint64_t frequency) override;
  IMemoryItem* GetItemByKey(uint32_t virtual_key) override;
  IMemoryFolder* FindFolderById(uint32_t folder_id) override;
  IMemoryFolder* GetRootFolder() override { return &root; }
  IMemoryFolder* CreateFolder(IMemoryFolder* parent, const char* name) override;
  BOOL RenameFolder(IMemoryFolder* folder, const char* name) override;
  void DeleteFolder(IMemoryFolder* folder) override;
  IMemoryItem* AddItem(IMemoryFolder* folder, const MemoryItemRecord* record) override;
  void UpdateItem(IMemoryItem* item, const MemoryItemRecord* record) override;
  void DeleteItem(IMemoryItem* item) override;
  void MoveItem(IMemoryFolder* folder, IMemoryItem* item) override;
  BOOL MoveFolder(IMemoryFolder* target, IMemoryFolder* folder) override;
  IMemoryItem* CopyItem(IMemoryFolder* folder, IMemoryItem* item) override;
  void Clear() override;
  BOOL Load(const char* path) override;
  BOOL Save(const char* path) override;
  BOOL ExportCsv(const char* path) override;
  BOOL ImportCsv(const char* path) override;
  void AddCallback(IMemoryCallback* callback) override;
  void RemoveCallback(IMemoryCallback* callback) override;
  uint32_t GetLockState() override;
  void Lock(uint32_t flags) override;
  void Unlock(uint32_t flags) override;
  BOOL IsEmpty() override;
  BOOL CreateEmptyFile(const char* path) override;

  // Null for the root; null for a folder of another memory.
  CtbMemoryFolder* OwnFolder(IMemoryFolder* folder);
  // The item as its own type, or null when it is null or belongs to another memory.
  CtbMemoryItem* OwnItem(IMemoryItem* item);
  void SetRangeBand(MemoryRangeBand band) { range_band_ = band; }

  // One counter for each lock flag: index 0 for bit 0, index 1 for bit 1. GetLockState reports a
  // bit while its counter is above 0.
  int32_t lock_counters[2] = {0, 0};
  // Counts up with each added or copied item; ids of deleted items are not handed out again until
  // Clear restarts the count.
  uint32_t next_item_id = 0;
  uint32_t next_folder_id = 1;
  // Held by value, so it exists as long as the memory and is emptied, never deleted.
  CtbMemoryFolder root;
  // F12 minus F2 plus one makes 11 slots, null where no item is bound. The pointers are not owned
  // and must be cleared before their item is deleted.
  CtbMemoryItem* hot_keys[11] = {};  // VK_F2..VK_F12
  // Not owned: a client must remove its callback before it goes away.
  std::vector<IMemoryCallback*> callbacks;
  // While above 0, AddItem works silently, so whoever raises it has to report the additions
  // afterwards.
  int32_t batch = 0;
  bool changed = false;
  std::vector<CtbMemoryFolder*> changed_folders;

 private:
  // Lets a folder's Clear release the hot keys of the items it deletes.
  friend class CtbMemoryFolder;
  // Calls every callback in the order of registration. The loop runs over the live vector, so a
  // callback must not add or remove callbacks while it is being called.
  template <typename F>
  void Notify(F f) {
    for (IMemoryCallback* callback : callbacks) f(callback);
  }
  void NotifyFolderChanged(CtbMemoryFolder* folder);
  void NotifyMemoryChanged();
  void ForgetHotKey(CtbMemoryItem* item);
  void BindHotKey(CtbMemoryItem* item);
  // Expects a folder already detached from its parent, and deletes it along with its content.
  void RemoveFolderTree(CtbMemoryFolder* folder);
  bool NameTaken(CtbMemoryFolder* parent, const char* name, CtbMemoryFolder* except);
  int32_t RangeIndexOf(uint64_t frequency) const;
  bool LoadBody(HANDLE file, uint64_t* remaining, CtbMemoryFolder* folder, int depth,
                uint32_t* max_item_id, uint32_t* max_folder_id);
  bool SaveBody(class TSafeFileWriter* writer, CtbMemoryFolder* folder);
  bool ExportFolder(class TSafeFileWriter* writer, CtbMemoryFolder* folder, char* line,
                    DWORD* error);

  // Null until SetRangeBand is called, and RangeIndexOf answers -1 until then.
  MemoryRangeBand range_band_ = nullptr;
};

// The program's one frequency memory (root "Memory", id 0, empty).
extern CtbMemory FrequencyMemory;

// Hot-key table slot of a virtual key, -1 for keys other than F2..F12.
inline int MemoryHotKeySlot(uint32_t virtual_key) {
  // The key codes from F2 to F12 are consecutive, so a subtraction gives the slot: F2 is 0, F5 is
  // 3 and F12 is 10, while F1 gives -1.
  return virtual_key >= VK_F2 && virtual_key <= VK_F12 ? int(virtual_key - VK_F2) : -1;
}

// A CSV value in Hz ("98.5 MHz", "1000.000kHz", "7"); false for text that is no valid,
// finite, non-negative value that fits `limit`.
bool ParseMemoryValue(const char* text, uint64_t limit, uint64_t* value);

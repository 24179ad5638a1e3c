/*
 * Keeps a tree of folders and stations, edits it and reports each edit to registered callbacks.
 * CtbMemory is the entry point: its methods turn interface pointers into its own objects with
 * OwnFolder and OwnItem, change the tree through the Append and Detach methods of the folders,
 * keep the hot-key table in step, and only then notify. A folder owns its items and sub-folders,
 * while the hot-key table and the item lists merely point at them. Whatever deletes an item must
 * therefore take it out of the hot-key table as well.
 */
#include "services/memory.h"

#include <string.h>

#include <algorithm>

namespace {

// Folder names hold at most 32 bytes of the system code page.
void CutName(char* out, const char* name) {
  // The output needs 33 bytes, 32 for the name and one for the terminator. A 40-byte name keeps
  // its first 32 bytes, and a null name becomes an empty one.
  size_t n = name != nullptr ? strnlen(name, kMemoryFolderNameBytes) : 0;
  memcpy(out, name, n);
  out[n] = 0;
}

bool SameName(const char* a, const char* b) {
  // Compares by the rules of the user's locale, so letters beyond A to Z can match in either case
  // too.
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a, -1, b, -1) == CSTR_EQUAL;
}

// The larger minus the smaller, because an unsigned difference taken the wrong way round would
// wrap to a huge distance.
uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// UTF-16 field of `units` code units (not necessarily terminated) into an ANSI buffer.
BOOL FieldToAnsi(const wchar_t* field, uint32_t units, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint32_t length = 0;
  while (length < units && field[length] != 0) ++length;
  // An empty field skips the conversion, which reports a length of zero as an error.
  int n = length == 0 ? 0
                      : WideCharToMultiByte(CP_ACP, 0, field, int(length), buffer, int(size - 1),
                                            nullptr, nullptr);
  // A result of 0 for a text that is not empty means the direct conversion failed. With ten ASCII
  // letters and a size of 6, the text is converted whole into the local array, cut to 5 bytes and
  // terminated at position 5.
  if (n <= 0 && length != 0) {
    // The buffer is too small for the whole text: convert what fits.
    char wide_enough[64 * 2 + 1];
    // The array has two bytes for each of 64 code units, the length of the description, which is
    // the longest field passed in.
    n = WideCharToMultiByte(CP_ACP, 0, field, int(length), wide_enough, sizeof(wide_enough) - 1,
                            nullptr, nullptr);
    if (n < 0) n = 0;
    if (uint32_t(n) > size - 1) n = int(size - 1);
    memcpy(buffer, wide_enough, size_t(n));
  }
  buffer[n] = 0;
  // Clears the error that a failed first conversion leaves behind, since a shortened text still
  // counts as success.
  SetLastError(0);
  return TRUE;
}

}  // namespace

// The priority has this object constructed before static objects that carry a higher number or
// none, so their constructors can already use it.
CtbMemory FrequencyMemory __attribute__((init_priority(510)));

// ---- items -----------------------------------------------------------------------------

CtbMemoryItem::CtbMemoryItem(CtbMemory* m, CtbMemoryFolder* f, const MemoryItemRecord& r)
    : record(r), memory(m), folder(f) {}

BOOL CtbMemoryItem::GetCallsign(char* buffer, uint32_t size) {
  return FieldToAnsi(record.callsign, 32, buffer, size);
}

BOOL CtbMemoryItem::GetDescription(char* buffer, uint32_t size) {
  return FieldToAnsi(record.description, 64, buffer, size);
}

IMemoryFolder* CtbMemoryItem::GetFolder() { return folder; }
IMemory* CtbMemoryItem::GetMemory() { return memory; }

IMemoryItems* CtbMemoryItem::GetItems() {
  // The list is allocated for the caller, who frees it with Release; the item itself stays with
  // its folder.
  auto* list = new CtbMemoryItems;
  list->items.push_back(this);
  return list;
}

// Quicksort with its own stack of ranges in place of recursion. Items that compare equal may
// change their relative order. Only this list is rearranged; the folders keep their order.
void CtbMemoryItems::Sort(MemoryCompare compare, BOOL ascending) {
  if (items.size() < 2 || compare == nullptr) return;
  auto cmp = [&](CtbMemoryItem* a, CtbMemoryItem* b) {
    int c = compare(&a->record, &b->record);
    // Descending order negates the result, so equal items still compare as 0 and the partition
    // loops stop at them.
    return ascending ? c : -c;
  };
  // Hoare partitioning around the middle element.
  struct Range {
    int lo, hi;
  };
  std::vector<Range> stack{{0, int(items.size()) - 1}};
  while (!stack.empty()) {
    Range r = stack.back();
    stack.pop_back();
    if (r.lo >= r.hi) continue;
    // The pivot is held as a pointer, not a position, because the swaps below may move it.
    CtbMemoryItem* pivot = items[size_t(r.lo + (r.hi - r.lo) / 2)];
    int i = r.lo, j = r.hi;
    while (i <= j) {
      while (cmp(items[size_t(i)], pivot) < 0) ++i;
      while (cmp(items[size_t(j)], pivot) > 0) --j;
      // Both indexes step on after a swap even when the items equal the pivot, so the loop ends
      // with j below i and both remaining ranges are shorter than the one taken.
      if (i <= j) std::swap(items[size_t(i++)], items[size_t(j--)]);
    }
    stack.push_back({r.lo, j});
    stack.push_back({i, r.hi});
  }
}

// ---- folders ---------------------------------------------------------------------------

CtbMemoryFolder::CtbMemoryFolder(CtbMemory* m, CtbMemoryFolder* p, const char* text,
                                 uint32_t folder_id)
    : memory(m), parent(p), id(folder_id) {
  SetName(text);
}

CtbMemoryFolder::~CtbMemoryFolder() { Clear(); }

void CtbMemoryFolder::SetName(const char* text) { CutName(name, text); }

IMemory* CtbMemoryFolder::GetMemory() { return memory; }

IMemoryFolder* CtbMemoryFolder::GetFolder(uint32_t i) {
  return i < folders.size() ? folders[i] : nullptr;
}

IMemoryItem* CtbMemoryFolder::GetItem(uint32_t i) {
  return i < items.size() ? items[i] : nullptr;
}

// Deletes everything below this folder without telling the callbacks; the caller has to report it.
// Sub-folders are emptied through their destructors, which call this method again, so the hot keys
// of deeper items are released as well.
void CtbMemoryFolder::Clear() {
  for (CtbMemoryItem* item : items) {
    memory->ForgetHotKey(item);
    delete item;
  }
  items.clear();
  for (CtbMemoryFolder* folder : folders) delete folder;
  folders.clear();
  first_child = last_child = nullptr;
}

// The sibling links repeat the order of the vector, so both are extended here. The child must not
// be in a folder already: its old links are overwritten, not undone.
void CtbMemoryFolder::AppendFolder(CtbMemoryFolder* child) {
  child->parent = this;
  child->previous_sibling = last_child;
  child->next_sibling = nullptr;
  if (last_child != nullptr) last_child->next_sibling = child;
  else first_child = child;
  last_child = child;
  folders.push_back(child);
}

// Takes the child out without deleting it, leaving ownership to the caller. The child must be in
// this folder, since erasing a position that was not found is undefined.
void CtbMemoryFolder::DetachFolder(CtbMemoryFolder* child) {
  folders.erase(std::find(folders.begin(), folders.end(), child));
  if (child->previous_sibling != nullptr) child->previous_sibling->next_sibling = child->next_sibling;
  else first_child = child->next_sibling;
  if (child->next_sibling != nullptr) child->next_sibling->previous_sibling = child->previous_sibling;
  else last_child = child->previous_sibling;
  child->next_sibling = child->previous_sibling = nullptr;
  child->parent = nullptr;
}

void CtbMemoryFolder::AppendItem(CtbMemoryItem* item) {
  item->folder = this;
  // An item's index equals its position in the vector; DetachItem relies on that to find it.
  item->index = uint32_t(items.size());
  items.push_back(item);
}

void CtbMemoryFolder::DetachItem(CtbMemoryItem* item) {
  uint32_t i = item->index;
  items.erase(items.begin() + i);
  // Later items move down by one: after index 1 of four is removed, the former 2 and 3 become 1
  // and 2.
  for (; i < items.size(); ++i) items[i]->index = i;
}

BOOL CtbMemoryFolder::IsAncestorOf(IMemoryFolder* folder) {
  CtbMemoryFolder* f = memory->OwnFolder(folder);
  // OwnFolder turns null into the root, so a null argument needs its own test here.
  if (f == nullptr || folder == nullptr) return FALSE;
  // The walk starts at the parent, so a folder does not count as its own ancestor.
  for (CtbMemoryFolder* p = f->parent; p != nullptr; p = p->parent)
    if (p == this) return TRUE;
  return FALSE;
}

BOOL CtbMemoryFolder::Contains(IMemoryItem* item) {
  CtbMemoryItem* own = memory->OwnItem(item);
  if (own == nullptr) return FALSE;
  // Starts at the item's own folder, so direct items count as well as those in sub-folders.
  for (CtbMemoryFolder* f = own->folder; f != nullptr; f = f->parent)
    if (f == this) return TRUE;
  return FALSE;
}

IMemoryFolder* CtbMemoryFolder::FindFolder(const char* folder_name) {
  if (folder_name == nullptr) return nullptr;
  // Stored names are cut to 32 bytes, so the name asked for is compared in that cut too.
  char cut[kMemoryFolderNameBytes + 1];
  CutName(cut, folder_name);
  for (CtbMemoryFolder* folder : folders)
    if (SameName(folder->name, cut)) return folder;
  return nullptr;
}

// Finds the item closest to the frequency, at most max_distance away. At 100000000 Hz with a limit
// of 5000, items at 99997000 and 100002000 are 3000 and 2000 away, so the second wins. On a tie
// the first one met stays, and this folder's items come before those of its sub-folders. The
// distance is handed back so that the calling level can compare its branches.
CtbMemoryItem* CtbMemoryFolder::FindNearestItem(uint32_t max_distance, uint64_t frequency,
                                                bool recursive, uint64_t* distance) {
  CtbMemoryItem* best = nullptr;
  uint64_t best_distance = 0;
  for (CtbMemoryItem* item : items) {
    uint64_t d = Distance(frequency, item->record.frequency);
    // Nothing can be closer than an exact match, so the search ends here, whatever the limit.
    if (d == 0) {
      *distance = 0;
      return item;
    }
    if (d > max_distance) continue;
    if (best == nullptr || d < best_distance) best = item, best_distance = d;
  }
  if (recursive) {
    for (CtbMemoryFolder* folder : folders) {
      uint64_t d = 0;
      CtbMemoryItem* found = folder->FindNearestItem(max_distance, frequency, true, &d);
      if (found == nullptr) continue;
      if (d == 0) {
        *distance = 0;
        return found;
      }
      if (best == nullptr || d < best_distance) best = found, best_distance = d;
    }
  }
  *distance = best_distance;
  return best;
}

IMemoryItem* CtbMemoryFolder::FindNearest(uint32_t max_distance, uint64_t frequency,
                                          BOOL recursive) {
  uint64_t d = 0;
  return FindNearestItem(max_distance, frequency, recursive != 0, &d);
}

// Appends this folder's items first, then those of each sub-folder in turn. The lockout is tested
// item by item; folders have no such flag.
void CtbMemoryFolder::CollectItems(std::vector<CtbMemoryItem*>* out, bool recursive,
                                   bool exclude_lockout) {
  for (CtbMemoryItem* item : items)
    if (!exclude_lockout || (item->record.flags & kMemoryScanLockout) == 0) out->push_back(item);
  if (recursive)
    for (CtbMemoryFolder* folder : folders) folder->CollectItems(out, true, exclude_lockout);
}

IMemoryItems* CtbMemoryFolder::GetItems(BOOL recursive, BOOL exclude_scan_lockout) {
  auto* list = new CtbMemoryItems;
  CollectItems(&list->items, recursive != 0, exclude_scan_lockout != 0);
  return list;
}

// ---- the memory ------------------------------------------------------------------------

CtbMemory::CtbMemory() : root(this, nullptr, "Memory", 0) {}

// Empties the tree while all members are alive, because deleting items writes to the hot-key
// table, which is declared after the root and so ends before it.
CtbMemory::~CtbMemory() { root.Clear(); }

// Null stands for the root, which lets callers add at the top level without asking for it. Methods
// that must not act on the root by accident test for null themselves. A folder of another memory
// gives null.
CtbMemoryFolder* CtbMemory::OwnFolder(IMemoryFolder* folder) {
  if (folder == nullptr) return &root;
  auto* f = static_cast<CtbMemoryFolder*>(folder);
  return folder->GetMemory() == this ? f : nullptr;
}

CtbMemoryItem* CtbMemory::OwnItem(IMemoryItem* item) {
  if (item == nullptr || item->GetMemory() != this) return nullptr;
  return static_cast<CtbMemoryItem*>(item);
}

void CtbMemory::NotifyFolderChanged(CtbMemoryFolder* folder) {
  Notify([&](IMemoryCallback* c) { c->OnFolderChanged(folder); });
}

void CtbMemory::NotifyMemoryChanged() {
  Notify([&](IMemoryCallback* c) { c->OnMemoryChanged(this); });
}

// Clears every slot that points at the item, whatever its record says, so a copy that merely
// carries a key number cannot release the original's key.
void CtbMemory::ForgetHotKey(CtbMemoryItem* item) {
  for (CtbMemoryItem*& slot : hot_keys)
    if (slot == item) slot = nullptr;
}

void CtbMemory::BindHotKey(CtbMemoryItem* item) {
  int slot = MemoryHotKeySlot(item->record.hot_key);
  // The item bound last takes the slot; a record without a key from F2 to F12 changes nothing.
  if (slot >= 0) hot_keys[slot] = item;
}

IMemoryItem* CtbMemory::FindNearest(uint32_t max_distance, uint64_t frequency) {
  return root.FindNearest(max_distance, frequency, TRUE);
}

IMemoryItem* CtbMemory::GetItemByKey(uint32_t virtual_key) {
  int slot = MemoryHotKeySlot(virtual_key);
  return slot >= 0 ? hot_keys[slot] : nullptr;
}

IMemoryFolder* CtbMemory::FindFolderById(uint32_t folder_id) {
  // Depth first, a folder before its sub-folders.
  std::vector<CtbMemoryFolder*> stack{&root};
  while (!stack.empty()) {
    CtbMemoryFolder* f = stack.back();
    stack.pop_back();
    if (f->id == folder_id) return f;
    // Pushed in reverse so that the first sub-folder is popped first: with A and B, B is pushed
    // and then A, and A is searched before B.
    for (auto it = f->folders.rbegin(); it != f->folders.rend(); ++it) stack.push_back(*it);
  }
  return nullptr;
}

// The exception lets RenameFolder change only the case of a name, such as "Air" to "AIR", without
// the folder clashing with itself.
bool CtbMemory::NameTaken(CtbMemoryFolder* parent, const char* name, CtbMemoryFolder* except) {
  CtbMemoryFolder* same = static_cast<CtbMemoryFolder*>(parent->FindFolder(name));
  return same != nullptr && same != except;
}

IMemoryFolder* CtbMemory::CreateFolder(IMemoryFolder* parent_folder, const char* name) {
  CtbMemoryFolder* parent = OwnFolder(parent_folder);
  if (parent == nullptr || name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (NameTaken(parent, name, nullptr)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return nullptr;
  }
  // The id is taken only after the checks, so a refused call uses up no number.
  auto* folder = new CtbMemoryFolder(this, parent, name, next_folder_id++);
  parent->AppendFolder(folder);
  Notify([&](IMemoryCallback* c) { c->OnFolderAdded(folder); });
  NotifyFolderChanged(parent);
  NotifyMemoryChanged();
  SetLastError(0);
  return folder;
}

BOOL CtbMemory::RenameFolder(IMemoryFolder* target, const char* name) {
  CtbMemoryFolder* folder = OwnFolder(target);
  if (target == nullptr || folder == nullptr || name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CtbMemoryFolder* parent = folder->parent != nullptr ? folder->parent : &root;
  if (NameTaken(parent, name, folder)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  folder->SetName(name);
  Notify([&](IMemoryCallback* c) { c->OnFolderRenamed(folder); });
  NotifyFolderChanged(folder->parent);
  NotifyMemoryChanged();
  SetLastError(0);
  return TRUE;
}

// Deletes a folder that its parent has already let go. Sub-folders go first, each detached before
// the recursion, so callbacks hear of the deepest folders before those above them. An item is
// reported while it still exists and deleted right after.
void CtbMemory::RemoveFolderTree(CtbMemoryFolder* folder) {
  while (!folder->folders.empty()) {
    CtbMemoryFolder* child = folder->folders.front();
    folder->DetachFolder(child);
    RemoveFolderTree(child);
  }
  for (CtbMemoryItem* item : folder->items) {
    ForgetHotKey(item);
    Notify([&](IMemoryCallback* c) { c->OnItemRemoved(item); });
    delete item;
  }
  // The items are already deleted, so the vector must be empty before the folder's destructor runs
  // Clear, or they would be deleted twice.
  folder->items.clear();
  Notify([&](IMemoryCallback* c) { c->OnFolderRemoved(folder); });
  delete folder;
}

void CtbMemory::DeleteFolder(IMemoryFolder* target) {
  if (target == nullptr) return;
  CtbMemoryFolder* folder = OwnFolder(target);
  // The root is a member of the memory, not a heap object, and can never be deleted this way.
  if (folder == nullptr || folder == &root || folder->parent == nullptr) return;
  CtbMemoryFolder* parent = folder->parent;
  parent->DetachFolder(folder);
  RemoveFolderTree(folder);
  NotifyFolderChanged(parent);
  NotifyMemoryChanged();
}

IMemoryItem* CtbMemory::AddItem(IMemoryFolder* target, const MemoryItemRecord* record) {
  CtbMemoryFolder* folder = OwnFolder(target);
  if (folder == nullptr || record == nullptr) return nullptr;
  auto* item = new CtbMemoryItem(this, folder, *record);
  // The id in the caller's record is ignored; the memory numbers its items itself.
  item->record.id = next_item_id++;
  folder->AppendItem(item);
  BindHotKey(item);
  // During a batch the item is added and its key bound, but none of the three calls goes out.
  if (batch <= 0) {
    Notify([&](IMemoryCallback* c) { c->OnItemAdded(item); });
    NotifyFolderChanged(folder);
    NotifyMemoryChanged();
  }
  return item;
}

void CtbMemory::UpdateItem(IMemoryItem* target, const MemoryItemRecord* record) {
  CtbMemoryItem* item = OwnItem(target);
  if (item == nullptr || record == nullptr) return;
  int old_slot = MemoryHotKeySlot(item->record.hot_key);
  // The old key is freed before the record is overwritten, as the old number is lost afterwards.
  // It is freed only if this item really holds it, since a copy may carry the number without
  // holding the slot.
  if (old_slot >= 0 && hot_keys[old_slot] == item) hot_keys[old_slot] = nullptr;
  uint32_t id = item->record.id;
  item->record = *record;
  // Callers may pass a record with another id, but the item keeps its own.
  item->record.id = id;
  int slot = MemoryHotKeySlot(item->record.hot_key);
  if (slot >= 0) {
    CtbMemoryItem* other = hot_keys[slot];
    if (other != nullptr && other != item) {
      // A key belongs to one item: if F3 was bound to another station, that one loses the number
      // in its record too and is reported as changed before this one.
      other->record.hot_key = 0;
      Notify([&](IMemoryCallback* c) { c->OnItemChanged(other); });
      NotifyFolderChanged(other->folder);
    }
    hot_keys[slot] = item;
  }
  Notify([&](IMemoryCallback* c) { c->OnItemChanged(item); });
  NotifyFolderChanged(item->folder);
  NotifyMemoryChanged();
}

void CtbMemory::DeleteItem(IMemoryItem* target) {
  CtbMemoryItem* item = OwnItem(target);
  if (item == nullptr) return;
  CtbMemoryFolder* folder = item->folder;
  folder->DetachItem(item);
  ForgetHotKey(item);
  // The item has left its folder but is deleted only after all calls, so callbacks can still read
  // it.
  Notify([&](IMemoryCallback* c) { c->OnItemRemoved(item); });
  NotifyFolderChanged(folder);
  NotifyMemoryChanged();
  delete item;
}

// The same object changes folders, keeping its id, tag and hot key. Callbacks see a removal from
// the old folder and then an addition to the new one. A move into the folder it is already in does
// nothing.
void CtbMemory::MoveItem(IMemoryFolder* target, IMemoryItem* moved) {
  CtbMemoryFolder* folder = OwnFolder(target);
  CtbMemoryItem* item = OwnItem(moved);
  if (folder == nullptr || item == nullptr || item->folder == folder) return;
  CtbMemoryFolder* old_folder = item->folder;
  old_folder->DetachItem(item);
  Notify([&](IMemoryCallback* c) { c->OnItemRemoved(item); });
  NotifyFolderChanged(old_folder);
  folder->AppendItem(item);
  Notify([&](IMemoryCallback* c) { c->OnItemAdded(item); });
  NotifyFolderChanged(folder);
  NotifyMemoryChanged();
}

BOOL CtbMemory::MoveFolder(IMemoryFolder* target_folder, IMemoryFolder* moved) {
  if (target_folder == nullptr || moved == nullptr) return FALSE;
  CtbMemoryFolder* target = OwnFolder(target_folder);
  CtbMemoryFolder* folder = OwnFolder(moved);
  if (target == nullptr || folder == nullptr || target == folder) return FALSE;
  // The root has no parent and cannot move. Moving a folder below itself would cut the branch off
  // from the root as a closed ring.
  if (folder->parent == nullptr || folder->IsAncestorOf(target)) return FALSE;
  // Already in place, which counts as success but sends no calls. This must come before the name
  // test, which would otherwise find the folder itself.
  if (folder->parent == target) return TRUE;
  if (target->FindFolder(folder->name) != nullptr) return FALSE;
  CtbMemoryFolder* old_parent = folder->parent;
  old_parent->DetachFolder(folder);
  target->AppendFolder(folder);
  NotifyFolderChanged(old_parent);
  NotifyFolderChanged(target);
  Notify([&](IMemoryCallback* c) { c->OnFolderMoved(folder, target, old_parent); });
  NotifyMemoryChanged();
  return TRUE;
}

IMemoryItem* CtbMemory::CopyItem(IMemoryFolder* target, IMemoryItem* source) {
  CtbMemoryFolder* folder = OwnFolder(target);
  CtbMemoryItem* original = OwnItem(source);
  if (folder == nullptr || original == nullptr) return nullptr;
  // The copy carries the hot-key field, but the key stays with the original.
  auto* item = new CtbMemoryItem(this, folder, original->record);
  item->record.id = next_item_id++;
  folder->AppendItem(item);
  Notify([&](IMemoryCallback* c) { c->OnItemAdded(item); });
  NotifyFolderChanged(folder);
  NotifyMemoryChanged();
  return item;
}

void CtbMemory::Clear() {
  root.Clear();
  for (CtbMemoryItem*& slot : hot_keys) slot = nullptr;
  // Numbering starts again; folders begin at 1 because the root has id 0.
  next_item_id = 0;
  next_folder_id = 1;
  NotifyFolderChanged(&root);
  Notify([&](IMemoryCallback* c) { c->OnMemoryReset(this); });
  NotifyMemoryChanged();
}

void CtbMemory::AddCallback(IMemoryCallback* callback) {
  if (callback == nullptr) return;
  // A callback registered twice is kept once, so one removal is enough.
  if (std::find(callbacks.begin(), callbacks.end(), callback) == callbacks.end())
    callbacks.push_back(callback);
}

void CtbMemory::RemoveCallback(IMemoryCallback* callback) {
  auto it = std::find(callbacks.begin(), callbacks.end(), callback);
  if (it != callbacks.end()) callbacks.erase(it);
}

uint32_t CtbMemory::GetLockState() {
  return (lock_counters[0] > 0 ? 1u : 0u) | (lock_counters[1] > 0 ? 2u : 0u);
}

// Bits 0 and 1 of the flags each have their own counter, and callbacks hear only of a change
// between free and locked. Lock(3) twice sends one call; the first Unlock(3) brings both counters
// from 2 to 1 silently, the second to 0 with another call.
void CtbMemory::Lock(uint32_t flags) {
  bool changed_state = false;
  for (int i = 0; i < 2; ++i)
    if (flags & (1u << i)) changed_state |= ++lock_counters[i] == 1;
  if (changed_state) Notify([&](IMemoryCallback* c) { c->OnLockChanged(this); });
}

void CtbMemory::Unlock(uint32_t flags) {
  bool changed_state = false;
  // A counter stops at 0, so a surplus Unlock does not cancel a later Lock.
  for (int i = 0; i < 2; ++i)
    if ((flags & (1u << i)) && lock_counters[i] > 0) changed_state |= --lock_counters[i] == 0;
  if (changed_state) Notify([&](IMemoryCallback* c) { c->OnLockChanged(this); });
}

BOOL CtbMemory::IsEmpty() { return root.items.empty() && root.folders.empty(); }

// Both ends of a range belong to it, and where the two overlap range 0 wins. The result is -1
// without a band function or when neither range holds the frequency.
int32_t CtbMemory::RangeIndexOf(uint64_t frequency) const {
  if (range_band_ == nullptr) return -1;
  for (int range = 0; range < 2; ++range) {
    uint64_t low = 0, high = 0;
    if (range_band_(range, &low, &high) && frequency >= low && frequency <= high) return range;
  }
  return -1;
}

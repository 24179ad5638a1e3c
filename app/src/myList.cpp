/*
 * Provides growing storage in layers, plus a bit set and a sort that works through callbacks. The
 * byte buffer keeps size and capacity in bytes; the pointer list counts items on top of it, and
 * the string list adds ownership by wrapping each text in a heap object. Running out of memory
 * aborts the program, whereas reaching a configured maximum is reported through the return value.
 * The sort never touches data itself: it knows only indexes and leaves comparing and exchanging to
 * its caller.
 */
#include "myList.h"

#include <stdlib.h>
#include <string.h>

// ---- TmyBuffer -----------------------------------------------------------------------

TmyBuffer::TmyBuffer() { RegisterType(this, 71, "Buffer"); }

TmyBuffer::TmyBuffer(uint32_t initial, uint32_t max) : minimum(initial) {
  RegisterType(this, 71, "Buffer");
  maximum = max;
  if (initial) {
    data = static_cast<uint8_t*>(malloc(initial));
    if (!data) abort();
    capacity = initial;
  }
}

TmyBuffer::~TmyBuffer() { free(data); }

// Later limits override earlier ones: the current size beats the maximum, so stored bytes are
// never cut off, and 4 bytes is the floor. The result can therefore differ from the request, and
// callers compare it with the old capacity.
uint32_t TmyBuffer::SetCapacity(uint32_t n) {
  if (maximum && n > maximum) n = maximum;
  if (minimum && n < minimum) n = minimum;
  if (n < size) n = size;
  if (n < 4) n = 4;
  if (n != capacity) {
    auto* p = static_cast<uint8_t*>(realloc(data, n));
    if (!p) abort();
    data = p;
    capacity = n;
  }
  return capacity;
}

// Grows by doubling, so a size of 10 from empty goes through 4 and 8 to 16. Added bytes are not
// cleared, and a smaller size keeps the capacity.
uint32_t TmyBuffer::SetSize(uint32_t n) {
  if (maximum && n > maximum) n = maximum;
  while (capacity < n) {
    const uint32_t before = capacity;
    SetCapacity(capacity ? capacity * 2 : 4);
    // At the maximum the capacity stops changing; without this exit the loop would never end.
    if (capacity == before) break;
  }
  if (n > capacity) n = capacity;
  size = n;
  return size;
}

int TmyBuffer::Erase(uint32_t position, uint32_t count) {
  if (position > size) return 0;  // nothing lies there
  // Added in 64 bits, since a huge count would wrap in 32 and pass for a short range. A range
  // reaching past the end just cuts off the tail.
  if (uint64_t(position) + count < size)
    memmove(data + position, data + position + count, size - position - count);
  else
    count = size - position;
  size -= count;
  return 1;
}

// ---- TmyList -------------------------------------------------------------------------

TmyList::TmyList() { RegisterType(this, 74, "List"); }

// The buffer works in bytes, so both item counts are scaled. A maximum of 0 stays 0, which means
// no limit.
TmyList::TmyList(uint32_t initial_items, uint32_t maximum_items)
    : TmyBuffer(initial_items * sizeof(TmyListItem), maximum_items * sizeof(TmyListItem)) {
  RegisterType(this, 74, "List");
}

TmyList::~TmyList() {
  // Items are not owned here: dropped, never deleted.
  size = 0;
}

// Returns the index used, or -1 when the list cannot grow. An index past the end appends, and so
// does -1, because it becomes the largest unsigned value.
int TmyList::InsertAt(TmyListItem item, int index) {
  if (capacity == size) {
    const uint32_t before = capacity;
    SetCapacity(capacity * 2);
    if (capacity == before) return -1;
  }
  // Taken before SetSize raises size, since the move below needs the old number of items.
  const uint32_t count = Count();
  uint32_t at = uint32_t(index);
  if (at > count) at = count;
  SetSize(size + sizeof(TmyListItem));
  memmove(Items() + at + 1, Items() + at, (count - at) * sizeof(TmyListItem));
  Items()[at] = item;
  return int(at);
}

// Hands the pointer back without deleting it. Null means a bad index, or that null itself was
// stored.
TmyListItem TmyList::RemoveAt(int index) {
  if (uint32_t(index) >= Count()) return nullptr;
  TmyListItem item = Items()[index];
  Erase(uint32_t(index) * sizeof(TmyListItem), sizeof(TmyListItem));
  return item;
}

void TmyList::Clear() {
  // Goes from the end, so that no removal has to move the items behind it.
  for (int i = int(Count()) - 1; i >= 0; --i) RemoveAt(i);
  size = 0;
  SetCapacity(0);
}

TmyListItem TmyList::Item(int index) const {
  return uint32_t(index) < Count() ? Items()[index] : nullptr;
}

int TmyList::IndexOf(TmyListItem item) const {
  for (uint32_t i = 0; i < Count(); ++i)
    if (Items()[i] == item) return int(i);
  return -1;
}

// ---- TmyStringList -------------------------------------------------------------------

TmyStringList::TmyStringList(uint32_t initial_items, uint32_t maximum_items)
    : TmyList(initial_items, maximum_items) {
  RegisterType(this, 82, "StringList");
}

TmyStringList::~TmyStringList() {
  while (Count()) {
    // Names the base version because this class's own RemoveAt returns null. The item is already
    // out of the list when the event is raised.
    delete static_cast<holder*>(TmyList::RemoveAt(0));
    ChangeEvent(this);
  }
}

int TmyStringList::InsertString(TmyString text, int index) {
  auto* h = new holder{text};
  const int at = InsertAt(h, index);
  if (at < 0) {
    // A full list keeps nothing and reports no change.
    delete h;
    return -1;
  }
  ChangeEvent(this);
  return at;
}

// Returns null on success too, as the holder that the pointer named has been deleted; the result
// says nothing about whether the index existed.
TmyListItem TmyStringList::RemoveAt(int index) {
  if (uint32_t(index) >= Count()) return nullptr;
  delete static_cast<holder*>(TmyList::RemoveAt(index));
  ChangeEvent(this);
  return nullptr;
}

TmyString TmyStringList::String(int index) const {
  const auto* h = static_cast<const holder*>(Item(index));
  return h ? h->text : TmyString();
}

// ---- TmySet --------------------------------------------------------------------------

TmySet::TmySet(uint32_t n, uint32_t lowest, uint32_t highest)
    : lowest_index(lowest), highest_index(highest) {
  RegisterType(this, 69, "Set");
  Init(n);
}

TmySet::~TmySet() {
  if (word_count >= 2) free(reinterpret_cast<uint32_t*>(bits));
}

// Drops all members. More than 1,048,576 throws an int before the old storage is touched.
void TmySet::Init(uint32_t n) {
  if (n > 0x100000) throw 0;
  // word_count still describes the old storage here, so this test must come before the new count
  // is stored.
  if (word_count >= 2) free(reinterpret_cast<uint32_t*>(bits));
  // Rounds up generously: 31 gives one word, 32 gives two. A single word lives in bits itself;
  // from two on, bits holds a heap address.
  word_count = n / 32 + 1;
  if (word_count < 2) {
    bits = 0;
  } else {
    auto* w = static_cast<uint32_t*>(calloc(word_count, sizeof(uint32_t)));
    if (!w) abort();
    bits = reinterpret_cast<uintptr_t>(w);
  }
}

uint32_t* TmySet::words() {
  return word_count < 2 ? reinterpret_cast<uint32_t*>(&bits) : reinterpret_cast<uint32_t*>(bits);
}
const uint32_t* TmySet::words() const { return const_cast<TmySet*>(this)->words(); }

// With a lowest index of 100, index 135 has offset 35 and lands in word 1, bit 3. On false the
// outputs may be unset, so callers must not use them.
bool TmySet::Locate(uint32_t i, uint32_t* word, uint32_t* bit) const {
  if (i < lowest_index || i > highest_index) return false;
  *word = (i - lowest_index) / 32;
  *bit = (i - lowest_index) % 32;
  return *word < word_count;
}

int TmySet::Test(uint32_t i) const {
  uint32_t w, b;
  if (!Locate(i, &w, &b)) return 0;
  return (words()[w] >> b) & 1;
}

void TmySet::Set(uint32_t i) {
  uint32_t w, b;
  if (Locate(i, &w, &b)) words()[w] |= 1u << b;
}

void TmySet::Clear(uint32_t i) {
  uint32_t w, b;
  if (Locate(i, &w, &b)) words()[w] &= ~(1u << b);
}

// Only finds an index and does not mark it, so the caller has to call Set before asking again.
// Capacity is in whole words, so highest_index, not the requested n, is what limits the result
// inside the last word.
int32_t TmySet::FirstFree() const {
  const uint32_t* w = words();
  for (uint32_t k = 0; k < word_count; ++k) {
    // A full word must be skipped: its complement is 0, for which __builtin_ctz is undefined.
    if (w[k] == 0xFFFFFFFFu) continue;
    // The lowest zero bit: for a word of 7 the complement starts at bit 3, so a lowest index of 1
    // gives 4.
    const uint32_t bit = uint32_t(__builtin_ctz(~w[k]));
    const uint64_t index = uint64_t(lowest_index) + k * 32u + bit;
    return index > highest_index ? -1 : int32_t(index);
  }
  return -1;
}

// ---- QuickSort -----------------------------------------------------------------------

void QuickSort(void* context, TmySortCompare compare, TmySortSwap swap, int high, int low,
               bool descending) {
  // Signed throughout: high = -1 (an empty table) sorts nothing.
  while (high > low) {
    int mid = low + (high - low) / 2;
    int i = low, j = high;
    while (i <= j) {
      // Descending order swaps the arguments, so compare needs only "goes before". Stopping at mid
      // spares comparing the pivot with itself.
      if (descending) {
        while (i != mid && compare(context, mid, i)) ++i;
        while (j != mid && compare(context, j, mid)) --j;
      } else {
        while (i != mid && compare(context, i, mid)) ++i;
        while (j != mid && compare(context, mid, j)) --j;
      }
      if (i > j) break;
      if (i != j) {
        // The pivot is known only by its index, so mid must follow it when it is moved. Keys 3, 1,
        // 2 start with mid 1; swapping 0 and 1 gives 1, 3, 2 and mid becomes 0. Equal items may be
        // exchanged too, so their order is not kept.
        swap(context, i, j);
        if (mid == i)
          mid = j;
        else if (mid == j)
          mid = i;
      }
      ++i, --j;
    }
    // Only the lower part recurses; the upper part goes round the outer loop again with low moved
    // up to i.
    if (low < j) QuickSort(context, compare, swap, j, low, descending);
    if (high > i)
      low = i;
    else
      break;
  }
}

// The framework's containers: a bounded growable byte buffer, a list of 32-bit items over
// it, a list of owned strings that reports every change, a list that owns its objects, a
// bit set over an index range, and a quicksort driven by callbacks. None of them locks.
#pragma once
#include <stdint.h>

#include "myObject.h"
#include "myString.h"

class TmyBuffer : public TmyObject {
 public:
  TmyBuffer();
  TmyBuffer(uint32_t initial, uint32_t maximum);
  ~TmyBuffer() override;

  virtual uint32_t SetCapacity(uint32_t n);
  virtual uint32_t SetSize(uint32_t n);
  // Removes count bytes at position; a range past the size cuts the tail.
  virtual int Erase(uint32_t position, uint32_t count);
  virtual uint32_t GetSize() const { return size; }
  virtual uint32_t GetMaxSize() const { return maximum; }
  virtual uint32_t GetCapacity() const { return capacity; }
  virtual uint32_t GetFree() const { return capacity - size; }

  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint32_t size = 0;
  uint32_t maximum = 0;  // 0 = none
  uint32_t minimum = 0;  // 0 = none
};

// Items are 32 bits: the application is a 32-bit program.
using TmyListItem = void*;
static_assert(sizeof(TmyListItem) == 4, "list items are 32-bit pointers");

class TmyList : public TmyBuffer {
 public:
  TmyList();
  TmyList(uint32_t initial_items, uint32_t maximum_items);
  ~TmyList() override;

  // The index used, or -1 when the list is full; an index beyond the count appends.
  virtual int InsertAt(TmyListItem item, int index);
  // The removed item, or null for an index not below the count.
  virtual TmyListItem RemoveAt(int index);

  void Clear();
  uint32_t Count() const { return size / sizeof(TmyListItem); }
  TmyListItem Item(int index) const;  // null for an index not below the count
  TmyListItem* Items() const { return reinterpret_cast<TmyListItem*>(data); }
  int IndexOf(TmyListItem item) const;
};

class TmyStringList : public TmyList {
 public:
  TmyStringList(uint32_t initial_items = 0, uint32_t maximum_items = 0);
  ~TmyStringList() override;

  TmyListItem RemoveAt(int index) override;
  virtual int InsertString(TmyString text, int index);

  TmyString String(int index) const;  // empty for an index not below the count
  // Called with the list after every change.
  TmyCallback<TmyStringList*> ChangeEvent;

 private:
  struct holder {
    TmyString text;
  };
};

template <class T>
class TmyTypeList : public TmyList {
 public:
  TmyTypeList(uint32_t initial_items = 0, uint32_t maximum_items = 0)
      : TmyList(initial_items, maximum_items) {}
  ~TmyTypeList() override {
    for (int i = int(Count()) - 1; i >= 0; --i) delete static_cast<T*>(TmyList::RemoveAt(i));
  }
  TmyListItem RemoveAt(int index) override {
    delete Detach(index);
    return nullptr;
  }
  T* Detach(int index) { return static_cast<T*>(TmyList::RemoveAt(index)); }
  T* At(int index) const { return static_cast<T*>(Item(index)); }
};

class TmySet : public TmyObject {
 public:
  // Sized for n indexes (n / 32 + 1 words) over lowest..highest.
  explicit TmySet(uint32_t n = 1024, uint32_t lowest = 0, uint32_t highest = 1024);
  ~TmySet() override;

  void Init(uint32_t n);  // throws 0 above 1,048,576 indexes
  int Test(uint32_t i) const;
  void Set(uint32_t i);
  void Clear(uint32_t i);
  int32_t FirstFree() const;  // -1 when none is free in range

  uintptr_t bits = 0;  // the word itself below 2 words, else the word array
  uint32_t word_count = 0;
  uint32_t lowest_index;
  uint32_t highest_index;

 private:
  uint32_t* words();
  const uint32_t* words() const;
  bool Locate(uint32_t i, uint32_t* word, uint32_t* bit) const;
};

// compare(context, a, b): non-zero when element a must come before element b.
using TmySortCompare = int (*)(void* context, int a, int b);
using TmySortSwap = void (*)(void* context, int a, int b);
void QuickSort(void* context, TmySortCompare compare, TmySortSwap swap, int high, int low,
               bool descending);

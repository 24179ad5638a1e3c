// Appearance values shared copy-on-write between controls: a child starts with its parent's
// record; a control that changes one of its own values gets a private copy first; a change
// made through the record reaches and repaints every control that shares it.
#pragma once
#include <stdint.h>

#include "myList.h"
#include "myString.h"

class TmyControl;

enum : int {
  kStyleBackColor = 0,
  kStyleTextBackColor = 1,
  kStyleTextColor = 2,
  kStyleDisabledTextColor = 3,
  kStyleFrameWidth = 4,
  kStyleFrameStyle = 5,
  kStyleFrameShade = 6,
  kStyleTextShadow = 7,
  kStyleAccentColor = 8,
  kStyleDefaultValueCount = 9,
};

struct TmyStyleRef;

struct TmyStyle {
  TmyString name;
  TmyList controls;  // the controls sharing the record, in joining order
  uint32_t value_count = 0;
  int32_t* values = nullptr;

  TmyStyle();
  ~TmyStyle();
  int32_t Value(int index) const {
    return uint32_t(index) < value_count ? values[index] : 0;
  }
  // With unshare, a record shared with others is copied first and only the owner repaints.
  static void SetValue(TmyStyleRef* handle, int index, int32_t value, bool unshare);
};

// While one lives (UI thread), changed controls are repainted once when the last one ends
// instead of at every value: a scheme change sets several values on hundreds of controls,
// and a windowed control's repaint is a round of window-manager calls.
class TmyStyleBatch {
 public:
  TmyStyleBatch();
  ~TmyStyleBatch();
  TmyStyleBatch(const TmyStyleBatch&) = delete;
  TmyStyleBatch& operator=(const TmyStyleBatch&) = delete;

  // False when no batch is open: the caller repaints at once.
  static bool Defer(TmyControl* control);
  // A control being destroyed leaves the pending list.
  static void Forget(TmyControl* control);
};

struct TmyStyleRef {
  explicit TmyStyleRef(TmyStyleRef* source = nullptr);
  ~TmyStyleRef();
  TmyStyleRef(const TmyStyleRef&) = delete;
  TmyStyleRef& operator=(const TmyStyleRef&) = delete;

  void SetOwner(TmyControl* control);
  void ShareFrom(TmyStyleRef* source);
  void Unshare();
  // Gives the record at least count values (new ones 0); private first unless told not to.
  void Enlarge(uint32_t count, bool unshare = true);
  int32_t Value(int index) const { return record->Value(index); }

  TmyControl* owner = nullptr;
  TmyStyle* record = nullptr;

 private:
  void Leave();
};

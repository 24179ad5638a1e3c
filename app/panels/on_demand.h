// A part of a panel that is made the first time anything reaches it: reading the pointer
// (->, or converting it to T*) runs the owner's maker once; Made() and comparisons look
// without making. Copies reach the same part as the original.
#pragma once

template <class Owner, class T>
class OnDemand {
 public:
  using Maker = void (Owner::*)();
  OnDemand(Owner* owner, Maker maker) : origin_(this), owner_(owner), maker_(maker) {}
  OnDemand(const OnDemand& other) : origin_(other.origin_), owner_(other.owner_), maker_(other.maker_) {}
  OnDemand& operator=(const OnDemand&) = delete;
  // Set by the maker.
  OnDemand& operator=(T* made) {
    origin_->made_ = made;
    return *this;
  }
  T* Get() const {
    OnDemand* o = origin_;
    if (!o->made_ && o->owner_ && !o->making_) {
      o->making_ = true;
      (o->owner_->*o->maker_)();
      o->making_ = false;
    }
    return o->made_;
  }
  T* Made() const { return origin_->made_; }
  T* operator->() const { return Get(); }
  operator T*() const { return Get(); }
  explicit operator bool() const { return Made() != nullptr; }
  // No more making: the owner goes.
  void Close() { origin_->owner_ = nullptr; }

  template <class U>
  friend bool operator==(U* a, const OnDemand& b) { return a == b.Made(); }
  template <class U>
  friend bool operator==(const OnDemand& b, U* a) { return a == b.Made(); }
  template <class U>
  friend bool operator!=(U* a, const OnDemand& b) { return a != b.Made(); }
  template <class U>
  friend bool operator!=(const OnDemand& b, U* a) { return a != b.Made(); }

 private:
  OnDemand* origin_;
  Owner* owner_;
  Maker maker_;
  T* made_ = nullptr;
  bool making_ = false;
};

// Reference count shared by the library's objects; atomic, since clients may hand an
// object to another thread.
#pragma once
#include <atomic>
#include <cstdint>

namespace mlv {

class RefCounted {
 protected:
  uint32_t add_ref() { return count_.fetch_add(1) + 1; }
  uint32_t drop_ref() { return count_.fetch_sub(1) - 1; }

 private:
  std::atomic<uint32_t> count_{1};
};

}  // namespace mlv

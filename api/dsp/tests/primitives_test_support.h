// Helpers of the primitives' tests: 32-byte aligned buffers, and the forced feature byte
// that makes every processor form run on this machine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dsp/cpu_features.h"
#include "dsp/fm_level_kernels.h"
#include "dsp/vector_ops.h"
#include "support/misaligned_stack.h"
#include "support/processor_forms.h"

namespace primitives_test {

template <typename T>
struct aligned_allocator {
  using value_type = T;
  aligned_allocator() = default;
  template <typename U>
  aligned_allocator(const aligned_allocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(32))); }
  void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t(32)); }
  bool operator==(const aligned_allocator&) const { return true; }
};
template <typename T>
using aligned_vector = std::vector<T, aligned_allocator<T>>;

// What this processor has, without touching cpu_features.
inline uint8_t machine_features() { return cpu_features_from(read_cpuid_report()); }

// Sets cpu_features and refills the tables that read it; restores both when it goes.
class forced_features {
 public:
  explicit forced_features(uint8_t f) : saved_(cpu_features) {
    cpu_features = f;
    refill();
  }
  ~forced_features() {
    cpu_features = saved_;
    refill();
  }
  forced_features(const forced_features&) = delete;
  forced_features& operator=(const forced_features&) = delete;

 private:
  static void refill() {
    select_vector_ops();
    select_fm_level_kernels();
  }
  uint8_t saved_;
};

constexpr uint8_t sse_to_sse2 = cpu_mmx | cpu_sse | cpu_sse2;
constexpr uint8_t up_to_sse3 = sse_to_sse2 | cpu_sse3 | cpu_ssse3;
constexpr uint8_t up_to_avx = up_to_sse3 | cpu_avx;

// One processor form, as the feature byte that selects it.
struct form {
  const char* name;
  uint8_t features;
};

// The instruction sets of a feature byte, as the host's processor flags name them.
inline std::string sets_of(uint8_t features) {
  static const std::pair<uint8_t, const char*> names[] = {
      {cpu_mmx, "mmx"}, {cpu_sse, "sse"},   {cpu_sse2, "sse2"}, {cpu_sse3, "sse3"},
      {cpu_ssse3, "ssse3"}, {cpu_avx, "avx"}, {cpu_avx2, "avx2"}, {cpu_fma3, "fma"}};
  std::string sets;
  for (const auto& [bit, name] : names)
    if (features & bit) sets += sets.empty() ? name : std::string(" ") + name;
  return sets;
}

// True when this machine runs a form that needs `features`; otherwise the form's skip is
// reported (or its failure, where the host has those sets: support/processor_forms.h).
inline bool form_available(const char* name, uint8_t features) {
  if ((machine_features() & features) == features) return true;
  halvex_test::report_form_left_out(name, sets_of(features));
  return false;
}
inline bool form_available(const form& f) { return form_available(f.name, f.features); }

// Lists a suite's forms for the banner at its start.
template <class Forms>
bool list_forms(const char* suite, const Forms& forms) {
  std::vector<halvex_test::listed_form> listed;
  for (const auto& f : forms) {
    const uint8_t needs = f.features;
    listed.push_back({f.name, [needs] { return (machine_features() & needs) == needs; }, sets_of(needs)});
  }
  return halvex_test::list_forms(suite, std::move(listed));
}

// Runs fn with cpu_features forced to the form's byte. AVX forms run once per stack offset
// within 32 bytes as well, since the Windows stack gives no 32-byte alignment. Returns false
// (and runs nothing, reporting the form's skip) when this machine lacks its instruction sets.
inline bool run_form(const form& f, const std::function<void()>& fn) {
  if (!form_available(f)) return false;
  forced_features forced(f.features);
  if (f.features & cpu_avx) halvex_test::run_on_misaligned_stack(fn);
  else fn();
  return true;
}

}  // namespace primitives_test

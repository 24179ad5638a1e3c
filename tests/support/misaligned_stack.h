// Runs a callable on a thread once for each stack offset within a 32-byte boundary, so
// that at every call depth some run has its stack off the alignment that SSE or AVX
// spills would need. Vector code must not fault in any of them.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <set>
#include <thread>

#include "support/test_watch.h"

namespace halvex_test {

inline uintptr_t current_stack_pointer() {
  uintptr_t sp;
#if defined(__x86_64__)
  asm volatile("mov %%rsp, %0" : "=r"(sp));
#else
  asm volatile("mov %%esp, %0" : "=r"(sp));
#endif
  return sp;
}

namespace detail {
struct call_record {
  const std::function<void()>* fn;
  uintptr_t sp_seen;
  std::exception_ptr error;
};

extern "C" __attribute__((noinline, used)) inline void halvex_misaligned_entry(call_record* rec) {
  rec->sp_seen = current_stack_pointer();
  try {
    (*rec->fn)();
  } catch (...) {
    rec->error = std::current_exception();
  }
}

inline void call_with_offset(call_record* rec, uintptr_t pad) {
#if defined(__x86_64__)
  // The x64 ABI's 16 bytes are relied on by system code, so only 16-byte steps.
  volatile char* p = static_cast<volatile char*>(__builtin_alloca(pad + 16));
  p[0] = 0;
  halvex_misaligned_entry(rec);
  asm volatile("" ::: "memory");
#else
  // x86-32 Windows promises 4 bytes only; shift by any multiple of 4.
  uintptr_t base = current_stack_pointer() & 31;
  uintptr_t shift = ((base - pad) & 31) + 32;
  asm volatile(
      "sub %[shift], %%esp\n\t"
      "push %[arg]\n\t"
      "call *%[fn]\n\t"
      "add $4, %%esp\n\t"
      "add %[shift], %%esp\n\t"
      :
      : [shift] "r"(shift), [arg] "r"(rec), [fn] "r"(&halvex_misaligned_entry)
      : "eax", "ecx", "edx", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5",
        "xmm6", "xmm7");
#endif
}
}  // namespace detail

// Returns the residues (mod 32) of the stack pointer seen in the entry frame of each run;
// rethrows the first exception of the callable.
inline std::set<uintptr_t> run_on_misaligned_stack(const std::function<void()>& fn) {
  std::set<uintptr_t> residues;
  std::exception_ptr error;
  std::thread t([&] {
#if defined(__x86_64__)
    const uintptr_t step = 16;
#else
    const uintptr_t step = 4;
#endif
    for (uintptr_t pad = 0; pad < 32 && !error; pad += step) {
      detail::call_record rec{&fn, 0, nullptr};
      detail::call_with_offset(&rec, pad);
      residues.insert(rec.sp_seen & 31);
      error = rec.error;
    }
  });
  halvex_test::Join(t, "the thread on the misaligned stack");
  if (error) std::rethrow_exception(error);
  return residues;
}

}  // namespace halvex_test

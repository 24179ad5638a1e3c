// Throughput of the DDC1 block conversions (int16 and int32 I/Q to float) per form, on
// blocks of 8,192 complex samples, into a second buffer and in place as the stream does.
#include <cstdio>
#include <cstring>
#include <new>

#include "bench.h"
#include "dsp/cpu_features.h"
#include "dsp/vector_ops.h"

namespace {

constexpr size_t block = 8192;
constexpr double fm_range_rate = 25e6;

struct form {
  const char* name;
  void (*int16_iq_to_float)(float*, const int16_t*, size_t);
  void (*int32_to_float)(float*, const int32_t*, size_t);
  // Bits of cpu_features that must all be set before the form may be called; 0 passes on every
  // processor.
  uint8_t needs;
};

// The forms are called straight from this table, so the benchmark does not depend on which one the
// library has selected and leaves that selection alone.
const form forms[] = {
    {"scalar", vector_forms::int16_iq_to_float_scalar, vector_forms::int32_to_float_scalar, 0},
    {"sse", vector_forms::int16_iq_to_float_sse, vector_forms::int32_to_float_sse, cpu_sse2},
    {"avx", vector_forms::int16_iq_to_float_avx, vector_forms::int32_to_float_avx, cpu_avx},
};

void report(const char* name, const char* what, double seconds) {
  const double rate = double(block) / seconds;
  std::printf("%-7s %-26s %8.1f Msamples/s  %6.2f x 25 Msps\n", name, what, rate * 1e-6, rate / fm_range_rate);
}

HALVEX_BENCH(conversions) {
  auto* in16 = static_cast<int16_t*>(::operator new(2 * block * sizeof(int16_t), std::align_val_t(32)));
  auto* in32 = static_cast<int32_t*>(::operator new(2 * block * sizeof(int32_t), std::align_val_t(32)));
  auto* out = static_cast<float*>(::operator new(2 * block * sizeof(float), std::align_val_t(32)));
  for (size_t i = 0; i < 2 * block; ++i) {
    // The narrowing spreads the values over both signs: i = 5 gives 39,595, which is stored as
    // -25,941.
    in16[i] = int16_t(i * 7919);
    in32[i] = int32_t(i * 2654435761u);
  }
  for (const auto& f : forms) {
    if ((cpu_features & f.needs) != f.needs) {
      std::printf("%-7s not supported here\n", f.name);
      continue;
    }
    report(f.name, "int16_iq_to_float", halvex_bench::best_seconds_per_call([&] { f.int16_iq_to_float(out, in16, block); }));
    // Timing does not depend on the values, so the buffer is converted again and again.
    std::memcpy(out, in16, 2 * block * sizeof(int16_t));
    // The int16 input fills just the first half of out, 32,768 of 65,536 bytes, and the floats are
    // twice as wide, so a form run in place must not write over pairs it has yet to read. After
    // the first call the input is the bits of earlier results.
    report(f.name, "int16_iq_to_float in place", halvex_bench::best_seconds_per_call([&] {
             f.int16_iq_to_float(out, reinterpret_cast<const int16_t*>(out), block);
           }));
    report(f.name, "int32_to_float", halvex_bench::best_seconds_per_call([&] { f.int32_to_float(out, in32, block); }));
    // Here input and output values are both four bytes wide, so each result takes the place of its
    // own input.
    report(f.name, "int32_to_float in place", halvex_bench::best_seconds_per_call([&] {
             f.int32_to_float(out, reinterpret_cast<const int32_t*>(out), block);
           }));
  }
  ::operator delete(in16, std::align_val_t(32));
  ::operator delete(in32, std::align_val_t(32));
  ::operator delete(out, std::align_val_t(32));
}

}  // namespace

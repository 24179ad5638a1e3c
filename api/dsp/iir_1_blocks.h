// The block loops of the one-pole smoothers, shared by the portable and the AVX translation
// units. C is the number of components per sample (1 real, 2 complex). Internal linkage, so
// each unit keeps the copy compiled with its own flags.
#pragma once
#include <cstddef>

namespace iir_1_blocks {

// The block loops as one translation unit compiled them.
template <int C>
struct table {
  void (*update_minmax)(float a, float b, float* y, const float* in, size_t n, float* mn, float* mx);
  void (*update)(float a, float b, float* y, const float* in, size_t n);
  void (*filter_minmax)(float a, float b, float* y, float* out, const float* in, size_t n, float* mn, float* mx);
  void (*filter)(float a, float b, float* y, float* out, const float* in, size_t n);
  void (*subtract_minmax)(float a, float b, float* y, float* io, const float* in, size_t n, float* mn, float* mx);
  void (*subtract)(float a, float b, float* y, float* io, const float* in, size_t n);
};

extern const table<1> avx_real;
extern const table<2> avx_complex;

namespace {

enum class store { none, output, difference };

// One pass: each input is read (and tracked) before its output is stored, so in and the
// output may be the same buffer; the extremes are those of the inputs.
template <int C, store S, bool Track>
void run(float a, float b, float* state, float* out, const float* in, size_t n, float* mn, float* mx) {
  if (Track && n == 0) return;  // no input to take the extremes from
  float y[C], lo[C], hi[C];
  for (int c = 0; c < C; ++c) {
    y[c] = state[c];
    if (Track) lo[c] = hi[c] = in[c];
  }
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < C; ++c) {
      const float x = in[C * i + c];
      if (Track) {
        if (x < lo[c]) lo[c] = x;
        else if (x > hi[c]) hi[c] = x;
      }
      const float ax = a * x, by = b * y[c];
      y[c] = ax + by;
      if (S == store::output) out[C * i + c] = y[c];
      if (S == store::difference) out[C * i + c] = out[C * i + c] - y[c];
    }
  }
  for (int c = 0; c < C; ++c) {
    state[c] = y[c];
    if (Track) {
      mn[c] = lo[c];
      mx[c] = hi[c];
    }
  }
}

template <int C>
constexpr table<C> make_table() {
  return {
      [](float a, float b, float* y, const float* in, size_t n, float* mn, float* mx) {
        run<C, store::none, true>(a, b, y, nullptr, in, n, mn, mx);
      },
      [](float a, float b, float* y, const float* in, size_t n) {
        run<C, store::none, false>(a, b, y, nullptr, in, n, nullptr, nullptr);
      },
      [](float a, float b, float* y, float* out, const float* in, size_t n, float* mn, float* mx) {
        run<C, store::output, true>(a, b, y, out, in, n, mn, mx);
      },
      [](float a, float b, float* y, float* out, const float* in, size_t n) {
        run<C, store::output, false>(a, b, y, out, in, n, nullptr, nullptr);
      },
      [](float a, float b, float* y, float* io, const float* in, size_t n, float* mn, float* mx) {
        run<C, store::difference, true>(a, b, y, io, in, n, mn, mx);
      },
      [](float a, float b, float* y, float* io, const float* in, size_t n) {
        run<C, store::difference, false>(a, b, y, io, in, n, nullptr, nullptr);
      },
  };
}

}  // namespace
}  // namespace iir_1_blocks

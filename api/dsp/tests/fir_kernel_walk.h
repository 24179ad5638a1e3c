// Walks kernel members over the grid: a filter record with random taps for a (T, L, M),
// inputs that end at a guard page, and the member's run compared with a reference order.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dsp/tests/fir_test_support.h"

namespace fir_test {

template <class S>
constexpr unsigned floats_in = sizeof(S) / sizeof(float);

// A designed filter with random taps. The record is designed with whatever selectors are
// installed; walks call members directly.
template <class S>
struct test_filter {
  test_filter(uint64_t T, uint64_t L, uint64_t M, uint32_t seed)
      : shape(random_floats(T * L, seed), uint32_t(L), uint32_t(M)) {
    f.attach_shape(&shape);
    design_ok = f.design();
  }
  tap_shape shape;
  fir_filter<S> f;
  bool design_ok = false;
};

struct walk_case {
  uint64_t T, L, M;
  int64_t phase;  // the phase the member starts from
  std::string name() const {
    return "T=" + std::to_string(T) + " L=" + std::to_string(L) + " M=" + std::to_string(M) +
           " phase=" + std::to_string(phase);
  }
};

// Tap counts around every boundary of the grid, each in the three modes, with phases that
// are valid between calls.
inline std::vector<walk_case> walk_cases() {
  std::vector<uint64_t> taps = {4, 6, 94, 100, 104, 108, 140};
  for (uint64_t t = 8; t <= 96; t += 4) taps.push_back(t);
  std::vector<walk_case> cases;
  for (uint64_t t : taps) {
    cases.push_back({t, 1, 1, 0});
    cases.push_back({t, 1, 2, 1});
    cases.push_back({t, 1, 5, 3});
    cases.push_back({t, 1, 4, 0});
    cases.push_back({t, 2, 1, 0});
    cases.push_back({t, 3, 5, -int64_t(t)});
    cases.push_back({t, 48, 25, -int64_t(7 * t)});
  }
  return cases;
}

template <class S>
struct member_run {
  std::vector<float> out;
  uint64_t result = 0;
  int64_t phase = 0;
};

// Runs `kernel` on `count` steps of `input` (count + T - 1 samples, placed so the last
// one ends at a guard page) from the case's phase; in place when asked.
template <class S>
member_run<S> run_member(fir_kernel_fn<S> kernel, fir_filter<S>& f, const walk_case& c,
                         const std::vector<float>& input, uint64_t count, bool in_place) {
  constexpr unsigned F = floats_in<S>;
  const uint64_t samples = count + c.T - 1;
  const uint64_t room = (count * c.L + c.M - 1) / c.M + 1;
  member_run<S> r;
  f.phase = c.phase;
  if (in_place) {
    std::vector<float> buf(std::max(room, samples) * F);
    std::copy(input.begin(), input.begin() + samples * F, buf.begin());
    r.result = kernel(&f, reinterpret_cast<S*>(buf.data()), reinterpret_cast<const S*>(buf.data()), count);
    buf.resize(r.result * F);
    r.out = buf;
  } else {
    guarded_floats in(samples * F);
    std::copy(input.begin(), input.begin() + samples * F, in.data());
    std::vector<float> out(room * F + 16, -777.0f);
    r.result = kernel(&f, reinterpret_cast<S*>(out.data()), reinterpret_cast<const S*>(in.data()), count);
    for (size_t i = r.result * F; i < out.size(); ++i)
      if (out[i] != -777.0f) ADD_FAILURE() << "written past the result at " << i << " " << c.name();
    out.resize(r.result * F);
    r.out = out;
  }
  r.phase = f.phase;
  return r;
}

// The reference run of a case in a given order.
template <class S, class Dot>
member_run<S> run_reference(const fir_filter<S>& f, const walk_case& c,
                            const std::vector<float>& input, uint64_t count, Dot dot) {
  reference_record rec{f.L, f.M, f.taps_per_phase, f.N, c.phase, f.coefficients};
  member_run<S> r;
  r.out = reference_run(rec, input.data(), count, floats_in<S>, dot);
  r.result = r.out.size() / floats_in<S>;
  r.phase = rec.phase;
  return r;
}

}  // namespace fir_test

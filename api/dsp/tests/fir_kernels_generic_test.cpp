/*
 * Checks the members the generic selectors hand out, along with their output counts, the phase
 * they leave behind and their branch order. A filter is designed first, a member is then selected
 * for it, and the member runs directly on the filter record, reading its coefficients and moving
 * its phase on. The wide walk compares each run with a plain reference in the portable summing
 * order. The other tests use hand-worked counts, constant branches, NaN in unused coefficients and
 * the general members as their yardsticks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/fir_kernels.h"
#include "dsp/tests/fir_kernel_walk.h"

namespace {

using namespace fir_test;
namespace generic = fir_kernels::generic;

template <class S>
fir_kernel_fn<S> generic_member(const fir_filter<S>& f) {
  // The branch not taken is discarded at compile time, so each selector is only instantiated with
  // its own sample type.
  if constexpr (floats_in<S> == 1)
    return generic::select_real(&f);
  else
    return generic::select_complex(&f);
}

template <class S>
void walk_generic() {
  constexpr unsigned F = floats_in<S>;
  // An odd count leaves some decimators in mid-stride: M = 4 from phase 0 puts outputs at 0, 4,
  // ..., 36, so 10 of them, and ends with phase 40 - 37 = 3.
  const uint64_t count = 37;
  for (const auto& c : walk_cases()) {
    test_filter<S> t(c.T, c.L, c.M, uint32_t(c.T * 131 + c.L * 7 + c.M));
    ASSERT_TRUE(t.design_ok) << c.name();
    const auto input = random_floats((count + c.T - 1) * F, uint32_t(c.T + 1000 * c.M));
    const auto k = generic_member(t.f);
    const auto got = run_member(k, t.f, c, input, count, false);
    // The reference starts from the case's phase, not from the record's, which the run above has
    // already moved.
    const auto want = run_reference(t.f, c, input, count, portable_dot);
    EXPECT_EQ(got.result, want.result) << c.name();
    EXPECT_EQ(got.phase, want.phase) << c.name();
    EXPECT_TRUE(same_bits(got.out, want.out)) << c.name() << (F == 2 ? " complex" : " real");
    // With L <= M a step yields at most one output, so writing never overtakes the start of the
    // next window; with L > M it would overwrite input still to be read.
    if (c.L <= c.M) {
      const auto in_place = run_member(k, t.f, c, input, count, true);
      EXPECT_TRUE(same_bits(in_place.out, got.out)) << "in place " << c.name();
    }
  }
}

TEST(GenericKernels, EveryMemberSumsInThePortableOrderBitForBit) {
  walk_generic<float>();
  walk_generic<float[2]>();
}

// Decimation carries the samples still to skip: 10 samples by 4 put outputs at 0, 4 and 8, leaving
// 12 - 10 = 2. Resampling adds T * L per step and takes off T * M per output: for 2/3 with T = 8,
// 0 + 16 - 24 = -8.
TEST(GenericKernels, CountsAndPhases) {
  struct Case {
    const char* what;
    uint64_t L, M;
    int64_t phase;
    uint64_t count;
    uint64_t outputs;
    int64_t phase_after;
  } cases[] = {
      {"filter, count 0", 1, 1, 0, 0, 0, 0},
      {"decimate, count 0", 1, 4, 3, 0, 0, 3},
      {"resample, count 0", 2, 3, -8, 0, 0, -8},
      {"decimate by 8 from phase 5, count 3", 1, 8, 5, 3, 0, 2},
      {"decimate by 4, count 10", 1, 4, 0, 10, 3, 2},
      {"decimate by 4 from phase 2, count 10", 1, 4, 2, 10, 2, 0},
      {"resample 2/1, count 5", 2, 1, 0, 5, 10, 0},
      {"resample 2/3, one step", 2, 3, 0, 1, 1, -8},
      {"resample 2/3, two steps", 2, 3, 0, 2, 2, -16},
      {"resample 2/3, three steps", 2, 3, 0, 3, 2, 0},
      {"resample 48/25, 25 steps", 48, 25, 0, 25, 48, 0},
  };
  for (const auto& c : cases) {
    test_filter<float> t(8, c.L, c.M, 3);
    ASSERT_TRUE(t.design_ok);
    std::vector<float> in(c.count + 8, 1.0f), out(200, 0.0f);
    t.f.phase = c.phase;
    EXPECT_EQ(generic::select_real(&t.f)(&t.f, out.data(), in.data(), c.count), c.outputs) << c.what;
    EXPECT_EQ(t.f.phase, c.phase_after) << c.what;
  }
}

TEST(GenericKernels, ResamplingTakesBranchesFromTheTopDown) {
  // Branch b of L = 2 is the constant b + 1 in its first tap; an impulse at the window's
  // start shows which branch each output used.
  struct Case {
    uint64_t L, M;
    std::vector<float> expected;
  } cases[] = {
      {2, 1, {2, 1, 2, 1}},  // two outputs per step: branch 1, then branch 0
      {2, 3, {2, 1}},        // step 0: branch 1; step 1: branch 0; step 2: none
  };
  for (const auto& c : cases) {
    std::vector<float> taps(8 * c.L, 0.0f);
    for (uint64_t b = 0; b < c.L; ++b) taps[b] = float(b + 1);  // tap 0 of branch b
    tap_shape shape(taps, uint32_t(c.L), uint32_t(c.M));
    fir_filter<float> f;
    f.attach_shape(&shape);
    ASSERT_TRUE(f.design());
    // With every input at 1, an output equals the sum of its branch's taps, which is b + 1.
    std::vector<float> in(3 + 7, 1.0f), out(8, 0.0f);
    const uint64_t n = generic::select_real(&f)(&f, out.data(), in.data(), c.L == 2 && c.M == 1 ? 2 : 3);
    out.resize(n);
    EXPECT_EQ(out, c.expected) << c.L << "/" << c.M;
  }
}

TEST(GenericKernels, ComplexMembersReadOnlyTheFirstCopyOfEachTap) {
  for (uint64_t T : {4u, 12u, 48u, 100u}) {
    test_filter<float[2]> t(T, 1, 1, 9);
    ASSERT_TRUE(t.design_ok);
    const walk_case c{T, 1, 1, 0};
    const auto input = random_floats((20 + T - 1) * 2, 4);
    const auto k = generic::select_complex(&t.f);
    const auto before = run_member(k, t.f, c, input, 20, false);
    // Complex taps are stored twice in a row; a single read of a second copy would turn the sum
    // into NaN and change the output bits.
    for (uint64_t i = 0; i < T; ++i) t.f.coefficients[2 * i + 1] = std::numeric_limits<float>::quiet_NaN();
    const auto after = run_member(k, t.f, c, input, 20, false);
    EXPECT_TRUE(same_bits(before.out, after.out)) << T;
  }
}

TEST(GenericKernels, FixedCasesAgreeWithTheGeneralMember) {
  // The general member starts its sum at zero: only the sign of a zero output may differ.
  for (uint64_t T = 8; T <= 96; T += 4) {
    for (uint64_t M : {1u, 3u}) {
      test_filter<float> t(T, 1, M, uint32_t(T));
      test_filter<float[2]> tc(T, 1, M, uint32_t(T));
      const walk_case c{T, 1, M, 0};
      const auto input = random_floats((30 + T - 1) * 2, uint32_t(T + 5));
      const auto fixed = run_member(generic::select_real(&t.f), t.f, c, input, 30, false);
      const auto general = run_member(M == 1 ? &generic::real_filter_general : &generic::real_decimate_general,
                                      t.f, c, input, 30, false);
      // A bit comparison tells -0 from +0, so this relies on the random data giving no zero
      // output.
      EXPECT_TRUE(same_bits(fixed.out, general.out)) << T << " " << M;
      const auto cfixed = run_member(generic::select_complex(&tc.f), tc.f, c, input, 30, false);
      const auto cgeneral = run_member(M == 1 ? &generic::complex_filter_general : &generic::complex_decimate_general,
                                       tc.f, c, input, 30, false);
      EXPECT_TRUE(same_bits(cfixed.out, cgeneral.out)) << T << " " << M;
    }
  }
}

}  // namespace

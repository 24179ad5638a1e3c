/*
 * Checks the SSE, AVX and FMA3 members of the FIR grid against two references: the scalar
 * emulation, which must match bit for bit, and the portable member, which must match within a
 * rounding bound or exactly on small integers. Other tests compare selector addresses with the
 * grid, or run the members on impulses, shifted buffers, split streams and misaligned stacks.
 * Tests that execute a family first ask whether the processor can run it. The fixture restores the
 * global feature byte and selector table after each test, because some tests overwrite them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/cpu_features.h"
#include "dsp/kernels/fir_kernels_vector.h"
#include "dsp/kernels/tests/fir_family_emulation.h"
#include "dsp/tests/fir_kernel_walk.h"
#include "dsp/tests/primitives_test_support.h"
#include "support/misaligned_stack.h"

namespace {

using namespace fir_test;
namespace fk = fir_kernels;

struct family {
  const char* name;
  family_id id;
  fir_kernel_selector_fn<float> real;
  fir_kernel_selector_fn<float[2]> complex;
  // Feature bits the family needs, all of them together: avx_fma3 asks for both AVX and FMA3.
  uint8_t needs;
};

// The order matters to the shared-cell test, which takes the avx_fma3 entry as families[2].
const family families[] = {
    {"sse", family_id::sse, &fk::sse::select_real, &fk::sse::select_complex, cpu_sse},
    {"avx", family_id::avx, &fk::avx::select_real, &fk::avx::select_complex, cpu_avx},
    {"avx_fma3", family_id::avx_fma3, &fk::avx_fma3::select_real, &fk::avx_fma3::select_complex,
     cpu_avx | cpu_fma3},
};

// Every family runs here only where this processor has its instruction set; the others are
// reported as skips.
[[maybe_unused]] const bool listed = [] {
  // This runs as the initializer of a namespace-scope constant, so the forms are listed without
  // any test having to call it. It reads families, which is defined above it.
  std::vector<primitives_test::form> forms;
  for (const family& f : families) forms.push_back({f.name, f.needs});
  return primitives_test::list_forms("FirFamilies", forms);
}();

class FirFamilies : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_features_ = cpu_features;
    detect_cpu_features();
  }
  // The feature byte goes back first because the table init chooses the selectors from it. In the
  // other order the table would still follow the features a test had forced.
  void TearDown() override {
    cpu_features = saved_features_;
    fir_kernel_table_init();
  }
  bool runs(const family& f) const { return primitives_test::form_available(f.name, f.needs); }
  uint8_t saved_features_ = 0;
};

// The selector reads the filter's taps per phase, L and M, so these must be set before the call.
// The branch has to be if constexpr, since each selector accepts only its own filter type.
template <class S>
fir_kernel_fn<S> member_of(const family& fam, const fir_filter<S>& f) {
  if constexpr (floats_in<S> == 1)
    return fam.real(&f);
  else
    return fam.complex(&f);
}

template <class S>
fir_kernel_fn<S> generic_member(const fir_filter<S>& f) {
  if constexpr (floats_in<S> == 1)
    return fk::generic::select_real(&f);
  else
    return fk::generic::select_complex(&f);
}

// Bound on |family - portable| for one output: both round each product and each of about
// T additions, so each differs from the exact sum by at most (T + 1) u sum |products|.
template <class S>
std::vector<double> rounding_bounds(const fir_filter<S>& f, const walk_case& c,
                                    const std::vector<float>& input, uint64_t count) {
  constexpr unsigned F = floats_in<S>;
  std::vector<float> abs_in(input.size()), abs_h(f.N * F);
  for (size_t i = 0; i < input.size(); ++i) abs_in[i] = std::fabs(input[i]);
  for (size_t i = 0; i < abs_h.size(); ++i) abs_h[i] = std::fabs(f.coefficients[i]);
  reference_record rec{f.L, f.M, f.taps_per_phase, f.N, c.phase, abs_h.data()};
  // Running the portable sum over absolute inputs and absolute coefficients yields, for each
  // output float, the sum of |products| that scales its rounding error.
  const auto magnitudes = reference_run(rec, abs_in.data(), count, F, portable_dot);
  std::vector<double> b(magnitudes.size());
  const double u = std::ldexp(1.0, -24);
  // The factor 2 covers the errors of both members, and T + 2 together with 1.01 leaves room for
  // the rounding in the magnitudes themselves. For T = 4 the bound is 2 * 6 * 2^-24 * 1.01, about
  // 7.2e-7 times the magnitude.
  for (size_t i = 0; i < b.size(); ++i) b[i] = 2.0 * double(c.T + 2) * u * magnitudes[i] * 1.01;
  return b;
}

// Runs each walk case through the family member, the portable member and the emulation on the same
// input. Results and end phases must equal the portable ones, output bits must equal the emulated
// ones, and values must stay within the bound of the portable ones.
template <class S>
void walk_family(const family& fam) {
  constexpr unsigned F = floats_in<S>;
  const uint64_t count = 41;
  for (const auto& c : walk_cases()) {
    test_filter<S> t(c.T, c.L, c.M, uint32_t(c.T * 17 + c.L * 3 + c.M));
    ASSERT_TRUE(t.design_ok) << c.name();
    // The last possible window starts at sample 40 and reads T samples, which makes 40 + T
    // samples, or count + T - 1.
    const auto input = random_floats((count + c.T - 1) * F, uint32_t(c.T * 5 + c.M));
    const auto k = member_of(fam, t.f);
    const std::string what = std::string(fam.name) + (F == 2 ? " complex " : " real ") + c.name();
    const auto got = run_member(k, t.f, c, input, count, false);
    const auto portable = run_member(generic_member(t.f), t.f, c, input, count, false);
    const unsigned mode = fk::mode_of(c.L, c.M);
    const auto emulated = run_reference(t.f, c, input, count,
                                        [&](const float* x, const float* h, float* o, unsigned f, uint64_t taps) {
                                          emulate_dot(fam.id, mode, x, h, o, f, taps);
                                        });
    EXPECT_EQ(got.result, portable.result) << what;
    EXPECT_EQ(got.phase, portable.phase) << what;
    EXPECT_TRUE(same_bits(got.out, emulated.out)) << what;
    const auto bounds = rounding_bounds(t.f, c, input, count);
    ASSERT_EQ(got.out.size(), portable.out.size()) << what;
    int worst = 0;
    // The comparison is written as a negated <= so that a NaN output fails as well. The loop stops
    // after three failures to keep the report of a broken member short.
    for (size_t i = 0; i < got.out.size() && worst < 3; ++i)
      if (!(std::fabs(double(got.out[i]) - portable.out[i]) <= bounds[i])) {
        ADD_FAILURE() << what << " output " << i << ": " << got.out[i] << " vs " << portable.out[i];
        ++worst;
      }
    // Running in place needs no more outputs than inputs. With L > M the writes would overtake the
    // reads and destroy input that later windows still need.
    if (c.L <= c.M) {
      const auto in_place = run_member(k, t.f, c, input, count, true);
      EXPECT_TRUE(same_bits(in_place.out, got.out)) << "in place " << what;
    }
  }
}

TEST_F(FirFamilies, EveryMemberKeepsItsOrderAndThePortableSums) {
  for (const auto& fam : families) {
    if (!runs(fam)) continue;
    walk_family<float>(fam);
    walk_family<float[2]>(fam);
  }
}

TEST_F(FirFamilies, SmallIntegerDataGivesThePortableResultExactly) {
  // Products and sums of small integers are exact in float: every order agrees.
  for (const auto& fam : families) {
    if (!runs(fam)) continue;
    for (const auto& c : walk_cases()) {
      for (unsigned F : {1u, 2u}) {
        std::vector<float> taps(c.T * c.L), input((60 + c.T) * F);
        // Taps run from -4 to 4 and inputs from -5 to 5, so a product is at most 20 in size. 100
        // taps sum to at most 2000, far below 2^24, up to which float holds every integer.
        for (size_t i = 0; i < taps.size(); ++i) taps[i] = float(int(i * 7 % 9) - 4);
        for (size_t i = 0; i < input.size(); ++i) input[i] = float(int(i * 5 % 11) - 5);
        tap_shape shape(taps, uint32_t(c.L), uint32_t(c.M));
        std::vector<float> a, b;
        if (F == 1) {
          fir_filter<float> f;
          f.attach_shape(&shape);
          ASSERT_TRUE(f.design());
          a = run_member(fam.real(&f), f, c, input, 50, false).out;
          b = run_member(fk::generic::select_real(&f), f, c, input, 50, false).out;
        } else {
          fir_filter<float[2]> f;
          f.attach_shape(&shape);
          ASSERT_TRUE(f.design());
          a = run_member(fam.complex(&f), f, c, input, 50, false).out;
          b = run_member(fk::generic::select_complex(&f), f, c, input, 50, false).out;
        }
        // Equal as values: the general members may differ in the sign of a zero.
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << fam.name << " " << c.name() << " " << F;
      }
    }
  }
}

// Compares selector addresses and calls no kernel, so it can force features this processor lacks.
// The rows show that FMA3 counts only together with AVX, that the later SSE bits and AVX2 change
// nothing, and that MMX alone stays portable.
TEST_F(FirFamilies, FamilyChoiceFollowsTheFeatureByte) {
  struct Case {
    uint8_t features;
    fir_kernel_selector_fn<float> real;
    fir_kernel_selector_fn<float[2]> complex;
  } cases[] = {
      {0, &fk::generic::select_real, &fk::generic::select_complex},
      {cpu_mmx, &fk::generic::select_real, &fk::generic::select_complex},
      {cpu_sse, &fk::sse::select_real, &fk::sse::select_complex},
      {cpu_sse | cpu_sse2 | cpu_sse3 | cpu_ssse3, &fk::sse::select_real, &fk::sse::select_complex},
      {cpu_sse | cpu_avx, &fk::avx::select_real, &fk::avx::select_complex},
      {cpu_sse | cpu_avx | cpu_avx2, &fk::avx::select_real, &fk::avx::select_complex},
      {cpu_sse | cpu_avx | cpu_fma3, &fk::avx_fma3::select_real, &fk::avx_fma3::select_complex},
      {0xFF, &fk::avx_fma3::select_real, &fk::avx_fma3::select_complex},
      {cpu_sse | cpu_fma3, &fk::sse::select_real, &fk::sse::select_complex},
  };
  for (const auto& c : cases) {
    // The byte must be written before the table init, which reads it to set the two global
    // selectors.
    cpu_features = c.features;
    fir_kernel_table_init();
    EXPECT_EQ(select_fir_kernel_real, c.real) << int(c.features);
    EXPECT_EQ(select_fir_kernel_complex, c.complex) << int(c.features);
  }
}

// The rows cover the edges of the rule: 100 taps are general, 96 is the largest fixed cell, and
// 94, 6 and 0 fall to the 4-tap member. L = 0 with M = 1 counts as a plain filter, and the 24-tap
// filter and 16-tap resampler expect the avx address from avx_fma3.
TEST_F(FirFamilies, SelectorsFollowTheGridRule) {
  struct Case {
    uint64_t T, L, M;
    fk::real_kernel sse, avx, fma;
  } cases[] = {
      {100, 1, 1, &fk::sse::real_filter_general, &fk::avx::real_filter_general, &fk::avx_fma3::real_filter_general},
      {96, 1, 1, &fk::sse::real_filter_96, &fk::avx::real_filter_96, &fk::avx_fma3::real_filter_96},
      {94, 1, 1, &fk::sse::real_filter_4, &fk::avx::real_filter_4, &fk::avx_fma3::real_filter_4},
      {6, 1, 1, &fk::sse::real_filter_4, &fk::avx::real_filter_4, &fk::avx_fma3::real_filter_4},
      {0, 1, 1, &fk::sse::real_filter_4, &fk::avx::real_filter_4, &fk::avx_fma3::real_filter_4},
      {48, 2, 3, &fk::sse::real_resample_48, &fk::avx::real_resample_48, &fk::avx_fma3::real_resample_48},
      {48, 1, 2, &fk::sse::real_decimate_48, &fk::avx::real_decimate_48, &fk::avx_fma3::real_decimate_48},
      {48, 0, 1, &fk::sse::real_filter_48, &fk::avx::real_filter_48, &fk::avx_fma3::real_filter_48},
      {24, 1, 1, &fk::sse::real_filter_24, &fk::avx::real_filter_24, &fk::avx::real_filter_24},
      {16, 1, 5, &fk::sse::real_decimate_16, &fk::avx::real_decimate_16, &fk::avx_fma3::real_decimate_16},
      {16, 3, 1, &fk::sse::real_resample_16, &fk::avx::real_resample_16, &fk::avx::real_resample_16},
  };
  for (const auto& c : cases) {
    // The filter is filled by hand and never designed, since it is only passed to selectors and no
    // kernel runs on it.
    fir_filter<float> f;
    f.taps_per_phase = c.T;
    f.L = c.L;
    f.M = c.M;
    EXPECT_EQ(fk::sse::select_real(&f), c.sse) << c.T << " " << c.L << " " << c.M;
    EXPECT_EQ(fk::avx::select_real(&f), c.avx) << c.T << " " << c.L << " " << c.M;
    EXPECT_EQ(fk::avx_fma3::select_real(&f), c.fma) << c.T << " " << c.L << " " << c.M;
  }
  // The avx_fma3 selectors hand exactly 18 cells to the avx members.
  int shared = 0;
  // Lengths 4 to 96 are the fixed cells and 100 stands for the general one, which makes 25 lengths
  // in 3 modes for real and complex alike.
  for (uint64_t T = 4; T <= 100; T += 4) {
    for (uint64_t mode = 0; mode < 3; ++mode) {
      // Picks the smallest rates that give each mode: 2/1 resamples, 1/2 decimates and 1/1
      // filters.
      const uint64_t L = mode == fk::mode_resample ? 2 : 1, M = mode == fk::mode_decimate ? 2 : 1;
      fir_filter<float> r;
      fir_filter<float[2]> x;
      r.taps_per_phase = x.taps_per_phase = T;
      r.L = x.L = L;
      r.M = x.M = M;
      const bool real_shared = fk::avx_fma3::select_real(&r) == fk::avx::select_real(&r);
      const bool complex_shared = fk::avx_fma3::select_complex(&x) == fk::avx::select_complex(&x);
      EXPECT_EQ(real_shared, avx_fma3_uses_avx_member(1, unsigned(mode), T)) << T << " " << mode;
      EXPECT_EQ(complex_shared, avx_fma3_uses_avx_member(2, unsigned(mode), T)) << T << " " << mode;
      EXPECT_NE(fk::avx_fma3::select_real(&r), fk::sse::select_real(&r));
      shared += real_shared + complex_shared;
    }
  }
  EXPECT_EQ(shared, 18);
}

TEST_F(FirFamilies, ImpulseYieldsTheBranchTaps) {
  for (const auto& fam : families) {
    if (!runs(fam)) continue;
    for (uint64_t T : {4u, 12u, 28u, 48u, 96u, 108u}) {
      test_filter<float> t(T, 1, 1, uint32_t(T));
      test_filter<float[2]> tc(T, 1, 1, uint32_t(T));
      // Output i is the sum of h[k] * x[i + k], so an impulse at p shows tap p - i. For T = 4, p
      // is 7 and outputs 4 to 7 carry taps 3 down to 0, all within the 8 outputs computed.
      const uint64_t count = 2 * T, p = T + 3;
      std::vector<float> in(count + T), out(count), inc(2 * (count + T)), outc(2 * count);
      in[p] = 1.0f;
      inc[2 * p] = 1.0f;
      inc[2 * p + 1] = -1.0f;
      fam.real(&t.f)(&t.f, out.data(), in.data(), count);
      fam.complex(&tc.f)(&tc.f, reinterpret_cast<float(*)[2]>(outc.data()),
                         reinterpret_cast<const float(*)[2]>(inc.data()), count);
      const uint64_t used = T == 4 || T % 4 ? 4 : T;
      for (uint64_t i = 0; i < count; ++i) {
        // The test i <= p has to come first, because p - i is unsigned and would wrap for later
        // outputs.
        const bool inside = i <= p && p - i < used;
        const float h = inside ? t.shape.taps[p - i] : 0.0f;
        EXPECT_EQ(out[i], h) << fam.name << " T " << T << " i " << i;
        EXPECT_EQ(outc[2 * i], h) << fam.name << " T " << T << " i " << i;
        EXPECT_EQ(outc[2 * i + 1], -h) << fam.name << " T " << T << " i " << i;
      }
    }
  }
}

TEST_F(FirFamilies, SharedCellsAndTheUnfusedDecimatorAreBitIdenticalToAvx) {
  if (!runs(families[2])) return;
  for (uint64_t T : {16u, 8u, 24u, 12u, 4u}) {
    for (const walk_case& c : {walk_case{T, 1, 1, 0}, walk_case{T, 1, 3, 1}, walk_case{T, 2, 3, 0}}) {
      test_filter<float> t(T, c.L, c.M, 77);
      const auto input = random_floats(60 + T, 78);
      const auto fma = run_member(fk::avx_fma3::select_real(&t.f), t.f, c, input, 60, false);
      const auto avx = run_member(fk::avx::select_real(&t.f), t.f, c, input, 60, false);
      // The real 16-tap decimator is a member of avx_fma3's own, yet it must match avx: its two
      // product vectors each start a sum, so no addition of a product is left to fuse. The
      // remaining combinations run but are not compared, as fusing may change their bits.
      const bool must_match = avx_fma3_uses_avx_member(1, fk::mode_of(c.L, c.M), T) ||
                              (T == 16 && c.M > 1 && c.L == 1);
      if (must_match) {
        EXPECT_TRUE(same_bits(fma.out, avx.out)) << c.name();
      }
    }
  }
}

// The same data placed at every float offset from a 32-byte boundary: the decimators take
// their aligned copy only at some offsets and M, and must give the same outputs at all.
template <class S>
std::vector<float> decimate_at_offset(const family& fam, uint64_t T, uint64_t M, int64_t phase,
                                      const std::vector<float>& data, unsigned offset) {
  constexpr unsigned F = floats_in<S>;
  // The array starts on a 32-byte boundary, so an offset of o floats puts the input 4 * o bytes
  // past one, and 0 to 7 cover every float position. Its 4096 floats hold the largest data used
  // here, 600 floats plus the offset.
  alignas(32) static float buf[4096];
  std::copy(data.begin(), data.end(), buf + offset);
  // The fixed seed gives every call with the same T and M the same taps, so only the placement of
  // the input differs between runs.
  test_filter<S> t(T, 1, M, 5);
  t.f.phase = phase;
  std::vector<float> out(F * 200);
  const uint64_t n = member_of(fam, t.f)(&t.f, reinterpret_cast<S*>(out.data()),
                                         reinterpret_cast<const S*>(buf + offset), 200);
  out.resize(n * F);
  return out;
}

TEST_F(FirFamilies, DecimatorsGiveTheSameOutputsAlignedOrNot) {
  for (const auto& fam : families) {
    if (!runs(fam)) continue;
    for (uint64_t T : {8u, 20u, 28u, 48u, 100u}) {
      for (uint64_t M : {2u, 3u, 4u, 8u, 16u}) {
        // The first window starts at the first or at the last sample of a decimation step, which
        // also shifts where windows fall against the 32-byte boundary.
        for (int64_t phase : {int64_t(0), int64_t(M - 1)}) {
          // Sized for complex samples; the real runs use only the front half.
          const auto data = random_floats(2 * (200 + T), uint32_t(T + M));
          const auto real0 = decimate_at_offset<float>(fam, T, M, phase, data, 0);
          const auto complex0 = decimate_at_offset<float[2]>(fam, T, M, phase, data, 0);
          for (unsigned offset = 1; offset < 8; ++offset) {
            EXPECT_TRUE(same_bits(decimate_at_offset<float>(fam, T, M, phase, data, offset), real0))
                << fam.name << " real T " << T << " M " << M << " offset " << offset;
            EXPECT_TRUE(same_bits(decimate_at_offset<float[2]>(fam, T, M, phase, data, offset), complex0))
                << fam.name << " complex T " << T << " M " << M << " offset " << offset;
          }
        }
      }
    }
  }
}

TEST_F(FirFamilies, StreamsSplitAtEverySizeGiveTheSameOutputs) {
  struct Case {
    uint32_t T, L, M;
  } cases[] = {{48, 1, 2}, {20, 1, 5}, {100, 1, 3}, {8, 48, 25}, {24, 3, 2}, {32, 1, 1}};
  for (const auto& fam : families) {
    if (!runs(fam)) continue;
    // Points the global selectors at this family for the filters created below. TearDown rebuilds
    // the table afterwards.
    select_fir_kernel_real = fam.real;
    select_fir_kernel_complex = fam.complex;
    for (const auto& c : cases) {
      const auto taps = random_floats(c.T * c.L, c.T);
      const auto stream = random_floats(2 * 400, c.M);
      std::vector<float> whole;
      // Block 0 means the whole stream in one call. It must come first because its output is the
      // reference for the other sizes, which run from single samples to three times T and so
      // include blocks shorter than a window.
      for (uint64_t block = 0; block <= 3 * c.T; ++block) {
        tap_shape shape(taps, c.L, c.M);
        // Each block size gets a new filter, so no history or phase carries over from the previous
        // size.
        fir_filter<float[2]> f;
        f.attach_shape(&shape);
        // Room for the outputs of the whole stream in one call: 400 samples at 48/25 give 768,
        // plus 2 spare.
        std::vector<float> got, out(2 * (400 * c.L / c.M + 2));
        for (uint64_t pos = 0; pos < 400;) {
          // The last block may be shorter: blocks of 7 cover 399 samples and leave one.
          const uint64_t n = block == 0 ? 400 : std::min<uint64_t>(block, 400 - pos);
          const uint64_t r = f.process(reinterpret_cast<float(*)[2]>(out.data()),
                                       reinterpret_cast<const float(*)[2]>(stream.data() + 2 * pos), n);
          got.insert(got.end(), out.begin(), out.begin() + 2 * r);
          pos += n;
        }
        if (block == 0)
          whole = got;
        else
          EXPECT_TRUE(same_bits(got, whole)) << fam.name << " T " << c.T << " L " << c.L << " M " << c.M
                                             << " blocks of " << block;
      }
    }
  }
}

TEST_F(FirFamilies, AvxMembersRunOnAMisalignedStack) {
  for (const auto& fam : families) {
    if (fam.id == family_id::sse || !runs(fam)) continue;
    for (const auto& c : walk_cases()) {
      // Keeps a subset of the lengths: multiples of 8, the 4-tap case and the general 100.
      if (c.T % 8 != 0 && c.T != 4 && c.T != 100) continue;
      test_filter<float> t(c.T, c.L, c.M, 1);
      test_filter<float[2]> tc(c.T, c.L, c.M, 1);
      // Rounds count * L / M up: 40 samples at 48/25 give 76.8, so 77 outputs. Places a run leaves
      // unwritten stay zero in both buffers and compare equal.
      const uint64_t count = 40, room = (count * c.L + c.M - 1) / c.M;
      const auto input = random_floats((count + c.T) * 2, 2);
      std::vector<float> want(room), want_c(2 * room), got(room), got_c(2 * room);
      const auto run = [&](float* out, float* out_c) {
        // A run moves the phase on, so both filters are set back to the case's start before each
        // of the two runs.
        t.f.phase = tc.f.phase = c.phase;
        fam.real(&t.f)(&t.f, out, input.data(), count);
        fam.complex(&tc.f)(&tc.f, reinterpret_cast<float(*)[2]>(out_c),
                           reinterpret_cast<const float(*)[2]>(input.data()), count);
      };
      run(want.data(), want_c.data());
      // Only the kernels run on the shifted stacks; the checks stay on this thread.
      halvex_test::run_on_misaligned_stack([&] { run(got.data(), got_c.data()); });
      EXPECT_TRUE(same_bits(got, want)) << fam.name << " " << c.name();
      EXPECT_TRUE(same_bits(got_c, want_c)) << fam.name << " " << c.name();
    }
  }
}

}  // namespace

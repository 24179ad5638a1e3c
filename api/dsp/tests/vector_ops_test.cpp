/*
 * Exercises the vector_ops function table under different processor features. Forcing cpu_features
 * refills the table, so inside run_form the same calls through vector_ops reach scalar, SSE or AVX
 * code. The tests check which functions are selected, then edge values and in-place use of the
 * kernels, and at last compare each form with results taken from the scalar table. Counts passed
 * to the kernels are pairs, so n means 2n floats or integers, except for the magnitude output,
 * which has n. Two differences between forms are accepted: the rounding of float_to_int32 and the
 * clamping of NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "dsp/vector_ops.h"
#include "primitives_test_support.h"

namespace {

using namespace primitives_test;
using namespace vector_forms;

// The avx2 entry selects the same functions as avx, and "sse only" gives a mixed table: vector
// accumulate, clamp, magnitude and scale beside scalar conversions.
const form table_forms[] = {
    {"scalar", 0},
    {"sse only", cpu_mmx | cpu_sse},
    {"sse2", sse_to_sse2},
    {"sse3", up_to_sse3},
    {"avx", up_to_avx},
    {"avx2", up_to_avx | cpu_avx2 | cpu_fma3},
};
[[maybe_unused]] const bool listed = list_forms("VectorOps", table_forms);

// These two look at the table as it is now, so they must be called while the form is forced. They
// are separate because the "sse only" form has a vector clamp but a scalar float_to_int32.
bool vector_conversions() { return vector_ops.float_to_int32 != float_to_int32_scalar; }
bool vector_clamp() { return vector_ops.clamp != clamp_scalar; }

// Comparing bit patterns tells -0.0 from 0.0, which == does not.
uint32_t bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, 4);
  return b;
}

// Only pointers are compared and no kernel is called, so the cases need no check of what this
// machine supports. The last case shows that the avx2 bit alone is enough to select the AVX
// functions.
TEST(VectorOps, SelectionFollowsTheFeatureByte) {
  struct Case {
    const char* what;
    uint8_t features;
    vector_ops_table expected;
  } cases[] = {
      {"none", 0,
       {accumulate_scalar, clamp_scalar, float_to_int32_scalar, unpack_int24_iq_scalar,
        magnitude_scalar, scale_scalar, int32_to_float_scalar, int16_iq_to_float_scalar}},
      {"sse only", cpu_mmx | cpu_sse,
       {accumulate_sse, clamp_sse, float_to_int32_scalar, unpack_int24_iq_scalar, magnitude_sse,
        scale_sse, int32_to_float_scalar, int16_iq_to_float_scalar}},
      {"sse2", sse_to_sse2,
       {accumulate_sse, clamp_sse, float_to_int32_sse, unpack_int24_iq_scalar, magnitude_sse,
        scale_sse, int32_to_float_sse, int16_iq_to_float_sse}},
      {"sse3", up_to_sse3,
       {accumulate_sse, clamp_sse, float_to_int32_sse, unpack_int24_iq_scalar, magnitude_sse3,
        scale_sse, int32_to_float_sse, int16_iq_to_float_sse}},
      {"avx", up_to_avx,
       {accumulate_avx, clamp_avx, float_to_int32_avx, unpack_int24_iq_scalar, magnitude_avx,
        scale_avx, int32_to_float_avx, int16_iq_to_float_avx}},
      {"avx2 without the avx bit", cpu_sse | cpu_sse2 | cpu_avx2,
       {accumulate_avx, clamp_avx, float_to_int32_avx, unpack_int24_iq_scalar, magnitude_avx,
        scale_avx, int32_to_float_avx, int16_iq_to_float_avx}},
  };
  for (const auto& c : cases) {
    forced_features forced(c.features);
    EXPECT_EQ(vector_ops.accumulate, c.expected.accumulate) << c.what;
    EXPECT_EQ(vector_ops.clamp, c.expected.clamp) << c.what;
    EXPECT_EQ(vector_ops.float_to_int32, c.expected.float_to_int32) << c.what;
    EXPECT_EQ(vector_ops.unpack_int24_iq, c.expected.unpack_int24_iq) << c.what;
    EXPECT_EQ(vector_ops.magnitude, c.expected.magnitude) << c.what;
    EXPECT_EQ(vector_ops.scale, c.expected.scale) << c.what;
    EXPECT_EQ(vector_ops.int32_to_float, c.expected.int32_to_float) << c.what;
    EXPECT_EQ(vector_ops.int16_iq_to_float, c.expected.int16_iq_to_float) << c.what;
  }
}

TEST(VectorOps, InitDetectsTheProcessorAndFillsEveryCell) {
  const uint8_t saved = cpu_features;
  // Cleared so that the check below can pass only if init_vector_ops runs the detection itself.
  cpu_features = 0;
  init_vector_ops();
  EXPECT_EQ(cpu_features, machine_features());
  for (auto cell : {(void*)vector_ops.accumulate, (void*)vector_ops.clamp, (void*)vector_ops.float_to_int32,
                    (void*)vector_ops.unpack_int24_iq, (void*)vector_ops.magnitude, (void*)vector_ops.scale,
                    (void*)vector_ops.int32_to_float, (void*)vector_ops.int16_iq_to_float})
    EXPECT_NE(cell, nullptr);
  // init_vector_ops replaced the byte and the table, so both are put back by hand, the byte first
  // because the selection reads it.
  cpu_features = saved;
  select_vector_ops();
}

// One block of 32 pairs with the given values first and zeros after.
aligned_vector<float> block_of(std::initializer_list<float> values, size_t pairs = 32) {
  // The copy below has no bound check: values may hold at most 2 * pairs entries.
  aligned_vector<float> v(2 * pairs, 0.0f);
  std::copy(values.begin(), values.end(), v.begin());
  return v;
}

TEST(VectorOps, FloatToInt32EdgeValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const auto& f : table_forms) {
    run_form(f, [&] {
      auto in = block_of({1.0f, -1.0f, 0.5f, 0.0f, -0.5f, 2.0f, -2.0f, nan, 1e-10f});
      aligned_vector<int32_t> out(64);
      vector_ops.float_to_int32(out.data(), in.data(), 32, 2147483648.0f);
      // 1.0 scales to 2^31, one more than int32 can hold, and saturates, while -1.0 fits exactly.
      // NaN gives INT32_MIN, and 1e-10 scales to about 0.21, which is 0 under either rounding
      // rule, so one table serves all forms.
      const int32_t expected[] = {2147483647, -2147483647 - 1, 1073741824, 0, -1073741824,
                                  2147483647, -2147483647 - 1, -2147483647 - 1, 0};
      for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(out[i], expected[i]) << f.name << " " << i;
      // Scale 1: the vector forms round to nearest even, the scalar form truncates.
      in = block_of({3.5f, 2.5f, -3.5f, -2.5f, 3.4f, 1e10f, -1e10f});
      vector_ops.float_to_int32(out.data(), in.data(), 32, 1.0f);
      const bool vec = vector_conversions();
      // 3.5 separates the rules, giving 4 or 3. 2.5 gives 2 under both, but would show up a form
      // that rounds halves away from zero.
      const int32_t rounded[] = {4, 2, -4, -2, 3, 2147483647, -2147483647 - 1};
      const int32_t truncated[] = {3, 2, -3, -2, 3, 2147483647, -2147483647 - 1};
      for (size_t i = 0; i < std::size(rounded); ++i)
        EXPECT_EQ(out[i], vec ? rounded[i] : truncated[i]) << f.name << " " << i;
    });
  }
}

TEST(VectorOps, Unpack24BitRecords) {
  for (const auto& f : table_forms) {
    run_form(f, [&] {
      // Each sample is three bytes, lowest first, moved into the upper three bytes of an int32. 01
      // 02 03 becomes 0x03020100 = 50462976, and FF FF FF becomes 0xFFFFFF00 = -256.
      const uint8_t records[] = {0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00,
                                 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00};
      // In place: the buffer holds 6n bytes of records and receives 8n bytes.
      const size_t n = 64;
      aligned_vector<int32_t> buffer(2 * n), separate(2 * n);
      std::mt19937 rng(3);
      aligned_vector<uint8_t> in(6 * n);
      for (auto& b : in) b = uint8_t(rng());
      std::memcpy(in.data(), records, sizeof records);
      std::memcpy(buffer.data(), in.data(), in.size());
      vector_ops.unpack_int24_iq(separate.data(), in.data(), n);
      // In place, record k is read from byte 6k and written at byte 8k, so the kernel has to go
      // from the last record to the first. Going forward, record 0 would overwrite the first two
      // bytes of record 1.
      vector_ops.unpack_int24_iq(buffer.data(), reinterpret_cast<const uint8_t*>(buffer.data()), n);
      EXPECT_EQ(separate[0], 50462976) << f.name;
      EXPECT_EQ(separate[1], -256) << f.name;
      EXPECT_EQ(separate[2], -2147483647 - 1) << f.name;
      EXPECT_EQ(separate[3], 0) << f.name;
      EXPECT_EQ(separate[4], 0x7FFFFF00) << f.name;
      EXPECT_EQ(buffer, separate) << f.name;
      for (size_t k = 0; k < 2 * n; ++k) {
        const uint8_t* r = in.data() + 3 * k;
        const int32_t v = int32_t(uint32_t(r[0]) << 8 | uint32_t(r[1]) << 16 | uint32_t(r[2]) << 24);
        EXPECT_EQ(separate[k], v) << k;
        EXPECT_EQ(separate[k] % 256, 0) << k;
      }
    });
  }
}

TEST(VectorOps, Int16ToFloatPutsSamplesOnTheInt32Scale) {
  for (const auto& f : table_forms) {
    run_form(f, [&] {
      const size_t n = 64;
      aligned_vector<int16_t> in(2 * n);
      std::mt19937 rng(5);
      for (auto& x : in) x = int16_t(rng());
      in[0] = -32768;
      in[1] = 1;
      in[2] = 32767;
      in[3] = 0;
      aligned_vector<float> out(2 * n);
      vector_ops.int16_iq_to_float(out.data(), in.data(), n);
      EXPECT_EQ(out[0], -2147483648.0f) << f.name;
      EXPECT_EQ(out[1], 65536.0f) << f.name;
      // The comparison can be exact: an int16 fits the 24-bit significand of a float, and
      // multiplying by 65536 changes only the exponent.
      for (size_t i = 0; i < 2 * n; ++i) EXPECT_EQ(out[i], float(in[i]) * 65536.0f) << f.name << i;
      // In place: the int16 input at the start of a buffer that receives the floats.
      aligned_vector<float> buffer(2 * n);
      std::memcpy(buffer.data(), in.data(), in.size() * sizeof(int16_t));
      vector_ops.int16_iq_to_float(buffer.data(), reinterpret_cast<const int16_t*>(buffer.data()), n);
      EXPECT_EQ(buffer, out) << f.name;
    });
  }
}

TEST(VectorOps, Int32ToFloatRoundsToNearestEvenAlsoInPlace) {
  for (const auto& f : table_forms) {
    run_form(f, [&] {
      const size_t n = 32;
      aligned_vector<int32_t> in(2 * n);
      std::mt19937 rng(9);
      for (auto& x : in) x = int32_t(rng());
      // 16777217 lies halfway between the floats 16777216 and 16777218 and goes to the even
      // 16777216; 16777219 goes up to 16777220 by the same rule.
      const int32_t edges[] = {16777217, 16777219, -16777217, 2147483647, -2147483647 - 1, 0, 1, -1};
      std::copy(std::begin(edges), std::end(edges), in.begin());
      aligned_vector<float> out(2 * n);
      vector_ops.int32_to_float(out.data(), in.data(), n);
      EXPECT_EQ(out[0], 16777216.0f);
      EXPECT_EQ(out[1], 16777220.0f);
      EXPECT_EQ(out[3], 2147483648.0f);
      // A double holds any int32 exactly, so the expected value is rounded just once.
      for (size_t i = 0; i < 2 * n; ++i) EXPECT_EQ(out[i], float(double(in[i]))) << f.name << " " << i;
      aligned_vector<int32_t> buffer = in;
      vector_ops.int32_to_float(reinterpret_cast<float*>(buffer.data()), buffer.data(), n);
      EXPECT_EQ(std::memcmp(buffer.data(), out.data(), out.size() * 4), 0) << f.name;
      // float_to_int32 in place with scale 1 turns the floats back to the same integers
      // wherever the float was exact.
      vector_ops.float_to_int32(buffer.data(), reinterpret_cast<const float*>(buffer.data()), n, 1.0f);
      // Indices 5 to 7 hold 0, 1 and -1, which a float represents exactly.
      for (size_t i = 5; i < 8; ++i) EXPECT_EQ(buffer[i], in[i]) << f.name;
    });
  }
}

TEST(VectorOps, MagnitudeIsCorrectlyRounded) {
  for (const auto& f : table_forms) {
    run_form(f, [&] {
      const size_t n = 64;
      // The square of 1e-20 is below the smallest normal float, so the fourth pair catches a form
      // that flushes subnormal results to zero.
      auto in = block_of({3.0f, 4.0f, 0.0f, 0.0f, -3.0f, -4.0f, 1e-20f, 1e-20f}, n);
      std::mt19937 rng(11);
      std::uniform_real_distribution<float> d(-1e3f, 1e3f);
      for (size_t i = 8; i < 2 * n; ++i) in[i] = d(rng);
      aligned_vector<float> out(n);
      vector_ops.magnitude(out.data(), in.data(), n);
      EXPECT_EQ(out[0], 5.0f) << f.name;
      EXPECT_EQ(out[1], 0.0f) << f.name;
      EXPECT_EQ(out[2], 5.0f) << f.name;
      for (size_t k = 0; k < n; ++k) {
        // Both products are rounded to float before the sum. A form that fused a multiplication
        // with the addition would skip one rounding and could differ in the last bit.
        const float ii = in[2 * k] * in[2 * k], qq = in[2 * k + 1] * in[2 * k + 1];
        // The sum rounded once, then the square root rounded once (exactly, in double).
        const float expected = float(std::sqrt(double(ii + qq)));
        EXPECT_EQ(bits(out[k]), bits(expected)) << f.name << " " << k;
      }
    });
  }
}

TEST(VectorOps, ScaleAndClampEdgeValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const auto& f : table_forms) {
    run_form(f, [&] {
      auto p = block_of({-0.0f, 1.0f, -1.5f, 3e38f, 1e-45f});
      const auto before = p;
      vector_ops.scale(p.data(), 32, 1.0f);
      // A gain of 1 must leave each bit alone, including the sign of -0.0 and the subnormal 1e-45.
      for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ(bits(p[i]), bits(before[i])) << f.name << " " << i;
      vector_ops.scale(p.data(), 32, -2.0f);
      EXPECT_EQ(p[1], -2.0f);
      EXPECT_EQ(p[2], 3.0f);
      // 3e38 * -2 is beyond the float range and becomes minus infinity.
      EXPECT_TRUE(std::isinf(p[3]));

      auto c = block_of({-1.0f, 1.0f, 1.5f, -7.0f, 0.25f, nan, -0.0f});
      vector_ops.clamp(c.data(), 32, -1.0f, 1.0f);
      EXPECT_EQ(c[0], -1.0f);
      EXPECT_EQ(c[1], 1.0f);
      EXPECT_EQ(c[2], 1.0f);
      EXPECT_EQ(c[3], -1.0f);
      EXPECT_EQ(c[4], 0.25f);
      // Not a number: the scalar form gives lo, the min/max of the vector forms hi.
      EXPECT_EQ(c[5], vector_clamp() ? 1.0f : -1.0f) << f.name;
      EXPECT_EQ(c[6], 0.0f);
    });
  }
}

TEST(VectorOps, EveryFormMatchesTheScalarFormBitForBit) {
  const size_t n = 256;
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> d(-2.0f, 2.0f);
  aligned_vector<float> a(2 * n), b(2 * n);
  for (auto& x : a) x = d(rng);
  for (auto& x : b) x = d(rng);
  aligned_vector<int32_t> i32(2 * n);
  for (auto& x : i32) x = int32_t(rng());
  aligned_vector<int16_t> i16(2 * n);
  for (auto& x : i16) x = int16_t(rng());

  struct results {
    aligned_vector<float> acc, clamped, mag, scaled, from32, from16;
    aligned_vector<int32_t> to32;
  };
  // Runs the kernels through whatever table is selected at the moment of the call. The in-place
  // ones work on copies, so a and b stay the same for each form.
  auto run = [&] {
    results r;
    r.acc = a;
    vector_ops.accumulate(r.acc.data(), b.data(), n);
    r.clamped = a;
    vector_ops.clamp(r.clamped.data(), n, -0.75f, 1.25f);
    r.mag.resize(n);
    vector_ops.magnitude(r.mag.data(), a.data(), n);
    r.scaled = a;
    vector_ops.scale(r.scaled.data(), n, 0.3f);
    r.from32.resize(2 * n);
    vector_ops.int32_to_float(r.from32.data(), i32.data(), n);
    r.from16.resize(2 * n);
    vector_ops.int16_iq_to_float(r.from16.data(), i16.data(), n);
    r.to32.resize(2 * n);
    // Inputs between -2 and 2 scale to at most 2e9 in size, which fits int32. Nothing saturates,
    // and the plain casts in the comparison below stay defined.
    vector_ops.float_to_int32(r.to32.data(), a.data(), n, 1e9f);
    return r;
  };
  results ref;
  {
    // The scalar reference is taken in its own scope, so the features are restored before the loop
    // forces the other forms.
    forced_features forced(0);
    ref = run();
  }
  // Ties the reference itself to plain addition, as the loop below only compares forms with each
  // other.
  for (size_t i = 0; i < 2 * n; ++i) EXPECT_EQ(ref.acc[i], a[i] + b[i]);
  for (const auto& f : table_forms) {
    run_form(f, [&] {
      const results r = run();
      EXPECT_EQ(r.acc, ref.acc) << f.name;
      EXPECT_EQ(r.clamped, ref.clamped) << f.name;
      EXPECT_EQ(r.mag, ref.mag) << f.name;
      EXPECT_EQ(r.scaled, ref.scaled) << f.name;
      EXPECT_EQ(r.from32, ref.from32) << f.name;
      EXPECT_EQ(r.from16, ref.from16) << f.name;
      // float_to_int32 differs only by rounding rule: nearest even against truncation.
      for (size_t i = 0; i < 2 * n; ++i) {
        const float x = a[i] * 1e9f;
        // The two rules can differ only where x has a fraction, which a float has only below 2^23
        // = 8388608, here for inputs smaller than about 0.0084 in size.
        EXPECT_EQ(r.to32[i], vector_conversions() ? int32_t(std::nearbyint(x)) : int32_t(x)) << f.name << i;
      }
    });
  }
}

}  // namespace

/*
 * Runs a phase-difference kernel and a peak and RMS meter through pointers chosen by the CPU
 * feature byte, and checks them against known answers and references computed here. Forcing the
 * features swaps the pointers, so a check made inside run_form sees the form under test. The
 * discriminator multiplies a sample by the conjugate of the one before, takes the angle and
 * applies a gain; the caller's carried sample stands in before the first one and is updated for
 * the next call. Vector forms must match one another to the bit, but the portable form only within
 * limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "dsp/fm_level_kernels.h"
#include "primitives_test_support.h"

namespace {

using namespace primitives_test;
using cf = float[2];

// AVX2 and FMA3 need no row of their own: the selection test below shows that they still lead to
// the AVX kernels.
const form kernel_forms[] = {
    {"generic", 0},
    {"sse", cpu_mmx | cpu_sse | cpu_sse2},
    {"sse3", up_to_sse3},
    {"avx", up_to_avx},
};
[[maybe_unused]] const bool listed = list_forms("FmLevelKernels", kernel_forms);

// Reads the pointer as it is at the moment of the call, so it has to be called inside run_form to
// describe the form being run.
bool vector_discriminator() { return fm_discriminator_kernel != fm_discriminator_generic; }

uint32_t bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, 4);
  return b;
}

// Distance in representable floats.
int64_t ulps(float a, float b) {
  // Float bit patterns are sign and magnitude, so negative ones count the wrong way as integers.
  // Subtracting from INT32_MIN mirrors them: -0 becomes 0, the same key as +0, and the smallest
  // negative value becomes -1. The 64-bit result keeps the difference of two far-apart keys from
  // overflowing.
  auto key = [](float x) {
    const int32_t i = int32_t(bits(x));
    return i < 0 ? int64_t(INT32_MIN) - i : int64_t(i);
  };
  return std::llabs(key(a) - key(b));
}

TEST(FmLevelKernels, SelectionFollowsTheFeatureByte) {
  struct Case {
    uint8_t features;
    fm_discriminator_fn discriminator;
    level_meter_fn meter;
  } cases[] = {
      {0, fm_discriminator_generic, level_meter_generic},
      {cpu_mmx | cpu_sse, fm_discriminator_sse, level_meter_sse},
      {sse_to_sse2, fm_discriminator_sse, level_meter_sse},
      {up_to_sse3, fm_discriminator_sse3, level_meter_sse3},
      {up_to_avx, fm_discriminator_avx, level_meter_avx},
      {up_to_avx | cpu_avx2 | cpu_fma3, fm_discriminator_avx, level_meter_avx},
  };
  for (const auto& c : cases) {
    forced_features forced(c.features);
    EXPECT_EQ(fm_discriminator_kernel, c.discriminator) << int(c.features);
    EXPECT_EQ(level_meter_kernel, c.meter) << int(c.features);
  }
}

struct block {
  aligned_vector<float> iq;
  explicit block(size_t n) : iq(2 * n, 0.0f) {}
  cf* samples() { return reinterpret_cast<cf*>(iq.data()); }
  size_t size() const { return iq.size() / 2; }
};

TEST(FmLevelKernels, DiscriminatorKnownAnswers) {
  const float pi = 3.14159265358979f;
  for (const auto& f : kernel_forms) {
    run_form(f, [&] {
      const size_t n = 64;
      aligned_vector<float> out(n);
      // A constant sample after the same carried sample: no phase step.
      block constant(n);
      for (size_t k = 0; k < n; ++k) constant.samples()[k][0] = 1.0f;
      float last[2] = {1.0f, 0.0f};
      fm_discriminator_kernel(out.data(), constant.samples(), n, &last, 1.0f);
      for (float v : out) EXPECT_EQ(v, 0.0f) << f.name;
      // A quarter turn per sample.
      block quarter(n);
      const float turn[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
      // Eight bytes are one I/Q pair of floats.
      for (size_t k = 0; k < n; ++k) std::memcpy(quarter.samples()[k], turn[k % 4], 8);
      // The carried sample is turn[3], the one before turn[0], so the first output is a quarter
      // turn as well: re = 0 and im = 0*0 - (-1)*1 = 1. As 64 is a multiple of 4, the call ends on
      // turn[3] again and the next call can go on with the same carried value.
      float carried[2] = {0.0f, -1.0f};
      fm_discriminator_kernel(out.data(), quarter.samples(), n, &carried, 1.0f);
      for (float v : out) EXPECT_EQ(v, pi / 2) << f.name;
      EXPECT_EQ(carried[0], 0.0f);
      EXPECT_EQ(carried[1], -1.0f);
      // The gain is 2/pi rounded to float, so pi/2 scales to 1 give or take about one float step.
      fm_discriminator_kernel(out.data(), quarter.samples(), n, &carried, float(2 / 3.14159265358979));
      for (float v : out) EXPECT_NEAR(v, 1.0f, 1.2e-7f) << f.name;
      // A phase reversal gives pi times the gain.
      block reversal(n);
      for (size_t k = 0; k < n; ++k) reversal.samples()[k][0] = (k % 2) ? -1.0f : 1.0f;
      float start[2] = {-1.0f, 0.0f};
      fm_discriminator_kernel(out.data(), reversal.samples(), n, &start, 0.5f);
      // (1, 0) then (-1, 0) gives pi; back from (-1, 0) to (1, 0) the imaginary part is -0,
      // which only the portable arctangent turns into -pi.
      for (size_t k = 1; k < n; k += 2) EXPECT_EQ(out[k], pi * 0.5f) << f.name;
      for (size_t k = 0; k < n; k += 2) EXPECT_EQ(out[k], (vector_discriminator() ? pi : -pi) * 0.5f) << f.name;
      // All zero: 0, whatever the gain.
      block zero(n);
      float none[2] = {0.0f, 0.0f};
      fm_discriminator_kernel(out.data(), zero.samples(), n, &none, 3.0f);
      for (float v : out) EXPECT_EQ(v, 0.0f) << f.name;
    });
  }
}

TEST(FmLevelKernels, DiscriminatorQuadrantRule) {
  // (previous, sample) pairs giving each row of the quadrant table; the expected theta.
  const float pi = 3.14159265358979f;
  struct Case {
    const char* what;
    float p[2], x[2];
    float theta;
  } cases[] = {
      {"re > 0, im = 0", {2, 0}, {3, 0}, 0.0f},
      {"re < 0, im > 0", {1, 0}, {-1, 1}, 3 * pi / 4},
      {"re < 0, im < 0", {1, 0}, {-1, -1}, -3 * pi / 4},
      {"re < 0, im = 0", {1, 0}, {-2, 0}, pi},
      {"re = 0, im > 0", {1, 0}, {0, 5}, pi / 2},
      {"re = 0, im < 0", {1, 0}, {0, -5}, -pi / 2},
      {"re = 0, im = 0", {0, 0}, {0, 0}, 0.0f},
      {"beyond tan 3pi/8", {1, 0}, {1, 100}, std::atan2(100.0f, 1.0f)},
      {"between tan pi/8 and 3pi/8", {1, 0}, {1, 1}, pi / 4},
  };
  for (const auto& f : kernel_forms) {
    run_form(f, [&] {
      for (const auto& c : cases) {
        block b(16);
        // Alternating p and x makes every odd output the angle of conj(p)*x, in eight places of
        // the block, so different vector lanes meet the same case. For p = (1, 0) and x = (-1, 1)
        // that is re = -1, im = 1, hence 3pi/4.
        for (size_t k = 0; k < 16; ++k) std::memcpy(b.samples()[k], (k % 2) ? c.x : c.p, 8);
        // Odd samples follow p; the even ones after the first follow x (the conjugate step).
        float last[2] = {c.p[0], c.p[1]};
        aligned_vector<float> out(16);
        fm_discriminator_kernel(out.data(), b.samples(), 16, &last, 1.0f);
        // Floats near pi are about 2.4e-7 apart, so the tolerance allows one step there but not
        // two.
        for (size_t k = 1; k < 16; k += 2) EXPECT_NEAR(out[k], c.theta, 4e-7f) << f.name << ": " << c.what;
      }
      // im = -0 with re < 0: the vector forms ignore the sign of the zero.
      block z(16);
      for (size_t k = 0; k < 16; ++k) {
        z.samples()[k][0] = (k % 2) ? -1.0f : 1.0f;
        z.samples()[k][1] = -0.0f;
      }
      float last[2] = {-1.0f, -0.0f};
      aligned_vector<float> out(16);
      fm_discriminator_kernel(out.data(), z.samples(), 16, &last, 1.0f);
      // For k = 1, im = 1*(-0) - (-0)*(-1) = -0 - 0 = -0 while re = -1. Output 0 would not do for
      // this check: its imaginary part comes out as +0.
      EXPECT_EQ(out[1], vector_discriminator() ? pi : -pi) << f.name;
    });
  }
}

// A random FM signal: unit-ish amplitude, random phase steps over the whole circle, and some
// exact zeros.
block random_signal(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  // Steps reach slightly past pi on both sides, so some wrap round to the opposite sign.
  std::uniform_real_distribution<double> step(-3.2, 3.2), amp(0.01, 2.0);
  block b(n);
  double phase = 0;
  for (size_t k = 0; k < n; ++k) {
    phase += step(rng);
    // A zero at k = 5, 102 and so on spoils two outputs, its own and the following one, because
    // both products contain it.
    const double a = (k % 97 == 5) ? 0.0 : amp(rng);
    b.samples()[k][0] = float(a * std::cos(phase));
    b.samples()[k][1] = float(a * std::sin(phase));
  }
  return b;
}

TEST(FmLevelKernels, VectorDiscriminatorsAgreeAndStayWithinUlpsOfTheArctangent) {
  const size_t n = 4096;
  block x = random_signal(n, 41);
  // The phase steps in double from the same single-precision products.
  std::vector<double> exact(n);
  // Must equal the carried sample given to the kernels below, or the first reference would belong
  // to another phase step.
  float p[2] = {0.25f, -0.5f};
  for (size_t k = 0; k < n; ++k) {
    const float xi = x.samples()[k][0], xq = x.samples()[k][1];
    // The products stay in float, as the comparison is meant to measure the error of the
    // arctangent and not that of the multiplications.
    const float re = p[0] * xi + p[1] * xq, im = p[0] * xq - p[1] * xi;
    // Zero parts are the quadrant rule's (see above), where the forms differ by design.
    exact[k] = (re == 0 || im == 0) ? NAN : std::atan2(double(im), double(re));
    p[0] = xi;
    p[1] = xq;
  }
  // Filled by the first vector form that runs; later vector forms are compared with it byte for
  // byte.
  aligned_vector<float> first_vector;
  for (const auto& f : kernel_forms) {
    run_form(f, [&] {
      aligned_vector<float> out(n);
      float last[2] = {0.25f, -0.5f};
      fm_discriminator_kernel(out.data(), x.samples(), n, &last, 1.0f);
      int64_t worst = 0;
      for (size_t k = 0; k < n; ++k)
        if (!std::isnan(exact[k])) worst = std::max(worst, ulps(out[k], float(exact[k])));
      std::printf("%-8s discriminator: worst %lld ulp from the arctangent\n", f.name, (long long)worst);
      // The reference is a double arctangent rounded to float. The portable form may miss it by
      // one step, the vector forms by four.
      EXPECT_LE(worst, vector_discriminator() ? 4 : 1) << f.name;
      if (vector_discriminator()) {
        if (first_vector.empty()) first_vector = out;
        else EXPECT_EQ(std::memcmp(out.data(), first_vector.data(), n * 4), 0) << f.name;
      }
      // Split in two calls: the carried sample joins them.
      aligned_vector<float> split(n);
      float carried[2] = {0.25f, -0.5f};
      fm_discriminator_kernel(split.data(), x.samples(), 1024, &carried, 1.0f);
      EXPECT_EQ(carried[0], x.samples()[1023][0]);
      EXPECT_EQ(carried[1], x.samples()[1023][1]);
      fm_discriminator_kernel(split.data() + 1024, x.samples() + 1024, n - 1024, &carried, 1.0f);
      EXPECT_EQ(std::memcmp(out.data(), split.data(), n * 4), 0) << f.name;
    });
  }
  // If no vector form had run, the comparison between them would have passed without checking
  // anything.
  EXPECT_FALSE(first_vector.empty());
}

TEST(FmLevelKernels, LevelMeterKnownAnswers) {
  for (const auto& f : kernel_forms) {
    run_form(f, [&] {
      // Neither result can be negative, so -1 exposes a call that leaves an output unwritten.
      float peak = -1, rms = -1;
      block zero(64);
      level_meter_kernel(nullptr, zero.samples(), 64, &peak, &rms);
      EXPECT_EQ(peak, 0.0f) << f.name;
      EXPECT_EQ(rms, 0.0f) << f.name;
      block same(64);
      for (size_t k = 0; k < 64; ++k) {
        same.samples()[k][0] = 3.0f;
        same.samples()[k][1] = 4.0f;
      }
      // 9 + 16 = 25 and its root are exact in float, so equality can be demanded.
      level_meter_kernel(nullptr, same.samples(), 64, &peak, &rms);
      EXPECT_EQ(peak, 5.0f) << f.name;
      EXPECT_EQ(rms, 5.0f) << f.name;
      block one(64);
      // One power of 4 among 64 samples has the mean 4/64 = 1/16, whose root is 0.25, while the
      // peak is the root of 4 itself.
      one.samples()[37][1] = 2.0f;
      level_meter_kernel(nullptr, one.samples(), 64, &peak, &rms);
      EXPECT_EQ(peak, 2.0f) << f.name;
      EXPECT_EQ(rms, 0.25f) << f.name;
      // Out of contract, but no NaN: an empty block reads 0.
      level_meter_kernel(nullptr, one.samples(), 0, &peak, &rms);
      // The previous call left 2 and 0.25 here, so zeros prove that the empty call wrote both
      // outputs.
      EXPECT_EQ(peak, 0.0f) << f.name;
      EXPECT_EQ(rms, 0.0f) << f.name;
    });
  }
}

TEST(FmLevelKernels, LevelMeterPeaksAgreeToTheBitAndRmsWithinRounding) {
  const size_t n = 2048;
  block x = random_signal(n, 43);
  double sum = 0;
  float largest = 0;
  for (size_t k = 0; k < n; ++k) {
    // Computed in float so that the largest value can match the kernels to the bit. A maximum does
    // not depend on the order of the samples, but a rounded sum does, which is why the RMS gets a
    // relative tolerance of 1e-5 instead.
    const float m = x.samples()[k][0] * x.samples()[k][0] + x.samples()[k][1] * x.samples()[k][1];
    largest = std::max(largest, m);
    sum += m;
  }
  const float peak_expected = std::sqrt(largest);
  const double rms_expected = std::sqrt(sum / n);
  float sse_rms = 0, sse3_rms = 0;
  for (const auto& f : kernel_forms) {
    run_form(f, [&] {
      float peak, rms;
      level_meter_kernel(nullptr, x.samples(), n, &peak, &rms);
      EXPECT_EQ(bits(peak), bits(peak_expected)) << f.name;
      EXPECT_NEAR(rms, rms_expected, rms_expected * 1e-5) << f.name;
      // Goes by the selected kernel and not by the form's name, so each value surely comes from
      // the function it is compared for.
      if (level_meter_kernel == level_meter_sse) sse_rms = rms;
      if (level_meter_kernel == level_meter_sse3) sse3_rms = rms;
    });
  }
  EXPECT_EQ(bits(sse_rms), bits(sse3_rms));  // the same lanes and the same final sum
}

}  // namespace

#include "dsp/fast_convolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/fir_filter.h"
#include "dsp/fir_kernels.h"
#include "dsp/fir_shape.h"
#include "dsp/tests/fir_test_support.h"
#include "dsp/tests/primitives_test_support.h"

namespace {

using primitives_test::form;
using primitives_test::run_form;

const form forms[] = {
    {"portable", 0},
    {"sse", primitives_test::sse_to_sse2},
    {"avx", primitives_test::up_to_avx},
};
[[maybe_unused]] const bool listed = primitives_test::list_forms("FastConvolution", forms);

// The forced feature byte with the FIR tables (and so the fast form) refilled to match.
template <class F>
void with_form(const form& f, F fn) {
  run_form(f, [&] {
    fir_kernel_table_init();
    fn();
  });
  fir_kernel_table_init();
}

// out[j] = sum of c[k] in[j+k] in double: the kernels' contract, summed without rounding.
std::vector<double> reference(const std::vector<float>& c, const std::vector<float>& in,
                              uint64_t count) {
  std::vector<double> out(2 * count);
  for (uint64_t j = 0; j < count; ++j)
    for (unsigned q = 0; q < 2; ++q) {
      double s = 0.0;
      for (size_t k = 0; k < c.size(); ++k) s += double(c[k]) * double(in[2 * (j + k) + q]);
      out[2 * j + q] = s;
    }
  return out;
}

double norm(const std::vector<float>& c) {
  double s = 0.0;
  for (float v : c) s += double(v) * double(v);
  return std::sqrt(s);
}

// Float rounding of a transform of F points: a few units in the last place per stage, of
// the taps' norm times the largest input (here 1).
double rounding_bound(const std::vector<float>& c, uint32_t F) {
  return 1e-6 * std::log2(double(F)) * norm(c);
}

TEST(FastConvolution, SizeCutsTheCostPerOutput) {
  // F log F / (F - T + 1) by hand: for 512 taps 2,048 costs 29.3 and 4,096 27.4 per output,
  // within a tenth, so the smaller wins; for 8 taps 16 costs 7.1, 32 6.4 and 64 6.7.
  EXPECT_EQ(fast_convolution_size(512), 2048u);
  EXPECT_EQ(fast_convolution_size(8), 32u);
  EXPECT_EQ(fast_convolution_size(64), 256u);  // 10.6 against 10.3 for 512
  for (uint32_t T : {4u, 100u, 513u, 4096u}) EXPECT_GE(fast_convolution_size(T), 2 * T) << T;
  // For known blocks, passes x F (log F + 1): 512 taps on 15,680 outputs in passes of 8
  // chunks take 4 passes of 1,024 (45k) against 2 of 2,048 (49k); on 1,280 outputs one
  // pass of 1,024 (3 chunks of 513). One lane: 31 passes of 1,024 (349k), 11 of 2,048
  // (270k), 5 of 4,096 (266k), 3 of 8,192 (344k), 1 of 16,384 (246k).
  EXPECT_EQ(fast_convolution_size(512, 15680, 8), 1024u);
  EXPECT_EQ(fast_convolution_size(512, 1280, 8), 1024u);
  EXPECT_EQ(fast_convolution_size(512, 15680, 1), 16384u);
}

TEST(FastConvolution, EveryFormMatchesTheDoubleSumAndThePortableFormBitForBit) {
  // Counts that end inside a chunk, on a chunk, and past several passes of eight lanes.
  struct length_case {
    uint32_t T;
    std::vector<uint64_t> counts;
  };
  const length_case cases[] = {
      {4, {1, 13, 29, 300}},
      {63, {1, 66, 200, 1000}},
      {128, {128, 129, 1280, 5000}},
      {512, {1, 1280, 1537, 1538, 15680}},
  };
  for (const auto& lc : cases) {
    const auto c = fir_test::random_floats(lc.T, 7 + lc.T);
    for (uint64_t count : lc.counts) {
      const auto in = fir_test::random_floats(2 * (count + lc.T - 1), 11 + uint32_t(count));
      const auto expected = reference(c, in, count);
      std::vector<float> portable;
      for (const auto& f : forms) {
        with_form(f, [&] {
          fast_convolution p;
          ASSERT_TRUE(p.design(c.data(), lc.T));
          const double bound = rounding_bound(c, p.size);
          std::vector<float> out(2 * count, -777.0f);
          EXPECT_EQ(p.run(reinterpret_cast<float(*)[2]>(out.data()),
                          reinterpret_cast<const float(*)[2]>(in.data()), count),
                    count);
          double worst = 0.0;
          for (size_t i = 0; i < out.size(); ++i)
            worst = std::fmax(worst, std::fabs(double(out[i]) - expected[i]));
          EXPECT_LT(worst, bound) << f.name << " T " << lc.T << " count " << count;
          if (portable.empty())
            portable = out;
          else
            EXPECT_TRUE(fir_test::same_bits(out, portable)) << f.name << " T " << lc.T << " count " << count;
        });
      }
    }
  }
}

TEST(FastConvolution, InPlaceGivesWhatASeparateOutputGets) {
  const uint32_t T = 512;
  const uint64_t count = 15680;
  const auto c = fir_test::random_floats(T, 3);
  auto buffer = fir_test::random_floats(2 * (count + T - 1), 4);
  fast_convolution p;
  ASSERT_TRUE(p.design(c.data(), T));
  std::vector<float> apart(2 * count);
  p.run(reinterpret_cast<float(*)[2]>(apart.data()), reinterpret_cast<const float(*)[2]>(buffer.data()), count);
  p.run(reinterpret_cast<float(*)[2]>(buffer.data()), reinterpret_cast<const float(*)[2]>(buffer.data()), count);
  buffer.resize(2 * count);
  EXPECT_TRUE(fir_test::same_bits(buffer, apart));
}

// The engine with and without the fast form, for every length around the crossover: the
// same outputs within rounding of a double sum over the same stream, and so the same delay.
TEST(FastConvolution, FilterEngineTakesItFromTheCrossoverWithTheDirectFormsOutputs) {
  for (const auto& f : forms) {
    with_form(f, [&] {
      const uint32_t x = fast_convolution_crossover;
      ASSERT_GE(x, 8u);
      for (uint32_t T = x - 8; T <= x + 8; ++T) {
        fir_shape<0> shape;  // a channel filter: a low-pass of a fifth of the rate
        shape.set_input_rate(312500.0);
        shape.set_length(T);
        shape.set_cutoff(31250.0);
        fir_filter<float[2]> direct, fast;
        fast.fast_allowed = true;
        direct.attach_shape(&shape);
        ASSERT_TRUE(direct.design());
        shape.dirty = true;
        fast.attach_shape(&shape);
        ASSERT_TRUE(fast.design());
        // The direct kernels use whole groups of 4 taps above 96, a length that is not a
        // multiple of 4 below as its first 4 taps; the fast form computes the same filter.
        const uint32_t used = T > 96 ? T / 4 * 4 : T % 4 == 0 ? T : 4;
        EXPECT_EQ(fast.fast != nullptr, used >= x) << f.name << " T " << T;
        EXPECT_EQ(direct.fast, nullptr);
        std::vector<float> c(used);
        for (uint32_t k = 0; k < used; ++k) c[k] = direct.coefficients[2 * k];
        // Blocks as the channel chain runs them: the history of T samples in front.
        const uint64_t n = 1280;
        const auto stream = fir_test::random_floats(2 * (T + 3 * n), 5 + T);
        auto a = stream, b = stream;
        double worst_direct = 0.0, worst_fast = 0.0;
        for (uint64_t block = 0; block < 3; ++block) {
          const uint64_t at = 2 * block * n;
          auto* pa = reinterpret_cast<float(*)[2]>(a.data() + at);
          auto* pb = reinterpret_cast<float(*)[2]>(b.data() + at);
          ASSERT_EQ(direct.kernel(&direct, pa, pa, n), n);
          ASSERT_EQ(fast.kernel(&fast, pb, pb, n), n);
          const std::vector<float> window(stream.begin() + at, stream.begin() + at + 2 * (n + used - 1));
          const auto expected = reference(c, window, n);
          for (uint64_t i = 0; i < 2 * n; ++i) {
            worst_direct = std::fmax(worst_direct, std::fabs(double(a[at + i]) - expected[i]));
            worst_fast = std::fmax(worst_fast, std::fabs(double(b[at + i]) - expected[i]));
          }
        }
        const double bound = rounding_bound(c, fast_convolution_size(used));
        EXPECT_LT(worst_direct, bound) << f.name << " T " << T;
        EXPECT_LT(worst_fast, bound) << f.name << " T " << T;
        for (uint64_t i = 0; i < 6 * n; ++i)
          ASSERT_NEAR(a[i], b[i], 2.0 * bound) << f.name << " T " << T << " value " << i;
      }
    });
  }
}

TEST(FastConvolution, NewTapsAndNewLengthsRedesignThePlan) {
  fir_shape<0> shape;
  shape.set_input_rate(312500.0);
  shape.set_length(512);
  shape.set_cutoff(100000.0);
  fir_filter<float[2]> f;
  f.fast_allowed = true;
  f.attach_shape(&shape);
  ASSERT_TRUE(f.design());
  ASSERT_NE(f.fast, nullptr);
  // A narrower cut-off: the plan's spectrum follows, so a tone above it is removed.
  shape.set_cutoff(3000.0);
  ASSERT_TRUE(f.design());
  const uint64_t n = 4096;
  std::vector<float> x(2 * (n + 511));
  for (size_t i = 0; i < x.size() / 2; ++i) {
    x[2 * i] = float(std::cos(2.0 * 3.14159265358979 * 50000.0 * double(i) / 312500.0));
    x[2 * i + 1] = float(std::sin(2.0 * 3.14159265358979 * 50000.0 * double(i) / 312500.0));
  }
  auto* p = reinterpret_cast<float(*)[2]>(x.data());
  f.kernel(&f, p, p, n);
  double peak = 0.0;
  for (uint64_t i = 0; i < 2 * n; ++i) peak = std::fmax(peak, std::fabs(double(x[i])));
  EXPECT_LT(peak, 1e-3);
  // Calls of fewer outputs than twice the taps keep the direct kernel.
  f.fast_block = 1023;
  shape.dirty = true;
  ASSERT_TRUE(f.design());
  EXPECT_EQ(f.fast, nullptr);
  f.fast_block = 1024;
  shape.dirty = true;
  ASSERT_TRUE(f.design());
  EXPECT_NE(f.fast, nullptr);
  // Below the crossover the direct kernel comes back and the plan goes.
  shape.set_length(16);
  ASSERT_TRUE(f.design());
  EXPECT_EQ(f.fast, nullptr);
  EXPECT_NE(f.kernel, nullptr);
}

}  // namespace

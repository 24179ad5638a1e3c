#include "dsp/mixing_decimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/complex_oscilator.h"
#include "dsp/fir_filter.h"
#include "dsp/fir_kernels.h"
#include "dsp/fir_shape.h"
#include "dsp/tests/primitives_test_support.h"

namespace {

using primitives_test::form;
using primitives_test::run_form;

const form forms[] = {
    {"portable", primitives_test::sse_to_sse2},
    {"avx_fma3", primitives_test::up_to_avx | cpu_fma3},
};
[[maybe_unused]] const bool listed = primitives_test::list_forms("MixingDecimator", forms);

constexpr double two_pi = 6.28318530717958647692;

uint32_t next_random(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed;
}

// Values in [-1, 1).
std::vector<float> noise(size_t count, uint32_t seed) {
  std::vector<float> v(count);
  for (float& x : v) x = float(int32_t(next_random(seed)) * (1.0 / 2147483648.0));
  return v;
}

// Runs the decimator over `in` (complex, interleaved) in calls of the sizes given, cycled.
std::vector<float> run_in_calls(mixing_decimator& d, const std::vector<float>& in,
                                const std::vector<uint64_t>& calls) {
  const uint64_t n = in.size() / 2;
  std::vector<float> out(2 * (n / d.M + 2 + d.silent));
  uint64_t at = 0, written = 0;
  for (size_t c = 0; at < n; ++c) {
    uint64_t count = calls[c % calls.size()];
    if (count > n - at) count = n - at;
    written += d.process(reinterpret_cast<float(*)[2]>(&out[2 * written]),
                         reinterpret_cast<const float(*)[2]>(&in[2 * at]), count);
    at += count;
  }
  out.resize(2 * written);
  return out;
}

struct mixing_case {
  const char* name;
  uint32_t T, M;
  double f;  // cycles per input sample
};

// The windows of the decimate contract over the input behind T zeros, each sample turned by
// exp(j 2 pi f a) at its stream index a (a = 0 at the first input), summed in double.
std::vector<double> mixed_sums(const std::vector<float>& taps, uint32_t M, double f,
                               const std::vector<float>& in) {
  const int64_t T = int64_t(taps.size()), n = int64_t(in.size() / 2);
  std::vector<double> out;
  for (int64_t e = 0; e < n; e += M) {
    double re = 0, im = 0;
    for (int64_t k = 0; k < T; ++k) {
      const int64_t a = e - T + k;
      if (a < 0) continue;
      const double p = two_pi * f * double(a);
      const double xr = in[2 * a], xi = in[2 * a + 1];
      const double sr = xr * std::cos(p) - xi * std::sin(p), si = xr * std::sin(p) + xi * std::cos(p);
      re += double(taps[k]) * sr;
      im += double(taps[k]) * si;
    }
    out.push_back(re);
    out.push_back(im);
  }
  return out;
}

// Every form, every case: the outputs are the mixed sums within float rounding of the sum
// of |taps| (input at most 1), whatever the cut of the stream into calls, over a stream long
// enough for the phase to run through many turns.
TEST(MixingDecimator, EveryFormGivesTheMixedSumsInDouble) {
  const mixing_case cases[] = {
      {"FM boxcar size, at rest", 24, 6, 0.0},
      {"FM boxcar size, the range's low edge", 24, 6, 10375000.0 / 25e6},
      {"FM boxcar size, the range's high edge", 24, 6, -10375000.0 / 25e6},
      {"FM boxcar size, on the output rate (no turn per output)", 24, 6, 1.0 / 6},
      {"FM boxcar size, odd offset", 24, 6, -0.0123456789},
      {"AM boxcar size", 20, 5, 0.3123},
      {"short taps, decimation 2", 8, 2, -0.25},
      {"decimation above the taps", 12, 16, 0.0871},
      {"taps not a multiple of four (portable kernel)", 22, 3, 0.1777},
      {"no decimation", 16, 1, -0.4},
  };
  const std::vector<uint64_t> calls = {16384, 7, 1, 23, 24, 25, 64, 1000, 4096, 13, 333};
  const std::vector<float> in = noise(2 * 60000, 7);
  for (const mixing_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> taps = noise(c.T, 100 + c.T);
    double bound = 0;
    for (float t : taps) bound += std::fabs(t);
    bound *= 2e-6;
    const std::vector<double> want = mixed_sums(taps, c.M, c.f, in);
    for (const form& f : forms) {
      run_form(f, [&] {
        SCOPED_TRACE(f.name);
        mixing_decimator d;
        ASSERT_TRUE(d.design(taps.data(), c.T, c.M, c.f));
        const std::vector<float> got = run_in_calls(d, in, calls);
        ASSERT_EQ(got.size(), want.size());
        double worst = 0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
        EXPECT_LE(worst, bound);
      });
    }
  }
}

// Decimators in a row, in double: the input shifted by exp(j 2 pi f a), then each stage
// decimating the one before with the decimate contract (a history of T zeros, phase 0).
std::vector<double> row_in_double(const std::vector<std::vector<float>>& stages,
                                  const std::vector<uint32_t>& decimations, double f,
                                  const std::vector<float>& in) {
  std::vector<double> x(in.size());
  for (size_t a = 0; a < in.size() / 2; ++a) {
    const double p = two_pi * f * double(a);
    x[2 * a] = in[2 * a] * std::cos(p) - in[2 * a + 1] * std::sin(p);
    x[2 * a + 1] = in[2 * a] * std::sin(p) + in[2 * a + 1] * std::cos(p);
  }
  for (size_t s = 0; s < stages.size(); ++s) {
    const int64_t T = int64_t(stages[s].size()), n = int64_t(x.size() / 2);
    std::vector<double> y;
    for (int64_t e = 0; e < n; e += decimations[s]) {
      double re = 0, im = 0;
      for (int64_t k = 0; k < T; ++k) {
        const int64_t a = e - T + k;
        if (a < 0) continue;
        re += double(stages[s][k]) * x[2 * a];
        im += double(stages[s][k]) * x[2 * a + 1];
      }
      y.push_back(re);
      y.push_back(im);
    }
    x.swap(y);
  }
  return x;
}

// A row of stages run as one mixing decimator gives what the stages give one after the
// other, in double: the same outputs in the same places (the row's delay kept by its
// reach), also where zero taps at the ends of a stage are dropped, whatever the cut of the
// stream into calls.
TEST(MixingDecimator, ARowOfStagesIsTheStagesOneAfterTheOther) {
  struct row_case {
    const char* name;
    std::vector<uint32_t> taps, decimations;
    uint32_t leading_zeros, trailing_zeros;  // put into every stage's taps
    double f;
  };
  const row_case cases[] = {
      {"FM boxcar sizes", {24, 8}, {6, 2}, 0, 3, -0.1234567},
      {"AM boxcar sizes", {20, 8}, {5, 2}, 0, 3, 0.3123},
      {"three stages", {12, 8, 16}, {3, 2, 2}, 0, 0, 0.0456},
      {"zero taps at both ends", {16, 12}, {4, 3}, 2, 3, -0.2},
      {"reach a whole output beyond the taps", {8, 20}, {2, 5}, 0, 0, 0.11},
      {"a stage that only filters", {8, 8}, {1, 4}, 1, 1, 0.0},
  };
  const std::vector<uint64_t> calls = {16384, 7, 1, 23, 24, 25, 64, 1000, 4096, 13, 333};
  const std::vector<float> in = noise(2 * 40000, 11);
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<float>> stages;
    double bound = 2e-6;
    for (size_t s = 0; s < c.taps.size(); ++s) {
      std::vector<float> t = noise(c.taps[s], 200 + uint32_t(s));
      for (uint32_t k = 0; k < c.leading_zeros; ++k) t[k] = 0;
      for (uint32_t k = 0; k < c.trailing_zeros; ++k) t[t.size() - 1 - k] = 0;
      double sum = 0;
      for (float v : t) sum += std::fabs(v);
      bound *= sum;
      stages.push_back(t);
    }
    const std::vector<double> want = row_in_double(stages, c.decimations, c.f, in);
    decimator_row row;
    ASSERT_TRUE(row.start(stages[0].data(), c.taps[0], c.decimations[0]));
    for (size_t s = 1; s < stages.size(); ++s)
      ASSERT_TRUE(row.add(stages[s].data(), c.taps[s], c.decimations[s]));
    EXPECT_EQ(row.T % 4, 0u);
    std::unique_ptr<float[]> taps;
    ASSERT_TRUE(row.rounded(taps));
    for (const form& f : forms) {
      run_form(f, [&] {
        SCOPED_TRACE(f.name);
        mixing_decimator d;
        ASSERT_TRUE(d.design(taps.get(), row.T, row.M, c.f, row.reach));
        const uint64_t silent = d.silent;
        const std::vector<float> got = run_in_calls(d, in, calls);
        // The silent outputs come with the first call; the stages give them when their
        // windows are due, so the row is that far ahead at the end of the stream.
        ASSERT_GE(got.size(), want.size());
        ASSERT_LE(got.size(), want.size() + 2 * silent);
        double worst = 0;
        for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
        EXPECT_LE(worst, bound);
      });
    }
  }
}

// What the channel's mixer did before: the oscillator shifts each span, then the boxcar
// stage decimates it. Channel offsets across both ranges, including their edges, with a
// retune half way; the input is 16-bit noise converted as the DDC1 converts it.
struct channel_case {
  const char* name;
  double rate;
  uint32_t boxcar, order;  // the type's first stage
  double offset, retuned;  // Hz from the DDC1 centre
  uint64_t block;
};

TEST(MixingDecimator, GivesTheShiftThenTheDecimatorAcrossTheRanges) {
  const channel_case cases[] = {
      {"FM low edge", 25e6, 6, 4, -10375000, -10200000, 1250048},
      {"FM near the low edge", 25e6, 6, 4, -9987654, -9987000, 1250048},
      {"FM middle", 25e6, 6, 4, -100000, 0, 1250048},
      {"FM on a sixth of the rate", 25e6, 6, 4, 25e6 / 6, 4100000, 1250048},
      {"FM on a twelfth of the rate", 25e6, 6, 4, 25e6 / 12, 25e6 / 12 + 1, 1250048},
      {"FM high", 25e6, 6, 4, 7770000, 10375000, 1250048},
      {"FM high edge, small blocks", 25e6, 6, 4, 10375000, 10000000, 1024},
      {"AM low", 2e6, 5, 4, -800000, -790000, 100032},
      {"AM near the centre", 2e6, 5, 4, 60000, 140000, 100032},
      {"AM high, small blocks", 2e6, 5, 4, 800000, 799000, 64},
  };
  constexpr uint64_t span = 16384;
  // The first boxcar stage alone, and with the second (K 4, M 2) behind it as the channel
  // runs them.
  for (const bool with_second : {false, true}) {
    for (const channel_case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (with_second ? ", two stages in a row" : ", one stage"));
      fir_shape<6> shape[2];
      fir_filter<float[2]> stage[2];
      shape[0].set_boxcar(c.boxcar, c.order);
      shape[0].set_gain(1.0 / 2147483648.0);
      shape[1].set_boxcar(2, 4);
      const unsigned stages = with_second ? 2 : 1;
      decimator_row row;
      for (unsigned s = 0; s < stages; ++s) {
        stage[s].attach_shape(&shape[s]);
        ASSERT_TRUE(stage[s].design());
        std::vector<float> taps(stage[s].taps_per_phase);
        for (size_t k = 0; k < taps.size(); ++k) taps[k] = stage[s].coefficients[2 * k];
        ASSERT_TRUE(s == 0 ? row.start(taps.data(), uint32_t(taps.size()), uint32_t(stage[s].M))
                           : row.add(taps.data(), uint32_t(taps.size()), uint32_t(stage[s].M)));
      }
      std::unique_ptr<float[]> taps;
      ASSERT_TRUE(row.rounded(taps));

      std::unique_ptr<complex_oscilator::oscilator> mixer;
      make_complex_oscilator(mixer);
      ASSERT_TRUE(mixer);
      const double f0 = -c.offset / c.rate, f1 = -c.retuned / c.rate;
      mixer->set_frequency(f0, false);
      mixing_decimator fused;
      ASSERT_TRUE(fused.design(taps.get(), row.T, row.M, f0, row.reach));

      // Four blocks, each cut into spans as the DDC1 cuts them; the retune comes with the
      // third block.
      uint32_t seed = 3;
      const uint64_t total = 4 * c.block < 300000 ? 300000 / c.block * c.block : 4 * c.block;
      primitives_test::aligned_vector<float> in(2 * c.block), shifted(2 * span), out(2 * span + 64);
      std::vector<float> old_out, new_out;
      uint64_t retune_output = 0;
      for (uint64_t at = 0; at < total; at += c.block) {
        if (at == total / c.block / 2 * c.block) {
          mixer->set_frequency(f1, false);
          fused.set_frequency(f1);
          retune_output = old_out.size() / 2;
        }
        for (float& v : in) v = float(int32_t((next_random(seed) >> 16) << 16));
        for (uint64_t o = 0; o < c.block; o += span) {
          const uint64_t n = c.block - o < span ? c.block - o : span;
          auto* src = reinterpret_cast<const float(*)[2]>(&in[2 * o]);
          auto* tmp = reinterpret_cast<float(*)[2]>(shifted.data());
          auto* dst = reinterpret_cast<float(*)[2]>(out.data());
          mixer->shift(tmp, src, size_t(n));
          uint64_t a = stage[0].process(tmp, tmp, n);
          if (with_second) a = stage[1].process(tmp, tmp, a);
          old_out.insert(old_out.end(), shifted.begin(), shifted.begin() + 2 * a);
          const uint64_t b = fused.process(dst, src, n);
          new_out.insert(new_out.end(), out.begin(), out.begin() + 2 * b);
        }
      }
      // The row may hand its first outputs over a call earlier; the streams are the same.
      ASSERT_LE(old_out.size(), new_out.size());
      ASSERT_GE(old_out.size() + 2 * 4, new_out.size());
      double power = 0, worst = 0;
      for (float v : old_out) power += double(v) * v;
      const double rms = std::sqrt(power / double(old_out.size()));
      // The windows that straddle the retune mixed their older samples at the old frequency
      // on one path and at the new one on the other; every other output agrees.
      const uint64_t straddling = (row.reach + row.M - 1) / row.M + 1;
      for (size_t i = 0; i < old_out.size() / 2; ++i) {
        if (i >= retune_output && i < retune_output + straddling) continue;
        for (unsigned q = 0; q < 2; ++q)
          worst = std::max(worst, std::fabs(double(old_out[2 * i + q]) - new_out[2 * i + q]));
      }
      EXPECT_LE(worst, 1e-5 * rms) << "rms " << rms;
    }
  }
}

// Design refuses what it cannot run, and a failed design leaves no kernel behind.
TEST(MixingDecimator, RefusesTooFewTapsOrNoDecimation) {
  const std::vector<float> taps = noise(8, 1);
  mixing_decimator d;
  EXPECT_FALSE(d.design(taps.data(), 3, 2, 0.1));
  EXPECT_FALSE(d.design(taps.data(), 8, 0, 0.1));
  EXPECT_FALSE(d.design(taps.data(), 8, 2, 0.1, 7)) << "a reach shorter than the taps";
  float sample[8][2] = {};
  float out[8][2];
  EXPECT_EQ(d.process(out, sample, 8), 0u);
  EXPECT_TRUE(d.design(taps.data(), 8, 2, 0.1));
  EXPECT_EQ(d.process(out, sample, 8), 4u);
}

}  // namespace

/*
 * Runs the FIR engine on the portable kernels and compares its filtering, decimating and
 * resampling outputs bit for bit with a reference computed over the whole stream at once. A shape
 * supplies the taps and the ratio L/M; the engine reorders the taps into branches, picks a kernel,
 * and carries history and phase from one call to the next. Most of the checks turn on that carried
 * state: how a stream may be cut into blocks, what a parameter change keeps or resets, and which
 * shapes are refused. The last tests cover the resampler that owns both a shape and an engine,
 * ending with the quality of a resampled tone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dsp/fir_filter.h"
#include "dsp/fir_kernels.h"
#include "dsp/tests/fir_test_support.h"

namespace {

using fir_test::tap_shape;

// These tests pin the engine to the portable family, whose sums they know bit for bit.
class FirFilter : public ::testing::Test {
 protected:
  // The selectors are globals shared with the other tests in the process, so they are saved here
  // and put back in TearDown. They must be replaced before a test designs a filter, because the
  // design picks its kernel through them.
  void SetUp() override {
    saved_real_ = select_fir_kernel_real;
    saved_complex_ = select_fir_kernel_complex;
    select_fir_kernel_real = &fir_kernels::generic::select_real;
    select_fir_kernel_complex = &fir_kernels::generic::select_complex;
  }
  void TearDown() override {
    select_fir_kernel_real = saved_real_;
    select_fir_kernel_complex = saved_complex_;
  }
  fir_kernel_selector_fn<float> saved_real_;
  fir_kernel_selector_fn<float[2]> saved_complex_;
};

// 1 for float and 2 for float[2], the factor between samples and floats in the buffers below.
template <class S>
constexpr unsigned floats_of = sizeof(S) / sizeof(float);

// Polyphase order built from the prototype taps (each twice for complex samples).
std::vector<float> polyphase(const std::vector<float>& taps, uint64_t L, unsigned F) {
  // Integer division drops taps that do not fill a whole row across the L branches: 14 taps with L
  // = 3 give T = 4 and use 12.
  const uint64_t T = taps.size() / L;
  std::vector<float> c(L * T * F);
  for (uint64_t p = 0; p < L; ++p)
    for (uint64_t j = 0; j < T; ++j)
      for (unsigned k = 0; k < F; ++k) c[(p * T + j) * F + k] = taps[p + j * L];
  return c;
}

// What the engine must produce for a whole stream: the kernel contract over T zeros
// followed by the stream, in the portable order.
std::vector<float> stream_reference(const std::vector<float>& taps, uint64_t L, uint64_t M,
                                    const std::vector<float>& stream, unsigned F) {
  // T zeros stand for the history of a new filter. Output windows start at the first of them, so
  // the newest T - 1 positions of a window reach into the stream only gradually.
  const uint64_t T = taps.size() / L;
  std::vector<float> z(T * F, 0.0f);
  z.insert(z.end(), stream.begin(), stream.end());
  const auto c = polyphase(taps, L, F);
  fir_test::reference_record r{L, M, T, L * T, 0, c.data()};
  return fir_test::reference_run(r, z.data(), stream.size() / F, F, fir_test::portable_dot);
}

// Feeds the stream in blocks of random sizes from 1 to 3 T; in place when asked.
template <class S>
std::vector<float> run_in_blocks(fir_filter<S>& f, const std::vector<float>& stream, uint64_t T,
                                 uint32_t seed, bool in_place) {
  constexpr unsigned F = floats_of<S>;
  std::mt19937 gen(seed);
  // Many blocks are shorter than the T samples a window spans, so a window may have to be put
  // together from several calls; blocks longer than T also run mostly on their own input.
  std::uniform_int_distribution<uint64_t> size(1, 3 * T);
  std::vector<float> out;
  const uint64_t total = stream.size() / F;
  for (uint64_t pos = 0; pos < total;) {
    const uint64_t n = std::min(size(gen), total - pos);
    // At most ceil(n L / M) outputs, plus one spare: 5 samples at 3/2 give up to 8, so room is 9.
    // The buffer takes the larger of room and n because in place it must first hold the input,
    // which is the longer one when decimating.
    const uint64_t room = (n * f.shape->L + f.shape->M - 1) / f.shape->M + 1;
    // The fill value makes an output that was counted but not written show up as a mismatch.
    std::vector<float> buf(std::max(room, n) * F, -555.0f);
    const S* in = reinterpret_cast<const S*>(stream.data() + pos * F);
    uint64_t got;
    if (in_place) {
      std::copy(stream.begin() + pos * F, stream.begin() + (pos + n) * F, buf.begin());
      got = f.process(reinterpret_cast<S*>(buf.data()), reinterpret_cast<const S*>(buf.data()), n);
    } else {
      got = f.process(reinterpret_cast<S*>(buf.data()), in, n);
    }
    EXPECT_LE(got, (n * f.shape->L + f.shape->M - 1) / f.shape->M);
    out.insert(out.end(), buf.begin(), buf.begin() + got * F);
    pos += n;
  }
  return out;
}

// T counts the taps of one branch, so the prototype has T x L: 8 by 48/25 needs 384 taps.
struct ModeCase {
  const char* what;
  uint32_t T, L, M;
};
const ModeCase mode_cases[] = {
    {"filter 8", 8, 1, 1},          {"filter 32", 32, 1, 1},        {"filter 100", 100, 1, 1},
    {"decimate 8 by 4", 8, 1, 4},   {"decimate 20 by 5", 20, 1, 5}, {"decimate 100 by 3", 100, 1, 3},
    {"resample 4 by 2/1", 4, 2, 1}, {"resample 4 by 3/2", 4, 3, 2}, {"resample 8 by 48/25", 8, 48, 25},
    {"resample 12 by 2/3", 12, 2, 3},
};

template <class S>
void check_streams(const ModeCase& c) {
  constexpr unsigned F = floats_of<S>;
  const auto taps = fir_test::random_floats(c.T * c.L, 11 + c.T);
  const auto stream = fir_test::random_floats(600 * F, 23 + c.L);
  const auto expected = stream_reference(taps, c.L, c.M, stream, F);
  for (bool in_place : {false, true}) {
    // With L > M more samples come out than go in, so writing over the input would overtake
    // samples still to be read.
    if (in_place && c.L > c.M) continue;
    for (uint32_t seed : {1u, 2u, 3u}) {
      tap_shape shape(taps, c.L, c.M);
      // A new filter for each seed starts again from zero history and phase 0, as the reference
      // does. There is no design() call here: process() designs from the shape when it is needed.
      fir_filter<S> f;
      f.attach_shape(&shape);
      const auto got = run_in_blocks(f, stream, c.T, seed, in_place);
      EXPECT_TRUE(fir_test::same_bits(got, expected))
          << c.what << (F == 2 ? " complex" : " real") << (in_place ? " in place" : "")
          << " seed " << seed << ": " << got.size() << " vs " << expected.size();
    }
  }
}

TEST_F(FirFilter, BlocksOfAnySizeGiveTheStreamOutputsBitForBit) {
  for (const auto& c : mode_cases) {
    check_streams<float>(c);
    check_streams<float[2]>(c);
  }
}

TEST_F(FirFilter, PolyphaseCoefficientOrder) {
  const std::vector<float> h = {0, 1, 2, 3, 4, 5, 6, 7};
  tap_shape shape(h, 2, 1);
  fir_filter<float> real;
  real.attach_shape(&shape);
  ASSERT_TRUE(real.design());
  EXPECT_EQ(real.taps_per_phase, 4u);
  // Branch p takes taps p, p + L, p + 2L and so on: with L = 2 the even taps come first, then the
  // odd ones. The complex table holds each tap twice, once for the real and once for the imaginary
  // part.
  const float order[8] = {0, 2, 4, 6, 1, 3, 5, 7};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(real.coefficients[i], order[i]) << i;
  // 32 bytes is the width of one 256-bit vector.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(real.coefficients) % 32, 0u);
  fir_filter<float[2]> cplx;
  cplx.attach_shape(&shape);
  ASSERT_TRUE(cplx.design());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(cplx.coefficients[2 * i], order[i]) << i;
    EXPECT_EQ(cplx.coefficients[2 * i + 1], order[i]) << i;
  }
}

// Output j covers positions j to j + 7 of eight zeros followed by the stream. Three inputs
// therefore give windows ending at the last zero, at 1 and at 2, and the 3 waits in the history
// for the next call.
TEST_F(FirFilter, NewestSampleCountsOneCallLater) {
  tap_shape shape({1, 2, 3, 4, 5, 6, 7, 8});
  fir_filter<float> f;
  f.attach_shape(&shape);
  const float in[3] = {1, 2, 3};
  float out[3];
  ASSERT_EQ(f.process(out, in, 3), 3u);
  EXPECT_EQ(out[0], 0.0f);          // eight zeros of history
  EXPECT_EQ(out[1], 8.0f);          // 8 x 1
  EXPECT_EQ(out[2], 7.0f + 16.0f);  // six zeros, then 1 and 2
  const float next[1] = {0};
  ASSERT_EQ(f.process(out, next, 1), 1u);
  EXPECT_EQ(out[0], 6.0f + 14.0f + 24.0f);  // the 3 enters now
}

TEST_F(FirFilter, DecimationPhaseAcrossCalls) {
  std::vector<float> taps(8, 0.0f);
  taps[7] = 1.0f;  // output = the window's newest sample
  tap_shape shape(taps, 1, 4);
  fir_filter<float> f;
  f.attach_shape(&shape);
  std::vector<float> got;
  const uint64_t counts[3] = {3, 2, 3};
  // The phase is how far the next window starts beyond the samples already taken. After 10 inputs
  // the windows at 0, 4 and 8 are done and the next is at 12, so 2; after 20 it is at 20, so 0;
  // after 30 it is at 32, so 2 again.
  const int64_t phases[3] = {2, 0, 2};
  for (int call = 0; call < 3; ++call) {
    float in[10], out[10];
    for (int i = 0; i < 10; ++i) in[i] = float(call * 10 + i + 1);
    ASSERT_EQ(f.process(out, in, 10), counts[call]) << call;
    EXPECT_EQ(f.phase, phases[call]);
    got.insert(got.end(), out, out + counts[call]);
  }
  // Windows start at input positions 0, 4, ..., 28; each ends with the sample before.
  ASSERT_EQ(got.size(), 8u);
  // The inputs count up from 1 across the calls, so the sample just before position 4k has the
  // value 4k. For k = 0 it is the last zero of the history.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(got[k], float(4 * k)) << k;
}

TEST_F(FirFilter, ResamplingPhaseSequences) {
  {
    // L = 2, M = 1: each input step yields branch 1, then branch 0.
    tap_shape shape({1, 10, 0, 0, 0, 0, 0, 0}, 2, 1);  // branch 0 = 1,0,0,0; branch 1 = 10,0,0,0
    fir_filter<float> f;
    f.attach_shape(&shape);
    const float in[3] = {1, 2, 3};
    float out[6];
    ASSERT_EQ(f.process(out, in, 3), 6u);
    EXPECT_EQ(f.phase, 0);
    // Output pairs from windows 0, 1, 2, whose oldest samples are 0, 0, 0 (history).
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], 0.0f);
  }
  {
    tap_shape shape(fir_test::random_floats(12, 5), 3, 2);
    fir_filter<float> f;
    f.attach_shape(&shape);
    // At 3/2 two inputs make three outputs, so single-sample calls alternate between 2 and 1, and
    // the phase returns to 0 after each pair.
    const uint64_t counts[4] = {2, 1, 2, 1};
    const int64_t phases[4] = {-4, 0, -4, 0};
    for (int step = 0; step < 4; ++step) {
      const float in[1] = {1.0f};
      float out[3];
      EXPECT_EQ(f.process(out, in, 1), counts[step]) << step;
      EXPECT_EQ(f.phase, phases[step]) << step;
    }
  }
}

// The choice goes by taps per branch, not by the total: 16 taps with L = 2 select the kernel for
// 8. A length of 10 is no multiple of 4 and runs the 4-tap kernel, while 100 goes to the general
// one.
TEST_F(FirFilter, KernelSelectionFollowsTapsAndMode) {
  struct Case {
    uint32_t n, l, m;
    fir_kernel_fn<float> expected;
  } cases[] = {
      {100, 1, 1, &fir_kernels::generic::real_filter_general},
      {10, 1, 1, &fir_kernels::generic::real_filter_4},
      {96, 1, 1, &fir_kernels::generic::real_filter_96},
      {96, 1, 2, &fir_kernels::generic::real_decimate_96},
      {16, 2, 3, &fir_kernels::generic::real_resample_8},
  };
  for (const auto& c : cases) {
    tap_shape shape(std::vector<float>(c.n, 1.0f), c.l, c.m);
    fir_filter<float> f;
    f.attach_shape(&shape);
    ASSERT_TRUE(f.design());
    EXPECT_EQ(f.kernel, c.expected) << c.n << " " << c.l << " " << c.m;
  }
}

TEST_F(FirFilter, ParameterChangesKeepWhatTheyShould) {
  // Only the taps change: no reallocation, and history and phase carry on.
  const auto stream = fir_test::random_floats(200, 7);
  auto taps_a = fir_test::random_floats(16, 8), taps_b = fir_test::random_floats(16, 9);
  tap_shape shape(taps_a, 1, 3);
  fir_filter<float> f;
  f.attach_shape(&shape);
  std::vector<float> out(200);
  uint64_t n1 = f.process(out.data(), stream.data(), 101);
  const float* coefficients = f.coefficients;
  const int64_t phase = f.phase;
  shape.taps = taps_b;
  // The fields are written directly, so the flag has to be raised by hand for design() to take up
  // the new taps.
  shape.dirty = true;
  ASSERT_TRUE(f.design());
  EXPECT_EQ(f.coefficients, coefficients);
  EXPECT_EQ(f.phase, phase);
  uint64_t n2 = f.process(out.data() + n1, stream.data() + 101, 99);
  // Reference: the first part with taps a, the rest with taps b over the same history.
  std::vector<float> z(16, 0.0f);
  z.insert(z.end(), stream.begin(), stream.end());
  fir_test::reference_record r{1, 3, 16, 16, 0, taps_a.data()};
  auto expected = fir_test::reference_run(r, z.data(), 101, 1, fir_test::portable_dot);
  r.coefficients = taps_b.data();
  // The second run starts 101 samples into z, where the 16 samples of history before the new input
  // lie. The same record serves both runs, since the windows go on in steps of 3: the last of the
  // first part starts at 99, the next at 102, not at 101.
  auto rest = fir_test::reference_run(r, z.data() + 101, 99, 1, fir_test::portable_dot);
  expected.insert(expected.end(), rest.begin(), rest.end());
  out.resize(n1 + n2);
  EXPECT_TRUE(fir_test::same_bits(out, expected));

  // M changes: phase restarts at 0, the history carries on, the kernel is chosen anew.
  shape.M = 1;
  shape.dirty = true;
  ASSERT_TRUE(f.design());
  EXPECT_EQ(f.phase, 0);
  EXPECT_EQ(f.kernel, &fir_kernels::generic::real_filter_16);
  float one[1];
  const float zero[1] = {0.0f};
  ASSERT_EQ(f.process(one, zero, 1), 1u);
  float expected_one;  // the window is the last 16 samples of the stream
  // 200 samples have gone in, so the history is samples 184 to 199. The zero just passed in is not
  // part of this window yet.
  fir_test::portable_dot(stream.data() + 184, taps_b.data(), &expected_one, 1, 16);
  EXPECT_EQ(one[0], expected_one);

  // N changes: new coefficients and a history of zeros again.
  shape.taps = fir_test::random_floats(24, 10);
  shape.N = 24;
  shape.dirty = true;
  const float x[1] = {5.0f};
  // process() picks up the raised flag and redesigns first. The output is 0 only because the old
  // history is gone; the 5 itself would enter one call later.
  ASSERT_EQ(f.process(one, x, 1), 1u);
  EXPECT_EQ(one[0], 0.0f);
  EXPECT_EQ(f.taps_per_phase, 24u);
}

TEST_F(FirFilter, ShapesThatCannotRunAreRefused) {
  const float in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  float out[8];
  fir_filter<float> none;
  EXPECT_EQ(none.process(out, in, 8), 0u);
  struct Case {
    // Zero L, zero M, 3 taps in all, and 14 / 4 = 3 taps per branch: a branch needs at least 4.
    uint32_t n, l, m;
  } cases[] = {{8, 0, 1}, {8, 1, 0}, {3, 1, 1}, {14, 4, 1}};
  for (const auto& c : cases) {
    tap_shape shape(std::vector<float>(c.n, 1.0f), c.l, c.m);
    fir_filter<float> f;
    f.attach_shape(&shape);
    EXPECT_FALSE(f.design()) << c.n << " " << c.l << " " << c.m;
    EXPECT_EQ(f.process(out, in, 8), 0u);
    // A refused design leaves the flag up, so the shape still counts as not taken over.
    EXPECT_TRUE(shape.dirty);
  }
  // N = 14 with L = 3 runs on the first 12 taps.
  tap_shape shape({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 3, 1);
  fir_filter<float> f;
  f.attach_shape(&shape);
  ASSERT_TRUE(f.design());
  EXPECT_EQ(f.taps_per_phase, 4u);
  // The last coefficient is the last tap of branch 2, which holds taps 3, 6, 9 and 12; 13 and 14
  // are left out.
  EXPECT_EQ(f.coefficients[11], 12.0f);
  EXPECT_EQ(f.process(out, in, 0), 0u);
  f.attach_shape(nullptr);
  EXPECT_EQ(f.coefficients, nullptr);
  EXPECT_EQ(f.N, 0u);
  EXPECT_EQ(f.L, 0u);
}

TEST_F(FirFilter, ResamplerSetUp) {
  fir_resampler<float[2]> r;
  // The engine is attached to the resampler's own shape from construction, so the set calls need
  // no attach_shape().
  EXPECT_EQ(r.engine.shape, &r.shape);
  EXPECT_EQ(r.shape.window_type, 10u);
  EXPECT_FALSE(r.active);
  EXPECT_EQ(r.input_rate, 0u);
  EXPECT_TRUE(r.set_rational(25000, 48 * 48, 10375.0, 48, 25));
  EXPECT_EQ(r.input_rate, 25000u);
  EXPECT_EQ(r.shape.L, 48u);
  EXPECT_EQ(r.shape.M, 25u);
  EXPECT_EQ(r.shape.N, 2304u);
  // The taps are designed at the rate after raising by L: 25,000 x 48 = 1,200,000. The 2,304 taps
  // make 48 for each of the 48 branches.
  EXPECT_DOUBLE_EQ(r.shape.internal_rate, 1200000.0);
  EXPECT_DOUBLE_EQ(r.shape.cutoff, 10375.0);
  // Taps that the reduced L does not divide: the shape stays at 1/1 with the new values.
  EXPECT_FALSE(r.set_rational(30000, 100, 9000.0, 8, 5));
  EXPECT_EQ(r.shape.L, 1u);
  EXPECT_EQ(r.shape.M, 1u);
  EXPECT_EQ(r.shape.N, 100u);
  EXPECT_DOUBLE_EQ(r.shape.input_rate, 30000.0);
  EXPECT_DOUBLE_EQ(r.shape.cutoff, 9000.0);
  fir_resampler<float> d;
  EXPECT_TRUE(d.set_decimation(312500, 96, 64843.75, 77, 2));
  EXPECT_EQ(d.shape.L, 1u);
  EXPECT_EQ(d.shape.M, 2u);
  EXPECT_EQ(d.shape.N, 96u);
  EXPECT_TRUE(d.set_decimation(312500, 2, 64843.75, 0, 2));  // too short: length ignored
  EXPECT_EQ(d.shape.N, 96u);
}

TEST_F(FirFilter, ResamplerCarriesAToneTo48kHz) {
  // 25,000 -> 48,000 samples/s as the demodulator sets it up: a 1 kHz tone must come out
  // as a clean 1 kHz tone at the new rate.
  fir_resampler<float[2]> r;
  ASSERT_TRUE(r.set_rational(25000, 48 * 48, 10375.0, 48, 25));
  const double pi = 3.14159265358979323846;
  const int n_in = 25000 / 2;
  std::vector<float> in(2 * n_in);
  for (int i = 0; i < n_in; ++i) {
    in[2 * i] = float(0.5 * std::cos(2 * pi * 1000.0 * i / 25000.0));
    in[2 * i + 1] = float(0.5 * std::sin(2 * pi * 1000.0 * i / 25000.0));
  }
  std::vector<float> out(2 * (n_in * 48 / 25 + 2));
  uint64_t n_out = 0;
  // A block of 1,000 samples gives exactly 1,920 outputs, and the 12,500 in total give 24,000. The
  // outputs are appended at n_out, so a wrong count in one block would also break the tone.
  for (int pos = 0; pos < n_in; pos += 1000) {
    n_out += r.engine.process(reinterpret_cast<float(*)[2]>(out.data() + 2 * n_out),
                              reinterpret_cast<const float(*)[2]>(in.data() + 2 * pos),
                              std::min(1000, n_in - pos));
  }
  ASSERT_EQ(n_out, uint64_t(n_in) * 48 / 25);
  // Least-squares fit of a e^(j w m) over the settled part; the residual is the error.
  const double w = 2 * pi * 1000.0 / 48000.0;
  std::complex<double> a = 0;
  // A branch spans 48 inputs, about 92 outputs, so by 2,000 the zeros of the initial history have
  // long left the windows.
  const uint64_t first = 2000;
  for (uint64_t m = first; m < n_out; ++m)
    a += std::complex<double>(out[2 * m], out[2 * m + 1]) * std::polar(1.0, -w * double(m));
  // For a single complex tone the least-squares amplitude is the mean of the outputs turned back
  // by w m. The filter's delay ends up in the angle of a and does not count as error.
  a /= double(n_out - first);
  double err = 0, sig = 0;
  for (uint64_t m = first; m < n_out; ++m) {
    const auto y = std::complex<double>(out[2 * m], out[2 * m + 1]);
    const auto fit = a * std::polar(1.0, w * double(m));
    err += std::norm(y - fit);
    sig += std::norm(fit);
  }
  EXPECT_NEAR(std::abs(a), 0.5, 0.005);
  // The residual power must stay below 1e-8 of the tone's, which covers images left by the rate
  // change as well as rounding.
  EXPECT_LT(10 * std::log10(err / sig), -80.0);
}

}  // namespace

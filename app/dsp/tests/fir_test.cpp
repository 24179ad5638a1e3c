/*
 * Tests single-precision FIR filters, mono and stereo, that can also resample by a ratio up/down.
 * A test sets parameters, which redesigns the taps, then either reads Taps() in double or runs
 * samples through the processing calls and compares them with theory, with a double-precision sum
 * or with another filter. Where the CPU form matters, a FormScope stays open while the filter is
 * built and run. Filters carry history and interpolation phase from call to call, so a comparison
 * has to begin with fresh or reset objects, or drop the outputs that older samples can reach.
 * Random input comes from fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/dsp_window.h"
#include "dsp/fir_f32.h"
#include "forms.h"
#include "reference.h"
#include "support/misaligned_stack.h"

namespace {

using namespace app_dsp_test;

// Runs during static initialisation, for the effect of ListForms; the bool exists only to give the
// call a place at namespace scope. The one-channel table comes first, then the two-channel one
// with its names prefixed by "2ch-".
[[maybe_unused]] const bool listed = [] {
  std::vector<Form> all = FIRFormTable();
  // Static because the entries added below hold c_str() pointers into these strings; a plain local
  // would leave them dangling once the lambda returns. Names and table are paired by index, so
  // FIR2CHFormTable() has to give the same order on both calls.
  static const std::vector<std::string> two = [] {
    std::vector<std::string> names;
    for (const Form& f : FIR2CHFormTable()) names.push_back(std::string("2ch-") + f.name);
    return names;
  }();
  const std::vector<Form> table = FIR2CHFormTable();
  for (size_t i = 0; i < table.size(); ++i) all.push_back({two[i].c_str(), table[i].flags});
  return ListForms("FIRProcess", all);
}();

// ---- Design and setters --------------------------------------------------------------

TEST(FIRDesign, SettersClampAndRecordTheirOutcome) {
  TFIR_F32 fir;
  EXPECT_EQ(fir.length, 128u);
  EXPECT_EQ(fir.type, 3u);
  EXPECT_EQ(fir.windowType, 10u);
  // Lengths are rounded up to a multiple of four and are at least 4: 5 becomes 8, while 8000
  // stays, so powers of two are not required. 0x80000000, negative when read as a signed 32-bit
  // number, ends at the minimum and not at a huge allocation. Clamping counts as success, hence
  // the return of 1 and lastError 0.
  struct Taps {
    uint32_t in, out;
  } lengths[] = {{0, 4}, {3, 4}, {5, 8}, {0x80000000u, 4}, {256, 256}, {8000, 8000}};
  for (const auto& c : lengths) {
    EXPECT_EQ(TFIR_SetLength(&fir, c.in), 1) << c.in;
    EXPECT_EQ(fir.length, c.out) << c.in;
    EXPECT_EQ(fir.lastError, 0);
  }
  // The ratio is stored in lowest terms: 4/6 reads back as 2/3.
  EXPECT_EQ(TFIR_F32_SetRatio(&fir, 4, 6), 1);
  uint32_t up = 0, down = 0;
  TFIR_GetRatio(&fir, &up, &down);
  EXPECT_EQ(up, 2u);
  EXPECT_EQ(down, 3u);
  // Either output pointer of TFIR_GetRatio may be null when the caller wants just the other value.
  TFIR_GetRatio(&fir, nullptr, &down);
  // Unlike an odd length, an invalid ratio, type, window or rate is refused, not clamped: the call
  // returns 0, sets lastError, and the ratio and the type are checked to keep their former values.
  EXPECT_EQ(TFIR_F32_SetRatio(&fir, 0, 5), 0);
  EXPECT_EQ(fir.lastError, 87);
  EXPECT_EQ(fir.up, 2u);
  EXPECT_EQ(TFIR_SetType(&fir, 8), 0);
  EXPECT_EQ(fir.lastError, 87);
  EXPECT_EQ(fir.type, 3u);
  EXPECT_EQ(TFIR_SetWindow(&fir, 13), 0);
  EXPECT_EQ(fir.lastError, 87);
  EXPECT_EQ(TFIR_SetSampleRate(&fir, 0.0), 0);
  EXPECT_EQ(TFIR_SetSampleRate(&fir, -1.0), 0);
  EXPECT_EQ(TFIR_SetSampleRate(&fir, std::nan("")), 0);
  EXPECT_EQ(fir.lastError, 87);

  // Cut-offs are held within 0 and half the sample rate, with low never above high. At 48000 Hz,
  // -5 becomes 0 and 1e9 becomes 24000.
  TFIR_F32 f;
  TFIR_SetSampleRate(&f, 48000);
  TFIR_SetCutoffHigh(&f, -5);
  EXPECT_EQ(f.cutoffHigh, 0.0);
  EXPECT_EQ(f.cutoffLow, 0.0);
  TFIR_SetCutoffHigh(&f, 1e9);
  EXPECT_EQ(f.cutoffHigh, 24000.0);
  TFIR_SetCutoffLow(&f, 3000);
  TFIR_SetCutoffHigh(&f, 5000);
  TFIR_SetCutoffLow(&f, 7000);
  EXPECT_EQ(f.cutoffHigh, 7000.0) << "the low cut-off pushes the high one up";
  // Lowering the rate clamps the stored cut-offs themselves: both stood at 7000 and drop to 8000 /
  // 2 = 4000. The earlier values are not kept anywhere for a later, higher rate.
  TFIR_SetSampleRate(&f, 8000);
  EXPECT_EQ(f.cutoffLow, 4000.0);
  EXPECT_EQ(f.cutoffHigh, 4000.0);
  TFIR_SetSampleRate(&f, 48000);
  EXPECT_EQ(f.cutoffHigh, 4000.0) << "raising the rate does not restore them";
}

// Designs are read from the designed taps, in double.
TEST(FIRDesign, TapsOfTheSimpleShapes) {
  TFIR_F32 f;
  TFIR_SetSampleRate(&f, 48000);
  // The shapes are centred on tap C = 63 and span taps 0 to 126, an odd count; with an even
  // length, the last tap lies outside that symmetry.
  const uint32_t N = 128, C = N / 2 - 1;
  // The sum of the taps is the gain at 0 Hz: the set gain for a low-pass, zero for a high-pass.
  auto sum = [&] {
    double s = 0;
    for (uint32_t i = 0; i < N; ++i) s += f.Taps()[i];
    return s;
  };
  TFIR_SetGain(&f, 2.5);
  TFIR_SetType(&f, kFIRPassThrough);
  for (uint32_t i = 0; i < N; ++i) EXPECT_EQ(f.Taps()[i], i == C ? 2.5 : 0.0) << i;
  TFIR_SetType(&f, kFIRLowPass);
  EXPECT_NEAR(sum(), 2.5, 1e-12);
  TFIR_SetType(&f, kFIRHighPass);
  EXPECT_NEAR(sum(), 0.0, 1e-12);
  TFIR_SetType(&f, kFIRHilbert);
  // A Hilbert transformer is odd about its centre, and the taps at an even distance from it are
  // exactly zero, so these comparisons need no tolerance.
  for (uint32_t k = 1; k <= C; ++k) {
    EXPECT_EQ(f.Taps()[C + k], -f.Taps()[C - k]) << k;
    if (k % 2 != 0) continue;
    EXPECT_EQ(f.Taps()[C + k], 0.0) << k;
  }
  EXPECT_EQ(f.Taps()[C], 0.0);
  TFIR_SetGain(&f, 1.0);
  // With length 8 the average covers the 7 symmetric taps at 1/7 each and leaves the eighth at
  // zero.
  TFIR_SetLength(&f, 8);
  TFIR_SetType(&f, kFIRMovingAverage);
  for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(f.Taps()[i], 1.0 / 7);
  EXPECT_EQ(f.Taps()[7], 0.0);
  TFIR_SetLength(&f, N);
  TFIR_SetType(&f, kFIRFlatSpectrum);
  // Window() is indexed by distance from the centre, not by tap number: entry 0 belongs to tap C,
  // entry i to tap C + i.
  EXPECT_NEAR(f.Taps()[C], f.Window()[0], 1e-12);
  for (uint32_t i = 1; i <= C; ++i) EXPECT_NEAR(f.Taps()[C + i], f.Window()[i] / N, 1e-12) << i;
  // Resampling: the pass-through becomes a low-pass at the Nyquist limit.
  TFIR_SetType(&f, kFIRPassThrough);
  // Decimation by 6 keeps frequencies up to 48000 / 2 / 6 = 4000 Hz. The centre tap of an ideal
  // low-pass there is 2 * 4000 / 48000, about 0.167, hence the bound of 0.2 below in place of the
  // 1.0 a pure pass-through would have.
  ASSERT_EQ(TFIR_F32_SetRatio(&f, 1, 6), 1);
  EXPECT_EQ(f.nyquist, 4000.0);
  EXPECT_NEAR(sum(), 1.0, 1e-12);
  EXPECT_LT(f.Taps()[C], 0.2);
  // Interpolation by 6 designs at 6 times the rate with 6 times the gain.
  TFIR_SetType(&f, kFIRLowPass);
  // The taps of an interpolator are shared out among 6 phases, and each output uses one phase
  // alone. A total of 6 therefore leaves about 1 per phase, which keeps the level of the input.
  ASSERT_EQ(TFIR_F32_SetRatio(&f, 6, 1), 1);
  EXPECT_EQ(f.effectiveGain, 6.0);
  EXPECT_EQ(f.designRate, 288000.0);
  EXPECT_NEAR(sum(), 6.0, 1e-12);
}

// |H| in dB at frequency hz of taps applied at rate fs, in double.
double ResponseDb(const std::vector<double>& taps, double hz, double fs) {
  // Evaluates the Fourier sum at a single frequency. std::norm gives the squared magnitude, so Db
  // receives a power and not an amplitude. Reversing the taps changes the phase alone, so designed
  // taps and a measured impulse response give the same result.
  cd acc = 0;
  for (size_t n = 0; n < taps.size(); ++n) acc += taps[n] * std::polar(1.0, -2 * kPi * hz * n / fs);
  return Db(std::norm(acc));
}

// The filter's impulse response: a fresh plain filter returns its taps reversed.
std::vector<double> MeasuredImpulse(TFIR_F32& f) {
  // Works for a 1:1 ratio only, since one output per input is expected. The reset clears history
  // left by earlier calls, which would otherwise add to the response. The check is an EXPECT
  // because gtest's ASSERT macros cannot be used in a function that returns a value.
  TFIR_F32_Reset(&f);
  std::vector<float> in(f.length, 0.0f), out(f.length);
  in[0] = 1.0f;
  EXPECT_EQ(f.kernels[kFIRFloatToFloat](&f, out.data(), in.data(), int32_t(in.size())),
            int32_t(in.size()));
  return std::vector<double>(out.begin(), out.end());
}

// A frequency range in Hz and the limits in dB its response must keep, both inclusive. A minDb of
// -400 in a stop band in effect sets no lower limit.
struct Band {
  double from, to;
  double minDb, maxDb;
};

void ExpectResponse(const std::vector<double>& taps, double fs, const std::vector<Band>& bands,
                    const char* what) {
  for (const Band& b : bands) {
    // Takes 40 evenly spaced points beginning at b.from. The added 1e-9 ends the loop even for a
    // band of zero width, and it also puts the 41st point just past b.to: for 0 to 24000 Hz the
    // step is 600 and the last point checked is about 23400 Hz.
    for (double hz = b.from; hz <= b.to; hz += (b.to - b.from) / 40 + 1e-9) {
      const double db = ResponseDb(taps, hz, fs);
      EXPECT_GE(db, b.minDb) << what << " at " << hz << " Hz";
      EXPECT_LE(db, b.maxDb) << what << " at " << hz << " Hz";
    }
  }
}

// Measures each shape through the float kernel, not from the double taps, so the coefficients'
// conversion to float is covered as well.
TEST(FIRDesign, MeasuredResponseOfEveryType) {
  const double fs = 48000;
  TFIR_F32 f;
  TFIR_SetSampleRate(&f, fs);
  TFIR_SetLength(&f, 256);
  TFIR_SetCutoffLow(&f, 2000);
  TFIR_SetCutoffHigh(&f, 6000);
  // Blackman-Harris over 255 taps: transition within about 1.5 kHz, side lobes near -90 dB.
  const double pass = 0.05, stop = -70;
  // With cut-offs at 2000 and 6000 Hz, the band edges lie 1500 Hz to either side: the low-pass
  // follows the high cut-off (passes to 4500, stops from 7500) and the high-pass the low one
  // (stops to 500, passes from 3500). The Hilbert band leaves out both ends of the spectrum, where
  // an odd set of taps must fall to zero.
  struct Case {
    uint32_t type;
    std::vector<Band> bands;
  } cases[] = {
      {kFIRPassThrough, {{0, 24000, -1e-9, 1e-9}}},
      {kFIRLowPass, {{0, 4500, -pass, pass}, {7500, 24000, -400, stop}}},
      {kFIRHighPass, {{0, 500, -400, stop}, {3500, 24000, -pass, pass}}},
      {kFIRBandPass, {{0, 500, -400, stop}, {3500, 4500, -pass, pass}, {7500, 24000, -400, stop}}},
      {kFIRBandStop, {{0, 500, -pass, pass}, {3500, 4500, -400, stop}, {7500, 24000, -pass, pass}}},
      {kFIRHilbert, {{1500, 22500, -0.1, 0.1}}},
      {kFIRFlatSpectrum, {{2000, 22000, -0.2, 0.2}}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(TFIR_SetType(&f, c.type), 1);
    const auto h = MeasuredImpulse(f);
    ExpectResponse(h, fs, c.bands, ("type " + std::to_string(c.type)).c_str());
  }
  // Moving average over K = 255 taps: gain 1 at DC, nulls at multiples of fs / K.
  TFIR_SetType(&f, kFIRMovingAverage);
  const auto ma = MeasuredImpulse(f);
  EXPECT_NEAR(ResponseDb(ma, 0, fs), 0.0, 1e-5);
  EXPECT_LT(ResponseDb(ma, fs / 255, fs), -100);
  EXPECT_LT(ResponseDb(ma, 3 * fs / 255, fs), -100);
  // Halfway between the first two nulls the gain of a long average is close to 1 / (1.5 pi) = 2 /
  // (3 pi), about 0.212 or -13.5 dB.
  EXPECT_NEAR(ResponseDb(ma, 1.5 * fs / 255, fs), 20 * std::log10(2 / (3 * kPi)), 0.05);
  // The Hilbert transformer shifts by 90 degrees: after the delay of N/2 samples its
  // response has no real part.
  TFIR_SetType(&f, kFIRHilbert);
  const auto hb = MeasuredImpulse(f);
  for (double hz : {3000.0, 9000.0, 15000.0}) {
    cd acc = 0;
    // Subtracting 128 removes the delay: the centre tap 127 of 256 appears at output 255 - 127 =
    // 128. Without it the delay would turn the phase with frequency and mix the real and imaginary
    // parts.
    for (size_t n = 0; n < hb.size(); ++n) acc += hb[n] * std::polar(1.0, -2 * kPi * hz * (double(n) - 128) / fs);
    EXPECT_LT(std::fabs(acc.real()), 1e-3) << hz;
    EXPECT_NEAR(std::fabs(acc.imag()), 1.0, 0.02) << hz;
  }
}

TEST(FIRDesign, ResamplingBandStopPassesAtUnityGainLikeThePlainOne) {
  const double fs = 48000;
  TFIR_F32 f;
  TFIR_SetSampleRate(&f, fs);
  TFIR_SetLength(&f, 512);
  TFIR_SetType(&f, kFIRBandStop);
  TFIR_SetCutoffLow(&f, 3000);
  TFIR_SetCutoffHigh(&f, 6000);
  // Measured before the ratio is set, since MeasuredImpulse needs an output for each input. After
  // SetRatio the response is read from the redesigned taps instead.
  const auto plain = MeasuredImpulse(f);
  ASSERT_EQ(TFIR_F32_SetRatio(&f, 1, 2), 1);  // Nyquist limit 12 kHz
  std::vector<double> taps(f.Taps(), f.Taps() + f.length);
  for (double hz : {500.0, 1500.0, 8000.0, 10000.0}) {
    EXPECT_NEAR(ResponseDb(taps, hz, fs), 0.0, 0.5) << "resampling, " << hz << " Hz";
    EXPECT_NEAR(ResponseDb(plain, hz, fs), 0.0, 0.05) << "plain, " << hz << " Hz";
  }
  EXPECT_LT(ResponseDb(taps, 4500, fs), -30);
  EXPECT_LT(ResponseDb(taps, 18000, fs), -30) << "above the Nyquist limit";
  // And through the decimating filter itself: a 1 kHz tone keeps its amplitude.
  std::vector<float> in(8192), out(8192);
  for (size_t n = 0; n < in.size(); ++n) in[n] = float(std::sin(2 * kPi * 1000 * n / fs));
  const int32_t produced = TFIR_F32_2CH_ProcessFloat(&f, out.data(), in.data(), int32_t(in.size()));
  ASSERT_EQ(produced, 4096);
  // The first 1024 outputs are skipped to let the filter settle: 512 taps span 256 outputs at a
  // decimation of 2, so old history and the onset of the tone are well past. At 24 kHz a 1 kHz
  // tone has 24 samples per period, so the largest sample can miss the true peak by less than 0.1
  // dB, inside the 0.5 dB allowed.
  const float peak = *std::max_element(out.begin() + 1024, out.begin() + produced);
  EXPECT_NEAR(20 * std::log10(peak), 0.0, 0.5);
}

// ---- Processing ----------------------------------------------------------------------

TEST(FIRProcess, ImpulseGivesTheReversedTapsInEveryForm) {
  for (const Form& form : FIRForms()) {
    FormScope scope(form.flags);
    TFIR_F32 f;
    TFIR_SetSampleRate(&f, 48000);
    TFIR_SetType(&f, kFIRLowPass);
    const auto h = MeasuredImpulse(f);
    // Exact equality is right here: with a single 1.0 in the input each output is one tap times
    // one plus zeros, so the order in which a form sums cannot matter. The taps are narrowed to
    // float because the kernels work with float coefficients.
    for (uint32_t n = 0; n < f.length; ++n) ASSERT_EQ(h[n], float(f.Taps()[f.length - 1 - n])) << form.name << n;
  }
}

// The single non-zero tap is number 63 of the default 128, and the taps apply reversed, so the
// delay is 127 - 63 = 64 samples. The input is a ramp, so a shift by even one sample would show.
TEST(FIRProcess, PassThroughDelaysByHalfTheLength) {
  TFIR_F32 f;
  TFIR_SetType(&f, kFIRPassThrough);
  TFIR_SetGain(&f, 0.5);
  std::vector<float> in(300), out(300);
  for (size_t n = 0; n < in.size(); ++n) in[n] = float(n + 1);
  ASSERT_EQ(TFIR_F32_2CH_ProcessFloat(&f, out.data(), in.data(), 300), 300);
  for (size_t n = 0; n < 64; ++n) EXPECT_EQ(out[n], 0.0f);
  for (size_t n = 64; n < 300; ++n) EXPECT_EQ(out[n], 0.5f * in[n - 64]) << n;
  // A zero or negative frame count is accepted as nothing to do and returns 0.
  EXPECT_EQ(TFIR_F32_2CH_ProcessFloat(&f, out.data(), in.data(), 0), 0);
  EXPECT_EQ(TFIR_F32_2CH_ProcessFloat(&f, out.data(), in.data(), -5), 0);
}

// Output count of each call when a stream of 'total' inputs is cut into blocks.
std::vector<float> Stream(TFIRFilter& f, const std::vector<float>& in, int32_t block,
                          std::vector<int32_t>* counts = nullptr) {
  // Counts and block sizes are in frames, one sample per channel, while the buffers hold
  // interleaved samples; hence the factors of f.channels. The function serves mono and stereo
  // filters alike.
  std::vector<float> out;
  // An input frame yields at most up output frames, so (up + 1) per frame leaves room to spare.
  // Forgetting the factor when the ratio can interpolate would let the filter write past the
  // buffer.
  std::vector<float> buf(size_t(block) * f.channels * (f.up + 1) + 64);
  const size_t frames = in.size() / f.channels;
  for (size_t i = 0; i < frames; i += size_t(block)) {
    const int32_t n = int32_t(std::min<size_t>(size_t(block), frames - i));
    const int32_t got = TFIR_F32_2CH_ProcessFloat(&f, buf.data(), in.data() + i * f.channels, n);
    if (counts) counts->push_back(got);
    out.insert(out.end(), buf.begin(), buf.begin() + size_t(got) * f.channels);
  }
  return out;
}

// FindResampleRatio takes the input rate before the output rate: 48000 to 44100 gives 147/160, so
// 1600 inputs make exactly 1470 outputs.
TEST(FIRProcess, RateChangesGiveTheirCountsWhateverTheBlockSize) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1, 1);
  uint32_t up = 0, down = 0;
  ASSERT_TRUE(FindResampleRatio(&up, &down, 48000, 8000, 0));
  EXPECT_EQ(up, 1u);
  EXPECT_EQ(down, 6u);
  ASSERT_TRUE(FindResampleRatio(&up, &down, 8000, 48000, 0));
  EXPECT_EQ(up, 6u);
  EXPECT_EQ(down, 1u);
  ASSERT_TRUE(FindResampleRatio(&up, &down, 48000, 44100, 0));
  EXPECT_EQ(up, 147u);
  EXPECT_EQ(down, 160u);
  struct Case {
    uint32_t up, down;
    size_t inputs, outputs;
  } cases[] = {{1, 6, 600, 100}, {6, 1, 100, 600}, {147, 160, 1600, 1470}, {1, 1, 99, 99}};
  for (const auto& c : cases) {
    std::vector<float> in(c.inputs);
    for (auto& v : in) v = u(rng);
    std::vector<float> whole;
    // The uncut stream has to come first, as it supplies the reference for the others. Block 160
    // is longer than the whole input in two of the cases, so a final short block is covered too.
    for (int32_t block : {int32_t(c.inputs), 7, 1, 160}) {
      TFIR_F32 f;
      TFIR_SetSampleRate(&f, 48000);
      TFIR_SetType(&f, kFIRLowPass);
      TFIR_SetLength(&f, 256);
      ASSERT_EQ(TFIR_F32_SetRatio(&f, c.up, c.down), 1);
      std::vector<int32_t> counts;
      const auto out = Stream(f, in, block, &counts);
      EXPECT_EQ(out.size(), c.outputs) << c.up << "/" << c.down << " block " << block;
      if (block == int32_t(c.inputs)) {
        whole = out;
      } else {
        // Compared exactly, so where a stream is cut may not alter even the rounding of a sum.
        // History and phase must carry over a call boundary unchanged.
        EXPECT_EQ(out, whole) << c.up << "/" << c.down << " block " << block;
      }
      if (block == 1) {
        // One output for the first input, then the mode's share per input.
        EXPECT_EQ(counts[0], c.up >= c.down ? int32_t(c.up) : 1);
        // The bound is up / down rounded up: (147 + 160 - 1) / 160 = 1 for the fractional case and
        // 6 for 6/1. In the 1/6 case the outputs fall on inputs 0, 6, 12 and so on, with none in
        // between.
        for (int32_t n : counts) EXPECT_LE(n, int32_t((c.up + c.down - 1) / c.down));
        if (c.down == 6) {
          for (size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], i % 6 == 0 ? 1 : 0) << i;
        }
      }
    }
  }
}

TEST(FIRProcess, ResetKeepsTheInterpolationPhase) {
  // After a reset the filter goes on at the phase it had, over a cleared history: what a
  // filter gives that reached the same phase on silence, output for output.
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> in(1000), silence(77, 0.0f), out_a(8), out_b(8);
  for (auto& v : in) v = u(rng);
  TFIR_F32 a, b;
  for (TFIR_F32* f : {&a, &b}) {
    TFIR_SetLength(f, 2048);  // 14 history slots per branch
    ASSERT_EQ(TFIR_F32_SetRatio(f, 147, 160), 1);
  }
  ASSERT_GT(b.branchLength, 8u);
  std::vector<float> first(200);
  // b takes 77 samples of noise and a the same number of zeros. The phase depends on the count of
  // inputs, not on their values, so both stop at the same phase and only b has a history to clear.
  const int32_t n = TFIR_F32_2CH_ProcessFloat(&b, first.data(), in.data(), 77);
  ASSERT_EQ(TFIR_F32_2CH_ProcessFloat(&a, first.data(), silence.data(), 77), n);
  TFIR_F32_Reset(&b);
  EXPECT_EQ(b.position, int32_t(b.branchLength) - 1);
  // Guards against an empty success: two silent filters would agree on each output, so the test
  // also needs a signal that clearly came through.
  double largest = 0;
  for (int i = 0; i < 300; ++i) {
    const float* x = in.data() + 77 + i;
    const int32_t got = TFIR_F32_2CH_ProcessFloat(&b, out_b.data(), x, 1);
    ASSERT_EQ(got, TFIR_F32_2CH_ProcessFloat(&a, out_a.data(), x, 1)) << i;
    for (int32_t k = 0; k < got; ++k) {
      // The sums meet their terms in another order: equal up to rounding.
      ASSERT_NEAR(out_b[k], out_a[k], 1e-6) << "input " << i << " output " << k;
      largest = std::max(largest, std::fabs(double(out_a[k])));
    }
  }
  EXPECT_GT(largest, 0.1) << "the signal came through";
}

TEST(FIRFindRatio, BoundedSearchFailsInsteadOfLooping) {
  // Starts both values away from zero, to show that a failed search writes 0/0 and does not leave
  // the caller's old numbers behind.
  uint32_t up = 9, down = 9;
  // No ratio of integers up to the bound gives an irrational factor exactly.
  EXPECT_FALSE(FindResampleRatio(&up, &down, 48000, 48000 / std::sqrt(2.0), 0));
  EXPECT_EQ(up, 0u);
  EXPECT_EQ(down, 0u);
  // Rates must be positive and the tolerance must not be negative.
  EXPECT_FALSE(FindResampleRatio(&up, &down, 0, 8000, 0));
  EXPECT_FALSE(FindResampleRatio(&up, &down, 48000, -1, 0));
  EXPECT_FALSE(FindResampleRatio(&up, &down, 48000, 8000, -1));
  EXPECT_FALSE(FindResampleRatio(&up, &down, 1e300, 1e-300, 0)) << "down would not fit";
  TFIR_F32 f;
  EXPECT_EQ(TFIR_F32_SetRatio(&f, up, down), 0) << "the failed search leaves 0/0, which is refused";
  // With a tolerance: the smallest up whose truncated down lands within it.
  ASSERT_TRUE(FindResampleRatio(&up, &down, 48000, 44100.4, 1.0));
  EXPECT_LE(std::fabs(48000.0 * up / down - 44100.4), 1.0);
  for (uint32_t u = 1; u < up; ++u) {
    // Multiplies by the reciprocal instead of dividing: the two can round to different sides of an
    // integer, and truncation would turn that into another down.
    const uint32_t d = uint32_t(u * 48000.0 * (1 / 44100.4));
    EXPECT_TRUE(d == 0 || std::fabs(48000.0 * u / d - 44100.4) > 1.0) << u;
  }
}

// Output conversions through a pass-through filter: the value times the gain, N/2 late.
template <class In, class Out>
std::vector<Out> ThroughPassThrough(TFIRFilter& f, uint32_t pair, const std::vector<In>& values) {
  // Appends half a filter length of zero frames so that the last values still come out, then drops
  // as many frames from the front. What remains depends on this call's input alone, so one filter
  // can serve several calls without a reset. The kernels take untyped pointers: In and Out must
  // match the format pair, and the compiler cannot check it.
  const uint32_t delay = f.length / 2;
  std::vector<In> in((values.size() / f.channels + delay) * f.channels, In(0));
  std::copy(values.begin(), values.end(), in.begin());
  std::vector<Out> out(in.size());
  const int32_t frames = int32_t(in.size() / f.channels);
  EXPECT_EQ(f.kernels[pair](&f, out.data(), in.data(), frames), frames);
  return std::vector<Out>(out.begin() + delay * f.channels, out.end());
}

TEST(FIRProcess, IntegerOutputsRoundTiesToEvenAndSaturate) {
  for (const Form& form : FIRForms()) {
    FormScope scope(form.flags);
    const bool trunc = TruncatesIntegers(form.flags);
    TFIR_F32 f;
    TFIR_SetType(&f, kFIRPassThrough);
    TFIR_SetGain(&f, 32767);
    // At a gain of 32767, 2.0 gives 65534 and saturates, and 0.5 gives 16383.5, a tie that goes to
    // the even 16384. Forms that truncate drop the fraction and give 16383.
    const auto s16 = ThroughPassThrough<float, int16_t>(f, kFIRFloatToInt16,
                                                        {1.0f, 2.0f, -2.0f, 0.5f, -0.5f, 0.0f});
    const std::vector<int16_t> want16 = {32767, 32767, -32768, int16_t(trunc ? 16383 : 16384),
                                         int16_t(trunc ? -16383 : -16384), 0};
    EXPECT_EQ(s16, want16) << form.name;
    TFIR_SetGain(&f, 1.5);
    const auto s32 = ThroughPassThrough<int32_t, int32_t>(
        f, kFIRInt32ToInt32, {2000000000, -2000000000, 3, -3, 5});
    // 3 * 1.5 = 4.5 rounds to 4, 5 * 1.5 = 7.5 to 8.
    const std::vector<int32_t> want32 = {2147483647, -2147483647 - 1, trunc ? 4 : 4, trunc ? -4 : -4,
                                         trunc ? 7 : 8};
    EXPECT_EQ(s32, want32) << form.name;
    // The gain is still 1.5 here: 2.5 becomes 3.75, so rounding gives 4 and truncation 3.
    const auto f32 = ThroughPassThrough<float, int32_t>(f, kFIRFloatToInt32, {1e10f, -1e10f, 2.5f});
    EXPECT_EQ(f32, (std::vector<int32_t>{2147483647, -2147483647 - 1, trunc ? 3 : 4})) << form.name;
    TFIR_SetGain(&f, 0.5);
    // 3 * 0.5 = 1.5 and 5 * 0.5 = 2.5 both round to 2. The second separates ties-to-even from
    // rounding halves up, which would give 3.
    const auto i16 = ThroughPassThrough<int16_t, int16_t>(f, kFIRInt16ToInt16, {int16_t(3), int16_t(-32768), int16_t(5)});
    EXPECT_EQ(i16, (std::vector<int16_t>{int16_t(trunc ? 1 : 2), -16384, int16_t(trunc ? 2 : 2)})) << form.name;
    const auto i16f = ThroughPassThrough<int16_t, float>(f, kFIRInt16ToFloat, {int16_t(3), int16_t(-32768)});
    EXPECT_EQ(i16f, (std::vector<float>{1.5f, -16384.0f})) << form.name;
    const auto i32f = ThroughPassThrough<int32_t, float>(f, kFIRInt32ToFloat, {7, -2147483647 - 1});
    EXPECT_EQ(i32f, (std::vector<float>{3.5f, -1073741824.0f})) << form.name;
  }
}

// Values are interleaved left, right. The channels differ in sign or size, so swapped channels
// would show; one channel saturating must leave its neighbour untouched.
TEST(FIRProcess, TwoChannelIntegerOutputsKeepTheChannelOrder) {
  TFIR_F32_2CH f;
  TFIR_SetType(&f, kFIRPassThrough);
  TFIR_SetGain(&f, 32767);
  const auto s16 = ThroughPassThrough<float, int16_t>(f, kFIRFloatToInt16, {1.0f, -1.0f, 2.0f, -2.0f});
  EXPECT_EQ(s16, (std::vector<int16_t>{32767, -32767, 32767, -32768}));
  TFIR_SetGain(&f, 2);
  const auto i32 = ThroughPassThrough<int32_t, int32_t>(f, kFIRInt32ToInt32, {5, -7, 2000000000, 1});
  EXPECT_EQ(i32, (std::vector<int32_t>{10, -14, 2147483647, 2}));
  const auto i16 = ThroughPassThrough<int16_t, int16_t>(f, kFIRInt16ToInt16, {int16_t(100), int16_t(-20000)});
  EXPECT_EQ(i16, (std::vector<int16_t>{200, -32768}));
}

// A filter of the kind the application runs, designed the same way for both classes.
template <class F>
void Configure(F& f, uint32_t taps, uint32_t up, uint32_t down, uint32_t type = kFIRLowPass) {
  // The rate is set before the cut-offs because they are limited to half the rate in force at that
  // moment. The ratio is checked with ASSERT, which on failure leaves just this function; the
  // calling test goes on.
  TFIR_SetLength(&f, taps);
  TFIR_SetType(&f, type);
  TFIR_SetWindow(&f, 4);
  TFIR_SetSampleRate(&f, 48000);
  TFIR_SetCutoffLow(&f, 300);
  TFIR_SetCutoffHigh(&f, 3400);
  // Each class has its own ratio setter, while the other setters work on both.
  if constexpr (std::is_same_v<F, TFIR_F32>) {
    ASSERT_EQ(TFIR_F32_SetRatio(&f, up, down), 1);
  } else {
    ASSERT_EQ(TFIR_F32_2CH_SetRatio(&f, up, down), 1);
  }
}

struct Mode {
  uint32_t up, down;
};
// One mode for each kind of processing: plain, decimating, interpolating by a whole number, and
// fractional.
const Mode kModes[] = {{1, 1}, {1, 6}, {6, 1}, {147, 160}};

// Float sums of different order agree to a few units of the last place of the sum of the
// magnitudes of the products.
constexpr double kFloatTolerance = 3e-6;

TEST(FIRProcess, TwoChannelFilterEqualsTwoOneChannelFilters) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(-1, 1);
  const size_t frames = 1200;
  std::vector<float> stereo(2 * frames), left(frames), right(frames);
  for (size_t n = 0; n < frames; ++n) {
    stereo[2 * n] = left[n] = u(rng);
    stereo[2 * n + 1] = right[n] = u(rng);
  }
  for (const Form& form : FIR2CHForms()) {
    FormScope scope(form.flags);
    for (const Mode& m : kModes) {
      TFIR_F32 l, r;
      TFIR_F32_2CH s;
      Configure(l, 256, m.up, m.down);
      Configure(r, 256, m.up, m.down);
      Configure(s, 256, m.up, m.down);
      const auto lo = Stream(l, left, 100), ro = Stream(r, right, 100), so = Stream(s, stereo, 100);
      ASSERT_EQ(so.size(), 2 * lo.size()) << form.name;
      double worst = 0;
      for (size_t n = 0; n < lo.size(); ++n) {
        worst = std::max(worst, double(std::fabs(so[2 * n] - lo[n])));
        worst = std::max(worst, double(std::fabs(so[2 * n + 1] - ro[n])));
      }
      // Interpolation designs with up times the gain, so the magnitudes in a sum, and with them
      // the allowed rounding error, grow by the same factor.
      EXPECT_LE(worst, kFloatTolerance * m.up) << form.name << " " << m.up << "/" << m.down;
    }
  }
}

// Runs the same random input through one format pair twice, in the form with flags 0 and in the
// given one, and compares the outputs. The seed depends on the pair and up, so different forms
// meet identical data.
template <class In, class Out>
void CompareFormat(uint32_t pair, double inScale, double gain, const Form& form,
                   const Mode& m, uint32_t channels) {
  std::mt19937 rng(pair * 31 + m.up);
  std::uniform_real_distribution<double> u(-1, 1);
  const size_t frames = 700;
  std::vector<In> in(frames * channels);
  for (auto& v : in) v = In(u(rng) * inScale);
  // The scope lives inside the lambda: it closes before the next run, and the filter is built,
  // configured and run under the flags of its own form.
  auto run = [&](uint32_t flags) {
    FormScope scope(flags);
    std::unique_ptr<TFIRFilter> f;
    if (channels == 1) {
      auto one = std::make_unique<TFIR_F32>();
      Configure(*one, 128, m.up, m.down);
      f = std::move(one);
    } else {
      auto two = std::make_unique<TFIR_F32_2CH>();
      Configure(*two, 128, m.up, m.down);
      f = std::move(two);
    }
    TFIR_SetGain(f.get(), gain);
    std::vector<Out> out(frames * channels * m.up + 16);
    const int32_t n = f->kernels[pair](f.get(), out.data(), in.data(), int32_t(frames));
    out.resize(size_t(n) * channels);
    return out;
  };
  const auto want = run(0);
  const auto got = run(form.flags);
  ASSERT_EQ(got.size(), want.size());
  // The bound of a float sum: its length times the rounding unit, over the magnitudes.
  const double bound = std::is_floating_point_v<Out>
                           ? kFloatTolerance * inScale * gain * m.up
                           : 1.0;
  double worst = 0;
  for (size_t i = 0; i < got.size(); ++i)
    worst = std::max(worst, std::fabs(double(got[i]) - double(want[i])));
  EXPECT_LE(worst, bound) << form.name << " pair " << pair << " " << m.up << "/" << m.down
                          << " channels " << channels;
}

// Integer input carries its level in inScale with a gain of 1; float input for an integer output
// is scaled by the gain. Either way the results span thousands of units, so a tolerance of one
// still detects a wrong sum.
TEST(FIRProcess, EveryFormAgreesWithTheScalarOne) {
  for (const Mode& m : kModes) {
    for (const Form& form : FIRForms()) {
      CompareFormat<int16_t, int16_t>(kFIRInt16ToInt16, 20000, 1, form, m, 1);
      CompareFormat<int16_t, float>(kFIRInt16ToFloat, 20000, 1, form, m, 1);
      CompareFormat<int32_t, int32_t>(kFIRInt32ToInt32, 1e6, 1, form, m, 1);
      CompareFormat<int32_t, float>(kFIRInt32ToFloat, 1e6, 1, form, m, 1);
      CompareFormat<float, float>(kFIRFloatToFloat, 1, 1, form, m, 1);
      CompareFormat<float, int16_t>(kFIRFloatToInt16, 1, 20000, form, m, 1);
      CompareFormat<float, int32_t>(kFIRFloatToInt32, 1, 1e6, form, m, 1);
    }
    for (const Form& form : FIR2CHForms()) {
      CompareFormat<float, float>(kFIRFloatToFloat, 1, 1, form, m, 2);
      CompareFormat<float, int16_t>(kFIRFloatToInt16, 1, 20000, form, m, 2);
    }
  }
}

// Output may overwrite input as long as writing never gets ahead of reading. That holds for ratios
// that yield at most one frame per input frame, and also for float to int16, whose samples are
// half as large. Interpolating modes are left out because they write more than they have read.
TEST(FIRProcess, InPlaceForPlainAndDecimatingFilters) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> in(1200);
  for (auto& v : in) v = u(rng);
  for (const Mode& m : {Mode{1, 1}, Mode{1, 6}}) {
    TFIR_F32_2CH a, b;
    Configure(a, 256, m.up, m.down);
    Configure(b, 256, m.up, m.down);
    std::vector<float> out(1200), same = in;
    const int32_t n = TFIR_F32_2CH_ProcessFloat(&a, out.data(), in.data(), 600);
    ASSERT_EQ(TFIR_F32_2CH_ProcessFloat(&b, same.data(), same.data(), 600), n);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2 * n, same.begin()));
    std::vector<int16_t> o16(1200);
    std::vector<float> same16 = in;
    TFIR_SetGain(&a, 30000);
    TFIR_SetGain(&b, 30000);
    // Both histories are cleared so that the int16 pass starts from the same state in each filter.
    TFIR_F32_2CH_Reset(&a);
    TFIR_F32_2CH_Reset(&b);
    const int32_t k = TFIR_F32_2CH_ProcessFloatToInt16(&a, o16.data(), in.data(), 600);
    ASSERT_EQ(TFIR_F32_2CH_ProcessFloatToInt16(&b, reinterpret_cast<int16_t*>(same16.data()), same16.data(), 600), k);
    EXPECT_TRUE(std::equal(o16.begin(), o16.begin() + 2 * k, reinterpret_cast<int16_t*>(same16.data())));
  }
}

TEST(FIRProcess, AFilterWithoutBuffersRefusesToProcess) {
  TFIR_F32 f;
  EXPECT_EQ(TFIR_SetLength(&f, 1u << 30), 0) << "40 GiB of design arrays";
  EXPECT_EQ(f.lastError, 8);
  EXPECT_EQ(f.block, nullptr);
  // The 42 marks the output buffer: calls on a filter without memory must return 0 and leave it as
  // it was.
  std::vector<float> in(64, 1.0f), out(64, 42.0f);
  EXPECT_EQ(TFIR_F32_2CH_ProcessFloat(&f, out.data(), in.data(), 64), 0);
  EXPECT_EQ(TFIR_F32_2CH_ProcessFloatToInt16(&f, reinterpret_cast<int16_t*>(out.data()), in.data(), 64), 0);
  for (uint32_t p = 0; p < kFIRFormatPairs; ++p) EXPECT_EQ(f.kernels[p](&f, out.data(), in.data(), 64), 0);
  EXPECT_EQ(out[0], 42.0f);
  TFIR_SetGain(&f, 3);  // designs nothing, touches nothing
  // An unchanged length is not skipped as already set while the buffers are missing.
  EXPECT_EQ(TFIR_SetLength(&f, 1u << 30), 0) << "the same length retries the allocation";
  EXPECT_EQ(TFIR_SetLength(&f, 64), 1) << "a later length change recovers";
  EXPECT_EQ(TFIR_F32_2CH_ProcessFloat(&f, out.data(), in.data(), 64), 64);

  TFIR_F32_2CH s;
  TFIR_SetLength(&s, 1u << 24);  // fits the design arrays of 640 MiB? maybe not: either way
  if (s.block == nullptr) {
    EXPECT_EQ(TFIR_F32_2CH_ProcessFloat(&s, out.data(), in.data(), 32), 0);
  }
  // Whether or not the large allocation succeeded, a later short length must leave a working
  // filter. 32 stereo frames use up the 64 input samples.
  EXPECT_EQ(TFIR_SetLength(&s, 32), 1);
  EXPECT_EQ(TFIR_F32_2CH_ProcessFloat(&s, out.data(), in.data(), 32), 32);
}

// Interpolation against the polyphase sum in double: after input n, the output at phase phi
// is sum over t of h[phi + t up] x[n - t], the phases phi, phi + down, ... below up.
TEST(FIRProcess, InterpolationFollowsThePolyphaseSum) {
  // The cases vary how the taps divide among the phases. 128 taps over 6 phases give 22 taps to
  // phases 0 and 1 and 21 to the rest, while 132 and 120 divide evenly; 256 over 147 gives some
  // phases two taps and others one.
  struct Case {
    uint32_t taps, up, down;
  } cases[] = {{128, 6, 1}, {132, 6, 1}, {120, 6, 1}, {100, 3, 2}, {256, 147, 160}, {8000, 147, 160}};
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-1, 1);
  for (const Form& form : FIRForms()) {
    FormScope scope(form.flags);
    for (const auto& c : cases) {
      for (uint32_t channels : {1u, 2u}) {
        // Two-channel filters are run only for flags 0, SSE and 3DNow.
        if (channels == 2 && form.flags != 0 && form.flags != kCpuSSE && form.flags != kCpu3DNow) continue;
        std::unique_ptr<TFIRFilter> f;
        if (channels == 1) {
          auto one = std::make_unique<TFIR_F32>();
          Configure(*one, c.taps, c.up, c.down);
          f = std::move(one);
        } else {
          auto two = std::make_unique<TFIR_F32_2CH>();
          Configure(*two, c.taps, c.up, c.down);
          f = std::move(two);
        }
        const uint32_t N = f->length;
        const std::vector<double> h(f->Taps(), f->Taps() + N);
        const size_t inputs = 400;
        std::vector<float> x(inputs * channels);
        for (auto& v : x) v = u(rng);
        const auto got = Stream(*f, x, 37);
        std::vector<double> want;
        uint32_t phi = 0;
        for (size_t n = 0; n < inputs; ++n) {
          // phi carries over between inputs. For 3/2 the first input gives phases 0 and 2, the
          // next phase 1, and then it repeats. For 147/160 the phase climbs by 13 per input until
          // it passes 147: at 156 that input gives no output and 9 is left. The loop ends with phi
          // at least up, so the unsigned subtraction cannot wrap.
          for (; phi < c.up; phi += c.down) {
            for (uint32_t ch = 0; ch < channels; ++ch) {
              double y = 0;
              // The condition t <= n treats samples before the first input as zero, like the empty
              // history of a new filter. The tap is narrowed to float first, so that the
              // comparison measures the summing and not the rounding of the coefficients.
              for (uint32_t t = 0; phi + t * c.up < N && t <= n; ++t)
                y += double(float(h[phi + t * c.up])) * x[(n - t) * channels + ch];
              want.push_back(y);
            }
          }
          phi -= c.up;
        }
        ASSERT_EQ(got.size(), want.size()) << form.name << " " << c.taps << " " << c.up << "/" << c.down;
        double worst = 0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
        EXPECT_LE(worst, 2e-5) << form.name << " " << c.taps << " taps " << c.up << "/" << c.down
                               << " channels " << channels;
      }
    }
  }
}

}  // namespace

namespace {

TEST(FIRProcess, VectorFormsRunOnAnyStackAlignment) {
  using namespace app_dsp_test;
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> in(960);
  for (auto& v : in) v = u(rng);
  // Every mode of both filters, from fresh objects: the outputs, one after the other.
  const auto run = [&] {
    // 6/1 is the largest mode: 960 mono frames or 480 stereo frames both give 5760 samples,
    // exactly the size of out.
    std::vector<float> outputs, out(960 * 6);
    for (const Mode& m : kModes) {
      TFIR_F32 one;
      TFIR_F32_2CH two;
      Configure(one, 256, m.up, m.down);
      Configure(two, 256, m.up, m.down);
      const int32_t a = TFIR_F32_2CH_ProcessFloat(&one, out.data(), in.data(), 960);
      // Clamping at zero keeps a negative return value from producing a reversed range.
      outputs.insert(outputs.end(), out.begin(), out.begin() + std::max(a, 0));
      const int32_t b = TFIR_F32_2CH_ProcessFloat(&two, out.data(), in.data(), 480);
      outputs.insert(outputs.end(), out.begin(), out.begin() + 2 * std::max(b, 0));
    }
    return outputs;
  };
  for (const Form& form : FIRForms()) {
    FormScope scope(form.flags);
    const std::vector<float> aligned = run();
    // Makes sure the modes really produced output before the comparison: expected are 7762 samples
    // from each filter, far above the bound.
    ASSERT_GT(aligned.size(), 960u * 4) << form.name;
    std::vector<std::vector<float>> shifted;
    halvex_test::run_on_misaligned_stack([&] { shifted.push_back(run()); });
    // Without this check the loop below would pass even if the callback had never run. Results are
    // compared exactly, since the same form on the same data must not depend on where the stack
    // lies.
    ASSERT_FALSE(shifted.empty());
    for (size_t k = 0; k < shifted.size(); ++k)
      EXPECT_EQ(shifted[k], aligned) << form.name << ", stack offset run " << k;
  }
}

}  // namespace

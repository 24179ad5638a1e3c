// The demodulator on synthetic channel blocks: AM envelope, FM stereo, the carrier-locked,
// phasing and beat modes, measured as tones in the audio; its parameter and state codes.
#include "demod/demodulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "demod_test_support.h"
#include "dsp/fir_filter.h"
#include "dsp/fir_shape.h"

namespace {

using namespace demod_test;

constexpr uint32_t am_rate = 25000;
constexpr uint32_t fm_rate = 312500;
constexpr double audio_rate = 48000.0;

struct audio_capture : demodulator_audio_sink {
  std::vector<demod_pair> frames;
  void push_audio(const float (*f)[2], uint64_t count) override {
    const auto* p = reinterpret_cast<const demod_pair*>(f);
    frames.insert(frames.end(), p, p + count);
  }
  std::function<double(size_t)> left() const {
    return [this](size_t i) { return double(frames[i].v[0]); };
  }
  std::function<double(size_t)> right() const {
    return [this](size_t i) { return double(frames[i].v[1]); };
  }
  // A tone measured over the last `seconds` of audio.
  tone last(const std::function<double(size_t)>& ch, double seconds, double hz) const {
    const size_t count = size_t(seconds * audio_rate);
    return measure_tone(ch, frames.size() - count, count, hz / audio_rate);
  }
};

// Fills sample i of the channel block and its discriminator value.
using source = std::function<void(uint64_t i, float* iq, float* discriminator)>;

// Feeds `samples` channel samples in blocks of n, as the processing thread does, with an
// optional channel filter applied to each block first.
void run(demodulator& d, const source& src, uint64_t samples, uint64_t n,
         fir_filter<float[2]>* channel_filter = nullptr) {
  pairs block(n);
  aligned_vector<float> scratch(n);
  for (uint64_t at = 0; at + n <= samples; at += n) {
    for (uint64_t i = 0; i < n; ++i) src(at + i, block[i].v, &scratch[i]);
    if (channel_filter) channel_filter->process(as_pairs(block), as_pairs(block), n);
    d.process(as_pairs(block), scratch.data(), n);
  }
}

// The channel filter of the signal chain: a 512-tap Blackman low-pass of bw / 2.
struct channel_filter {
  fir_shape<0> shape;
  fir_filter<float[2]> engine;
  channel_filter(double rate, double bw) {
    shape.set_length(512);
    shape.set_input_rate(rate);
    shape.set_cutoff(bw / 2.0);
    engine.attach_shape(&shape);
  }
};

// An AM carrier at `offset` Hz from the block's 0 Hz, amplitude a, modulated by a tone.
source am_source(double rate, double a, double depth, double tone_hz, double offset = 0.0,
                 double phase = 0.7) {
  return [=](uint64_t i, float* iq, float* disc) {
    const double t = double(i) / rate;
    const double env = a * (1.0 + depth * std::cos(2.0 * pi * tone_hz * t));
    const double ph = 2.0 * pi * offset * t + phase;
    iq[0] = float(env * std::cos(ph));
    iq[1] = float(env * std::sin(ph));
    *disc = 0.0f;
  };
}

// The channel's discriminator of Part of the signal chain, in double: gain x arg of
// conj(x[i-1]) x[i], with gain = (rate / (pi x bandwidth)) / pi.
struct fm_channel {
  double rate, bandwidth;
  double phase = 0.0;
  std::complex<double> previous{1.0, 0.0};
  // A frequency deviation in Hz at sample i gives the block sample and its discriminator.
  void next(double deviation_hz, float* iq, float* disc) {
    phase = std::fmod(phase + 2.0 * pi * deviation_hz / rate, 2.0 * pi);
    const std::complex<double> x(0.5 * std::cos(phase), 0.5 * std::sin(phase));
    iq[0] = float(x.real());
    iq[1] = float(x.imag());
    const std::complex<double> xf(iq[0], iq[1]);
    const double gain = rate / (pi * bandwidth) / pi;
    *disc = float(gain * std::arg(std::conj(previous) * xf));
    previous = xf;
  }
  double discriminator_per_hz() const { return 2.0 * pi / rate * rate / (pi * bandwidth) / pi; }
};

// A stereo multiplex at 75 kHz peak deviation: 90 % programme, 10 % pilot at 19 kHz, the
// difference on a 38 kHz subcarrier locked to twice the pilot phase, as broadcast: pilot
// sin(psi), subcarrier sin(2 psi), crossing zero upward together.
struct multiplex {
  double left_hz = 1000.0, left_amp = 1.0, right_hz = 0.0, right_amp = 0.0;
  bool pilot = true;
  double pilot_phase = 0.4;
  double value(double t) const {
    const double L = left_amp * std::sin(2.0 * pi * left_hz * t);
    const double R = right_amp * std::sin(2.0 * pi * right_hz * t);
    const double theta = 2.0 * pi * 19000.0 * t + pilot_phase;
    double m = 0.45 * (L + R);
    if (pilot) m += 0.45 * (L - R) * std::sin(2.0 * theta) + 0.1 * std::sin(theta);
    return m;
  }
};

source fm_source(const multiplex& mpx, double rate = fm_rate) {
  auto channel = std::make_shared<fm_channel>(fm_channel{rate, 200000.0});
  return [channel, mpx, rate](uint64_t i, float* iq, float* disc) {
    channel->next(75000.0 * mpx.value(double(i) / rate), iq, disc);
  };
}

double deemphasis_gain(double hz, double tau_us) {
  const double x = 2.0 * pi * hz * tau_us * 1e-6;
  return 1.0 / std::sqrt(1.0 + x * x);
}

int32_t state_i32(const demodulator& d, uint32_t code) {
  int32_t v = -1;
  EXPECT_EQ(d.get_state(code, &v, 4, 0, 0), 0u);
  return v;
}
double state_f64(const demodulator& d, uint32_t code) {
  double v = -1.0;
  EXPECT_EQ(d.get_state(code, &v, 8, 0, 0), 0u);
  return v;
}

// --- AM envelope -------------------------------------------------------------------------

TEST(Demodulator, EnvelopeOfAnAmCarrierIsTheToneWithoutDc) {
  audio_capture audio;
  demodulator d(&audio, am_rate);
  ASSERT_TRUE(d.constructed());
  ASSERT_EQ(d.prepare(2048), 0u);
  const double a = 0.5, depth = 0.125;
  run(d, am_source(am_rate, a, depth, 1000.0), 2048 * 38, 2048);
  // 48 / 25 pairs per sample.
  EXPECT_NEAR(double(audio.frames.size()), 2048 * 38 * 48.0 / 25.0, 2.0);
  for (const auto& ch : {audio.left(), audio.right()}) {
    const tone t = audio.last(ch, 1.0, 1000.0);
    EXPECT_NEAR(t.amplitude, a * depth, a * depth * 0.01);
    const size_t count = 48000;
    EXPECT_LT(std::fabs(mean(ch, audio.frames.size() - count, count)), 1e-4 * a * depth);
  }
  for (size_t i = audio.frames.size() - 1000; i < audio.frames.size(); ++i)
    ASSERT_EQ(audio.frames[i].v[0], audio.frames[i].v[1]);
  EXPECT_NEAR(state_f64(d, 1), 12.5, 0.1);
}

TEST(Demodulator, NarrowChannelFilterRemovesTheSidebandsBySixtyDb) {
  // The channel filter of the signal chain in front: 6,000 Hz passes the 1 kHz sidebands,
  // 1,000 Hz (a 500 Hz low-pass) leaves the carrier alone.
  double amplitude[2];
  const double bandwidths[2] = {6000.0, 1000.0};
  for (int k = 0; k < 2; ++k) {
    audio_capture audio;
    demodulator d(&audio, am_rate);
    ASSERT_EQ(d.prepare(2048), 0u);
    channel_filter filter(am_rate, bandwidths[k]);
    run(d, am_source(am_rate, 0.5, 0.125, 1000.0), 4 * 25600, 2048, &filter.engine);
    amplitude[k] = audio.last(audio.left(), 2.0, 1000.0).amplitude;
  }
  EXPECT_NEAR(amplitude[0], 0.0625, 0.0625 * 0.02);
  EXPECT_LT(db(amplitude[1] / amplitude[0]), -60.0);
}

TEST(Demodulator, HalfModulationDepthReadsFifty) {
  audio_capture audio;
  demodulator d(&audio, am_rate);
  ASSERT_EQ(d.prepare(2048), 0u);
  run(d, am_source(am_rate, 0.3, 0.5, 400.0), 25600, 2048);
  EXPECT_NEAR(state_f64(d, 1), 50.0, 0.5);
}

// --- FM stereo ---------------------------------------------------------------------------

struct fm_run {
  audio_capture audio;
  demodulator d{&audio, fm_rate};
  explicit fm_run(uint64_t n = 2048) {
    EXPECT_TRUE(d.constructed());
    EXPECT_EQ(d.set_mode(fm_stereo), 0u);
    EXPECT_EQ(d.prepare(n), 0u);
  }
};

TEST(Demodulator, FmStereoLocksThePilotAndSeparatesTheChannels) {
  fm_run r;
  EXPECT_EQ(r.d.decoder_rate(), 156250u);
  EXPECT_EQ(state_i32(r.d, 4), 0);
  const multiplex mpx;  // 1 kHz on the left only
  run(r.d, fm_source(mpx), 2 * 312500, 2048);
  EXPECT_EQ(state_i32(r.d, 4), 1);
  EXPECT_NEAR(double(r.audio.frames.size()), 2 * 312500 * 48000.0 / 312500.0, 400.0);
  const tone left = r.audio.last(r.audio.left(), 1.0, 1000.0);
  const tone right = r.audio.last(r.audio.right(), 1.0, 1000.0);
  // The discriminator gives 75 kHz x 0.9 x L; sum and difference each carry half of it.
  const double expected = 75000.0 * 0.9 * fm_channel{fm_rate, 200000.0}.discriminator_per_hz() *
                          deemphasis_gain(1000.0, 50.0);
  EXPECT_NEAR(left.amplitude, expected, expected * 0.03);
  EXPECT_LT(db(right.amplitude / left.amplitude), -30.0);
  // Modulation depth is an AM state: 0 in mode 8.
  EXPECT_EQ(state_f64(r.d, 1), 0.0);
}

TEST(Demodulator, FmStereoRightOnlyLandsOnTheRight) {
  fm_run r;
  multiplex mpx;
  mpx.left_amp = 0.0;
  mpx.right_hz = 1500.0;
  mpx.right_amp = 1.0;
  run(r.d, fm_source(mpx), 2 * 312500, 2048);
  const tone left = r.audio.last(r.audio.left(), 1.0, 1500.0);
  const tone right = r.audio.last(r.audio.right(), 1.0, 1500.0);
  EXPECT_LT(db(left.amplitude / right.amplitude), -30.0);
}

TEST(Demodulator, ForcedMonoGivesEqualChannelsAndClearsTheIndicator) {
  fm_run r;
  int32_t value = 0;
  ASSERT_EQ(r.d.set_param(1, &value, 4), 0u);
  ASSERT_EQ(r.d.get_param(1, &value, 4), 0u);
  EXPECT_EQ(value, 0);
  run(r.d, fm_source(multiplex{}), 312500 + 2048 * 40, 2048);
  EXPECT_EQ(state_i32(r.d, 4), 0);
  EXPECT_GT(r.d.loop().lambda, 0.9f);  // the pilot is locked all the same
  for (size_t i = r.audio.frames.size() - 4800; i < r.audio.frames.size(); ++i)
    ASSERT_EQ(r.audio.frames[i].v[0], r.audio.frames[i].v[1]);
  // Mono is the sum: half the left channel's swing.
  const double expected = 0.5 * 75000.0 * 0.9 * fm_channel{fm_rate, 200000.0}.discriminator_per_hz() *
                          deemphasis_gain(1000.0, 50.0);
  EXPECT_NEAR(r.audio.last(r.audio.left(), 0.5, 1000.0).amplitude, expected, expected * 0.03);
}

TEST(Demodulator, MonoBroadcastWithoutPilotStaysUnlocked) {
  fm_run r;
  multiplex mpx;
  mpx.pilot = false;
  run(r.d, fm_source(mpx), 312500, 2048);
  EXPECT_EQ(state_i32(r.d, 4), 0);
  EXPECT_LT(r.d.loop().lambda, 0.1f);
  for (size_t i = r.audio.frames.size() - 4800; i < r.audio.frames.size(); ++i)
    ASSERT_EQ(r.audio.frames[i].v[0], r.audio.frames[i].v[1]);
}

TEST(Demodulator, DeemphasisFollowsItsTimeConstant) {
  // Two tones of equal deviation: 1 kHz and 10 kHz, mono; the audio ratio is the
  // de-emphasis slope (flat with tau = 0), and the 19 kHz pilot never reaches the audio.
  for (uint32_t tau : {50u, 75u, 0u}) {
    fm_run r;
    ASSERT_EQ(r.d.set_param(2, &tau, 4), 0u);
    multiplex mpx;
    mpx.left_amp = 0.5;
    mpx.right_hz = 10000.0;
    mpx.right_amp = 0.5;
    mpx.pilot = false;
    const auto base = fm_source(mpx);
    const auto src = [&](uint64_t i, float* iq, float* disc) {
      base(i, iq, disc);
      const double t = double(i) / fm_rate;
      *disc += float(0.01 * std::cos(2.0 * pi * 19000.0 * t));
    };
    run(r.d, src, 312500, 2048);
    const double low = r.audio.last(r.audio.left(), 0.5, 1000.0).amplitude;
    const double high = r.audio.last(r.audio.left(), 0.5, 10000.0).amplitude;
    const double pilot = r.audio.last(r.audio.left(), 0.5, 19000.0).amplitude;
    const double expected = deemphasis_gain(10000.0, tau) / deemphasis_gain(1000.0, tau);
    EXPECT_NEAR(db(high / low), db(expected), 0.3) << "tau " << tau;
    EXPECT_LT(db(pilot / low), -60.0) << "tau " << tau;
  }
}

TEST(Demodulator, DeemphasisResponseFollowsTheAnalogCurve) {
  // The filter's own response, summed in double from its taps, against the RC network's
  // 1 / sqrt(1 + (2 pi f tau)^2) from 30 Hz to 15 kHz, at the audio rate.
  for (uint32_t tau : {50u, 75u}) {
    fm_run r;
    ASSERT_EQ(r.d.set_param(2, &tau, 4), 0u);
    const fir_filter<float[2]>& f = r.d.deemphasis();
    ASSERT_EQ(f.L, 1u);
    ASSERT_GE(f.N, 64u);
    double worst = 0.0, worst_hz = 0.0;
    for (int k = 0; k <= 300; ++k) {
      const double hz = 30.0 * std::pow(15000.0 / 30.0, k / 300.0);
      std::complex<double> h = 0.0;
      for (uint64_t j = 0; j < f.N; ++j)
        h += double(f.coefficients[2 * j]) * std::polar(1.0, -2.0 * pi * hz * double(j) / audio_rate);
      const double deviation = db(std::abs(h)) - db(deemphasis_gain(hz, tau));
      if (std::fabs(deviation) > std::fabs(worst)) {
        worst = deviation;
        worst_hz = hz;
      }
    }
    EXPECT_LT(std::fabs(worst), 0.5) << "tau " << tau << " us: " << worst << " dB at " << worst_hz << " Hz";
  }
}

TEST(Demodulator, ShortFmBlocksGiveTheAudioOfLongOnes) {
  // 64-sample channel blocks are 32 decoder samples, far below the 128-sample delay.
  std::vector<demod_pair> out[2];
  const uint64_t sizes[2] = {2048, 64};
  for (int k = 0; k < 2; ++k) {
    fm_run r(sizes[k]);
    run(r.d, fm_source(multiplex{}), 2048 * 200, sizes[k]);
    EXPECT_EQ(state_i32(r.d, 4), 1);
    out[k] = r.audio.frames;
  }
  ASSERT_NEAR(double(out[0].size()), double(out[1].size()), 1.0);
  // The loop chooses its gains once per call, so the two runs part slightly while the
  // pilot locks; once locked they agree closely, sample by sample.
  const size_t n = std::min(out[0].size(), out[1].size());
  double peak = 0.0, diff = 0.0;
  for (size_t i = n - 48000; i < n; ++i)
    for (int c = 0; c < 2; ++c) {
      peak = std::max(peak, std::fabs(double(out[0][i].v[c])));
      diff = std::max(diff, std::fabs(double(out[0][i].v[c]) - out[1][i].v[c]));
    }
  EXPECT_GT(peak, 0.1);
  EXPECT_LT(diff, peak * 1e-3);
}

// --- Modes 1 to 7 ------------------------------------------------------------------------

TEST(Demodulator, SynchronousModeLocksSearchesAndNarrows) {
  audio_capture audio;
  demodulator d(&audio, am_rate);
  ASSERT_EQ(d.set_mode(synchronous), 0u);
  ASSERT_EQ(d.prepare(1024), 0u);
  const source src = am_source(am_rate, 0.4, 0.3, 700.0, 40.0);
  // Not narrowed within the first half second, whatever the lock.
  run(d, src, 12288, 1024);
  EXPECT_FALSE(d.narrowed());
  run(d, src, 2 * 25600, 1024);
  EXPECT_TRUE(d.narrowed());
  EXPECT_EQ(state_i32(d, 5), 1);
  EXPECT_NEAR(state_f64(d, 6), 40.0, 0.5);
  EXPECT_NEAR(state_f64(d, 1), 30.0, 0.5);
  const tone t = audio.last(audio.left(), 0.5, 700.0);
  EXPECT_NEAR(t.amplitude, 0.4 * 0.3, 0.4 * 0.3 * 0.02);
  // The narrowed limits hold the loop within +-lock/2 of where it locked.
  EXPECT_NEAR((d.loop().w_max - d.loop().w_min) * am_rate / (2.0 * pi), 100.0, 0.1);
  // A retune starts the search again.
  d.restart_carrier_search();
  EXPECT_FALSE(d.narrowed());
  EXPECT_EQ(d.loop().lambda, 0.0f);
  EXPECT_EQ(d.loop().w, 0.0f);
  EXPECT_NEAR(d.loop().w_max * am_rate / (2.0 * pi), 1500.0, 0.01);
  EXPECT_EQ(d.loop().w_min, -d.loop().w_max);
  // The same ranges again change nothing; new ones restart the narrowing.
  run(d, src, 25600, 1024);
  ASSERT_TRUE(d.narrowed());
  const uint32_t same[2] = {3000, 100}, wider[2] = {4000, 100};
  ASSERT_EQ(d.set_param(4, same, 8), 0u);
  EXPECT_TRUE(d.narrowed());
  ASSERT_EQ(d.set_param(4, wider, 8), 0u);
  EXPECT_FALSE(d.narrowed());
  EXPECT_NEAR(d.loop().w_max * am_rate / (2.0 * pi), 2000.0, 0.01);
  // After release the carrier states read unlocked at 0 Hz.
  d.release();
  EXPECT_EQ(state_i32(d, 5), 0);
  EXPECT_EQ(state_f64(d, 6), 0.0);
}

// A single tone at `hz` from the block's 0 Hz: one sideband of a suppressed carrier.
source tone_source(double rate, double hz, double a) {
  return [=](uint64_t i, float* iq, float* disc) {
    const double ph = 2.0 * pi * hz * double(i) / rate;
    iq[0] = float(a * std::cos(ph));
    iq[1] = float(a * std::sin(ph));
    *disc = 0.0f;
  };
}

TEST(Demodulator, PhasingPutsTheLowerSidebandLeftAndTheUpperRight) {
  struct sideband_case {
    uint32_t sideband;
    double hz;
    bool on_left, on_right;
  };
  const sideband_case cases[] = {
      {3, 1000.0, false, true}, {3, -1000.0, true, false}, {1, -1500.0, true, true},
      {1, 1500.0, false, false}, {2, 1500.0, true, true}, {2, -1500.0, false, false},
  };
  for (const auto& c : cases) {
    audio_capture audio;
    demodulator d(&audio, am_rate);
    ASSERT_EQ(d.set_mode(phasing), 0u);
    ASSERT_EQ(d.set_param(7, &c.sideband, 4), 0u);
    ASSERT_EQ(d.prepare(1024), 0u);
    run(d, tone_source(am_rate, c.hz, 0.25), 25600, 1024);
    const double f = std::fabs(c.hz);
    const double l = audio.last(audio.left(), 0.5, f).amplitude;
    const double r = audio.last(audio.right(), 0.5, f).amplitude;
    SCOPED_TRACE(testing::Message() << "sideband " << c.sideband << " at " << c.hz << " Hz");
    // The passed side comes out as the real tone at twice the block's amplitude.
    if (c.on_left) EXPECT_NEAR(l, 0.5, 0.01);
    else EXPECT_LT(l, 0.5 * 0.01);
    if (c.on_right) EXPECT_NEAR(r, 0.5, 0.01);
    else EXPECT_LT(r, 0.5 * 0.01);
  }
}

TEST(Demodulator, LockedCarrierModeDetectsAnOffsetCarrier) {
  audio_capture audio;
  demodulator d(&audio, am_rate);
  ASSERT_EQ(d.set_mode(locked_carrier), 0u);
  ASSERT_EQ(d.prepare(1024), 0u);
  run(d, am_source(am_rate, 0.4, 0.3, 700.0, -120.0), 2 * 25600, 1024);
  EXPECT_EQ(state_i32(d, 7), 1);
  EXPECT_NEAR(state_f64(d, 8), -120.0, 0.5);
  EXPECT_EQ(state_i32(d, 5), 0);  // the synchronous mode's codes read 0 here
  EXPECT_NEAR(audio.last(audio.left(), 0.5, 700.0).amplitude, 0.12, 0.12 * 0.02);
}

TEST(Demodulator, BeatModeTurnsTheCarrierIntoTheBeatTone) {
  for (int32_t beat_hz : {800, -1200}) {
    audio_capture audio;
    demodulator d(&audio, am_rate);
    ASSERT_EQ(d.set_mode(beat), 0u);
    if (beat_hz != 800) {
      ASSERT_EQ(d.set_param(5, &beat_hz, 4), 0u);
    }
    ASSERT_EQ(d.prepare(1024), 0u);
    run(d, am_source(am_rate, 0.3, 0.0, 0.0), 25600, 1024);
    const double f = std::fabs(double(beat_hz));
    EXPECT_NEAR(audio.last(audio.left(), 0.5, f).amplitude, 0.3, 0.003) << beat_hz;
    EXPECT_NEAR(audio.last(audio.right(), 0.5, f).amplitude, 0.3, 0.003) << beat_hz;
  }
}

TEST(Demodulator, SimpleModesByTheirKnownAnswers) {
  struct mode_case {
    uint32_t mode;
    double tone_hz;
    double expected;  // amplitude of the audio tone
  };
  // A tone of amplitude 0.25 in the block (and 0.2 in the discriminator output):
  // re + im and re - im are sqrt(2) x 0.25, FM mono passes the discriminator.
  const mode_case cases[] = {
      {upper_sideband, 1000.0, 0.25 * std::sqrt(2.0)},
      {lower_sideband, -1000.0, 0.25 * std::sqrt(2.0)},
      {fm_mono, 2000.0, 0.2},
  };
  for (const auto& c : cases) {
    audio_capture audio;
    demodulator d(&audio, am_rate);
    ASSERT_EQ(d.set_mode(c.mode), 0u);
    ASSERT_EQ(d.prepare(512), 0u);
    const auto block = tone_source(am_rate, c.tone_hz, 0.25);
    run(d,
        [&](uint64_t i, float* iq, float* disc) {
          block(i, iq, disc);
          *disc = float(0.2 * std::sin(2.0 * pi * std::fabs(c.tone_hz) * double(i) / am_rate));
        },
        25600, 512);
    EXPECT_NEAR(audio.last(audio.left(), 0.5, std::fabs(c.tone_hz)).amplitude, c.expected,
                c.expected * 0.01)
        << "mode " << c.mode;
  }
}

// --- Modes, codes and sizes --------------------------------------------------------------

TEST(Demodulator, ModeChangesAndParameterCodes) {
  audio_capture audio;
  demodulator d(&audio, am_rate);
  EXPECT_EQ(d.set_mode(envelope), 0u);
  EXPECT_EQ(d.set_mode(9), 87u);
  EXPECT_EQ(d.mode(), uint32_t(envelope));

  int32_t i32 = 0;
  uint32_t u32 = 0;
  EXPECT_EQ(d.get_param(1, &i32, 4), 0u);
  EXPECT_EQ(i32, 1);  // stereo allowed after construction
  EXPECT_EQ(d.get_param(2, &u32, 4), 0u);
  EXPECT_EQ(u32, 50u);
  EXPECT_EQ(d.get_param(5, &i32, 4), 0u);
  EXPECT_EQ(i32, 800);
  for (uint32_t code : {3u, 6u, 7u}) {
    for (uint32_t bad : {0u, 4u}) EXPECT_EQ(d.set_param(code, &bad, 4), 87u) << code;
    EXPECT_EQ(d.get_param(code, &u32, 4), 0u);
    EXPECT_EQ(u32, 3u);
    u32 = 2;
    EXPECT_EQ(d.set_param(code, &u32, 4), 0u);
    EXPECT_EQ(d.get_param(code, &u32, 4), 0u);
    EXPECT_EQ(u32, 2u);
  }
  const uint32_t wide[2] = {10, 20000};
  EXPECT_EQ(d.set_param(4, wide, 8), 0u);
  uint32_t ranges[2] = {};
  EXPECT_EQ(d.get_param(4, ranges, 8), 0u);
  EXPECT_EQ(ranges[0], 50u);
  EXPECT_EQ(ranges[1], 10000u);
  EXPECT_EQ(d.set_param(4, wide, 4), 87u);
  EXPECT_EQ(d.set_param(1, nullptr, 4), 87u);
  EXPECT_EQ(d.set_param(1, &i32, 8), 87u);
  EXPECT_EQ(d.set_param(8, &i32, 4), 87u);
  EXPECT_EQ(d.get_param(0, &i32, 4), 87u);
  EXPECT_EQ(d.get_param(2, nullptr, 4), 87u);

  // States before audio: stereo 0, carrier codes 0; the owner's offset and deviation pass.
  EXPECT_EQ(state_i32(d, 4), 0);
  int32_t offset = 0;
  EXPECT_EQ(d.get_state(2, &offset, 4, -300, 75000), 0u);
  EXPECT_EQ(offset, -300);
  EXPECT_EQ(d.get_state(3, &offset, 4, -300, 75000), 0u);
  EXPECT_EQ(offset, 75000);
  EXPECT_EQ(d.get_state(1, &offset, 4, 0, 0), 87u);  // code 1 is a double
  EXPECT_EQ(d.get_state(9, &offset, 4, 0, 0), 87u);
  EXPECT_EQ(d.get_state(5, nullptr, 4, 0, 0), 87u);
}

TEST(Demodulator, ModeChangeWhilePreparedSwitchesTheOutputRate) {
  // An FM channel switched from stereo to mono and back while audio runs: each mode's
  // audio arrives at 48,000 pairs per second of signal.
  audio_capture audio;
  demodulator d(&audio, fm_rate);
  ASSERT_EQ(d.set_mode(fm_stereo), 0u);
  ASSERT_EQ(d.prepare(2048), 0u);
  const auto src = fm_source(multiplex{});
  run(d, src, 2048 * 100, 2048);
  const size_t stereo = audio.frames.size();
  ASSERT_EQ(d.set_mode(fm_mono), 0u);
  run(d, src, 2048 * 100, 2048);
  EXPECT_NEAR(double(audio.frames.size() - stereo), 2048 * 100 * 48000.0 / fm_rate, 2.0);
  ASSERT_EQ(d.set_mode(phasing), 0u);  // needs the sideband buffers, made here
  run(d, src, 2048 * 10, 2048);
  ASSERT_EQ(d.set_mode(fm_stereo), 0u);
  EXPECT_EQ(state_i32(d, 4), 0);  // reset by the mode change
  d.release();
  EXPECT_FALSE(d.prepared());
}

TEST(Demodulator, HugeBlocksAndOddRatesAreRefusedOrClampedNotWrapped) {
  audio_capture audio;
  {
    // A block size whose buffers exceed the address space fails with 14 and keeps nothing.
    demodulator d(&audio, am_rate);
    EXPECT_EQ(d.prepare(uint64_t(1) << 61), 14u);
    EXPECT_FALSE(d.prepared());
    EXPECT_EQ(d.prepare(sizeof(void*) == 4 ? 0xFFFFFFC0ull : uint64_t(1) << 58), 14u);
    EXPECT_FALSE(d.prepared());
    EXPECT_EQ(d.prepare(1024), 0u);  // and works afterwards
  }
  {
    // 47,999 samples/s needs L = 48,000: the filter would want about 48,000 taps per
    // phase, 2.3 billion in all; the length is clamped and the audio still flows.
    demodulator d(&audio, 47999);
    ASSERT_EQ(d.prepare(1024), 0u);
    audio.frames.clear();
    run(d, am_source(47999, 0.5, 0.5, 1000.0), 1024 * 20, 1024);
    EXPECT_NEAR(double(audio.frames.size()), 1024 * 20 * 48000.0 / 47999.0, 32.0);
  }
}

}  // namespace

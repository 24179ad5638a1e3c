// The DDC2 channel on synthetic wideband signals: decimation, noise blanker, notches, AGC,
// discriminator estimates, and FM stereo end to end. Each check compares what the channel
// delivers with what the signal (or a filter's own taps) implies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ddc/ddc_type.h"
#include "device/library.h"
#include "dsp/complex_oscilator.h"
#include "signal_source.h"

using namespace test_source;

namespace {

class attached_library : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(halvex_library_attach(GetModuleHandleW(nullptr))); }
  void TearDown() override { halvex_library_detach(); }
};
const auto* const attach = ::testing::AddGlobalTestEnvironment(new attached_library);

constexpr double am_rate = 2000000.0;
constexpr double channel_rate_am = 25000.0;

// AM range: a sum of complex tones at offsets from the DDC1 centre (Hz), int32 I/Q.
struct tone {
  double offset;
  float amplitude;  // fraction of full scale
};

generator am_tones(std::vector<tone> tones) {
  auto oscillators = std::make_shared<std::vector<std::unique_ptr<complex_oscilator::oscilator>>>();
  for (const tone& t : tones) {
    oscillators->emplace_back();
    make_complex_oscilator(oscillators->back());
    oscillators->back()->set_frequency(t.offset / am_rate, true);
  }
  return [oscillators, tones](void* block, uint32_t n, uint64_t) {
    auto* iq = static_cast<int32_t(*)[2]>(block);
    memset(iq, 0, size_t(n) * 8);
    for (size_t i = 0; i < tones.size(); ++i)
      (*oscillators)[i]->add_tone_int32(iq, n, tones[i].amplitude);
  };
}

double magnitude(const std::vector<float>& iq, size_t i) {
  return std::hypot(double(iq[2 * i]), double(iq[2 * i + 1]));
}

// ---- decimation ------------------------------------------------------------------------------

TEST(Ddc2Channel, StartRulesAndDecimationHistory) {
  bench_receiver r(0, am_tones({}));
  ddc2_channel* c = r.ddc2();
  EXPECT_EQ(c->start(0), 21u) << "the parent DDC1 is stopped";
  ASSERT_EQ(r.ddc1()->start(4096), 0u);
  ASSERT_EQ(c->start(0), 0u);
  EXPECT_EQ(c->samples_per_block, 64u);
  EXPECT_EQ(c->decimation_history(), 116u);  // 20 + 8 + 40 + 48
  EXPECT_EQ(c->start(64), 170u);
  c->stop();
  ASSERT_EQ(c->start(100), 0u);
  EXPECT_EQ(c->samples_per_block, 128u);
  c->stop();
  EXPECT_EQ(c->tuning_offset(), 0);
  EXPECT_EQ(c->deviation(), 0);
  float peak = 1, rms = 1;
  c->get_signal_level(&peak, &rms);
  EXPECT_EQ(peak, 2e-16f);
  EXPECT_EQ(rms, 2e-16f);

  bench_receiver fm(1, [](void* b, uint32_t n, uint64_t) { memset(b, 0, size_t(n) * 4); });
  ASSERT_EQ(fm.start(1024, 1024), 0u);
  EXPECT_EQ(fm.ddc2()->decimation_history(), 120u);  // 24 + 8 + 48 + 120 / 3
}

TEST(Ddc2Channel, DecimatesByEightyAcrossBlockBoundaries) {
  // 65,536 wideband samples make 819.2 channel samples: blocks of 512 form regardless.
  bench_receiver r(0, am_tones({{60000, 0.25f}}));
  r.ddc2()->set_frequency(60000);
  ASSERT_EQ(r.start(65536, 512), 0u);
  r.rec.record_processed(12500, 2048);
  std::vector<float> out;
  ASSERT_TRUE(r.rec.wait_processed(out));
  const uint64_t wide0 = r.ddc1()->produced.load(), narrow0 = r.rec.raw_samples.load();
  r.rec.record_processed(50000, 25000);
  ASSERT_TRUE(r.rec.wait_processed(out));
  const uint64_t wide = r.ddc1()->produced.load() - wide0;
  const uint64_t narrow = r.rec.raw_samples.load() - narrow0;
  r.ddc1()->stop();
  // Every channel sample stems from 80 wideband samples, up to the blocks in flight (4
  // wideband, 8 channel blocks).
  EXPECT_NEAR(double(narrow) * 80, double(wide), 4 * 65536.0 + 80 * 8 * 512.0);
  // A tone at the channel centre comes out as a constant of its amplitude (the decimation
  // gain is one; the channel filter passes 0 Hz).
  double low = 1e9, high = 0;
  for (size_t i = 0; i < out.size() / 2; ++i) {
    low = std::min(low, magnitude(out, i));
    high = std::max(high, magnitude(out, i));
  }
  EXPECT_NEAR(low, 0.25, 0.25 * 1e-3);
  EXPECT_NEAR(high, 0.25, 0.25 * 1e-3);
  EXPECT_NEAR(complex_amplitude(out, 0, channel_rate_am), 0.25, 0.25 * 1e-3);
}

// The channel's decimation as first built: the wideband stream converted as the DDC1
// converts it, shifted by an oscillator, then the plan's present stages one after the other,
// each an engine of its own over whole blocks.
struct plan_path {
  std::unique_ptr<complex_oscilator::oscilator> mixer;
  fir_shape<6> boxcar[3];
  fir_shape<0> lowpass[2];
  fir_filter<float[2]> stage[5];
  bool present[5] = {};

  plan_path(uint32_t type, double f) {
    make_complex_oscilator(mixer);
    mixer->set_frequency(f, false);
    const ddc_type& plan = ddc_types[type];
    double rate = plan.sample_rate == 25000000 ? 25e6 : double(plan.sample_rate);
    double gain = 1.0 / 2147483648.0;
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t k = plan.boxcar_stages[2 * i], m = plan.boxcar_stages[2 * i + 1];
      present[i] = m >= 2;
      if (!present[i]) continue;
      boxcar[i].set_boxcar(m, k);
      boxcar[i].set_gain(gain);
      gain = 1.0;
      stage[i].attach_shape(&boxcar[i]);
      rate /= m;
    }
    for (uint32_t i = 0; i < 2; ++i) {
      const ddc_fir_stage& s = plan.fir_stages[i];
      present[3 + i] = s.decimation > 0;
      if (!present[3 + i]) continue;
      fir_shape<0>& shape = lowpass[i];
      shape.set_window_type(10);
      shape.set_ratio(1, 1);
      shape.set_input_rate(rate);
      shape.set_length(s.taps);
      shape.set_ratio(s.interpolation, s.decimation);
      shape.set_cutoff(double(s.cutoff));
      shape.set_gain(gain);
      gain = 1.0;
      stage[3 + i].attach_shape(&shape);
      rate = rate * s.interpolation / s.decimation;
    }
  }

  // Appends the channel samples of n wideband samples.
  void run(const float (*in)[2], uint64_t n, std::vector<float>& out) {
    std::vector<float> work(2 * size_t(n));
    auto* w = reinterpret_cast<float(*)[2]>(work.data());
    mixer->shift(w, in, size_t(n));
    for (uint32_t i = 0; i < 5; ++i)
      if (present[i]) n = stage[i].process(w, w, n);
    out.insert(out.end(), work.begin(), work.begin() + 2 * size_t(n));
  }
};

// The raw channel stream is the plan's stages run one after the other on the shifted
// wideband stream, within float rounding, from the channel's first sample on: across
// wideband blocks, the DDC1's spans and channel blocks, at offsets on both ranges. The
// signal is a tone near the channel centre over noise across the whole band.
TEST(Ddc2Channel, RawStreamIsThePlanStageAfterStage) {
  struct plan_case {
    const char* name;
    uint32_t type;
    int32_t offset;  // Hz from the DDC1 centre
    uint32_t ddc1_block, ddc2_block;
    uint64_t samples;  // channel samples compared
  };
  const plan_case cases[] = {
      {"FM below the centre, blocks that end inside a span", 1, -3456789, 66560, 2048, 31250},
      {"FM near the high edge, the program's block sizes", 1, 10111111, 1250048, 15680, 40000},
      {"AM above the centre", 0, 123457, 100032, 1280, 25000},
      {"AM below the centre, small blocks", 0, -654321, 4096, 64, 12500},
      {"AM, wideband blocks shorter than a stage's history", 0, 333333, 256, 64, 2500},
  };
  for (const plan_case& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(go);
    const double rate = c.type ? 25e6 : am_rate;
    // Noise at 1/16 of full scale plus a tone of a quarter, 3 kHz above the channel centre.
    auto sample = [&](uint64_t a, unsigned q) {
      uint32_t x = uint32_t(a * 2 + q) * 2654435761u;
      x ^= x >> 15;
      x *= 2246822519u;
      x ^= x >> 13;
      const double noise = (double(int32_t(x)) / 2147483648.0) / 16;
      const double p = 2 * pi * (c.offset + 3000.0) / rate * double(a);
      return noise + 0.25 * (q ? std::sin(p) : std::cos(p));
    };
    bench_receiver r(c.type, [&](void* block, uint32_t n, uint64_t first) {
      if (first == 0) WaitForSingleObject(go, 20000);
      for (uint32_t i = 0; i < n; ++i)
        for (unsigned q = 0; q < 2; ++q) {
          const double v = sample(first + i, q);
          if (c.type)
            static_cast<int16_t*>(block)[2 * i + q] = int16_t(std::lround(v * 32767));
          else
            static_cast<int32_t*>(block)[2 * i + q] = int32_t(std::lround(v * 2147483647.0));
        }
    });
    r.ddc2()->set_frequency(c.offset);
    r.rec.record_raw(c.samples);
    // The DDC1's first block waits for the channel, which so sees the stream from its start.
    ASSERT_EQ(r.start(c.ddc1_block, c.ddc2_block), 0u);
    SetEvent(go);
    std::vector<float> got;
    ASSERT_TRUE(r.rec.wait_raw(got));
    r.ddc1()->stop();
    CloseHandle(go);

    plan_path old_path(c.type, -double(c.offset) / rate);
    std::vector<float> want;
    std::vector<float> block(2 * size_t(c.ddc1_block));
    for (uint64_t at = 0; want.size() < 2 * c.samples; at += c.ddc1_block) {
      for (uint32_t i = 0; i < c.ddc1_block; ++i)
        for (unsigned q = 0; q < 2; ++q) {
          const double v = sample(at + i, q);
          // As the DDC1 converts: 16-bit values in the upper half of 32 bits.
          block[2 * i + q] = c.type ? float(int32_t(uint32_t(uint16_t(int16_t(std::lround(v * 32767)))) << 16))
                                    : float(int32_t(std::lround(v * 2147483647.0)));
        }
      old_path.run(reinterpret_cast<const float(*)[2]>(block.data()), c.ddc1_block, want);
    }
    double power = 0, worst = 0;
    for (size_t i = 0; i < 2 * c.samples; ++i) {
      power += double(want[i]) * want[i];
      worst = std::max(worst, std::fabs(double(got[i]) - want[i]));
    }
    const double rms = std::sqrt(power / double(2 * c.samples));
    EXPECT_GT(rms, 0.1);
    EXPECT_LE(worst, 2e-5 * rms) << "rms " << rms;
  }
}

TEST(Ddc2Channel, AStreamThatBreaksOffIsNoLongerRunning) {
  bench_receiver r(0, am_tones({{60000, 0.1f}}));
  ASSERT_EQ(r.start(4096, 512), 0u);
  r.ddc1()->fail_after = r.ddc1()->produced.load() + 40 * 4096;
  for (int i = 0; i < 2000 && r.ddc1()->is_running(); ++i) Sleep(1);
  EXPECT_FALSE(r.ddc1()->is_running());
  EXPECT_TRUE(r.ddc2()->is_running()) << "the channel itself runs on until stopped";
  r.ddc2()->stop();
  EXPECT_EQ(r.ddc2()->start(512), 21u) << "no channel on a dead stream";
  // A new start clears up the dead stream and runs again.
  r.ddc1()->fail_after = 0;
  ASSERT_EQ(r.ddc1()->start(4096), 0u);
  EXPECT_TRUE(r.ddc1()->is_running());
  ASSERT_EQ(r.ddc2()->start(512), 0u);
  r.rec.record_processed(0, 2048);
  std::vector<float> out;
  EXPECT_TRUE(r.rec.wait_processed(out));
  r.ddc1()->stop();
  EXPECT_FALSE(r.ddc2()->is_running());
}

// Calls back into the device from the channel's threads, as a careless client would.
class calling_back final : public IHalvexDeviceCallback {
 public:
  IHalvexDevice* device = nullptr;
  uint32_t channel = 0;
  std::atomic<int> calls{0};
  std::atomic<int> playback_calls{0};
  std::atomic<DWORD> stream_error{0}, processed_error{0}, audio_error{0}, playback_error{0};
  void OnDDC1Stream(IHalvexDevice*, uint32_t, const void*, uint32_t, uint32_t) override {}
  void OnDDC2Stream(IHalvexDevice*, uint32_t, const float*, uint32_t) override {
    stream_error = refused([&] { return device->SetAGC(channel, TRUE); });
  }
  void OnDDC2ProcessedStream(IHalvexDevice*, uint32_t, const float*, uint32_t, float, float) override {
    float peak = 0;
    processed_error = refused([&] { return device->GetSignalLevel(channel, &peak, nullptr); });
  }
  void OnAudioStream(IHalvexDevice*, uint32_t, uint32_t, const float*, uint32_t) override {
    audio_error = refused([&] { return device->SetVolume(channel, 3); });
    ++calls;
  }
  uint32_t OnAudioPlaybackStream(IHalvexDevice*, uint32_t, float* b, uint32_t frames) override {
    playback_error = refused([&] { return device->SetMute(channel, TRUE); });
    ++playback_calls;
    std::fill(b, b + 2 * size_t(frames), 0.0f);
    return frames;  // none would end the playback
  }

 private:
  template <class F>
  static DWORD refused(F call) {
    SetLastError(0);
    return call() ? 0 : GetLastError();
  }
};

TEST(Ddc2Channel, CallsFromTheChannelThreadsAreRefused) {
  bench_receiver r(0, am_tones({{60000, 0.1f}}));
  calling_back cb;
  cb.device = &r.owner;
  cb.channel = r.ddc2_handle;
  r.owner.SetCallback(&cb);
  ASSERT_EQ(r.start(16384, 512), 0u);
  ASSERT_EQ(r.ddc2()->start_audio(1024), 0u);
  for (int i = 0; i < 5000 && cb.calls.load() < 6; ++i) Sleep(1);
  r.ddc1()->stop();
  r.owner.SetCallback(&r.rec);
  EXPECT_EQ(cb.stream_error.load(), 1627u);
  EXPECT_EQ(cb.processed_error.load(), 1627u);
  EXPECT_EQ(cb.audio_error.load(), 1627u);
  EXPECT_FALSE(r.ddc2()->agc_on);
  EXPECT_EQ(r.ddc2()->volume, 20);

  // The playback thread asks the client for audio: a call back from there is refused too.
  r.owner.SetCallback(&cb);
  ASSERT_EQ(r.ddc2()->start_playback(1024), 0u);
  for (int i = 0; i < 5000 && cb.playback_calls.load() < 2; ++i) Sleep(1);
  r.ddc2()->stop_audio();
  r.owner.SetCallback(&r.rec);
  EXPECT_GE(cb.playback_calls.load(), 2);
  EXPECT_EQ(cb.playback_error.load(), 1627u);
  EXPECT_FALSE(r.ddc2()->mute);
}

TEST(Ddc2Channel, ModeThreeShiftsThePassbandAboveTheDemodulatorFrequency) {
  bench_receiver r(0, am_tones({}));
  ddc2_channel* c = r.ddc2();
  ASSERT_EQ(c->set_demodulator_mode(3), 0u);
  c->set_filter_bandwidth(3000);
  ASSERT_EQ(r.start(4096, 512), 0u);
  EXPECT_DOUBLE_EQ(c->shifter_frequency(0), 0.0);
  EXPECT_DOUBLE_EQ(c->shifter_frequency(1) * channel_rate_am, -1500.0);
  EXPECT_DOUBLE_EQ(c->shifter_frequency(4) * channel_rate_am, 1500.0);
}

// ---- noise blanker ---------------------------------------------------------------------------

TEST(Ddc2NoiseBlanker, ZeroesAPulseTenTimesTheLevel) {
  noise_blanker nb;
  nb.reset(channel_rate_am);
  const uint64_t n = 2048, pulse = 600;
  std::vector<float> filtered(2 * n, 0.0f), magnitudes(n, 1.0f);
  for (uint64_t i = 0; i < n; ++i) filtered[2 * i] = 1.0f;
  filtered[2 * pulse] = 10.0f;
  magnitudes[pulse] = 10.0f;
  auto* f = reinterpret_cast<complex_sample*>(filtered.data());

  // A steady level first, so the smoothed level reaches it.
  std::vector<float> steady(2 * n);
  auto* io = reinterpret_cast<complex_sample*>(steady.data());
  std::vector<float> ones(n, 1.0f), flat(2 * n, 0.0f);
  for (uint64_t i = 0; i < n; ++i) flat[2 * i] = 1.0f;
  for (int k = 0; k < 40; ++k)
    nb.run(io, reinterpret_cast<complex_sample*>(flat.data()), ones.data(), n);
  const float level_before = nb.level;
  EXPECT_NEAR(level_before, 1.0f, 1e-3f);

  nb.enabled = true;
  std::vector<float> out(2 * n, 5.0f);
  nb.run(reinterpret_cast<complex_sample*>(out.data()), f, magnitudes.data(), n);
  // The line is 256 long: the pulse leaves it 256 samples later, zeroed with the sample after
  // it (the one before has already left).
  for (uint64_t i = 0; i < n; ++i) {
    const bool blanked = i == pulse + 256 || i == pulse + 257;
    EXPECT_EQ(out[2 * i], blanked ? 0.0f : 1.0f) << i;
    EXPECT_EQ(out[2 * i + 1], 0.0f) << i;
  }
  // The level has moved a step toward the pulse when it is compared: just under 900 %.
  const double a = std::exp(-2 * pi * 5 / channel_rate_am);
  const double level = 10 * (1 - a) + level_before * a;
  EXPECT_NEAR(nb.excess_ratio.load(), (10 - level) / level, 1e-4);
  EXPECT_LT(nb.excess_ratio.load(), 9.0f);
  EXPECT_GT(nb.excess_ratio.load(), 8.8f);
}

// The blanker sample by sample: a 1,024-slot ring written 256 ahead of the slot that is
// tested and read, the smoothed level, and a pulse zeroing the slots around it.
struct blanker_model {
  std::vector<float> ring = std::vector<float>(2048, 0.0f), mags = std::vector<float>(1024, 0.0f);
  float level = 0.0f;
  uint32_t w = 768, t = 512;
  float run(noise_blanker& nb, float* io, const float* filtered, const float* magnitude, uint64_t n) {
    float largest = 0.0f, ratio = 0.0f;
    for (uint64_t s = 0; s < n; ++s) {
      ring[2 * w] = filtered[2 * s];
      ring[2 * w + 1] = filtered[2 * s + 1];
      mags[w] = magnitude[s];
      const float x = mags[t];
      level = x * nb.one_minus_a + level * nb.a;
      if (x > level * nb.threshold_factor)
        for (uint32_t k = 0; k < 3; ++k) ring[2 * ((t + 1023 + k) & 1023)] = ring[2 * ((t + 1023 + k) & 1023) + 1] = 0.0f;
      if (nb.enabled) {
        io[2 * s] = ring[2 * t];
        io[2 * s + 1] = ring[2 * t + 1];
      }
      w = (w + 1) & 1023;
      t = (t + 1) & 1023;
      const float excess = x - level;
      if (level > 0.0f && excess > 0.0f && excess > largest) {
        largest = excess;
        ratio = excess / level;
      }
    }
    return ratio;
  }
};

TEST(Ddc2NoiseBlanker, BlocksOfEveryLengthGiveWhatTheSampleBySampleLineGives) {
  // Lengths that end inside a stretch of the line, on its delay, across the ring's end, and
  // the channel blocks of both ranges; the blanker switched on and off between blocks.
  const uint64_t lengths[] = {1, 63, 255, 256, 257, 1000, 1280, 3, 15680, 64, 511, 2049};
  noise_blanker nb;
  nb.reset(channel_rate_am);
  blanker_model model;
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / 16777216.0f;
  };
  for (int round = 0; round < 3; ++round) {
    for (uint64_t n : lengths) {
      SCOPED_TRACE(testing::Message() << "round " << round << " length " << n);
      std::vector<float> filtered(2 * n), magnitude(n);
      for (uint64_t i = 0; i < n; ++i) {
        filtered[2 * i] = next() - 0.5f;
        filtered[2 * i + 1] = next() - 0.5f;
        // Pulses now and then, some in runs, some at a block's edge.
        const bool pulse = next() < 0.01f || i == 0 || i + 1 == n;
        magnitude[i] = pulse ? 5.0f + 20.0f * next() : next();
      }
      nb.enabled = (n + round) % 3 != 0;
      std::vector<float> got(2 * n, -9.0f), expected(2 * n, -9.0f);
      nb.run(reinterpret_cast<complex_sample*>(got.data()),
             reinterpret_cast<const complex_sample*>(filtered.data()), magnitude.data(), n);
      const float ratio = model.run(nb, expected.data(), filtered.data(), magnitude.data(), n);
      EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
      EXPECT_EQ(nb.level, model.level);
      EXPECT_EQ(nb.excess_ratio.load(), ratio);
    }
  }
}

TEST(Ddc2NoiseBlanker, OffStillMeasuresAndLeavesTheSignal) {
  noise_blanker nb;
  nb.reset(channel_rate_am);
  const uint64_t n = 1024;
  std::vector<float> flat(2 * n, 0.0f), mags(n, 1.0f), io(2 * n, 3.0f);
  for (uint64_t i = 0; i < n; ++i) flat[2 * i] = 1.0f;
  mags[300] = 10.0f;
  nb.run(reinterpret_cast<complex_sample*>(io.data()), reinterpret_cast<complex_sample*>(flat.data()),
         mags.data(), n);
  nb.run(reinterpret_cast<complex_sample*>(io.data()), reinterpret_cast<complex_sample*>(flat.data()),
         mags.data(), n);
  EXPECT_GT(nb.excess_ratio.load(), 1.0f);
  for (float v : io) EXPECT_EQ(v, 3.0f);
}

TEST(Ddc2NoiseBlanker, RemovesImpulsesFromTheChannel) {
  // A carrier whose amplitude jumps tenfold for 2 channel samples, every 0.2 s.
  const float a = 0.01f;
  auto carrier = am_tones({{50000, a}});
  generator g = [carrier](void* block, uint32_t n, uint64_t first) {
    carrier(block, n, first);
    auto* iq = static_cast<int32_t(*)[2]>(block);
    for (uint32_t i = 0; i < n; ++i) {
      if ((first + i) % 400000 < 160) {
        iq[i][0] *= 10;
        iq[i][1] *= 10;
      }
    }
  };
  bench_receiver r(0, g);
  ddc2_channel* c = r.ddc2();
  c->set_frequency(50000);
  ASSERT_EQ(r.start(16384, 512), 0u);
  auto peak_over_second = [&]() {
    r.rec.record_processed(12500, 25000);
    std::vector<float> out;
    EXPECT_TRUE(r.rec.wait_processed(out));
    double p = 0;
    for (size_t i = 0; i < out.size() / 2; ++i) p = std::max(p, magnitude(out, i));
    return p;
  };
  const double without = peak_over_second();
  EXPECT_GT(without, 3 * a) << "the pulses pass the channel filter";
  c->set_noise_blanker(true);
  const double with = peak_over_second();
  EXPECT_LT(with, 1.2 * a);
  EXPECT_GT(with, 0.8 * a);
}

// ---- notches ---------------------------------------------------------------------------------

// |H(f)| of the notch's high-pass from its designed taps, in double.
double notch_response(const notch_filter& n, double hz) {
  const uint64_t taps = n.engine.taps_per_phase;
  double re = 0, im = 0;
  for (uint64_t j = 0; j < taps; ++j) {
    const double h = n.engine.coefficients[2 * j];
    re += h * std::cos(2 * pi * hz * double(j) / channel_rate_am);
    im -= h * std::sin(2 * pi * hz * double(j) / channel_rate_am);
  }
  return std::hypot(re, im);
}

TEST(Ddc2Notch, RemovesTonesByTheDepthOfItsDesign) {
  // Channel at +100 kHz; tones 2,300 Hz and -3,800 Hz off its centre, a third at 1,000 Hz
  // that neither notch touches.
  const double centre = 100000;
  bench_receiver r(0, am_tones({{centre + 2300, 0.05f}, {centre - 3800, 0.05f},
                                {centre + 1000, 0.05f}}));
  ddc2_channel* c = r.ddc2();
  c->set_frequency(int32_t(centre));
  c->set_filter_bandwidth(12000);
  ASSERT_EQ(c->set_notch_frequency(0, 2000), 0u);
  ASSERT_EQ(c->set_notch_frequency(1, -4000), 0u);
  ASSERT_EQ(r.start(16384, 1024), 0u);
  auto measure = [&](double hz[3]) {
    r.rec.record_processed(25000, 25000);
    std::vector<float> out;
    EXPECT_TRUE(r.rec.wait_processed(out));
    for (int k = 0; k < 3; ++k) hz[k] = complex_amplitude(out, hz[k], channel_rate_am);
  };
  double off[3] = {2300, -3800, 1000}, on[3] = {2300, -3800, 1000};
  measure(off);
  ASSERT_EQ(c->set_notch(0, true), 0u);
  ASSERT_EQ(c->set_notch(1, true), 0u);
  measure(on);
  // Each notch tone sits 300 and 200 Hz from its notch: deep in the high-pass stopband.
  const double implied0 = notch_response(c->notch[0], 300);
  const double implied1 = notch_response(c->notch[1], 200);
  EXPECT_LT(db(implied0), -60);
  EXPECT_LT(db(implied1), -60);
  EXPECT_NEAR(db(on[0] / off[0]), db(implied0), 1.0);
  EXPECT_NEAR(db(on[1] / off[1]), db(implied1), 1.0);
  // The 1 kHz tone is 1 kHz and 5 kHz away from the notches: it passes both.
  const double implied_pass = notch_response(c->notch[0], 1000 - 2000) *
                              notch_response(c->notch[1], 1000 + 4000);
  EXPECT_NEAR(on[2] / off[2], implied_pass, 0.01);
}

// ---- AGC -------------------------------------------------------------------------------------

TEST(Ddc2Agc, HoldsTheReferenceAndNeverExceedsFullScale) {
  // Weak for the first 1.5 s of channel time, then 54 dB stronger.
  std::atomic<uint64_t> step_at{uint64_t(1.5 * am_rate)};
  auto weak = am_tones({{30000, 0.001f}});
  auto strong = am_tones({{30000, 0.5f}});
  generator g = [&, weak, strong](void* b, uint32_t n, uint64_t first) {
    if (first < step_at.load()) weak(b, n, first);
    else strong(b, n, first);
  };
  bench_receiver r(0, g);
  ddc2_channel* c = r.ddc2();
  c->set_frequency(30000);
  c->set_agc(true);
  ASSERT_EQ(r.start(16384, 512), 0u);
  r.rec.record_processed(0, 25000 * 3);
  std::vector<float> out;
  ASSERT_TRUE(r.rec.wait_processed(out));
  double highest = 0;
  for (size_t i = 0; i < out.size() / 2; ++i) highest = std::max(highest, magnitude(out, i));
  EXPECT_LE(highest, 1.0 + 1e-6);
  EXPECT_GT(highest, 0.9) << "the step reached the limit";
  // The last half second, long after the step: the reference, -15 dB.
  const double reference = std::pow(10.0, -15.0 / 20);
  for (size_t i = out.size() / 2 - 12500; i < out.size() / 2; i += 500)
    EXPECT_NEAR(magnitude(out, i), reference, reference * 0.02) << i;
  const float g_db = c->current_gain();
  EXPECT_NEAR(g_db, 20 * std::log10(reference / 0.5), 0.3);
}

TEST(Ddc2Agc, StepsAboveOneAreClampedSoTheGainStaysFinite) {
  // An AM tone through an AGC whose attack and decay are far shorter than a sample: the
  // steps would be 40,000 and the gain would swing negative and blow up.
  bench_receiver r(0, am_tones({{20000, 0.1f}, {21000, 0.02f}, {19000, 0.02f}}));
  ddc2_channel* c = r.ddc2();
  c->set_frequency(20000);
  ASSERT_EQ(c->set_agc_params(1e-9, 1e-9, -6.0), 0u);
  c->set_agc(true);
  ASSERT_EQ(r.start(16384, 512), 0u);
  r.rec.record_processed(2500, 25000);
  std::vector<float> out;
  ASSERT_TRUE(r.rec.wait_processed(out));
  const double reference = std::pow(10.0, -6.0 / 20);
  double sum = 0;
  for (size_t i = 0; i < out.size() / 2; ++i) {
    const double m = magnitude(out, i);
    ASSERT_TRUE(std::isfinite(m)) << i;
    ASSERT_LE(m, 1.0 + 1e-6) << i;
    sum += m;
  }
  // A step of one makes the gain the target of the smoothed level at once: the output is the
  // reference times the envelope's swing about its mean (+-40 %).
  EXPECT_NEAR(sum / double(out.size() / 2), reference, reference * 0.1);
  EXPECT_TRUE(std::isfinite(c->current_gain()));
  EXPECT_EQ(c->set_agc_params(0.015, 6.0, std::nan("")), 87u);
}

// ---- FM range ----------------------------------------------------------------------------

constexpr double fm_rate = 25000000.0;
constexpr double channel_rate_fm = 312500.0;
constexpr double fm_station = 1000000.0;  // offset of the station from the DDC1 centre
constexpr double fm_deviation = 75000.0;

// One millisecond of an FM signal at 25 MS/s, scaled so that its peak is exactly 75 kHz of
// deviation. kind 0: a plain 1 kHz tone. kinds 1 and 2: a broadcast multiplex of a 19 kHz
// pilot (10 %), the sum and the 38 kHz difference signal of left = a 1 kHz tone (kind 2 adds
// a 5 kHz tone of the same amplitude), right silent. Every component is periodic in 1 ms, so
// the table repeats seamlessly.
struct fm_signal {
  static constexpr uint32_t period = 25000;
  std::vector<int16_t> iq;
  double peak = 0;  // of the programme before its scaling to 75 kHz

  explicit fm_signal(int kind) : iq(2 * period) {
    std::vector<double> x(period);
    for (uint32_t n = 0; n < period; ++n) {
      const double t = n / fm_rate;
      if (kind == 0) {
        x[n] = std::sin(2 * pi * 1000 * t);
      } else {
        const double left =
            0.5 * std::sin(2 * pi * 1000 * t) + (kind == 2 ? 0.5 * std::sin(2 * pi * 5000 * t) : 0);
        const double right = 0.0;
        const double sum = (left + right) / 2, difference = (left - right) / 2;
        x[n] = 0.9 * (sum + difference * std::sin(2 * pi * 38000 * t)) +
               0.1 * std::sin(2 * pi * 19000 * t);
      }
      peak = std::max(peak, std::fabs(x[n]));
    }
    double phase = 0;
    for (uint32_t n = 0; n < period; ++n) {
      phase += 2 * pi * (fm_station + fm_deviation * x[n] / peak) / fm_rate;
      iq[2 * n] = int16_t(std::lround(16000 * std::cos(phase)));
      iq[2 * n + 1] = int16_t(std::lround(16000 * std::sin(phase)));
    }
  }

  generator source() const {
    const int16_t* table = iq.data();
    return [table](void* block, uint32_t n, uint64_t first) {
      auto* out = static_cast<int16_t*>(block);
      uint64_t at = first % period;
      for (uint32_t done = 0; done < n;) {
        uint32_t take = uint32_t(std::min<uint64_t>(n - done, period - at));
        memcpy(out + 2 * size_t(done), table + 2 * at, size_t(take) * 4);
        done += take;
        at = 0;
      }
    };
  }
};

const fm_signal& fm_signal_of(int kind) {
  static const fm_signal signals[3] = {fm_signal(0), fm_signal(1), fm_signal(2)};
  return signals[kind];
}

// Runs the FM source of `kind` into a channel at the station and waits `settle` channel
// samples before recording `want`.
void record_fm(bench_receiver& r, uint64_t settle, uint64_t want, std::vector<float>& out) {
  r.rec.record_processed(settle, want);
  ASSERT_TRUE(r.rec.wait_processed(out));
}

// Complex tones at offsets from the DDC1 centre (Hz), int16 I/Q of the FM range.
generator fm_tones(std::vector<tone> tones) {
  auto oscillators = std::make_shared<std::vector<std::unique_ptr<complex_oscilator::oscilator>>>();
  for (const tone& t : tones) {
    oscillators->emplace_back();
    make_complex_oscilator(oscillators->back());
    oscillators->back()->set_frequency(t.offset / fm_rate, true);
  }
  return [oscillators, tones](void* block, uint32_t n, uint64_t) {
    auto* iq = static_cast<int16_t(*)[2]>(block);
    memset(iq, 0, size_t(n) * 4);
    for (size_t i = 0; i < tones.size(); ++i)
      (*oscillators)[i]->add_tone_int16(iq, n, tones[i].amplitude);
  };
}

// Channels across the FM range, up to its edges and on a sixth of the wideband rate (where
// the first stage's outputs turn by whole cycles): a tone 50 kHz above the channel centre
// comes out at its amplitude, and one 400 kHz above (outside the channel, folding onto
// 87.5 kHz at the channel rate, inside the channel filter) is held off by the decimators.
// Measured by a DFT of the processed stream.
TEST(Ddc2Fm, TonesAcrossTheRangeComeThroughAndNeighboursStayOut) {
  const double offsets[] = {-10250000, -10000000, -4900000, 0, 25e6 / 6, 9999000, 10250000};
  for (double offset : offsets) {
    SCOPED_TRACE(offset);
    bench_receiver r(1, fm_tones({{offset + 50000, 0.25f}, {offset + 400000, 0.25f}}));
    ddc2_channel* c = r.ddc2();
    c->set_frequency(int32_t(offset));
    ASSERT_EQ(r.start(65536, 2048), 0u);
    std::vector<float> out;
    r.rec.record_processed(16384, 31250);
    ASSERT_TRUE(r.rec.wait_processed(out));
    r.ddc1()->stop();
    const double wanted = complex_amplitude(out, 50000, channel_rate_fm);
    const double folded = complex_amplitude(out, 400000 - channel_rate_fm, channel_rate_fm);
    EXPECT_NEAR(db(wanted / 0.25), 0.0, 0.3);
    EXPECT_LT(db(folded / 0.25), -70.0) << db(folded / 0.25) << " dB";
  }
}

// The DDC1 runs all its channels' front ends over each span together: channels of one range
// at other frequencies each get their own tone at its amplitude and nothing of their
// neighbours' (the tones sit megahertz apart, far outside each other's channel), also while
// a neighbour is stopped and started again.
TEST(Ddc2Fm, ChannelsOfOneRangeShareTheWidebandPassAndKeepTheirOwnSignal) {
  const double offsets[] = {-6000000, 1000000, 8000000};
  auto tone_of = [&](size_t i) { return offsets[i] + 20000.0 * double(i + 1); };
  std::vector<tone> tones;
  for (size_t i = 0; i < 3; ++i) tones.push_back({tone_of(i), 0.2f});
  bench_receiver r(1, fm_tones(tones));
  ddc2_channel* channels[3] = {r.ddc2(), nullptr, nullptr};
  uint32_t handles[3] = {r.ddc2_handle, 0, 0};
  for (size_t i = 1; i < 3; ++i) {
    ASSERT_EQ(r.ddc1()->create_ddc2(&handles[i]), 0u);
    channels[i] = static_cast<ddc2_channel*>(r.device->ddc2_by_handle[handles[i]]);
  }
  ASSERT_EQ(r.ddc1()->start(65536), 0u);
  for (size_t i = 0; i < 3; ++i) {
    channels[i]->set_frequency(int32_t(offsets[i]));
    ASSERT_EQ(channels[i]->start(2048), 0u);
  }
  for (size_t i = 0; i < 3; ++i) {
    for (bool restarted : {false, true}) {
      SCOPED_TRACE(testing::Message() << "channel " << i << (restarted ? ", a neighbour restarted" : ""));
      if (restarted) {
        ddc2_channel* neighbour = channels[(i + 1) % 3];
        neighbour->stop();
        ASSERT_EQ(neighbour->start(2048), 0u);
      }
      r.rec.only_handle.store(handles[i]);
      std::vector<float> out;
      r.rec.record_processed(16384, 31250);
      ASSERT_TRUE(r.rec.wait_processed(out));
      EXPECT_NEAR(db(complex_amplitude(out, 20000.0 * double(i + 1), channel_rate_fm) / 0.2), 0.0, 0.3);
      for (size_t j = 0; j < 3; ++j) {
        if (j == i) continue;
        // Where a neighbour's tone would fold to at the channel rate, nothing is left.
        double folded = std::fmod(tone_of(j) - offsets[i], channel_rate_fm);
        if (folded < 0) folded += channel_rate_fm;
        EXPECT_LT(db(complex_amplitude(out, folded, channel_rate_fm) / 0.2), -70.0);
      }
    }
  }
  r.ddc1()->stop();
}

TEST(Ddc2Fm, DiscriminatorReadsTheDeviationOfAToneAndTheOffset) {
  // A 1 kHz tone at 75 kHz fits the 200 kHz channel whole: the estimate is the deviation.
  bench_receiver r(1, fm_signal_of(0).source());
  ddc2_channel* c = r.ddc2();
  c->set_frequency(int32_t(fm_station));
  ASSERT_EQ(r.start(65536, 2048), 0u);
  std::vector<float> out;
  record_fm(r, 156250, 31250, out);
  EXPECT_NEAR(c->deviation(), fm_deviation, fm_deviation * 0.01);
  // The 2 Hz smoother leaves a ripple of 75 kHz x 2 / 1,000 of the tone on the mean.
  EXPECT_LT(std::abs(c->tuning_offset()), 250);
  float peak = 0, rms = 0;
  c->get_signal_level(&peak, &rms);
  // The carrier's magnitude: 16,000 of the int16 full scale of 32,768. The meter reads it
  // times the level scale 10^(correction / 20) x sqrt(0.05), with this bench device's
  // correction of 0 dB.
  const double correction_db = 0.0;
  const double amplitude = 16000.0 / 32768.0 * std::pow(10.0, correction_db / 20) * std::sqrt(0.05);
  EXPECT_NEAR(rms, amplitude, amplitude * 0.02);
  EXPECT_NEAR(peak, amplitude, amplitude * 0.02);

  // Tuned 10 kHz above the station, the offset reads the way back.
  c->set_frequency(int32_t(fm_station) + 10000);
  record_fm(r, 156250, 31250, out);
  EXPECT_NEAR(c->tuning_offset(), 10000, 250);
}

TEST(Ddc2Fm, DeviationOfABroadcastMultiplex) {
  // The multiplex reaches 75 kHz only in brief peaks of its 38 kHz subcarrier, which the
  // 200 kHz channel filter and the channel's sampling round off by a few per cent.
  bench_receiver r(1, fm_signal_of(1).source());
  ddc2_channel* c = r.ddc2();
  c->set_frequency(int32_t(fm_station));
  ASSERT_EQ(r.start(65536, 2048), 0u);
  std::vector<float> out;
  record_fm(r, 156250, 31250, out);
  EXPECT_NEAR(c->deviation(), fm_deviation, fm_deviation * 0.1);
  EXPECT_LT(std::abs(c->tuning_offset()), 250);
}

TEST(Ddc2Fm, StereoBroadcastEndToEnd) {
  // Left carries 1 kHz and 5 kHz, right nothing.
  bench_receiver r(1, fm_signal_of(2).source());
  ddc2_channel* c = r.ddc2();
  c->set_frequency(int32_t(fm_station));
  ASSERT_EQ(r.start(65536, 2048), 0u);
  ASSERT_EQ(c->start_audio(2048), 0u);
  auto state = [&](uint32_t code) {
    int32_t v = -1;
    EXPECT_EQ(c->get_demodulator_state(code, &v, 4), 0u);
    return v;
  };
  struct levels {
    double left1, right1, left5, right5;
  };
  auto measure = [&](uint64_t settle) {
    r.rec.record_audio(0, settle, 48000);
    std::vector<float> a;
    EXPECT_TRUE(r.rec.wait_audio(a));
    return levels{real_amplitude(a, 0, 1000, 48000), real_amplitude(a, 1, 1000, 48000),
                  real_amplitude(a, 0, 5000, 48000), real_amplitude(a, 1, 5000, 48000)};
  };

  // A second for the pilot loop to lock.
  const levels stereo = measure(48000);
  EXPECT_EQ(state(4), 1) << "the pilot is locked";
  // The 1 kHz tone of the left channel (0.5 of the programme, which is scaled by 1 / peak)
  // deviates the carrier by 75 kHz x 0.9 x 0.5 / peak. The discriminator turns a deviation
  // of f Hz into (rate / (pi x BW)) / pi x 2 pi f / rate = 2 f / (pi x BW), with the FM
  // range's filter bandwidth BW of 200 kHz; the decoder gives the left channel the whole of
  // it, and the 50 us de-emphasis takes its share at 1 kHz. The channel filter and the
  // decoder's filters cost the difference signal a few per cent.
  auto network = [](double hz) { return 1 / std::sqrt(1 + std::pow(2 * pi * hz * 50e-6, 2)); };
  const double bandwidth = 200000.0;
  const double left_deviation = fm_deviation * 0.9 * 0.5 / fm_signal_of(2).peak;
  const double expected_left1 = 2 * left_deviation / (pi * bandwidth) * network(1000);
  EXPECT_NEAR(stereo.left1, expected_left1, expected_left1 * 0.05);
  EXPECT_LT(db(stereo.right1 / stereo.left1), -30);
  EXPECT_LT(db(stereo.right5 / stereo.left5), -30);

  // Without de-emphasis the 5 kHz tone rises against the 1 kHz one by what the 50 us
  // network takes away: 1 / sqrt(1 + (2 pi f tau)^2) at each frequency.
  const uint32_t no_deemphasis = 0;
  ASSERT_EQ(c->set_demodulator_param(2, &no_deemphasis, 4), 0u);
  const levels flat = measure(9600);
  const double slope = (stereo.left5 / stereo.left1) / (flat.left5 / flat.left1);
  EXPECT_NEAR(slope, network(5000) / network(1000), 0.03);
  EXPECT_NEAR(flat.left1 * network(1000), stereo.left1, stereo.left1 * 0.03);

  // Forced mono: both channels carry the sum, half the left signal.
  const int32_t mono = 0;
  ASSERT_EQ(c->set_demodulator_param(1, &mono, 4), 0u);
  const levels forced = measure(9600);
  EXPECT_EQ(state(4), 0);
  EXPECT_NEAR(forced.right1, forced.left1, forced.left1 * 0.01);
  EXPECT_NEAR(forced.left1, flat.left1 / 2, flat.left1 * 0.03);
  EXPECT_NEAR(forced.right5, forced.left5, forced.left5 * 0.01);
  c->stop_audio();
}

}  // namespace

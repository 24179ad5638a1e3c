// The demo receiver's wideband streams as a client receives them: the delivered rate
// against the clock, and the spectrum (a DFT in double) against what the generator's noise
// and carriers imply: uniform noise of a known variance, and on the AM range three carriers
// at 999, 1,000 and 1,001 kHz with amplitudes 2^-10, 2^-6 and 2^-10 of full scale.
#include <cmath>
#include <complex>
#include <mutex>
#include <vector>

#include "client_support.h"

namespace {

int64_t counter_now() {
  LARGE_INTEGER v;
  QueryPerformanceCounter(&v);
  return v.QuadPart;
}

double counter_seconds(int64_t counts) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return double(counts) / double(f.QuadPart);
}

// Records the stream: samples and times, and a copy of a few blocks after the first ones.
class recording_callback : public client::counting_callback {
 public:
  recording_callback(size_t skip, size_t keep) : skip_(skip), keep_(keep) {}

  void OnDDC1Stream(IHalvexDevice* sender, uint32_t ddc, const void* buffer, uint32_t n,
                    uint32_t bits) override {
    const int64_t now = counter_now();
    if (blocks == 0) first_time = now;
    last_time = now;
    const uint64_t index = blocks;
    counting_callback::OnDDC1Stream(sender, ddc, buffer, n, bits);
    if (index == 0) first_samples = n;
    if (index >= skip_ && index < skip_ + keep_) {
      std::vector<std::complex<double>> copy(n);
      for (uint32_t i = 0; i < n; ++i) {
        if (bits == 16) {
          const int16_t* v = static_cast<const int16_t*>(buffer);
          copy[i] = {double(v[2 * i]), double(v[2 * i + 1])};
        } else {
          const int32_t* v = static_cast<const int32_t*>(buffer);
          copy[i] = {double(v[2 * i]), double(v[2 * i + 1])};
        }
      }
      std::lock_guard<std::mutex> hold(lock);
      kept.push_back(std::move(copy));
    }
  }

  std::atomic<int64_t> first_time{0}, last_time{0};
  std::atomic<uint32_t> first_samples{0};
  std::mutex lock;
  std::vector<std::vector<std::complex<double>>> kept;

 private:
  size_t skip_, keep_;
};

// X_k = sum x_n e^(-j 2 pi k n / N), the phasor renewed exactly every 1,024 samples.
std::complex<double> dft_bin(const std::vector<std::complex<double>>& x, size_t k) {
  const size_t n = x.size();
  const double step = -2.0 * 3.141592653589793 * double(k) / double(n);
  const std::complex<double> rotation = std::polar(1.0, step);
  std::complex<double> sum = 0, phasor = 1;
  for (size_t i = 0; i < n; ++i) {
    if (i % 1024 == 0) phasor = std::polar(1.0, step * double(i));
    sum += x[i] * phasor;
    phasor *= rotation;
  }
  return sum;
}

struct stream_run {
  uint64_t samples;
  double seconds;
  uint32_t first_samples;
  std::vector<std::vector<std::complex<double>>> blocks;
};

stream_run run_demo_stream(uint32_t type, uint32_t block, int milliseconds, size_t keep) {
  IHalvexDevice* device = client::new_device();
  EXPECT_NE(device, nullptr);
  recording_callback callback(20, keep);
  device->SetCallback(&callback);
  EXPECT_TRUE(device->Open(nullptr));
  EXPECT_TRUE(device->SetPower(TRUE));
  uint32_t ddc = 0;
  EXPECT_TRUE(device->CreateDDC1(type, &ddc));
  EXPECT_TRUE(device->StartDDC(ddc, block));
  Sleep(milliseconds);
  EXPECT_TRUE(device->StopDDC(ddc));
  EXPECT_TRUE(device->Release());
  return {callback.samples, counter_seconds(callback.last_time - callback.first_time),
          callback.first_samples, std::move(callback.kept)};
}

// The first block is due at once; the rest follow the clock.
void expect_rate(const stream_run& run, double rate) {
  ASSERT_GT(run.seconds, 1.0);
  const double measured = double(run.samples - run.first_samples) / run.seconds;
  EXPECT_NEAR(measured / rate, 1.0, 0.02) << measured << " samples/s";
}

double db(double power_ratio) { return 10.0 * std::log10(power_ratio); }

// Blocks averaged by the spectral checks: the mean of 300 noise bins over 32 blocks strays
// from the floor by 1 / sqrt(9,600) = 0.044 dB at one standard deviation, so the 0.3 dB
// bound is about seven of them: no run crosses it by chance.
constexpr size_t kKeptBlocks = 32;

// Mean power per bin over the kept blocks, for the given bins.
std::vector<double> mean_power(const stream_run& run, const std::vector<size_t>& bins) {
  std::vector<double> power(bins.size(), 0.0);
  for (const auto& block : run.blocks)
    for (size_t b = 0; b < bins.size(); ++b) power[b] += std::norm(dft_bin(block, bins[b]));
  for (double& p : power) p /= double(run.blocks.size());
  return power;
}

// Bins spread over the whole band, none within 4 bins of an excluded one.
std::vector<size_t> noise_bins(size_t n, const std::vector<size_t>& excluded) {
  std::vector<size_t> bins;
  for (size_t j = 0; bins.size() < 300; ++j) {
    const size_t k = (7 + 53 * j) % n;
    bool close_to = false;
    for (size_t e : excluded) close_to |= (k > e ? k - e : e - k) <= 4;
    if (!close_to) bins.push_back(k);
  }
  return bins;
}

void expect_noise_floor(const stream_run& run, const std::vector<size_t>& bins, double variance) {
  const size_t n = run.blocks.front().size();
  const std::vector<double> power = mean_power(run, bins);
  double mean = 0, peak = 0;
  for (double p : power) {
    mean += p;
    peak = std::max(peak, p);
  }
  mean /= double(power.size());
  // Rectangular window: E|X_k|^2 = N (var I + var Q).
  const double floor = double(n) * 2.0 * variance;
  EXPECT_NEAR(db(mean / floor), 0.0, 0.3) << "noise floor";
  // Averaged over the blocks, no bin of white noise comes near 4 times the floor.
  EXPECT_LT(peak, 4.0 * mean) << "a spur in the noise";
}

TEST(DemoStream, AmRangeCarriesThreeCarriersAboveUniformNoise) {
  // 16,000 samples at 2 MS/s: bins of 125 Hz, so the carriers at +59, +60 and +61 kHz from
  // the range centre fall on bins 472, 480 and 488.
  const uint32_t n = 16000;
  stream_run run = run_demo_stream(0, n, 3000, kKeptBlocks);
  expect_rate(run, 2000000.0);
  ASSERT_EQ(run.blocks.size(), kKeptBlocks);

  // fill_int32 with shift 15: integers uniform on [-65536, 65535].
  const double variance = (std::pow(2.0, 34) - 1.0) / 12.0;
  const std::vector<size_t> carriers = {472, 480, 488};
  const double amplitude[3] = {std::ldexp(1.0, 21), std::ldexp(1.0, 25), std::ldexp(1.0, 21)};
  const std::vector<double> power = mean_power(run, carriers);
  for (int c = 0; c < 3; ++c) {
    const double measured = std::sqrt(power[c]) / n;
    EXPECT_NEAR(20 * std::log10(measured / amplitude[c]), 0.0, 0.05) << "carrier " << c;
    // The carrier stands above the floor by what its amplitude and the noise imply.
    const double snr = db(power[c] / (n * 2.0 * variance));
    const double implied = db(amplitude[c] * amplitude[c] * n / (2.0 * variance));
    EXPECT_NEAR(snr, implied, 0.3) << "carrier " << c;
  }
  EXPECT_NEAR(db(power[1] / power[0]), 20 * std::log10(16.0), 0.05);
  EXPECT_NEAR(db(power[1] / power[2]), 20 * std::log10(16.0), 0.05);
  expect_noise_floor(run, noise_bins(n, carriers), variance);
}

TEST(DemoStream, FmRangeIsNoiseOnlyAt25MegasamplesPerSecond) {
  const uint32_t n = 16384;
  stream_run run = run_demo_stream(1, n, 3000, kKeptBlocks);
  expect_rate(run, 25000000.0);
  ASSERT_EQ(run.blocks.size(), kKeptBlocks);

  // fill_int16 with shift 10: the 22-bit uniform value rounded to a 16th of its range,
  // -32 and 32 at half weight: variance 1024 / 3.
  const double variance = 1024.0 / 3.0;
  double sum = 0, squares = 0, low = 0, high = 0;
  size_t count = 0;
  for (const auto& block : run.blocks)
    for (const auto& v : block)
      for (double x : {v.real(), v.imag()}) {
        sum += x;
        squares += x * x;
        low = std::min(low, x);
        high = std::max(high, x);
        ++count;
      }
  EXPECT_EQ(low, -32.0);
  EXPECT_EQ(high, 32.0);
  // The mean of this many values strays from 0 by about sqrt(variance / count) = 0.018 (the
  // blocks differ from run to run with the seed): five of those leave a chance failure below
  // one run in 100,000 and still catch a rounding bias (a floored value would give -0.5).
  EXPECT_NEAR(sum / count, 0.0, 5.0 * std::sqrt(variance / double(count)));
  EXPECT_NEAR(squares / count / variance, 1.0, 0.01);
  expect_noise_floor(run, noise_bins(n, {}), variance);
}

}  // namespace

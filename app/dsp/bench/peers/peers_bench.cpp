// The benchmark peers, built natively with the host compiler: FFTW (single precision,
// FFTW_MEASURE) with the same windowing and dB pass as TFFT_F32, and liquid-dsp's FIR
// filters on the same taps and ratios. Prints RESULT lines in the form of app_dsp_bench.
#include <fftw3.h>
#include <liquid/liquid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "../bench_timing.h"

namespace {


// The same dB conversion as the library's: exponent and top nine mantissa bits through a
// log2 table, limited to [floor, 0].
float kLog2[513];
inline float Db(float p, float floor) {
  uint32_t b;
  std::memcpy(&b, &p, 4);
  float d = 3.01029995663981195f * (float(int32_t(b >> 23) - 127) + kLog2[(b >> 14) & 511u]);
  d = d < 0.0f ? d : 0.0f;
  return d > floor ? d : floor;
}

// Holds the FFTW buffers and the two plans made for them. The plans are tied to these buffers and
// the destructor frees both, so an object is used in place and not copied.
struct Spectrum {
  uint32_t N;
  std::vector<float> window;  // normalised Blackman, full length
  fftwf_complex* cin;
  fftwf_complex* cout;
  float* rin;
  fftwf_plan complexPlan, realPlan;
  std::vector<int16_t> i16;
  std::vector<int32_t> i32;
  std::vector<float> f, out;

  explicit Spectrum(uint32_t n) : N(n), window(n), i16(2 * n), i32(2 * n), f(2 * n), out(n) {
    cin = fftwf_alloc_complex(N);
    cout = fftwf_alloc_complex(N);
    rin = fftwf_alloc_real(N);
    // FFTW_MEASURE runs trial transforms that overwrite the arrays, so planning comes before any
    // input is written to them. It happens here, outside the timed calls.
    complexPlan = fftwf_plan_dft_1d(int(N), cin, cout, FFTW_FORWARD, FFTW_MEASURE);
    // Writes N / 2 + 1 values to the same cout as the complex plan, so the result of one transform
    // lasts only until the other runs.
    realPlan = fftwf_plan_dft_r2c_1d(int(N), rin, cout, FFTW_MEASURE);
    double sum = 0;
    for (uint32_t i = 0; i < N; ++i) {
      const double x = 2 * 3.14159265358979323846 * i / (N - 1);
      window[i] = float(0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x));
      sum += window[i];
    }
    // With a sum of 1 the window has unit gain at zero frequency: a constant input of 1 comes out
    // at 0 dB.
    for (auto& w : window) w = float(w / sum);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1, 1);
    for (uint32_t i = 0; i < 2 * N; ++i) {
      f[i] = u(rng);
      i16[i] = int16_t(f[i] * 30000);
      i32[i] = int32_t(f[i] * 2e9f);
    }
  }
  ~Spectrum() {
    fftwf_destroy_plan(complexPlan);
    fftwf_destroy_plan(realPlan);
    fftwf_free(cin);
    fftwf_free(cout);
    fftwf_free(rin);
  }
  // The full path from samples to levels. scale brings integers to the range -1 to 1, for example
  // 1 / 32768 for 16-bit input, so the formats give comparable levels.
  template <class T>
  void Complex(const T* in, float scale) {
    WindowComplex(in, scale);
    fftwf_execute(complexPlan);
    DbComplex();
  }
  template <class T>
  void WindowComplex(const T* in, float scale) {
    for (uint32_t n = 0; n < N; ++n) {
      const float w = window[n] * scale;
      cin[n][0] = float(in[2 * n]) * w;
      cin[n][1] = float(in[2 * n + 1]) * w;
    }
  }
  // FFTW puts zero frequency first, and this pass moves it to the middle: with N = 1024, bin 512
  // goes to out[0] and bin 0 to out[512].
  void DbComplex() {
    const uint32_t h = N / 2;
    for (uint32_t j = 0; j < h; ++j) {
      const float* v = cout[j + h];
      out[j] = Db(v[0] * v[0] + v[1] * v[1], -180.0f);
    }
    for (uint32_t j = 0; j < h; ++j) {
      const float* v = cout[j];
      out[j + h] = Db(v[0] * v[0] + v[1] * v[1], -180.0f);
    }
  }
  void Real() {
    for (uint32_t n = 0; n < N; ++n) rin[n] = f[n] * window[n];
    fftwf_execute(realPlan);
    // A sine of amplitude 1 centred on a bin shows up there with magnitude 0.5, which the doubling
    // brings to 1, or 0 dB. The last value of the plan, bin N / 2, is left out, so N / 2 levels
    // are written.
    for (uint32_t k = 0; k < N / 2; ++k) {
      const float* v = cout[k];
      // The doubling of the one-sided spectrum, as the library's real transform has it.
      const float re = 2 * v[0], im = 2 * v[1];
      out[k] = Db(re * re + im * im, -180.0f);
    }
  }
};

// Low-pass taps from a windowed sinc, with fc as a fraction of the sample rate. The sinc is 0 / 0
// at its centre, so its limit 2 * fc is used there; only an odd n has a tap at the centre, as n =
// 256 puts it at 127.5.
std::vector<float> LowPassTaps(uint32_t n, double fc) {
  std::vector<float> h(n);
  const double c = (n - 1) / 2.0;
  for (uint32_t i = 0; i < n; ++i) {
    const double t = i - c;
    const double s = t == 0 ? 2 * fc : std::sin(2 * 3.14159265358979323846 * fc * t) / (3.14159265358979323846 * t);
    h[i] = float(s * (0.42 - 0.5 * std::cos(2 * 3.14159265358979323846 * i / (n - 1))));
  }
  return h;
}

// Seconds per input frame of a liquid-dsp filter of the same kind; two channels run as one
// complex stream with real taps (the interleaved I/Q layout of a stereo pair).
double LiquidSecondsPerFrame(const char* mode, uint32_t taps, uint32_t channels) {
  const uint32_t frames = 4800;
  auto h = LowPassTaps(taps, 3400.0 / 48000);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(-1, 1);
  // y has room for the largest output, interp6 with two channels: 4,800 * 6 complex values, or
  // 57,600 floats. One channel uses only the first half of x.
  std::vector<float> x(frames * 2), y(frames * 2 * 6 + 64);
  for (auto& v : x) v = u(rng);
  auto* cx = reinterpret_cast<liquid_float_complex*>(x.data());
  auto* cy = reinterpret_cast<liquid_float_complex*>(y.data());
  double s = 0;
  if (!std::strcmp(mode, "plain")) {
    if (channels == 1) {
      firfilt_rrrf q = firfilt_rrrf_create(h.data(), taps);
      s = SecondsPerCall([&] { firfilt_rrrf_execute_block(q, x.data(), frames, y.data()); });
      firfilt_rrrf_destroy(q);
    } else {
      firfilt_crcf q = firfilt_crcf_create(h.data(), taps);
      s = SecondsPerCall([&] { firfilt_crcf_execute_block(q, cx, frames, cy); });
      firfilt_crcf_destroy(q);
    }
  } else if (!std::strcmp(mode, "decim6")) {
    if (channels == 1) {
      firdecim_rrrf q = firdecim_rrrf_create(6, h.data(), taps);
      // The decimator's count is in output samples, so 800 of them consume all 4,800 inputs.
      s = SecondsPerCall([&] { firdecim_rrrf_execute_block(q, x.data(), frames / 6, y.data()); });
      firdecim_rrrf_destroy(q);
    } else {
      firdecim_crcf q = firdecim_crcf_create(6, h.data(), taps);
      s = SecondsPerCall([&] { firdecim_crcf_execute_block(q, cx, frames / 6, cy); });
      firdecim_crcf_destroy(q);
    }
  } else if (!std::strcmp(mode, "interp6")) {
    if (channels == 1) {
      firinterp_rrrf q = firinterp_rrrf_create(6, h.data(), taps);
      // The interpolator's count is in input samples, each of which produces six outputs.
      s = SecondsPerCall([&] { firinterp_rrrf_execute_block(q, x.data(), frames, y.data()); });
      firinterp_rrrf_destroy(q);
    } else {
      firinterp_crcf q = firinterp_crcf_create(6, h.data(), taps);
      s = SecondsPerCall([&] { firinterp_crcf_execute_block(q, cx, frames, cy); });
      firinterp_crcf_destroy(q);
    }
  } else {
    // 2 P m taps: the nearest to the same length.
    const uint32_t m = std::max(1u, (taps + 147) / 294);
    // The prototype runs at 147 times the input rate, so the cutoff is taken relative to 7,056,000
    // Hz. A request for 256 taps gives m = 1 and 294 taps; 8,000 gives m = 27 and 7,938 taps.
    auto hr = LowPassTaps(2 * 147 * m, 3400.0 / (48000.0 * 147));
    // 30 blocks, each taking 160 input frames and giving 147.
    const uint32_t blocks = frames / 160;
    if (channels == 1) {
      rresamp_rrrf q = rresamp_rrrf_create(147, 160, m, hr.data());
      s = SecondsPerCall([&] { rresamp_rrrf_execute_block(q, x.data(), blocks, y.data()); });
      rresamp_rrrf_destroy(q);
    } else {
      rresamp_crcf q = rresamp_crcf_create(147, 160, m, hr.data());
      s = SecondsPerCall([&] { rresamp_crcf_execute_block(q, cx, blocks, cy); });
      rresamp_crcf_destroy(q);
    }
    return s / (blocks * 160);
  }
  return s / frames;
}

}  // namespace

int main(int argc, char** argv) {
  const bool spectraOnly = argc > 1 && std::strcmp(argv[1], "--spectra") == 0;
  // Has to be filled before the first spectrum, or Db would use the exponent alone. Entry 256 is
  // log2(1.5), about 0.585.
  for (int i = 0; i <= 512; ++i) kLog2[i] = float(std::log2(1.0 + i / 512.0));
  std::printf("# peers: FFTW %s, liquid-dsp %s\n", fftwf_version, liquid_version);
  for (uint32_t N = 1024; N <= 32768; N *= 2) {
    // One object per size, so the costly planning is done once for all the figures below.
    Spectrum s(N);
    std::printf("RESULT fft complex-int16 %u fftw %.3f\n", N,
                1e6 * SecondsPerCall([&] { s.Complex(s.i16.data(), 1.0f / 32768); }));
    std::printf("RESULT fft complex-int32 %u fftw %.3f\n", N,
                1e6 * SecondsPerCall([&] { s.Complex(s.i32.data(), 1.0f / 2147483648.0f); }));
    std::printf("RESULT fft complex-float %u fftw %.3f\n", N,
                1e6 * SecondsPerCall([&] { s.Complex(s.f.data(), 1.0f); }));
    std::printf("RESULT fft real-float %u fftw %.3f\n", N, 1e6 * SecondsPerCall([&] { s.Real(); }));
    // The same stages as app_dsp_bench's breakdown.
    std::printf("RESULT stage complex-float %u window %.3f\n", N,
                1e6 * SecondsPerCall([&] { s.WindowComplex(s.f.data(), 1.0f); }));
    // Can be timed alone because the transform works out of place and leaves cin as the last
    // WindowComplex call filled it.
    std::printf("RESULT stage complex-float %u fft %.3f\n", N,
                1e6 * SecondsPerCall([&] { fftwf_execute(s.complexPlan); }));
    // Reads the spectrum that the stage before left in cout.
    std::printf("RESULT stage complex-float %u db %.3f\n", N, 1e6 * SecondsPerCall([&] { s.DbComplex(); }));
  }
  if (spectraOnly) return 0;
  // The mode names are those of kFirCases in app_dsp_bench, so the lines of both programs pair up.
  for (uint32_t channels : {1u, 2u})
    for (const char* mode : {"plain", "decim6", "interp6", "resamp147_160"})
      for (uint32_t taps : {256u, 1024u, 8000u})
        std::printf("RESULT fir %s %u %uch liquid %.2f\n", mode, taps, channels,
                    1e9 * LiquidSecondsPerFrame(mode, taps, channels));
  return 0;
}

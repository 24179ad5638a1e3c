// Throughput of the spectrum and FIR objects per processor form, and the CPU share of the
// application's own load. Lines starting with RESULT are read by run_bench.sh.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/dsp_cpu.h"
#include "dsp/fft_f32.h"
#include "dsp/fft_kernels.h"
#include "dsp/fir_f32.h"

#include "bench_timing.h"

namespace {

// One column of the results: the name printed in the RESULT lines and the feature bits given to
// UseForm to force that form.
struct Form {
  const char* name;
  uint32_t flags;
};

// Replaces the kernel choice that InitDsp made. The choice is global and holds for everything
// timed until the next call, so main calls this again with DspCpuFeatures to return to the
// detected forms.
void UseForm(uint32_t flags) {
  InitFFTKernels(flags);
  InitFIRKernels(flags);
  InitFIR2CHKernels(flags);
}


// The values index kInputNames, and main counts through them from 0 to 3, so a new input needs a
// name at the same position and a higher loop limit.
enum Input { kInt16, kInt32, kFloat, kReal };
const char* kInputNames[] = {"complex-int16", "complex-int32", "complex-float", "real-float"};

// One transform of N points with its inputs and output. The inputs hold 2 * N values because a
// complex point takes two; out holds one level per point.
struct SpectrumBench {
  TFFT_F32 fft;
  std::vector<int16_t> i16;
  std::vector<int32_t> i32;
  std::vector<float> f, out;
  explicit SpectrumBench(uint32_t N) : i16(2 * N), i32(2 * N), f(2 * N), out(N) {
    TFFT_F32_SetSize(&fft, N);
    TFFT_F32_SetFloor(&fft, -180);
    // A fixed seed gives every form the same samples, so differences between forms come from the
    // kernels and not from the data.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1, 1);
    for (uint32_t i = 0; i < 2 * N; ++i) {
      f[i] = u(rng);
      // The factors keep -1 to 1 inside the integer types: 0.5 becomes 15000 here and 1000000000
      // in the next line.
      i16[i] = int16_t(f[i] * 30000);
      i32[i] = int32_t(f[i] * 2e9f);
    }
  }
  void Run(Input input) {
    switch (input) {
      case kInt16: TFFT_F32_ProcessComplexInt16(&fft, out.data(), i16.data()); break;
      case kInt32: TFFT_F32_ProcessComplexInt32(&fft, out.data(), i32.data()); break;
      case kFloat: TFFT_F32_ProcessComplexFloat(&fft, out.data(), f.data()); break;
      case kReal: TFFT_F32_ProcessRealFloat(&fft, out.data(), f.data()); break;
    }
  }
};

// Each figure gets a fresh object, and its construction and sample generation stay outside the
// timed call.
double SpectrumSeconds(uint32_t N, Input input) {
  SpectrumBench b(N);
  return SecondsPerCall([&] { b.Run(input); });
}

// Where the time of one block goes, stage by stage, with the kernels the object calls. The
// transform cannot run twice on its own output (it is unscaled), so it is timed together
// with the windowing that refills the buffer, and the windowing alone is subtracted.
void SpectrumStages(uint32_t N) {
  SpectrumBench b(N);
  TFFT_F32& f = b.fft;
  b.Run(kFloat);
  b.Run(kReal);
  const uint32_t half = N / 2;
  auto print = [&](const char* input, const char* stage, double s) {
    std::printf("RESULT stage %s %u %s %.3f\n", input, N, stage, s * 1e6);
  };
  const double win16 = SecondsPerCall([&] { FFTKernels.WindowComplexInt16(&f, b.i16.data()); });
  const double win = SecondsPerCall([&] { FFTKernels.WindowComplexFloat(&f, b.f.data()); });
  const double winFft = SecondsPerCall([&] {
    FFTKernels.WindowComplexFloat(&f, b.f.data());
    FFTKernels.ComplexFFT(f.work, f.twiddles, 2 * N);
  });
  // Reads the spectrum that the last winFft call left in f.work, so it has to follow that
  // measurement. The halves change places on the way out: with N = 1024, f.work + 1024 is complex
  // value 512, and its level goes to out[0].
  const double db = SecondsPerCall([&] {
    FFTKernels.PowerToDb(b.out.data(), f.work + N, half, f.floor);
    FFTKernels.PowerToDb(b.out.data() + half, f.work, half, f.floor);
  });
  const double full = SecondsPerCall([&] { b.Run(kFloat); });
  print("complex-int16", "window", win16);
  print("complex-float", "window", win);
  // The differences make the parts add up to the total: with win 3, winFft 14, db 4 and full 20
  // microseconds, fft is 11 and rest is 2. Each term is a separate best time, so a small rest can
  // come out negative.
  print("complex-float", "fft", winFft - win);
  print("complex-float", "db", db);
  print("complex-float", "rest", full - winFft - db);
  print("complex-float", "total", full);
  const double rwin = SecondsPerCall([&] { FFTKernels.WindowRealFloat(&f, b.f.data()); });
  const double rwinFft = SecondsPerCall([&] {
    FFTKernels.WindowRealFloat(&f, b.f.data());
    FFTKernels.RealFFT(f.work, f.realScratch, f.realTwiddles, half);
  });
  // Needs the spectrum left by rwinFft, as db does above, but a real input yields only N / 2
  // levels.
  const double rdb = SecondsPerCall([&] { FFTKernels.PowerToDb(b.out.data(), f.work, half, f.floor); });
  const double rfull = SecondsPerCall([&] { b.Run(kReal); });
  print("real-float", "window", rwin);
  print("real-float", "fft", rwinFft - rwin);
  print("real-float", "db", rdb);
  print("real-float", "rest", rfull - rwinFft - rdb);
  print("real-float", "total", rfull);
}

// A rate ratio of up output frames for every down input frames: 147 and 160 turn 48,000 frames
// into 44,100.
struct FirCase {
  const char* name;
  uint32_t up, down;
};
const FirCase kFirCases[] = {{"plain", 1, 1}, {"decim6", 1, 6}, {"interp6", 6, 1}, {"resamp147_160", 147, 160}};

// Seconds per input frame of a float -> float filter in steady state.
double FirSecondsPerFrame(uint32_t taps, uint32_t channels, uint32_t up, uint32_t down) {
  // A multiple of both 6 and 160, so a call covers whole ratio cycles: 800 output frames for
  // decim6 and 4,410 for 147/160.
  const int32_t frames = 4800;
  std::unique_ptr<TFIRFilter> fir;
  if (channels == 1) {
    auto f = std::make_unique<TFIR_F32>();
    TFIR_SetLength(f.get(), taps);
    TFIR_SetType(f.get(), kFIRLowPass);
    TFIR_SetSampleRate(f.get(), 48000);
    TFIR_SetCutoffHigh(f.get(), 3400);
    // The ratio setter belongs to the concrete type, so each branch finishes the setup before the
    // filter moves to the base pointer.
    TFIR_F32_SetRatio(f.get(), up, down);
    fir = std::move(f);
  } else {
    auto f = std::make_unique<TFIR_F32_2CH>();
    TFIR_SetLength(f.get(), taps);
    TFIR_SetType(f.get(), kFIRLowPass);
    TFIR_SetSampleRate(f.get(), 48000);
    TFIR_SetCutoffHigh(f.get(), 3400);
    TFIR_F32_2CH_SetRatio(f.get(), up, down);
    fir = std::move(f);
  }
  // Sized for up outputs per input frame without dividing by down, which is an upper bound:
  // 1,411,264 values for 147/160 in stereo.
  std::vector<float> in(size_t(frames) * channels), out(size_t(frames) * channels * up + 64);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(-1, 1);
  for (auto& v : in) v = u(rng);
  // This entry point takes both filter types through the base pointer.
  return SecondsPerCall([&] { TFIR_F32_2CH_ProcessFloat(fir.get(), out.data(), in.data(), frames); }) /
         frames;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come first, because DspCpuFeatures is read below to select forms and to restore them.
  InitDsp();
  // --selected: only the forms that InitDsp chose for this processor; --spectra: only the
  // spectrum figures.
  bool selected = false, spectraOnly = false;
  for (int i = 1; i < argc; ++i) {
    selected |= std::strcmp(argv[i], "--selected") == 0;
    spectraOnly |= std::strcmp(argv[i], "--spectra") == 0;
  }
  std::printf("# app_dsp_bench: detected features 0x%04X\n", DspCpuFeatures);
  const Form fftForms[] = {{"scalar", 0}, {"sse", kCpuSSE}, {"sse3", kCpuSSE | kCpuSSE3}};
  const Form firForms[] = {{"scalar", 0}, {"sse", kCpuSSE}, {"sse3", kCpuSSE3},
                           {"3dnow", kCpu3DNow}, {"3dnow-ext", kCpu3DNowExt}};
  const Form fir2Forms[] = {{"scalar", 0}, {"sse", kCpuSSE}, {"3dnow", kCpu3DNow}};

  std::printf("\n# TFFT_F32: microseconds per block (window, FFT and dB included)\n");
  for (const Form& form : fftForms) {
    // Equality instead of a bit test leaves at most one form: with both bits detected only sse3
    // matches, not scalar or sse as well.
    if (selected && form.flags != (DspCpuFeatures & (kCpuSSE | kCpuSSE3))) continue;
    UseForm(form.flags);
    for (uint32_t N = 1024; N <= 32768; N *= 2) {
      for (int input = 0; input < 4; ++input) {
        const double s = SpectrumSeconds(N, Input(input));
        std::printf("RESULT fft %s %u %s %.3f\n", kInputNames[input], N, form.name, s * 1e6);
      }
    }
  }

  std::printf("\n# TFFT_F32 stages with the selected forms: microseconds per block\n");
  // The loop above leaves its last form active, so the detected one is set again.
  UseForm(DspCpuFeatures);
  for (uint32_t N = 1024; N <= 32768; N *= 2) SpectrumStages(N);
  if (spectraOnly) return 0;

  std::printf("\n# FIR float -> float: nanoseconds per input frame\n");
  for (uint32_t channels : {1u, 2u}) {
    // The lists differ in length, so both become vectors to give the conditional one type; the
    // range-for keeps the temporary alive.
    for (const Form& form : (channels == 1 ? std::vector<Form>(std::begin(firForms), std::end(firForms))
                                           : std::vector<Form>(std::begin(fir2Forms), std::end(fir2Forms)))) {
      if (selected && std::strcmp(form.name, channels == 1 ? "sse3" : "sse") != 0) continue;
      UseForm(form.flags);
      for (const FirCase& c : kFirCases) {
        for (uint32_t taps : {256u, 1024u, 8000u}) {
          const double s = FirSecondsPerFrame(taps, channels, c.up, c.down);
          std::printf("RESULT fir %s %u %uch %s %.2f\n", c.name, taps, channels, form.name, s * 1e9);
        }
      }
    }
  }

  // The application's load with the selected forms: 24 channel spectra (2,048 complex
  // float) and 24 audio spectra (4,096 real), two range spectra and two activity spectra at
  // 8,192 points (16-bit FM, 32-bit AM), each 20 times a second, and 24 RTP resamplers on
  // the 147/160 stereo path (8,000 taps, 48,000 frames a second each).
  UseForm(DspCpuFeatures);
  const double channelSpectrum = SpectrumSeconds(2048, kFloat);
  const double audioSpectrum = SpectrumSeconds(4096, kReal);
  const double range16 = SpectrumSeconds(8192, kInt16);
  const double range32 = SpectrumSeconds(8192, kInt32);
  const double rtp = FirSecondsPerFrame(8000, 2, 147, 160);
  // Seconds of work per second of time, which is the share of a core: a channelSpectrum of 50
  // microseconds adds 20 * 24 * 0.00005 = 0.024, or 2.4%.
  const double spectra = 20.0 * (24 * channelSpectrum + 24 * audioSpectrum + 2 * (range16 + range32));
  const double resamplers = 24 * 48000.0 * rtp;
  std::printf("\n# Application load (selected forms), share of one core\n");
  std::printf("RESULT load spectra %.3f%%\n", spectra * 100);
  std::printf("RESULT load rtp-resamplers %.3f%%\n", resamplers * 100);
  std::printf("RESULT load total %.3f%%\n", (spectra + resamplers) * 100);
  return 0;
}

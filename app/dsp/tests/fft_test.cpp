/*
 * The tests check the spectrum code from the inside out: window values, the shared table cache,
 * the transform and windowing kernels, the dB conversion, and then the TFFT_F32 object that joins
 * them. Expected values come from closed formulas, a direct DFT in double precision, or the scalar
 * kernels. Most tests loop over the available kernel forms, with a scope object choosing the form
 * for the loop body. The cache is one instance for the whole process, so tests release what they
 * take, and those that count users rely on nobody else holding that size.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/dsp_window.h"
#include "dsp/fft_f32.h"
#include "dsp/fft_kernels.h"
#include "dsp/fft_tables.h"
#include "forms.h"
#include "reference.h"
#include "support/misaligned_stack.h"

namespace {

using namespace app_dsp_test;

// The call has to run during static initialisation, and the bool exists only to give it a place at
// namespace scope.
[[maybe_unused]] const bool listed_kernels = ListForms("FFTKernels", FFTFormTable());
[[maybe_unused]] const bool listed_spectrum = ListForms("FFTSpectrum", FFTFormTable());

// ---- Window functions ----------------------------------------------------------------

TEST(Window, KnownValuesAndModes) {
  const double p[2] = {0.16, 0.4};
  double v[16];
  // The first field selects the window and the second is its value at the outermost sample, which
  // sample 15 must share by symmetry. For type 7 it is exp(-3.125), about 0.044.
  struct Case {
    uint32_t type;
    double first;
  } firsts[] = {{3, 0.08}, {5, 0.0}, {4, 0.0}, {10, 0.00006}, {12, 0.004},
                {7, std::exp(-0.5 / 0.16)}};
  for (const auto& c : firsts) {
    // The return value is the number of values written: 16 for the whole window and 8 for either
    // half of it.
    ASSERT_EQ(MakeWindow(p, c.type, v, 16, kWindowWhole), 16u);
    EXPECT_NEAR(v[0], c.first, 1e-12) << c.type;
    EXPECT_NEAR(v[15], c.first, 1e-12) << c.type;
  }
  for (uint32_t type = 0; type < kWindowTypeCount; ++type) {
    double whole[16], first[8], second[8];
    ASSERT_EQ(MakeWindow(p, type, whole, 16, kWindowWhole), 16u);
    ASSERT_EQ(MakeWindow(p, type, first, 16, kWindowFirstHalf), 8u);
    ASSERT_EQ(MakeWindow(p, type, second, 16, kWindowSecondHalf), 8u);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(whole[i], whole[15 - i]) << type;
      EXPECT_EQ(first[i], whole[i]) << type;
      // The second half is the first one reversed, so second[0] equals first[7]. This is why
      // storing one half of a window is enough.
      EXPECT_EQ(second[i], first[7 - i]) << type;
    }
    double odd[8];
    // An odd length rounds its half up: 15 points give 8 values, and the last of them is the
    // centre, where the windows peak at 1, or at 4.64 for the flat top.
    ASSERT_EQ(MakeWindow(p, type, odd, 15, kWindowFirstHalf), 8u);
    EXPECT_NEAR(odd[7], type == kWindowFlatTop ? 4.64 : 1.0, 1e-12) << "centre " << type;
  }
  double untouched[4] = {7, 7, 7, 7};
  // An unknown type, a mode of 0 and a length of 0 each return 0 and leave the output untouched.
  EXPECT_EQ(MakeWindow(p, 13, untouched, 4, kWindowWhole), 0u);
  EXPECT_EQ(MakeWindow(p, 3, untouched, 4, 0), 0u);
  EXPECT_EQ(MakeWindow(p, 3, untouched, 0, kWindowWhole), 0u);
  EXPECT_EQ(untouched[0], 7.0);
}

// ---- Tables and cache ----------------------------------------------------------------

TEST(FFTTables, KnownTablesForSixteen) {
  auto& cache = TFFTTableCache::Instance();
  const uint32_t* c = cache.GetComplexBitReversal(16);
  const uint32_t* r = cache.GetRealBitReversal(16);
  const float* w = cache.GetTwiddles(16);
  const float* t = cache.GetRealTwiddles(16);
  // The entries are offsets in floats, not indices of complex values, so they are twice the
  // reversed index. For 16 points, index 1 reverses to 8 and is stored as 16.
  const uint32_t complexRev[16] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30};
  // A real transform of 16 samples works on 8 complex values, so its table has 8 entries over
  // three bits: index 1 reverses to 4 and is stored as 8.
  const uint32_t realRev[8] = {0, 8, 4, 12, 2, 10, 6, 14};
  EXPECT_EQ(std::memcmp(c, complexRev, sizeof complexRev), 0);
  EXPECT_EQ(std::memcmp(r, realRev, sizeof realRev), 0);
  // The complex twiddles are stored in bit-reversed order of their angle, as cosine and sine
  // pairs, so pi/4 comes before pi/8.
  const double angles[4] = {0, kPi / 4, kPi / 8, 3 * kPi / 8};
  for (int p = 0; p < 4; ++p) {
    EXPECT_NEAR(w[2 * p], std::cos(angles[p]), 1e-7) << p;
    EXPECT_NEAR(w[2 * p + 1], std::sin(angles[p]), 1e-7) << p;
  }
  for (int k = 0; k < 8; ++k) {
    // The real twiddles run in natural order and hold minus the sine first, then the cosine.
    EXPECT_NEAR(t[2 * k], -std::sin(2 * kPi * k / 16), 1e-7) << k;
    EXPECT_NEAR(t[2 * k + 1], std::cos(2 * kPi * k / 16), 1e-7) << k;
  }
  cache.ReleaseComplexBitReversal(16);
  cache.ReleaseRealBitReversal(16);
  cache.ReleaseTwiddles(16);
  cache.ReleaseRealTwiddles(16);
  EXPECT_EQ(Log2Table[0], 0.0f);
  // Entry i holds log2(1 + i / 512), so entry 256 is log2(1.5) and entry 512 is exactly 1.
  EXPECT_EQ(Log2Table[256], float(std::log2(1.5)));
  EXPECT_EQ(Log2Table[512], 1.0f);
}

TEST(FFTTables, CacheCountsUsersPerKindAndSize) {
  auto& cache = TFFTTableCache::Instance();
  const uint32_t N = 2048;
  // The counts below are absolute, so the test can start only when no live object or earlier test
  // still holds tables of this size.
  ASSERT_EQ(cache.Users(TFFTTableCache::kTwiddles, N), 0u);
  const float* a = cache.GetTwiddles(N);
  const float* b = cache.GetTwiddles(N);
  EXPECT_EQ(a, b);
  EXPECT_EQ(cache.Users(TFFTTableCache::kTwiddles, N), 2u);
  EXPECT_EQ(cache.Users(TFFTTableCache::kRealTwiddles, N), 0u) << "kinds are independent";
  EXPECT_EQ(cache.Users(TFFTTableCache::kTwiddles, N / 2), 0u) << "sizes are independent";
  cache.ReleaseTwiddles(N);
  EXPECT_EQ(cache.Users(TFFTTableCache::kTwiddles, N), 1u);
  // Reading through the first pointer after one release shows that the block stays alive until the
  // last user has gone.
  EXPECT_EQ(a[0], 1.0f) << "still valid after one release";
  cache.ReleaseTwiddles(N);
  EXPECT_EQ(cache.Users(TFFTTableCache::kTwiddles, N), 0u);
  cache.ReleaseTwiddles(N);  // never obtained now: nothing happens
  cache.ReleaseRealBitReversal(12345);
  EXPECT_EQ(cache.Users(TFFTTableCache::kTwiddles, N), 0u);
  const float* again = cache.GetTwiddles(N);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(cache.Users(TFFTTableCache::kTwiddles, N), 1u);
  cache.ReleaseTwiddles(N);
}

// Sizes the tables are not defined for, and sizes whose tables exceed a 32-bit address range
// (2^29 twiddles of 8 bytes would wrap the byte count to a block of nothing), get no table
// instead of a block too small for what is built into it.
TEST(FFTTables, SizesWithoutTablesGetNone) {
  auto& cache = TFFTTableCache::Instance();
  // The list holds sizes below the minimum of 16, sizes that are not powers of two, and one power
  // of two that is too large.
  for (uint32_t N : {0u, 2u, 4u, 8u, 24u, 1000u, 1u << 31}) {
    EXPECT_EQ(cache.GetComplexBitReversal(N), nullptr) << N;
    EXPECT_EQ(cache.GetRealBitReversal(N), nullptr) << N;
    EXPECT_EQ(cache.GetRealTwiddles(N), nullptr) << N;
    EXPECT_EQ(cache.GetTwiddles(N), nullptr) << N;
    for (auto kind : {TFFTTableCache::kComplexBitReversal, TFFTTableCache::kRealBitReversal,
                      TFFTTableCache::kRealTwiddles, TFFTTableCache::kTwiddles})
      EXPECT_EQ(cache.Users(kind, N), 0u) << N;
  }
  EXPECT_EQ(cache.GetTwiddles(1u << 29), nullptr);
  EXPECT_EQ(cache.GetRealTwiddles(1u << 29), nullptr);
  const float* smallest = cache.GetTwiddles(16);
  ASSERT_NE(smallest, nullptr);
  EXPECT_EQ(smallest[0], 1.0f);
  cache.ReleaseTwiddles(16);
}

// ---- Kernels against a direct DFT ----------------------------------------------------

std::vector<uint32_t> AllSizes() {
  std::vector<uint32_t> s;
  for (uint32_t N = 16; N <= 32768; N *= 2) s.push_back(N);
  return s;
}

// Input goes in at its bit-reversed position and results come out in natural order, so the test
// fills the buffer through the reversal table and reads bin k at floats 2k and 2k + 1. The random
// input z serves both halves of the test: first as N complex values, then with its first N/2
// values read as N real samples.
TEST(FFTKernels, ComplexAndRealFFTMatchADirectDftAtEverySize) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  auto& cache = TFFTTableCache::Instance();
  for (const Form& form : FFTForms()) {
    FormScope scope(form.flags);
    for (uint32_t N : AllSizes()) {
      SCOPED_TRACE(testing::Message() << form.name << " N=" << N);
      std::vector<cd> z(N);
      for (auto& v : z) v = cd(u(rng), u(rng));
      const std::vector<uint32_t> bins = BinsToCheck(N, rng);
      // Complex: bit-reversed in, natural order out, sign +.
      const uint32_t* rev = cache.GetComplexBitReversal(N);
      const float* tw = cache.GetTwiddles(N);
      // N complex values of 8 bytes each, on a 16-byte boundary for the kernels that use aligned
      // loads. Memory from _aligned_malloc must go back through _aligned_free, hence the explicit
      // deleter.
      std::unique_ptr<float[], decltype(&_aligned_free)> buf(
          static_cast<float*>(_aligned_malloc(size_t(N) * 8, 16)), &_aligned_free);
      for (uint32_t n = 0; n < N; ++n) {
        buf[rev[n]] = float(z[n].real());
        buf[rev[n] + 1] = float(z[n].imag());
      }
      // The last argument counts floats, so N complex values are passed as 2 * N. The real
      // transform below takes its number of complex values instead.
      FFTKernels.ComplexFFT(buf.get(), tw, 2 * N);
      const auto ref = DirectDft(z, bins, +1);
      double err = 0, mag = 0;
      for (size_t i = 0; i < bins.size(); ++i) {
        const cd got(buf[2 * bins[i]], buf[2 * bins[i] + 1]);
        err = std::max(err, std::abs(got - ref[i]));
        mag = std::max(mag, std::abs(ref[i]));
      }
      // Single precision: the error grows with log2 N; relative to sqrt(N), the rms size.
      EXPECT_LT(err / std::sqrt(double(N)), 2e-6 * std::log2(double(N))) << "complex";
      cache.ReleaseComplexBitReversal(N);
      cache.ReleaseTwiddles(N);

      // Real: N real samples packed as N/2 complex values.
      const uint32_t M = N / 2;
      // The real tables are requested with the number of real samples N, although they serve a
      // transform of N/2 complex values.
      const uint32_t* rrev = cache.GetRealBitReversal(N);
      const float* rtw = cache.GetRealTwiddles(N);
      std::vector<cd> x(N);
      for (uint32_t k = 0; k < M; ++k) {
        buf[rrev[k]] = float(z[k].real());
        buf[rrev[k] + 1] = float(z[k].imag());
        x[2 * k] = z[k].real();
        x[2 * k + 1] = z[k].imag();
      }
      std::vector<float> scratch(N);
      FFTKernels.RealFFT(buf.get(), scratch.data(), rtw, M);
      std::vector<uint32_t> rbins;
      // A real transform gives N/2 bins, so the chosen bins from the upper half are dropped.
      for (uint32_t k : bins)
        if (k < M) rbins.push_back(k);
      const auto X = DirectDft(x, rbins, -1);
      err = 0;
      for (size_t i = 0; i < rbins.size(); ++i) {
        const uint32_t k = rbins[i];
        // The kernel leaves its results in a form of its own: bin 0 is the plain sum, the others
        // are twice the DFT value, and bin M/2 comes out conjugated. The reference is changed to
        // match. Code that uses only magnitudes does not notice the conjugation.
        cd expected = k == 0 ? X[i] : 2.0 * X[i];
        if (k == M / 2) expected = std::conj(expected);
        err = std::max(err, std::abs(cd(buf[2 * k], buf[2 * k + 1]) - expected));
      }
      // The limit is twice that of the complex case because the values themselves are doubled.
      EXPECT_LT(err / std::sqrt(double(N)), 4e-6 * std::log2(double(N))) << "real";
      cache.ReleaseRealBitReversal(N);
      cache.ReleaseRealTwiddles(N);
    }
  }
}

TEST(FFTKernels, ConjugatedTransformIsTheTransformOfTheConjugateBitForBit) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  auto& cache = TFFTTableCache::Instance();
  for (const Form& form : FFTForms()) {
    FormScope scope(form.flags);
    for (uint32_t N : AllSizes()) {
      const float* tw = cache.GetTwiddles(N);
      std::unique_ptr<float[], decltype(&_aligned_free)> a(
          static_cast<float*>(_aligned_malloc(size_t(N) * 8, 16)), &_aligned_free);
      std::unique_ptr<float[], decltype(&_aligned_free)> b(
          static_cast<float*>(_aligned_malloc(size_t(N) * 8, 16)), &_aligned_free);
      // No reordering is needed, since both transforms get their input in the same order and are
      // compared with each other, not with a reference.
      for (uint32_t i = 0; i < 2 * N; ++i) a[i] = b[i] = u(rng);
      // Negating the odd floats conjugates the input, so transforming b the ordinary way must give
      // what ConjugateComplexFFT makes of a.
      for (uint32_t i = 1; i < 2 * N; i += 2) b[i] = -b[i];
      ConjugateComplexFFT(a.get(), tw, 2 * N);
      FFTKernels.ComplexFFT(b.get(), tw, 2 * N);
      // Comparing bytes is stricter than comparing floats: zeros of different sign would count as
      // a difference.
      EXPECT_EQ(std::memcmp(a.get(), b.get(), size_t(N) * 8), 0) << form.name << " N=" << N;
      cache.ReleaseTwiddles(N);
    }
  }
}

TEST(FFTKernels, ImpulseGivesTheExponential) {
  auto& cache = TFFTTableCache::Instance();
  for (const Form& form : FFTForms()) {
    FormScope scope(form.flags);
    for (uint32_t N : {16u, 32u, 64u}) {
      const uint32_t* rev = cache.GetComplexBitReversal(N);
      const float* tw = cache.GetTwiddles(N);
      for (uint32_t j : {0u, 1u, 5u, N - 1}) {
        // Holds 64 complex values, the largest size in this test, aligned like the heap buffers of
        // the other kernel tests.
        alignas(16) float buf[128] = {};
        buf[rev[j]] = 1.0f;
        FFTKernels.ComplexFFT(buf, tw, 2 * N);
        for (uint32_t k = 0; k < N; ++k) {
          // An impulse at sample j transforms to exp(+2 pi i j k / N). Reducing j * k modulo N
          // first keeps the angle within one turn, so the reference loses no accuracy.
          const cd e = std::polar(1.0, 2 * kPi * double((j * k) % N) / N);
          EXPECT_NEAR(buf[2 * k], e.real(), 2e-6) << form.name << " N=" << N << " j=" << j;
          EXPECT_NEAR(buf[2 * k + 1], e.imag(), 2e-6) << form.name << " N=" << N << " j=" << j;
        }
      }
      cache.ReleaseComplexBitReversal(N);
      cache.ReleaseTwiddles(N);
    }
  }
}

// ---- Windowing with reordering -------------------------------------------------------

// Every windowing entry of every form puts sample n times its window value at the reversed
// position, with the reversal and the products worked out here; the real entries fill the
// first N/2 complex values only. Sizes below and above the vector forms' tiles of 64 values.
TEST(FFTKernels, WindowingPlacesEveryWeightedSampleAtItsReversedPosition) {
  std::mt19937 rng(19);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Moves the lowest bit of i to the end of r once for each bit of count. With i = 1 and count =
  // 8, r goes 1, 2, 4.
  auto reversed = [](uint32_t i, uint32_t count) {
    uint32_t r = 0;
    for (uint32_t k = 1; k < count; k <<= 1, i >>= 1) r = (r << 1) | (i & 1u);
    return r;
  };
  for (const Form& form : FFTForms()) {
    FormScope scope(form.flags);
    for (uint32_t N : {16u, 32u, 64u, 128u, 256u, 2048u, 16384u}) {
      TFFT_F32 fft;
      ASSERT_EQ(TFFT_F32_SetSize(&fft, N), 1);
      ASSERT_EQ(TFFT_F32_SetWindow(&fft, 6), 1);  // Hann: window values of both halves differ
      std::vector<float> zeros(2 * N, 0.0f), out(N);
      // The windowing kernels are called directly below, yet the object obtains its tables only
      // when it first processes a block. The complex and the real path use different tables, so
      // both must run once.
      ASSERT_EQ(TFFT_F32_ProcessComplexFloat(&fft, out.data(), zeros.data()), 1);  // tables
      ASSERT_EQ(TFFT_F32_ProcessRealFloat(&fft, out.data(), zeros.data()), 1);
      std::vector<int16_t> i16(2 * N);
      std::vector<int32_t> i32(2 * N);
      std::vector<float> f(2 * N);
      std::vector<double> d(2 * N);
      for (uint32_t i = 0; i < 2 * N; ++i) {
        d[i] = u(rng);
        f[i] = float(d[i]);
        i16[i] = int16_t(std::lrint(d[i] * 32767));
        i32[i] = int32_t(std::llrint(d[i] * 2147483647.0));
      }
      // Window value of sample n: the table's first half, mirrored for the second.
      auto w = [&](const float* table, uint32_t n) { return table[n < N / 2 ? n : N - 1 - n]; };
      struct Entry {
        const char* name;
        uint32_t values;  // complex values placed: N, or N/2 for real input
        std::function<float(uint32_t n)> product;  // of float n of the input
        std::function<void()> run;
      };
      // The functions take the index of a single number. In complex input both parts of sample n /
      // 2 share one weight, while in real input each number is a sample with its own. Integer
      // input uses window tables of its own, and the double entries multiply in double before
      // rounding to float.
      const Entry entries[] = {
          {"complex int16", N, [&](uint32_t n) { return float(i16[n]) * w(fft.window16, n / 2); },
           [&] { FFTKernels.WindowComplexInt16(&fft, i16.data()); }},
          {"complex int32", N, [&](uint32_t n) { return float(i32[n]) * w(fft.window32, n / 2); },
           [&] { FFTKernels.WindowComplexInt32(&fft, i32.data()); }},
          {"complex float", N, [&](uint32_t n) { return f[n] * w(fft.windowFloat, n / 2); },
           [&] { FFTKernels.WindowComplexFloat(&fft, f.data()); }},
          {"complex double", N, [&](uint32_t n) { return float(d[n] * w(fft.windowFloat, n / 2)); },
           [&] { FFTKernels.WindowComplexDouble(&fft, d.data()); }},
          {"real int16", N / 2, [&](uint32_t n) { return float(i16[n]) * w(fft.window16, n); },
           [&] { FFTKernels.WindowRealInt16(&fft, i16.data()); }},
          {"real int32", N / 2, [&](uint32_t n) { return float(i32[n]) * w(fft.window32, n); },
           [&] { FFTKernels.WindowRealInt32(&fft, i32.data()); }},
          {"real float", N / 2, [&](uint32_t n) { return f[n] * w(fft.windowFloat, n); },
           [&] { FFTKernels.WindowRealFloat(&fft, f.data()); }},
          {"real double", N / 2, [&](uint32_t n) { return float(d[n] * w(fft.windowFloat, n)); },
           [&] { FFTKernels.WindowRealDouble(&fft, d.data()); }},
      };
      for (const Entry& e : entries) {
        // The value -7 marks floats that must not be touched. The real entries fill the first N
        // floats, so the upper half has to keep the mark, and a write beyond the intended range
        // shows up as a mismatch.
        std::vector<float> want(2 * N, -7.0f);
        for (uint32_t v = 0; v < e.values; ++v) {
          want[2 * reversed(v, e.values)] = e.product(2 * v);
          want[2 * reversed(v, e.values) + 1] = e.product(2 * v + 1);
        }
        std::fill(fft.work, fft.work + 2 * N, -7.0f);
        e.run();
        // The comparison is exact, so a vector form must round each product as the scalar
        // expression does. The message dereferences both positions, which is valid because it is
        // evaluated only when a difference was found.
        const auto diff = std::mismatch(want.begin(), want.end(), fft.work);
        EXPECT_TRUE(diff.first == want.end())
            << form.name << " N=" << N << " " << e.name << ": float " << (diff.first - want.begin())
            << " is " << *diff.second << ", not " << *diff.first;
      }
    }
  }
}

// ---- dB conversion -------------------------------------------------------------------

TEST(FFTPowerToDb, StaysWithinItsBoundBelowTheExactValue) {
  // Powers of 1 and above give exactly 0 dB, while zero and denormal powers give the floor.
  EXPECT_EQ(PowerToDbValue(1.0f, -140.0f), 0.0f);
  EXPECT_NEAR(PowerToDbValue(0.5f, -140.0f), -3.0103f, 1e-5);
  EXPECT_EQ(PowerToDbValue(2.0f, -140.0f), 0.0f);
  EXPECT_EQ(PowerToDbValue(0.0f, -140.0f), -140.0f);
  EXPECT_EQ(PowerToDbValue(0.0f, -320.0f), -320.0f);
  EXPECT_EQ(PowerToDbValue(1e-40f, -320.0f), -320.0f) << "denormal";
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> e(-30.0, 0.0);
  // Powers from 1e-30 to 1 correspond to -300 to 0 dB, which stays above the floor of -320, so the
  // clamp cannot hide an error.
  double worst = 0;
  for (int i = 0; i < 200000; ++i) {
    const float p = float(std::pow(10.0, e(rng)));
    const double exact = Db(p);
    const double d = PowerToDbValue(p, -320.0f);
    // Only the rounding of the float result may put it above the exact value.
    EXPECT_LE(d, exact + std::max(2e-5, std::fabs(exact) * 2.5e-7));
    worst = std::max(worst, exact - d);
  }
  // The bound follows from the table's 512 steps per octave: dropping the rest of the mantissa
  // loses at most 10 log10(1 + 1/512), about 0.00847 dB.
  EXPECT_LE(worst, 0.0085) << "the truncated mantissa costs up to 0.0085 dB";
}

TEST(FFTPowerToDb, EveryFormGivesTheSameValuesAndTheSameFloor) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const uint32_t count = 1030;  // not a multiple of four: the tail too
  std::vector<float> in(2 * count);
  // The scale runs from 1e-15 to 1e4, so the powers cover very small values as well as values
  // above 1, which must clamp to 0 dB.
  for (auto& v : in) v = u(rng) * std::pow(10.0f, float(int(rng() % 20)) - 15.0f);
  for (uint32_t i = 0; i < 40; ++i) in[2 * i] = in[2 * i + 1] = 0.0f;  // silence
  // The last floor is not a whole number, so a form that truncated the floor to an integer would
  // fail.
  for (float floor : {-140.0f, -320.0f, -200.4f}) {
    std::vector<float> want(count);
    std::vector<int16_t> want16(count);
    FFTKernelsScalar.PowerToDb(want.data(), in.data(), count, floor);
    FFTKernelsScalar.PowerToDbInt16(want16.data(), in.data(), count, floor);
    EXPECT_EQ(want[0], floor) << "silence gives the floor, not -300 dB";
    std::vector<const FFTKernelTable*> tables = {&FFTKernelsScalar};
    if (FormAvailable({"sse", kCpuSSE})) tables.push_back(&FFTKernelsSSE);
    for (const FFTKernelTable* t : tables) {
      std::vector<float> got(count);
      std::vector<int16_t> got16(count);
      t->PowerToDb(got.data(), in.data(), count, floor);
      t->PowerToDbInt16(got16.data(), in.data(), count, floor);
      EXPECT_EQ(got, want) << floor;
      EXPECT_EQ(got16, want16) << floor;
    }
  }
  if (!FormAvailable({"sse3", kCpuSSE | kCpuSSE3})) return;
  std::vector<float> p1(count), p2(count);
  // The power kernels get 1028 values, a multiple of four. The last two entries of both vectors
  // keep their initial zeros, so comparing whole vectors remains valid.
  FFTKernelsScalar.Power(p1.data(), in.data(), 1028);
  Power_SSE3(p2.data(), in.data(), 1028);
  EXPECT_EQ(p1, p2);
}

// ---- The spectrum object -------------------------------------------------------------

enum class Input { kInt16, kInt32, kFloat };
const char* Name(Input i) {
  return i == Input::kInt16 ? "int16" : (i == Input::kInt32 ? "int32" : "float");
}

// A complex exponential centred on bin k at the input type's full scale.
std::vector<float> RunTone(TFFT_F32& fft, Input input, uint32_t k, double amplitude = 1.0) {
  const uint32_t N = fft.size;
  // The filler 99 lies above any valid dB value, so an output the call failed to write breaks the
  // callers' check against 0 dB.
  std::vector<float> out(N, 99.0f);
  const double full = input == Input::kInt16 ? 32767.0 : (input == Input::kInt32 ? 2147483647.0 : 1.0);
  std::vector<double> re(N), im(N);
  for (uint32_t n = 0; n < N; ++n) {
    // The product is formed in 64 bits and reduced modulo N, so neither overflow nor a large angle
    // disturbs the phase.
    const double a = 2 * kPi * double((uint64_t(k) * n) % N) / N;
    re[n] = amplitude * full * std::cos(a);
    im[n] = amplitude * full * std::sin(a);
  }
  int32_t ok = 0;
  if (input == Input::kInt16) {
    std::vector<int16_t> s(2 * N);
    for (uint32_t n = 0; n < N; ++n) {
      s[2 * n] = int16_t(std::lrint(re[n]));
      s[2 * n + 1] = int16_t(std::lrint(im[n]));
    }
    ok = TFFT_F32_ProcessComplexInt16(&fft, out.data(), s.data());
  } else if (input == Input::kInt32) {
    std::vector<int32_t> s(2 * N);
    for (uint32_t n = 0; n < N; ++n) {
      s[2 * n] = int32_t(std::llrint(re[n]));
      s[2 * n + 1] = int32_t(std::llrint(im[n]));
    }
    ok = TFFT_F32_ProcessComplexInt32(&fft, out.data(), s.data());
  } else {
    std::vector<float> s(2 * N);
    for (uint32_t n = 0; n < N; ++n) {
      s[2 * n] = float(re[n]);
      s[2 * n + 1] = float(im[n]);
    }
    ok = TFFT_F32_ProcessComplexFloat(&fft, out.data(), s.data());
  }
  // A fatal assertion cannot be used in a function that returns a value, so this one records the
  // failure and goes on.
  EXPECT_EQ(ok, 1);
  return out;
}

TEST(FFTSpectrum, FullScaleToneOnAnyBinReadsZeroDbForEveryWindowAndInput) {
  for (const Form& form : FFTForms()) {
    FormScope scope(form.flags);
    for (uint32_t N : {64u, 4096u}) {
      TFFT_F32 fft;
      ASSERT_EQ(TFFT_F32_SetSize(&fft, N), 1);
      std::vector<uint32_t> bins;
      if (N == 64) {
        for (uint32_t k = 0; k < N; ++k) bins.push_back(k);
      } else {
        // At the larger size a selection is enough: both ends, the bins around N/2, where the
        // output order wraps, and a few in between.
        bins = {0, 1, 7, 1000, 2047, 2048, 2049, 3333, 4095};
      }
      for (uint32_t type = 0; type < kWindowTypeCount; ++type) {
        ASSERT_EQ(TFFT_F32_SetWindow(&fft, type), 1);
        for (Input input : {Input::kInt16, Input::kInt32, Input::kFloat}) {
          for (uint32_t k : bins) {
            const auto out = RunTone(fft, input, k);
            // The output puts bin 0 in the middle. With N = 64, bin 0 is at index 32, bin 63 at 31
            // and bin 32 at 0.
            const uint32_t at = k < N / 2 ? k + N / 2 : k - N / 2;
            EXPECT_NEAR(out[at], 0.0, 0.01)
                << form.name << " N=" << N << " window " << type << " " << Name(input) << " bin " << k;
            // Neighbouring bins must not read above full scale either, whatever the window.
            EXPECT_LE(*std::max_element(out.begin(), out.end()), 0.0f);
          }
        }
      }
    }
  }
}

TEST(FFTSpectrum, RealInputReadsZeroDbForConstantsAndTones) {
  for (const Form& form : FFTForms()) {
    FormScope scope(form.flags);
    const uint32_t N = 1024;
    TFFT_F32 fft;
    ASSERT_EQ(TFFT_F32_SetSize(&fft, N), 1);
    // Real input gives N/2 values starting with bin 0, without the shift to the centre that
    // complex output has.
    std::vector<float> in(N), out(N / 2);
    for (uint32_t type = 0; type < kWindowTypeCount; ++type) {
      ASSERT_EQ(TFFT_F32_SetWindow(&fft, type), 1);
      std::fill(in.begin(), in.end(), 1.0f);
      ASSERT_EQ(TFFT_F32_ProcessRealFloat(&fft, out.data(), in.data()), 1);
      EXPECT_NEAR(out[0], 0.0, 0.01) << form.name << " constant, window " << type;
      // A tone away from DC and fs/2, where its mirror image leaks nothing measurable.
      for (uint32_t k : {200u, 256u, 301u}) {
        for (uint32_t n = 0; n < N; ++n) in[n] = float(std::cos(2 * kPi * double((k * n) % N) / N));
        ASSERT_EQ(TFFT_F32_ProcessRealFloat(&fft, out.data(), in.data()), 1);
        EXPECT_NEAR(out[k], 0.0, 0.01) << form.name << " window " << type << " bin " << k;
      }
    }
    ASSERT_EQ(TFFT_F32_SetWindow(&fft, 0), 1);
    // With the rectangular window a tone with a whole number of periods leaks into no other bin,
    // so bins close to DC and to N/2, avoided above, can be checked too.
    for (uint32_t k = 1; k < N / 2; ++k) {
      for (uint32_t n = 0; n < N; ++n) in[n] = float(std::cos(2 * kPi * double((k * n) % N) / N));
      ASSERT_EQ(TFFT_F32_ProcessRealFloat(&fft, out.data(), in.data()), 1);
      EXPECT_NEAR(out[k], 0.0, 0.01) << form.name << " rectangular, bin " << k;
      EXPECT_LE(*std::max_element(out.begin(), out.end()), 0.0f);
    }
  }
}

// The object's windowed block through a direct DFT in double, as dB values in output order.
std::vector<double> ReferenceSpectrum(const TFFT_F32& fft, const std::vector<float>& in,
                                      const std::vector<uint32_t>& outIndices) {
  const uint32_t N = fft.size;
  std::vector<cd> z(N);
  for (uint32_t n = 0; n < N; ++n) {
    // The object's own window values are used, with the first half mirrored. They already include
    // the level normalisation, so no further factor is applied to the result.
    const double w = fft.windowFloat[n < N / 2 ? n : N - 1 - n];
    z[n] = cd(in[2 * n] * w, in[2 * n + 1] * w);
  }
  std::vector<uint32_t> bins;
  // Turns output positions back into bins. The shift by N/2 is its own inverse, so it has the same
  // form as in the tone test.
  for (uint32_t j : outIndices) bins.push_back(j < N / 2 ? j + N / 2 : j - N / 2);
  // The sign is -1, the usual forward transform, although the complex kernel itself runs with +1.
  // The object must therefore make up the difference.
  const auto X = DirectDft(z, bins, -1);
  std::vector<double> db;
  // The reference gets the same limits as the object, its floor and 0 dB, so bins outside the
  // range still compare equal.
  for (const auto& x : X) db.push_back(std::clamp(Db(std::norm(x)), double(fft.floor), 0.0));
  return db;
}

TEST(FFTSpectrum, NoiseSpectrumMatchesADirectDftAtEverySize) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (const Form& form : FFTForms()) {
    FormScope scope(form.flags);
    for (uint32_t N : AllSizes()) {
      TFFT_F32 fft;
      ASSERT_EQ(TFFT_F32_SetSize(&fft, N), 1);
      std::vector<float> in(2 * N), out(N);
      for (auto& v : in) v = u(rng);
      ASSERT_EQ(TFFT_F32_ProcessComplexFloat(&fft, out.data(), in.data()), 1);
      const auto idx = BinsToCheck(N, rng);
      const auto ref = ReferenceSpectrum(fft, in, idx);
      for (size_t i = 0; i < idx.size(); ++i) {
        // The table lookup reads up to 0.0085 dB low; the float FFT adds a little noise.
        EXPECT_LE(out[idx[i]], ref[i] + 0.002) << form.name << " N=" << N << " at " << idx[i];
        EXPECT_GE(out[idx[i]], ref[i] - 0.0085 - 0.002) << form.name << " N=" << N << " at " << idx[i];
      }
    }
  }
}

TEST(FFTSpectrum, SilenceGivesTheFloorAndLoudInputNeverExceedsZero) {
  for (const Form& form : FFTForms()) {
    FormScope scope(form.flags);
    TFFT_F32 fft;
    ASSERT_EQ(TFFT_F32_SetSize(&fft, 256), 1);
    for (int32_t floor : {-140, -320}) {
      TFFT_F32_SetFloor(&fft, floor);
      std::vector<float> zeros(512, 0.0f), out(256, 1.0f);
      ASSERT_EQ(TFFT_F32_ProcessComplexFloat(&fft, out.data(), zeros.data()), 1);
      // Silence must give the floor exactly, with no tolerance.
      for (float v : out) ASSERT_EQ(v, float(floor)) << form.name;
      std::vector<int16_t> z16(512, 0);
      ASSERT_EQ(TFFT_F32_ProcessComplexInt16(&fft, out.data(), z16.data()), 1);
      for (float v : out) ASSERT_EQ(v, float(floor)) << form.name;
      ASSERT_EQ(TFFT_F32_ProcessRealFloat(&fft, out.data(), zeros.data()), 1);
      // Real processing writes N/2 values, so just the first 128 are compared.
      for (int i = 0; i < 128; ++i) ASSERT_EQ(out[i], float(floor)) << form.name;
    }
    TFFT_F32_SetWindow(&fft, 0);
    // An amplitude of 100 would read +40 dB and has to be clamped to exactly 0.
    const auto loud = RunTone(fft, Input::kFloat, 3, 100.0);
    EXPECT_EQ(*std::max_element(loud.begin(), loud.end()), 0.0f);
    // A constant c reads 20 log10 |c| at the centre with the rectangular window.
    std::vector<float> c(512), out(256);
    for (int n = 0; n < 256; ++n) {
      // The constant 0.3 - 0.4i has magnitude 0.5, so index 128, the centre, must read about -6.02
      // dB.
      c[2 * n] = 0.3f;
      c[2 * n + 1] = -0.4f;
    }
    ASSERT_EQ(TFFT_F32_ProcessComplexFloat(&fft, out.data(), c.data()), 1);
    EXPECT_NEAR(out[128], 20 * std::log10(0.5), 0.01);
    for (int j = 0; j < 256; ++j) {
      if (j == 128) continue;
      // The floor is still -320 from the loop above, so this limit tests the leakage itself and
      // not the clamp.
      EXPECT_LT(out[j], -100.0f) << j;
    }
  }
}

TEST(FFTSpectrum, OutputMayBeTheInputBuffer) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (const Form& form : FFTForms()) {
    FormScope scope(form.flags);
    TFFT_F32 fft;
    ASSERT_EQ(TFFT_F32_SetSize(&fft, 512), 1);
    std::vector<float> in(1024), out(512);
    for (auto& v : in) v = u(rng);
    ASSERT_EQ(TFFT_F32_ProcessComplexFloat(&fft, out.data(), in.data()), 1);
    std::vector<float> same = in;
    // Output overlaps the start of the input, so the object must have read the whole block before
    // it stores the first result.
    ASSERT_EQ(TFFT_F32_ProcessComplexFloat(&fft, same.data(), same.data()), 1);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), same.begin())) << form.name;
    ASSERT_EQ(TFFT_F32_ProcessRealFloat(&fft, out.data(), in.data()), 1);
    // The previous call overwrote the front of the buffer, so the input is copied in again before
    // the real transform.
    same = in;
    ASSERT_EQ(TFFT_F32_ProcessRealFloat(&fft, same.data(), same.data()), 1);
    // Only the first 256 values are results here. The rest of both buffers holds older, unrelated
    // data.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 256, same.begin())) << form.name;
  }
}

TEST(FFTSpectrum, RealSpectrumIsTheComplexOneDoubled) {
  std::mt19937 rng(17);
  // The small amplitude leaves room for the extra 6.02 dB, so the doubled values do not reach the
  // clamp at 0 dB.
  std::uniform_real_distribution<float> u(-0.25f, 0.25f);
  for (const Form& form : FFTForms()) {
    FormScope scope(form.flags);
    for (uint32_t N : {16u, 128u, 8192u}) {
      TFFT_F32 fft;
      ASSERT_EQ(TFFT_F32_SetSize(&fft, N), 1);
      std::vector<float> x(N), asComplex(2 * N, 0.0f), real(N / 2), cplx(N);
      for (uint32_t n = 0; n < N; ++n) asComplex[2 * n] = x[n] = u(rng);
      ASSERT_EQ(TFFT_F32_ProcessRealFloat(&fft, real.data(), x.data()), 1);
      ASSERT_EQ(TFFT_F32_ProcessComplexFloat(&fft, cplx.data(), asComplex.data()), 1);
      // DC has no mirror image whose energy could be added, so it is the one bin that is not
      // doubled.
      EXPECT_NEAR(real[0], cplx[N / 2], 0.01) << form.name << " DC";
      for (uint32_t k = 1; k < N / 2; ++k) {
        // At very low levels rounding noise outweighs the signal, and the two paths round
        // differently, so those bins are skipped.
        if (cplx[N / 2 + k] < -100.0f) continue;
        // Both values went through the same table, each at most 0.0085 dB low.
        EXPECT_NEAR(real[k], cplx[N / 2 + k] + 20 * std::log10(2.0), 0.0085 + 0.002)
            << form.name << " N=" << N << " bin " << k;
      }
    }
  }
}

TEST(FFTSpectrum, SettersCheckTheirArguments) {
  TFFT_F32 fft;
  EXPECT_EQ(fft.size, 128u);
  EXPECT_EQ(fft.windowType, 4u);
  EXPECT_EQ(fft.floorInt, -140);
  // 0 and 8 are below the minimum of 16, while 48 and 100 are not powers of two. A refused size
  // sets error 87, ERROR_INVALID_PARAMETER, and leaves the object as it was.
  for (uint32_t bad : {0u, 8u, 48u, 100u}) {
    SetLastError(0);
    EXPECT_EQ(TFFT_F32_SetSize(&fft, bad), 0);
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_EQ(fft.size, 128u);
  }
  std::vector<float> in(256, 0.1f), out(128);
  // Tables are obtained by processing and not by setting the size, so one block must run before
  // there is a pointer to compare.
  ASSERT_EQ(TFFT_F32_ProcessComplexFloat(&fft, out.data(), in.data()), 1);
  const float* tables = fft.twiddles;
  EXPECT_EQ(TFFT_F32_SetSize(&fft, 128), 1);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(fft.twiddles, tables) << "the same size keeps the tables";
  EXPECT_EQ(TFFT_F32_SetSize(&fft, 16), 1);
  // A real change of size gives up the tables, and the pointer stays null until the next block is
  // processed.
  EXPECT_EQ(fft.twiddles, nullptr);

  SetLastError(0);
  EXPECT_EQ(TFFT_F32_SetWindow(&fft, 13), 0);
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_EQ(fft.windowType, 4u);
  const float before = fft.windowFloat[3];
  // A value is spoiled on purpose. Unlike setting the same size, setting the same window type must
  // do the work again and restore it.
  fft.windowFloat[3] = 0;
  EXPECT_EQ(TFFT_F32_SetWindow(&fft, 4), 1) << "the current type recomputes";
  EXPECT_EQ(fft.windowFloat[3], before);

  // The floor is limited to -320 through -1 and not refused: 5 is stored as -1 and -1000 as -320.
  // The call succeeds in each case and clears the last error.
  struct Case {
    int32_t in, stored;
  } floors[] = {{0, -1}, {5, -1}, {-1000, -320}, {-320, -320}, {-60, -60}};
  for (const auto& c : floors) {
    SetLastError(123);
    EXPECT_EQ(TFFT_F32_SetFloor(&fft, c.in), 1);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(fft.floorInt, c.stored);
    EXPECT_EQ(fft.floor, float(c.stored));
  }
}

TEST(FFTSpectrum, ObjectsOfOneSizeShareTheirTables) {
  auto& cache = TFFTTableCache::Instance();
  const uint32_t N = 1 << 13;
  std::vector<float> in(2 * N, 0.01f), out(N);
  auto a = std::make_unique<TFFT_F32>();
  auto b = std::make_unique<TFFT_F32>();
  ASSERT_EQ(TFFT_F32_SetSize(a.get(), N), 1);
  ASSERT_EQ(TFFT_F32_SetSize(b.get(), N), 1);
  for (uint32_t n = 0; n < 2 * N; n += 7) in[n] = 0.5f;
  ASSERT_EQ(TFFT_F32_ProcessComplexFloat(a.get(), out.data(), in.data()), 1);
  std::vector<float> scratch(N);
  ASSERT_EQ(TFFT_F32_ProcessComplexFloat(b.get(), scratch.data(), in.data()), 1);
  EXPECT_EQ(scratch, out);
  // Only b processes real input, so the real twiddles have one user while the complex ones have
  // two.
  ASSERT_EQ(TFFT_F32_ProcessRealFloat(b.get(), scratch.data(), in.data()), 1);
  EXPECT_EQ(a->twiddles, b->twiddles);
  EXPECT_EQ(cache.Users(TFFTTableCache::kTwiddles, N), 2u);
  EXPECT_EQ(cache.Users(TFFTTableCache::kRealTwiddles, N), 1u);
  // Destroying b must return its share of each table: the complex count drops to 1, and the real
  // one to 0.
  b.reset();
  EXPECT_EQ(cache.Users(TFFTTableCache::kTwiddles, N), 1u);
  EXPECT_EQ(cache.Users(TFFTTableCache::kRealTwiddles, N), 0u);
  std::vector<float> again(N);
  ASSERT_EQ(TFFT_F32_ProcessComplexFloat(a.get(), again.data(), in.data()), 1);
  EXPECT_EQ(again, out) << "the survivor works on";
  a.reset();
  EXPECT_EQ(cache.Users(TFFTTableCache::kTwiddles, N), 0u);
  EXPECT_EQ(cache.Users(TFFTTableCache::kComplexBitReversal, N), 0u);
}

TEST(FFTSpectrum, ASpectrumWithoutASizeRefusesToProcess) {
  TFFT_F32 fft;
  SetLastError(0);
  // The size is a valid power of two, but its memory cannot be had, so the error is 8,
  // ERROR_NOT_ENOUGH_MEMORY. Unlike after an invalid size, the old block is gone and the size
  // becomes 0, which the process functions must detect.
  EXPECT_EQ(TFFT_F32_SetSize(&fft, 1u << 30), 0) << "larger than the address range";
  EXPECT_EQ(GetLastError(), 8u);
  EXPECT_EQ(fft.size, 0u);
  EXPECT_EQ(fft.block, nullptr);
  std::vector<float> in(256, 0.5f), out(128, 42.0f);
  std::vector<int16_t> in16(256, 1);
  std::vector<int32_t> in32(256, 1);
  EXPECT_EQ(TFFT_F32_ProcessComplexFloat(&fft, out.data(), in.data()), 0);
  EXPECT_EQ(TFFT_F32_ProcessComplexInt16(&fft, out.data(), in16.data()), 0);
  EXPECT_EQ(TFFT_F32_ProcessComplexInt32(&fft, out.data(), in32.data()), 0);
  EXPECT_EQ(TFFT_F32_ProcessRealFloat(&fft, out.data(), in.data()), 0);
  // The filler 42 shows that a refused call leaves the caller's output alone.
  EXPECT_EQ(out[0], 42.0f) << "nothing written";
  EXPECT_EQ(TFFT_F32_SetSize(&fft, 64), 1) << "a later size change recovers";
  EXPECT_EQ(TFFT_F32_ProcessComplexFloat(&fft, out.data(), in.data()), 1);
}

}  // namespace

namespace {

// The vector forms keep their own buffers aligned and read caller memory unaligned; none may
// depend on the alignment of the stack, which Windows keeps at 4 bytes on x86.
TEST(FFTSpectrum, VectorFormsRunOnAnyStackAlignment) {
  using namespace app_dsp_test;
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> in(2048);
  for (auto& v : in) v = u(rng);
  TFFT_F32 fft;
  ASSERT_EQ(TFFT_F32_SetSize(&fft, 1024), 1);
  // The complex and the real spectrum of the same block, one after the other.
  const auto run = [&] {
    // Room for 1024 complex bins followed by 512 real ones, so that one comparison covers both
    // paths.
    std::vector<float> spectra(1024 + 512);
    EXPECT_EQ(TFFT_F32_ProcessComplexFloat(&fft, spectra.data(), in.data()), 1);
    EXPECT_EQ(TFFT_F32_ProcessRealFloat(&fft, spectra.data() + 1024, in.data()), 1);
    return spectra;
  };
  for (const Form& form : FFTForms()) {
    FormScope scope(form.flags);
    // The run on the ordinary stack is the reference for the same form, so exact equality can be
    // demanded: alignment may affect speed but no bit of the result.
    const std::vector<float> aligned = run();
    std::vector<std::vector<float>> shifted;
    halvex_test::run_on_misaligned_stack([&] { shifted.push_back(run()); });
    // Without this check the test would pass if the helper never called the function.
    ASSERT_FALSE(shifted.empty());
    for (size_t k = 0; k < shifted.size(); ++k)
      EXPECT_EQ(shifted[k], aligned) << form.name << ", stack offset run " << k;
  }
}

}  // namespace

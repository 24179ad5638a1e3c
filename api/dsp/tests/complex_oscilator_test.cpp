#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <typeinfo>

#include "dsp/complex_oscilator.h"
#include "primitives_test_support.h"

namespace {

using namespace primitives_test;
using osc_ptr = std::unique_ptr<complex_oscilator::oscilator>;
using cf = float[2];

const form oscillator_forms[] = {
    {"generic", sse_to_sse2},
    {"sse3", up_to_sse3},
    {"avx", up_to_avx},
    {"avx_fma3", up_to_avx | cpu_fma3},
    {"avx2", up_to_avx | cpu_avx2},
    {"avx2_fma3", up_to_avx | cpu_avx2 | cpu_fma3},
};
[[maybe_unused]] const bool listed = list_forms("ComplexOscilator", oscillator_forms);

osc_ptr make() {
  osc_ptr o;
  make_complex_oscilator(o);
  return o;
}

// exp(j 2 pi f n) in long double, n counted from phase 0.
std::complex<long double> exact_tone(double f, long long n) {
  const long double cycles = static_cast<long double>(f) * n;
  const long double phase = 2 * 3.14159265358979323846264338327950288L * (cycles - std::floor(cycles));
  return {std::cos(phase), std::sin(phase)};
}

aligned_vector<float> random_floats(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  aligned_vector<float> v(count);
  for (auto& x : v) x = d(rng);
  return v;
}

cf* as_complex(aligned_vector<float>& v) { return reinterpret_cast<cf*>(v.data()); }
const cf* as_complex(const aligned_vector<float>& v) { return reinterpret_cast<const cf*>(v.data()); }

TEST(ComplexOscilator, FactoryPicksTheVariantByFeatures) {
  struct Case {
    uint8_t features;
    const std::type_info& variant;
  } cases[] = {
      {0, typeid(complex_oscilator::generic)},
      {sse_to_sse2, typeid(complex_oscilator::generic)},
      {sse_to_sse2 | cpu_fma3, typeid(complex_oscilator::generic)},
      {up_to_sse3, typeid(complex_oscilator::sse3)},
      {up_to_avx, typeid(complex_oscilator::avx)},
      {up_to_avx | cpu_fma3, typeid(complex_oscilator::avx_fma3)},
      {up_to_avx | cpu_avx2, typeid(complex_oscilator::avx2)},
      {up_to_avx | cpu_avx2 | cpu_fma3, typeid(complex_oscilator::avx2_fma3)},
  };
  for (const auto& c : cases) {
    forced_features forced(c.features);
    osc_ptr o = make();
    ASSERT_TRUE(o);
    EXPECT_TRUE(typeid(*o) == c.variant) << "features " << int(c.features);
    delete_oscilator(o);
    EXPECT_FALSE(o);
    delete_oscilator(o);  // holds none: nothing happens
  }
}

TEST(ComplexOscilator, FreshOscillatorPlaysOneFortyEighthFromPhaseZero) {
  for (const auto& f : oscillator_forms) {
    run_form(f, [&] {
      osc_ptr o = make();
      EXPECT_EQ(o->frequency, 1.0 / 48) << f.name;
      aligned_vector<float> ones(2 * 96, 0.0f), out(2 * 96);
      for (size_t i = 0; i < 96; ++i) ones[2 * i] = 1.0f;
      o->shift(as_complex(out), as_complex(ones), 96);
      double worst = 0;
      for (long long n = 0; n < 96; ++n) {
        const auto e = exact_tone(1.0 / 48, n);
        worst = std::max<double>(worst, std::abs(std::complex<long double>(out[2 * n], out[2 * n + 1]) - e));
      }
      EXPECT_LT(worst, 2e-7) << f.name;
    });
  }
}

// The operations of one oscillator over one input, collected for comparison.
struct run_result {
  aligned_vector<float> mixed, shifted, in_place, real;
  aligned_vector<int16_t> tone16;
  aligned_vector<int32_t> tone32;
};

// Runs every operation in blocks of the given sizes, retuning to f with reset first.
run_result run_all(double f, const std::vector<size_t>& blocks, const aligned_vector<float>& x) {
  size_t total = 0;
  for (size_t b : blocks) total += b;
  run_result r;
  r.mixed.resize(2 * total);
  r.shifted.resize(2 * total);
  r.in_place.assign(x.begin(), x.begin() + 2 * total);
  r.real.resize(total);
  r.tone16.resize(2 * total);
  r.tone32.resize(2 * total);
  for (size_t i = 0; i < 2 * total; ++i) {
    r.tone16[i] = int16_t(x[i] * 20000);
    r.tone32[i] = int32_t(x[i] * 1e9f);
  }
  osc_ptr o[6];
  for (auto& p : o) {
    p = make();
    p->set_frequency(f, true);
  }
  size_t at = 0;
  for (size_t b : blocks) {
    o[0]->mix_real(as_complex(r.mixed) + at, x.data() + at, b);
    o[1]->shift(as_complex(r.shifted) + at, as_complex(x) + at, b);
    o[2]->shift_in_place(as_complex(r.in_place) + at, b);
    o[3]->shift_to_real(r.real.data() + at, as_complex(x) + at, b);
    o[4]->add_tone_int16(reinterpret_cast<int16_t(*)[2]>(r.tone16.data()) + at, b, 0.25f);
    o[5]->add_tone_int32(reinterpret_cast<int32_t(*)[2]>(r.tone32.data()) + at, b, 0.015625f);
    at += b;
  }
  return r;
}

const double test_frequencies[] = {1.0 / 48, 0.0295, -0.0295, 0.125, 0.0625, -0.25, 0.3, 1.5e-4};

// The vector variants build their tables for f + 1e-12 where L*f is a multiple of one half;
// there R = 1 / (2 sin(theta)) is about 1e10 and the derived sines carry about 1e-5 of error.
bool nudged(const form& f, double freq) {
  const int lanes = (f.features & cpu_avx2) ? 8 : (f.features & cpu_sse3) ? 4 : 1;
  return lanes > 1 && std::fmod(lanes * freq, 0.5) == 0.0;
}

template <typename V>
double worst_difference(const V& a, const V& b) {
  double w = 0;
  for (size_t i = 0; i < a.size(); ++i) w = std::max(w, std::fabs(double(a[i]) - double(b[i])));
  return w;
}

TEST(ComplexOscilator, EveryVariantFollowsThePortableOne) {
  const auto x = random_floats(2 * 4096, 7);
  const std::vector<size_t> whole = {4096};
  for (double freq : test_frequencies) {
    run_result ref;
    {
      forced_features forced(0);
      ref = run_all(freq, whole, x);
    }
    for (const auto& f : oscillator_forms) {
      run_form(f, [&] {
        const run_result r = run_all(freq, whole, x);
        const bool eight = f.features & cpu_avx2;
        SCOPED_TRACE(std::string(f.name) + " at " + std::to_string(freq));
        // Rotations: float tables and float products against the double portable ones.
        const double tol = nudged(f, freq) ? 1e-4 : 8e-7;
        EXPECT_LT(worst_difference(r.mixed, ref.mixed), tol);
        EXPECT_LT(worst_difference(r.shifted, ref.shifted), tol);
        EXPECT_LT(worst_difference(r.in_place, ref.in_place), tol);
        EXPECT_LT(worst_difference(r.real, ref.real), tol);
        // Tones: the portable variant truncates, the vector ones round (in float for 8 lanes).
        const double a16 = 0.25 * 32767, a32 = 0.015625 * 2147483648.0;
        EXPECT_LE(worst_difference(r.tone16, ref.tone16), nudged(f, freq) ? 1.0 + a16 * tol : 1.0);
        EXPECT_LE(worst_difference(r.tone32, ref.tone32),
                  nudged(f, freq) ? 1.0 + a32 * tol : eight ? 1.0 + a32 * 0x1p-23 : 1.0);
      });
    }
  }
}

void expect_same_samples(const run_result& a, const run_result& b) {
  EXPECT_EQ(a.mixed, b.mixed);
  EXPECT_EQ(a.shifted, b.shifted);
  EXPECT_EQ(a.in_place, b.in_place);
  EXPECT_EQ(a.real, b.real);
  EXPECT_EQ(a.tone16, b.tone16);
  EXPECT_EQ(a.tone32, b.tone32);
}

TEST(ComplexOscilator, FourLaneSse3AndAvxAreBitIdentical) {
  const auto x = random_floats(2 * 1024, 11);
  for (double freq : test_frequencies) {
    run_result a, b;
    if (!run_form({"sse3", up_to_sse3}, [&] { a = run_all(freq, {1024}, x); })) return;
    if (!run_form({"avx", up_to_avx}, [&] { b = run_all(freq, {1024}, x); })) return;
    expect_same_samples(a, b);
  }
}

TEST(ComplexOscilator, SplitBlocksGiveTheSameSamplesAsOneCall) {
  // The tables are rebuilt every 2^16 samples from the tuning: cuts before, at and across
  // those points, in calls of every size the contract allows.
  const size_t total = 3 * 65536 + 4096;
  struct cut {
    const char* what;
    std::vector<size_t> blocks;
  };
  const cut cuts[] = {
      {"small calls", {16, 48, 64, 32, 864, total - 1024}},
      {"calls that end on the rebuilds", {65536, 65536, 65536, 4096}},
      {"calls across the rebuilds", {40000, 40000, 64, 120640}},
      {"a call from just before a rebuild to past the next", {65520, 65568, 69616}},
  };
  const auto x = random_floats(2 * total, 13);
  // 0.125 + 1e-9 lies where the recurrence drifts fastest, so a misplaced rebuild shows.
  for (double freq : {0.0295, 0.125 + 1e-9}) {
    for (const auto& f : oscillator_forms) {
      run_form(f, [&] {
        const run_result one = run_all(freq, {total}, x);
        for (const cut& c : cuts) {
          SCOPED_TRACE(std::string(f.name) + ", " + c.what + " at " + std::to_string(freq));
          const run_result split = run_all(freq, c.blocks, x);
          expect_same_samples(one, split);
        }
      });
    }
  }
}

// Shifts count samples of (1, 0): the output is the oscillator's own tone.
aligned_vector<float> tone_of(complex_oscilator::oscilator& o, size_t count) {
  aligned_vector<float> ones(2 * count, 0.0f), out(2 * count);
  for (size_t i = 0; i < count; ++i) ones[2 * i] = 1.0f;
  o.shift(as_complex(out), as_complex(ones), count);
  return out;
}

TEST(ComplexOscilator, RetuningKeepsThePhaseAndResetRestartsAtOne) {
  const auto x = random_floats(2 * 64, 17);
  for (const auto& f : oscillator_forms) {
    run_form(f, [&] {
      osc_ptr o = make();
      o->set_frequency(0.0295, true);
      tone_of(*o, 512);
      // The same frequency without reset continues the tone.
      o->set_frequency(0.0295, false);
      auto a = tone_of(*o, 64);
      for (long long n = 0; n < 64; ++n) {
        const auto e = exact_tone(0.0295, 512 + n);
        EXPECT_LT(std::abs(std::complex<long double>(a[2 * n], a[2 * n + 1]) - e), 1e-6) << f.name;
      }
      // A new frequency without reset starts from the phase reached.
      o->set_frequency(-0.01, false);
      a = tone_of(*o, 64);
      const long double p0 = std::arg(exact_tone(0.0295, 576));
      for (int n = 0; n < 64; ++n) {
        const long double p = p0 + 2 * 3.14159265358979323846L * -0.01L * n;
        const std::complex<long double> e(std::cos(p), std::sin(p));
        EXPECT_LT(std::abs(std::complex<long double>(a[2 * n], a[2 * n + 1]) - e), 1e-6) << f.name;
      }
      // With reset the next sample is multiplied by exactly 1 + j0.
      o->set_frequency(0.2, true);
      aligned_vector<float> out(2 * 64);
      o->shift(as_complex(out), as_complex(x), 64);
      EXPECT_EQ(out[0], x[0]) << f.name;
      EXPECT_EQ(out[1], x[1]) << f.name;
    });
  }
}

TEST(ComplexOscilator, FrequencyReadsBackAsGivenAndTonesStayRightWhereTablesAreNudged) {
  for (const auto& f : oscillator_forms) {
    run_form(f, [&] {
      for (double freq : {0.125, 0.0625, -0.25, 0.5, 0.0295}) {
        osc_ptr o = make();
        o->set_frequency(freq, true);
        EXPECT_EQ(o->frequency, freq) << f.name;
        if (freq == 0.5) continue;  // the portable recurrence is singular at one half
        const auto t = tone_of(*o, 256);
        double worst = 0;
        for (long long n = 0; n < 256; ++n)
          worst = std::max<double>(worst, std::abs(std::complex<long double>(t[2 * n], t[2 * n + 1]) - exact_tone(freq, n)));
        EXPECT_LT(worst, nudged(f, freq) ? 1e-4 : 1e-6) << f.name << " at " << freq;
      }
    });
  }
}

TEST(ComplexOscilator, AtFrequencyZeroNothingIsRotatedWhateverThePhase) {
  const auto x = random_floats(2 * 64, 19);
  for (const auto& f : oscillator_forms) {
    run_form(f, [&] {
      osc_ptr o = make();
      o->set_frequency(0.3, true);
      tone_of(*o, 48);  // a phase far from 0
      o->set_frequency(0.0, false);
      EXPECT_EQ(o->frequency, 0.0);
      aligned_vector<float> out(2 * 64), buf = x, real(64);
      o->shift(as_complex(out), as_complex(x), 64);
      EXPECT_EQ(out, x) << f.name;
      o->shift_in_place(as_complex(buf), 64);
      EXPECT_EQ(buf, x) << f.name;
      o->mix_real(as_complex(out), x.data(), 64);
      for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(out[2 * i], x[i]);
        EXPECT_EQ(out[2 * i + 1], 0.0f);
      }
      o->shift_to_real(real.data(), as_complex(x), 64);
      for (size_t i = 0; i < 64; ++i) EXPECT_EQ(real[i], x[2 * i]);
      // Tones add the truncated amplitude to I with wrap-around, Q unchanged, also for int16.
      aligned_vector<int16_t> t16(2 * 64);
      aligned_vector<int32_t> t32(2 * 64);
      for (size_t i = 0; i < 64; ++i) {
        t16[2 * i] = 32000;
        t16[2 * i + 1] = -5;
        t32[2 * i] = 2147483000;
        t32[2 * i + 1] = -5;
      }
      o->add_tone_int16(reinterpret_cast<int16_t(*)[2]>(t16.data()), 64, 0.05f);  // A = 1638.35
      o->add_tone_int32(reinterpret_cast<int32_t(*)[2]>(t32.data()), 64, 0x1p-20f);  // A = 2048
      for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(t16[2 * i], int16_t(32000 + 1638 - 65536)) << f.name;
        EXPECT_EQ(t16[2 * i + 1], -5);
        EXPECT_EQ(t32[2 * i], int32_t(2147483000u + 2048u)) << f.name;
        EXPECT_EQ(t32[2 * i + 1], -5);
      }
    });
  }
}

TEST(ComplexOscilator, PositiveFrequenciesMoveUpAndOppositeShiftsCancel) {
  const size_t n = 1024;
  const double f0 = 0.0371;
  aligned_vector<float> tone(2 * n);
  for (size_t i = 0; i < n; ++i) {
    const auto e = exact_tone(f0, i);
    tone[2 * i] = float(e.real());
    tone[2 * i + 1] = float(e.imag());
  }
  const auto x = random_floats(2 * n, 23);
  for (const auto& f : oscillator_forms) {
    run_form(f, [&] {
      // A tone at +f0 shifted by -f0 lands at zero frequency.
      osc_ptr down = make();
      down->set_frequency(-f0, true);
      aligned_vector<float> dc(2 * n);
      down->shift(as_complex(dc), as_complex(tone), n);
      for (size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(dc[2 * i], 1.0f, 1e-6) << f.name;
        EXPECT_NEAR(dc[2 * i + 1], 0.0f, 1e-6) << f.name;
      }
      // Up by f, then down by f, restores the signal.
      osc_ptr up = make();
      down->set_frequency(-0.21, true);
      up->set_frequency(0.21, true);
      aligned_vector<float> y(2 * n);
      up->shift(as_complex(y), as_complex(x), n);
      down->shift_in_place(as_complex(y), n);
      EXPECT_LT(worst_difference(y, x), 1e-6) << f.name;
    });
  }
}

TEST(ComplexOscilator, Int16TonesSaturateInVectorVariantsAndWrapInThePortableOne) {
  const size_t n = 256;
  for (const auto& f : oscillator_forms) {
    run_form(f, [&] {
      osc_ptr o = make();
      o->set_frequency(0.01, true);
      aligned_vector<int16_t> b(2 * n);
      for (size_t i = 0; i < n; ++i) {
        b[2 * i] = 32700;
        b[2 * i + 1] = -32700;
      }
      o->add_tone_int16(reinterpret_cast<int16_t(*)[2]>(b.data()), n, 0.5f);
      const double a = 0.5f * 32767.0f;
      const bool portable = !(f.features & cpu_sse3);
      for (long long i = 0; i < static_cast<long long>(n); ++i) {
        const auto e = exact_tone(0.01, i);
        const double wi = 32700 + double(a * e.real()), wq = -32700 + double(a * e.imag());
        if (portable) {
          // Truncated and added with 16-bit wrap-around.
          const int16_t ei = int16_t(uint16_t(32700 + int(a * e.real())));
          const int16_t eq = int16_t(uint16_t(-32700 + int(a * e.imag())));
          EXPECT_LE(std::abs(int16_t(uint16_t(b[2 * i] - ei))), 1) << i;
          EXPECT_LE(std::abs(int16_t(uint16_t(b[2 * i + 1] - eq))), 1) << i;
        } else {
          EXPECT_NEAR(b[2 * i], std::clamp(wi, -32768.0, 32767.0), 1.0) << f.name << " " << i;
          EXPECT_NEAR(b[2 * i + 1], std::clamp(wq, -32768.0, 32767.0), 1.0) << f.name << " " << i;
        }
      }
    });
  }
}

TEST(ComplexOscilator, PortableInt32ToneSaturatesAtTheLimits) {
  forced_features forced(0);
  osc_ptr o = make();
  o->set_frequency(0.01, true);
  const size_t n = 128;
  aligned_vector<int32_t> b(2 * n);
  for (size_t i = 0; i < n; ++i) {
    b[2 * i] = 2147400000;
    b[2 * i + 1] = -2147400000;
  }
  o->add_tone_int32(reinterpret_cast<int32_t(*)[2]>(b.data()), n, 0.015625f);  // A = 2^25
  for (long long i = 0; i < static_cast<long long>(n); ++i) {
    const auto e = exact_tone(0.01, i);
    const long double wi = 2147400000.0L + 33554432.0L * e.real();
    const long double wq = -2147400000.0L + 33554432.0L * e.imag();
    const auto expect = [](long double w) {
      return w >= 2147483647.0L ? INT32_MAX : w <= -2147483648.0L ? INT32_MIN : int32_t(w);
    };
    EXPECT_NEAR(double(b[2 * i]), double(expect(wi)), 1.0) << i;
    EXPECT_NEAR(double(b[2 * i + 1]), double(expect(wq)), 1.0) << i;
    // Never wrapped to the other sign.
    EXPECT_GT(b[2 * i], 0);
    EXPECT_LT(b[2 * i + 1], 0);
  }
}

TEST(ComplexOscilator, FullScaleInt32TonesSaturateInsteadOfFlippingSign) {
  // A = 2^31 at cos = 1 is one past INT32_MAX: every variant must stay at the positive limit.
  for (const auto& f : oscillator_forms) {
    run_form(f, [&] {
      osc_ptr o = make();
      o->set_frequency(0.0001, true);
      aligned_vector<int32_t> b(2 * 64, 0);
      o->add_tone_int32(reinterpret_cast<int32_t(*)[2]>(b.data()), 64, 1.0f);
      EXPECT_EQ(b[0], INT32_MAX) << f.name;
      for (size_t i = 0; i < 64; ++i) EXPECT_GT(b[2 * i], 2140000000) << f.name << " " << i;
    });
  }
}

// Exposes the recurrence state of a variant: lane 0 holds the next sample's cosine and sine.
template <class V>
struct probe : V {
  int lane_count() const { return int(sizeof(this->st.C) / sizeof(double)); }
  std::complex<long double> lane(int k) const { return {this->st.C[k], this->st.S[k]}; }
};

struct drift {
  double phase, amplitude;
};

template <class V>
drift drift_after(double freq, long long total) {
  const size_t block = 3200;
  aligned_vector<float> ones(2 * block, 0.0f), out(2 * block);
  for (size_t i = 0; i < block; ++i) ones[2 * i] = 1.0f;
  probe<V> o;
  o.set_frequency(freq, true);
  for (long long done = 0; done < total; done += block) o.shift(as_complex(out), as_complex(ones), block);
  drift d{0, 0};
  for (int k = 0; k < o.lane_count(); ++k) {
    const auto y = o.lane(k);
    const auto e = exact_tone(freq, total + k);
    d.phase = std::max(d.phase, double(std::fabs(std::arg(y * std::conj(e)))));
    d.amplitude = std::max(d.amplitude, double(std::fabs(std::abs(y) - 1.0L)));
  }
  return d;
}

// Phase and amplitude of the recurrence after 10^8 samples, against long double.
TEST(ComplexOscilator, DriftOverOneHundredMillionSamples) {
  using namespace complex_oscilator;
  const long long total = 100000000;
  struct Case {
    const char* name;
    uint8_t features;
    drift (*run)(double, long long);
  } cases[] = {
      {"generic", 0, drift_after<generic>},
      {"sse3", up_to_sse3, drift_after<sse3>},
      {"avx", up_to_avx, drift_after<avx>},
      {"avx_fma3", up_to_avx | cpu_fma3, drift_after<avx_fma3>},
      {"avx2", up_to_avx | cpu_avx2, drift_after<avx2>},
      {"avx2_fma3", up_to_avx | cpu_avx2 | cpu_fma3, drift_after<avx2_fma3>},
  };
  for (const auto& c : cases) {
    if (!form_available(c.name, c.features)) continue;
    struct Tuning {
      double f, phase, amplitude;
    } tunings[] = {
        {0.0295, 1e-7, 1e-10},
        {-0.0123456789, 1e-7, 1e-10},
        {0.2371, 1e-7, 1e-10},
        // Near zero the rounding of K = 2 cos(theta) is a frequency error of its own:
        // cot(theta) * 2^-53 per step; R is about 2e4 and the amplitude error is what one
        // rebuild interval gathers (57,600 samples of it at the end of this run).
        {4e-6, 2e-4, 1e-7},
        // Where the vector variants build their tables for f + 1e-12 the phase runs ahead by
        // 2 pi 1e-12 per sample, and R = 1 / (2 sin(theta)) is about 1e10: the recurrence
        // amplifies its rounding by R, and without the periodic rebuild the amplitude error
        // grows without bound (3e-4 here, 2 % after 6.4e9 samples). The rebuild holds it
        // to what one interval can gather.
        {0.125, 1e-3, 5e-5},
        {0.25, 1e-3, 5e-5},
        {0.0625, 1e-3, 5e-5},
        // Just off those points sin(theta) is still tiny and nothing nudges f (3 % amplitude
        // error without the rebuild). The phase recovered at each rebuild wanders by what is
        // in effect a frequency error below 1e-9 cycles per sample.
        {0.125 + 1e-9, 0.1, 5e-5},
        {-0.25 - 1e-8, 0.02, 5e-5},
    };
    for (const auto& t : tunings) {
      const drift d = c.run(t.f, total);
      std::printf("%-10s f=%+.10f phase error %.3g rad, amplitude error %.3g\n", c.name, t.f,
                  d.phase, d.amplitude);
      EXPECT_LT(d.phase, t.phase) << c.name << " at " << t.f;
      EXPECT_LT(d.amplitude, t.amplitude) << c.name << " at " << t.f;
    }
  }
}

}  // namespace

// The demodulator kernels: every processor form against the portable one, known answers,
// and the two loops locking onto real carriers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "demod_test_support.h"
#include "demod/demod_kernels.h"

namespace {

using namespace demod_test;

[[maybe_unused]] const bool listed = primitives_test::list_forms("DemodKernels", all_forms);

constexpr float guard = 12345.0f;  // written past the end; must survive every kernel

struct kernel_inputs {
  pairs complex_in;
  aligned_vector<float> a, b;
  explicit kernel_inputs(uint64_t n, uint32_t seed) : complex_in(n), a(n), b(n) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    for (uint64_t i = 0; i < n; ++i) {
      complex_in[i] = {{u(rng), u(rng)}};
      a[i] = u(rng);
      b[i] = u(rng);
    }
  }
};

// All eight element-wise kernels through the pointers in use, each output followed by
// guard values.
struct kernel_outputs {
  aligned_vector<float> mono, magnitude, re, im;
  pairs stereo[7];
  float min = 0, max = 0;

  void run(const kernel_inputs& in, uint64_t n) {
    const uint64_t room = n + 8;
    mono.assign(room, guard);
    magnitude.assign(room, guard);
    re.assign(room, guard);
    im.assign(room, guard);
    for (auto& s : stereo) s.assign(room, pair{{guard, guard}});
    mono_to_stereo_kernel(as_pairs(stereo[0]), in.a.data(), n);
    magnitude_minmax_kernel(magnitude.data(), as_pairs(in.complex_in), n, &min, &max);
    re_minus_im_kernel(as_pairs(stereo[1]), as_pairs(in.complex_in), n);
    re_plus_im_kernel(as_pairs(stereo[2]), as_pairs(in.complex_in), n);
    sideband_difference_kernel(as_pairs(stereo[3]), in.a.data(), in.b.data(), n);
    sideband_sum_kernel(as_pairs(stereo[4]), in.a.data(), in.b.data(), n);
    sideband_pair_kernel(as_pairs(stereo[5]), in.a.data(), in.b.data(), n);
    deinterleave_kernel(re.data(), im.data(), as_pairs(in.complex_in), n);
  }
};

bool same_bits(const void* x, const void* y, size_t bytes) { return std::memcmp(x, y, bytes) == 0; }

TEST(DemodKernels, EveryFormMatchesThePortableFormBitForBit) {
  // Whole steps (the demodulator's blocks), and lengths with a partial last step.
  for (uint64_t n : {64ull, 192ull, 2048ull, 1ull, 7ull, 37ull, 100ull}) {
    const kernel_inputs in(n, uint32_t(n));
    kernel_outputs reference;
    {
      forced_features portable(0);
      reference.run(in, n);
    }
    for (const form& f : all_forms) {
      kernel_outputs got;
      if (!run_in_form(f, [&] { got.run(in, n); })) continue;
      SCOPED_TRACE(testing::Message() << f.name << " n=" << n);
      EXPECT_TRUE(same_bits(got.magnitude.data(), reference.magnitude.data(), (n + 8) * 4));
      EXPECT_EQ(got.min, reference.min);
      EXPECT_EQ(got.max, reference.max);
      EXPECT_TRUE(same_bits(got.re.data(), reference.re.data(), (n + 8) * 4));
      EXPECT_TRUE(same_bits(got.im.data(), reference.im.data(), (n + 8) * 4));
      for (int k = 0; k < 6; ++k)
        EXPECT_TRUE(same_bits(got.stereo[k].data(), reference.stereo[k].data(), (n + 8) * 8))
            << "stereo kernel " << k;
    }
  }
}

TEST(DemodKernels, KnownAnswersInEveryForm) {
  const uint64_t n = 64;
  kernel_inputs in(n, 7);
  for (uint64_t i = 0; i < n; ++i) {
    in.complex_in[i] = {{3.0f * float(i + 1), 4.0f * float(i + 1)}};  // |z| = 5 (i + 1)
    in.b[i] = in.a[i];
  }
  in.complex_in[17] = {{1.0f, 1.0f}};  // re - im = 0, the smallest magnitude
  for (const form& f : all_forms) {
    kernel_outputs got;
    if (!run_in_form(f, [&] { got.run(in, n); })) continue;
    SCOPED_TRACE(f.name);
    EXPECT_EQ(got.magnitude[0], 5.0f);
    EXPECT_EQ(got.magnitude[63], 320.0f);
    EXPECT_EQ(got.max, 320.0f);
    EXPECT_EQ(got.min, std::sqrt(2.0f));
    EXPECT_EQ(got.stereo[1][17].v[0], 0.0f);   // re - im of (1, 1)
    EXPECT_EQ(got.stereo[2][1].v[1], 14.0f);   // re + im of (6, 8)
    EXPECT_EQ(got.re[5], 18.0f);
    EXPECT_EQ(got.im[5], 24.0f);
    for (uint64_t i = 0; i < n; ++i) {
      EXPECT_EQ(got.stereo[0][i].v[0], in.a[i]);
      EXPECT_EQ(got.stereo[0][i].v[1], in.a[i]);
      // a = b: the pair kernel gives (0, 2a), difference 0, sum 2a.
      EXPECT_EQ(got.stereo[5][i].v[0], 0.0f);
      EXPECT_EQ(got.stereo[5][i].v[1], 2.0f * in.a[i]);
      EXPECT_EQ(got.stereo[3][i].v[1], 0.0f);
      EXPECT_EQ(got.stereo[4][i].v[0], 2.0f * in.a[i]);
    }
  }
}

TEST(DemodKernels, MagnitudeExtremesWhereverTheyLie) {
  const uint64_t n = 128;
  for (uint64_t where : {0ull, 1ull, 15ull, 16ull, 63ull, 127ull}) {
    kernel_inputs in(n, 3);
    for (uint64_t i = 0; i < n; ++i) in.complex_in[i] = {{1.0f, 0.5f}};
    in.complex_in[where] = {{-9.0f, 0.0f}};
    in.complex_in[(where + 40) % n] = {{0.0f, 0.0f}};
    for (const form& f : all_forms) {
      kernel_outputs got;
      if (!run_in_form(f, [&] { got.run(in, n); })) continue;
      EXPECT_EQ(got.max, 9.0f) << f.name << " at " << where;
      EXPECT_EQ(got.min, 0.0f) << f.name << " at " << where;
    }
  }
}

// The loop state of a demodulator reset at rate r, with the limits of +-range/2 Hz.
demod_loop_state reset_loop(double r, double range_hz) {
  demod_loop_state s{};
  s.c = float(std::exp(-12.566370614359172 / r));
  s.alpha = 1.0f - s.c;
  const float q = 1.0f / float(r);
  s.Kp_u = 960.0f * q;
  s.Kp_l = 480.0f * q;
  s.Ki_u = s.Kp_u * s.Kp_u * 0.25f;
  s.Ki_l = s.Kp_l * s.Kp_l * 0.25f;
  s.w_max = float(range_hz * 0.5 * 2.0 * pi / r);
  s.w_min = -s.w_max;
  return s;
}

pairs carrier(uint64_t n, double rate, double hz, double amplitude, double phase, uint32_t seed,
              double noise) {
  pairs p(n);
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, noise);
  for (uint64_t i = 0; i < n; ++i) {
    const double a = 2.0 * pi * hz * double(i) / rate + phase;
    p[i] = {{float(amplitude * std::cos(a) + g(rng)), float(amplitude * std::sin(a) + g(rng))}};
  }
  return p;
}

TEST(DemodKernels, CarrierLoopLocksOntoAnOffsetCarrier) {
  const double rate = 25000.0;
  for (const form& f : all_forms) {
    for (double hz : {30.0, -250.0}) {
      const pairs input = carrier(25600, rate, hz, 0.3, 1.0, 11, 0.01);
      pairs block;
      demod_loop_state s{};
      if (!run_in_form(f, [&] {
            block = input;
            s = reset_loop(rate, 3000.0);
            for (uint64_t at = 0; at < block.size(); at += 256)
              carrier_pll_kernel(&s, as_pairs(block) + at, 256);
          }))
        continue;
      SCOPED_TRACE(testing::Message() << f.name << " " << hz << " Hz");
      EXPECT_GT(s.lambda, 0.9f);
      EXPECT_NEAR(s.w * rate / (2.0 * pi), hz, 0.5);
      EXPECT_LT(std::fabs(s.phi), 2.0 * pi);
      EXPECT_LT(std::fabs(s.w), 2.0 * pi);
      // Over the last tenth of a second the carrier lies on the I axis (either side).
      double q2 = 0.0, i2 = 0.0;
      for (uint64_t i = 23000; i < 25600; ++i) {
        i2 += double(block[i].v[0]) * block[i].v[0];
        q2 += double(block[i].v[1]) * block[i].v[1];
      }
      EXPECT_LT(q2 / i2, 0.01);
    }
  }
}

TEST(DemodKernels, LoopFormsMatchThePortableForm) {
  const double rate = 156250.0;
  const uint64_t n = 4096;
  const pairs pilot = carrier(n, rate, 40.0, 0.05, 0.3, 5, 0.02);
  const pairs sub = carrier(n, rate, 1000.0, 0.2, 0.0, 6, 0.02);
  aligned_vector<float> sum(n);
  for (uint64_t i = 0; i < n; ++i) sum[i] = float(std::sin(0.01 * double(i)));
  struct result {
    demod_loop_state carrier_state, pilot_state;
    pairs turned, out;
  };
  auto run = [&](result& r) {
    r.carrier_state = reset_loop(25000.0, 3000.0);
    r.pilot_state = reset_loop(rate, 1000.0);
    r.turned = carrier(n, 25000.0, -80.0, 0.5, 2.0, 9, 0.05);
    r.out.assign(n, pair{});
    for (uint64_t at = 0; at < n; at += 512) {
      carrier_pll_kernel(&r.carrier_state, as_pairs(r.turned) + at, 512);
      pilot_pll_kernel(&r.pilot_state, as_pairs(r.out) + at, as_pairs(pilot) + at,
                       as_pairs(sub) + at, sum.data() + at, 512);
    }
  };
  result reference;
  {
    forced_features portable(0);
    run(reference);
  }
  for (const form& f : all_forms) {
    result got;
    if (!run_in_form(f, [&] { run(got); })) continue;
    SCOPED_TRACE(f.name);
    EXPECT_TRUE(same_bits(&got.carrier_state, &reference.carrier_state, sizeof(demod_loop_state)));
    EXPECT_TRUE(same_bits(&got.pilot_state, &reference.pilot_state, sizeof(demod_loop_state)));
    EXPECT_TRUE(same_bits(got.turned.data(), reference.turned.data(), n * 8));
    EXPECT_TRUE(same_bits(got.out.data(), reference.out.data(), n * 8));
  }
}

TEST(DemodKernels, ZeroBlockKeepsLockAndErrorWhileFrequencyAndPhaseRun) {
  for (const form& f : all_forms) {
    demod_loop_state s = reset_loop(25000.0, 3000.0);
    s.lambda = 0.5f;
    s.e = 0.02f;
    s.w = s.w_max - 1e-4f;
    s.phi = 1.0f;
    const demod_loop_state before = s;
    pairs zeros(64, pair{{0.0f, 0.0f}});
    if (!run_in_form(f, [&] {
          s = before;
          carrier_pll_kernel(&s, as_pairs(zeros), 64);
        }))
      continue;
    SCOPED_TRACE(f.name);
    EXPECT_EQ(s.lambda, before.lambda);
    EXPECT_EQ(s.e, before.e);
    // Locked gains (lambda >= 0.1); w reaches its limit and stays there, and the phase
    // still advances by Kp e + w_max per sample once it is there.
    EXPECT_EQ(s.w, before.w_max);
    double phi = before.phi, w = before.w;
    for (int i = 0; i < 64; ++i) {
      w = std::min(w + double(before.Ki_l) * before.e, double(before.w_max));
      phi += double(before.Kp_l) * before.e + w;
    }
    EXPECT_NEAR(s.phi, std::fmod(phi, 2.0 * pi), 1e-4);
    EXPECT_EQ(zeros[10].v[0], 0.0f);
  }
}

TEST(DemodKernels, PilotLoopDemodulatesTheSubcarrierWithTwiceItsPhase) {
  // A pilot at 0 Hz with phase theta after the mixer (which turns by +19 kHz); a broadcast
  // subcarrier sin(2 psi) under the pilot sin(psi) then arrives as (d/2) e^(j (2 theta -
  // pi/2)) and carries the difference d: the right channel gives d once locked, the left
  // the sum.
  const double rate = 156250.0, theta = 2.2, d = 0.37;
  const uint64_t n = 65536;
  pairs pilot(n), sub(n), out(n);
  aligned_vector<float> sum(n);
  for (uint64_t i = 0; i < n; ++i) {
    pilot[i] = {{float(0.05 * std::cos(theta)), float(0.05 * std::sin(theta))}};
    sub[i] = {{float(0.5 * d * std::sin(2 * theta)), float(-0.5 * d * std::cos(2 * theta))}};
    sum[i] = float(i % 7);
  }
  for (const form& f : all_forms) {
    demod_loop_state s{};
    if (!run_in_form(f, [&] {
          s = reset_loop(rate, 1000.0);
          for (uint64_t at = 0; at < n; at += 1024)
            pilot_pll_kernel(&s, as_pairs(out) + at, as_pairs(pilot) + at, as_pairs(sub) + at,
                             sum.data() + at, 1024);
        }))
      continue;
    SCOPED_TRACE(f.name);
    EXPECT_GT(s.lambda, 0.9f);
    EXPECT_NEAR(out[n - 1].v[1], d, 1e-3);
    EXPECT_EQ(out[n - 1].v[0], sum[n - 1]);
    EXPECT_EQ(out[100].v[0], sum[100]);
  }
}

}  // namespace

namespace {

// The pilot loop in double precision with the library's sine and cosine, sample by sample:
// the pilot turned by -phi, lock indicator and phase error over its power, the clamped
// frequency and the phase; the difference is the subcarrier turned by -2 phi.
struct double_pilot_loop {
  double phi = 0, lambda = 0, e = 0, w = 0;
  void run(const demod_loop_state& s, const pair* pilot, const pair* sub, double* difference,
           uint64_t n) {
    const bool locked = lambda >= 0.1;
    const double Kp = locked ? s.Kp_l : s.Kp_u, Ki = locked ? s.Ki_l : s.Ki_u;
    for (uint64_t i = 0; i < n; ++i) {
      const double k = std::cos(phi), sn = std::sin(phi);
      difference[i] = (2 * k * sn * sub[i].v[0] - (k * k - sn * sn) * sub[i].v[1]) * 2;
      const double I = pilot[i].v[0], Q = pilot[i].v[1];
      const double Ir = I * k + Q * sn, Qr = Q * k - I * sn;
      const double P = Ir * Ir + Qr * Qr;
      if (P >= 1e-30) {
        lambda = double(s.alpha) * (Ir * Ir - Qr * Qr) / P + double(s.c) * lambda;
        e = Ir * Qr / P;
      }
      w = std::min(std::max(w + Ki * e, double(s.w_min)), double(s.w_max));
      phi += Kp * e + w;
    }
  }
};

TEST(DemodKernels, PilotLoopFollowsTheDoublePrecisionLoop) {
  // Pilots after the 19 kHz mixer: on frequency, and off by up to most of the loop's range,
  // strong and weak, clean and noisy. The subcarrier carries a 1 kHz difference tone of
  // amplitude 0.4 locked to twice the pilot's phase.
  struct pilot_case {
    const char* name;
    double hz, amplitude, noise;
  };
  const pilot_case cases[] = {
      {"on frequency", 0.0, 0.05, 0.0},
      {"180 Hz above, noisy", 180.0, 0.05, 0.01},
      {"420 Hz below", -420.0, 0.05, 0.002},
      {"weak and noisy", 60.0, 0.002, 0.0005},
  };
  const double rate = 156250.0;
  const uint64_t n = 32768, block = 7840;
  for (const auto& pc : cases) {
    SCOPED_TRACE(pc.name);
    const pairs pilot = carrier(n, rate, pc.hz, pc.amplitude, 0.7, 21, pc.noise);
    pairs sub(n);
    for (uint64_t i = 0; i < n; ++i) {
      const double theta = 2 * pi * pc.hz * double(i) / rate + 0.7;
      const double d = 0.4 * std::sin(2 * pi * 1000.0 * double(i) / rate);
      sub[i] = {{float(0.5 * d * std::sin(2 * theta)), float(-0.5 * d * std::cos(2 * theta))}};
    }
    aligned_vector<float> sum(n, 0.0f);
    const demod_loop_state start = reset_loop(rate, 1000.0);
    double_pilot_loop reference;
    std::vector<double> expected(n);
    for (uint64_t at = 0; at < n; at += block)
      reference.run(start, pilot.data() + at, sub.data() + at, expected.data() + at,
                    std::min(block, n - at));
    for (const form& f : all_forms) {
      demod_loop_state s{};
      pairs out(n);
      if (!run_in_form(f, [&] {
            s = start;
            for (uint64_t at = 0; at < n; at += block)
              pilot_pll_kernel(&s, as_pairs(out) + at, as_pairs(pilot) + at, as_pairs(sub) + at,
                               sum.data() + at, std::min(block, n - at));
          }))
        continue;
      SCOPED_TRACE(f.name);
      // The float loop stays within rounding of the double one: the difference within 1e-4
      // of the 0.4 tone (72 dB down; the float phase's own rounding over a block dominates,
      // most where the loop runs far off frequency), lock indicator and frequency close.
      double worst = 0.0;
      for (uint64_t i = 0; i < n; ++i)
        worst = std::max(worst, std::fabs(double(out[i].v[1]) - expected[i]));
      EXPECT_LT(worst, 1e-4);
      EXPECT_NEAR(s.lambda, reference.lambda, 1e-5);
      EXPECT_NEAR(s.w, reference.w, 1e-6);
      EXPECT_NEAR(std::remainder(double(s.phi) - reference.phi, 2 * pi), 0.0, 1e-4);
    }
  }
}

}  // namespace

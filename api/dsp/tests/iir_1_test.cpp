/*
 * Checks a one-pole low-pass, y = a*x + b*y, for real samples and for I/Q pairs, in the portable,
 * SSE and AVX variants. The factory picks the variant from the CPU features when the filter is
 * created, so filters are made inside the scope that forces those features. The state carries over
 * from call to call, whether the call filters, subtracts the low-pass from a buffer or merely
 * updates. The variants must therefore give identical bits, also when the input is cut into
 * blocks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <typeinfo>

#include "dsp/iir_1.h"
#include "primitives_test_support.h"

namespace {

using namespace primitives_test;
using real = iir_1<float>;
using cplx = iir_1<float[2]>;

// There is no SSE3 row because the factory returns the SSE variant for those features, as the
// first test shows.
const form iir_forms[] = {
    {"iir_generic", 0},
    {"iir_sse", cpu_sse},
    {"iir_avx", up_to_avx},
};
[[maybe_unused]] const bool listed = list_forms("Iir1", iir_forms);

// The factory stores the new filter through the pointer it is given and returns that pointer's
// address. The unique_ptr then owns the filter. Call this with the wanted features already forced,
// since the variant is fixed at creation.
template <typename T>
std::unique_ptr<typename iir_1<T>::iir> make(double f = 1.0) {
  typename iir_1<T>::iir* p = nullptr;
  EXPECT_EQ(make_iir_1<T>(&p, f), &p);
  return std::unique_ptr<typename iir_1<T>::iir>(p);
}

TEST(Iir1, FactoryPicksTheVariantAndSetsTheCutoff) {
  struct Case {
    uint8_t features;
    // References, because type_info objects cannot be copied.
    const std::type_info& real_variant;
    const std::type_info& complex_variant;
  } cases[] = {
      {0, typeid(real::iir_generic), typeid(cplx::iir_generic)},
      {cpu_sse, typeid(real::iir_sse), typeid(cplx::iir_sse)},
      {up_to_sse3, typeid(real::iir_sse), typeid(cplx::iir_sse)},
      {cpu_sse | cpu_avx, typeid(real::iir_avx), typeid(cplx::iir_avx)},
      {up_to_avx | cpu_avx2 | cpu_fma3, typeid(real::iir_avx), typeid(cplx::iir_avx)},
  };
  for (const auto& c : cases) {
    forced_features forced(c.features);
    auto r = make<float>(2.0 / 25000);
    auto k = make<float[2]>();
    EXPECT_TRUE(typeid(*r) == c.real_variant) << int(c.features);
    EXPECT_TRUE(typeid(*k) == c.complex_variant) << int(c.features);
    // b = exp(-4 pi / 25000) rounded to float, a = 1 - b in float.
    EXPECT_EQ(r->b, float(std::exp(-4.0 * 3.141592653589793 / 25000)));
    EXPECT_NEAR(r->b, 0.99949747f, 1e-8f);
    // a is derived from b after rounding, not from the double. For b between 0.5 and 1 this
    // subtraction is exact, so a + b is exactly 1 and a constant input is passed with unit gain.
    EXPECT_EQ(r->a, 1.0f - r->b);
    // The complex factory's cutoff 1.0: practically no smoothing.
    EXPECT_EQ(k->b, 0.0018674427f);
    EXPECT_EQ(k->a, 0.99813259f);
    // Starts at 1 so that the zeros below must come from get_state.
    float s[2] = {1, 1};
    k->get_state(&s);
    EXPECT_EQ(s[0], 0.0f);
    EXPECT_EQ(s[1], 0.0f);
  }
}

TEST(Iir1, RecurrenceStepsAndConvergence) {
  for (const auto& f : iir_forms) {
    run_form(f, [&] {
      auto r = make<float>(2.0 / 25000);
      const float a = r->a, b = r->b;
      // From state 0 the first output is a*c; a constant drives the output towards it.
      std::vector<float> in(60000, 0.8f), out(60000);
      // After 60000 samples the start has decayed by exp(-4 pi * 2.4), about 8e-14, so what
      // remains of the gap to 0.8 is rounding and not settling time.
      r->filter(out.data(), in.data(), in.size());
      EXPECT_EQ(out[0], a * 0.8f) << f.name;
      EXPECT_EQ(out[1], a * 0.8f + b * out[0]) << f.name;
      // In float the step a*(c - y) dies out once it is below half an ulp of y.
      EXPECT_NEAR(out.back(), 0.8f, 0.8f * 0x1p-24f / a) << f.name;
      // With a and b positive and the state below the constant input, the output may stall but
      // must not fall. ASSERT stops at the first failure instead of reporting thousands.
      for (size_t i = 1; i < out.size(); ++i) ASSERT_GE(out[i], out[i - 1]);
      float s;
      r->get_state(&s);
      EXPECT_EQ(s, out.back());
      // One update of one sample: state a*x + b*old; n = 0 leaves it.
      EXPECT_EQ(r->update(in.data(), 0), 0u);
      r->get_state(&s);
      EXPECT_EQ(s, out.back());
      const float x = -2.5f;
      float mn, mx;
      // With a single sample the minimum and maximum are both that sample, and the state has to
      // advance just as in a plain update.
      r->update_minmax(&x, 1, &mn, &mx);
      EXPECT_EQ(mn, x);
      EXPECT_EQ(mx, x);
      r->get_state(&s);
      EXPECT_EQ(s, a * x + b * out.back());
      r->reset();
      r->get_state(&s);
      EXPECT_EQ(s, 0.0f);
    });
  }
}

TEST(Iir1, SubtractLowpassInPlaceIsAHighPass) {
  for (const auto& f : iir_forms) {
    run_form(f, [&] {
      auto r = make<float>(100.0 / 48000);
      std::vector<float> io(20000, 3.0f);
      float mn, mx;
      // The same buffer is both operands, so a sample must be read for the filter and for the
      // extremes before its output replaces it.
      r->subtract_lowpass_minmax(io.data(), io.data(), io.size(), &mn, &mx);
      EXPECT_EQ(io[0], 3.0f - r->a * 3.0f) << f.name;
      EXPECT_NEAR(io.back(), 0.0f, 3.0f * 0x1p-23f / r->a) << f.name;
      // The extremes are of the inputs, though the buffer now holds the outputs.
      EXPECT_EQ(mn, 3.0f);
      EXPECT_EQ(mx, 3.0f);
      // io and in separate: io - y, with y from in.
      r->reset();
      std::vector<float> in = {1.0f, 2.0f}, io2 = {10.0f, 20.0f};
      r->subtract_lowpass(io2.data(), in.data(), 2);
      // The low-pass runs on in alone; the 10 and 20 in io2 never reach the state.
      const float y0 = r->a * 1.0f, y1 = r->a * 2.0f + r->b * y0;
      EXPECT_EQ(io2[0], 10.0f - y0);
      EXPECT_EQ(io2[1], 20.0f - y1);
    });
  }
}

TEST(Iir1, MinimaAndMaximaOfTheInputs) {
  for (const auto& f : iir_forms) {
    run_form(f, [&] {
      auto r = make<float>(0.01);
      const float block[] = {3, -1, 5, 5, -1};
      float mn = 0, mx = 0, out[5];
      r->update_minmax(block, 5, &mn, &mx);
      EXPECT_EQ(mn, -1.0f) << f.name;
      EXPECT_EQ(mx, 5.0f) << f.name;
      // Starting one float further on means that block and block + 1 cannot both be 16-byte
      // aligned. The minimum now sits at both ends of the four values.
      r->filter_minmax(out, block + 1, 4, &mn, &mx);
      EXPECT_EQ(mn, -1.0f);
      EXPECT_EQ(mx, 5.0f);
      auto k = make<float[2]>(0.01);
      const float pairs[3][2] = {{1, 4}, {2, -3}, {0, 7}};
      float kmn[2], kmx[2], kout[3][2];
      k->filter_minmax(kout, pairs, 3, &kmn, &kmx);
      EXPECT_EQ(kmn[0], 0.0f) << f.name;
      EXPECT_EQ(kmn[1], -3.0f) << f.name;
      EXPECT_EQ(kmx[0], 2.0f) << f.name;
      EXPECT_EQ(kmx[1], 7.0f) << f.name;
      // Both components run the recurrence with the same a and b.
      EXPECT_EQ(kout[0][0], k->a * 1.0f);
      EXPECT_EQ(kout[0][1], k->a * 4.0f);
      EXPECT_EQ(kout[2][1], k->a * 7.0f + k->b * kout[1][1]);
    });
  }
}

// Every operation of both types over one input, split into blocks as given.
struct results {
  // With n complex samples, filtered and subtracted hold n real values and then n pairs; in_place
  // holds n pairs. extremes grows by 10 floats per block, and states ends with 3 real values and 3
  // pairs.
  std::vector<float> filtered, subtracted, in_place, extremes, states;
};

results run_everything(const std::vector<float>& x, const std::vector<size_t>& blocks) {
  results r;
  // One filter per operation, as each must carry its own state from block to block. The block
  // sizes have to add up to n, or the tail of the outputs stays unprocessed.
  auto fr = make<float>(0.003), sr = make<float>(0.003), ur = make<float>(0.003);
  auto fc = make<float[2]>(0.01), sc = make<float[2]>(0.01), ic = make<float[2]>(0.01);
  const size_t n = x.size() / 2;  // complex samples; the real ones use the first n values
  r.filtered.resize(n + 2 * n);
  // Subtraction works on what the buffer already holds, so both sections start as copies of their
  // inputs.
  r.subtracted.assign(x.begin(), x.begin() + n);
  r.subtracted.resize(3 * n);
  std::copy(x.begin(), x.end(), r.subtracted.begin() + n);
  r.in_place.assign(x.begin(), x.end());
  size_t at = 0;
  for (size_t b : blocks) {
    float mn, mx, cmn[2], cmx[2];
    fr->filter_minmax(r.filtered.data() + at, x.data() + at, b, &mn, &mx);
    r.extremes.insert(r.extremes.end(), {mn, mx});
    sr->subtract_lowpass(r.subtracted.data() + at, x.data() + at, b);
    ur->update(x.data() + at, b);
    // at counts samples. The cast comes before the addition, so here it moves by pairs, while the
    // real pointers above move by single floats.
    auto* xc = reinterpret_cast<const float(*)[2]>(x.data()) + at;
    fc->filter(reinterpret_cast<float(*)[2]>(r.filtered.data() + n) + at, xc, b);
    sc->subtract_lowpass_minmax(reinterpret_cast<float(*)[2]>(r.subtracted.data() + n) + at, xc, b, &cmn, &cmx);
    r.extremes.insert(r.extremes.end(), {cmn[0], cmn[1], cmx[0], cmx[1]});
    auto* io = reinterpret_cast<float(*)[2]>(r.in_place.data()) + at;
    ic->subtract_lowpass_minmax(io, io, b, &cmn, &cmx);
    r.extremes.insert(r.extremes.end(), {cmn[0], cmn[1], cmx[0], cmx[1]});
    at += b;
  }
  float s, c[2];
  // update writes no samples, so the final state is the sole evidence of what ur did.
  for (auto* p : {fr.get(), sr.get(), ur.get()}) {
    p->get_state(&s);
    r.states.push_back(s);
  }
  for (auto* p : {fc.get(), sc.get(), ic.get()}) {
    p->get_state(&c);
    r.states.insert(r.states.end(), {c[0], c[1]});
  }
  return r;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  // Comparing bytes tells -0 from +0, which == would not. The size check comes first so that
  // memcmp cannot read past the shorter vector.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(Iir1, VariantsAndBlockSplitsGiveIdenticalBits) {
  std::mt19937 rng(31);
  std::normal_distribution<float> d(0.5f, 2.0f);
  std::vector<float> x(2 * 3000);
  for (auto& v : x) v = d(rng);
  results ref;
  {
    // Confined to its own scope so that the forced portable variant serves the reference run
    // alone.
    forced_features forced(0);
    ref = run_everything(x, {3000});
  }
  // The portable form against the recurrence written out here.
  float y = 0.0f;
  // Repeats the filter's own rounding: the exponential in double, then b as a float, then a from
  // that float. Any other order could change the last bits and break the exact comparison.
  const float b = float(std::exp(0.003 * -2.0 * 3.141592653589793)), a = 1.0f - b;
  for (size_t i = 0; i < 3000; ++i) {
    y = a * x[i] + b * y;
    ASSERT_EQ(ref.filtered[i], y) << i;
  }
  for (const auto& f : iir_forms) {
    run_form(f, [&] {
      const results whole = run_everything(x, {3000});
      EXPECT_TRUE(same_bits(whole.filtered, ref.filtered)) << f.name;
      EXPECT_TRUE(same_bits(whole.subtracted, ref.subtracted)) << f.name;
      EXPECT_TRUE(same_bits(whole.in_place, ref.in_place)) << f.name;
      EXPECT_TRUE(same_bits(whole.states, ref.states)) << f.name;
      EXPECT_TRUE(same_bits(whole.extremes, ref.extremes)) << f.name;
      // The blocks start at 0, 1000, 1001 and 2000, which covers a one-sample call and an odd
      // offset. extremes is left out of the comparison because four blocks record 40 floats
      // against 10 for the whole.
      const results split = run_everything(x, {1000, 1, 999, 1000});
      EXPECT_TRUE(same_bits(split.filtered, ref.filtered)) << f.name;
      EXPECT_TRUE(same_bits(split.subtracted, ref.subtracted)) << f.name;
      EXPECT_TRUE(same_bits(split.in_place, ref.in_place)) << f.name;
      EXPECT_TRUE(same_bits(split.states, ref.states)) << f.name;
    });
  }
}

TEST(Iir1, SetCutoffKeepsTheState) {
  auto r = make<float>(0.1);
  const float x[4] = {1, 2, 3, 4};
  // Gives the filter a nonzero state; from zero, a cutoff change that cleared the state would go
  // unnoticed.
  r->update(x, 4);
  float before, after;
  r->get_state(&before);
  r->set_cutoff(0.001);
  r->get_state(&after);
  EXPECT_EQ(before, after);
  EXPECT_EQ(r->b, float(std::exp(0.001 * -2.0 * 3.141592653589793)));
}

}  // namespace

/*
 * Compares the noise generators with a plain second implementation of the same xorshift32 streams,
 * form by form. The factory picks a variant from cpu_features, so a test forces that byte first,
 * builds a generator with make, and checks its fills against the model's lanes or fixed numbers.
 * Generators keep state: a fill goes on where the last one stopped, and seed restarts the stream.
 * run_form may call its lambda several times, so the lambdas build their generators afresh.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <typeinfo>

#include "dsp/noise_generator.h"
#include "primitives_test_support.h"

namespace {

using namespace primitives_test;

// The bytes are cumulative because run_form needs the machine to have each bit named. The avx2
// entry also holds the sse2 bit, so code telling forms apart must test avx2 first.
const form noise_forms[] = {
    {"generic", 0},
    {"sse2", sse_to_sse2},
    {"avx", up_to_avx},
    {"avx2", up_to_avx | cpu_avx2},
};
[[maybe_unused]] const bool listed = list_forms("NoiseGenerator", noise_forms);

// The variant is chosen from cpu_features during this call, so the wanted features must already be
// forced.
noise_generator::ptr make(uint32_t seed) {
  noise_generator::ptr g;
  make_noise_generator(g, seed);
  return g;
}

// Independent model of the generators: lane streams and the order in which a step's values
// are written, as the variants are specified.
struct model {
  std::vector<uint32_t> lanes;
  int group;  // lanes per group: 1 for the portable form
  explicit model(const form& f, uint32_t seed) {
    const int n = (f.features & cpu_avx2) ? 32 : (f.features & cpu_sse2) ? 16 : 1;
    group = n == 32 ? 8 : n == 16 ? 4 : 1;
    const uint32_t s = seed ? seed : 74565;
    // Lane k starts at s + k in wrapping 32-bit arithmetic, and a start of 0 is replaced because a
    // step maps 0 to 0. With s = 0xFFFFFFF1, lane 15 comes to 0 and starts at 74565.
    for (int k = 0; k < n; ++k) lanes.push_back(s + uint32_t(k) ? s + uint32_t(k) : 74565);
  }
  static uint32_t step(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
  // Lane indices in the order of one step's int16 values.
  std::vector<int> int16_order() const {
    std::vector<int> order;
    if (group != 8) {
      for (int k = 0; k < int(lanes.size()); ++k) order.push_back(k);
      return order;
    }
    // With 8-lane groups, halves of two groups interleave: lanes 0-3, 8-11, 4-7, 12-15, then
    // 16-19, 24-27, 20-23, 28-31. That is the order a 256-bit pack instruction leaves, since it
    // works on each 128-bit half separately.
    for (int pair : {0, 2})
      for (int half : {0, 4})
        for (int g : {pair, pair + 1})
          for (int e = 0; e < 4; ++e) order.push_back(8 * g + half + e);
    return order;
  }
  // Advances the stored lanes, so one model can follow just one fill sequence. The flag changes
  // the output order, not the streams.
  std::vector<uint32_t> next_states(bool int16) {
    for (auto& x : lanes) x = step(x);
    std::vector<uint32_t> out;
    if (int16) {
      for (int k : int16_order()) out.push_back(lanes[k]);
    } else {
      out = lanes;
    }
    return out;
  }
};

TEST(NoiseGenerator, FactoryPicksTheVariantByFeatures) {
  struct Case {
    uint8_t features;
    const std::type_info& variant;
  } cases[] = {
      {0, typeid(noise_generator::generic)},
      {cpu_mmx | cpu_sse, typeid(noise_generator::generic)},
      {sse_to_sse2, typeid(noise_generator::sse2)},
      {up_to_sse3, typeid(noise_generator::sse2)},
      {up_to_avx, typeid(noise_generator::avx)},
      {up_to_avx | cpu_avx2, typeid(noise_generator::avx2)},
  };
  for (const auto& c : cases) {
    forced_features forced(c.features);
    auto g = make(1);
    ASSERT_TRUE(g);
    EXPECT_TRUE(typeid(*g) == c.variant) << int(c.features);
  }
}

TEST(NoiseGenerator, PortableSequenceIsXorshift32) {
  forced_features forced(0);
  auto g = make(1);
  int32_t v[5];
  g->fill_int32(v, 5, 0);
  // Marsaglia's xorshift32 (13, 17, 5) from 1.
  const int32_t expected[5] = {270369, 67634689, -1647531835, 307599695, -1896278063};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], expected[i]) << i;
  // Seed 0 stands for 0x12345, whose first step is 0xA95BBF51.
  g->seed(0);
  g->fill_int32(v, 1, 0);
  EXPECT_EQ(uint32_t(v[0]), 0xA95BBF51u);
  g->seed(74565);
  int32_t w;
  g->fill_int32(&w, 1, 0);
  EXPECT_EQ(w, v[0]);
}

TEST(NoiseGenerator, EveryVariantWritesItsLanesInTheSpecifiedOrder) {
  // The high seeds move the wrap to 0 between lanes: 0xFFFFFFF1 puts it at lane 15, the last of
  // 16, 0xFFFFFFF0 at lane 16, and 0xFFFFFFE1 at lane 31, the last of 32.
  const uint32_t seeds[] = {1, 0, 0xDEADBEEF, 0xFFFFFFF1, 0xFFFFFFF0, 0xFFFFFFE1};
  for (const auto& f : noise_forms) {
    for (uint32_t seed : seeds) {
      for (uint32_t shift : {0u, 10u, 15u, 31u}) {
        run_form(f, [&] {
          SCOPED_TRACE(std::string(f.name) + " seed " + std::to_string(seed) + " shift " + std::to_string(shift));
          auto g = make(seed);
          model m32(f, seed), m16(f, seed);
          aligned_vector<int32_t> v32(96);
          aligned_vector<int16_t> v16(96);
          g->fill_int32(v32.data(), 96, shift);
          size_t at = 0;
          while (at < 96) {
            for (uint32_t x : m32.next_states(false)) {
              if (at == 96) break;
              ASSERT_EQ(v32[at], int32_t(x) >> shift) << at;
              ++at;
            }
          }
          g = make(seed);
          g->fill_int16(v16.data(), 96, shift);
          at = 0;
          while (at < 96) {
            for (uint32_t x : m16.next_states(true)) {
              if (at == 96) break;
              // Adding 32768 rounds to the upper 16 bits. The sum is unsigned because it can pass
              // INT32_MAX: at shift 0, 0x7FFFFFFF becomes 0x80007FFF and the result wraps to
              // -32768 instead of saturating.
              const int32_t scaled = int32_t(uint32_t(int32_t(x) >> shift) + 32768u) >> 16;
              ASSERT_EQ(v16[at], int16_t(scaled)) << at;
              ++at;
            }
          }
        });
      }
    }
  }
}

TEST(NoiseGenerator, ALaneSeedThatComesOutZeroIsReplaced) {
  // Seed 2^32 - 1 makes lane 1 start at 0, where xorshift32 would stay for ever.
  for (const auto& f : noise_forms) {
    if (!(f.features & cpu_sse2)) continue;
    run_form(f, [&] {
      auto g = make(0xFFFFFFFF);
      aligned_vector<int32_t> v(32 * 8);
      g->fill_int32(v.data(), v.size(), 0);
      const size_t lanes = (f.features & cpu_avx2) ? 32 : 16;
      bool zero_lane_moved = false;
      for (size_t i = 1; i < v.size(); i += lanes) zero_lane_moved |= v[i] != 0;
      EXPECT_TRUE(zero_lane_moved) << f.name;
      EXPECT_EQ(uint32_t(v[1]), 0xA95BBF51u) << f.name;  // the first step of 0x12345
    });
  }
}

TEST(NoiseGenerator, ValuesStayInTheirRanges) {
  for (const auto& f : noise_forms) {
    run_form(f, [&] {
      auto g = make(12345);
      aligned_vector<int16_t> v16(65536);
      aligned_vector<int32_t> v32(65536);
      g->fill_int16(v16.data(), v16.size(), 10);
      g->fill_int32(v32.data(), v32.size(), 15);
      int lo16 = 0, hi16 = 0, lo32 = 0, hi32 = 0;
      for (auto x : v16) lo16 = std::min<int>(lo16, x), hi16 = std::max<int>(hi16, x);
      for (auto x : v32) lo32 = std::min<int>(lo32, x), hi32 = std::max<int>(hi32, x);
      // Shift 10 leaves -2097152 to 2097151. Rounded to the upper 16 bits, the ends become -32 and
      // 32. About one value in 128 lands on each end, so 65536 values reach both.
      EXPECT_EQ(lo16, -32) << f.name;
      EXPECT_EQ(hi16, 32) << f.name;
      EXPECT_GE(lo32, -65536) << f.name;
      EXPECT_LE(hi32, 65535) << f.name;
      EXPECT_LT(lo32, -65000) << f.name;  // the whole range is used
      EXPECT_GT(hi32, 65000) << f.name;
    });
  }
}

TEST(NoiseGenerator, SameSeedRepeatsTheSequenceAndSse2EqualsAvx) {
  aligned_vector<int16_t> first(1024), again(1024), sse(1024), avx(1024);
  for (const auto& f : noise_forms) {
    run_form(f, [&] {
      auto a = make(99), b = make(99);
      a->fill_int16(first.data(), first.size(), 0);
      b->fill_int16(again.data(), again.size(), 0);
      EXPECT_EQ(first, again) << f.name;
      a->seed(99);
      a->fill_int16(again.data(), again.size(), 0);
      EXPECT_EQ(first, again) << f.name;
      if (f.features == sse_to_sse2) sse = first;
      if (f.features == up_to_avx) avx = first;
    });
  }
  EXPECT_EQ(sse, avx);
}

TEST(NoiseGenerator, BlocksContinueTheStreamAndCountsOutsideWholeStepsStayInTheBuffer) {
  for (const auto& f : noise_forms) {
    run_form(f, [&] {
      auto a = make(7), b = make(7);
      aligned_vector<int32_t> whole(256), split(256);
      a->fill_int32(whole.data(), 256, 3);
      // 64 is a multiple of 1, 16 and 32 lanes, so each block ends on a step boundary, and its 256
      // bytes keep the next pointer 32-byte aligned.
      for (size_t at = 0; at < 256; at += 64) b->fill_int32(split.data() + at, 64, 3);
      EXPECT_EQ(whole, split) << f.name;
      // Out of contract: 5 values must not touch the rest of the buffer.
      aligned_vector<int32_t> guard(64, 0x5A5A5A5A);
      aligned_vector<int16_t> guard16(64, 0x5A5A);
      a->fill_int32(guard.data(), 5, 0);
      a->fill_int16(guard16.data(), 5, 0);
      for (size_t i = 5; i < 64; ++i) {
        EXPECT_EQ(guard[i], 0x5A5A5A5A) << f.name << " " << i;
        EXPECT_EQ(guard16[i], 0x5A5A) << f.name << " " << i;
      }
    });
  }
}

TEST(NoiseGenerator, FactorySeedsFromTheTickCount) {
  forced_features forced(sse_to_sse2);
  const DWORD before = GetTickCount();
  noise_generator::ptr g;
  make_noise_generator(g);
  const DWORD after = GetTickCount();
  ASSERT_TRUE(g);
  aligned_vector<int32_t> v(32), w(32);
  g->fill_int32(v.data(), 32, 0);
  bool matched = false;
  // The factory's tick lies between before and after, so a seed in that range must reproduce the
  // fill. Comparing with != keeps the loop right if the tick count wraps to 0 in between.
  for (DWORD t = before; t != after + 1 && !matched; ++t) {
    auto h = make(t);
    h->fill_int32(w.data(), 32, 0);
    matched = v == w;
  }
  EXPECT_TRUE(matched);
}

}  // namespace

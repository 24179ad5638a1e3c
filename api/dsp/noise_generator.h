// Uniform pseudo-random integer samples for the demo receiver's simulated noise: the
// xorshift32 generator (shifts 13, 17, 5), one stream in the portable form, 16 or 32
// independent lanes seeded with consecutive values in the vector forms.
//
// Caller contract of the vector forms: shift 0..31, count a multiple of 32, dst aligned to
// 32 bytes. The portable form takes any count and alignment and the shift modulo 32.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace noise_generator {

// The objects hold no resources and have no virtual destructor: owners free the memory.
class ng {
 public:
  // Each value: the signed state after one step, shifted right arithmetically by shift.
  virtual void fill_int32(int32_t* dst, size_t count, uint32_t shift) = 0;
  // Each value: ((signed state >> shift) + 32768) >> 16 in 32-bit wrap-around arithmetic.
  virtual void fill_int16(int16_t* dst, size_t count, uint32_t shift) = 0;
  // 0 stands for 0x12345; lane k of a vector form starts at seed + k.
  virtual void seed(uint32_t seed) = 0;

 protected:
  ~ng() = default;
};

// The seed that replaces 0, which xorshift32 would never leave.
constexpr uint32_t zero_seed = 0x12345;

class generic : public ng {
 public:
  void fill_int32(int32_t* dst, size_t count, uint32_t shift) override;
  void fill_int16(int16_t* dst, size_t count, uint32_t shift) override;
  void seed(uint32_t seed) override;

 protected:
  uint32_t state;
};

// 16 lanes in 4 groups of 4, group by group.
class sse2 : public ng {
 public:
  void fill_int32(int32_t* dst, size_t count, uint32_t shift) override;
  void fill_int16(int16_t* dst, size_t count, uint32_t shift) override;
  void seed(uint32_t seed) override;

 protected:
  uint32_t lanes[16];
};

// sse2's computation in the AVX encoding: identical output.
class avx : public sse2 {
 public:
  void fill_int32(int32_t* dst, size_t count, uint32_t shift) override;
  void fill_int16(int16_t* dst, size_t count, uint32_t shift) override;
};

// 32 lanes in 4 groups of 8.
class avx2 : public ng {
 public:
  void fill_int32(int32_t* dst, size_t count, uint32_t shift) override;
  void fill_int16(int16_t* dst, size_t count, uint32_t shift) override;
  void seed(uint32_t seed) override;

 protected:
  uint32_t lanes[32];
};

// Lane k gets seed + k; a lane that comes out 0 gets zero_seed instead (it would stay 0).
void seed_lanes(uint32_t* lanes, int count, uint32_t seed);

struct deleter {
  void operator()(ng* g) const noexcept;
};
using ptr = std::unique_ptr<ng, deleter>;

}  // namespace noise_generator

// Fills `out` with a new generator of the variant for cpu_features seeded with
// GetTickCount (null when memory runs out).
void make_noise_generator(noise_generator::ptr& out);
// The same with a given seed.
void make_noise_generator(noise_generator::ptr& out, uint32_t seed);

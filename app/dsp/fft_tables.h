// Lookup tables of the FFT, shared by block size through one process-wide cache, and the
// log2 table behind every dB conversion of the library.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>

// L[i] = log2(1 + i/512), i = 0..512; filled by InitDspTables.
extern float Log2Table[513];
// Tables that InitDspTables fills beside the log2 table; nothing in the system reads them.
extern float CosTable1000[1001];
extern float SinTable1000[1001];
extern float NegSinTable1000[1001];
extern double Log2TableDouble[513];

void InitDspTables();

class TFFTTableCache {
 public:
  enum Kind { kComplexBitReversal, kRealBitReversal, kRealTwiddles, kTwiddles, kKinds };

  // The process's one cache.
  static TFFTTableCache& Instance();

  // Each get returns the table for N (adding a user) or null when memory runs out, or when N
  // is no power of two from 16 on; each is paired with one release of the same kind and size.
  const uint32_t* GetComplexBitReversal(uint32_t N);  // N entries: 2 * rev(i)
  const uint32_t* GetRealBitReversal(uint32_t N);     // N/2 entries: 2 * rev(k)
  // N/2 pairs (-sin, cos) of 2 pi k / N, then the pass twiddles of the N/2-point transform
  // of sign - (RealPassTwiddles).
  const float* GetRealTwiddles(uint32_t N);
  // N/4 pairs e^(2 pi i rev(p) / N), then the pass twiddles of the N-point transform of
  // sign + (PassTwiddles).
  const float* GetTwiddles(uint32_t N);
  void ReleaseComplexBitReversal(uint32_t N);
  void ReleaseRealBitReversal(uint32_t N);
  void ReleaseRealTwiddles(uint32_t N);
  void ReleaseTwiddles(uint32_t N);

  // Users of one table, 0 when it is not built.
  uint32_t Users(Kind kind, uint32_t N);

  TFFTTableCache();
  ~TFFTTableCache();
  TFFTTableCache(const TFFTTableCache&) = delete;
  TFFTTableCache& operator=(const TFFTTableCache&) = delete;

 private:
  struct Block;
  void* Get(Kind kind, uint32_t N);
  void Release(Kind kind, uint32_t N);

  CRITICAL_SECTION lock_;
  std::map<uint32_t, Block*> maps_[kKinds];
};

// rev_b(i): the lowest b bits of i reversed.
static inline uint32_t ReverseBits(uint32_t i, uint32_t b) {
  uint32_t r = 0;
  for (uint32_t k = 0; k < b; ++k) r |= ((i >> k) & 1u) << (b - 1 - k);
  return r;
}
static inline uint32_t Log2Of(uint32_t n) {
  uint32_t b = 0;
  while ((1u << b) < n) ++b;
  return b;
}

// Pass twiddles: the factors of the vector FFT kernels in the order their passes read them.
// An n-point transform of bit-reversed values runs a first pass without table (radix 4 over
// neighbours when log2 n is even, radix 2 and 4 over eight neighbours when it is odd), then
// radix-4 passes of span s = 4 or 8, times 4 up to n/4. Pass s (L = 4 s) holds for every
// pair of offsets q, q+1 in its groups three factors, e^(sign 2 pi i m q / L) for the
// second, third and fourth quarter of the group (m = 2, 1, 3: the quarters hold the parts of
// the bit-reversed input in the order 0, 2, 1, 3), each as two vectors: the real parts
// (re_q, re_q, re_q+1, re_q+1) and the signed imaginary parts (-im_q, im_q, -im_q+1, im_q+1),
// so that a value pair times its factors is one multiply, a swap, one multiply and one add.
static inline uint32_t FirstPassTwiddledSpan(uint32_t n) { return (Log2Of(n) & 1) ? 8u : 4u; }
static inline uint64_t PassTwiddleFloats(uint32_t n) {
  uint64_t floats = 0;
  for (uint32_t s = FirstPassTwiddledSpan(n); s <= n / 4; s *= 4) floats += 12ull * s;
  return floats;
}
static inline const float* PassTwiddles(const float* twiddles, uint32_t N) { return twiddles + N / 2; }
static inline const float* RealPassTwiddles(const float* realTwiddles, uint32_t N) {
  return realTwiddles + N;
}

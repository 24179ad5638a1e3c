#include "dsp/fft_tables.h"

#include <malloc.h>

#include <cmath>
#include <cstring>
#include <new>

float Log2Table[513];
float CosTable1000[1001];
float SinTable1000[1001];
float NegSinTable1000[1001];
double Log2TableDouble[513];

void InitDspTables() {
  for (int i = 0; i <= 512; ++i) {
    const double l = std::log(1.0 + i / 512.0) * 1.4426950408889634;
    Log2Table[i] = float(l);
    Log2TableDouble[i] = l;
  }
  const double pi = 3.14159265358979323846;
  for (int j = 0; j <= 1000; ++j) {
    const double a = 2.0 * pi * j / 1000.0;
    CosTable1000[j] = float(std::cos(a));
    SinTable1000[j] = float(std::sin(a));
    NegSinTable1000[j] = float(-std::sin(a));
  }
}

// A block: the user count, then (16-byte aligned, for the vector kernels) the table.
struct TFFTTableCache::Block {
  uint32_t count;
  uint32_t reserved[3];
  unsigned char* table() { return reinterpret_cast<unsigned char*>(this + 1); }
};
static_assert(sizeof(uint32_t) * 4 == 16, "table behind a 16-byte header");

TFFTTableCache& TFFTTableCache::Instance() {
  // Built on first use and never destroyed, so spectrum objects that outlive static
  // destruction order can still release their tables.
  static TFFTTableCache* cache = new TFFTTableCache;
  return *cache;
}

TFFTTableCache::TFFTTableCache() { InitializeCriticalSection(&lock_); }

TFFTTableCache::~TFFTTableCache() {
  for (auto& m : maps_) {
    for (auto& e : m) _aligned_free(e.second);
    m.clear();
  }
  DeleteCriticalSection(&lock_);
}

namespace {

// Bytes of a table, in 64 bits: for the largest sizes they exceed the address range, and a
// count that wrapped around would get a block too small for the table built into it.
uint64_t TableBytes(TFFTTableCache::Kind kind, uint32_t N) {
  switch (kind) {
    case TFFTTableCache::kComplexBitReversal: return uint64_t(N) * 4;
    case TFFTTableCache::kRealBitReversal: return uint64_t(N / 2) * 4;
    case TFFTTableCache::kRealTwiddles: return (uint64_t(N) + PassTwiddleFloats(N / 2)) * 4;
    default: return (uint64_t(N / 2) + PassTwiddleFloats(N)) * 4;
  }
}

// The pass twiddles of an n-point transform of the given sign (layout in fft_tables.h),
// each factor from its exact angle in double precision.
void BuildPassTwiddles(float* t, uint32_t n, int sign) {
  const double pi = 3.14159265358979323846;
  const uint32_t quarters[3] = {2, 1, 3};
  for (uint32_t s = FirstPassTwiddledSpan(n); s <= n / 4; s *= 4) {
    const uint32_t L = 4 * s;
    for (uint32_t q = 0; q < s; q += 2) {
      for (uint32_t m : quarters) {
        for (uint32_t k = 0; k < 2; ++k) {
          const double a = sign * 2.0 * pi * double((m * (q + k)) % L) / L;
          const float re = float(std::cos(a)), im = float(std::sin(a));
          t[2 * k] = t[2 * k + 1] = re;
          t[4 + 2 * k] = -im;
          t[4 + 2 * k + 1] = im;
        }
        t += 8;
      }
    }
  }
}

void BuildTable(TFFTTableCache::Kind kind, uint32_t N, unsigned char* table) {
  switch (kind) {
    case TFFTTableCache::kComplexBitReversal: {
      auto* t = reinterpret_cast<uint32_t*>(table);
      const uint32_t b = Log2Of(N);
      for (uint32_t i = 0; i < N; ++i) t[i] = 2 * ReverseBits(i, b);
      break;
    }
    case TFFTTableCache::kRealBitReversal: {
      auto* t = reinterpret_cast<uint32_t*>(table);
      const uint32_t b = Log2Of(N / 2);
      for (uint32_t k = 0; k < N / 2; ++k) t[k] = 2 * ReverseBits(k, b);
      break;
    }
    case TFFTTableCache::kRealTwiddles: {
      auto* t = reinterpret_cast<float*>(table);
      // The angle accumulates in extended precision; each value is rounded once.
      const long double step = 2.0L * 3.14159265358979323846264338327950288L / N;
      long double theta = 0.0L;
      for (uint32_t k = 0; k < N / 2; ++k) {
        t[2 * k] = float(-sinl(theta));
        t[2 * k + 1] = float(cosl(theta));
        theta += step;
      }
      BuildPassTwiddles(t + N, N / 2, -1);
      break;
    }
    default: {
      auto* w = reinterpret_cast<float*>(table);
      const uint32_t nw = N / 2, nwh = N / 4;
      const double delta = (3.14159265358979323846 / 4.0) / nwh;
      w[0] = 1.0f;
      w[1] = 0.0f;
      w[nwh] = w[nwh + 1] = float(std::cos(3.14159265358979323846 / 4.0));
      for (uint32_t j = 2; j + 2 <= nwh; j += 2) {
        const double c = std::cos(j * delta), s = std::sin(j * delta);
        w[j] = float(c);
        w[j + 1] = float(s);
        w[nw - j] = float(s);
        w[nw - j + 1] = float(c);
      }
      // Pair p holds e^(2 pi i p / N) so far; the FFT reads it in bit-reversed order.
      const uint32_t pairs = N / 4, b = Log2Of(pairs);
      for (uint32_t p = 0; p < pairs; ++p) {
        const uint32_t r = ReverseBits(p, b);
        if (p < r) {
          std::swap(w[2 * p], w[2 * r]);
          std::swap(w[2 * p + 1], w[2 * r + 1]);
        }
      }
      BuildPassTwiddles(w + N / 2, N, +1);
      break;
    }
  }
}

}  // namespace

void* TFFTTableCache::Get(Kind kind, uint32_t N) {
  EnterCriticalSection(&lock_);
  void* result = nullptr;
  auto& m = maps_[kind];
  auto it = m.find(N);
  if (it != m.end()) {
    ++it->second->count;
    result = it->second->table();
  } else {
    // The tables exist for the block sizes of the spectrum, powers of two from 16; any other
    // size, or one whose table exceeds the address range, gets no table, like a failed
    // allocation.
    const uint64_t bytes = sizeof(Block) + TableBytes(kind, N);
    const bool buildable = N >= 16 && (N & (N - 1)) == 0 && bytes <= SIZE_MAX;
    auto* block = buildable ? static_cast<Block*>(_aligned_malloc(size_t(bytes), 16)) : nullptr;
    if (block) {
      BuildTable(kind, N, block->table());
      block->count = 1;
      try {
        m.emplace(N, block);
        result = block->table();
      } catch (const std::bad_alloc&) {
        _aligned_free(block);
      }
    }
  }
  LeaveCriticalSection(&lock_);
  return result;
}

void TFFTTableCache::Release(Kind kind, uint32_t N) {
  EnterCriticalSection(&lock_);
  auto& m = maps_[kind];
  auto it = m.find(N);
  if (it != m.end() && --it->second->count == 0) {
    _aligned_free(it->second);
    m.erase(it);
  }
  LeaveCriticalSection(&lock_);
}

uint32_t TFFTTableCache::Users(Kind kind, uint32_t N) {
  EnterCriticalSection(&lock_);
  auto it = maps_[kind].find(N);
  const uint32_t n = it == maps_[kind].end() ? 0 : it->second->count;
  LeaveCriticalSection(&lock_);
  return n;
}

const uint32_t* TFFTTableCache::GetComplexBitReversal(uint32_t N) {
  return static_cast<const uint32_t*>(Get(kComplexBitReversal, N));
}
const uint32_t* TFFTTableCache::GetRealBitReversal(uint32_t N) {
  return static_cast<const uint32_t*>(Get(kRealBitReversal, N));
}
const float* TFFTTableCache::GetRealTwiddles(uint32_t N) {
  return static_cast<const float*>(Get(kRealTwiddles, N));
}
const float* TFFTTableCache::GetTwiddles(uint32_t N) {
  return static_cast<const float*>(Get(kTwiddles, N));
}
void TFFTTableCache::ReleaseComplexBitReversal(uint32_t N) { Release(kComplexBitReversal, N); }
void TFFTTableCache::ReleaseRealBitReversal(uint32_t N) { Release(kRealBitReversal, N); }
void TFFTTableCache::ReleaseRealTwiddles(uint32_t N) { Release(kRealTwiddles, N); }
void TFFTTableCache::ReleaseTwiddles(uint32_t N) { Release(kTwiddles, N); }

// 32-byte aligned blocks for the vector families' coefficients, histories and transforms.
#pragma once
#include <cstddef>
#include <cstdlib>
#ifdef _WIN32
#include <malloc.h>
#endif

inline void* aligned_block(size_t bytes) {
#ifdef _WIN32
  return _aligned_malloc(bytes ? bytes : 1, 32);
#else
  return std::aligned_alloc(32, (bytes + 31) & ~size_t(31));
#endif
}

inline void free_aligned_block(void* p) {
#ifdef _WIN32
  _aligned_free(p);
#else
  std::free(p);
#endif
}

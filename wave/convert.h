// Sample converters (one sample type into another, per channel count) and frame copiers.
// Every routine may run in place: widening ones walk from the last frame to the first.
#pragma once
#include <cstdint>

#include "mlvwave.h"

namespace mlv {

typedef void (*ConvertFn)(void* dst, const void* src, uint32_t frames);

// Sample type index: 0 int16, 1 int24, 2 int32, 3 float32.
enum : uint32_t { kInt16 = 0, kInt24 = 1, kInt32 = 2, kFloat32 = 3 };

struct ConverterEntry {
  ConvertFn routine;
  uint32_t src_frame;
  uint32_t dst_frame;
};

// Entry (channels - 1) x 16 + src x 4 + dst; channels 1 or 2 only.
const ConverterEntry& converter(uint32_t channels, uint32_t src, uint32_t dst);
ConvertFn SelectFrameCopy(uint32_t frameSize);  // null for sizes without a copier

// Index of a descriptor's sample type; ~0u when it has none.
uint32_t type_index(SampleFormat f);
// Index of a SampleType; ~0u for combinations the library does not handle.
uint32_t type_index(const SampleType& t);

}  // namespace mlv

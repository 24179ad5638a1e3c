// RIFF WAVE headers as this system writes them: 44 bytes, or 68 (extensible) for integer
// samples above 16 bits.
#pragma once
#include <cstdint>
#include <cstring>

#include "mlvwave.h"

namespace mlv {

extern const uint8_t kPcmSubFormat[16];    // {00000001-0000-0010-8000-00AA00389B71}
extern const uint8_t kFloatSubFormat[16];  // {00000003-0000-0010-8000-00AA00389B71}

inline void put16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
inline void put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
inline void put64(uint8_t* p, uint64_t v) { memcpy(p, &v, 8); }
inline uint16_t get16(const uint8_t* p) { uint16_t v; memcpy(&v, p, 2); return v; }
inline uint32_t get32(const uint8_t* p) { uint32_t v; memcpy(&v, p, 4); return v; }
inline uint64_t get64(const uint8_t* p) { uint64_t v; memcpy(&v, p, 8); return v; }

// Fills h (68 bytes of room) and returns the header length, sizes as while writing.
uint32_t make_wav_header(SampleFormat f, uint8_t* h);
// Header with the final sizes for a file of fileSize bytes.
void set_wav_sizes(uint8_t* h, uint32_t headerLength, uint64_t fileSize);

}  // namespace mlv

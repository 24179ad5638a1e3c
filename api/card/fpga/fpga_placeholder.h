/* The configuration image this build embeds for the card's programmable logic. The card's
   own bitstream is its maker's; in its place the build generates this deterministic image
   of the same size, so the whole path (resource, unpacking, upload) runs as with the real
   one. Plain C: the packing tool on the build host and the tests both include it. */
#ifndef HALVEX_FPGA_PLACEHOLDER_H
#define HALVEX_FPGA_PLACEHOLDER_H

#include <stddef.h>
#include <stdint.h>

#define FPGA_IMAGE_SIZE 718569u
/* Build time recorded in the resource: fixed, so that every build embeds the same bytes. */
#define FPGA_IMAGE_BUILD_TIME 1700000000u

/* A raw bitstream's shape: a preamble of 0xFF, then frames that are mostly zero with
   scattered set bytes. */
static inline void fpga_placeholder_fill(uint8_t* out, size_t size) {
  uint32_t state = 0x48564C58u;
  for (size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    if (i < 64)
      out[i] = 0xFF;
    else
      out[i] = (state & 15u) == 0 ? (uint8_t)(state >> 24) : 0;
  }
}

#endif

/* Build-host tool: writes the card's FPGA image resource, that is the u64 build time, the
   13-byte LZMA-alone header (properties 0x5D, 1 MiB dictionary, the size) and the stream.
   Usage: fpga_pack <output file> */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "LzmaEnc.h"
#include "fpga_placeholder.h"

static void* alloc_fn(void* p, size_t size) {
  (void)p;
  return size ? malloc(size) : NULL;
}
static void free_fn(void* p, void* address) {
  (void)p;
  free(address);
}
static ISzAlloc allocator = {alloc_fn, free_fn};

/* Stores the low byte first whatever the host's byte order: 718569 (0x0AF6E9) becomes E9 F6 0A and
   five zero bytes. */
static void put_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fpga_pack <output>\n");
    return 2;
  }
  const size_t size = FPGA_IMAGE_SIZE;
  uint8_t* image = malloc(size);
  /* Leaves room for data that does not compress: 718569 + 359284 + 4096 = 1081949 bytes, besides
     the 21 header bytes. */
  size_t capacity = size + size / 2 + 4096;
  uint8_t* packed = malloc(21 + capacity);
  if (!image || !packed) return 1;
  fpga_placeholder_fill(image, size);

  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 9;
  props.dictSize = 1u << 20;
  props.lc = 3;
  props.lp = 0;
  props.pb = 2;
  SizeT packed_size = capacity;
  SizeT props_size = LZMA_PROPS_SIZE;
  /* The stream goes to offset 21 and the 5 property bytes to offset 8, leaving bytes 0 to 7 for
     the build time and 13 to 20 for the unpacked size. */
  SRes result = LzmaEncode(packed + 21, &packed_size, image, size, &props, packed + 8,
                           &props_size, 0, NULL, &allocator, &allocator);
  if (result != SZ_OK || props_size != 5 || packed[8] != 0x5D) {
    fprintf(stderr, "fpga_pack: encoder failed (%d)\n", result);
    return 1;
  }
  put_u64(packed, FPGA_IMAGE_BUILD_TIME);
  put_u64(packed + 13, size);

  FILE* out = fopen(argv[1], "wb");
  /* fclose is checked too, because buffered data may fail to reach the disk only then. */
  if (!out || fwrite(packed, 1, 21 + packed_size, out) != 21 + packed_size || fclose(out)) {
    fprintf(stderr, "fpga_pack: cannot write %s\n", argv[1]);
    return 1;
  }
  free(image);
  free(packed);
  return 0;
}

// The card's FPGA configuration image: the resource the library carries (build time, then
// an LZMA-alone stream), its unpacking, and the developer override "fpga_debug.rbf" beside
// the host program, used only when the user confirms it.
#include <process.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "LzmaDec.h"
#include "card/card_device.h"
#include "device/platform.h"

namespace {

// The decoder's allocator callback; a zero size gives null without calling malloc.
void* lzma_alloc(void*, size_t size) { return size ? malloc(size) : nullptr; }
void lzma_free(void*, void* address) { free(address); }
ISzAlloc lzma_allocator = {lzma_alloc, lzma_free};

// Reads from the last byte down, so the first byte ends up lowest: 00 01 followed by six zeros
// gives 256.
uint64_t read_u64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

unsigned __stdcall confirm_thread(void* answer) {
  *static_cast<int*>(answer) =
      show_message_box(L"Do you want to use fpga_debug.rbf?", L"Confirm",
                       MB_YESNO | MB_ICONQUESTION | MB_TOPMOST);
  return 0;
}

// The box has no owner window; its own thread keeps it from pumping the caller's messages.
bool confirm_fpga_override() {
  // The thread writes into this local, which is why the wait below has no time limit. The initial
  // 0 is not IDYES, so it counts as a refusal.
  int answer = 0;
  const uintptr_t thread = _beginthreadex(nullptr, 0, confirm_thread, &answer, 0, nullptr);
  if (thread) {
    WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE);
    CloseHandle(reinterpret_cast<HANDLE>(thread));
  } else {
    // Without a thread the box is shown on the caller's own thread.
    confirm_thread(&answer);
  }
  return answer == IDYES;
}

// Seconds since 1970 of a file time read as local calendar time.
uint64_t local_seconds(const FILETIME& written) {
  // A time that cannot be converted gives 0 instead of an error.
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&written, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    return 0;
  struct tm t = {};
  // struct tm counts years from 1900 and months from 0, so January 2024 becomes 124 and 0.
  t.tm_year = local.wYear - 1900;
  t.tm_mon = local.wMonth - 1;
  t.tm_mday = local.wDay;
  t.tm_hour = local.wHour;
  t.tm_min = local.wMinute;
  t.tm_sec = local.wSecond;
  t.tm_isdst = -1;  // the C library decides daylight saving
  const time_t seconds = mktime(&t);
  return seconds == time_t(-1) ? 0 : uint64_t(seconds);
}

}  // namespace

// On success the caller owns *image and releases it with free; on failure it stays null and the
// size 0. The input is 5 property bytes, an 8-byte unpacked size and the stream, so fewer than 13
// bytes are refused.
uint32_t unpack_lzma_resource(const uint8_t* packed, size_t size, uint8_t** image,
                              uint32_t* image_size) {
  *image = nullptr;
  *image_size = 0;
  if (size < LZMA_PROPS_SIZE + 8) return ERROR_INVALID_DATA;
  // The limit also refuses the marker for an unknown size (all ones).
  const uint64_t unpacked = read_u64(packed + LZMA_PROPS_SIZE);
  if (unpacked > fpga_unpacked_limit) return ERROR_INVALID_DATA;
  // An empty image still gets one byte, so a null pointer can only mean lack of memory.
  auto* out = static_cast<uint8_t*>(malloc(unpacked ? size_t(unpacked) : 1));
  if (!out) return ERROR_OUTOFMEMORY;
  CLzmaDec decoder;
  LzmaDec_Construct(&decoder);
  const SRes setup = LzmaDec_Allocate(&decoder, packed, LZMA_PROPS_SIZE, &lzma_allocator);
  if (setup != SZ_OK) {
    free(out);
    // Properties no decoder accepts are a corrupt image, not a lack of memory.
    return setup == SZ_ERROR_MEM ? ERROR_OUTOFMEMORY : ERROR_INVALID_DATA;
  }
  LzmaDec_Init(&decoder);
  SizeT produced = SizeT(unpacked);
  // In: the stream bytes available after the 13-byte header. Out: the bytes the decoder used.
  SizeT consumed = size - (LZMA_PROPS_SIZE + 8);
  ELzmaStatus status;
  // A truncated stream can return SZ_OK with fewer bytes, so the produced count is compared with
  // the announced size below.
  const SRes result = LzmaDec_DecodeToBuf(&decoder, out, &produced, packed + LZMA_PROPS_SIZE + 8,
                                          &consumed, LZMA_FINISH_END, &status);
  LzmaDec_Free(&decoder, &lzma_allocator);
  uint32_t error = 0;
  if (result == SZ_ERROR_MEM)
    error = ERROR_OUTOFMEMORY;
  else if (result != SZ_OK || produced != unpacked)
    error = ERROR_INVALID_DATA;
  if (error) {
    free(out);
    return error;
  }
  *image = out;
  *image_size = uint32_t(unpacked);
  return 0;
}

// Finds the image in the library's own module, not the host program; resource type 10 is
// RT_RCDATA. The resource memory belongs to the module and is not freed here.
uint32_t halvex_device_hw::load_fpga_image() {
  const HMODULE module = halvex_module();
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(get_fpga_resource_id()), MAKEINTRESOURCEA(10));
  if (!found) return GetLastError();
  HGLOBAL loaded = LoadResource(module, found);
  if (!loaded) return GetLastError();
  const void* data = LockResource(loaded);
  if (!data) return ERROR_OUTOFMEMORY;
  return load_fpga_image_from(data, SizeofResource(module, found));
}

// The first 8 bytes are the build time and the rest is the LZMA data. The unpacked copy is freed
// whether or not the upload succeeds, so the upload must be finished with it on return.
uint32_t halvex_device_hw::load_fpga_image_from(const void* resource, uint32_t size) {
  if (size < fpga_resource_header) return ERROR_INVALID_DATA;
  const auto* bytes = static_cast<const uint8_t*>(resource);
  uint8_t* image = nullptr;
  uint32_t image_size = 0;
  if (uint32_t error = unpack_lzma_resource(bytes + 8, size - 8, &image, &image_size)) return error;
  const uint32_t error = upload_fpga_image(image, image_size, read_u64(bytes));
  free(image);
  return error;
}

// False means no override was used and leaves *result alone, so the caller loads the embedded
// image. True means an upload was tried, with its outcome in *result.
bool halvex_device_hw::try_fpga_override(const char* host_program, uint32_t* result) {
  std::string path(host_program);
  const size_t slash = path.find_last_of("\\/");
  path.resize(slash == std::string::npos ? 0 : slash + 1);
  path += fpga_override_name;
  if (path.size() >= MAX_PATH) return false;

  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER length;
  uint8_t* image = nullptr;
  // Only a file of exactly fpga_image_size bytes is read, and the buffer is allocated only after
  // that check.
  bool read = GetFileSizeEx(file, &length) && length.QuadPart == fpga_image_size &&
              (image = static_cast<uint8_t*>(malloc(fpga_image_size)));
  // ReadFile may return less than asked, so the loop continues from done; zero bytes before the
  // end means the file came up short and rejects it.
  for (uint32_t done = 0; read && done < fpga_image_size;) {
    DWORD got = 0;
    read = ReadFile(file, image + done, fpga_image_size - done, &got, nullptr) && got > 0;
    done += got;
  }
  FILETIME written = {};
  read = read && GetFileTime(file, nullptr, nullptr, &written);
  CloseHandle(file);
  // The user is asked only after the file has been read completely and closed. On the other paths
  // image may still be null, which free accepts.
  if (!read || !confirm_fpga_override()) {
    free(image);
    return false;
  }
  *result = upload_fpga_image(image, fpga_image_size, local_seconds(written));
  free(image);
  return true;
}

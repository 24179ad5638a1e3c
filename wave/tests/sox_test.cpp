// Files checked by a second, independent reader: this program writes WAV files with the
// samples they must hold beside them (".raw", computed here without the library's
// converters) for sox to check natively, and reads the WAV files that sox wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "wave_helpers.h"
#include "support/skip.h"

using namespace wave_test;

namespace {

// Records WAV files with the library's writer and stores beside each recording's file the bytes
// its samples must be, then in a second test reads files made elsewhere and compares them with
// their raw bytes. Both tests work under the folder named by HALVEX_SOX_DIR and skip when it is
// not set. record() drives one writer from SetFormat to Release and works out the expected bytes
// with its own arithmetic, so a fault in the library's converters cannot hide in both results. The
// reading test needs its WAV and raw files in place before it runs.
std::wstring folder(const char* sub) {
  const char* base = getenv("HALVEX_SOX_DIR");
  if (!base) return L"";
  std::string s = std::string(base) + "/" + sub;
  return std::wstring(s.begin(), s.end());
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers check
// for emptiness where the file must exist.
std::vector<uint8_t> read_bytes(const std::wstring& path) {
  std::vector<uint8_t> out;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  LARGE_INTEGER n;
  GetFileSizeEx(h, &n);
  out.resize(size_t(n.QuadPart));
  DWORD got = 0;
  if (!out.empty()) ReadFile(h, out.data(), DWORD(out.size()), &got, nullptr);
  CloseHandle(h);
  return out;
}
// CREATE_ALWAYS cuts an older file to nothing first, so a shorter result from this run leaves no
// tail of the last one.
void write_bytes(const std::wstring& path, const uint8_t* p, size_t n) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  if (n) WriteFile(h, p, DWORD(n), &done, nullptr);
  CloseHandle(h);
}

// Records `frames` of the numbered int16 signal (or a float sweep) and returns the bytes
// the file's samples must be.
std::vector<uint8_t> record(const std::wstring& path, SampleFormat f, bool floatInput,
                            uint32_t frames, uint32_t flags, uint32_t partMiB = 0) {
  IMlvWaveFileWriter* w = new_writer();
  SampleType in = floatInput ? SampleType{1, 32} : SampleType{0, 16};
  EXPECT_EQ(w->SetFormat(0, 0, 0, &f, &in), 1);
  // Zero leaves the writer's own part size in place.
  if (partMiB) {
    EXPECT_EQ(w->SetPartSize(partMiB), 1);
  }
  EXPECT_EQ(w->Start(path.c_str(), kRecWav | flags), 1) << GetLastError();
  const uint32_t ch = SampleFormatChannels(f), bits = SampleFormatBits(f);
  std::vector<uint8_t> want;
  std::vector<int16_t> s16(4800 * ch);
  std::vector<float> sf(4800 * ch);
  for (uint32_t done = 0; done < frames; done += 4800) {
    // The last block may be short: 150000 frames are 31 blocks of 4800 and one of 1200.
    const uint32_t n = std::min<uint32_t>(4800, frames - done);
    signal16(s16.data(), done, n, ch);
    for (uint32_t i = 0; i < n * ch; ++i) {
      // The phase runs over samples, not frames, and done * ch carries it across blocks without a
      // jump.
      sf[i] = float(1.2 * std::sin(0.001 * double(done * ch + i)));  // beyond full scale too
      uint8_t b[4];
      if (floatInput) {  // int16 file from float input
        // The peak 1.2 gives 39320 after scaling, so it must be limited before the cast, as
        // int16_t cannot hold it. The lower limit is -32767, not -32768. This branch fills two
        // bytes, so float input goes with a 16-bit file.
        double v = std::nearbyint(double(sf[i]) * 32767.0);
        int16_t x = int16_t(v > 32767 ? 32767 : v < -32767 ? -32767 : v);
        memcpy(b, &x, 2);
      } else if (SampleFormatType(f) == 1) {
        float x = float(s16[i]) / 32768.0f;
        memcpy(b, &x, 4);
      } else if (bits == 24) {
        // Little-endian with the int16 in the upper two bytes: 0x1234 becomes 00 34 12.
        b[0] = 0, b[1] = uint8_t(s16[i]), b[2] = uint8_t(uint16_t(s16[i]) >> 8);
      } else if (bits == 32) {
        // The shift is done unsigned so a negative sample keeps its bits: -1 becomes 0xFFFF0000,
        // which is -65536.
        int32_t x = int32_t(uint32_t(uint16_t(s16[i])) << 16);
        memcpy(b, &x, 4);
      } else {
        memcpy(b, &s16[i], 2);
      }
      want.insert(want.end(), b, b + bits / 8);
    }
    w->Write(floatInput ? static_cast<const void*>(sf.data()) : s16.data(), n, 0);
  }
  w->Stop();
  // Asked after Stop, so an error in the finishing writes counts too.
  EXPECT_EQ(w->GetLastError(), 0u);
  w->Release();
  return want;
}

}  // namespace

TEST(SoxWrite, WritesEveryKindOfWavFile) {
  const std::wstring out = folder("out");
  if (out.empty()) HALVEX_SKIP_MISSING_TOOL("HALVEX_SOX_DIR not set");
  // The result is ignored because the folder may be left from an earlier run.
  CreateDirectoryW(out.c_str(), nullptr);
  struct Case { const wchar_t* name; SampleFormat f; bool floatInput; uint32_t frames; };
  const Case cases[] = {
      {L"int16_stereo_48k", kDefaultSampleFormat, false, 150000},
      {L"int16_mono_8k", MakeSampleFormat(0, 1, 16, 8000), false, 24000},
      {L"int24_stereo", MakeSampleFormat(0, 2, 24, 48000), false, 100000},
      {L"int32_mono", MakeSampleFormat(0, 1, 32, 44100), false, 50000},
      {L"float_stereo", MakeSampleFormat(1, 2, 32, 48000), false, 60000},
      {L"from_float_input", kDefaultSampleFormat, true, 96000},
  };
  for (const Case& c : cases) {
    const std::wstring path = out + L"/" + c.name + L".wav";
    std::vector<uint8_t> want = record(path, c.f, c.floatInput, c.frames, kRecOverwrite);
    write_bytes(out + L"/" + c.name + L".raw", want.data(), want.size());
  }
  // A continued file and the parts of a split recording.
  const std::wstring cont = out + L"/continued.wav";
  std::vector<uint8_t> a = record(cont, kDefaultSampleFormat, false, 3000, kRecOverwrite);
  // Without kRecOverwrite the second recording is added to the first. Its signal starts again at
  // frame 0, so the raw file holds frames 0 to 2999 and then 0 to 4999.
  std::vector<uint8_t> b = record(cont, kDefaultSampleFormat, false, 5000, 0);
  a.insert(a.end(), b.begin(), b.end());
  write_bytes(out + L"/continued.raw", a.data(), a.size());
  std::vector<uint8_t> whole = record(out + L"/split.wav", kDefaultSampleFormat, false, 600000,
                                      kRecOverwrite | kRecSplit, 1);
  size_t at = 0;
  for (const wchar_t* part : {L"split", L"split-^001", L"split-^002"}) {
    // The raw bytes are cut to the length each part really has after its 44-byte header, so the
    // test does not depend on where the writer splits.
    const size_t bytes = read_bytes(out + L"/" + part + L".wav").size() - 44;
    ASSERT_LE(at + bytes, whole.size());
    write_bytes(out + L"/" + part + L".raw", whole.data() + at, bytes);
    at += bytes;
  }
  // The parts together hold the 2,400,000 bytes of the 600000 frames, with none lost or repeated
  // at a split.
  EXPECT_EQ(at, whole.size());
}

TEST(SoxRead, ReadsTheFilesSoxWrote) {
  const std::wstring in = folder("in");
  if (in.empty()) HALVEX_SKIP_MISSING_TOOL("HALVEX_SOX_DIR not set");
  int files = 0;
  for (const wchar_t* name : {L"sine_stereo_48k", L"sine_mono_8k", L"noise_stereo_44k"}) {
    const std::wstring wav = in + L"/" + name + L".wav";
    std::vector<uint8_t> raw = read_bytes(in + L"/" + name + L".raw");
    ASSERT_FALSE(raw.empty()) << "sox did not make " << std::string(wav.begin(), wav.end());
    // Compared inside EXPECT_TRUE, so a mismatch does not print both vectors.
    EXPECT_TRUE(read_all(wav, {0, 16}, nullptr, 0, 1000) == raw);
    ++files;
  }
  EXPECT_EQ(files, 3);
}

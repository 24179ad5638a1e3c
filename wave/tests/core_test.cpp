// Library entry, sample-format descriptor, converters, file naming and the pre-record ring.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "convert.h"
#include "fake_platform.h"
#include "mlvwave.h"
#include "naming.h"
#include "prerecord.h"
#include "wav_format.h"

using namespace mlv;

// The last error is cleared first, so the 87 (ERROR_INVALID_PARAMETER) must come from the call.
// The marker address shows that a refused call leaves the output pointer unwritten.
TEST(Entry, CreateInstanceRefusesBadArguments) {
  void* out = reinterpret_cast<void*>(uintptr_t(0x1234));
  SetLastError(0);
  EXPECT_EQ(CreateInstance(30212, &out), 0);
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_EQ(out, reinterpret_cast<void*>(uintptr_t(0x1234)));
  EXPECT_EQ(CreateInstance(30209, nullptr), 0);
  EXPECT_EQ(GetLastError(), 87u);
}

// An object is handed out with a count of one, so AddRef gives 2 and the second Release gives 0
// and ends it.
TEST(Entry, ObjectsAreCountedFromOne) {
  for (uint32_t type : {30209u, 30210u, 30211u}) {
    void* out = nullptr;
    ASSERT_EQ(CreateInstance(type, &out), 1) << type;
    EXPECT_EQ(GetLastError(), 0u);
    // A void pointer has to go back to the interface type it was made from before it is cast up to
    // the base; casting straight to the base would skip any pointer adjustment.
    IMlvWaveBase* base = type == 30209   ? static_cast<IMlvWaveBase*>(static_cast<IMlvWaveFileWriter*>(out))
                         : type == 30210 ? static_cast<IMlvWaveBase*>(static_cast<IMlvWaveFileReader*>(out))
                                         : static_cast<IMlvWaveBase*>(static_cast<IMlvWavePlayer*>(out));
    EXPECT_EQ(base->AddRef(), 2u);
    EXPECT_EQ(base->Release(), 1u);
    EXPECT_EQ(base->Release(), 0u);
  }
}

TEST(Entry, DllExportsCreateInstanceByName) {
  HMODULE dll = LoadLibraryW(L"mlvwave.dll");
  ASSERT_NE(dll, nullptr);
  auto create = reinterpret_cast<MlvWaveCreateInstanceFn>(
      reinterpret_cast<void*>(GetProcAddress(dll, "CreateInstance")));
  ASSERT_NE(create, nullptr);
  void* out = nullptr;
  ASSERT_EQ(create(kMlvWaveTypeFileReader, &out), 1);
  auto* reader = static_cast<IMlvWaveFileReader*>(out);
  uint32_t n = 7;
  EXPECT_EQ(reader->GetSegmentCount(&n), 0);
  EXPECT_EQ(GetLastError(), 6u);  // no file open
  // The object's code lives in the DLL, so the last Release must come before FreeLibrary.
  EXPECT_EQ(reader->Release(), 0u);
  FreeLibrary(dll);
}

TEST(SampleFormatDescriptor, DecodesFieldsAndDurations) {
  struct Case { SampleFormat f; uint32_t type, channels, bits, rate, frame; };
  // The first two cases are literal descriptors and pin the bit layout itself. The others are
  // built by MakeSampleFormat, so they check that building and decoding agree, up to a rate of
  // 0x3FFFFFFF.
  const Case cases[] = {
      {0x0BB80408, 0, 2, 16, 48000, 4},
      {0x1F40408, 0, 2, 16, 8000, 4},
      {MakeSampleFormat(1, 1, 32, 312500), 1, 1, 32, 312500, 4},
      {MakeSampleFormat(0, 2, 24, 0x3FFFFFFF), 0, 2, 24, 0x3FFFFFFF, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SampleFormatType(c.f), c.type);
    EXPECT_EQ(SampleFormatChannels(c.f), c.channels);
    EXPECT_EQ(SampleFormatBits(c.f), c.bits);
    EXPECT_EQ(SampleFormatRate(c.f), c.rate);
    EXPECT_EQ(SampleFormatFrameSize(c.f), c.frame);
  }
  // Durations count units of 100 ns and round down: 48001 * 10000000 / 48000 is 10000208.33.
  EXPECT_EQ(FramesToDuration(48001, 48000), 10000208u);
  // A week at the wideband rate: no overflow in the 64-bit rule.
  EXPECT_EQ(FramesToDuration(25000000ull * 604800, 25000000), 604800ull * 10000000);
}

// ---- converters ----

namespace {
// Turns table values into raw sample bytes. A double holds each 32-bit integer exactly, so one
// table type serves all four sample types. 24-bit samples go low byte first: -256 becomes 00 FF
// FF.
std::vector<uint8_t> pack(uint32_t type, const std::vector<double>& v) {
  std::vector<uint8_t> out;
  for (double x : v) {
    if (type == kInt16) { int16_t s = int16_t(x); out.insert(out.end(), (uint8_t*)&s, (uint8_t*)&s + 2); }
    else if (type == kInt24) { int32_t s = int32_t(x); for (int k = 0; k < 3; ++k) out.push_back(uint8_t(s >> (8 * k))); }
    else if (type == kInt32) { int32_t s = int32_t(int64_t(x)); out.insert(out.end(), (uint8_t*)&s, (uint8_t*)&s + 4); }
    else { float s = float(x); out.insert(out.end(), (uint8_t*)&s, (uint8_t*)&s + 4); }
  }
  return out;
}
}  // namespace

TEST(Converters, EdgeValuesInPlaceAndOutOfPlace) {
  struct Case { const char* what; uint32_t src, dst; std::vector<double> in, out; };
  const double nan = std::nan("");
  // Widening shifts up (32767 becomes 32767 * 256 in 24 bits) and narrowing drops low bits, so -1
  // stays -1. Float input is limited to the target's range and NaN becomes 0 where tested. The
  // negative limit differs by target: -1.0 gives -32767 in 16 bits but -0x800000 in 24, while 32
  // bits gives -2147483647 for -1.0 and -2147483648 for -3.0.
  const std::vector<Case> cases = {
      {"int16 to float", kInt16, kFloat32, {-32768, 32767, 0, 1}, {-1.0, 0.999969482421875, 0, 1.0 / 32768}},
      {"int16 to int24", kInt16, kInt24, {-32768, 32767, -1}, {-0x800000, 32767 * 256, -256}},
      {"int16 to int32", kInt16, kInt32, {-32768, 32767}, {-2147483648.0, 32767.0 * 65536}},
      {"int24 to int16", kInt24, kInt16, {0x123456, -1, -0x800000}, {0x1234, -1, -32768}},
      {"int24 to int32", kInt24, kInt32, {0x7FFFFF, -0x800000}, {0x7FFFFF00, -2147483648.0}},
      {"int24 to float", kInt24, kFloat32, {-0x800000, 0x400000}, {-1.0, 0.5}},
      {"int32 to int16", kInt32, kInt16, {0x12345678, -1, -2147483648.0}, {0x1234, -1, -32768}},
      {"int32 to int24", kInt32, kInt24, {0x12345678, -256}, {0x123456, -1}},
      {"int32 to float", kInt32, kFloat32, {-2147483648.0, 1073741824}, {-1.0, 0.5}},
      {"float to int16", kFloat32, kInt16, {1.0, -1.0, -1.5, 2.0, 0.5, 0.0, nan},
       {32767, -32767, -32767, 32767, 16384, 0, 0}},
      {"float to int32", kFloat32, kInt32, {0.5, 1.0, -1.0, 3.0, -3.0, 0.0, nan},
       {1073741824, 2147483647.0, -2147483647.0, 2147483647.0, -2147483648.0, 0, 0}},
      {"float to int24", kFloat32, kInt24, {1.0, -1.0, 0.5, 4.0, -4.0},
       {0x7FFFFF, -0x800000, 0x400000, 0x7FFFFF, -0x800000}},
      {"float to float", kFloat32, kFloat32, {0.25, -7.5}, {0.25, -7.5}},
  };
  for (const Case& c : cases) {
    for (uint32_t channels : {1u, 2u}) {
      std::vector<double> in = c.in, out = c.out;
      // Two channels need an even number of samples, so the first value is repeated at the end:
      // seven values become eight, or four frames.
      if (in.size() % channels) in.push_back(c.in[0]), out.push_back(c.out[0]);
      const uint32_t frames = uint32_t(in.size() / channels);
      std::vector<uint8_t> src = pack(c.src, in), want = pack(c.dst, out);
      const ConverterEntry& e = converter(channels, c.src, c.dst);
      ASSERT_EQ(src.size(), size_t(e.src_frame) * frames) << c.what;
      ASSERT_EQ(want.size(), size_t(e.dst_frame) * frames) << c.what;
      std::vector<uint8_t> dst(want.size(), 0xCD);
      e.routine(dst.data(), src.data(), frames);
      EXPECT_EQ(dst, want) << c.what << " out of place, " << channels << " channel(s)";
      // Sized for the larger of input and output, as int16 to int32 needs twice the input's bytes.
      std::vector<uint8_t> inplace(std::max(src.size(), want.size()), 0xCD);
      memcpy(inplace.data(), src.data(), src.size());
      // Widening in place passes only if the routine does not overwrite samples it has yet to
      // read, for example by working from the last one back.
      e.routine(inplace.data(), inplace.data(), frames);
      inplace.resize(want.size());
      EXPECT_EQ(inplace, want) << c.what << " in place, " << channels << " channel(s)";
    }
  }
}

TEST(Converters, FrameCopiersBySize) {
  for (uint32_t size : {1u, 2u, 3u, 4u, 6u, 8u}) {
    ConvertFn copy = SelectFrameCopy(size);
    ASSERT_NE(copy, nullptr) << size;
    std::vector<uint8_t> a(size * 5), b(size * 5, 0);
    // Gives each byte of the buffer a different value, so a copy shifted by a few bytes cannot
    // match.
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 7 + 1);
    copy(b.data(), a.data(), 5);
    EXPECT_EQ(a, b);
    // Overlapping forward move, as the ring and readers do in place.
    copy(a.data() + size, a.data(), 4);
    // b still holds the original frames, so frames 1 to 4 of a must equal its frames 0 to 3. A
    // plain loop from the front would repeat frame 0 instead.
    EXPECT_TRUE(std::equal(a.begin() + size, a.end(), b.begin()));
  }
  // A size without a copier yields null, so callers have to check the result.
  EXPECT_EQ(SelectFrameCopy(5), nullptr);
  EXPECT_EQ(SelectFrameCopy(0), nullptr);
}

// ---- naming ----

TEST(Naming, SplitsSuffixesAndExtensions) {
  struct Case { const wchar_t* name; const wchar_t* stem; int seq, part; const wchar_t* ext; };
  // A sequence or part of -1 means the suffix is absent, while "-^" without digits counts as part
  // 0. Text after the digits, as in "-$12x", leaves the whole suffix in the stem, and a name that
  // is only ".mvw" is a stem without extension.
  const Case cases[] = {
      {L"a-$007-^003.mvw", L"a", 7, 3, L".mvw"},
      {L".mvw", L".mvw", -1, -1, L""},
      {L"rec-^001.wav", L"rec", -1, 1, L".wav"},
      {L"rec-$000.cvw", L"rec", 0, -1, L".cvw"},
      {L"x-^.wav", L"x", -1, 0, L".wav"},
      {L"ab", L"ab", -1, -1, L""},
      {L"a-$12x.wav", L"a-$12x", -1, -1, L".wav"},
  };
  // Splitting returns the stem as a full path, so the expected stems are built on the current
  // directory.
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  for (const Case& c : cases) {
    RecordingName rn;
    ASSERT_TRUE(SplitRecordingName(c.name, &rn)) << c.name;
    EXPECT_EQ(rn.stem, std::wstring(cwd) + L"\\" + c.stem) << c.name;
    EXPECT_EQ(rn.sequence, c.seq) << c.name;
    EXPECT_EQ(rn.part, c.part) << c.name;
    EXPECT_EQ(rn.extension, c.ext) << c.name;
  }
  // Part 0 gets no suffix but sequence 0 does, as "-$000". Numbers are padded to three digits and
  // longer ones kept whole.
  EXPECT_EQ(FormatSequenceFileName(L"s", -1, 0, L".mvw"), L"s.mvw");
  EXPECT_EQ(FormatSequenceFileName(L"s", -1, 1, L".mvw"), L"s-^001.mvw");
  EXPECT_EQ(FormatSequenceFileName(L"s", 0, 0, L".mvw"), L"s-$000.mvw");
  EXPECT_EQ(FormatSequenceFileName(L"s", 7, 3, L""), L"s-$007-^003");
  EXPECT_EQ(FormatSequenceFileName(L"s", 1234, -1, L".w"), L"s-$1234.w");
}

TEST(Naming, FrequencyAndStampTexts) {
  uint64_t hz = 0;
  uint32_t len = 0;
  // The result is the index of the first digit, and the length covers number and unit:
  // "1.0000001MHz" starts at 7 and has 12 characters. The fraction of a hertz is dropped.
  EXPECT_EQ(FindNameFrequency("C:\\r\\x-1.0000001MHz.wav", &hz, &len), 7);
  EXPECT_EQ(hz, 1000000u);
  EXPECT_EQ(len, 12u);
  EXPECT_GE(FindNameFrequency("rec 7.255MHz", &hz, nullptr), 0);
  EXPECT_EQ(hz, 7255000u);
  // Only the file name is searched: a frequency in a folder name does not count, nor does a unit
  // without a number.
  EXPECT_EQ(FindNameFrequency("C:\\9.5MHz\\rec.wav", &hz, nullptr), -1);
  EXPECT_EQ(FindNameFrequency("recMHz.wav", &hz, nullptr), -1);
  EXPECT_EQ(FindNameFrequency("C:\\dir\\", &hz, nullptr), -1);

  FILETIME ft;
  SYSTEMTIME st;
  EXPECT_EQ(FindNameDateTime("a_95-12-31_23'59'59.wav", &len, &ft), 2);
  EXPECT_EQ(len, 17u);
  // The name holds local time while the FILETIME is UTC, so it is converted back before the fields
  // are compared. This keeps the test independent of the machine's time zone.
  FILETIME local;
  FileTimeToLocalFileTime(&ft, &local);
  FileTimeToSystemTime(&local, &st);
  EXPECT_EQ(st.wYear, 1995);
  EXPECT_EQ(st.wSecond, 59);
  // Two-digit years are split between centuries: 95 above means 1995, but 89 means 2089.
  EXPECT_GE(FindNameDateTime("89-01-01_00'00'00", nullptr, &ft), 0);
  FileTimeToLocalFileTime(&ft, &local);
  FileTimeToSystemTime(&local, &st);
  EXPECT_EQ(st.wYear, 2089);
  // A month of 23 or a minute of 60 makes the stamp no match, and both outputs may be null.
  EXPECT_EQ(FindNameDateTime("24-23-01_00'00'00", nullptr, nullptr), -1);
  EXPECT_EQ(FindNameDateTime("24-01-01_00'60'00", nullptr, nullptr), -1);
}

TEST(Naming, ComposesFrequencyAndStampInPlace) {
  SYSTEMTIME t{};
  t.wYear = 2024, t.wMonth = 3, t.wDay = 9, t.wHour = 8, t.wMinute = 15, t.wSecond = 30;
  struct Case { const wchar_t* stem; bool f; uint64_t hz; bool time; const wchar_t* want; };
  // An old frequency and stamp are removed before new ones are added, so composing again does not
  // pile them up. Zeros at the end of the fraction go (14200000 Hz gives 14.2MHz), and a stem
  // ending in a space gets no dash before the frequency.
  const Case cases[] = {
      {L"C:\\r\\rec-7.255MHz_24-01-05_10'00'00", true, 14200000, true, L"C:\\r\\rec-14.2MHz_24-03-09_08'15'30"},
      {L"C:\\r\\rec-7.255MHz_24-01-05_10'00'00", false, 0, false, L"C:\\r\\rec"},
      {L"C:\\r\\rec", true, 10000000, false, L"C:\\r\\rec-10MHz"},
      {L"C:\\r\\rec", true, 7255000, false, L"C:\\r\\rec-7.255MHz"},
      {L"C:\\r\\rec ", true, 145500, false, L"C:\\r\\rec 0.1455MHz"},
      {L"C:\\r\\rec-7.255MHz", false, 0, false, L"C:\\r\\rec"},
      {L"C:\\r\\rec", false, 0, true, L"C:\\r\\rec_24-03-09_08'15'30"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ComposeStem(c.stem, c.f, c.hz, c.time, t), c.want) << c.stem;
}

// ---- pre-record ring ----

namespace {
// Input and stored frames have the same size and a plain copier between them, so what goes in
// should come out unchanged. The caller owns the ring.
PreRecordBuffer* make_ring(uint32_t frame, uint32_t rate, uint32_t tenths) {
  auto* r = new PreRecordBuffer();
  EXPECT_TRUE(r->Configure(frame, rate, frame, SelectFrameCopy(frame)));
  EXPECT_EQ(r->SetLength(tenths), 0u);
  return r;
}
}  // namespace

TEST(PreRecordRing, SizesFromLengthAndRate) {
  // 100 tenths at 48000 Hz are 480000 frames, or 1920000 bytes at 4 bytes each, in one slot of
  // 4800 frames per tenth.
  std::unique_ptr<PreRecordBuffer> a(make_ring(4, 48000, 100));
  EXPECT_EQ(a->capacity(), 480000u);
  EXPECT_EQ(a->capacity_bytes(), 1920000u);
  EXPECT_EQ(a->slot_count(), 100u);
  EXPECT_EQ(a->slot_frames(), 4800u);
  std::unique_ptr<PreRecordBuffer> b(make_ring(8, 312500, 300));
  EXPECT_EQ(b->capacity(), 9375000u);
  EXPECT_EQ(b->capacity_bytes(), 75000000u);
  // A view of 5 MiB holds 5242880 / 8 = 655360 frames, so 9375000 frames take 14.3 views, rounded
  // up to 15.
  EXPECT_EQ(b->frames_per_view(), 655360u);
  EXPECT_EQ((b->capacity() + b->frames_per_view() - 1) / b->frames_per_view(), 15u);
  // Below 10 Hz a tenth holds no frame: slots of one frame keep the ring usable.
  std::unique_ptr<PreRecordBuffer> c(make_ring(4, 5, 40));
  // 40 tenths at 5 Hz are 20 frames, though 5 / 10 in whole numbers would give slots of 0 frames.
  EXPECT_EQ(c->capacity(), 20u);
  EXPECT_GE(c->slot_frames(), 1u);
  uint32_t frames[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_TRUE(c->Store(frames, 7));
  EXPECT_EQ(c->fill(), 7u);
  PreRecordBuffer d;
  // A frame size of zero is refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(d.Configure(0, 48000, 4, SelectFrameCopy(4)));
  EXPECT_EQ(GetLastError(), 87u);
}

TEST(PreRecordRing, KeepsTheNewestFramesAcrossViews) {
  wave_test::FakePlatform fake;
  fake.set_time(133000000000000000ull);
  // 8-byte frames, 3 tenths at 312.5 kHz: 93,750 frames in one view; use a smaller view
  // crossing by a 6-byte frame and 1,000,000 frames (two views of 873,813 frames).
  std::unique_ptr<PreRecordBuffer> r(make_ring(6, 100000, 100));
  ASSERT_EQ(r->capacity(), 1000000u);
  ASSERT_LT(r->frames_per_view(), r->capacity());
  // 70001 frames divide neither the view nor the ring, so some writes cross a view boundary and
  // one runs over the ring's end.
  std::vector<uint8_t> chunk(6 * 70001);
  uint64_t stored = 0;
  while (stored < 1500000) {
    for (size_t i = 0; i < 70001; ++i) {
      uint64_t v = stored + i;
      // Each frame carries its own running number in 6 bytes, so a lost or misplaced frame shows
      // up by value.
      memcpy(&chunk[6 * i], &v, 6);
    }
    ASSERT_TRUE(r->Store(chunk.data(), 70001));
    stored += 70001;
  }
  EXPECT_EQ(r->fill(), r->capacity());
  // In a full ring the next frame to be overwritten is the oldest. 22 stores make 1540022 frames,
  // which leaves the write position at 540022.
  EXPECT_EQ(r->oldest(), r->write_position());
  std::vector<uint8_t> out(6 * r->capacity());
  r->CopyOut(r->oldest(), out.data(), r->capacity());
  for (uint64_t i = 0; i < r->capacity(); i += 997) {
    uint64_t v = 0;
    memcpy(&v, &out[6 * i], 6);
    // The copy must start with frame 540022, the oldest one kept, and run on across the ring's end
    // without a break.
    ASSERT_EQ(v, stored - r->capacity() + i) << i;
  }
  // One Store of twice the capacity keeps its second half from position 0.
  std::vector<uint8_t> big(6 * 2000000);
  for (uint64_t i = 0; i < 2000000; ++i) memcpy(&big[6 * i], &i, 6);
  ASSERT_TRUE(r->Store(big.data(), 2000000));
  EXPECT_EQ(r->oldest(), 0u);
  EXPECT_EQ(r->write_position(), 0u);
  r->CopyOut(0, out.data(), r->capacity());
  uint64_t first = 0, last = 0;
  memcpy(&first, &out[0], 6);
  memcpy(&last, &out[6 * (r->capacity() - 1)], 6);
  // Of frames 0 to 1999999 only the last million fit.
  EXPECT_EQ(first, 1000000u);
  EXPECT_EQ(last, 1999999u);
}

TEST(PreRecordRing, StampsEachTenthAndFollowsClockJumps) {
  wave_test::FakePlatform fake;
  const uint64_t t0 = 133500000000000000ull;
  fake.set_time(t0);
  std::unique_ptr<PreRecordBuffer> r(make_ring(4, 48000, 10));  // 10 slots of 4,800
  std::vector<uint32_t> frames(1200);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(r->Store(frames.data(), 1200));  // 9,600 frames
  // The clock stands still here, so the stamps after the first must follow from the frame count:
  // 4800 frames at 48000 Hz are a tenth of a second, or 1000000 units of 100 ns.
  EXPECT_EQ(r->RecordAt(0, false)->time, t0);
  EXPECT_EQ(r->RecordAt(4800, false)->time, t0 + 1000000);
  EXPECT_EQ(r->current().time, t0 + 2000000);
  fake.advance_time(20000000);  // the clock jumps by two seconds
  ASSERT_TRUE(r->Store(frames.data(), 1200));
  EXPECT_EQ(r->current().time, t0 + 20000000 + 1000000);  // re-stamped, then slot 2 taken
  // Slot 2 was due at t0 + 2000000, but the clock then read t0 + 20000000, and the clock wins.
  EXPECT_EQ(r->RecordAt(9600, false)->time, t0 + 20000000);
  // A ring of no length keeps nothing.
  std::unique_ptr<PreRecordBuffer> empty(make_ring(4, 48000, 0));
  // The 5 is a marker: Store must replace it with 0, which tells "nothing kept" from a failure.
  SetLastError(5);
  EXPECT_FALSE(empty->Store(frames.data(), 10));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(empty->fill(), 0u);
}

TEST(WavHeader, SizesOfFilesBeyondFourGiBAreCapped) {
  uint8_t h[68];
  ASSERT_EQ(make_wav_header(kDefaultSampleFormat, h), 44u);
  // The last argument is the size of the whole file, header included.
  set_wav_sizes(h, 44, 5ull << 30);
  uint32_t data, riff;
  memcpy(&data, h + 40, 4);
  memcpy(&riff, h + 4, 4);
  // The RIFF size is the data size plus 36 for this header, so data is capped at 0xFFFFFFFF - 36
  // to keep the sum within 32 bits. The 68-byte header adds 60, which gives 0xFFFFFFC3 below.
  EXPECT_EQ(data, 0xFFFFFFDBu);
  EXPECT_EQ(riff, 0xFFFFFFFFu);
  ASSERT_EQ(make_wav_header(MakeSampleFormat(0, 2, 24, 48000), h), 68u);
  set_wav_sizes(h, 68, 5ull << 30);
  memcpy(&data, h + 64, 4);
  memcpy(&riff, h + 4, 4);
  EXPECT_EQ(data, 0xFFFFFFC3u);
  EXPECT_EQ(riff, 0xFFFFFFFFu);
  set_wav_sizes(h, 68, 68 + 600);
  memcpy(&data, h + 64, 4);
  memcpy(&riff, h + 4, 4);
  EXPECT_EQ(data, 600u);
  // A file of 668 bytes has 600 of data, and the RIFF size leaves out its first 8 bytes.
  EXPECT_EQ(riff, 660u);
}

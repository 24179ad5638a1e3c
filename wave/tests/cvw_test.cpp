// CVW recording: header and block fields, time stamps and lists, reading order, split.
#include <gtest/gtest.h>

#include "cvw_format.h"
#include "fake_platform.h"
#include "wave_helpers.h"

using namespace wave_test;
using namespace mlv;

namespace {

// 2024-01-01 12:00:00.000 UTC.
constexpr uint64_t kNoon = 133485408000000000ull + 12ull * 36000000000ull;

// Recordings of kind 2 with parameter 5.
struct CvwRecorder : Recorder {
  // Bit n of `mask` turns on the list for information number n: 0x4A has bits 1, 3 and 6, while
  // the default of 0 records no lists.
  explicit CvwRecorder(uint32_t mask = 0) : Recorder(kDefaultSampleFormat, {0, 16}, mask, 2, 5) {}
};

// Copies the bytes, so the field may lie at any alignment. `at` + 4 must not exceed the file's
// size.
uint32_t u32(const std::vector<uint8_t>& f, size_t at) {
  uint32_t v;
  memcpy(&v, &f[at], 4);
  return v;
}

}  // namespace

TEST(CvwFormat, TimeAndLevelConversions) {
  CvwStamp s = cvw_stamp(133485408000000000ull + 5000000);  // 2024-01-01 00:00:00.500
  EXPECT_EQ(s.time_of_day, 500u);
  // Days count from 1 January of year 1 as day 1. The second date checks the same scale: 738,886 -
  // 693,594 = 45,292 days lie between the two.
  EXPECT_EQ(s.day, 738886u);
  EXPECT_EQ(cvw_filetime(500, 738886), 133485408000000000ull + 5000000);
  EXPECT_EQ(cvw_stamp(94353120000000000ull).day, 693594u);  // 30 December 1899
  // Levels are given in tenths of a decibel, so -255 is the -25.5 dB that the writer test below
  // finds stored as 98.
  EXPECT_EQ(cvw_level_code(-255), 98u);
  EXPECT_EQ(cvw_level_code(-1500), 0u);
  EXPECT_EQ(cvw_level_code(30), 120u);
}

TEST(CvwWriter, BlocksCarryTimeCountsSamplesAndLists) {
  FakePlatform fake;
  // The clock is fixed, so the stamps can be predicted and both runs have to give the same bytes.
  fake.set_time(kNoon);
  TempDir dir(L"cvw_fields");
  std::vector<uint8_t> first;
  const uint64_t frames = 150000;  // three blocks
  for (int run = 0; run < 2; ++run) {
    const std::wstring path = dir.path(run ? L"b.cvw" : L"a.cvw");
    {
      CvwRecorder rec(0x4A);  // level, frequency and byte lists
      ASSERT_EQ(rec.w->Start(path.c_str(), kRecCvw), 1) << GetLastError();
      float level = -25.5f;
      uint64_t hz = 97800000;
      uint8_t b = 7;
      // All three values are set before the first frame, so each list opens with an entry stamped
      // at the start of the recording.
      rec.w->SetInfo(6, &level, 4);
      rec.w->SetInfo(1, &hz, 8);
      rec.w->SetInfo(3, &b, 1);
      rec.feed(0, 48000);
      level = -150.0f;
      // The change comes after 48,000 frames, exactly 1 s in and still within block 0, which holds
      // 65,516. That gives the level list its second entry.
      rec.w->SetInfo(6, &level, 4);
      rec.feed(48000, frames - 48000);
      rec.w->Stop();
    }
    std::vector<uint8_t> f = read_file(path);
    // The last block takes its full 262,144 bytes, though only 18,968 of the 150,000 frames are
    // left for it.
    ASSERT_EQ(f.size(), 256u + 3 * 262144);
    EXPECT_EQ(memcmp(f.data(), "Corvalen Wave File", 18), 0);
    EXPECT_EQ(u32(f, 20), 262144u);
    EXPECT_EQ(u32(f, 24), 3u);
    EXPECT_EQ(u32(f, 28), 7u);
    uint64_t total;
    memcpy(&total, &f[32], 8);
    EXPECT_EQ(total, frames);
    // Field 44 holds the index of the last block, one less than the count at 24.
    EXPECT_EQ(u32(f, 44), 2u);
    EXPECT_EQ(u32(f, 48), uint32_t(frames / 48000));
    EXPECT_EQ(u32(f, 64), 48000u);
    EXPECT_EQ(f[60], 1);
    EXPECT_EQ(f[72], 4);
    EXPECT_EQ(f[247], 2);
    EXPECT_EQ(u32(f, 248), 5u);
    EXPECT_EQ(u32(f, 252), kCvwEndMagic);
    // Block 0: stamped 12:00:00.000, three count words, samples at 32.
    const size_t b0 = 256;
    EXPECT_EQ(u32(f, b0), 12u * 3600000);
    EXPECT_EQ(u32(f, b0 + 4), 738886u);
    const uint32_t n0 = u32(f, b0 + 12);
    EXPECT_EQ(u32(f, b0 + 16), n0 * 4);
    // The block's length in whole milliseconds, rounded down: 65,516 frames give 1,364.
    EXPECT_EQ(u32(f, b0 + 8), n0 * 1000 / 48000);
    EXPECT_EQ(u32(f, b0 + 20), 2u);  // level: -25.5 dB, then -150 dB at 1 s
    EXPECT_EQ(u32(f, b0 + 24), 1u);
    EXPECT_EQ(u32(f, b0 + 28), 1u);
    // A block loses 20 bytes to its header, 12 to the three count words and 48 to four list
    // entries of 12 bytes. The remaining 262,064 bytes hold 65,516 frames, so samples and lists
    // fill it exactly.
    EXPECT_EQ(n0, (262144 - 12 - 20 - 12 * 4) / 4);
    EXPECT_TRUE(std::equal(f.begin() + b0 + 32, f.begin() + b0 + 32 + n0 * 4, expected16(0, n0).begin()));
    // Entries follow the samples list by list: two levels, one frequency, one byte. Each begins
    // with its time of day and has its value at offset 8, so the values lie at e + 8, 20, 32 and
    // 44.
    const size_t e = b0 + 32 + n0 * 4;
    EXPECT_EQ(u32(f, e + 8), 98u);
    EXPECT_EQ(u32(f, e + 12), 12u * 3600000 + 1000);
    EXPECT_EQ(u32(f, e + 20), 0u);
    EXPECT_EQ(u32(f, e + 32), uint32_t(97800000));
    EXPECT_EQ(u32(f, e + 44), 7u);
    // Block 1 starts where block 0's frames end in time.
    EXPECT_EQ(u32(f, b0 + 262144), 12u * 3600000 + uint32_t(uint64_t(n0) * 1000 / 48000));
    if (run == 0) first = f;
    else EXPECT_EQ(f, first);
  }
  // The lists stay out of the samples; the time follows the read position.
  IMlvWaveFileReader* r = new_reader();
  ASSERT_EQ(r->Open(dir.path(L"a.cvw").c_str(), 1), 1);
  SegmentInfo si{};
  ASSERT_EQ(r->GetSegmentInfo(0, &si), 1);
  EXPECT_EQ(si.kind, 2);
  EXPECT_EQ(si.frames, frames);
  SampleType t{0, 16};
  ASSERT_EQ(r->Start(0, &t), 1);
  uint64_t when = 0;
  // Before the first read there is no time to give, so the call has to fail.
  EXPECT_EQ(r->GetInfo(0, &when, 8), 0);
  std::vector<uint8_t> buf(48000 * 4);
  uint32_t got = 0, flags = 0;
  ASSERT_EQ(r->Read(buf.data(), 48000, &got, &flags), 1);
  EXPECT_EQ(flags, 1u);
  EXPECT_EQ(r->GetInfo(0, &when, 8), 1);
  // The time belongs to the position after the read: 48,000 frames are 1 s, or 10,000,000 units of
  // 100 ns.
  EXPECT_EQ(when, kNoon + 10000000);
  r->Release();
  EXPECT_TRUE(read_all(dir.path(L"a.cvw"), {0, 16}) == expected16(0, frames));
}

TEST(CvwReader, ReadingOrderAndShortFiles) {
  FakePlatform fake;
  fake.set_time(kNoon);
  TempDir dir(L"cvw_order");
  const std::wstring path = dir.path(L"o.cvw");
  // Without lists there are no count words, only the 20-byte header, so a block holds 65,531
  // frames.
  const uint32_t per_block = (262144 - 20) / 4;
  {
    CvwRecorder rec;
    ASSERT_EQ(rec.w->Start(path.c_str(), kRecCvw), 1);
    rec.feed(0, uint64_t(per_block) * 5);
    rec.w->Stop();
  }
  std::vector<uint8_t> f = read_file(path);
  ASSERT_EQ(u32(f, 24), 5u);
  uint32_t first = 3;
  // Field 40 names the block to read first. Starting at 3 of 5, the reader goes on to 4 and wraps
  // round to 0, 1 and 2.
  memcpy(&f[40], &first, 4);
  write_file(dir.path(L"r.cvw"), f);
  std::vector<uint8_t> want;
  for (uint32_t b : {3u, 4u, 0u, 1u, 2u}) {
    std::vector<uint8_t> part = expected16(uint64_t(b) * per_block, per_block);
    want.insert(want.end(), part.begin(), part.end());
  }
  EXPECT_TRUE(read_all(dir.path(L"r.cvw"), {0, 16}) == want);
  // A header claiming 10 blocks over 7 present reads the 7.
  {
    CvwRecorder rec;
    // The overwrite flag is needed because o.cvw still exists; without it Start would continue
    // that file, as the next test relies on.
    ASSERT_EQ(rec.w->Start(path.c_str(), kRecCvw | kRecOverwrite), 1);
    rec.feed(0, uint64_t(per_block) * 7);
    rec.w->Stop();
  }
  f = read_file(path);
  uint32_t ten = 10;
  memcpy(&f[24], &ten, 4);
  write_file(dir.path(L"t.cvw"), f);
  EXPECT_EQ(read_all(dir.path(L"t.cvw"), {0, 16}).size(), size_t(per_block) * 7 * 4);
}

TEST(CvwWriter, ContinuesSplitsAndRefusesOtherLists) {
  FakePlatform fake;
  fake.set_time(kNoon);
  TempDir dir(L"cvw_cont");
  const std::wstring path = dir.path(L"c.cvw");
  const uint32_t per_block = (262144 - 20) / 4;
  for (int i = 0; i < 2; ++i) {
    CvwRecorder rec;
    // The second round starts on the file left by the first and has to append to it, so both
    // halves read back as one signal.
    ASSERT_EQ(rec.w->Start(path.c_str(), kRecCvw), 1) << GetLastError();
    rec.feed(uint64_t(i) * 100000, 100000);
    rec.w->Stop();
  }
  std::vector<uint8_t> want = expected16(0, 200000);
  std::vector<uint8_t> back = read_all(path, {0, 16});
  ASSERT_EQ(back.size(), want.size());
  EXPECT_TRUE(back == want);
  // The file was recorded without lists, so a recorder with one list would need another block
  // layout and is refused.
  CvwRecorder other(0x40);
  EXPECT_EQ(other.w->Start(path.c_str(), kRecCvw), 0);
  EXPECT_EQ(GetLastError(), 11u);
  // Parts of 1 MiB hold four blocks each.
  const std::wstring split = dir.path(L"s.cvw");
  {
    CvwRecorder rec;
    ASSERT_EQ(rec.w->SetPartSize(1), 1);
    ASSERT_EQ(rec.w->Start(split.c_str(), kRecCvw | kRecSplit), 1);
    // Nine full blocks and 10 frames make ten blocks, spread over three parts as 4, 4 and 2.
    rec.feed(0, uint64_t(per_block) * 9 + 10);
    rec.w->Stop();
    EXPECT_EQ(rec.log.files().size(), 3u);
  }
  // Four blocks are exactly 1 MiB, so the part size does not count the 256-byte header; otherwise
  // only three would fit.
  EXPECT_EQ(read_file(split).size(), 256u + 4 * 262144);
  // Opening the last part reads the whole recording from the first part on.
  EXPECT_TRUE(read_all(dir.path(L"s-^002.cvw"), {0, 16}) == expected16(0, uint64_t(per_block) * 9 + 10));
}

TEST(CvwWriter, TimeLimitDropsTheRestOfTheCall) {
  FakePlatform fake;
  TempDir dir(L"cvw_limit");
  CvwRecorder rec;
  rec.w->SetTimeLimit(1);
  ASSERT_EQ(rec.w->Start(dir.path(L"l.cvw").c_str(), kRecCvw), 1);
  // All 3 s arrive in one call, so the limit is reached in the middle of it.
  rec.feed(0, 48000 * 3, 48000 * 3);
  std::vector<uint32_t> codes = rec.log.codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kWriterEventTimeLimit), 1);
  rec.w->Stop();
  std::vector<uint8_t> f = read_file(dir.path(L"l.cvw"));
  // Blocks of 1.365 s: the first completed block reaches the limit, nothing follows it.
  EXPECT_EQ(f.size(), 256u + 262144);
}

TEST(CvwWriter, BlocksBehindALaggingHeaderAreReadAndKept) {
  FakePlatform fake;
  fake.set_time(kNoon);
  TempDir dir(L"cvw_crash");
  const std::wstring path = dir.path(L"a.cvw");
  // Without lists a block holds (262,144 - 20) / 4 frames and is one write. What the disk
  // holds just before the sixth block is written is what a crash then leaves: the header
  // is only rewritten every 1.5 s.
  const uint64_t per_block = (262144 - 20) / 4;
  std::vector<uint8_t> crash;
  // The offset is where the sixth block begins, 256 + 5 x 262,144. The copy has to be requested
  // before the recording starts, as that write happens during the feed.
  fake.copy_before_write(path, 256 + 5 * 262144ull, &crash);
  {
    CvwRecorder rec;
    ASSERT_EQ(rec.w->Start(path.c_str(), kRecCvw), 1);
    rec.feed(0, 8 * per_block, 4800);
    rec.w->Stop();
  }
  fake.fail_writes(nullptr);
  ASSERT_EQ(crash.size(), 256 + 5 * 262144u);
  // Makes sure the copy shows the state under test: five blocks on disk and a header that counts
  // fewer.
  ASSERT_LT(u32(crash, 24), 5u);
  struct Case {
    const char* what;
    uint32_t header_count;
  };
  for (const Case& c : {Case{"header of no blocks", 0}, Case{"header of two blocks", 2}}) {
    std::vector<uint8_t> f = crash;
    memcpy(&f[24], &c.header_count, 4);
    // A count of 0 has no last block; 0 - 1 would wrap to the largest 32-bit number.
    uint32_t last = c.header_count ? c.header_count - 1 : 0;
    uint64_t counted = c.header_count * per_block;
    memcpy(&f[44], &last, 4);
    // Count, last index and total agree with each other, so the header looks intact and only the
    // file's length shows that more blocks follow.
    memcpy(&f[32], &counted, 8);
    const std::wstring cut = dir.path(L"cut.cvw");
    // Writes the damaged file anew for each case, since continuing below extends it.
    write_file(cut, f);
    EXPECT_TRUE(read_all(cut, {0, 16}) == expected16(0, 5 * per_block)) << c.what;
    // Continuing keeps the five blocks and counts them in the header.
    {
      CvwRecorder rec;
      ASSERT_EQ(rec.w->Start(cut.c_str(), kRecCvw), 1) << c.what << ": " << GetLastError();
      rec.feed(5 * per_block, 1000);
      rec.w->Stop();
      EXPECT_EQ(rec.w->GetLastError(), 0u);
    }
    std::vector<uint8_t> after = read_file(cut);
    // The five kept blocks are full, so the 1,000 new frames go into a sixth, which again takes a
    // whole block on disk.
    ASSERT_EQ(after.size(), 256 + 6 * 262144u) << c.what;
    EXPECT_EQ(u32(after, 24), 6u) << c.what;
    uint64_t total;
    memcpy(&total, &after[32], 8);
    EXPECT_EQ(total, 5 * per_block + 1000) << c.what;
    EXPECT_TRUE(read_all(cut, {0, 16}) == expected16(0, 5 * per_block + 1000)) << c.what;
  }
  EXPECT_TRUE(fake.violations().empty()) << fake.violations().at(0);
}

// MVW recording: the worked examples, information lists, split chains, circular files,
// continuation, limits and a full disk, read back through the library's reader.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "mvw_format.h"
#include "wave_helpers.h"

using namespace wave_test;
using namespace mlv;

namespace {

constexpr uint64_t kT0 = 133520000000000000ull;  // a fixed UTC instant

// Recordings of kind 1 with parameter 77.
struct MvwRecorder : Recorder {
  explicit MvwRecorder(uint32_t mask = 0) : Recorder(kDefaultSampleFormat, {0, 16}, mask, 1, 77) {}
};


MvwHeaderPage header_of(const std::vector<uint8_t>& file) {
  MvwHeaderPage h{};
  if (file.size() >= 4096) memcpy(&h, file.data(), 4096);
  return h;
}

// Bytes of the information lists behind a block's samples, walked in the block itself:
// per enabled kind a count, a byte size and items of 16, 16, 36 or 8 bytes.
uint32_t list_bytes(const uint8_t* block, uint32_t mask) {
  static const uint32_t item[7] = {16, 16, 36, 8, 8, 8, 8};
  MvwBlockHeader bh;
  memcpy(&bh, block, 32);
  const uint8_t* at = block + 32 + bh.sample_bytes;
  uint32_t total = 0;
  for (uint32_t k = 0; k < 7; ++k) {
    if (!((mask >> k) & 1)) continue;
    uint16_t count, bytes;
    memcpy(&count, at, 2);
    memcpy(&bytes, at + 2, 2);
    EXPECT_EQ(bytes, count * item[k]) << "kind " << k;
    total += 4 + bytes;
    at += 4 + bytes;
  }
  return total;
}

}  // namespace

TEST(MvwWriter, ThousandFramesMakeTheWorkedExampleFile) {
  FakePlatform fake;
  fake.set_time(kT0);
  TempDir dir(L"mvw_example");
  std::vector<uint8_t> first;
  for (int run = 0; run < 2; ++run) {
    const std::wstring path = dir.path(run ? L"b.mvw" : L"a.mvw");
    {
      MvwRecorder rec;
      ASSERT_EQ(rec.w->Start(path.c_str(), 0), 1) << GetLastError();
      rec.feed(0, 1000, 1000);
      rec.w->Stop();
      EXPECT_EQ(rec.w->GetLastError(), 0u);
    }
    std::vector<uint8_t> file = read_file(path);
    // (32 + 4,000) bytes round up to one page: header, one-page slot, one-page trailer.
    ASSERT_EQ(file.size(), 4096u + 4096 + 4096);
    MvwHeaderPage h = header_of(file);
    EXPECT_EQ(memcmp(h.magic, "MLV", 4), 0);
    EXPECT_EQ(h.magic2, kMvwMagic2);
    EXPECT_EQ(h.version, 256);
    EXPECT_EQ(h.block_exponent, 4);
    EXPECT_EQ(h.block_count, 1u);
    EXPECT_EQ(h.wrap_position, 0u);
    EXPECT_EQ(h.last_slot_pages, 1u);
    EXPECT_EQ(h.recordings_begun, 1u);
    EXPECT_EQ(h.finished_time, kT0);
    EXPECT_EQ(h.trailer_offset, 4096u + 4096);
    EXPECT_EQ(h.trailer_size, 96u);
    MvwBlockHeader bh;
    memcpy(&bh, &file[4096], 32);
    EXPECT_EQ(bh.recording, 0u);
    EXPECT_EQ(bh.kind, 1);
    EXPECT_EQ(bh.format, kDefaultSampleFormat);
    EXPECT_EQ(bh.parameter, 77u);
    EXPECT_EQ(bh.frames, 1000u);
    EXPECT_EQ(bh.sample_bytes, 4000u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 4096 + 32, file.begin() + 4096 + 4032), expected16(0, 1000));
    MvwTrailerHead th;
    memcpy(&th, &file[8192], 32);
    EXPECT_EQ(th.magic, kMvwTrailerMagic);
    EXPECT_EQ(th.time, kT0);
    EXPECT_EQ(th.segment_count, 1u);
    EXPECT_EQ(th.block_count, 1u);
    MvwSegmentRecord sr;
    memcpy(&sr, &file[8192 + 32], 56);
    EXPECT_EQ(sr.first_slot, 0u);
    EXPECT_EQ(sr.last_slot, 0u);
    EXPECT_EQ(sr.frames, 1000u);
    EXPECT_EQ(sr.bytes, 4000u);
    MvwBlockEntry be;
    memcpy(&be, &file[8192 + 88], 8);
    EXPECT_EQ(be.frames, 1000u);
    EXPECT_EQ(be.bytes, 4000u);
    if (run == 0) first = file;
    else EXPECT_EQ(file, first);  // same clock and input: the same bytes
  }
  EXPECT_EQ(read_all(dir.path(L"a.mvw"), {0, 16}), expected16(0, 1000));
  EXPECT_TRUE(fake.violations().empty()) << fake.violations().at(0);
}

TEST(MvwWriter, EmptyRecordingLeavesOnlyTheHeader) {
  FakePlatform fake;
  fake.set_time(kT0);
  TempDir dir(L"mvw_empty");
  const std::wstring path = dir.path(L"e.mvw");
  {
    MvwRecorder rec;
    ASSERT_EQ(rec.w->Start(path.c_str(), 0), 1);
    rec.w->Stop();
  }
  std::vector<uint8_t> file = read_file(path);
  ASSERT_EQ(file.size(), 4096u);
  EXPECT_EQ(header_of(file).block_count, 0u);
  IMlvWaveFileReader* r = new_reader();
  EXPECT_EQ(r->Open(path.c_str(), 1), 0);
  EXPECT_EQ(GetLastError(), 4306u);
  r->Release();
}

TEST(MvwWriter, LongRecordingRoundTripsAcrossBatchesAndBlocks) {
  FakePlatform fake;
  fake.set_time(kT0);
  TempDir dir(L"mvw_long");
  const std::wstring path = dir.path(L"l.mvw");
  const uint64_t frames = 48000 * 70;  // 70 s: 13 MB, two batches of 16 blocks
  {
    MvwRecorder rec;
    ASSERT_EQ(rec.w->Start(path.c_str(), 0), 1);
    rec.feed(0, frames, 4801);
    // 70 s at 48 kHz, summed block by block: each block of (524,288 - 32) / 4 frames is
    // truncated to 100 ns on its own, so the sum may fall short by one unit per block.
    const uint64_t exact = 70ull * 10000000;
    const uint64_t blocks = frames / ((524288 - 32) / 4) + 1;
    EXPECT_LE(rec.w->GetDuration(), exact);
    EXPECT_GE(rec.w->GetDuration(), exact - blocks);
    rec.w->Stop();
  }
  std::vector<uint8_t> back = read_all(path, {0, 16});
  EXPECT_TRUE(back == expected16(0, frames));
  // Other wanted types convert from the file's int16.
  std::vector<uint8_t> as32 = read_all(path, {0, 32});
  ASSERT_EQ(as32.size(), size_t(frames) * 8);
  int32_t s32;
  int16_t s16;
  memcpy(&s32, &as32[8 * 12345], 4);
  memcpy(&s16, &back[4 * 12345], 2);
  EXPECT_EQ(s32, int32_t(s16) * 65536);
  EXPECT_TRUE(fake.violations().empty()) << fake.violations().at(0);
}

TEST(MvwWriter, InformationListsReadBackAtTheirFrames) {
  FakePlatform fake;
  fake.set_time(kT0);
  TempDir dir(L"mvw_info");
  const std::wstring path = dir.path(L"i.mvw");
  {
    MvwRecorder rec(0x7F);
    ASSERT_EQ(rec.w->Start(path.c_str(), 0), 1);
    uint64_t hz = 97800000;
    float level = -25.56f;
    uint8_t b3 = 9;
    float curve[32];
    for (int i = 0; i < 32; ++i) curve[i] = float(i) - 10.25f;
    rec.w->SetInfo(1, &hz, 8);
    rec.w->SetInfo(6, &level, 4);
    rec.w->SetInfo(2, curve, 128);
    rec.feed(0, 48000);
    hz = 101100000;
    b3 = 200;
    rec.w->SetInfo(1, &hz, 8);
    rec.w->SetInfo(3, &b3, 1);
    rec.feed(48000, 48000);
    rec.w->Stop();
  }
  IMlvWaveFileReader* r = new_reader();
  ASSERT_EQ(r->Open(path.c_str(), 1), 1);
  SegmentInfo si{};
  ASSERT_EQ(r->GetSegmentInfo(0, &si), 1);
  EXPECT_EQ(si.info_mask, 0x7Fu);
  EXPECT_EQ(si.kind, 1);
  EXPECT_EQ(si.parameter, 77u);
  EXPECT_EQ(si.start_time, kT0);
  SampleType t{1, 32};
  ASSERT_EQ(r->Start(0, &t), 1);
  std::vector<float> buf(2 * 48000);
  uint32_t got = 0, flags = 0;
  ASSERT_EQ(r->Read(buf.data(), 24000, &got, &flags), 1);
  EXPECT_EQ(flags & 0x47, 0x47u);  // time, frequency, curve, level
  uint64_t hz = 0, when = 0;
  float level = 0, curve[32];
  EXPECT_EQ(r->GetInfo(1, &hz, 8), 1);
  EXPECT_EQ(hz, 97800000u);
  EXPECT_EQ(r->GetInfo(6, &level, 4), 1);
  EXPECT_FLOAT_EQ(level, -25.5f);
  EXPECT_EQ(r->GetInfo(0, &when, 8), 1);
  EXPECT_EQ(when, kT0 + FramesToDuration(23999, 48000));
  EXPECT_EQ(r->GetInfo(2, curve, 128), 1);
  EXPECT_FLOAT_EQ(curve[0], -10.5f);  // -20.5 rounds away from zero
  EXPECT_FLOAT_EQ(curve[31], 21.0f);   // 41.5 rounds away from zero to 42
  uint8_t b3 = 0;
  EXPECT_EQ(r->GetInfo(3, &b3, 1), 0);  // not set yet
  float points[64];
  EXPECT_EQ(r->GetCurve(points, 64), 1);
  EXPECT_FLOAT_EQ(points[63], curve[31]);
  EXPECT_EQ(r->GetCurve(points, 1), 1);
  EXPECT_FLOAT_EQ(points[0], curve[16]);
  ASSERT_EQ(r->Read(buf.data(), 48000, &got, &flags), 1);
  EXPECT_EQ(r->GetInfo(1, &hz, 8), 1);
  EXPECT_EQ(hz, 101100000u);
  EXPECT_EQ(r->GetInfo(3, &b3, 1), 1);
  EXPECT_EQ(b3, 200);
  EXPECT_NE(flags & 0x0A, 0u);
  r->Release();
}

TEST(MvwWriter, SplitChainReadsAsOneSegmentFromAnyPart) {
  FakePlatform fake;
  fake.set_time(kT0);
  TempDir dir(L"mvw_split");
  const std::wstring path = dir.path(L"name.mvw");
  const uint64_t frames = 48000 * 100;  // 19.2 MB: three parts of 8 MiB
  // The writer thread finishes and frees a part while the next one is being opened. Make it
  // always get there first, as a loaded machine may: the next part must not need the old one.
  bool finished_first = true;
  fake.on_create([&](const std::wstring& name) {
    if (name == dir.path(L"name-^001.mvw")) finished_first &= fake.wait_closed(path, 10000);
    if (name == dir.path(L"name-^002.mvw"))
      finished_first &= fake.wait_closed(dir.path(L"name-^001.mvw"), 10000);
  });
  {
    MvwRecorder rec(0x41);  // time and level lists
    ASSERT_EQ(rec.w->SetPartSize(8), 1);
    ASSERT_EQ(rec.w->Start(path.c_str(), kRecSplit), 1);
    const float level = -12.5f;
    rec.w->SetInfo(6, &level, 4);
    rec.feed(0, frames, 9600);
    rec.w->Stop();
    fake.on_create(nullptr);
    EXPECT_TRUE(finished_first);
    std::vector<std::wstring> want = {path, dir.path(L"name-^001.mvw"), dir.path(L"name-^002.mvw")};
    EXPECT_EQ(rec.log.files(), want);
  }
  std::vector<uint8_t> p0 = read_file(path), p1 = read_file(dir.path(L"name-^001.mvw")),
                       p2 = read_file(dir.path(L"name-^002.mvw"));
  MvwHeaderPage h0 = header_of(p0), h1 = header_of(p1), h2 = header_of(p2);
  EXPECT_EQ(h0.part_number, 0u);
  EXPECT_EQ(h1.part_number, 1u);
  EXPECT_EQ(h2.part_number, 2u);
  EXPECT_EQ(memcmp(h0.chain_guid, h1.chain_guid, 16), 0);
  EXPECT_EQ(memcmp(h0.chain_guid, h2.chain_guid, 16), 0);
  EXPECT_NE(h0.chain_guid[0] | h0.chain_guid[1] | h0.chain_guid[2] | h0.chain_guid[3], 0);
  EXPECT_EQ(h0.block_count, 16u);
  EXPECT_EQ(h1.block_count, 16u);
  EXPECT_EQ(h0.last_slot_pages, 128u);  // the full last slot of a full part
  // The last slot of a part holds at most 520,192 bytes of header, samples and lists.
  // Both lists hold one item: the time and the level in force when the block began.
  MvwBlockHeader last;
  memcpy(&last, &p0[4096 + 15 * 524288], 32);
  const uint32_t lists = list_bytes(&p0[4096 + 15 * 524288], 0x41);
  EXPECT_EQ(lists, (4u + 16) + (4u + 8));
  EXPECT_LE(32 + last.sample_bytes + lists, 520192u);
  EXPECT_GT(32 + last.sample_bytes + lists + 4, 520192u);  // no room for another frame
  EXPECT_GT(last.frames, 0u);
  for (const wchar_t* open : {L"name-^001.mvw", L"name.mvw", L"name-^002.mvw"}) {
    IMlvWaveFileReader* r = new_reader();
    ASSERT_EQ(r->Open(dir.path(open).c_str(), 1), 1);
    uint32_t n = 0;
    ASSERT_EQ(r->GetSegmentCount(&n), 1);
    EXPECT_EQ(n, 1u) << open;
    SegmentInfo si{};
    ASSERT_EQ(r->GetSegmentInfo(0, &si), 1);
    EXPECT_EQ(si.frames, frames) << open;
    r->Release();
  }
  ReaderLog events;
  std::vector<uint8_t> back = read_all(dir.path(L"name-^001.mvw"), {0, 16});
  EXPECT_TRUE(back == expected16(0, frames));
  // A missing middle part ends the forward search at the first part.
  DeleteFileW(dir.path(L"name-^001.mvw").c_str());
  IMlvWaveFileReader* r = new_reader();
  ASSERT_EQ(r->Open(path.c_str(), 1), 1);
  SegmentInfo si{};
  ASSERT_EQ(r->GetSegmentInfo(0, &si), 1);
  MvwSegmentRecord s0;
  memcpy(&s0, &p0[h0.trailer_offset + 32], 56);
  EXPECT_EQ(si.frames, s0.frames);
  r->Release();
  // Overwriting the first part deletes the rest of its chain.
  {
    MvwRecorder rec;
    ASSERT_EQ(rec.w->Start(path.c_str(), kRecOverwrite), 1);
    rec.feed(0, 100);
    rec.w->Stop();
  }
  EXPECT_FALSE(exists(dir.path(L"name-^002.mvw")));
  EXPECT_TRUE(fake.violations().empty()) << fake.violations().at(0);
}

TEST(MvwWriter, CircularFileKeepsTheNewestBlocks) {
  FakePlatform fake;
  fake.set_time(kT0);
  TempDir dir(L"mvw_circ");
  const std::wstring path = dir.path(L"c.mvw");
  // 2 MiB: four slots, the last holding up to 520,192 bytes. Six blocks' worth of audio.
  // Blocks of 131,064 frames, the last slot's 130,040.
  const uint64_t frames = 5 * 131064 + 130040 - 1000;
  {
    MvwRecorder rec;
    ASSERT_EQ(rec.w->SetPartSize(2), 1);
    ASSERT_EQ(rec.w->Start(path.c_str(), kRecCircular), 1);
    rec.feed(0, frames, 4800);
    rec.w->Stop();
  }
  std::vector<uint8_t> file = read_file(path);
  MvwHeaderPage h = header_of(file);
  ASSERT_EQ(h.block_count, 4u);
  MvwSegmentRecord sr;
  memcpy(&sr, &file[h.trailer_offset + 32], 56);
  EXPECT_EQ(sr.first_slot, 2u);
  EXPECT_EQ(sr.last_slot, 1u);
  EXPECT_EQ(h.wrap_position, 2u);
  // The segment holds the blocks of slots 2, 3, 0, 1: the newest frames, in order.
  uint64_t kept = 0;
  for (uint32_t s = 0; s < 4; ++s) {
    MvwBlockEntry e;
    memcpy(&e, &file[h.trailer_offset + 32 + 56 + 8 * s], 8);
    kept += e.frames;
  }
  EXPECT_EQ(sr.frames, kept);
  std::vector<uint8_t> back = read_all(path, {0, 16});
  ASSERT_EQ(back.size(), size_t(kept) * 4);
  EXPECT_TRUE(back == expected16(frames - kept, kept));
  // Files whose recording keeps counting the two full blocks it overwrote in slots 0 and 1
  // in its totals read the same: what the blocks hold.
  sr.frames += 2 * 131064;
  sr.bytes += 2 * 131064 * 4;
  memcpy(&file[h.trailer_offset + 32], &sr, 56);
  write_file(dir.path(L"counted.mvw"), file);
  EXPECT_TRUE(read_all(dir.path(L"counted.mvw"), {0, 16}) == expected16(frames - kept, kept));
}

TEST(MvwWriter, ContinuedFileHoldsBothRecordings) {
  FakePlatform fake;
  fake.set_time(kT0);
  TempDir dir(L"mvw_cont");
  const std::wstring path = dir.path(L"k.mvw");
  for (int i = 0; i < 2; ++i) {
    MvwRecorder rec;
    ASSERT_EQ(rec.w->Start(path.c_str(), 0), 1) << GetLastError();
    rec.feed(uint64_t(i) * 1000000, 200000 + i * 777);
    rec.w->Stop();
  }
  IMlvWaveFileReader* r = new_reader();
  ASSERT_EQ(r->Open(path.c_str(), 1), 1);
  uint32_t n = 0;
  ASSERT_EQ(r->GetSegmentCount(&n), 1);
  ASSERT_EQ(n, 2u);
  r->Release();
  EXPECT_TRUE(read_all(path, {0, 16}, nullptr, 0) == expected16(0, 200000));
  EXPECT_TRUE(read_all(path, {0, 16}, nullptr, 1) == expected16(1000000, 200777));
  EXPECT_EQ(header_of(read_file(path)).recordings_begun, 2u);
  // A header that claims more blocks than the file holds is refused.
  std::vector<uint8_t> bad = read_file(path);
  uint32_t count = 100;
  memcpy(&bad[12], &count, 4);
  write_file(dir.path(L"bad.mvw"), bad);
  MvwRecorder rec;
  EXPECT_EQ(rec.w->Start(dir.path(L"bad.mvw").c_str(), 0), 0);
  EXPECT_EQ(GetLastError(), 1392u);
  write_file(dir.path(L"text.mvw"), std::vector<uint8_t>(5000, 'x'));
  EXPECT_EQ(rec.w->Start(dir.path(L"text.mvw").c_str(), 0), 0);
  EXPECT_EQ(GetLastError(), 11u);
}

TEST(MvwWriter, SizeLimitHaltsAtABlockBoundary) {
  FakePlatform fake;
  TempDir dir(L"mvw_limit");
  MvwRecorder rec;
  rec.w->SetSizeLimit(1);
  ASSERT_EQ(rec.w->Start(dir.path(L"s.mvw").c_str(), 0), 1);
  rec.feed(0, 48000 * 10);
  std::vector<uint32_t> codes = rec.log.codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kWriterEventSizeLimit), 1);
  EXPECT_TRUE(rec.w->IsRecording());
  rec.w->Stop();
  std::vector<uint8_t> file = read_file(dir.path(L"s.mvw"));
  EXPECT_EQ(header_of(file).block_count, 2u);
}

TEST(MvwWriter, DiskFullStopsWritingAndLeavesAValidFile) {
  FakePlatform fake;
  TempDir dir(L"mvw_full");
  const std::wstring path = dir.path(L"f.mvw");
  fake.set_free_bytes(31457280 + 8388608 + 2 * 192000 + 20000000);  // the reserve and ~20 MB
  MvwRecorder rec;
  ASSERT_EQ(rec.w->Start(path.c_str(), 0), 1) << GetLastError();
  std::vector<int16_t> s(4800 * 2);
  uint64_t written = 0;
  for (int i = 0; i < 2000; ++i) {
    signal16(s.data(), written, 4800);
    if (!rec.w->Write(s.data(), 4800, 0)) {
      EXPECT_EQ(GetLastError(), 112u);
      break;
    }
    written += 4800;
  }
  EXPECT_LT(written, 2000u * 4800);
  rec.w->Stop();
  EXPECT_EQ(rec.w->GetLastError(), 112u);
  std::vector<uint32_t> codes = rec.log.codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kWriterEventError), 1);
  fake.set_free_bytes(-1);
  IMlvWaveFileReader* r = new_reader();
  ASSERT_EQ(r->Open(path.c_str(), 1), 1) << GetLastError();
  SegmentInfo si{};
  ASSERT_EQ(r->GetSegmentInfo(0, &si), 1);
  r->Release();
  EXPECT_GT(si.frames, 48000u * 60);
  EXPECT_LE(si.frames, written + 4800);  // the failing call may have filed part of its frames
  EXPECT_TRUE(read_all(path, {0, 16}) == expected16(0, si.frames));
  // Below the reserve a recording does not start.
  fake.set_free_bytes(1000000);
  MvwRecorder late;
  EXPECT_EQ(late.w->Start(dir.path(L"g.mvw").c_str(), 0), 0);
  EXPECT_EQ(GetLastError(), 112u);
}

TEST(MvwWriter, OverwriteDeletesTheChainAcrossGapsUnlessAPartIsInUse) {
  FakePlatform fake;
  fake.set_time(kT0);
  TempDir dir(L"mvw_chain_delete");
  const std::wstring path = dir.path(L"c.mvw");
  auto chain = [&] {
    MvwRecorder rec;
    ASSERT_EQ(rec.w->SetPartSize(8), 1);
    ASSERT_EQ(rec.w->Start(path.c_str(), kRecSplit | kRecOverwrite), 1);
    rec.feed(0, 48000 * 100, 9600);  // parts 0, 1, 2
    rec.w->Stop();
  };
  chain();
  ASSERT_TRUE(exists(dir.path(L"c-^002.mvw")));
  // Part 2 moved to number 20: parts 2 to 19 are missing, fewer than 32 misses.
  ASSERT_TRUE(MoveFileW(dir.path(L"c-^002.mvw").c_str(), dir.path(L"c-^020.mvw").c_str()));
  {
    HANDLE busy = CreateFileW(dir.path(L"c-^001.mvw").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    MvwRecorder rec;
    EXPECT_EQ(rec.w->Start(path.c_str(), kRecOverwrite), 0);
    EXPECT_EQ(GetLastError(), 32u);
    CloseHandle(busy);
  }
  {
    MvwRecorder rec;
    ASSERT_EQ(rec.w->Start(path.c_str(), kRecOverwrite), 1) << GetLastError();
    rec.feed(0, 1000);
    rec.w->Stop();
  }
  EXPECT_FALSE(exists(dir.path(L"c-^001.mvw")));
  EXPECT_FALSE(exists(dir.path(L"c-^020.mvw")));
  EXPECT_TRUE(read_all(path, {0, 16}) == expected16(0, 1000));
}

TEST(MvwWriter, ListItemsThatNoLongerFitCloseTheBlock) {
  FakePlatform fake;
  fake.set_time(kT0);
  TempDir dir(L"mvw_full_lists");
  // int16 stereo with the level list: a block of 524,288 bytes holds its 32-byte header,
  // 4-byte frames and the list (4 bytes and 8 per item). With one item, 131,060 frames
  // leave 4 bytes: too few for the item a level change adds. The neighbours leave 16, 12,
  // 8 bytes, and none or a full block.
  for (uint32_t first : {131057u, 131058u, 131059u, 131060u, 131061u, 131062u}) {
    const std::wstring path = dir.path(L"l.mvw");
    {
      MvwRecorder rec(0x40);
      ASSERT_EQ(rec.w->Start(path.c_str(), kRecOverwrite), 1);
      float level = -10.0f;
      rec.w->SetInfo(6, &level, 4);
      rec.feed(0, first, first);
      level = -20.0f;
      rec.w->SetInfo(6, &level, 4);
      rec.feed(first, 5000, 5000);
      rec.w->Stop();
      EXPECT_EQ(rec.w->GetLastError(), 0u) << first;
    }
    std::vector<uint8_t> file = read_file(path);
    MvwHeaderPage h = header_of(file);
    ASSERT_GE(h.block_count, 2u) << first;
    for (uint32_t slot = 0; slot < h.block_count; ++slot) {
      const size_t at = 4096 + size_t(slot) * 524288;
      const uint32_t length = slot + 1 == h.block_count ? h.last_slot_pages * 4096 : 524288;
      ASSERT_LE(at + length, file.size()) << first;
      MvwBlockHeader bh;
      memcpy(&bh, &file[at], 32);
      EXPECT_LE(32 + bh.sample_bytes + list_bytes(&file[at], 0x40), length) << first << " slot " << slot;
    }
    EXPECT_TRUE(read_all(path, {0, 16}) == expected16(0, first + 5000)) << first;
    // The old level holds to the last frame of the first write, the new one from the next.
    IMlvWaveFileReader* r = new_reader();
    ASSERT_EQ(r->Open(path.c_str(), 1), 1) << first;
    SampleType t{0, 16};
    ASSERT_EQ(r->Start(0, &t), 1);
    std::vector<int16_t> buf(size_t(first) * 2);
    uint32_t got = 0, flags = 0;
    float level = 0;
    ASSERT_EQ(r->Read(buf.data(), first, &got, &flags), 1);
    EXPECT_EQ(r->GetInfo(6, &level, 4), 1);
    EXPECT_FLOAT_EQ(level, -10.0f) << first;
    ASSERT_EQ(r->Read(buf.data(), 1, &got, &flags), 1);
    EXPECT_EQ(r->GetInfo(6, &level, 4), 1);
    EXPECT_FLOAT_EQ(level, -20.0f) << first;
    r->Release();
  }
  EXPECT_TRUE(fake.violations().empty()) << fake.violations().at(0);
}

TEST(MvwWriter, ARecordingCutShortReadsBackAndIsContinuedWithAnIndex) {
  FakePlatform fake;
  fake.set_time(kT0);
  TempDir dir(L"mvw_crash");
  const std::wstring path = dir.path(L"a.mvw");
  // int16 stereo without lists: (524,288 - 32) / 4 frames fill a block, and every block is
  // one write of its own. What the disk holds just before the sixth block is written is
  // what a crash at that moment leaves.
  const uint64_t per_block = (524288 - 32) / 4, frames = 10 * per_block + 500;
  std::vector<uint8_t> crash;
  fake.copy_before_write(path, 4096 + 5 * 524288ull, &crash);
  {
    MvwRecorder rec;
    ASSERT_EQ(rec.w->Start(path.c_str(), 0), 1);
    rec.feed(0, frames, 4800);
    rec.w->Stop();
    EXPECT_EQ(rec.w->GetLastError(), 0u);
  }
  fake.fail_writes(nullptr);
  ASSERT_EQ(crash.size(), 4096 + 5 * 524288u);
  EXPECT_EQ(header_of(crash).trailer_offset, 0u);
  const std::vector<uint8_t> finished = read_file(path);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    uint64_t frames;
  };
  std::vector<Case> cases = {
      {"crash before the sixth block", crash, 5 * per_block},
      {"header of three blocks before five", crash, 5 * per_block},
      {"finished but no trailer", finished, frames},
  };
  MvwHeaderPage lag = header_of(crash);
  lag.block_count = 3;
  lag.last_slot_pages = 128;
  memcpy(cases[1].file.data(), &lag, 4096);
  const MvwHeaderPage done = header_of(finished);
  cases[2].file.resize(size_t(done.trailer_offset));
  for (const Case& c : cases) {
    const std::wstring cut = dir.path(L"cut.mvw");
    write_file(cut, c.file);
    IMlvWaveFileReader* r = new_reader();
    ASSERT_EQ(r->Open(cut.c_str(), 1), 1) << c.what << ": " << GetLastError();
    uint32_t indexed = 0, n = 0;
    EXPECT_EQ(r->HasIndex(&indexed), 1);
    EXPECT_EQ(indexed, 1u) << c.what;
    ASSERT_EQ(r->GetSegmentCount(&n), 1);
    EXPECT_EQ(n, 1u) << c.what;
    r->Release();
    EXPECT_TRUE(read_all(cut, {0, 16}) == expected16(0, c.frames)) << c.what;
    // Continuing keeps every block on disk and closes with a valid index of both.
    {
      MvwRecorder rec;
      ASSERT_EQ(rec.w->Start(cut.c_str(), 0), 1) << c.what << ": " << GetLastError();
      rec.feed(7000000, 1000);
      rec.w->Stop();
      EXPECT_EQ(rec.w->GetLastError(), 0u);
    }
    std::vector<uint8_t> after = read_file(cut);
    MvwHeaderPage h = header_of(after);
    EXPECT_EQ(h.trailer_offset, mvw_data_end(h)) << c.what;
    ASSERT_GE(after.size(), h.trailer_offset + 4096);
    MvwTrailerHead th;
    memcpy(&th, &after[size_t(h.trailer_offset)], 32);
    EXPECT_EQ(th.magic, kMvwTrailerMagic) << c.what;
    EXPECT_EQ(th.segment_count, 2u) << c.what;
    EXPECT_TRUE(read_all(cut, {0, 16}, nullptr, 0) == expected16(0, c.frames)) << c.what;
    EXPECT_TRUE(read_all(cut, {0, 16}, nullptr, 1) == expected16(7000000, 1000)) << c.what;
  }
  EXPECT_TRUE(fake.violations().empty()) << fake.violations().at(0);
}

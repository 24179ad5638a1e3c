// WAV recording and reading through the writer and reader objects, on the checked seam.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "wave_helpers.h"

using namespace wave_test;

namespace {

// Records the numbered test signal into WAV files and compares the results with headers and
// samples built here, in many cases byte for byte. header44 makes the plain 44-byte header and
// append puts the samples of expected16 behind it. The tests set up a FakePlatform and a temporary
// folder before the writer, and many close the Recorder in an inner scope so the writer is
// released before the file is read. Beyond the plain recording they cover continued files, file
// naming, splitting, the time limit and a disk that fills up.
std::vector<uint8_t> header44(uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits,
                              uint32_t data) {
  std::vector<uint8_t> h(44);
  uint16_t align = uint16_t(ch * bits / 8);
  // The RIFF size counts what follows its own field: 44 - 8 = 36 header bytes plus the data. For
  // 16-bit stereo at 48000, align is 4 and bps is 192000.
  uint32_t bps = align * rate, riff = data + 36, fmt = 16;
  // "WAVEfmt " fills two fields at once, the form type at 8 and the chunk name at 12.
  memcpy(&h[0], "RIFF", 4), memcpy(&h[4], &riff, 4), memcpy(&h[8], "WAVEfmt ", 8);
  memcpy(&h[16], &fmt, 4), memcpy(&h[20], &tag, 2), memcpy(&h[22], &ch, 2);
  memcpy(&h[24], &rate, 4), memcpy(&h[28], &bps, 4), memcpy(&h[32], &align, 2);
  memcpy(&h[34], &bits, 2), memcpy(&h[36], "data", 4), memcpy(&h[40], &data, 4);
  return h;
}



void append(std::vector<uint8_t>& a, const std::vector<uint8_t>& b) { a.insert(a.end(), b.begin(), b.end()); }

}  // namespace

TEST(WavWriter, WritesExactHeaderAndSamplesAligned) {
  FakePlatform fake;
  TempDir dir(L"wav_exact");
  const std::wstring path = dir.path(L"a.wav");
  {
    Recorder rec;
    ASSERT_EQ(rec.w->Start(path.c_str(), kRecWav), 1) << GetLastError();
    // Chunks of 4801 frames are 19204 bytes, not a multiple of a 4096-byte page, so the writer has
    // to carry remainders from one Write to the next.
    rec.feed(0, 100000, 4801);
    rec.w->Stop();
    EXPECT_EQ(rec.w->GetLastError(), 0u);
    std::vector<uint32_t> want = {kWriterEventFileName, kWriterEventStarted, kWriterEventStopped};
    EXPECT_EQ(rec.log.codes(), want);
    EXPECT_EQ(rec.log.files().at(0), path);
  }
  std::vector<uint8_t> want = header44(1, 2, 48000, 16, 400000);
  append(want, expected16(0, 100000));
  EXPECT_EQ(read_file(path), want);
  EXPECT_EQ(read_all(path, {0, 16}), expected16(0, 100000));
  // The message after << is evaluated only when the check fails, so at(0) does not touch an empty
  // list.
  EXPECT_TRUE(fake.violations().empty()) << fake.violations().at(0);
  EXPECT_GT(fake.unbuffered_transfers(), 2u);
}

TEST(WavWriter, HeaderKindFollowsSampleFormat) {
  FakePlatform fake;
  TempDir dir(L"wav_kinds");
  struct Case { SampleFormat f; size_t header; uint16_t tag; };
  // A 16-byte format chunk gives 12 + 8 + 16 + 8 = 44 bytes and the 40-byte extensible one, tag
  // 0xFFFE, gives 68. Tag 1 is integer PCM and tag 3 is float.
  const Case cases[] = {
      {MakeSampleFormat(0, 2, 24, 48000), 68, 0xFFFE},
      {MakeSampleFormat(0, 1, 32, 8000), 68, 0xFFFE},
      {MakeSampleFormat(1, 2, 32, 48000), 44, 3},
      {MakeSampleFormat(0, 1, 16, 8000), 44, 1},
  };
  for (const Case& c : cases) {
    const std::wstring path = dir.path(L"k.wav");
    {
      Recorder rec(c.f);
      // The cases share one path, so without kRecOverwrite the second one would try to continue a
      // file of another format and be refused.
      ASSERT_EQ(rec.w->Start(path.c_str(), kRecWav | kRecOverwrite), 1);
      rec.feed(0, 12345, 4800, SampleFormatChannels(c.f));
      rec.w->Stop();
    }
    std::vector<uint8_t> bytes = read_file(path);
    const size_t frame = SampleFormatFrameSize(c.f);
    // An ASSERT, because the offsets read below need the header to be there. For 24-bit stereo the
    // size is 68 + 12345 * 6 = 74138.
    ASSERT_EQ(bytes.size(), c.header + 12345 * frame);
    uint16_t tag;
    memcpy(&tag, &bytes[20], 2);
    EXPECT_EQ(tag, c.tag);
    uint32_t data, riff;
    // The data size is the last field of both header kinds, so it lies four bytes before the
    // samples.
    memcpy(&data, &bytes[c.header - 4], 4);
    memcpy(&riff, &bytes[4], 4);
    EXPECT_EQ(data, 12345 * frame);
    EXPECT_EQ(riff, bytes.size() - 8);
    // The reader gives back the int16 input (integer widening is exact; float holds it too).
    std::vector<uint8_t> back = read_all(path, {0, 16});
    std::vector<uint8_t> want = expected16(0, 12345, SampleFormatChannels(c.f));
    if (SampleFormatType(c.f) == 1) {
      // int16 -> float x 2^-15 -> x 32,767 rounded to even: the known lossy pair.
      for (size_t i = 0; i < want.size(); i += 2) {
        int16_t x;
        memcpy(&x, &want[i], 2);
        // The same two scalings as in the file's round trip: 32767 comes back as 32766 and -32768
        // as -32767.
        int16_t y = int16_t(std::nearbyint(double(float(x) / 32768.0f) * 32767.0));
        memcpy(&want[i], &y, 2);
      }
    }
    EXPECT_EQ(back, want) << SampleFormatBits(c.f);
  }
  EXPECT_TRUE(fake.violations().empty());
}

TEST(WavWriter, ContinuesAnExistingFileWithoutDuplicatingItsLastPage) {
  FakePlatform fake;
  TempDir dir(L"wav_continue");
  // First recordings end inside the first page, in a later page, and on a page boundary.
  for (uint32_t first : {1000u, 3000u, 1013u}) {
    // With the 44-byte header the first recordings end at byte 4044, 12044 and exactly 4096.
    const std::wstring path = dir.path(L"c.wav");
    // Without this the next length would continue the file of the one before it.
    DeleteFileW(path.c_str());
    for (int round = 0; round < 3; ++round) {
      Recorder rec;
      ASSERT_EQ(rec.w->Start(path.c_str(), kRecWav), 1) << GetLastError();
      // Round 0 records frames 0 to first - 1, and rounds 1 and 2 add 500 frames each from where
      // the last one ended. The numbering has no break, so a lost or doubled page shows up in the
      // comparison.
      rec.feed(round == 0 ? 0 : first + (round - 1) * 500, round == 0 ? first : 500);
      rec.w->Stop();
    }
    std::vector<uint8_t> want = header44(1, 2, 48000, 16, (first + 1000) * 4);
    append(want, expected16(0, first + 1000));
    EXPECT_EQ(read_file(path), want) << first;
  }
  EXPECT_TRUE(fake.violations().empty()) << fake.violations().at(0);
}

TEST(WavWriter, RefusesToContinueAnotherFormat) {
  FakePlatform fake;
  TempDir dir(L"wav_mismatch");
  const std::wstring path = dir.path(L"m.wav");
  {
    Recorder rec;
    ASSERT_EQ(rec.w->Start(path.c_str(), kRecWav), 1);
    rec.feed(0, 2000);
    rec.w->Stop();
  }
  std::vector<uint8_t> before = read_file(path);
  // The file is stereo and this writer mono, with the other format values equal, so the channel
  // count alone must cause the refusal.
  Recorder mono(MakeSampleFormat(0, 1, 16, 48000));
  EXPECT_EQ(mono.w->Start(path.c_str(), kRecWav), 0);
  // 11 is ERROR_BAD_FORMAT. It must be both in the thread's last error and in the writer's own.
  EXPECT_EQ(GetLastError(), 11u);
  EXPECT_EQ(mono.w->GetLastError(), 11u);
  EXPECT_FALSE(mono.w->IsRecording());
  // A refused Start must leave the existing file as it was, to the byte.
  EXPECT_EQ(read_file(path), before);
}

TEST(WavWriter, OverwriteIncrementAndAsk) {
  FakePlatform fake;
  TempDir dir(L"wav_names");
  const std::wstring x = dir.path(L"x.wav");
  // The 100 filler bytes are no WAV file, so their size later tells whether the file was left
  // alone.
  write_file(x, std::vector<uint8_t>(100, 1));
  write_file(dir.path(L"x-$001.wav"), std::vector<uint8_t>(100, 1));
  {
    Recorder rec;
    ASSERT_EQ(rec.w->Start(x.c_str(), kRecWav | kRecIncrement), 1);
    rec.w->Stop();
    // x.wav and x-$001.wav are taken, so the increment goes on to the next free number.
    EXPECT_EQ(rec.log.files().at(0), dir.path(L"x-$002.wav"));
  }
  {
    Recorder rec;
    rec.log.overwrite_answer = 0;
    EXPECT_EQ(rec.w->Start(x.c_str(), kRecWav | kRecAskOverwrite), 0);
    // 1223 is ERROR_CANCELLED, the answer 0 given by the callback.
    EXPECT_EQ(GetLastError(), 1223u);
    EXPECT_EQ(read_file(x).size(), 100u);
    rec.log.overwrite_answer = 1;
    ASSERT_EQ(rec.w->Start(x.c_str(), kRecWav | kRecAskOverwrite), 1);
    rec.feed(0, 10);
    rec.w->Stop();
    EXPECT_EQ(read_file(x).size(), 44u + 40);
    // The refused Start leaves just its question in the log. The file name and started events come
    // from the second Start, after the answer 1.
    std::vector<uint32_t> want = {kWriterEventOverwrite, kWriterEventOverwrite, kWriterEventFileName,
                                  kWriterEventStarted, kWriterEventStopped};
    EXPECT_EQ(rec.log.codes(), want);
  }
}

TEST(WavWriter, SplitsIntoPartsThatReadBackAsOneSegment) {
  FakePlatform fake;
  TempDir dir(L"wav_split");
  const std::wstring path = dir.path(L"s.wav");
  const uint32_t frames = 700000;  // 2.8 MB at 4 bytes a frame: three parts of 1 MiB
  {
    Recorder rec;
    ASSERT_EQ(rec.w->SetPartSize(1), 1);
    ASSERT_EQ(rec.w->Start(path.c_str(), kRecWav | kRecSplit), 1);
    rec.feed(0, frames, 48000);
    rec.w->Stop();
    std::vector<std::wstring> want = {path, dir.path(L"s-^001.wav"), dir.path(L"s-^002.wav")};
    EXPECT_EQ(rec.log.files(), want);
  }
  EXPECT_FALSE(exists(dir.path(L"s-^003.wav")));
  ReaderLog events;
  IMlvWaveFileReader* r = new_reader();
  r->SetCallback(&events);
  ASSERT_EQ(r->Open(dir.path(L"s-^002.wav").c_str(), 1), 1);
  SegmentInfo si{};
  // Opening the last part must find the whole recording: the frame count is that of the three
  // parts together.
  ASSERT_EQ(r->GetSegmentInfo(0, &si), 1);
  EXPECT_EQ(si.frames, frames);
  EXPECT_EQ(si.kind, 255);
  EXPECT_EQ(si.format, kDefaultSampleFormat);
  // The reader was given a pointer to events, so it is released while events still exists.
  r->Release();
  EXPECT_EQ(read_all(dir.path(L"s-^001.wav"), {0, 16}), expected16(0, frames));
  // Continuing a split recording appends to its last part.
  {
    Recorder rec;
    // The part size belongs to the writer object, so a new writer needs it set again.
    ASSERT_EQ(rec.w->SetPartSize(1), 1);
    ASSERT_EQ(rec.w->Start(path.c_str(), kRecWav | kRecSplit), 1);
    EXPECT_EQ(rec.log.files().at(0), dir.path(L"s-^002.wav"));
    rec.feed(frames, 1000);
    rec.w->Stop();
  }
  EXPECT_EQ(read_all(path, {0, 16}), expected16(0, frames + 1000));
  EXPECT_TRUE(fake.violations().empty());
}

TEST(WavWriter, LimitsHaltTheRecording) {
  FakePlatform fake;
  TempDir dir(L"wav_limits");
  {
    Recorder rec;
    rec.w->SetTimeLimit(1);
    ASSERT_EQ(rec.w->Start(dir.path(L"t.wav").c_str(), kRecWav), 1);
    // Three seconds are offered against a limit of one. feed ignores what Write returns, so the
    // writes after the halt do not fail the test.
    rec.feed(0, 48000 * 3, 4800);
    rec.w->Stop();
    std::vector<uint32_t> codes = rec.log.codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), kWriterEventTimeLimit), codes.end());
  }
  std::vector<uint8_t> bytes = read_file(dir.path(L"t.wav"));
  // At least the one second must be there and less than two. The bounds leave open where after the
  // limit the recording is cut.
  EXPECT_GE(bytes.size(), 44u + 48000 * 4);
  EXPECT_LT(bytes.size(), 44u + 48000 * 4 * 2);
}

TEST(WavWriter, DiskFullReports112AndLeavesAValidFile) {
  FakePlatform fake;
  TempDir dir(L"wav_full");
  const std::wstring path = dir.path(L"f.wav");
  // More than the 576,000 bytes of three seconds (48000 * 4 * 3), so Start passes its reserve
  // check, but less than the 1,920,000 bytes the loop offers, so a Write has to fail.
  fake.set_free_bytes(700000);
  Recorder rec;
  ASSERT_EQ(rec.w->Start(path.c_str(), kRecWav), 1) << GetLastError();
  uint32_t failed_at = 0;
  std::vector<int16_t> s(4800 * 2);
  for (uint32_t i = 0; i < 100; ++i) {
    signal16(s.data(), uint64_t(i) * 4800, 4800);
    if (!rec.w->Write(s.data(), 4800, 0)) {
      // Read directly after the failed Write, before another call can change it. 112 is
      // ERROR_DISK_FULL.
      EXPECT_EQ(GetLastError(), 112u);
      failed_at = i;
      break;
    }
    // Gives the writer's thread time to reach the disk, so the error can come back through a later
    // Write.
    Sleep(2);
  }
  // Still 0 if no Write failed, so this catches that case as well as a failure on the first block.
  EXPECT_GT(failed_at, 0u);
  rec.w->Stop();
  EXPECT_EQ(rec.w->GetLastError(), 112u);
  std::vector<uint32_t> codes = rec.log.codes();
  // The failed Write and the Stop after it must together report the error once.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kWriterEventError), 1);
  fake.set_free_bytes(-1);
  std::vector<uint8_t> bytes = read_file(path);
  ASSERT_GT(bytes.size(), 44u);
  // The cut point is not known beforehand, so the frame count is taken from the file. The header
  // sizes and the samples must then agree with it, and a partial frame at the end would fail the
  // comparison.
  const uint32_t frames = uint32_t((bytes.size() - 44) / 4);
  EXPECT_GT(frames, 100000u);
  std::vector<uint8_t> want = header44(1, 2, 48000, 16, uint32_t(bytes.size() - 44));
  append(want, expected16(0, frames));
  EXPECT_EQ(bytes, want);
  EXPECT_EQ(read_all(path, {0, 16}), expected16(0, frames));
}

TEST(WavWriter, StartFailsWhenTheDiskIsBelowItsReserve) {
  FakePlatform fake;
  TempDir dir(L"wav_reserve");
  fake.set_free_bytes(500000);  // below three seconds of 48 kHz stereo 16-bit
  Recorder rec;
  EXPECT_EQ(rec.w->Start(dir.path(L"r.wav").c_str(), kRecWav), 0);
  EXPECT_EQ(GetLastError(), 112u);
  // A failed Start must leave the writer idle.
  EXPECT_FALSE(rec.w->IsRecording());
  EXPECT_FALSE(exists(dir.path(L"r.wav")));  // the empty file is removed again
}

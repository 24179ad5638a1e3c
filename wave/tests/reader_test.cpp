// The reader object over the three formats: detection, read states, loop, positions,
// pending and failing overlapped reads, names carrying time and frequency.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "naming.h"
#include "wave_helpers.h"

using namespace wave_test;

namespace {


// Frames are numbered from 0 across blocks, so frame k of the file can be checked against
// expected16(k, ...) whatever the block size. A failed ASSERT leaves only this helper, and the
// calling test carries on.
void record(const std::wstring& path, uint32_t flags, uint64_t frames, uint32_t mask = 0) {
  IMlvWaveFileWriter* w = new_writer();
  SampleFormat f = kDefaultSampleFormat;
  SampleType in{0, 16};
  ASSERT_EQ(w->SetFormat(0, 0, mask, &f, &in), 1);
  ASSERT_EQ(w->Start(path.c_str(), flags), 1) << GetLastError();
  std::vector<int16_t> s(4800 * 2);
  for (uint64_t done = 0; done < frames;) {
    // The last block is cut to what remains: 10,000 frames go out as 4800, 4800 and 400.
    uint32_t n = uint32_t(std::min<uint64_t>(4800, frames - done));
    signal16(s.data(), done, n);
    w->Write(s.data(), n, 0);
    done += n;
  }
  w->Stop();
  w->Release();
}

// Only the MVW row has flags 0, so the tests below also use the flags to tell it from the other
// two.
struct Format {
  const wchar_t* name;
  uint32_t flags;
};
const Format kFormats[] = {{L"r.wav", kRecWav}, {L"r.cvw", kRecCvw}, {L"r.mvw", 0}};

}  // namespace

TEST(FileReader, DetectionAndStates) {
  FakePlatform fake;
  TempDir dir(L"reader_states");
  IMlvWaveFileReader* r = new_reader();
  write_file(dir.path(L"19.bin"), std::vector<uint8_t>(19, 'R'));
  write_file(dir.path(L"20.bin"), std::vector<uint8_t>(20, 'R'));
  EXPECT_EQ(r->Open(dir.path(L"19.bin").c_str(), 1), 0);
  EXPECT_EQ(GetLastError(), 11u);
  EXPECT_EQ(r->Open(dir.path(L"20.bin").c_str(), 1), 0);
  EXPECT_EQ(GetLastError(), 11u);
  EXPECT_EQ(r->Open(dir.path(L"none.wav").c_str(), 1), 0);
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_EQ(r->Open(nullptr, 1), 0);
  EXPECT_EQ(GetLastError(), 87u);
  // got and pos start non-zero, so the later checks for 0 prove that the refused calls cleared
  // them.
  uint32_t n = 0, got = 5;
  uint64_t pos = 9;
  EXPECT_EQ(r->GetSegmentCount(&n), 0);
  EXPECT_EQ(GetLastError(), 6u);
  EXPECT_EQ(r->GetPosition(&pos), 0);
  EXPECT_EQ(pos, 0u);
  SampleType t{0, 16};
  EXPECT_EQ(r->Start(0, &t), 0);
  EXPECT_EQ(GetLastError(), 21u);
  record(dir.path(L"a.wav"), kRecWav, 10000);
  // The listener is set after the refused opens, so the log starts with the one open that
  // succeeds.
  ReaderLog events;
  r->SetCallback(&events);
  ASSERT_EQ(r->Open(dir.path(L"a.wav").c_str(), 1), 1);
  int16_t buf[8];
  EXPECT_EQ(r->Read(buf, 2, &got, nullptr), 0);
  EXPECT_EQ(GetLastError(), 21u);
  EXPECT_EQ(got, 0u);
  SegmentInfo si;
  // The file holds one recording, so index 1 is the first one out of range.
  EXPECT_EQ(r->GetSegmentInfo(1, &si), 0);
  EXPECT_EQ(GetLastError(), 87u);
  SampleType bad{1, 16};
  EXPECT_EQ(r->Start(0, &bad), 0);
  EXPECT_EQ(GetLastError(), 87u);
  ASSERT_EQ(r->Start(0, &t), 1);
  EXPECT_EQ(r->Read(buf, 2, &got, nullptr), 1);
  r->Stop();
  EXPECT_EQ(r->Read(buf, 2, &got, nullptr), 0);
  EXPECT_EQ(GetLastError(), 21u);
  r->Close();
  // The whole sequence is compared, so the refused Start and the refused reads before Start and
  // after Stop must not add events of their own.
  std::vector<uint32_t> codes;
  for (const Event& e : events.events) codes.push_back(e.code);
  std::vector<uint32_t> want = {kReaderEventOpened, kReaderEventStarted, kReaderEventFile,
                                kReaderEventStopped, kReaderEventClosed};
  EXPECT_EQ(codes, want);
  EXPECT_EQ(events.events[2].text.substr(events.events[2].text.size() - 5), L"a.wav");
  r->Release();
}

TEST(FileReader, EndLoopAndPositionsInEveryFormat) {
  FakePlatform fake;
  TempDir dir(L"reader_loop");
  for (const Format& fm : kFormats) {
    const std::wstring path = dir.path(fm.name);
    record(path, fm.flags, 10000);
    IMlvWaveFileReader* r = new_reader();
    ASSERT_EQ(r->Open(path.c_str(), 1), 1) << fm.name;
    SampleType t{0, 16};
    // With loop off a read at the end comes up short instead of wrapping.
    ASSERT_EQ(r->SetLoop(0), 1);
    ASSERT_EQ(r->Start(0, &t), 1);
    // The 0xEE filler makes untouched bytes visible: a short read has to zero the rest of the
    // buffer itself.
    std::vector<uint8_t> buf(1000 * 4, 0xEE);
    uint32_t got = 0, flags = 0;
    // From 9700 only 300 of the 10,000 frames are left. Read returns 0 although it delivers them,
    // so callers must look at got as well; at 4 bytes a frame the data ends at byte 1200.
    ASSERT_EQ(r->SetPosition(9700), 1);
    EXPECT_EQ(r->Read(buf.data(), 1000, &got, &flags), 0) << fm.name;
    EXPECT_EQ(got, 300u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 1200, expected16(9700, 300).begin()));
    EXPECT_TRUE(std::all_of(buf.begin() + 1200, buf.end(), [](uint8_t b) { return b == 0; }));
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_EQ(r->Read(buf.data(), 1000, &got, &flags), 0);
    EXPECT_EQ(got, 0u);
    // A last error of 0 is what tells the plain end of the recording from a failed read, as both
    // return 0.
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
    // With loop on the same read goes on from frame 0; across the end it wraps.
    ASSERT_EQ(r->SetLoop(1), 1);
    EXPECT_EQ(r->Read(buf.data(), 1000, &got, &flags), 1);
    EXPECT_EQ(got, 1000u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), expected16(0, 1000).begin())) << fm.name;
    // 500 frames come from the end and 500 from the start, so the position afterwards is 500, not
    // 10,500.
    ASSERT_EQ(r->SetPosition(9500), 1);
    EXPECT_EQ(r->Read(buf.data(), 1000, &got, &flags), 1);
    std::vector<uint8_t> want = expected16(9500, 500), tail = expected16(0, 500);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(buf, want) << fm.name;
    uint64_t pos = 0;
    ASSERT_EQ(r->GetPosition(&pos), 1);
    EXPECT_EQ(pos, 500u);
    // Beyond the end: the last frame (WAV, CVW), the end itself (MVW).
    ASSERT_EQ(r->SetPosition(99999), 1);
    ASSERT_EQ(r->GetPosition(&pos), 1);
    EXPECT_EQ(pos, fm.flags ? 9999u : 10000u) << fm.name;
    r->Release();
  }
}

TEST(FileReader, PendingReadsAndSeeksDeliverTheSameFrames) {
  FakePlatform fake;
  TempDir dir(L"reader_pending");
  const uint64_t frames = 48000 * 12;
  for (const Format& fm : kFormats) {
    const std::wstring path = dir.path(fm.name);
    record(path, fm.flags, frames);
    // Reads are deferred only after recording, and the setting is undone at the end of each pass
    // so that read_all gets its data without deferral.
    fake.set_defer_reads(true);
    const std::vector<uint8_t> all = expected16(0, frames);
    IMlvWaveFileReader* r = new_reader();
    ASSERT_EQ(r->Open(path.c_str(), 1), 1);
    SampleType t{0, 16};
    ASSERT_EQ(r->SetLoop(0), 1);
    ASSERT_EQ(r->Start(0, &t), 1);
    std::vector<uint8_t> buf(7777 * 4);
    // The fake lives through all three formats, so its count is compared with the value at the
    // start of this pass.
    const size_t cancelled = fake.cancelled_reads();
    uint64_t at = 0;
    // The jumps go forwards, backwards and close to the end. From 575,000 only 1000 of the 576,000
    // frames remain, which is why the result of Read is not checked and got is compared with the
    // smaller number.
    for (uint64_t seek : {300000ull, 12345ull, 400001ull, 0ull, 575000ull}) {
      uint32_t got = 0;
      ASSERT_EQ(r->SetPosition(seek), 1);
      r->Read(buf.data(), 7777, &got, nullptr);
      at = seek;
      ASSERT_EQ(got, std::min<uint64_t>(7777, frames - at)) << fm.name;
      EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + got * 4, all.begin() + at * 4)) << fm.name << " " << seek;
      // Reads are still outstanding after the data was delivered, so the next SetPosition meets
      // requests in flight.
      EXPECT_GT(fake.pending_reads(), 0u);
    }
    EXPECT_GT(fake.cancelled_reads(), cancelled);
    r->Release();
    // Release must not leave a request behind, since a pending overlapped read still refers to its
    // buffer and OVERLAPPED.
    EXPECT_EQ(fake.pending_reads(), 0u);
    fake.set_defer_reads(false);
    EXPECT_TRUE(read_all(path, {0, 16}) == all);
  }
  // The message is built only when the check fails, so at(0) is not reached on an empty list.
  EXPECT_TRUE(fake.violations().empty()) << fake.violations().at(0);
}

TEST(FileReader, ReadErrorIsStickyUntilTheNextStart) {
  FakePlatform fake;
  TempDir dir(L"reader_error");
  for (const Format& fm : kFormats) {
    const std::wstring path = dir.path(fm.name);
    record(path, fm.flags, 48000 * 6);
    IMlvWaveFileReader* r = new_reader();
    ReaderLog events;
    r->SetCallback(&events);
    ASSERT_EQ(r->Open(path.c_str(), 1), 1);
    SampleType t{0, 16};
    ASSERT_EQ(r->Start(0, &t), 1);
    // The failure is armed after Start, so opening and starting succeed and the error shows up in
    // the reads.
    fake.fail_read(3, ERROR_CRC);
    std::vector<uint8_t> buf(48000 * 4);
    uint32_t got = 0;
    int failures = 0;
    // Six reads of one second would cover the file. At least three must fail, each with the same
    // error, while the listener is told only once.
    for (int i = 0; i < 6; ++i)
      if (!r->Read(buf.data(), 48000, &got, nullptr)) {
        ++failures;
        EXPECT_EQ(GetLastError(), uint32_t(ERROR_CRC)) << fm.name;
      }
    EXPECT_GE(failures, 3) << fm.name;
    EXPECT_EQ(r->GetLastError(), uint32_t(ERROR_CRC));
    size_t errors = 0;
    for (const Event& e : events.events)
      if (e.code == kReaderEventError) {
        ++errors;
        EXPECT_EQ(e.p1, uintptr_t(ERROR_CRC));
      }
    EXPECT_EQ(errors, 1u) << fm.name;
    // Start alone clears the error, with no Stop or new Open before it, and the next read is full
    // again.
    ASSERT_EQ(r->Start(0, &t), 1);
    EXPECT_EQ(r->Read(buf.data(), 48000, &got, nullptr), 1);
    EXPECT_EQ(got, 48000u);
    r->Release();
  }
}

TEST(FileReader, WavNameCarriesTimeAndFrequency) {
  FakePlatform fake;
  TempDir dir(L"reader_names");
  const std::wstring path = dir.path(L"rec-97.8MHz_24-03-09_08'15'30.wav");
  // The writer composes names itself (a name recorded without them loses old texts).
  record(dir.path(L"plain.wav"), kRecWav, 96000);
  ASSERT_TRUE(MoveFileW(dir.path(L"plain.wav").c_str(), path.c_str()));
  IMlvWaveFileReader* r = new_reader();
  ASSERT_EQ(r->Open(path.c_str(), 1), 1);
  SampleType t{0, 16};
  ASSERT_EQ(r->Start(0, &t), 1);
  std::vector<uint8_t> buf(48000 * 4);
  uint32_t got = 0, flags = 0;
  ASSERT_EQ(r->Read(buf.data(), 48000, &got, &flags), 1);
  // The value falls from 3 to 1 on the second read, so bit 2 is the frequency notice.
  EXPECT_EQ(flags, 3u);
  ASSERT_EQ(r->Read(buf.data(), 100, &got, &flags), 1);
  EXPECT_EQ(flags, 1u);  // the frequency is reported once per start
  uint64_t hz = 0, when = 0;
  EXPECT_EQ(r->GetInfo(1, &hz, 8), 1);
  EXPECT_EQ(hz, 97800000u);
  EXPECT_EQ(r->GetInfo(0, &when, 8), 1);
  FILETIME stamp;
  ASSERT_GE(mlv::FindNameDateTime(mlv::narrow(path).c_str(), nullptr, &stamp), 0);
  // The time follows the read position: 48,000 + 100 frames were read, so it is the stamp in the
  // name plus about 1.002 s.
  EXPECT_EQ(when, mlv::ft64(stamp) + FramesToDuration(48100, 48000));
  r->Release();
}

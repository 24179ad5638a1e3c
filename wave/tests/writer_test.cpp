// The writer object: argument checks, flags, info values and the pre-record flush.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "wave_helpers.h"

using namespace wave_test;

namespace {
// Calls the writer object directly and checks its return values, its error codes and the events it
// sends, then reads the files back. Writer sets just the callback, unlike Recorder, so a test can
// pass its own formats, good or bad, and use the writer before a format is set. The usual order is
// SetFormat, other settings, Start, Write and Stop. GetLastError is read straight after the call
// it belongs to, because a later call may change it.
struct Writer {
  IMlvWaveFileWriter* w = new_writer();
  WriterLog log;
  Writer() { w->SetCallback(&log); }
  ~Writer() { w->Release(); }
};
}  // namespace

TEST(FileWriter, RefusesBadArgumentsWithTheirCodes) {
  FakePlatform fake;
  TempDir dir(L"writer_args");
  Writer x;
  EXPECT_EQ(x.w->GetPartSize(), 2048u);
  struct FormatCase { SampleFormat f; SampleType in; uint8_t kind; };
  const FormatCase bad[] = {
      {MakeSampleFormat(1, 2, 16, 48000), {0, 16}, 0},   // float of 16 bits
      {MakeSampleFormat(0, 3, 16, 48000), {0, 16}, 0},   // three channels
      {MakeSampleFormat(0, 2, 16, 0), {0, 16}, 0},       // rate 0
      {MakeSampleFormat(0, 2, 20, 48000), {0, 16}, 0},   // 20 bits
      {MakeSampleFormat(2, 2, 16, 48000), {0, 16}, 0},   // type 2
      {MakeSampleFormat(0, 1, 16, 48000), {0, 16}, 2},   // kind 2 needs two channels
      {kDefaultSampleFormat, {1, 16}, 0},                // float input of 16 bits
      {kDefaultSampleFormat, {2, 32}, 0},                // input type byte 2
      {kDefaultSampleFormat | (1ull << 42), {0, 16}, 0}, // reserved bits
      {kDefaultSampleFormat, {0, 16}, 3},                // kind 3
  };
  for (const FormatCase& c : bad) {
    EXPECT_EQ(x.w->SetFormat(c.kind, 0, 0, &c.f, &c.in), 0) << std::hex << c.f;
    // 87 is ERROR_INVALID_PARAMETER.
    EXPECT_EQ(GetLastError(), 87u);
  }
  SampleType in{0, 16};
  EXPECT_EQ(x.w->SetFormat(0, 0, 0, nullptr, &in), 0);
  EXPECT_EQ(GetLastError(), 87u);
  for (uint32_t flags : {0x14u, 0x18u, 0x42u, 0x41u, 0x60u, 0x03u}) {
    EXPECT_EQ(x.w->Start(dir.path(L"a.mvw").c_str(), flags), 0) << flags;
    EXPECT_EQ(GetLastError(), 87u);
  }
  EXPECT_EQ(x.w->SetPartSize(0), 0);
  EXPECT_EQ(GetLastError(), 87u);
  uint64_t hz = 1;
  // Value 1 is refused when given 4 bytes or a null pointer, with the code for a bad argument. An
  // unknown index such as 7 has a code of its own, 1413, ERROR_INVALID_INDEX.
  EXPECT_EQ(x.w->SetInfo(1, &hz, 4), 0);
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_EQ(x.w->SetInfo(7, &hz, 8), 0);
  EXPECT_EQ(GetLastError(), 1413u);
  EXPECT_EQ(x.w->SetInfo(1, nullptr, 8), 0);
  EXPECT_EQ(GetLastError(), 87u);
  int16_t frame[2] = {1, 2};
  // Zero frames succeed even though nothing is recording.
  EXPECT_EQ(x.w->Write(frame, 0, 0), 1);
  // A marker value: the 0 read below proves that an idle Write clears the last error and does not
  // merely leave it alone.
  SetLastError(99);
  EXPECT_EQ(x.w->Write(frame, 1, 0), 0);  // idle
  EXPECT_EQ(GetLastError(), 0u);
  // No SetFormat call has succeeded so far, so this also shows that the refused ones left the
  // writer with a usable format.
  ASSERT_EQ(x.w->Start(dir.path(L"a.wav").c_str(), kRecWav), 1);
  EXPECT_TRUE(x.w->IsRecording());
  EXPECT_EQ(x.w->SetPartSize(100), 0);
  // 170 is ERROR_BUSY: the part size and the format are fixed while a recording runs.
  EXPECT_EQ(GetLastError(), 170u);
  SampleFormat f = kDefaultSampleFormat;
  EXPECT_EQ(x.w->SetFormat(0, 0, 0, &f, &in), 0);
  EXPECT_EQ(GetLastError(), 170u);
  x.w->Pause();
  // The second Pause adds no event, and one Resume ends both, as the expected list below shows.
  x.w->Pause();
  EXPECT_EQ(x.w->Write(frame, 1, 0), 1);  // paused: accepted, not filed
  x.w->Resume();
  x.w->Stop();
  std::vector<uint32_t> want = {kWriterEventFileName, kWriterEventStarted, kWriterEventPaused,
                                kWriterEventResumed, kWriterEventStopped};
  EXPECT_EQ(x.log.codes(), want);
  // Just the header: the frame written during the pause was accepted but not stored.
  EXPECT_EQ(read_file(dir.path(L"a.wav")).size(), 44u);
}

TEST(FileWriter, InfoValuesAreRoundedAsStored) {
  FakePlatform fake;
  TempDir dir(L"writer_info");
  const std::wstring path = dir.path(L"i.mvw");
  {
    Writer x;
    SampleFormat f = kDefaultSampleFormat;
    SampleType in{0, 16};
    // The mask 0x44 has bits 2 and 6 set, the numbers of the two info values stored below.
    ASSERT_EQ(x.w->SetFormat(0, 0, 0x44, &f, &in), 1);
    ASSERT_EQ(x.w->Start(path.c_str(), 0), 1);
    float level = 12.37f;
    float curve[32] = {};
    curve[0] = 64.25f, curve[1] = -0.25f, curve[2] = 1.2f, curve[3] = -200.0f;
    ASSERT_EQ(x.w->SetInfo(6, &level, 4), 1);
    // The size is given in bytes: 32 floats of 4.
    ASSERT_EQ(x.w->SetInfo(2, curve, 128), 1);
    std::vector<int16_t> s(4800 * 2);
    signal16(s.data(), 0, 4800);
    ASSERT_EQ(x.w->Write(s.data(), 4800, 0), 1);
    x.w->Stop();
  }
  IMlvWaveFileReader* r = new_reader();
  ASSERT_EQ(r->Open(path.c_str(), 1), 1);
  SampleType t{0, 16};
  ASSERT_EQ(r->Start(0, &t), 1);
  std::vector<int16_t> buf(4800 * 2);
  uint32_t got = 0, flags = 0;
  r->Read(buf.data(), 4800, &got, &flags);
  float level = 0, curve[32];
  ASSERT_EQ(r->GetInfo(6, &level, 4), 1);
  // Stored in tenths and cut, not rounded: 12.37 would round to 12.4.
  EXPECT_FLOAT_EQ(level, 12.3f);
  // The curve is kept in half steps as a signed byte, so its range is -64.0 to 63.5.
  ASSERT_EQ(r->GetInfo(2, curve, 128), 1);
  EXPECT_FLOAT_EQ(curve[0], 63.5f);   // 128.5 -> 129, limited to 127
  EXPECT_FLOAT_EQ(curve[1], -0.5f);   // -0.5 goes away from zero
  EXPECT_FLOAT_EQ(curve[2], 1.0f);    // 2.4 -> 2
  EXPECT_FLOAT_EQ(curve[3], -64.0f);  // limited to -128
  int bad = 0;
  // GetInfo answers a bad index with -1, where the setters of this interface return 0.
  EXPECT_EQ(r->GetInfo(0, &bad, 4), -1);
  EXPECT_EQ(GetLastError(), 87u);
  r->Release();
}

TEST(FileWriter, PreRecordFlushHasNoGapNoDuplicateWithPauseToggled) {
  FakePlatform fake;
  TempDir dir(L"writer_flush");
  const std::wstring path = dir.path(L"p.wav");
  Writer x;
  SampleFormat f = kDefaultSampleFormat;
  SampleType in{0, 16};
  ASSERT_EQ(x.w->SetFormat(0, 0, 0, &f, &in), 1);
  // The length is in tenths of a second: 30 is 3 seconds, or 144000 frames of 4 bytes at 48000.
  ASSERT_EQ(x.w->SetPreRecordLength(30), 1);
  EXPECT_EQ(x.w->GetPreRecordCapacity(), 144000u * 4);
  const uint32_t chunk = 4800;
  std::vector<int16_t> s(chunk * 2);
  uint64_t n = 0;
  for (int i = 0; i < 42; ++i, n += chunk) {
    signal16(s.data(), n, chunk);
    // Returns 0 because nothing is being recorded, yet the frames go into the pre-record buffer.
    // 42 chunks are 201600 frames, so the oldest 57600 are pushed out.
    EXPECT_EQ(x.w->Write(s.data(), chunk, 0), 0);
  }
  EXPECT_EQ(x.w->GetPreRecordFill(), 144000u * 4);
  ASSERT_EQ(x.w->Start(path.c_str(), kRecWav), 1);
  // The buffer holds frames 57600 to 201599. This is taken here because n moves on in the loop
  // below.
  std::vector<uint8_t> want = expected16(n - 144000, 144000);
  int calls = 0;
  bool flushed = false;
  for (; calls < 40; ++calls, n += chunk) {
    // The pause falls early, where the flush may still be running. Chunks 2 and 3 are left out of
    // want while n goes on counting, so the file must skip 9600 frames there and lose nothing of
    // the buffer.
    if (calls == 2) x.w->Pause();
    if (calls == 4) x.w->Resume();
    signal16(s.data(), n, chunk);
    EXPECT_EQ(x.w->Write(s.data(), chunk, 0), 1);
    if (calls < 2 || calls >= 4) {
      std::vector<uint8_t> live = expected16(n, chunk);
      want.insert(want.end(), live.begin(), live.end());
    }
    if (calls == 0) {
      EXPECT_TRUE(x.w->IsFlushingPreRecord());
    }
    if (!x.w->IsFlushingPreRecord() && !flushed) flushed = true;
  }
  // The flush has to finish during these 40 writes, while live audio keeps coming, and not wait
  // for Stop.
  EXPECT_TRUE(flushed);
  x.w->Stop();
  std::vector<Event> ev = x.log.take();
  std::vector<std::pair<uint32_t, uintptr_t>> flush;
  for (const Event& e : ev)
    if (e.code == kWriterEventPreRecordFlush) flush.push_back({uint32_t(e.p1), e.flag});
  ASSERT_EQ(flush.size(), 2u);
  // p1 is 1 when the flush begins and 0 when it ends. The flag of 1 at the end marks a flush that
  // ran through; one ended by Stop carries 0, as the next test checks.
  EXPECT_EQ(flush[0], std::make_pair(1u, uintptr_t(1)));
  EXPECT_EQ(flush[1], std::make_pair(0u, uintptr_t(1)));
  std::vector<uint8_t> back = read_all(path, {0, 16});
  ASSERT_EQ(back.size(), want.size());
  EXPECT_TRUE(back == want);
}

TEST(FileWriter, StopDuringAFlushEndsItFirst) {
  FakePlatform fake;
  TempDir dir(L"writer_stopflush");
  Writer x;
  SampleFormat f = kDefaultSampleFormat;
  SampleType in{0, 16};
  ASSERT_EQ(x.w->SetFormat(0, 0, 0, &f, &in), 1);
  ASSERT_EQ(x.w->SetPreRecordLength(30), 1);
  std::vector<int16_t> s(4800 * 2);
  // 40 chunks are 192000 frames, enough to fill the 144000 of the buffer. The samples stay zero
  // because this test looks at events, not at sound.
  for (int i = 0; i < 40; ++i) x.w->Write(s.data(), 4800, 0);
  ASSERT_EQ(x.w->Start(dir.path(L"s.wav").c_str(), kRecWav), 1);
  x.w->Write(s.data(), 4800, 0);
  EXPECT_TRUE(x.w->IsFlushingPreRecord());
  // The pre-record length cannot change while the buffer is being emptied.
  EXPECT_EQ(x.w->SetPreRecordLength(10), 0);
  EXPECT_EQ(GetLastError(), 170u);
  // Throws away the events so far, so the first one taken after Stop is the first that Stop
  // caused.
  x.log.take();
  x.w->Stop();
  std::vector<Event> ev;
  for (const Event& e : x.log.take())
    if (e.code != kWriterEventProgress) ev.push_back(e);
  // An ASSERT, since ev[0] and ev.back() need entries.
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[0].code, kWriterEventPreRecordFlush);
  EXPECT_EQ(ev[0].p1, 0u);
  EXPECT_EQ(ev[0].flag, 0u);
  EXPECT_EQ(ev.back().code, kWriterEventStopped);
}

TEST(FileWriter, AFailedFinishingWriteReachesTheCaller) {
  FakePlatform fake;
  TempDir dir(L"writer_finish");
  // 1,000 frames of int16 stereo: an MVW file of a header page and one one-page slot with
  // its trailer at 8,192; WAV and CVW rewrite their 44- or 256-byte header at 0 last.
  struct Case {
    const char* what;
    const wchar_t* name;
    uint32_t flags;
    uint64_t offset;
    DWORD bytes, code;
  };
  const Case cases[] = {
      {"MVW trailer", L"t.mvw", 0, 8192, 4096, ERROR_DISK_FULL},
      {"MVW header", L"h.mvw", 0, 0, 4096, ERROR_WRITE_FAULT},
      {"WAV header", L"h.wav", kRecWav, 0, 44, ERROR_WRITE_FAULT},
      {"CVW header", L"h.cvw", kRecCvw, 0, 256, ERROR_DISK_FULL},
  };
  for (const Case& c : cases) {
    const std::wstring path = dir.path(c.name);
    Recorder rec;
    ASSERT_EQ(rec.w->Start(path.c_str(), c.flags), 1) << c.what;
    rec.feed(0, 1000, 1000);
    // Set after Start and feed, so a header written at the same place earlier does not trip it.
    // The write must match in path, offset and size, and 0 lets other writes through.
    fake.fail_writes([&](const std::wstring& p, uint64_t offset, DWORD bytes) -> DWORD {
      return p == path && offset == c.offset && bytes == c.bytes ? c.code : 0;
    });
    rec.w->Stop();
    // The function refers to path and c, which end with this round, so it is taken out before they
    // go and before the writer is released.
    fake.fail_writes(nullptr);
    EXPECT_EQ(rec.w->GetLastError(), c.code) << c.what;
    int reported = 0;
    // An event with the right code adds 1 and one with another code adds 100, so a total of 1
    // means exactly one report with the right code.
    for (const Event& e : rec.log.take())
      if (e.code == kWriterEventError) reported += e.p1 == c.code ? 1 : 100;
    EXPECT_EQ(reported, 1) << c.what;
  }
}

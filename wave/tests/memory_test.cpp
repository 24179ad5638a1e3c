// Memory running out at each allocation of a recording, a read and a playback in turn:
// every interface call then succeeds or answers 14, none lets the failure unwind into the
// caller or leaves a lock held, and the same object works again once memory is back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "fake_platform.h"
#include "wave_helpers.h"

namespace {
// Allocations still granted before one fails; below 0 none fails.
std::atomic<long> g_countdown{-1};
std::atomic<long> g_allocations{0};
}  // namespace

// Every allocation of this program, the library's included, comes here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  ++g_allocations;
  if (g_countdown.load() >= 0 && g_countdown.fetch_sub(1) == 0) throw std::bad_alloc();
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

using namespace wave_test;

namespace {

// The outcome of each call made while an allocation could fail, checked once memory is
// back (a failed expectation allocates).
struct Outcomes {
  struct Call {
    const char* what;
    int result;
    DWORD error;
  };
  Call calls[64];
  int n = 0;
  void add(const char* what, int result) {
    DWORD e = GetLastError();
    if (n < 64) calls[n++] = Call{what, result, e};
  }
  // Succeeded, or failed with 14; `idle` calls may also answer 0 with 0 (a Write of a
  // writer whose Start failed, a Fill of a player that did not start).
  void check(long step, const char* idle = "") const {
    for (int i = 0; i < n; ++i) {
      const Call& c = calls[i];
      const bool ok = c.result != 0 || c.error == ERROR_OUTOFMEMORY ||
                      (strcmp(c.what, idle) == 0 && c.error == 0);
      EXPECT_TRUE(ok) << c.what << " at allocation " << step << ": result " << c.result
                      << ", error " << c.error;
    }
  }
};

// Counts the allocations of one `run`, then runs it again with allocation number `step`
// failing: every step of the first hundred, and about two hundred more spread evenly over
// the rest. Returns the count.
template <typename F> long sweep(F&& run) {
  struct Disarm {
    ~Disarm() { g_countdown = -1; }
  } disarm;
  {
    Outcomes out;
    g_allocations = 0;
    run(out);
    out.check(-1);
  }
  const long total = g_allocations.load();
  const long stride = std::max<long>(1, (total - 100) / 200);
  for (long step = 0; step < total; step += step < 100 ? 1 : stride) {
    Outcomes out;
    g_countdown = step;
    run(out);
    g_countdown = -1;
    out.check(step, "Write");
  }
  return total;
}

void record(const std::wstring& path, uint32_t flags, uint64_t frames, uint32_t mask) {
  Recorder rec(kDefaultSampleFormat, {0, 16}, mask);
  ASSERT_EQ(rec.w->Start(path.c_str(), flags | kRecOverwrite), 1) << GetLastError();
  rec.feed(0, frames);
  rec.w->Stop();
  ASSERT_EQ(rec.w->GetLastError(), 0u);
}

struct Format {
  const wchar_t* name;
  uint32_t flags;
  uint64_t frames;
};
const Format kFormats[] = {{L"m.mvw", 0, 200000}, {L"c.cvw", kRecCvw, 150000}, {L"w.wav", kRecWav, 100000}};

}  // namespace

// The real platform: the test platform's own bookkeeping would allocate inside the calls.
TEST(OutOfMemory, RecordingAnswers14AndRecordsAgain) {
  TempDir dir(L"memory_writer");
  for (const Format& f : kFormats) {
    const std::wstring path = dir.path(f.name), again = dir.path(std::wstring(L"again_") + f.name);
    std::vector<int16_t> s(4800 * 2);  // the test's own memory is had before any fails
    const long steps = sweep([&](Outcomes& out) {
      void* object = nullptr;
      out.add("CreateInstance", CreateInstance(kMlvWaveTypeFileWriter, &object));
      if (!object) return;
      auto* w = static_cast<IMlvWaveFileWriter*>(object);
      SampleFormat format = kDefaultSampleFormat;
      SampleType in{0, 16};
      out.add("SetFormat", w->SetFormat(0, 0, 0x4A, &format, &in));
      out.add("SetPreRecordLength", w->SetPreRecordLength(5));
      out.add("Start", w->Start(path.c_str(), f.flags | kRecOverwrite));
      float level = -3;
      for (uint64_t done = 0; done < f.frames; done += 4800) {
        level -= 0.5f;
        out.add("SetInfo", w->SetInfo(6, &level, 4));
        signal16(s.data(), done, 4800);
        out.add("Write", w->Write(s.data(), 4800, 0));
      }
      w->Stop();
      const uint32_t sticky = w->GetLastError();
      out.add("GetLastError", sticky == 0 || sticky == ERROR_OUTOFMEMORY);
      // With memory back the same writer records a whole file again.
      g_countdown = -1;
      w->ClearPreRecord();
      w->SetFormat(0, 0, 0x4A, &format, &in);
      if (w->Start(again.c_str(), f.flags | kRecOverwrite)) {
        for (uint64_t done = 0; done < 10000; done += 4800) {
          signal16(s.data(), done, 4800);
          w->Write(s.data(), 4800, 0);
        }
        w->Stop();
        out.add("again", w->GetLastError() == 0);
      } else {
        out.add("again Start", 0);
      }
      w->Release();
    });
    EXPECT_GT(steps, 5) << "allocations of a recording";
    EXPECT_TRUE(read_all(again, {0, 16}) == expected16(0, 14400));
  }
}

TEST(OutOfMemory, ReadingAndPlayingAnswer14AndReadAgain) {
  TempDir dir(L"memory_reader");
  std::vector<std::wstring> files;
  for (const Format& f : kFormats) {
    files.push_back(dir.path(f.name));
    record(files.back(), f.flags, f.frames, 0x4A);
  }
  // Three recordings in one MVW file, and a WAV split into parts.
  record(dir.path(L"three.mvw"), 0, 60000, 0x41);
  for (int i = 0; i < 2; ++i) {
    Recorder rec;
    ASSERT_EQ(rec.w->Start(dir.path(L"three.mvw").c_str(), 0), 1);
    rec.feed(0, 60000);
    rec.w->Stop();
  }
  files.push_back(dir.path(L"three.mvw"));
  {
    Recorder rec;
    ASSERT_EQ(rec.w->SetPartSize(1), 1);
    ASSERT_EQ(rec.w->Start(dir.path(L"parts.wav").c_str(), kRecWav | kRecSplit | kRecOverwrite), 1);
    rec.feed(0, 400000, 48000);
    rec.w->Stop();
  }
  files.push_back(dir.path(L"parts-^001.wav"));
  std::vector<int32_t> buf(8192 * 2);
  for (const std::wstring& path : files) {
    const long steps = sweep([&](Outcomes& out) {
      void* object = nullptr;
      out.add("CreateInstance", CreateInstance(kMlvWaveTypeFileReader, &object));
      if (!object) return;
      auto* r = static_cast<IMlvWaveFileReader*>(object);
      out.add("Open", r->Open(path.c_str(), 1));
      uint32_t n = 0;
      if (r->GetSegmentCount(&n)) {
        SampleType t{0, 16};
        for (uint32_t seg = 0; seg < n; ++seg) {
          out.add("Start", r->Start(seg, &t));
          uint32_t got = 0, flags = 0;
          r->SetLoop(0);
          while (r->Read(buf.data(), 8192, &got, &flags)) {
          }
        }
      }
      // A player over the same reader.
      void* p = nullptr;
      out.add("CreateInstance", CreateInstance(kMlvWaveTypePlayer, &p));
      if (p) {
        auto* player = static_cast<IMlvWavePlayer*>(p);
        struct : IMlvWavePlayerCallback {
          void MLVWAVE_CALL OnPlayerEvent(IMlvWavePlayer*, uint32_t, uintptr_t, uintptr_t, uint32_t) override {}
        } quiet;
        player->SetCallback(&quiet);
        out.add("SetReader", player->SetReader(r));
        if (player->SetPlayList(nullptr, 0) && player->Play(0)) {
          uint32_t frames = 0, flags = 0;
          for (int i = 0; i < 4; ++i) player->Fill(buf.data(), 4800, 4800 * 8, &frames, &flags);
          out.add("Stop", player->Stop());
        }
        player->Release();
      }
      r->Release();
    });
    EXPECT_GT(steps, 3) << "allocations of a read";
  }
  // With memory back, every file reads whole.
  for (size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(read_all(files[i], {0, 16}) == expected16(0, kFormats[i].frames)) << i;
  EXPECT_TRUE(read_all(files[4], {0, 16}) == expected16(0, 400000));
}

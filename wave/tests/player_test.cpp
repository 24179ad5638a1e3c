// The player: play lists, the delivered sample type, looping, the end of the list and its
// notices, which reach the constructing thread's window while another thread fills.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_platform.h"
#include "wave_helpers.h"
#include "support/test_watch.h"

using namespace wave_test;

namespace {


// An MVW file holding three recordings of 1, 2 and 3 seconds, frames numbered from 0,
// 1,000,000 and 2,000,000.
void three_recordings(const std::wstring& path) {
  for (int i = 0; i < 3; ++i) {
    IMlvWaveFileWriter* w = new_writer();
    SampleFormat f = kDefaultSampleFormat;
    SampleType in{0, 16};
    ASSERT_EQ(w->SetFormat(0, 0, 0, &f, &in), 1);
    ASSERT_EQ(w->Start(path.c_str(), 0), 1);
    std::vector<int16_t> s(4800 * 2);
    for (uint32_t done = 0; done < 48000u * (i + 1); done += 4800) {
      signal16(s.data(), uint64_t(i) * 1000000 + done, 4800);
      w->Write(s.data(), 4800, 0);
    }
    w->Stop();
    w->Release();
  }
}

struct Listener : IMlvWavePlayerCallback {
  void MLVWAVE_CALL OnPlayerEvent(IMlvWavePlayer*, uint32_t event, uintptr_t p1, uintptr_t p2,
                                  uint32_t) override {
    events.push_back(event);
    if (event == kPlayerEventItem) {
      items.push_back(reinterpret_cast<const SegmentInfo*>(p1)->frames);
      *reinterpret_cast<SampleType*>(p2) = wanted;
    }
    if (event == kPlayerEventPlay) length = *reinterpret_cast<uint64_t*>(p1);
    if (event == kPlayerEventStopped) stopped_with = DWORD(p1);
  }
  DWORD stopped_with = 0;
  std::vector<uint32_t> events;
  std::vector<uint64_t> items;
  SampleType wanted{0, 16};
  uint64_t length = 0;
};

void pump_until(const std::function<bool()>& done) {
  for (int i = 0; i < 5000 && !done(); ++i) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    Sleep(1);
  }
}

IMlvWavePlayer* new_player() {
  void* out = nullptr;
  EXPECT_EQ(CreateInstance(kMlvWaveTypePlayer, &out), 1);
  return static_cast<IMlvWavePlayer*>(out);
}

// A player telling `l`, over a reader of the file at path.
IMlvWavePlayer* player_of(const std::wstring& path, Listener* l) {
  IMlvWavePlayer* p = new_player();
  p->SetCallback(l);
  IMlvWaveFileReader* r = new_reader();
  EXPECT_EQ(r->Open(path.c_str(), 1), 1) << GetLastError();
  p->SetReader(r);
  r->Release();  // the player holds its own reference
  return p;
}

}  // namespace

TEST(WavePlayer, RefusesToPlayWithoutListOrListener) {
  FakePlatform fake;
  TempDir dir(L"player_refuse");
  three_recordings(dir.path(L"p.mvw"));
  IMlvWavePlayer* p = new_player();
  EXPECT_EQ(p->Play(0), 0);
  EXPECT_EQ(GetLastError(), 6u);
  IMlvWaveFileReader* r = new_reader();
  ASSERT_EQ(r->Open(dir.path(L"p.mvw").c_str(), 1), 1);
  ASSERT_EQ(p->SetReader(r), 1);
  r->Release();  // the player holds its own reference
  EXPECT_EQ(p->Play(0), 0);
  EXPECT_EQ(GetLastError(), 1003u);  // empty list
  uint32_t bad[] = {0, 3};
  EXPECT_EQ(p->SetPlayList(bad, 2), 0);
  EXPECT_EQ(GetLastError(), 1413u);
  EXPECT_EQ(p->GetLength(), 0u);
  EXPECT_EQ(p->SetPlayList(bad, 0), 0);
  EXPECT_EQ(GetLastError(), 87u);
  ASSERT_EQ(p->SetPlayList(nullptr, 0), 1);
  EXPECT_EQ(p->GetLength(), 60000000u);
  EXPECT_EQ(p->Play(0), 0);
  EXPECT_EQ(GetLastError(), 1003u);  // no listener
  EXPECT_EQ(p->Release(), 0u);
}

TEST(WavePlayer, PlaysTheListInOrderAndDeliversTheAskedType) {
  FakePlatform fake;
  TempDir dir(L"player_list");
  three_recordings(dir.path(L"p.mvw"));
  Listener l;
  l.wanted = SampleType{1, 32};  // a float audio chain asks for float
  IMlvWavePlayer* p = player_of(dir.path(L"p.mvw"), &l);
  uint32_t list[] = {2, 0};
  ASSERT_EQ(p->SetPlayList(list, 2), 1);
  EXPECT_EQ(p->GetLength(), 40000000u);
  ASSERT_EQ(p->SetLoop(0), 1);
  ASSERT_EQ(p->Play(0), 1) << GetLastError();
  EXPECT_EQ(l.length, 40000000u);
  std::vector<float> got;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> position_in_second{0};
  std::thread audio([&] {
    std::vector<float> buf(4800 * 2);
    for (int i = 0; i < 2000; ++i) {
      uint32_t frames = 0, flags = 0;
      int more = p->Fill(buf.data(), 4800, 4800 * 8, &frames, &flags);
      got.insert(got.end(), buf.begin(), buf.begin() + frames * 2);
      if (got.size() == (144000 + 4800) * 2) position_in_second = p->GetPosition();
      if (!more) break;
      if (frames == 0) Sleep(1);
    }
    done = true;
  });
  pump_until([&] { return done.load() && l.events.back() == kPlayerEventStopped; });
  halvex_test::Join(audio, "the audio thread");
  std::vector<uint64_t> items = {144000, 48000};
  EXPECT_EQ(l.items, items);
  ASSERT_EQ(got.size(), size_t(192000) * 2);
  // Float samples of the stored int16: x / 32,768.
  std::vector<uint8_t> a = expected16(2000000, 144000), b = expected16(0, 48000);
  a.insert(a.end(), b.begin(), b.end());
  for (size_t i = 0; i < got.size(); i += 977) {
    int16_t s;
    memcpy(&s, &a[2 * i], 2);
    ASSERT_EQ(got[i], float(s) / 32768.0f) << i;
  }
  EXPECT_EQ(position_in_second.load(), 30000000u + 1000000u);
  EXPECT_EQ(l.events.front(), kPlayerEventPlay);
  EXPECT_EQ(std::count(l.events.begin(), l.events.end(), kPlayerEventStopped), 1);
  EXPECT_EQ(p->GetLength(), 0u);  // Stop clears it
  p->Release();
}

TEST(WavePlayer, LoopsOneItemAndStaleNoticesAreDropped) {
  FakePlatform fake;
  TempDir dir(L"player_loop");
  three_recordings(dir.path(L"p.mvw"));
  Listener l;
  IMlvWavePlayer* p = player_of(dir.path(L"p.mvw"), &l);
  uint32_t one[] = {0};
  ASSERT_EQ(p->SetPlayList(one, 1), 1);
  ASSERT_EQ(p->Play(999999999999ull), 1);  // beyond the length: from the start
  std::vector<int16_t> buf(4800 * 2);
  uint32_t frames = 0, flags = 0;
  for (int i = 0; i < 35; ++i) {  // 3.5 times around the one-second item
    ASSERT_EQ(p->Fill(buf.data(), 4800, sizeof(int16_t) * 9600, &frames, &flags), 1);
    ASSERT_EQ(frames, 4800u);
    std::vector<uint8_t> want = expected16((i % 10) * 4800, 4800);
    ASSERT_EQ(memcmp(buf.data(), want.data(), want.size()), 0) << i;
  }
  // Two items with loop on: the end of the second goes on with the first.
  p->Stop();
  uint32_t two[] = {0, 1};
  ASSERT_EQ(p->SetPlayList(two, 2), 1);
  ASSERT_EQ(p->Play(25000000), 1);  // 1.5 s into item 1
  std::atomic<int> wraps{0};
  std::thread audio([&] {
    std::vector<int16_t> b(4800 * 2);
    for (int i = 0; i < 400 && wraps < 1; ++i) {
      uint32_t n = 0, f = 0;
      EXPECT_EQ(p->Fill(b.data(), 4800, 4800 * 4, &n, &f), 1);
      if (n == 0) Sleep(1);
      else if (l.items.size() >= 3) wraps = 1;
    }
  });
  pump_until([&] { return wraps.load() == 1; });
  halvex_test::Join(audio, "the audio thread");
  ASSERT_GE(l.items.size(), 3u);
  EXPECT_EQ(l.items[l.items.size() - 1], 48000u);
  // A notice posted before Stop is ignored after it: the end of item 1 posts "next",
  // Stop and a new Play come first, and the stale notice must not switch items.
  p->Stop();
  ASSERT_EQ(p->Play(29000000), 1);  // 0.1 s before the end of the list
  std::thread last([&] {
    std::vector<int16_t> b(4800 * 2);
    uint32_t n = 0, f = 0;
    EXPECT_EQ(p->Fill(b.data(), 4800, 4800 * 4, &n, &f), 1);
    EXPECT_EQ(n, 4800u);
  });
  halvex_test::Join(last, "the last thread");
  p->Stop();
  ASSERT_EQ(p->Play(0), 1);
  const size_t before = l.items.size();
  const DWORD until = GetTickCount() + 200;
  pump_until([&] { return GetTickCount() > until; });
  EXPECT_EQ(l.items.size(), before);
  EXPECT_EQ(l.items.back(), 48000u);
  p->Release();
}

TEST(WavePlayer, AnUnreadableItemEndsThePlayListWithItsError) {
  // Looping one item, and looping a list of two: a disk that fails every read must end
  // playback with its error, not restart the item for ever.
  struct Case {
    const char* what;
    std::vector<uint32_t> list;
  };
  for (const Case& c : {Case{"one item", {0}}, Case{"two items", {0, 1}}}) {
    FakePlatform fake;
    TempDir dir(L"player_unreadable");
    three_recordings(dir.path(L"p.mvw"));
    Listener l;
    IMlvWavePlayer* p = player_of(dir.path(L"p.mvw"), &l);
    ASSERT_EQ(p->SetPlayList(c.list.data(), uint32_t(c.list.size())), 1);
    ASSERT_EQ(p->SetLoop(1), 1);
    ASSERT_EQ(p->Play(0), 1);
    fake.fail_reads(ERROR_CRC);
    std::atomic<bool> done{false};
    std::atomic<DWORD> ended_with{0};
    std::atomic<int> calls{0};
    std::thread audio([&] {
      std::vector<int32_t> buf(4800 * 2);
      for (int i = 0; i < 300; ++i, ++calls) {
        uint32_t n = 0, f = 0;
        if (!p->Fill(buf.data(), 4800, 4800 * 8, &n, &f)) {
          ended_with = GetLastError();
          break;
        }
        Sleep(1);
      }
      done = true;
    });
    pump_until([&] {
      return done.load() && std::count(l.events.begin(), l.events.end(), kPlayerEventStopped) > 0;
    });
    halvex_test::Join(audio, "the audio thread");
    fake.fail_reads(0);
    EXPECT_EQ(ended_with.load(), DWORD(ERROR_CRC)) << c.what << " after " << calls << " fills";
    EXPECT_EQ(std::count(l.events.begin(), l.events.end(), kPlayerEventStopped), 1) << c.what;
    EXPECT_EQ(l.items.size(), 1u) << c.what;  // the item was never started again
    EXPECT_EQ(l.stopped_with, DWORD(ERROR_CRC)) << c.what;
    p->Release();
  }
}

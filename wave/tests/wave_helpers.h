// Helpers of the recording tests: event log callbacks, a writer session and a reader.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mlvwave.h"

namespace wave_test {

// Supplies the recording tests with a signal that can be computed from frame numbers, logs for the
// callbacks, and short ways to write and read a recording. Recorder::feed writes a range of the
// signal and expected16 computes the same range again, so a test needs to keep no samples to know
// what a file must hold. The logs copy what a callback hands over into Event, to be checked after
// the call. Objects from new_writer and new_reader must be released by the caller, while Recorder
// and read_all release their own.
struct Event {
  uint32_t code;
  uintptr_t p1, p2;
  uint32_t flag;
  std::wstring text;  // file names of events 8 and 11
};

class WriterLog : public IMlvWaveFileWriterCallback {
 public:
  void MLVWAVE_CALL OnWriterEvent(IMlvWaveFileWriter*, uint32_t event, uintptr_t p1, uintptr_t p2,
                                  uint32_t flag) override {
    // The lock lets a callback on another thread add an event while the test reads the list.
    std::lock_guard<std::mutex> g(mu);
    Event e{event, p1, p2, flag, L""};
    if (event == kWriterEventFileName) e.text = reinterpret_cast<const wchar_t*>(p1);
    // For this event p1 points to the answer the writer waits for and p2 to the file name, so the
    // answer must be stored before returning.
    if (event == kWriterEventOverwrite) {
      e.text = reinterpret_cast<const wchar_t*>(p2);
      *reinterpret_cast<uint32_t*>(p1) = overwrite_answer;
    }
    // Progress passes pointers to two 64-bit counters. Their values replace the pointers, which
    // need not be valid after the callback.
    if (event == kWriterEventProgress) e.p1 = *reinterpret_cast<uint64_t*>(p1), e.p2 = *reinterpret_cast<uint64_t*>(p2);
    events.push_back(e);
  }
  // Empties the log, so the next call returns just what came after this one.
  std::vector<Event> take() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<Event> out;
    out.swap(events);
    return out;
  }
  // Leaves the log as it is. Progress events are dropped by default so tests can compare the rest
  // with an exact list.
  std::vector<uint32_t> codes(bool withProgress = false) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<uint32_t> out;
    for (const Event& e : events)
      if (withProgress || e.code != kWriterEventProgress) out.push_back(e.code);
    return out;
  }
  std::vector<std::wstring> files() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<std::wstring> out;
    for (const Event& e : events)
      if (e.code == kWriterEventFileName) out.push_back(e.text);
    return out;
  }
  // 1 allows the overwrite and 0 refuses it. Set it before Start, as tests write it without the
  // lock.
  uint32_t overwrite_answer = 1;
  std::mutex mu;
  std::vector<Event> events;
};

// Has no lock, unlike WriterLog, so read events when no callback can be running.
class ReaderLog : public IMlvWaveFileReaderCallback {
 public:
  void MLVWAVE_CALL OnReaderEvent(IMlvWaveFileReader*, uint32_t event, uintptr_t p1, uintptr_t,
                                  uint32_t) override {
    Event e{event, p1, 0, 0, L""};
    if (event == kReaderEventFile) e.text = reinterpret_cast<const wchar_t*>(p1);
    events.push_back(e);
  }
  std::vector<Event> events;
};

inline IMlvWaveFileWriter* new_writer() {
  void* out = nullptr;
  EXPECT_EQ(CreateInstance(kMlvWaveTypeFileWriter, &out), 1);
  return static_cast<IMlvWaveFileWriter*>(out);
}
inline IMlvWaveFileReader* new_reader() {
  void* out = nullptr;
  EXPECT_EQ(CreateInstance(kMlvWaveTypeFileReader, &out), 1);
  return static_cast<IMlvWaveFileReader*>(out);
}

// Deterministic test signal: int16 stereo frames numbered from `first`.
inline void signal16(int16_t* out, uint64_t first, uint32_t frames, uint32_t channels = 2) {
  for (uint32_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c) {
      uint64_t n = first + i;
      // The product is shifted first, then the channel offset and n are added and the low 16 bits
      // kept. Frame 0 gives 0 and 977, frame 1 gives 28404 and 29381. The value depends on nothing
      // but frame and channel, so chunk sizes do not change the signal.
      out[i * channels + c] = int16_t(uint16_t((n * 2654435761u >> 7) + c * 977 + n));
    }
}

inline std::vector<uint8_t> expected16(uint64_t first, uint64_t frames, uint32_t channels = 2) {
  std::vector<uint8_t> out(size_t(frames) * 2 * channels);
  signal16(reinterpret_cast<int16_t*>(out.data()), first, uint32_t(frames), channels);
  return out;
}

// A writer set to a format, logging its events, fed with the numbered int16 stereo signal.
struct Recorder {
  IMlvWaveFileWriter* w = new_writer();
  WriterLog log;
  explicit Recorder(SampleFormat f = kDefaultSampleFormat, SampleType in = {0, 16},
                    uint32_t mask = 0, uint8_t kind = 0, uint32_t parameter = 0) {
    w->SetCallback(&log);
    EXPECT_EQ(w->SetFormat(kind, parameter, mask, &f, &in), 1) << GetLastError();
  }
  // The destructor's body runs before the members are destroyed, so log is still there for events
  // sent during the release.
  ~Recorder() { w->Release(); }
  // A copy would release the same writer twice.
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  void feed(uint64_t first, uint64_t frames, uint32_t chunk = 4800, uint32_t channels = 2) {
    std::vector<int16_t> s(size_t(chunk) * channels);
    for (uint64_t done = 0; done < frames;) {
      // 12345 frames in chunks of 4800 go out as 4800, 4800 and 2745.
      uint32_t n = uint32_t(std::min<uint64_t>(chunk, frames - done));
      signal16(s.data(), first + done, n, channels);
      // The result is not checked, so a test can feed past a halt; failures must be looked for in
      // GetLastError, the log or the file. The channels argument must match the recorder's input,
      // or Write would take frames of another width.
      w->Write(s.data(), n, 0);
      done += n;
    }
  }
};

// Reads a whole segment with the library's reader in the wanted type.
inline std::vector<uint8_t> read_all(const std::wstring& path, SampleType wanted,
                                     uint32_t* frameSize = nullptr, uint32_t segment = 0,
                                     uint32_t chunk = 4099) {
  std::vector<uint8_t> out;
  IMlvWaveFileReader* r = new_reader();
  EXPECT_EQ(r->Open(path.c_str(), 1), 1) << "open error " << GetLastError();
  SegmentInfo si{};
  EXPECT_EQ(r->GetSegmentInfo(segment, &si), 1);
  // The loop below ends when Read returns 0, so looping is switched off first.
  EXPECT_EQ(r->SetLoop(0), 1);
  EXPECT_EQ(r->Start(segment, &wanted), 1) << GetLastError();
  // Channels come from the file and bits from the wanted type: stereo read as 16 bits gives 4
  // bytes a frame, whatever the file stores.
  uint32_t fs = SampleFormatChannels(si.format) * wanted.bits / 8;
  if (frameSize) *frameSize = fs;
  std::vector<uint8_t> buf(size_t(chunk) * fs);
  for (;;) {
    uint32_t got = 0, flags = 0;
    int more = r->Read(buf.data(), chunk, &got, &flags);
    // Appended before the end is tested, so frames that come with the final 0 are kept.
    out.insert(out.end(), buf.begin(), buf.begin() + size_t(got) * fs);
    if (!more) break;
  }
  EXPECT_EQ(out.size(), size_t(si.frames) * fs);
  r->Release();
  return out;
}

}  // namespace wave_test

// The demo receiver as the application meets it: both libraries bound by name, a receiver
// opened without a serial number, and listeners that record what the model reports.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "receiver/audio_output.h"
#include "receiver/channel_recorder.h"
#include "receiver/receiver.h"
#include "receiver/receiver_channel.h"
#include "receiver/receiver_range.h"
#include "test_support.h"

namespace rcv_test {

// Records what the receiver, a range, a channel and the recorder report through their callbacks,
// so that a test can act first and check afterwards. Where a class has a mutex, it covers spectra,
// activity results and kept audio, which callbacks copy in and accessors copy out; the event codes
// lie outside it. Atomic counters let a test wait for new data without taking the lock. Helpers at
// the end bind the libraries and power the receiver on with the FM stream stopped.
class ReceiverEvents : public IReceiverCallback {
 public:
  void OnReceiverEvent(CtbReceiver*, uint32_t code, uint32_t param) override {
    codes.push_back(code);
    params.push_back(param);
  }
  size_t Count(uint32_t code) const {
    size_t n = 0;
    for (uint32_t c : codes) n += c == code;
    return n;
  }
  std::vector<uint32_t> codes, params;
};

class RangeEvents : public IReceiverRangeCallback {
 public:
  void OnRangeEvent(CtbReceiverRange*, uint32_t code) override { codes.push_back(code); }
  void OnRangeSpectrum(CtbReceiverRange*, const float* s, uint32_t n) override {
    std::lock_guard<std::mutex> hold(lock);
    spectrum.assign(s, s + n);
    // Raised after the copy and inside the lock, so a test that sees the count rise and then calls
    // Spectrum() gets that block or a later one.
    ++spectra;
  }
  void OnActivityResult(CtbReceiverRange*, const float*, const float* floor, uint32_t,
                        const ActivityChannel* ch, uint32_t count) override {
    std::lock_guard<std::mutex> hold(lock);
    channels.assign(ch, ch + count);
    hadFloor = floor != nullptr;
    ++results;
  }
  std::vector<float> Spectrum() {
    std::lock_guard<std::mutex> hold(lock);
    return spectrum;
  }
  std::vector<ActivityChannel> Channels() {
    std::lock_guard<std::mutex> hold(lock);
    return channels;
  }
  std::vector<uint32_t> codes;
  std::mutex lock;
  std::vector<float> spectrum;
  std::vector<ActivityChannel> channels;
  std::atomic<int> spectra{0}, results{0};
  bool hadFloor = false;
};

// Acts as a channel panel: events, levels, and audio; stage 2 goes to an output stream
// when one is given, stage 1 is kept.
class ChannelEvents : public IReceiverChannelCallback {
 public:
  void OnChannelEvent(CtbReceiverChannel*, uint32_t code) override { codes.push_back(code); }
  void OnChannelSpectrum(CtbReceiverChannel*, const float* s, uint32_t n) override {
    std::lock_guard<std::mutex> hold(lock);
    spectrum.assign(s, s + n);
    ++spectra;
  }
  void OnSignalLevel(CtbReceiverChannel*, float peak, float rms) override {
    lastPeak = peak;
    lastRms = rms;
    ++levels;
  }
  void OnAudioData(CtbReceiverChannel*, const float* f, uint32_t n, uint32_t stage) override {
    if (stage != 1) return;
    std::lock_guard<std::mutex> hold(lock);
    // n counts frames of two floats, so n = 480 appends 960 values. The block is counted below
    // even when its samples are not kept.
    if (keepStage1) stage1.insert(stage1.end(), f, f + 2 * size_t(n));
    ++stage1Blocks;
  }
  void OnAudioOutput(CtbReceiverChannel*, float* f, uint32_t n) override {
    // Written before the lock is taken, so a slow output stream does not hold up a test that is
    // reading the recorded audio.
    if (output) output->Write(f, n);
    std::lock_guard<std::mutex> hold(lock);
    if (keepStage2) stage2.insert(stage2.end(), f, f + 2 * size_t(n));
    ++stage2Blocks;
  }
  void OnAudioSpectrum(CtbReceiverChannel*, const float* s, uint32_t n) override {
    std::lock_guard<std::mutex> hold(lock);
    audioSpectrum.assign(s, s + n);
    ++audioSpectra;
  }
  size_t Count(uint32_t code) const {
    size_t n = 0;
    for (uint32_t c : codes) n += c == code;
    return n;
  }
  std::vector<float> Stage1() {
    std::lock_guard<std::mutex> hold(lock);
    return stage1;
  }
  std::vector<float> Stage2() {
    std::lock_guard<std::mutex> hold(lock);
    return stage2;
  }
  // Drops the samples but leaves the block counters as they are, so a wait for fresh audio must
  // compare against a count read beforehand.
  void ClearAudio() {
    std::lock_guard<std::mutex> hold(lock);
    stage1.clear();
    stage2.clear();
  }

  std::vector<uint32_t> codes;
  std::mutex lock;
  std::vector<float> spectrum, audioSpectrum, stage1, stage2;
  std::atomic<int> spectra{0}, audioSpectra{0}, levels{0}, stage1Blocks{0}, stage2Blocks{0};
  std::atomic<float> lastPeak{0}, lastRms{0};
  bool keepStage1 = false, keepStage2 = false;
  TAudioOutputStream* output = nullptr;
};

class RecorderEvents : public IRecorderCallback {
 public:
  // The code decides what p1 and p2 hold: a pointer to a status or file name, a plain number, or
  // the address for a reply. Pointed-to data is copied before returning.
  void OnRecorderEvent(IRecorder*, uint32_t code, uintptr_t p1, uintptr_t p2) override {
    codes.push_back(code);
    if (code == kRecorderEventProgress && p1) {
      lastStatus = *reinterpret_cast<const RecorderStatus*>(p1);
      lastValue = p2;
    }
    if (code == kRecorderEventFileName && p1) fileName = reinterpret_cast<const wchar_t*>(p1);
    if (code == kRecorderEventPreRecord) preRecord.push_back(uint32_t(p1));
    if (code == kRecorderEventFileExists && p2) *reinterpret_cast<uint32_t*>(p2) = answer;
  }
  std::vector<uint32_t> codes;
  RecorderStatus lastStatus = {};
  uintptr_t lastValue = 0;
  std::wstring fileName;
  std::vector<uint32_t> preRecord;
  uint32_t answer = 1;
};

// Binds both libraries once, as the start-up does.
inline void BindLibraries() {
  // A failed assertion returns from this function only; the calling test goes on unless it checks
  // for a fatal failure itself.
  ASSERT_EQ(LoadReceiverApi(), 0);
  ASSERT_EQ(LoadWaveApi(), 0);
}

// Powers the receiver on, then stops the FM range's stream again: the demo generates its
// 25 MS/s in real time, a load the tests of the AM range need not put on the machine.
inline void PowerOnAmOnly(CtbReceiver& rx) {
  rx.SetPower(true);
  // The index is tested before the cast because -1 would turn into stream number 4294967295.
  if (rx.device && rx.ranges[1] && rx.ranges[1]->ddc1Index >= 0)
    rx.device->StopDDC(uint32_t(rx.ranges[1]->ddc1Index));
}

// The two trailing spaces belong to the key name; trimmed, the string would name a different key.
inline const wchar_t kDemoKey[] = L"Software\\Corvalen\\Halvex\\Receivers\\DEMO  ";

}  // namespace rcv_test

// The waveOut back end of the audio output: 32-bit float stereo when the device takes it,
// else 16-bit PCM; a pool of prepared buffers, a prebuffer count before playback starts,
// and a maximum queue beyond which the queue is dropped to keep the delay short.
#pragma once
#include <windows.h>
#include <mmsystem.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "receiver/audio_output.h"
#include "receiver/fixed_queue.h"

// "Wave Mapper" for -1, else the endpoint's friendly name, else the product name.
std::string GetWaveOutDeviceName(int index);
// -1 for "Wave Mapper" or a name no device has.
int FindWaveOutDevice(const char* name);

class TWaveOutDeviceId : public TAudioOutputDeviceId {
 public:
  explicit TWaveOutDeviceId(int index) : index(index) {}
  TAudioOutputDevice* CreateDevice() override;
  bool Equals(const TAudioOutputDeviceId* other) const override;

  int index;  // -1 = the Wave Mapper
};

class TWaveOutDispatcher;

// What the sound system's callback reaches: the dispatcher, or nothing once a close gave up
// waiting for its buffers. Leaked with them then, so a late callback finds it.
struct TWaveOutLink {
  SRWLOCK lock = SRWLOCK_INIT;
  TWaveOutDispatcher* target = nullptr;
};

class TWaveOutDevice : public TAudioOutputDevice {
 public:
  explicit TWaveOutDevice(int index);
  ~TWaveOutDevice() override;

  bool SupportsStreams() override;
  bool SupportsRate(uint32_t rate) override;
  TAudioOutputDispatcher* CreateDispatcher(TAudioOutputStream* stream) override;

  void Register(TWaveOutDispatcher* d);
  void Unregister(TWaveOutDispatcher* d);

  int index;
  std::vector<TWaveOutDispatcher*> dispatchers;  // live, not owned
};

class TWaveOutDispatcher : public TAudioOutputDispatcher {
 public:
  static constexpr uint32_t kMaxBuffers = 64;

  TWaveOutDispatcher(TWaveOutDevice* device, TAudioOutputStream* stream);
  ~TWaveOutDispatcher() override;

  bool Configure(uint32_t rate, uint32_t frames, uint32_t buffers, uint32_t prebuffer,
                 uint32_t maximum) override;
  void Write(const float* block, uint32_t frames) override;
  bool Open() override;
  void Close() override;
  void Pause() override;
  void Resume() override;
  void Flush() override;
  void SetMuted(bool muted) override;
  uint32_t GetQueuedMilliseconds() override;
  void UpdateLimits() override;

  bool AllocateBuffers();
  void FreeBuffers();
  void OnWaveOutDone(WAVEHDR* header);
  static void CALLBACK WaveOutProc(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR);

  bool IsOpen() const { return open; }
  bool Is16Bit() const { return pcm16; }
  int32_t Queued();

  volatile bool open = false;
  TAudioOutputStream* stream;
  TWaveOutDevice* device;
  int index;
  HWAVEOUT handle = nullptr;
  uint32_t sampleRate, blockFrames, bufferCount, prebuffer, maxQueued;
  HANDLE side[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  bool pcm16 = false;
  int32_t queued = 0;
  std::vector<WAVEHDR*> allBuffers;
  FixedQueue<WAVEHDR*, kMaxBuffers> freeBuffers;
  int32_t countdown = 0;
  bool paused = false;
  bool muted = false;
  HANDLE drained = nullptr;
  TWaveOutLink* link = nullptr;
  CRITICAL_SECTION lock;

 private:
  void OpenSideFiles();
  void CloseSideFiles();
};

// Float samples to 16 bits: the nearest integer to sample x 32,767, ties to even, saturated.
void FloatToPcm16(int16_t* out, const float* in, uint32_t count);

// Both formats at a rate, float first.
WAVEFORMATEX WaveOutFormat(bool pcm16, uint32_t rate);

// Every channel's final audio goes to one sound output chosen for the whole application.
// The manager holds the chosen device and one stream per channel; each stream owns a
// dispatcher made by the current device. Switching the device re-creates the dispatchers
// without the channels noticing.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

class TAudioOutputDevice;
class TAudioOutputDispatcher;
class TAudioOutputStream;
class TAudioOutputManager;

class TAudioOutputDeviceId {
 public:
  virtual TAudioOutputDevice* CreateDevice() = 0;
  virtual bool Equals(const TAudioOutputDeviceId* other) const = 0;
  virtual ~TAudioOutputDeviceId() = default;

  void AddRef() { InterlockedIncrement(&refCount); }
  // Deletes the id at zero.
  void Release() {
    if (InterlockedDecrement(&refCount) == 0) delete this;
  }

  volatile LONG refCount = 1;
  const void* kind = nullptr;  // null for waveOut ids
};

class TAudioOutputDevice {
 public:
  virtual bool SupportsStreams() = 0;
  virtual bool SupportsRate(uint32_t rate) = 0;
  virtual TAudioOutputDispatcher* CreateDispatcher(TAudioOutputStream* stream) = 0;
  virtual ~TAudioOutputDevice() = default;

  std::string name;
};

class TAudioOutputDispatcher {
 public:
  virtual bool Configure(uint32_t rate, uint32_t frames, uint32_t buffers, uint32_t prebuffer,
                         uint32_t maximum) = 0;
  // One block of stereo frames, at most the configured length.
  virtual void Write(const float* block, uint32_t frames) = 0;
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void Flush() = 0;
  virtual void SetMuted(bool muted) = 0;
  virtual uint32_t GetQueuedMilliseconds() = 0;
  virtual void UpdateLimits() = 0;
  virtual ~TAudioOutputDispatcher() = default;
};

class TAudioOutputStream {
 public:
  static constexpr uint32_t kMaxBlocks = 40;

  TAudioOutputStream(TAudioOutputManager* manager, const char* name);
  ~TAudioOutputStream();
  TAudioOutputStream(const TAudioOutputStream&) = delete;
  TAudioOutputStream& operator=(const TAudioOutputStream&) = delete;

  // The buffer count is ignored: the pool is always kMaxBlocks blocks.
  void Configure(uint32_t frames, uint32_t buffers, uint32_t prebuffer, uint32_t maximum);
  // Calls into the dispatcher under the stream's lock.
  bool Open();
  void Close();
  void Write(const float* block, uint32_t frames);
  void SetMuted(bool muted);

  void Lock() { EnterCriticalSection(&lock); }
  void Unlock() { LeaveCriticalSection(&lock); }

  TAudioOutputManager* manager;
  TAudioOutputDispatcher* dispatcher = nullptr;
  uint32_t sampleRate = 48000;
  uint32_t blockFrames = 0;
  uint32_t bufferCount = 5;
  uint32_t prebuffer = 3;
  uint32_t maxQueued = 5;
  CRITICAL_SECTION lock;
  uint8_t muted = 0;
  uint8_t paused = 0;
  std::string name;
  uint8_t noDrop = 0;
};

class TAudioOutputManager {
 public:
  TAudioOutputManager();
  ~TAudioOutputManager();
  TAudioOutputManager(const TAudioOutputManager&) = delete;
  TAudioOutputManager& operator=(const TAudioOutputManager&) = delete;

  TAudioOutputStream* CreateStream(const char* name);
  // Takes the caller's reference to the id.
  bool SetDevice(TAudioOutputDeviceId* id);

  TAudioOutputDeviceId* deviceId = nullptr;
  TAudioOutputDevice* device = nullptr;
  std::vector<TAudioOutputStream*> streams;
};

// Factory defaults: the device named under "Software\Corvalen\Halvex\UI\AudioOutput".
void LoadAudioOutputSettings(TAudioOutputManager& manager);

// The process's one audio output manager while the main window runs.
extern TAudioOutputManager* AudioOutputManager;

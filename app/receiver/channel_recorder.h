// Recording and playback of one channel through the wave library: the channel's recorder
// owns one writer and one player, answers both of their callbacks, and offers the recorder
// panel the IRecorder interface.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include <mutex>

#include "mlvwave.h"
#include "receiver/receiver_callbacks.h"

class CtbReceiverChannel;

// Binds mlvwave.dll once: 0 bound, 1 library missing, 2 "CreateInstance" missing.
int LoadWaveApi();
MlvWaveCreateInstanceFn WaveApiEntry();

#pragma pack(push, 1)
struct RecorderOptions {
  // 0 loop playback, 1 pause while squelched, 2 lock when recording, 3 frequency in the
  // name, 4 date and time in the name, 5 split, 6-7 if the file exists: 0 ask, 1 new
  // numbered name, 2 overwrite, 3 append.
  uint8_t bits;
  uint8_t format;    // 1 WAV, 2 CVW
  uint32_t partSize; // MiB
};
struct RecorderStatus {
  uint8_t state;       // bit 0 playing, bit 1 recording, bit 2 paused
  uint32_t sampleRate;
  uint32_t frameBytes;
  RecorderOptions options;
  uint8_t unused;
};
#pragma pack(pop)
static_assert(sizeof(RecorderOptions) == 6);
static_assert(sizeof(RecorderStatus) == 16 && offsetof(RecorderStatus, options) == 9);

enum : uint8_t {
  kRecOptLoop = 0x01,
  kRecOptPauseSquelched = 0x02,
  kRecOptLock = 0x04,
  kRecOptFrequency = 0x08,
  kRecOptDateTime = 0x10,
  kRecOptSplit = 0x20,
  kRecOptIfExistsShift = 6,
};
enum : uint8_t { kRecFormatWav = 1, kRecFormatCvw = 2 };
enum : uint8_t { kRecStatePlaying = 1, kRecStateRecording = 2, kRecStatePaused = 4 };

class IRecorder {
 public:
  virtual bool IsPlayable(IMlvWaveFileReader* reader) = 0;                      // 0
  virtual bool OpenPlayback(IMlvWaveFileReader* reader) = 0;                    // 1
  virtual bool OpenFile(const wchar_t* path) = 0;                               // 2
  virtual bool Stop(uint32_t value) = 0;                                        // 3
  virtual bool Pause() = 0;                                                     // 4
  virtual bool Resume() = 0;                                                    // 5
  virtual bool Seek(uint64_t position) = 0;                                     // 6
  virtual bool GetPlaybackPosition(uint64_t* position, uint64_t* start_time) = 0;  // 7
  virtual bool GetLength(uint64_t* length, uint64_t* size) = 0;                 // 8
  virtual bool SetOptions(const RecorderOptions* options) = 0;                  // 9
  virtual bool GetOptions(RecorderOptions* options) = 0;                        // 10
  virtual bool StartRecording(const char* path, uint32_t time_limit,
                              uint32_t size_limit) = 0;                         // 11
  virtual bool SetPreRecordLength(uint32_t tenths) = 0;                         // 12
  virtual bool GetPreRecordInfo(uint32_t* tenths, uint64_t* capacity) = 0;      // 13
  virtual bool GetPreRecordFill(uint64_t* bytes) = 0;                           // 14
  virtual bool GetStatus(RecorderStatus* status) = 0;                           // 15
  virtual void SetCallback(IRecorderCallback* callback) = 0;                    // 16
  virtual int GetLastResult() = 0;                                              // 17
  virtual uint64_t GetDiskFreeSpace(const wchar_t* folder) = 0;                 // 18
  virtual void NotifyProgress(uintptr_t value) = 0;                             // 19
  virtual void NotifyStateChanged() = 0;                                        // 20
  virtual void PostStopRequest() = 0;                                           // 21
  virtual ~IRecorder() = default;                                               // 22
};

class CtbRecorder : public IRecorder,
                    public IMlvWavePlayerCallback,
                    public IMlvWaveFileWriterCallback {
 public:
  CtbRecorder();
  ~CtbRecorder() override;

  bool GetOptions(RecorderOptions* options) override;
  void SetCallback(IRecorderCallback* callback) override { listener = callback; }
  int GetLastResult() override { return -1; }
  uint64_t GetDiskFreeSpace(const wchar_t* folder) override;
  void NotifyProgress(uintptr_t value) override;
  void NotifyStateChanged() override;
  void PostStopRequest() override {}

  // The name of the file being written, as the writer last reported it.
  void CopyFileName(wchar_t* out, size_t count);
  void ClearFileName();
  IRecorderCallback* Listener() const { return listener; }

  RecorderOptions options = {0, kRecFormatWav, 2048};
  IRecorderCallback* listener = nullptr;
  IMlvWaveFileWriter* writer = nullptr;
  IMlvWavePlayer* player = nullptr;

 protected:
  // Written on the writer's threads, read on the UI thread.
  std::mutex fileNameLock;
  wchar_t fileName[260] = {};
};

class CtbAudioRecorder : public CtbRecorder {
 public:
  explicit CtbAudioRecorder(CtbReceiverChannel* channel);
  ~CtbAudioRecorder() override;

  bool IsPlayable(IMlvWaveFileReader* reader) override;
  bool OpenPlayback(IMlvWaveFileReader* reader) override;
  bool OpenFile(const wchar_t* path) override;
  bool Stop(uint32_t value) override;
  bool Pause() override;
  bool Resume() override;
  bool Seek(uint64_t position) override;
  bool GetPlaybackPosition(uint64_t* position, uint64_t* start_time) override;
  bool GetLength(uint64_t* length, uint64_t* size) override;
  bool SetOptions(const RecorderOptions* options) override;
  bool StartRecording(const char* path, uint32_t time_limit, uint32_t size_limit) override;
  bool SetPreRecordLength(uint32_t tenths) override;
  bool GetPreRecordInfo(uint32_t* tenths, uint64_t* capacity) override;
  bool GetPreRecordFill(uint64_t* bytes) override;
  bool GetStatus(RecorderStatus* status) override;

  void MLVWAVE_CALL OnPlayerEvent(IMlvWavePlayer* sender, uint32_t event, uintptr_t p1,
                                  uintptr_t p2, uint32_t flag) override;
  void MLVWAVE_CALL OnWriterEvent(IMlvWaveFileWriter* sender, uint32_t event, uintptr_t p1,
                                  uintptr_t p2, uint32_t flag) override;

  CtbReceiverChannel* channel;
};

// True when the segment can be played into a channel: 1 or 2 channels at exactly 48,000 or
// 8,000 Hz, recording kind 0 or 255.
bool IsPlayableSegment(const SegmentInfo& segment);
// The writer's flag word for the recorder options.
uint32_t RecorderStartFlags(const RecorderOptions& options);

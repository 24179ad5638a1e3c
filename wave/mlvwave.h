// Public interface of the wave-file library mlvwave.dll: recording writer, file reader and
// player objects, made by the one export CreateInstance. Shared by the library and its
// clients; every record is packed and every interface keeps its slot order.
#pragma once
#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define MLVWAVE_CALL __stdcall
#else
#define MLVWAVE_CALL
#endif

// Type codes of CreateInstance.
enum : uint32_t {
  kMlvWaveTypeFileWriter = 30209,  // IMlvWaveFileWriter
  kMlvWaveTypeFileReader = 30210,  // IMlvWaveFileReader
  kMlvWaveTypePlayer = 30211,      // IMlvWavePlayer
};

// The 64-bit sample-format descriptor: bits 0-1 type (0 integer, 1 float), 2-5 channels,
// 6-11 bits per sample, 12-41 frames per second, 42-63 reserved.
typedef uint64_t SampleFormat;

constexpr SampleFormat kDefaultSampleFormat = 0x0BB80408;  // int16 stereo 48 kHz

constexpr uint32_t SampleFormatType(SampleFormat f) { return uint32_t(f & 3); }
constexpr uint32_t SampleFormatChannels(SampleFormat f) { return uint32_t((f >> 2) & 0xF); }
constexpr uint32_t SampleFormatBits(SampleFormat f) { return uint32_t((f >> 6) & 0x3F); }
constexpr uint32_t SampleFormatRate(SampleFormat f) { return uint32_t((f >> 12) & 0x3FFFFFFF); }
constexpr uint32_t SampleFormatFrameSize(SampleFormat f) {
  return SampleFormatChannels(f) * SampleFormatBits(f) / 8;
}
constexpr SampleFormat MakeSampleFormat(uint32_t type, uint32_t channels, uint32_t bits,
                                        uint32_t rate) {
  return (SampleFormat(type) & 3) | (SampleFormat(channels & 0xF) << 2) |
         (SampleFormat(bits & 0x3F) << 6) | (SampleFormat(rate & 0x3FFFFFFF) << 12);
}
// 100-ns units of n frames at rate r, without overflow for any count a file can hold.
constexpr uint64_t FramesToDuration(uint64_t n, uint32_t r) {
  return r == 0 ? 0 : (n / r) * 10000000ull + ((n % r) * 10000000ull) / r;
}

#pragma pack(push, 1)
// Type of the samples a client gives to the writer or wants from a reader.
struct SampleType {
  uint8_t kind;   // 0 integer, 1 IEEE float
  uint16_t bits;  // 16, 24 or 32 (float: 32)
};
static_assert(sizeof(SampleType) == 3);

// Stream information in force at some moment, one valid byte per value.
struct InfoRecord {
  uint64_t time;        // kind 0: FILETIME (UTC) of the first frame
  uint8_t time_valid;
  uint8_t unused9[7];
  uint64_t frequency;   // kind 1: Hz
  uint8_t frequency_valid;
  uint8_t value3, value3_valid;  // kinds 3, 4, 5: client bytes
  uint8_t value4, value4_valid;
  uint8_t value5, value5_valid;
  int8_t curve[32];     // kind 2: 2 x the value given, rounded
  uint8_t curve_valid;
  int16_t level;        // kind 6: tenths
  uint8_t level_valid;
  uint8_t unused67[5];
};
static_assert(sizeof(InfoRecord) == 72);
static_assert(offsetof(InfoRecord, frequency) == 16 && offsetof(InfoRecord, value3) == 25 &&
              offsetof(InfoRecord, value5_valid) == 30 && offsetof(InfoRecord, curve) == 31 &&
              offsetof(InfoRecord, curve_valid) == 63 && offsetof(InfoRecord, level) == 64 &&
              offsetof(InfoRecord, level_valid) == 66);

// Description of one segment (recording stretch) of an open file.
struct SegmentInfo {
  uint8_t kind;           // recording kind; 255 when the file does not carry one
  SampleFormat format;
  uint32_t parameter;
  uint64_t frames;
  uint64_t bytes;
  uint64_t duration;      // 100-ns units
  uint32_t info_mask;
  uint64_t start_time;    // FILETIME
};
static_assert(sizeof(SegmentInfo) == 49);
static_assert(offsetof(SegmentInfo, format) == 1 && offsetof(SegmentInfo, parameter) == 9 &&
              offsetof(SegmentInfo, frames) == 13 && offsetof(SegmentInfo, bytes) == 21 &&
              offsetof(SegmentInfo, duration) == 29 && offsetof(SegmentInfo, info_mask) == 37 &&
              offsetof(SegmentInfo, start_time) == 41);
#pragma pack(pop)

// Flag word of IMlvWaveFileWriter::Start.
enum RecorderFlags : uint32_t {
  kRecCvw = 0x1,
  kRecWav = 0x2,            // neither: MVW
  kRecOverwrite = 0x4,
  kRecAskOverwrite = 0x8,   // event 11
  kRecIncrement = 0x10,     // next free numbered name
  kRecSplit = 0x20,         // parts of the part size
  kRecCircular = 0x40,      // MVW only
  kRecNameFreqTime = 0x80,
  kRecNameFreq = 0x100,
  kRecNameTime = 0x200,
};

// Writer events (OnWriterEvent).
enum : uint32_t {
  kWriterEventError = 1, kWriterEventStarted = 2, kWriterEventStopped = 3,
  kWriterEventPaused = 4, kWriterEventResumed = 5, kWriterEventSizeLimit = 6,
  kWriterEventTimeLimit = 7, kWriterEventFileName = 8, kWriterEventProgress = 10,
  kWriterEventOverwrite = 11, kWriterEventPreRecordFlush = 15,
};
// Reader events (OnReaderEvent).
enum : uint32_t {
  kReaderEventError = 1, kReaderEventStarted = 2, kReaderEventStopped = 3,
  kReaderEventFile = 8, kReaderEventOpened = 13, kReaderEventClosed = 14,
};
// Player events (OnPlayerEvent).
enum : uint32_t {
  kPlayerEventPlay = 2, kPlayerEventFile = 8,
  kPlayerEventStopped = 3,  // p1: the read error that ended playback, 0 for any other stop
  kPlayerEventItem = 16,  // p2: SampleType* the listener may change before the item starts
  kPlayerEventInfo = 17,
};

struct IMlvWaveFileWriter;
struct IMlvWaveFileReader;
struct IMlvWavePlayer;

struct IMlvWaveBase {
  virtual uint32_t MLVWAVE_CALL AddRef() = 0;
  virtual uint32_t MLVWAVE_CALL Release() = 0;
};

struct IMlvWaveFileWriterCallback {
  virtual void MLVWAVE_CALL OnWriterEvent(IMlvWaveFileWriter* sender, uint32_t event,
                                          uintptr_t p1, uintptr_t p2, uint32_t flag) = 0;
};
struct IMlvWaveFileReaderCallback {
  virtual void MLVWAVE_CALL OnReaderEvent(IMlvWaveFileReader* sender, uint32_t event,
                                          uintptr_t p1, uintptr_t p2, uint32_t fromRead) = 0;
};
struct IMlvWavePlayerCallback {
  virtual void MLVWAVE_CALL OnPlayerEvent(IMlvWavePlayer* sender, uint32_t event,
                                          uintptr_t p1, uintptr_t p2, uint32_t flag) = 0;
};

// Booleans are 32-bit (1 success, 0 failure) with the reason in the thread's last error.
struct IMlvWaveFileWriter : IMlvWaveBase {
  virtual void MLVWAVE_CALL SetCallback(IMlvWaveFileWriterCallback* callback) = 0;  // 2
  virtual int MLVWAVE_CALL SetFormat(uint8_t kind, uint32_t parameter, uint32_t infoMask,
                                     const SampleFormat* file, const SampleType* input) = 0;
  virtual int MLVWAVE_CALL EnablePreRecord(int enable) = 0;
  virtual int MLVWAVE_CALL IsPreRecordEnabled() = 0;
  virtual int MLVWAVE_CALL SetPreRecordLength(uint32_t tenths) = 0;
  virtual uint32_t MLVWAVE_CALL GetPreRecordLength() = 0;
  virtual void MLVWAVE_CALL ClearPreRecord() = 0;
  virtual int MLVWAVE_CALL IsFlushingPreRecord() = 0;
  virtual int MLVWAVE_CALL Start(const wchar_t* path, uint32_t flags) = 0;  // 10
  virtual void MLVWAVE_CALL Stop() = 0;
  virtual int MLVWAVE_CALL IsRecording() = 0;
  virtual uint64_t MLVWAVE_CALL GetFileSize() = 0;
  virtual uint64_t MLVWAVE_CALL GetDuration() = 0;
  virtual uint32_t MLVWAVE_CALL GetLastError() = 0;
  virtual int MLVWAVE_CALL SetPartSize(uint32_t mib) = 0;
  virtual uint32_t MLVWAVE_CALL GetPartSize() = 0;
  virtual void MLVWAVE_CALL SetSizeLimit(uint32_t mib) = 0;
  virtual uint32_t MLVWAVE_CALL GetSizeLimit() = 0;
  virtual void MLVWAVE_CALL SetTimeLimit(uint32_t seconds) = 0;  // 20
  virtual uint32_t MLVWAVE_CALL GetTimeLimit() = 0;
  virtual int MLVWAVE_CALL Write(const void* samples, uint32_t frames, uint32_t flags) = 0;
  virtual void MLVWAVE_CALL Pause() = 0;
  virtual void MLVWAVE_CALL Resume() = 0;
  virtual int MLVWAVE_CALL SetInfo(uint32_t kind, const void* data, uint32_t size) = 0;
  virtual uint64_t MLVWAVE_CALL GetPreRecordCapacity() = 0;
  virtual uint64_t MLVWAVE_CALL GetPreRecordFill() = 0;  // 27
};

struct IMlvWaveFileReader : IMlvWaveBase {
  virtual void MLVWAVE_CALL SetCallback(IMlvWaveFileReaderCallback* callback) = 0;  // 2
  virtual int MLVWAVE_CALL Open(const wchar_t* path, uint32_t flags) = 0;  // bit 0: chain
  virtual void MLVWAVE_CALL Close() = 0;
  virtual int MLVWAVE_CALL IsReady() = 0;
  virtual int MLVWAVE_CALL HasIndex(uint32_t* out) = 0;
  virtual int MLVWAVE_CALL IsBusy() = 0;
  virtual int MLVWAVE_CALL GetSegmentCount(uint32_t* count) = 0;
  virtual int MLVWAVE_CALL GetSegmentInfo(uint32_t index, SegmentInfo* out) = 0;
  virtual uint32_t MLVWAVE_CALL GetLastError() = 0;  // 10
  virtual int MLVWAVE_CALL Start(uint32_t segment, const SampleType* wanted) = 0;
  virtual void MLVWAVE_CALL Stop() = 0;
  virtual int MLVWAVE_CALL SetLoop(int loop) = 0;
  virtual int MLVWAVE_CALL GetLoop(uint32_t* out) = 0;
  virtual int MLVWAVE_CALL Read(void* buffer, uint32_t frames, uint32_t* framesRead,
                                uint32_t* flags) = 0;
  virtual int MLVWAVE_CALL GetInfo(uint32_t kind, void* buffer, uint32_t size) = 0;
  virtual int MLVWAVE_CALL GetCurve(float* out, uint32_t points) = 0;
  virtual int MLVWAVE_CALL SetPosition(uint64_t frame) = 0;
  virtual int MLVWAVE_CALL GetPosition(uint64_t* frame) = 0;  // 19
};

struct IMlvWavePlayer : IMlvWaveBase {
  virtual void MLVWAVE_CALL SetCallback(IMlvWavePlayerCallback* callback) = 0;  // 2
  virtual int MLVWAVE_CALL SetReader(IMlvWaveFileReader* reader) = 0;
  virtual int MLVWAVE_CALL SetPlayList(const uint32_t* indices, uint32_t count) = 0;
  virtual int MLVWAVE_CALL Play(uint64_t position) = 0;
  virtual int MLVWAVE_CALL Stop() = 0;
  virtual int MLVWAVE_CALL SetLoop(int loop) = 0;
  virtual int MLVWAVE_CALL GetLoop() = 0;
  virtual uint64_t MLVWAVE_CALL GetLength() = 0;
  virtual int MLVWAVE_CALL Seek(uint64_t position) = 0;  // 10
  virtual uint64_t MLVWAVE_CALL GetPosition() = 0;
  virtual int MLVWAVE_CALL Fill(void* buffer, uint32_t frames, uint32_t bytes,
                                uint32_t* framesOut, uint32_t* flagsOut) = 0;
  virtual int MLVWAVE_CALL GetInfo(uint32_t kind, void* buffer, uint32_t size) = 0;
  virtual int MLVWAVE_CALL GetCurve(float* out, uint32_t points) = 0;  // 14
};

// The export, looked up by name: GetProcAddress(module, "CreateInstance").
typedef int(MLVWAVE_CALL* MlvWaveCreateInstanceFn)(uint32_t type, void** out);
#ifdef MLVWAVE_BUILD
extern "C" int MLVWAVE_CALL CreateInstance(uint32_t type, void** out);
#endif

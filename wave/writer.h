// The file writer object (type 30209) and the per-format writer base it drives.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "convert.h"
#include "mlvwave.h"
#include "naming.h"
#include "prerecord.h"
#include "refcount.h"
#include "thread_stop.h"

namespace mlv {

class TMlvWaveFileWriter;

// One recording's file(s) in one format; created by Start, destroyed by Stop.
class TFileWriter {
 public:
  explicit TFileWriter(TMlvWaveFileWriter* owner);
  virtual ~TFileWriter() = default;
  // Composes the output name into path (MAX_PATH characters); 0, 1223 or a platform code.
  virtual uint32_t Open(wchar_t* path, uint32_t flags, const SYSTEMTIME* nameTime);
  virtual void Close() {}
  virtual uint32_t Start() = 0;
  virtual bool Stop() = 0;
  virtual void SetFormat(uint8_t kind, uint32_t parameter, uint32_t infoMask,
                         const SampleFormat* format, const SampleType* input);
  virtual void SetInfo(uint32_t kind, const void* data) {}
  virtual void SetStartInfo(const InfoRecord* record, bool first) {}
  virtual bool Write(const void* frames, uint32_t count, bool converted, uint32_t flags,
                     bool preRecorded) = 0;
  virtual void OnResume() {}
  virtual uint64_t GetSize() = 0;
  virtual uint64_t GetDuration() = 0;
  // A stop gave up on the writer's thread: this object, its queue and its file stay with
  // the thread until the process ends.
  bool abandoned() const { return abandoned_; }

 protected:
  // Waits for the writer's thread (or its drain event) as long as the thread progresses;
  // false, and abandoned, when it stalls for a whole stop limit.
  bool wait_for_thread(HANDLE object, const char* what) {
    if (WaitWhileProgressing(object, beat_, what)) return true;
    abandoned_ = true;
    return false;
  }
  // Moved by the writer's thread at every block it takes.
  std::atomic<uint32_t> beat_{0};
  bool abandoned_ = false;
  std::wstring part_name(int32_t part) const {
    return FormatSequenceFileName(stem_, sequence_, part, extension_);
  }
  // Highest part number >= 1 whose file exists, 0 when there is none.
  int32_t last_existing_part() const;
  // Deletes the parts after the current one (an overwritten recording leaves no old tail).
  void delete_later_parts() const;
  // Stores code as the recording's error when none is pending; true when it was the first.
  bool store_error(uint32_t code);
  // Stores a non-zero code the same way and raises event 1 with it when it was the first.
  void report_error(uint32_t code, uint32_t flag = 1) {
    if (code && store_error(code)) raise(kWriterEventError, code, 0, flag);
  }
  uint32_t pending_error() const;
  void raise(uint32_t event, uintptr_t p1, uintptr_t p2, uint32_t flag);
  void convert_into(void* dst, const void* src, uint32_t frames, bool converted) const {
    (converted ? copier_ : converter_)(dst, src, frames);
  }
  uint32_t rate() const { return SampleFormatRate(format_); }
  bool disk_free(uint64_t* bytes) const;

  TMlvWaveFileWriter* owner_;
  std::wstring folder_, stem_, extension_;
  int32_t sequence_ = -1, part_ = -1;
  bool open_ = false;
  uint32_t flags_ = 0;
  uint32_t input_frame_ = 4, file_frame_ = 4;
  ConvertFn converter_ = nullptr, copier_ = nullptr;
  SampleFormat format_ = kDefaultSampleFormat;
  uint8_t kind_ = 0;
  uint32_t parameter_ = 0, info_mask_ = 0;
};

TFileWriter* NewMvwWriter(TMlvWaveFileWriter* owner);
TFileWriter* NewWavWriter(TMlvWaveFileWriter* owner);
TFileWriter* NewCvwWriter(TMlvWaveFileWriter* owner);

class TMlvWaveFileWriter final : public IMlvWaveFileWriter, public RefCounted {
 public:
  TMlvWaveFileWriter();
  ~TMlvWaveFileWriter();

  uint32_t MLVWAVE_CALL AddRef() override { return add_ref(); }
  uint32_t MLVWAVE_CALL Release() override;
  void MLVWAVE_CALL SetCallback(IMlvWaveFileWriterCallback* callback) override;
  int MLVWAVE_CALL SetFormat(uint8_t kind, uint32_t parameter, uint32_t infoMask,
                             const SampleFormat* file, const SampleType* input) override;
  int MLVWAVE_CALL EnablePreRecord(int enable) override;
  int MLVWAVE_CALL IsPreRecordEnabled() override;
  int MLVWAVE_CALL SetPreRecordLength(uint32_t tenths) override;
  uint32_t MLVWAVE_CALL GetPreRecordLength() override;
  void MLVWAVE_CALL ClearPreRecord() override;
  int MLVWAVE_CALL IsFlushingPreRecord() override;
  int MLVWAVE_CALL Start(const wchar_t* path, uint32_t flags) override;
  void MLVWAVE_CALL Stop() override;
  int MLVWAVE_CALL IsRecording() override;
  uint64_t MLVWAVE_CALL GetFileSize() override;
  uint64_t MLVWAVE_CALL GetDuration() override;
  uint32_t MLVWAVE_CALL GetLastError() override { return last_error_.load(); }
  int MLVWAVE_CALL SetPartSize(uint32_t mib) override;
  uint32_t MLVWAVE_CALL GetPartSize() override { return uint32_t(part_size_ >> 20); }
  void MLVWAVE_CALL SetSizeLimit(uint32_t mib) override;
  uint32_t MLVWAVE_CALL GetSizeLimit() override { return uint32_t(size_limit_.load() >> 20); }
  void MLVWAVE_CALL SetTimeLimit(uint32_t seconds) override;
  uint32_t MLVWAVE_CALL GetTimeLimit() override { return time_limit_.load(); }
  int MLVWAVE_CALL Write(const void* samples, uint32_t frames, uint32_t flags) override;
  void MLVWAVE_CALL Pause() override;
  void MLVWAVE_CALL Resume() override;
  int MLVWAVE_CALL SetInfo(uint32_t kind, const void* data, uint32_t size) override;
  uint64_t MLVWAVE_CALL GetPreRecordCapacity() override;
  uint64_t MLVWAVE_CALL GetPreRecordFill() override;

  // For the format writers.
  void raise(uint32_t event, uintptr_t p1, uintptr_t p2, uint32_t flag);
  std::atomic<uint32_t>& error_slot() { return last_error_; }
  uint64_t part_size() const { return part_size_; }
  uint64_t size_limit() const { return size_limit_.load(); }
  uint32_t time_limit() const { return time_limit_.load(); }
  void set_limit_reached() { state_.fetch_or(kLimit); }
  bool name_frequency_known() const { return name_frequency_known_; }
  uint64_t name_frequency() const { return name_frequency_; }

  enum : uint32_t { kIdle = 1, kPaused = 2, kLimit = 4 };

 private:
  // The bodies of the calls of the same names, run through the guard against memory
  // running out.
  int SetFormatLocked(uint8_t kind, uint32_t parameter, uint32_t infoMask,
                      const SampleFormat* file, const SampleType* input);
  int StartLocked(const wchar_t* path, uint32_t flags);
  int SetInfoLocked(uint32_t kind, const void* data);
  int WriteLocked(const void* samples, uint32_t frames, uint32_t flags);
  void StopLocked();
  void reset_ring();
  // Raises an event unless another thread holds the callback lock (a writer's thread that
  // a stop left running may be stuck in the callback).
  void try_raise(uint32_t event, uintptr_t p1, uintptr_t p2, uint32_t flag);

  bool keeps_abandoned_ = false;  // a format writer's thread outlived its stop

  CRITICAL_SECTION control_lock_, callback_lock_, data_lock_;
  std::atomic<uint32_t> state_{kIdle};
  IMlvWaveFileWriterCallback* callback_ = nullptr;
  uint64_t part_size_ = 0x80000000ull;
  std::atomic<uint64_t> size_limit_{0};
  std::atomic<uint32_t> time_limit_{0};
  uint32_t flags_ = 0;
  uint32_t ring_frame_ = 4;
  TFileWriter* format_writer_ = nullptr;
  std::atomic<uint32_t> last_error_{0};
  uint8_t kind_ = 0;
  uint32_t parameter_ = 0, info_mask_ = 0;
  SampleFormat format_ = kDefaultSampleFormat;
  SampleType input_{0, 16};
  PreRecordBuffer ring_;
  uint32_t flush_state_ = 0;
  bool pre_record_enabled_ = true;
  uint64_t flush_position_ = 0, flush_capacity_ = 0, frames_to_flush_ = 0;
  uint64_t name_frequency_ = 0;
  bool name_frequency_known_ = false;
  uint8_t* scratch_ = nullptr;
  size_t scratch_bytes_ = 0;
};

}  // namespace mlv

/*
 * Records audio frames to a file through a format-specific writer, keeping recent audio in a
 * pre-record ring so that a recording can begin with sound heard before Start. Start composes the
 * file name, creates the CVW, WAV or MVW writer and clears kIdle; the next Write then chooses
 * between draining the ring first and writing straight to the file. Control calls take
 * control_lock_, while data_lock_ guards the ring, the flush state and the writer pointer shared
 * with Write. The first error stays in last_error_ and makes Write refuse frames until the next
 * Start clears it.
 */
#include "writer.h"

#include <cmath>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "guard.h"
#include "platform.h"

namespace mlv {

// ---- per-format writer base ----

TFileWriter::TFileWriter(TMlvWaveFileWriter* owner) : owner_(owner) {}

// The exchange succeeds only while the slot holds 0, so the first error is kept and later ones are
// dropped. Callers use the result to raise the error event once.
bool TFileWriter::store_error(uint32_t code) {
  uint32_t expected = 0;
  return owner_->error_slot().compare_exchange_strong(expected, code);
}
uint32_t TFileWriter::pending_error() const { return owner_->error_slot().load(); }
void TFileWriter::raise(uint32_t event, uintptr_t p1, uintptr_t p2, uint32_t flag) {
  owner_->raise(event, p1, p2, flag);
}
int32_t TFileWriter::last_existing_part() const {
  // Counting stops at the first gap: with parts 1, 2 and 4 on disk the result is 2.
  int32_t last = 0;
  while (file_exists(part_name(last + 1).c_str())) ++last;
  return last;
}

void TFileWriter::delete_later_parts() const {
  // A negative part_ means no numbered part is current, so deletion starts at 1. It ends at the
  // first missing number, so parts beyond a gap stay.
  for (int32_t p = part_ < 0 ? 1 : part_ + 1; file_exists(part_name(p).c_str()); ++p)
    platform().DeleteFile(part_name(p).c_str());
}

bool TFileWriter::disk_free(uint64_t* bytes) const {
  if (!platform().GetDiskFreeSpace(folder_.c_str(), bytes)) {
    *bytes = 0;
    return false;
  }
  return true;
}

void TFileWriter::SetFormat(uint8_t kind, uint32_t parameter, uint32_t infoMask,
                            const SampleFormat* format, const SampleType* input) {
  kind_ = kind;
  parameter_ = parameter;
  info_mask_ = infoMask & 0x7F;
  format_ = *format;
  // The table entry depends on the channel count and on both sample types, and gives the routine
  // along with the frame sizes in bytes on either side of it.
  const ConverterEntry& e =
      converter(SampleFormatChannels(*format), type_index(*input), type_index(*format));
  converter_ = e.routine;
  input_frame_ = e.src_frame;
  file_frame_ = e.dst_frame;
  // Frames from the pre-record ring are already in the file's format, so they need a plain copy of
  // file-sized frames. convert_into picks between the two routines.
  copier_ = SelectFrameCopy(file_frame_);
}

// path is both input and output: the requested name comes in and the composed name goes out.
// Nothing is created on disk here; the result is 0 or an error code, and the name parts are kept
// for building later part names.
uint32_t TFileWriter::Open(wchar_t* path, uint32_t flags, const SYSTEMTIME* nameTime) {
  RecordingName rn;
  if (!SplitRecordingName(path, &rn)) return ::GetLastError();
  if (!rn.stem.empty()) {
    // A frequency is put in the name only if SetInfo has supplied one; otherwise that flag has no
    // effect.
    bool freq = (flags & (kRecNameFreq | kRecNameFreqTime)) && owner_->name_frequency_known();
    bool time = flags & (kRecNameTime | kRecNameFreqTime);
    rn.stem = ComposeStem(rn.stem, freq, owner_->name_frequency(), time, *nameTime);
  }
  wchar_t full[MAX_PATH];
  DWORD n = GetFullPathNameW(path, MAX_PATH, full, nullptr);
  // GetFullPathNameW returns 0 on failure, and the size it needs when the buffer is too small, so
  // both cases must be caught before full is read.
  if (n == 0 || n >= MAX_PATH) return n ? ERROR_FILENAME_EXCED_RANGE : ::GetLastError();
  folder_.assign(full);
  size_t cut = folder_.find_last_of(L"\\/");
  folder_.resize(cut == std::wstring::npos ? 0 : cut + 1);
  stem_ = rn.stem;
  extension_ = rn.extension;
  sequence_ = rn.sequence;
  part_ = -1;
  auto compose = [&]() -> bool {
    std::wstring name = part_name(-1);
    // The length test leaves room for the terminator, as path holds MAX_PATH characters.
    if (name.size() >= MAX_PATH) return false;
    wcscpy(path, name.c_str());
    return true;
  };
  if (!compose()) return ERROR_FILENAME_EXCED_RANGE;
  if (flags & kRecIncrement) {
    while (file_exists(path)) {
      // A name without a sequence number (negative) goes to 1 first, then 2, 3 and on until no
      // such file exists.
      sequence_ = sequence_ < 0 ? 1 : sequence_ + 1;
      if (!compose()) return ERROR_FILENAME_EXCED_RANGE;
    }
  }
  if (flags & kRecAskOverwrite) {
    if (file_exists(path)) {
      uint32_t answer = 0;
      // The handler answers by writing through the first parameter before it returns. With no
      // callback set the answer stays 0 and the open is cancelled.
      raise(kWriterEventOverwrite, uintptr_t(&answer), uintptr_t(path), 0);
      if (answer == 0) return ERROR_CANCELLED;
    }
    // The question is settled here, so from now on the flags carry a plain overwrite, even when no
    // file was in the way.
    flags = (flags & ~uint32_t(kRecAskOverwrite)) | kRecOverwrite;
  }
  flags_ = flags;
  return 0;
}

// ---- writer object ----

TMlvWaveFileWriter::TMlvWaveFileWriter() {
  // Where these locks nest in this code, control_lock_ is taken first, then data_lock_, then
  // callback_lock_. Keep that order in new code, or two threads can block each other.
  InitializeCriticalSection(&control_lock_);
  InitializeCriticalSection(&callback_lock_);
  InitializeCriticalSection(&data_lock_);
}

TMlvWaveFileWriter::~TMlvWaveFileWriter() {
  // Stop uses the locks and the format writer, so it has to come before the locks are deleted.
  Stop();
  DeleteCriticalSection(&control_lock_);
  DeleteCriticalSection(&callback_lock_);
  DeleteCriticalSection(&data_lock_);
  delete[] scratch_;
}

uint32_t TMlvWaveFileWriter::Release() {
  uint32_t n = drop_ref();
  if (n == 0) {
    Stop();
    // A writer's thread left running still raises its events through this object.
    if (keeps_abandoned_) {
      // Trying instead of waiting matters because the stuck thread may be inside the callback and
      // hold this lock for good.
      if (TryEnterCriticalSection(&callback_lock_)) {
        callback_ = nullptr;
        LeaveCriticalSection(&callback_lock_);
      }
      OutputDebugStringA("mlvwave: a writer is kept for its thread that did not stop\r\n");
      return 0;
    }
    delete this;
  }
  return n;
}

void TMlvWaveFileWriter::try_raise(uint32_t event, uintptr_t p1, uintptr_t p2, uint32_t flag) {
  if (!TryEnterCriticalSection(&callback_lock_)) return;
  if (callback_) callback_->OnWriterEvent(this, event, p1, p2, flag);
  LeaveCriticalSection(&callback_lock_);
}

// The lock is held while the handler runs, so SetCallback on another thread waits for a running
// handler. Once it returns, the previous callback is no longer in use.
void TMlvWaveFileWriter::raise(uint32_t event, uintptr_t p1, uintptr_t p2, uint32_t flag) {
  Locked callback(callback_lock_);
  if (callback_) callback_->OnWriterEvent(this, event, p1, p2, flag);
}

void TMlvWaveFileWriter::SetCallback(IMlvWaveFileWriterCallback* callback) {
  Locked lock(callback_lock_);
  callback_ = callback;
}

// Both sides must be 16, 24 or 32 bits, and type 1 requires 32 bits on either side. The file needs
// a non-zero rate and one or two channels, with kind 2 limited to two.
static bool format_acceptable(uint8_t kind, SampleFormat f, const SampleType& in) {
  uint32_t bits = SampleFormatBits(f);
  if (bits != 16 && bits != 24 && bits != 32) return false;
  if (f & 2) return false;
  if (SampleFormatRate(f) == 0) return false;
  if (kind == 2 && SampleFormatChannels(f) != 2) return false;
  if ((in.bits != 16 && in.bits != 24 && in.bits != 32) || in.kind > 1) return false;
  if (SampleFormatType(f) == 1 && bits != 32) return false;
  if (in.kind == 1 && in.bits != 32) return false;
  if (SampleFormatChannels(f) != 1 && SampleFormatChannels(f) != 2) return false;
  if (f >> 42) return false;
  return true;
}

int TMlvWaveFileWriter::SetFormat(uint8_t kind, uint32_t parameter, uint32_t infoMask,
                                  const SampleFormat* file, const SampleType* input) {
  return guarded(0, [&] { return SetFormatLocked(kind, parameter, infoMask, file, input); });
}

int TMlvWaveFileWriter::SetFormatLocked(uint8_t kind, uint32_t parameter, uint32_t infoMask,
                                        const SampleFormat* file, const SampleType* input) {
  Locked control(control_lock_);
  uint32_t err = 0;
  // The format can change only while idle, since a running writer has copied these settings and
  // the ring must match its frames.
  if (!(state_.load() & kIdle)) err = ERROR_BUSY;
  else if (kind > 2 || !file || !input || !format_acceptable(kind, *file, *input))
    err = ERROR_INVALID_PARAMETER;
  if (err == 0) {
    kind_ = kind;
    parameter_ = parameter;
    info_mask_ = infoMask & 0x7F;
    format_ = *file;
    input_ = *input;
    const ConverterEntry& e =
        converter(SampleFormatChannels(*file), type_index(*input), type_index(*file));
    Locked data(data_lock_);
    ring_frame_ = e.dst_frame;
    // The ring is set up with the file's frame size and the converter, so stored audio is already
    // in the file's format when it is flushed.
    if (!ring_.Configure(e.dst_frame, SampleFormatRate(*file), e.src_frame, e.routine))
      err = ::GetLastError();
  }
  SetLastError(err);
  return err == 0;
}

void TMlvWaveFileWriter::reset_ring() { ring_.Reset(); }

int TMlvWaveFileWriter::EnablePreRecord(int enable) {
  bool on = enable != 0;
  Locked data(data_lock_);
  uint32_t err = 0;
  if (on != pre_record_enabled_) {
    // A flush keeps a position and a frame count into the ring, so the ring must not be reset
    // under it. Setting the same value again is harmless and leaves the stored audio alone.
    if (flush_state_ == 1) err = ERROR_BUSY;
    else {
      pre_record_enabled_ = on;
      reset_ring();
    }
  }
  SetLastError(err);
  return err == 0;
}

int TMlvWaveFileWriter::IsPreRecordEnabled() {
  SetLastError(0);
  return pre_record_enabled_;
}

int TMlvWaveFileWriter::SetPreRecordLength(uint32_t tenths) {
  Locked data(data_lock_);
  uint32_t err = flush_state_ == 1 ? ERROR_BUSY : ring_.SetLength(tenths);
  SetLastError(err);
  return err == 0;
}

uint32_t TMlvWaveFileWriter::GetPreRecordLength() { return ring_.length(); }

void TMlvWaveFileWriter::ClearPreRecord() {
  if (!pre_record_enabled_) return;
  Locked data(data_lock_);
  reset_ring();
}

int TMlvWaveFileWriter::IsFlushingPreRecord() {
  if (!pre_record_enabled_) return 0;
  Locked data(data_lock_);
  return flush_state_ == 1;
}

int TMlvWaveFileWriter::Start(const wchar_t* path, uint32_t flags) {
  // Overwriting excludes incrementing, circular recording excludes splitting and the CVW and WAV
  // formats, and those two formats exclude each other.
  if (!path || ((flags & (kRecOverwrite | kRecAskOverwrite)) && (flags & kRecIncrement)) ||
      ((flags & kRecSplit) && (flags & kRecCircular)) ||
      ((flags & (kRecCvw | kRecWav)) && (flags & kRecCircular)) ||
      ((flags & kRecCvw) && (flags & kRecWav))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (wcslen(path) >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  // The lock is taken outside the guard, so the cleanup for exhausted memory still runs under it.
  Locked control(control_lock_);
  return guarded(0, [&] { return StartLocked(path, flags); }, [&] {
    StopLocked();
    last_error_ = ERROR_OUTOFMEMORY;
  });
}

// Ends a previous recording, then opens and starts the new writer while kIdle is still set. Frames
// that arrive meanwhile go to the ring, if pre-recording is on, and are flushed into the file
// afterwards.
int TMlvWaveFileWriter::StartLocked(const wchar_t* path, uint32_t flags) {
  StopLocked();
  last_error_ = 0;
  flags_ = flags;
  std::unique_ptr<TFileWriter> fw((flags & kRecCvw)   ? NewCvwWriter(this)
                                  : (flags & kRecWav) ? NewWavWriter(this)
                                                      : NewMvwWriter(this));
  if (!fw) {
    SetLastError(ERROR_OUTOFMEMORY);
    return 0;
  }
  wchar_t buffer[MAX_PATH];
  wcscpy(buffer, path);
  SYSTEMTIME name_time;
  platform().GetLocalTime(&name_time);
  InfoRecord start_record{};
  bool from_ring = false;
  {
    Locked data(data_lock_);
    // With audio in the ring the recording really begins at its oldest frame, so that frame's
    // record describes the start; with an empty ring the current values do.
    const InfoRecord* oldest = ring_.fill() > 0 ? ring_.RecordAt(ring_.oldest(), true) : nullptr;
    start_record = oldest ? *oldest : ring_.current();
    from_ring = oldest != nullptr;
  }
  if (from_ring && start_record.time_valid) {
    // The file name then carries the local time of the oldest buffered audio, not the time of the
    // Start call.
    FILETIME ft = to_ft(start_record.time);
    SYSTEMTIME utc;
    if (FileTimeToSystemTime(&ft, &utc)) SystemTimeToTzSpecificLocalTime(nullptr, &utc, &name_time);
  }
  fw->SetFormat(kind_, parameter_, info_mask_, &format_, &input_);
  uint32_t err = fw->Open(buffer, flags, &name_time);
  if (err) {
    last_error_ = err;
    SetLastError(err);
    return 0;
  }
  {
    Locked data(data_lock_);
    format_writer_ = fw.release();
    format_writer_->SetStartInfo(&start_record, true);
  }
  err = format_writer_->Start();
  if (err) {
    // kIdle is still set, so this deletes the writer without calling its Stop or raising a stopped
    // event. The error is stored afterwards so that it is the one reported.
    StopLocked();
    last_error_ = err;
    SetLastError(err);
    return 0;
  }
  {
    Locked data(data_lock_);
    state_.fetch_and(~uint32_t(kIdle | kLimit));
    // flush_state_ is 0 until the first Write decides, 1 while the ring is being drained and 2
    // once frames go straight to the file.
    flush_state_ = 0;
  }
  raise(kWriterEventStarted, 0, 0, 0);
  SetLastError(0);
  return 1;
}

void TMlvWaveFileWriter::StopLocked() {
  if (!format_writer_) return;
  if (!(state_.load() & kIdle)) {
    uint32_t was = 0;
    {
      Locked data(data_lock_);
      // Taking data_lock_ lets a Write in progress finish; later ones see kIdle and leave the
      // writer alone. The store also drops a pause, so the next recording starts unpaused.
      state_.store(kIdle);
      was = flush_state_;
      flush_state_ = 0;
    }
    format_writer_->Stop();
    if (format_writer_->abandoned()) {
      if (was == 1) try_raise(kWriterEventPreRecordFlush, 0, 0, 0);
      try_raise(kWriterEventStopped, 0, 0, 0);
    } else {
      // A flush cut short still gets its end event, so a listener that saw the begin event is not
      // left waiting.
      if (was == 1) raise(kWriterEventPreRecordFlush, 0, 0, 0);
      raise(kWriterEventStopped, 0, 0, 0);
    }
  }
  TFileWriter* fw = nullptr;
  {
    Locked data(data_lock_);
    // The pointer is cleared under data_lock_ before the delete, so GetFileSize, GetDuration and
    // Write cannot reach a deleted writer.
    fw = format_writer_;
    format_writer_ = nullptr;
  }
  if (fw && fw->abandoned())
    keeps_abandoned_ = true;  // left to the thread still using it
  else
    delete fw;
}

void TMlvWaveFileWriter::Stop() {
  Locked control(control_lock_);
  // Stopping makes many system calls; the calling thread's last error is put back afterwards.
  const uint32_t keep = ::GetLastError();
  guarded_void([&] { StopLocked(); });
  SetLastError(keep);
}

int TMlvWaveFileWriter::IsRecording() {
  SetLastError(0);
  return format_writer_ != nullptr;
}

uint64_t TMlvWaveFileWriter::GetFileSize() {
  Locked data(data_lock_);
  return format_writer_ ? format_writer_->GetSize() : 0;
}

uint64_t TMlvWaveFileWriter::GetDuration() {
  Locked data(data_lock_);
  return format_writer_ ? format_writer_->GetDuration() : 0;
}

int TMlvWaveFileWriter::SetPartSize(uint32_t mib) {
  if (mib == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!(state_.load() & kIdle)) {
    SetLastError(ERROR_BUSY);
    return 0;
  }
  Locked data(data_lock_);
  // Widening before the shift matters: 4096 MiB is 2^32 bytes, which would become 0 in 32 bits.
  part_size_ = uint64_t(mib) << 20;
  SetLastError(0);
  return 1;
}

void TMlvWaveFileWriter::SetSizeLimit(uint32_t mib) { size_limit_ = uint64_t(mib) << 20; }
void TMlvWaveFileWriter::SetTimeLimit(uint32_t seconds) { time_limit_ = seconds; }

void TMlvWaveFileWriter::Pause() {
  Locked control(control_lock_);
  // Pausing while idle or already paused does nothing, so no second event is raised.
  if (!(state_.load() & (kIdle | kPaused))) {
    {
      Locked data(data_lock_);
      state_.fetch_or(kPaused);
    }
    raise(kWriterEventPaused, 0, 0, 0);
  }
}

void TMlvWaveFileWriter::Resume() {
  Locked control(control_lock_);
  guarded_void([&] {
    uint32_t s = state_.load();
    if (!(s & kIdle) && (s & kPaused)) {
      {
        Locked data(data_lock_);
        state_.fetch_and(~uint32_t(kPaused));
        // Done under the same lock as clearing the flag, so the writer learns of the resume before
        // the next Write reaches it.
        if (format_writer_) format_writer_->OnResume();
      }
      raise(kWriterEventResumed, 0, 0, 0);
    }
  });
}

int TMlvWaveFileWriter::SetInfo(uint32_t kind, const void* data, uint32_t size) {
  // Exact byte size expected for kinds 0 to 6; kind 2, for example, is 32 floats.
  static const uint32_t kSizes[7] = {8, 8, 128, 1, 1, 1, 4};
  if (!data || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (kind > 6) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  if (size != kSizes[kind]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return guarded(0, [&] { return SetInfoLocked(kind, data); });
}

int TMlvWaveFileWriter::SetInfoLocked(uint32_t kind, const void* data) {
  Locked lock(data_lock_);
  InfoRecord& cur = ring_.current();
  // During a flush the writer takes its information from the ring's records, in step with the old
  // audio. Passing new values directly would attach them to audio recorded earlier, so they go
  // only into the current record.
  bool live = format_writer_ && flush_state_ == 2 && !(state_.load() & kIdle);
  switch (kind) {
    case 0:
      if (live) format_writer_->SetInfo(0, data);
      break;
    case 1: {
      uint64_t hz;
      memcpy(&hz, data, 8);
      name_frequency_ = hz;
      name_frequency_known_ = true;
      cur.frequency = hz;
      cur.frequency_valid = 1;
      if (live) format_writer_->SetInfo(1, &hz);
      break;
    }
    case 2: {
      float v[32];
      memcpy(v, data, 128);
      int8_t b[32];
      for (int i = 0; i < 32; ++i) {
        // Values are kept in half steps: 3.3 doubles to 6.6 and is stored as 7.
        double r = std::round(double(v[i]) * 2.0);  // halves away from zero
        // NaN is the one value unequal to itself; it becomes 0 because converting it to an integer
        // is undefined.
        if (!(r == r)) r = 0;
        b[i] = int8_t(r > 127 ? 127 : r < -128 ? -128 : r);
      }
      memcpy(cur.curve, b, 32);
      cur.curve_valid = 1;
      if (live) format_writer_->SetInfo(2, b);
      break;
    }
    case 3: case 4: case 5: {
      uint8_t b = *static_cast<const uint8_t*>(data);
      if (kind == 3) cur.value3 = b, cur.value3_valid = 1;
      else if (kind == 4) cur.value4 = b, cur.value4_valid = 1;
      else cur.value5 = b, cur.value5_valid = 1;
      if (live) format_writer_->SetInfo(kind, &b);
      break;
    }
    case 6: {
      float level;
      memcpy(&level, data, 4);
      // Tenths, cut toward zero: -73.46 becomes -734. The live writer below gets the original
      // float instead.
      double t = std::trunc(double(level) * 10.0f);
      if (!(t == t)) t = 0;
      cur.level = int16_t(t > 32767 ? 32767 : t < -32768 ? -32768 : t);
      cur.level_valid = 1;
      if (live) format_writer_->SetInfo(6, &level);
      break;
    }
  }
  SetLastError(0);
  return 1;
}

uint64_t TMlvWaveFileWriter::GetPreRecordCapacity() { return ring_.capacity_bytes(); }
uint64_t TMlvWaveFileWriter::GetPreRecordFill() {
  Locked data(data_lock_);
  // The result is in bytes: 1000 frames of 4 bytes give 4000.
  return ring_.fill() * ring_frame_;
}

int TMlvWaveFileWriter::Write(const void* samples, uint32_t frames, uint32_t flags) {
  if (frames == 0) {
    SetLastError(0);
    return 1;
  }
  if (!samples) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Memory running out inside is the recording's error, as when a block cannot be had.
  return guarded(0, [&] { return WriteLocked(samples, frames, flags); }, [&] {
    uint32_t none = 0;
    if (last_error_.compare_exchange_strong(none, ERROR_OUTOFMEMORY))
      raise(kWriterEventError, ERROR_OUTOFMEMORY, 0, 1);
  });
}

// Holds data_lock_ throughout, including while it raises flush events. A result of 0 with last
// error 0 means that nothing is being recorded, not that something failed.
int TMlvWaveFileWriter::WriteLocked(const void* samples, uint32_t frames, uint32_t flags) {
  Locked data(data_lock_);
  uint32_t state = state_.load();
  if ((state & kIdle) || (state & kLimit) || !format_writer_) {
    if (pre_record_enabled_) ring_.Store(samples, frames);
    SetLastError(0);
    return 0;
  }
  if (uint32_t pending = last_error_.load()) {
    flush_state_ = 0;
    if (pre_record_enabled_) ring_.Store(samples, frames);
    SetLastError(pending);
    return 0;
  }
  bool paused = state & kPaused;
  if (flush_state_ == 0) {
    uint64_t n = ring_.fill();
    if (n > 0 && pre_record_enabled_) {
      flush_position_ = ring_.oldest();
      // Kept as the wrap point for flush_position_; the ring's length cannot be changed while the
      // flush runs.
      flush_capacity_ = ring_.capacity();
      frames_to_flush_ = n;
      format_writer_->SetStartInfo(ring_.RecordAt(flush_position_, true), true);
      flush_state_ = 1;
      raise(kWriterEventPreRecordFlush, 1, 0, 1);
    } else {
      format_writer_->SetStartInfo(&ring_.current(), true);
      flush_state_ = 2;
    }
  }
  if (flush_state_ == 1) {
    // A chunk never exceeds the incoming frame count, so a buffer of that many ring frames is
    // enough. It grows when needed and is reused between calls.
    size_t need = size_t(frames) * ring_frame_;
    if (need > scratch_bytes_) {
      delete[] scratch_;
      scratch_ = new (std::nothrow) uint8_t[need];
      scratch_bytes_ = scratch_ ? need : 0;
    }
    if (!scratch_) {
      last_error_ = ERROR_OUTOFMEMORY;
      SetLastError(ERROR_OUTOFMEMORY);
      return 0;
    }
    // Up to three blocks leave the ring for one that enters, so the backlog shrinks while live
    // audio continues. With 1000 frames waiting and writes of 100, it falls to 800, 600, 400, 200
    // and then 0 in the fifth call. A pause does not halt this.
    for (int pass = 0; pass < 3 && frames_to_flush_ > 0; ++pass) {
      format_writer_->SetStartInfo(ring_.RecordAt(flush_position_, false), false);
      uint64_t chunk = frames_to_flush_ < frames ? frames_to_flush_ : frames;
      ring_.CopyOut(flush_position_, scratch_, chunk);
      // Wraps at the ring's end: position 900 plus 200 frames in a ring of 1000 gives 100.
      flush_position_ = (flush_position_ + chunk) % flush_capacity_;
      bool ok = format_writer_->Write(scratch_, uint32_t(chunk), true, flags, true);
      frames_to_flush_ -= chunk;
      if (!ok) {
        if (pre_record_enabled_) ring_.Store(samples, frames);
        uint32_t e = last_error_.load();
        // An error already stored by the writer takes precedence; otherwise the thread's last
        // error becomes the recording's error.
        if (!e) last_error_ = e = ::GetLastError();
        SetLastError(e);
        return 0;
      }
    }
    if (frames_to_flush_ == 0) {
      // The backlog is now filed, so this call's own frames can follow directly below without a
      // gap.
      flush_state_ = 2;
      raise(kWriterEventPreRecordFlush, 0, 0, 1);
    }
  }
  int result = 1;
  if (flush_state_ == 1) {
    // The new frames queue up in the ring behind the audio being flushed. Paused frames
    // stay out of the ring here: the flush reads the ring as one run and would file them.
    if (!paused) {
      ring_.Store(samples, frames);
      frames_to_flush_ += frames;
    }
  } else {
    // The ring is still fed while recording, paused frames included, so a later recording has
    // recent audio to begin with.
    if (pre_record_enabled_) ring_.Store(samples, frames);
    if (!paused) result = format_writer_->Write(samples, frames, false, flags, false);
  }
  uint32_t e = result ? 0 : last_error_.load();
  if (!result && !e) e = ::GetLastError();
  SetLastError(e);
  return result;
}

}  // namespace mlv

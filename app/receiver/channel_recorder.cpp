/*
 * Records a channel's audio through the wave library's file writer and plays files back through
 * its player. CtbRecorder owns both objects, and CtbAudioRecorder passes commands to its
 * CtbReceiverChannel, which keeps the recording, playing and pause state. Player events drive the
 * channel between live audio and playback, while most writer events go to the receiver's window as
 * messages. LoadWaveApi has to succeed before a recorder is constructed, otherwise its player and
 * writer stay null.
 */
#include "channel_recorder.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "receiver/library_binding.h"
#include "receiver/receiver.h"
#include "receiver/receiver_channel.h"
#include "receiver/receiver_range.h"

namespace {

HMODULE wave_module = nullptr;
MlvWaveCreateInstanceFn wave_entry = nullptr;

// Upper limit of the play list built in OpenPlayback; playable segments beyond it are left out.
constexpr uint32_t kMaxPlayList = 1022;

HWND ReceiverWindow(CtbReceiverChannel* channel) {
  return channel && channel->range && channel->range->receiver ? channel->range->receiver->window
                                                               : nullptr;
}

}  // namespace

// Returns 0 on success and fills wave_entry, which the recorder's constructor and OpenFile use.
int LoadWaveApi() { return BindCreateInstance("mlvwave.dll", wave_module, wave_entry); }

MlvWaveCreateInstanceFn WaveApiEntry() { return wave_entry; }

// Admits just the formats the playback pull can handle: mono or stereo, at 48 kHz directly or at 8
// kHz through the resampler.
bool IsPlayableSegment(const SegmentInfo& s) {
  const uint32_t channels = SampleFormatChannels(s.format);
  const uint32_t rate = SampleFormatRate(s.format);
  return (channels == 1 || channels == 2) && (rate == 48000 || rate == 8000) &&
         (s.kind == 0 || s.kind == 255);
}

uint32_t RecorderStartFlags(const RecorderOptions& o) {
  uint32_t flags = o.format == kRecFormatCvw ? kRecCvw : kRecWav;
  // A two-bit choice: 0 asks, 1 increments the name, 2 overwrites, and 3 sets no flag, which means
  // append.
  switch ((o.bits >> kRecOptIfExistsShift) & 3) {
    case 0: flags |= kRecAskOverwrite; break;
    case 1: flags |= kRecIncrement; break;
    case 2: flags |= kRecOverwrite; break;
    default: break;  // append
  }
  if (o.bits & kRecOptFrequency) flags |= kRecNameFreq;
  if (o.bits & kRecOptDateTime) flags |= kRecNameTime;
  if (o.bits & kRecOptSplit) flags |= kRecSplit;
  return flags;
}

// Base.

CtbRecorder::CtbRecorder() {
  MlvWaveCreateInstanceFn create = WaveApiEntry();
  if (!create) return;
  void* out = nullptr;
  if (create(kMlvWaveTypePlayer, &out) && out) {
    player = static_cast<IMlvWavePlayer*>(out);
    player->SetCallback(this);
  }
  // Reset so that a failed second call cannot be mistaken for success with the player's pointer
  // still in it.
  out = nullptr;
  if (create(kMlvWaveTypeFileWriter, &out) && out) {
    writer = static_cast<IMlvWaveFileWriter*>(out);
    writer->SetCallback(this);
  }
}

// The callback is removed before the reference is dropped, because an object that is still held
// elsewhere would otherwise keep calling a recorder that is gone.
CtbRecorder::~CtbRecorder() {
  if (writer) {
    writer->SetCallback(nullptr);
    writer->Release();
  }
  if (player) {
    player->SetCallback(nullptr);
    player->Release();
  }
  writer = nullptr;
  player = nullptr;
}

bool CtbRecorder::GetOptions(RecorderOptions* out) {
  if (!out) return false;
  *out = options;
  return true;
}

uint64_t CtbRecorder::GetDiskFreeSpace(const wchar_t* folder) {
  ULARGE_INTEGER free_to_caller;
  // A folder that cannot be asked has no room as far as the panel is concerned.
  if (!folder || !GetDiskFreeSpaceExW(folder, &free_to_caller, nullptr, nullptr)) return 0;
  // The space available to the calling user, which can be less than the disk's free space where
  // quotas apply.
  return free_to_caller.QuadPart;
}

// The status lives on this stack frame, so a listener must copy what it needs before it returns.
void CtbRecorder::NotifyProgress(uintptr_t value) {
  if (!listener) return;
  RecorderStatus status = {};
  GetStatus(&status);
  listener->OnRecorderEvent(this, kRecorderEventProgress, uintptr_t(&status), value);
}

void CtbRecorder::NotifyStateChanged() {
  if (listener) listener->OnRecorderEvent(this, kRecorderEventState, 0, 0);
}

void CtbRecorder::CopyFileName(wchar_t* out, size_t count) {
  if (!out || count == 0) return;
  std::lock_guard<std::mutex> hold(fileNameLock);
  // wcsncpy adds no terminator when it truncates, so the last element is set separately: with
  // count = 4, "abcdef" becomes "abc".
  wcsncpy(out, fileName, count - 1);
  out[count - 1] = 0;
}

void CtbRecorder::ClearFileName() {
  std::lock_guard<std::mutex> hold(fileNameLock);
  fileName[0] = 0;
}

// The channel's recorder.

CtbAudioRecorder::CtbAudioRecorder(CtbReceiverChannel* owner) : channel(owner) {}

CtbAudioRecorder::~CtbAudioRecorder() = default;

// One playable segment is enough; OpenPlayback later skips the others.
bool CtbAudioRecorder::IsPlayable(IMlvWaveFileReader* reader) {
  if (!reader) return false;
  uint32_t count = 0;
  if (!reader->GetSegmentCount(&count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    SegmentInfo s;
    if (reader->GetSegmentInfo(i, &s) && IsPlayableSegment(s)) return true;
  }
  return false;
}

bool CtbAudioRecorder::OpenPlayback(IMlvWaveFileReader* reader) { return channel->OpenPlayback(reader); }

// The reader's reference passes to the channel when OpenPlayback succeeds, so only the failure
// paths release it here. They keep the last error across Release, which might change it, and
// success sets it to 0.
bool CtbAudioRecorder::OpenFile(const wchar_t* path) {
  MlvWaveCreateInstanceFn create = WaveApiEntry();
  void* out = nullptr;
  if (!create || !create(kMlvWaveTypeFileReader, &out) || !out) return false;
  IMlvWaveFileReader* reader = static_cast<IMlvWaveFileReader*>(out);
  if (!reader->Open(path, 1)) {
    const DWORD error = GetLastError();
    reader->Release();
    SetLastError(error);
    return false;
  }
  if (!OpenPlayback(reader)) {
    const DWORD error = GetLastError();
    reader->Release();
    SetLastError(error);
    return false;
  }
  SetLastError(0);
  return true;
}

// Playback is only asked to stop: playing is cleared when the player's stopped event reaches
// OnPlaybackStopped. A recording ends at once and hands value on to the listener.
bool CtbAudioRecorder::Stop(uint32_t value) {
  if (channel->playing && player) player->Stop();
  if (channel->recording) channel->StopRecording(value);
  return true;
}

// Playback is paused at the device, which stops pulling frames, and not in the player. A recording
// goes through the channel's pause count.
bool CtbAudioRecorder::Pause() {
  if (!channel->device) return false;
  if (channel->playing) {
    channel->device->PauseAudioPlayback(channel->ddc2Index);
    channel->paused = 1;
    NotifyProgress(0);
  } else if (channel->recording) {
    channel->PauseRecording();
  }
  return true;
}

bool CtbAudioRecorder::Resume() {
  if (!channel->device) return false;
  if (channel->playing) {
    channel->device->ResumeAudioPlayback(channel->ddc2Index);
    channel->paused = 0;
    NotifyProgress(0);
  } else if (channel->recording) {
    channel->ResumeRecording();
  }
  return true;
}

// Refused while SetRecorderOptions is notifying its listener. Without playback it succeeds and
// does nothing.
bool CtbAudioRecorder::Seek(uint64_t position) {
  if (channel->optionsGuard || !channel->device) return false;
  if (channel->playing && player) player->Seek(position);
  return true;
}

// Outside playback both results are 0 and the call still succeeds; either pointer may be null.
bool CtbAudioRecorder::GetPlaybackPosition(uint64_t* position, uint64_t* start_time) {
  if (!channel->device) return false;
  uint64_t p = 0, t = 0;
  if (channel->playing && player) {
    p = player->GetPosition();
    if (!player->GetInfo(0, &t, sizeof(t))) t = 0;
  }
  if (position) *position = p;
  if (start_time) *start_time = t;
  return true;
}

// The size is reported only for a recording; during playback it stays 0.
bool CtbAudioRecorder::GetLength(uint64_t* length, uint64_t* size) {
  uint64_t l = 0, s = 0;
  if (channel->recording && writer) {
    l = writer->GetDuration();
    s = writer->GetFileSize();
  } else if (channel->playing && player) {
    l = player->GetLength();
  }
  if (length) *length = l;
  if (size) *size = s;
  return true;
}

bool CtbAudioRecorder::SetOptions(const RecorderOptions* o) {
  return channel->SetRecorderOptions(o);
}

bool CtbAudioRecorder::StartRecording(const char* path, uint32_t time_limit, uint32_t size_limit) {
  return channel->StartRecording(path, time_limit, size_limit);
}

bool CtbAudioRecorder::SetPreRecordLength(uint32_t tenths) {
  if (channel->optionsGuard || !channel->device || !writer ||
      !writer->SetPreRecordLength(tenths))
    return false;
  NotifyStateChanged();
  return true;
}

bool CtbAudioRecorder::GetPreRecordInfo(uint32_t* tenths, uint64_t* capacity) {
  if (!channel->device || !writer) return false;
  if (tenths) *tenths = writer->GetPreRecordLength();
  if (capacity) *capacity = writer->GetPreRecordCapacity();
  return true;
}

bool CtbAudioRecorder::GetPreRecordFill(uint64_t* bytes) {
  if (!channel->device || !bytes || !writer) return false;
  *bytes = writer->GetPreRecordFill();
  return true;
}

// Playing takes precedence over recording in the state bits. A pause forced by the squelch does
// not show, because it leaves channel->paused alone.
bool CtbAudioRecorder::GetStatus(RecorderStatus* status) {
  if (!channel->device || !status) return false;
  memset(status, 0, sizeof(*status));
  if (channel->playing) status->state |= kRecStatePlaying;
  else if (channel->recording) status->state |= kRecStateRecording;
  if (channel->paused) status->state |= kRecStatePaused;
  status->sampleRate = channel->amFlag ? 8000 : 48000;
  status->frameBytes = 4;
  status->options = options;
  return true;
}

// For an item event p1 is the segment about to play and p2 points to a sample type that the
// channel fills in as its answer.
void MLVWAVE_CALL CtbAudioRecorder::OnPlayerEvent(IMlvWavePlayer*, uint32_t event, uintptr_t p1,
                                                  uintptr_t p2, uint32_t) {
  switch (event) {
    case kPlayerEventPlay: channel->OnPlaybackStarted(); break;
    case kPlayerEventStopped: channel->OnPlaybackStopped(); break;
    case kPlayerEventFile:
      if (listener) listener->OnRecorderEvent(this, kRecorderEventFileName, p1, 0);
      break;
    case kPlayerEventItem:
      channel->OnPlaybackSegment(reinterpret_cast<const SegmentInfo*>(p1),
                                 reinterpret_cast<SampleType*>(p2));
      break;
    default: break;
  }
}

// Stop requests go to the window as messages, so a recording is not stopped from inside the
// writer's own callback when the window belongs to another thread. Without a window they are
// dropped.
void MLVWAVE_CALL CtbAudioRecorder::OnWriterEvent(IMlvWaveFileWriter*, uint32_t event, uintptr_t p1,
                                                  uintptr_t p2, uint32_t) {
  HWND w = ReceiverWindow(channel);
  const WPARAM self = WPARAM(static_cast<IRecorder*>(this));
  switch (event) {
    case kWriterEventError:
      if (w) SendNotifyMessageA(w, kRcvMsgStopRecording, self, LPARAM(p1));
      break;
    case kWriterEventSizeLimit:
    case kWriterEventTimeLimit:
      if (w) SendNotifyMessageA(w, kRcvMsgStopRecording, self, 0);
      break;
    case kWriterEventFileName: {
      {
        // The name is copied under the lock and the message carries no text; the receiving side
        // can fetch it with CopyFileName.
        std::lock_guard<std::mutex> hold(fileNameLock);
        const wchar_t* name = reinterpret_cast<const wchar_t*>(p1);
        wcsncpy(fileName, name ? name : L"", 259);
        fileName[259] = 0;
      }
      if (w) SendNotifyMessageA(w, kRcvMsgFileName, self, 0);
      break;
    }
    case kWriterEventOverwrite:
      // The overwrite question is a direct call on the writer's thread, with p2 passed ahead of
      // p1.
      if (listener) listener->OnRecorderEvent(this, kRecorderEventFileExists, p2, p1);
      break;
    case kWriterEventPreRecordFlush:
      if (w) SendNotifyMessageA(w, kRcvMsgPreRecord, self, LPARAM(p1));
      break;
    default: break;
  }
}

// The channel's side of recording and playback.

bool CtbReceiverChannel::OpenPlayback(IMlvWaveFileReader* reader) {
  // Playback cannot start during a recording. The IsPlayable test also guarantees that the list
  // below has at least one entry.
  if (!device || !reader || recording || !recorder.player || !recorder.IsPlayable(reader))
    return false;
  uint32_t count = 0;
  reader->GetSegmentCount(&count);
  std::vector<uint32_t> list;
  for (uint32_t i = 0; i < count && list.size() < kMaxPlayList; ++i) {
    SegmentInfo s;
    // The list holds indexes into the file: if segments 0 and 2 are playable and 1 is not, it
    // becomes {0, 2}.
    if (reader->GetSegmentInfo(i, &s) && IsPlayableSegment(s)) list.push_back(i);
  }
  IMlvWavePlayer* p = recorder.player;
  if (!p->SetReader(reader) || !p->SetPlayList(list.data(), uint32_t(list.size())) || !p->Play(0)) {
    // Detaching the reader could change the last error, so it is saved first. The caller keeps its
    // reference on failure and must release it.
    const DWORD error = GetLastError();
    p->SetReader(nullptr);
    SetLastError(error);
    return false;
  }
  reader->Release();  // the player holds its own reference
  return true;
}

// Pre-recording is switched off for the length of the playback. The carry-over and the resampler
// are emptied so that nothing from an earlier file is heard at the start of this one.
void CtbReceiverChannel::OnPlaybackStarted() {
  if (recorder.writer) recorder.writer->EnablePreRecord(0);
  paused = 0;
  playing = 1;
  playbackMono = 0;
  playback8k = 0;
  carryCount = 0;
  TFIR_F32_2CH_Reset(&playbackResampler);
  recorder.NotifyProgress(0);
}

// Runs for each item of the play list, since the format can change between segments. The format
// flags are set before the device starts pulling frames, because OnAudioPlaybackStream reads them
// on every call.
void CtbReceiverChannel::OnPlaybackSegment(const SegmentInfo* segment, SampleType* wanted) {
  if (segment) {
    playbackMono = SampleFormatChannels(segment->format) == 1 ? 1 : 0;
    playback8k = SampleFormatRate(segment->format) == 8000 ? 1 : 0;
  }
  // Asks for 32-bit samples, the size FillFromPlayer counts on with 4 bytes per mono frame and 8
  // per stereo frame.
  if (wanted) *wanted = SampleType{1, 32};
  if (!device) return;
  device->StopAudio(ddc2Index);
  {
    EnterCriticalSection(&audioSpectrumLock);
    // Otherwise the next spectrum window would mix samples from before and after the switch.
    audioHistory.Clear();
    LeaveCriticalSection(&audioSpectrumLock);
  }
  Notify(kChannelEventAudioSpectrumRestart);
  device->StartAudioPlayback(ddc2Index, audioBlock);
  // The device has just been restarted, so a pause that was in force has to be applied again.
  if (paused) device->PauseAudioPlayback(ddc2Index);
  // A closed squelch must not silence a file; OnPlaybackStopped restores the mute bit.
  SetMuteBit(kMuteSquelch, false);
}

// Goes back to live audio. Pre-recording and the audio stream return only if the channel is still
// running, and dropping the player's reader lets go of the file.
void CtbReceiverChannel::OnPlaybackStopped() {
  playing = 0;
  paused = 0;
  if (device) device->StopAudio(ddc2Index);
  if (recorder.writer && running) recorder.writer->EnablePreRecord(1);
  if (recorder.player) recorder.player->SetReader(nullptr);
  recorder.NotifyProgress(0);
  {
    EnterCriticalSection(&audioSpectrumLock);
    audioHistory.Clear();
    LeaveCriticalSection(&audioSpectrumLock);
  }
  Notify(kChannelEventAudioSpectrumRestart);
  uint32_t state;
  {
    EnterCriticalSection(&squelchLock);
    state = squelch.state;
    LeaveCriticalSection(&squelchLock);
  }
  // Taken from the present squelch state, which may have changed while the file was playing.
  SetMuteBit(kMuteSquelch, state != 0);
  if (device && running) device->StartAudio(ddc2Index, audioBlock);
}

bool CtbReceiverChannel::StartRecording(const char* path, uint32_t time_limit, uint32_t size_limit) {
  if (!device || !path || playing || !recorder.writer) return false;
  // Ends a recording still in progress and clears its pause count, so the new one starts from
  // zero.
  StopRecording(0);
  squelchPause = 0;
  recorder.ClearFileName();
  wchar_t wide[260] = {};
  MultiByteToWideChar(CP_ACP, 0, path, -1, wide, 259);
  IMlvWaveFileWriter* w = recorder.writer;
  w->SetTimeLimit(time_limit);
  w->SetSizeLimit(size_limit);
  // The state is changed only after the writer has started, so a failure leaves the channel not
  // recording.
  if (!w->Start(wide, RecorderStartFlags(recorder.options))) return false;
  recording = 1;
  paused = 0;
  uint32_t state;
  {
    EnterCriticalSection(&squelchLock);
    state = squelch.state;
    LeaveCriticalSection(&squelchLock);
  }
  // With the squelch already closed the recording begins paused. The count is set to 1 for the
  // squelch, while paused stays 0 because the user did not ask for it.
  if ((recorder.options.bits & kRecOptPauseSquelched) && state != 0) {
    pauseNesting = 1;
    squelchPause = 1;
    w->Pause();
  }
  recorder.NotifyProgress(0);
  return true;
}

// Succeeds when nothing is being recorded, but then sends no event. All pauses are dropped,
// whoever set them.
bool CtbReceiverChannel::StopRecording(uintptr_t value) {
  if (!device) return false;
  if (!recording) return true;
  if (recorder.writer) recorder.writer->Stop();
  recording = 0;
  paused = 0;
  squelchPause = 0;
  pauseNesting = 0;
  recorder.NotifyProgress(value);
  return true;
}

bool CtbReceiverChannel::PauseRecording() {
  if (!device) return false;
  if (!recording || paused) return true;
  // The user and the squelch can each hold a pause, and the writer is paused only when the count
  // leaves 0. If the squelch holds one, the count goes from 1 to 2 and the writer is not called
  // again.
  if (pauseNesting++ == 0 && recorder.writer) recorder.writer->Pause();
  paused = 1;
  recorder.NotifyProgress(0);
  return true;
}

bool CtbReceiverChannel::ResumeRecording() {
  if (!device) return false;
  if (!recording || !paused) return true;
  // Only the last holder to let go resumes the writer. With both pauses in force the count falls
  // from 2 to 1 and the writer stays paused until the squelch releases its own.
  if (pauseNesting-- == 1 && recorder.writer) recorder.writer->Resume();
  paused = 0;
  recorder.NotifyProgress(0);
  return true;
}

// Compares the new options with the current ones and applies only the differences; identical
// options succeed without an event. The guard refuses a call that a listener makes from inside the
// notification below.
bool CtbReceiverChannel::SetRecorderOptions(const RecorderOptions* o) {
  if (optionsGuard || !device || !o) return false;
  RecorderOptions& cur = recorder.options;
  bool changed = false;
  const uint8_t diff = uint8_t(cur.bits ^ o->bits);
  if (diff & kRecOptPauseSquelched) {
    changed = true;
    cur.bits ^= kRecOptPauseSquelched;
    uint32_t state;
    {
      EnterCriticalSection(&squelchLock);
      state = squelch.state;
      LeaveCriticalSection(&squelchLock);
    }
    IMlvWaveFileWriter* w = recorder.writer;
    // Switching the option on while the squelch is closed pauses a running recording at once.
    // Switching it off releases only the squelch's share, so a user's pause stays in force.
    if ((cur.bits & kRecOptPauseSquelched) && recording && state != 0 && !squelchPause) {
      squelchPause = 1;
      if (pauseNesting++ == 0 && w) w->Pause();
    } else if (!(cur.bits & kRecOptPauseSquelched) && recording && squelchPause) {
      squelchPause = 0;
      if (pauseNesting-- == 1 && w) w->Resume();
    }
  }
  if (diff & kRecOptLoop) {
    changed = true;
    cur.bits ^= kRecOptLoop;
    if (recorder.player) recorder.player->SetLoop(cur.bits & kRecOptLoop);
  }
  if (o->format != cur.format) {
    changed = true;
    cur.format = o->format;
  }
  // Options that need no immediate action. StartRecording reads them through RecorderStartFlags,
  // so a change made during a recording applies to the next one.
  const uint8_t copied = uint8_t(0xC0 | kRecOptDateTime | kRecOptFrequency | kRecOptSplit);
  if (diff & copied) {
    changed = true;
    // Replaces just the masked bits: with 0x40 set and 0x80 wanted, the old bit is cleared and the
    // new one taken over. The squelch and loop bits were settled above.
    cur.bits = uint8_t((cur.bits & ~copied) | (o->bits & copied));
  }
  if (o->partSize != cur.partSize) {
    changed = true;
    cur.partSize = o->partSize;
    if (recorder.writer) recorder.writer->SetPartSize(o->partSize);
  }
  if (changed) {
    // Raised only around the notification, during which Seek and SetPreRecordLength are refused as
    // well.
    ++optionsGuard;
    recorder.NotifyStateChanged();
    --optionsGuard;
  }
  return true;
}

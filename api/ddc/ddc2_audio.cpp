// The audio chain of a DDC2 channel (gain, the three audio stages, band-pass or delay,
// volume and mute) and the playback thread that asks the client for audio, paced by the
// performance counter.
#include <malloc.h>
#include <string.h>

#include <cfloat>
#include <cmath>

#include "ddc/ddc2.h"
#include "device/platform.h"
#include "dsp/vector_ops.h"

namespace {

// Frames per second: it sets the audio filter's input rate in start_audio and is the rate at which
// the playback thread asks the client for frames.
constexpr uint32_t audio_rate = 48000;
constexpr uint32_t audio_multiple = 64;
// The longest the playback thread sleeps between looks at the clock, so a block is noticed about
// this long after it falls due at worst.
constexpr DWORD playback_wait_ms = 5;

// Amplitude factor for a level in dB: 20 gives 10, -6 gives about 0.5. Results beyond float range,
// infinity included, become FLT_MAX. NaN passes through, so the caller has to reject it first.
float finite_factor(double db) {
  const double f = std::pow(10.0, db / 20.0);
  return f > double(FLT_MAX) ? FLT_MAX : float(f);
}

// Returns null for zero frames, a byte count that wraps, or a failed allocation. The memory is
// 32-byte aligned and uninitialised, and must be released with _aligned_free.
stereo_frame* alloc_frames(uint64_t frames) {
  const uint64_t bytes = frames * sizeof(stereo_frame);
  if (frames == 0 || bytes / sizeof(stereo_frame) != frames || bytes > SIZE_MAX - 64)
    return nullptr;
  return static_cast<stereo_frame*>(_aligned_malloc(static_cast<size_t>(bytes), 32));
}

}  // namespace

// ---- buffers -----------------------------------------------------------------------------

bool ddc2_channel::alloc_audio_buffers(uint32_t frames) {
  block_frames = frames;
  // The design comes first because taps_per_phase, read next, sizes both buffers.
  if (!audio_filter.engine.design()) return false;
  audio_taps = audio_filter.engine.taps_per_phase;
  audio_buffer = alloc_frames(audio_taps + frames);
  audio_save = audio_buffer ? alloc_frames(audio_taps) : nullptr;
  // audio_save is also null when audio_buffer could not be allocated, so this one test covers both
  // failures.
  if (!audio_save) {
    free_audio_buffers();
    return false;
  }
  // The first block is filtered against silence. audio_buffer needs no clearing: its history part
  // is overwritten from audio_save before each use, and the rest is filled before delivery.
  memset(audio_save, 0, size_t(audio_taps) * sizeof(stereo_frame));
  fill = 0;
  return true;
}

void ddc2_channel::free_audio_buffers() {
  if (audio_buffer) _aligned_free(audio_buffer);
  if (audio_save) _aligned_free(audio_save);
  audio_buffer = nullptr;
  audio_save = nullptr;
}

// ---- live audio ----------------------------------------------------------------------------

uint32_t ddc2_channel::start_audio(uint32_t frames) {
  if (!is_running()) return ERROR_NOT_READY;
  const uint32_t f = round_block_size(frames, audio_multiple);
  if (audio_on.load() || playback_abandoned) return ERROR_BUSY;
  // Must precede alloc_audio_buffers, which designs the filter.
  audio_filter.shape.set_input_rate(double(audio_rate));
  if (!alloc_audio_buffers(f)) return ERROR_OUTOFMEMORY;
  // Comes after the buffers because attach_dac opens the stream with block_frames. From here on,
  // each failure undoes the earlier steps in reverse order.
  if (uint32_t error = attach_dac()) {
    free_audio_buffers();
    return error;
  }
  if (uint32_t error = demod.prepare(samples_per_block)) {
    detach_dac();
    free_audio_buffers();
    return error;
  }
  // Release: the processing thread reads the flag under channel_lock and must then see the
  // prepared demodulator and the buffers.
  audio_on.store(true, std::memory_order_release);
  return 0;
}

void ddc2_channel::stop_audio() {
  if (!audio_on.load()) return;
  enter_channel_lock();
  // Cleared under channel_lock, so once the lock is released the processing thread finds the flag
  // down and leaves the buffers alone.
  audio_on.store(false, std::memory_order_release);
  detach_dac();
  leave_channel_lock();
  if (playback_mode.load()) {
    // The flag ends the thread's loop and the event cuts its wait short. The event is manual
    // reset, so it stays visible even if the thread is inside a client callback now.
    playback_mode.store(false, std::memory_order_release);
    SetEvent(playback_stop);
    if (!join_worker_threads(&playback_handle, 1, "a DDC2 playback thread")) {
      // Its events, buffers and this channel stay with it.
      playback_abandoned = true;
      device->keeps_abandoned_threads = true;
      return;
    }
    CloseHandle(playback_handle);
    CloseHandle(playback_stop);
    CloseHandle(pause_event);
    CloseHandle(acknowledge_event);
    playback_handle = playback_stop = pause_event = acknowledge_event = nullptr;
    paused = false;
  } else {
    // Undoes demod.prepare from start_audio; playback never prepares the demodulator.
    demod.release();
  }
  free_audio_buffers();
}

// Regroups pieces of any length into blocks of block_frames, with fill carried over between calls.
// With 256-frame blocks, fill at 200 and 100 frames arriving, 56 complete a block, which is
// delivered, and 44 start the next.
void ddc2_channel::push_audio(const stereo_frame* frames, uint64_t count) {
  const uint64_t f = block_frames;
  stereo_frame* block = audio_buffer + audio_taps;
  while (count > 0) {
    uint64_t take = f - fill;
    if (take > count) take = count;
    memcpy(block + fill, frames, size_t(take) * sizeof(stereo_frame));
    fill += take;
    frames += take;
    count -= take;
    if (fill == f) {
      deliver_audio_block(block);
      fill = 0;
    }
  }
}

// Works in place and expects block to be audio_buffer + audio_taps, as both callers pass it,
// because the filter step addresses audio_buffer directly. The client is called with stage 0 after
// the gain, 1 after the filter or delay, and 2 after volume and mute.
void ddc2_channel::deliver_audio_block(stereo_frame* block) {
  LARGE_INTEGER started = {};
  if (profile) QueryPerformanceCounter(&started);
  const uint64_t f = block_frames;
  const uint64_t ta = audio_taps;
  client_link* const owner = device->owner;
  auto stage = [&](uint32_t number, const stereo_frame* frames) {
    owner->with_callback([&](IHalvexDeviceCallback* cb) {
      cb->OnAudioStream(owner->sender(), handle, number, &frames[0][0], uint32_t(f));
    });
  };

  if (audio_gain != 0.0) vector_ops.scale(&block[0][0], size_t(f), audio_gain_factor);
  stage(0, block);

  // The filter's history lies in front of the block; the next block's history is saved
  // before the filter overwrites the buffer.
  memcpy(audio_buffer, audio_save, size_t(ta) * sizeof(stereo_frame));
  // Takes the last ta frames of history and block together, so it also holds when a block is
  // shorter than the history: with ta 512 and f 64 it keeps 448 old frames and the 64 new ones.
  memcpy(audio_save, audio_buffer + f, size_t(ta) * sizeof(stereo_frame));
  stereo_frame* out;
  // A failed design falls back to the plain delay, so audio continues unfiltered. The input starts
  // at audio_buffer + 1 so that a window of ta frames ends exactly on the block's first frame.
  if (audio_filter.enabled && audio_filter.engine.design()) {
    audio_filter.engine.kernel(&audio_filter.engine, audio_buffer, audio_buffer + 1, f);
    out = audio_buffer;
  } else {
    // Half the filter's delay, so switching the filter hardly moves the audio in time.
    out = audio_buffer + (ta - ta / 2);
  }
  stage(1, out);

  // Volume 31 is full scale and needs no multiplication.
  if (volume == 0 || mute)
    memset(out, 0, size_t(f) * sizeof(stereo_frame));
  else if (volume != 31)
    vector_ops.scale(&out[0][0], size_t(f), volume_factor);
  stage(2, out);
  if (dac_output) dac_output->write(&out[0][0]);
  if (profile) {
    LARGE_INTEGER ended;
    QueryPerformanceCounter(&ended);
    // The time includes the client's three callbacks and the DAC write.
    profile->ticks[stage_audio_chain] += uint64_t(ended.QuadPart - started.QuadPart);
  }
}

// ---- audio settings ------------------------------------------------------------------------

void ddc2_channel::set_audio_filter(bool on) {
  if (on == audio_filter.enabled) return;
  enter_channel_lock();
  audio_filter.enabled = on;
  leave_channel_lock();
}

void ddc2_channel::set_audio_filter_params(uint32_t low, uint32_t high, double slope) {
  // Keeps the low cut within 0 to 23999 Hz and the high cut within 1 to 24000 Hz, half the audio
  // rate.
  const double l = low > 23999 ? 23999 : low;
  const double h = high == 0 ? 1 : high > 24000 ? 24000 : high;
  double s = slope;
  if (s > 0.0) s = 0.0;
  // Written as a negated comparison so that NaN, which fails every comparison, also ends up at
  // -9.9.
  if (!(s >= -9.9)) s = -9.9;
  enter_channel_lock();
  fir_shape<2>& shape = audio_filter.shape;
  if (l != shape.cutoff) shape.set_low_cut(l);
  if (h != shape.high_cutoff) shape.set_high_cut(h);
  if (s != shape.slope) shape.set_slope(s);
  leave_channel_lock();
}

uint32_t ddc2_channel::set_audio_filter_length(uint32_t taps) {
  // The length decides audio_taps and the buffer sizes, which are fixed while audio runs. The new
  // length is picked up by the next alloc_audio_buffers.
  if (audio_on.load()) return ERROR_BUSY;
  audio_filter.shape.set_length(filter_length_rule(taps));
  return 0;
}

void ddc2_channel::set_audio_gain(double db) {
  // Ordered and unequal: NaN is no change (it would silence the channel with NaN audio).
  if (!(db < audio_gain || db > audio_gain)) return;
  enter_channel_lock();
  audio_gain = db;
  audio_gain_factor = finite_factor(db);
  leave_channel_lock();
}

void ddc2_channel::set_volume(uint8_t v) {
  if (v > 31) v = 31;
  if (v == volume) return;
  enter_channel_lock();
  volume = v;
  // A cubic curve gives finer steps at the quiet end: 16 of 31 yields about 0.137, not 0.52.
  volume_factor = float(std::pow(v / 31.0, 3.0));
  leave_channel_lock();
}

void ddc2_channel::set_mute(bool on) {
  if (on == mute) return;
  enter_channel_lock();
  mute = on;
  leave_channel_lock();
}

// ---- DAC -----------------------------------------------------------------------------------

uint32_t ddc2_channel::set_dac(bool on) {
  if (on == dac_wanted) return 0;
  if (on && !device->get_dac_server()) return ERROR_NOT_SUPPORTED;
  dac_wanted = on;
  // With audio stopped only the wish is recorded; start_audio or start_playback attaches the
  // stream later.
  if (on && audio_on.load()) {
    if (uint32_t error = attach_dac()) {
      // Withdrawn so that another attempt is not taken for no change by the first test.
      dac_wanted = false;
      return error;
    }
  } else if (!on) {
    detach_dac();
  }
  return 0;
}

uint32_t ddc2_channel::attach_dac() {
  // Success, since a channel that does not want the DAC has nothing to open. The result is also 0
  // when there is no server.
  if (!dac_wanted) return 0;
  enter_channel_lock();
  uint32_t result = 0;
  if (dac_output) {
    result = ERROR_BUSY;
  } else if (channel_output* server = device->get_dac_server()) {
    channel_output_stream* stream = server->create_stream();
    if (!stream)
      result = ERROR_OUTOFMEMORY;
    else if ((result = stream->open(block_frames)))
      delete stream;
    else
      dac_output = stream;
  }
  leave_channel_lock();
  return result;
}

void ddc2_channel::detach_dac() {
  enter_channel_lock();
  // Deleted under channel_lock, because deliver_audio_block may be writing to the stream on
  // another thread.
  delete dac_output;
  dac_output = nullptr;
  leave_channel_lock();
}

// ---- playback ------------------------------------------------------------------------------

uint32_t ddc2_channel::start_playback(uint32_t frames) {
  if (!device->powered) return ERROR_NOT_READY;
  if (audio_on.load() || playback_abandoned) return ERROR_BUSY;
  const uint32_t f = round_block_size(frames, audio_multiple);
  if (!alloc_audio_buffers(f)) return ERROR_OUTOFMEMORY;
  HANDLE events[3] = {};
  auto close_events = [&]() {
    for (HANDLE& e : events) {
      if (e) CloseHandle(e);
      e = nullptr;
    }
  };
  for (int i = 0; i < 3; ++i) {
    // The stop event must stay set for every later wait. The pause and acknowledge events reset
    // themselves, so each signal is used up by one step of the hand-shake.
    events[i] = CreateEventW(nullptr, i == 0, FALSE, nullptr);  // stop: manual reset
    if (!events[i]) {
      // Read before close_events, whose CloseHandle calls could replace the error code.
      const uint32_t error = GetLastError();
      close_events();
      free_audio_buffers();
      return error;
    }
  }
  if (uint32_t error = attach_dac()) {
    close_events();
    free_audio_buffers();
    return error;
  }
  playback_stop = events[0];
  pause_event = events[1];
  acknowledge_event = events[2];
  paused = false;
  // Both flags go up before the launch: the new thread tests playback_mode at once and would
  // otherwise leave immediately.
  audio_on.store(true, std::memory_order_release);
  playback_mode.store(true, std::memory_order_release);
  HANDLE thread = nullptr;
  if (uint32_t error = launch_worker_thread(marker, &thread, [this] { playback_thread(); })) {
    audio_on.store(false, std::memory_order_release);
    playback_mode.store(false, std::memory_order_release);
    detach_dac();
    close_events();
    playback_stop = pause_event = acknowledge_event = nullptr;
    free_audio_buffers();
    return error;
  }
  SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
  playback_handle = thread;
  return 0;
}

void ddc2_channel::toggle_playback_pause(bool pause) {
  if (!audio_on.load() || !playback_mode.load() || paused == pause) return;
  SetEvent(pause_event);
  // The thread handle is in the wait because the thread ends by itself when the client supplies
  // nothing; waiting for the acknowledgement alone would then never return.
  HANDLE waits[2] = {acknowledge_event, playback_handle};
  WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  paused = pause;
}

void ddc2_channel::playback_thread() {
  report_thread_started(marker);
  stream_clock& clock = pacing_clock();
  const int64_t counter_frequency = clock.frequency();
  const int64_t start = clock.counter();
  const int64_t f = block_frames;
  stereo_frame* const block = audio_buffer + audio_taps;
  client_link* const owner = device->owner;
  int64_t delivered = -f;  // the first block is due at once
  bool resync = false;
  HANDLE waits[2] = {playback_stop, pause_event};

  while (playback_mode.load(std::memory_order_acquire)) {
    // Frames the clock has called for, less those delivered. With 4800-frame blocks the first is
    // due at time 0 and the second at 100 ms; a late wake-up delivers several in a row.
    int64_t due = samples_due(audio_rate, clock.counter() - start, counter_frequency) - delivered;
    while (due >= f) {
      uint32_t supplied = 0;
      owner->with_callback([&](IHalvexDeviceCallback* cb) {
        supplied = cb->OnAudioPlaybackStream(owner->sender(), handle, &block[0][0], uint32_t(f));
      });
      // Zero frames from the client ends the thread. The flags, events and buffers remain until
      // stop_audio cleans up.
      if (supplied == 0) return;
      // What the client left unwritten is silence, never the previous block's audio.
      if (supplied < uint64_t(f))
        memset(block + supplied, 0, size_t(f - supplied) * sizeof(stereo_frame));
      // Held for the delivery only, so a client slow to supply audio does not block the channel's
      // other users.
      enter_channel_lock();
      deliver_audio_block(block);
      leave_channel_lock();
      due -= f;
      delivered += f;
      // A backlog of a second or more, or the time spent paused, is counted as delivered instead
      // of being played in a burst. If 55200 frames are still due after a block, all are skipped
      // and the next block follows one block length later.
      if (due >= int64_t(audio_rate) || resync) {
        delivered += due;
        resync = false;
        break;
      }
    }
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, playback_wait_ms);
    if (woke == WAIT_OBJECT_0) return;
    if (woke == WAIT_OBJECT_0 + 1) {
      // The first acknowledgement confirms the pause. The thread then sleeps until the same event
      // is set again, which means resume and is acknowledged in turn; a stop ends it instead.
      SetEvent(acknowledge_event);
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
      SetEvent(acknowledge_event);
      resync = true;
    }
  }
}

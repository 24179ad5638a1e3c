/*
 * Derives every control flag from the two bit sets alone and keeps nothing between calls.
 */
#include "panels/recorder_states.h"

RecorderControlStates RecorderStatesFor(uint8_t state, uint8_t flags) {
  const bool p = state & kRecStatePlaying, r = state & kRecStateRecording,
             z = state & kRecStatePaused, active = p || r;
  RecorderControlStates s;
  s.play_enabled = !r;
  s.play_checked = p;
  s.record_enabled = !p;
  s.record_checked = r;
  s.pause_enabled = active;
  // The paused bit only sets the check mark; pause stays disabled unless the playing or recording
  // bit is set too.
  s.pause_checked = z;
  s.stop_enabled = active;
  s.loop_checked = flags & kRecOptLoop;
  s.file_enabled = !active;
  s.naming_enabled = !r;
  s.split_size_enabled = !r && (flags & kRecOptSplit);
  s.slider_enabled = p;
  s.slider_visible = !r;
  s.length_enabled = p;
  s.length_visible = !r;
  s.position_enabled = active;
  s.recording_visible = r;
  return s;
}

// Which recorder-panel controls are usable in which transport state.
#pragma once
#include <stdint.h>

#include "receiver/channel_recorder.h"

// The state and option bits are the recorder's (receiver/channel_recorder.h):
// kRecStatePlaying, kRecStateRecording, kRecStatePaused, kRecOptLoop, kRecOptSplit.
struct RecorderControlStates {
  bool play_enabled, play_checked;
  bool record_enabled, record_checked;
  bool pause_enabled, pause_checked;
  bool stop_enabled;
  bool loop_checked;
  bool file_enabled;         // file-name edit, browse, format label, WAV and CVW
  bool naming_enabled;       // split button, if-exists label and list, name check boxes
  bool split_size_enabled;
  bool slider_enabled, slider_visible;
  bool length_enabled, length_visible;
  bool position_enabled;     // position and separator labels
  bool recording_visible;    // file size, free space and free time
};

RecorderControlStates RecorderStatesFor(uint8_t state, uint8_t option_flags);

// Which recorder-panel controls are usable in which transport state.
#pragma once
#include <stdint.h>

// Recorder state bits and the option bits the panel reads.
enum : uint8_t {
  kRecorderPlaying = 0x01,
  kRecorderRecording = 0x02,
  kRecorderPaused = 0x04,
};
enum : uint8_t {
  kRecorderOptionLoop = 0x01,
  kRecorderOptionSquelchPause = 0x02,
  kRecorderOptionFrequencyInName = 0x08,
  kRecorderOptionDateInName = 0x10,
  kRecorderOptionSplit = 0x20,
  kRecorderOptionIfExistsShift = 6,
};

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

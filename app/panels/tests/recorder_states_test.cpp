// The recorder panel's controls in every transport state.
#include <gtest/gtest.h>

#include "panels/recorder_states.h"

namespace {

TEST(RecorderStates, EveryTransportState) {
  struct Case {
    const char* state_name;
    uint8_t state;
    // play enabled/checked, record enabled/checked, pause enabled/checked, stop, file,
    // naming, slider enabled/visible, length enabled/visible, position, recording labels
    const char* want;
  } cases[] = {
      {"idle", 0, "10 10 00 0 1 1 01 01 0 0"},
      {"playing", kRecStatePlaying, "11 00 10 1 0 1 11 11 1 0"},
      {"playing paused", kRecStatePlaying | kRecStatePaused, "11 00 11 1 0 1 11 11 1 0"},
      {"recording", kRecStateRecording, "00 11 10 1 0 0 00 00 1 1"},
      {"recording paused", kRecStateRecording | kRecStatePaused, "00 11 11 1 0 0 00 00 1 1"},
  };
  for (const Case& c : cases) {
    // Flags stay 0 here, so the state alone decides the result; the options have their own test
    // below.
    const RecorderControlStates s = RecorderStatesFor(c.state, 0);
    char got[64];
    // Each flag prints as one digit, so one string comparison covers them all and a mismatch shows
    // which place differs. Playing and playing paused differ only in the third group, "10" against
    // "11": pause stays enabled and becomes checked.
    snprintf(got, sizeof got, "%d%d %d%d %d%d %d %d %d %d%d %d%d %d %d", s.play_enabled,
             s.play_checked, s.record_enabled, s.record_checked, s.pause_enabled, s.pause_checked,
             s.stop_enabled, s.file_enabled, s.naming_enabled, s.slider_enabled, s.slider_visible,
             s.length_enabled, s.length_visible, s.position_enabled, s.recording_visible);
    EXPECT_STREQ(got, c.want) << c.state_name;
  }
}

// The split size can be edited when splitting is on, but not while recording: the same
// kRecOptSplit gives true when idle and false under kRecStateRecording.
TEST(RecorderStates, OptionsThatFollowTheState) {
  struct Case {
    uint8_t state, flags;
    bool split_size, loop;
  } cases[] = {
      {0, 0, false, false},
      {0, kRecOptSplit, true, false},
      {kRecStatePlaying, kRecOptSplit | kRecOptLoop, true, true},
      {kRecStateRecording, kRecOptSplit, false, false},
  };
  for (const Case& c : cases) {
    const RecorderControlStates s = RecorderStatesFor(c.state, c.flags);
    // The casts make the message print numbers; a uint8_t would be streamed as a character.
    EXPECT_EQ(s.split_size_enabled, c.split_size) << int(c.state) << "/" << int(c.flags);
    EXPECT_EQ(s.loop_checked, c.loop) << int(c.state) << "/" << int(c.flags);
  }
}

}  // namespace

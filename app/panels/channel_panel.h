// The channel's panel in its range's list, in the least the range and receiver panels need:
// a 27-pixel row with the channel's number and tuned frequency, selection by a click with
// the selected frame in the scheme's colour 2, the channel's selections in the range
// spectrum, tuning steps and the channel volume. The full channel panel, with its controls,
// displays, audio, recorder and RTP stream, replaces it in place.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "controls/ctb_component.h"
#include "panels/rtp_settings.h"
#include "receiver/receiver_callbacks.h"

class CtbBandSelection;
class CtbFrequencyEdit;
class CtbRangePanel;
class CtbRXButton;
class CtbReceiverChannel;
class CtbSpectrumDisplay;
class CtbWaterfall;

inline constexpr int kChannelCollapsedHeight = 27;

class CtbChannelPanel : public CtbComponent, public IReceiverChannelCallback {
 public:
  CtbChannelPanel(CtbRangePanel* range_panel, CtbReceiverChannel* channel, int index);
  ~CtbChannelPanel() override;

  void OnPaint(HDC dc) override;
  void OnLButtonDown(uint32_t keys, int x, int y) override;

  void OnChannelEvent(CtbReceiverChannel* sender, uint32_t code) override;
  void OnChannelSpectrum(CtbReceiverChannel*, const float*, uint32_t) override {}
  void OnSignalLevel(CtbReceiverChannel*, float, float) override {}
  void OnAudioData(CtbReceiverChannel*, const float*, uint32_t, uint32_t) override {}
  void OnAudioOutput(CtbReceiverChannel*, float*, uint32_t) override {}
  void OnAudioSpectrum(CtbReceiverChannel*, const float*, uint32_t) override {}

  void Select(bool value);
  void UpdateSelectionLook();
  void DoAction(uint32_t id);
  // Up and Down: 1,000 Hz, 100 with Alt, 10 with Shift, 1 with Ctrl.
  void StepFrequency(int direction);
  void StepVolume(int step);
  void StartFrequencyEntry(uint32_t character, LPARAM key_data) {}
  // The frequency at which the channel's band stays inside the range.
  uint32_t ClampToRange(uint32_t hz) const;
  void SetRtpSettings(const CtbRTPSettings& record) { Rtp = record; }
  void LoadSettings(HKEY range_key) {}
  void SaveSettings(HKEY range_key) {}

  CtbRXButton* RxButton = nullptr;
  CtbBandSelection* RangeSpectrumSelection = nullptr;
  CtbBandSelection* RangeTuneSelection = nullptr;
  CtbSpectrumDisplay* SpectrumDisplay = nullptr;
  CtbWaterfall* Waterfall = nullptr;
  CtbSpectrumDisplay* AudioSpectrumDisplay = nullptr;
  CtbFrequencyEdit* FrequencyEdit = nullptr;
  CtbRangePanel* RangePanel;
  CtbReceiverChannel* Channel;
  int Index;
  bool Selected = false;
  CtbRTPSettings Rtp;

 private:
  void ShowFrequency();
  void Tune(uint32_t hz);
};

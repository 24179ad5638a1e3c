// The channel's button in its range's top row: number, rounded frequency, "RTP" and "SQ"
// marks, and recording and playback icons that blink in step on every button.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "controls/ctb_scheme_object.h"
#include "panels/icon_mask.h"
#include "src/myButton.h"

#include <vector>

class CtbChannelPanel;

class CtbRXButton : public Tmy_Btn2, public CtbColorSchemeObject {
 public:
  // ddc2_index is the channel's DDC2 index (1-based); 0 leaves the label empty.
  CtbRXButton(TmyControl* range_panel, CtbChannelPanel* channel_panel, uint32_t ddc2_index);
  ~CtbRXButton() override;

  void OnSize() override;
  void DrawGlyph(HDC dc, const RECT& rect) override;

  // Joins the colour scheme's RX-button list and takes its [RXButton] colours.
  void JoinScheme();
  void SetFrequency(uint64_t hz);
  void SetActive(bool active);
  void SetRtp(bool on);
  void SetSquelch(bool on);
  void BeginRecording();
  void EndRecording();
  void BeginPlayback();
  void EndPlayback();
  bool HasIcon() const { return RecordingCount > 0 || PlaybackCount > 0; }
  // The colour the texts are drawn in now.
  COLORREF FaceTextColor();

  CtbChannelPanel* ChannelPanel;
  char Label[8] = {};
  TmyString FrequencyText;
  uint64_t ShownFrequency = 100000001;
  uint32_t DisplayStep = 1000;
  bool Active = true;
  bool Rtp = false;
  bool Squelch = false;
  uint8_t RecordingCount = 0;
  uint8_t PlaybackCount = 0;
  TIconMask PlaybackIcon, RecordingIcon;
  RECT LabelRect = {}, RtpRect = {}, SquelchRect = {}, FrequencyRect = {}, IndicatorRect = {};

 private:
  void BeginIcon(uint8_t* count);
  void EndIcon(uint8_t* count);
  void InitLayout();
  void LayoutTexts();
  void LayoutIndicators();
  SIZE MeasureText(const char* text);
  void Repaint(const RECT& r) { InvalidateRect(r); }
};

// Every RX button, in construction order.
std::vector<CtbRXButton*>& GetRXButtonList();
// The shared blink state: buttons with an icon on, the thread timer, the phase.
int RXButtonBlinkUsers();
UINT_PTR RXButtonBlinkTimer();
bool RXButtonBlinkPhase();

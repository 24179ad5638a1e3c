// The strip of a channel panel through which the operator records the channel's audio,
// plays recordings back into the channel and sets the recording options. It asks the
// channel's recorder and shows what the recorder reports back.
#pragma once
#include <windows.h>

#include <string>
#include <stdint.h>

#include "controls/ctb_combo_box.h"
#include "controls/ctb_component.h"
#include "controls/ctb_edits.h"
#include "controls/ctb_grid_panel.h"
#include "controls/ctb_registry.h"
#include "panels/playback_slider.h"
#include "receiver/channel_recorder.h"
#include "receiver/receiver_callbacks.h"
#include "services/app_context.h"

inline constexpr UINT kMsgRecorderCollapse = WM_APP + 1001;
inline constexpr UINT kMsgRecorderAnimate = WM_APP + 1002;
inline constexpr int kRecorderCollapsedHeight = 59;
inline constexpr int kRecorderExpandedHeight = 150;

class CtbRecorderPanel : public CtbPanel, public IRecorderCallback, public TTimeFormatChangeCallback {
 public:
  CtbRecorderPanel(TmyComponent* owner, IRecorder* recorder);
  ~CtbRecorderPanel() override;

  void OnPaint(HDC dc) override;
  void OnSize() override;
  void OnEnableStateChanged() override;
  void OnTimer(uint32_t timer_id) override;
  void SetVisible(bool visible) override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  void OnRecorderEvent(IRecorder* sender, uint32_t code, uintptr_t p1, uintptr_t p2) override;
  void OnTimeFormatChanged() override;

  void LoadSettings(const CtbRegKey& key, const char* name);
  // What LoadSettings reads, for a panel not made yet; Apply shows it as LoadSettings does.
  struct StoredSettings {
    bool show_absolute_time = true;
    std::string file_path;
  };
  static StoredSettings ReadSettings(const CtbRegKey& key, const char* name);
  // The settings as a panel shows them, made or not: the file name in line with the
  // recorder's format, or, for a ".wav" or ".cvw" name, the recorder's format in line with
  // the name.
  static void CheckSettings(StoredSettings* stored, IRecorder* recorder);
  void ApplySettings(const StoredSettings& stored);
  void PressRecord();
  void PressPlay();
  void Layout();
  void ApplyStatus(const RecorderStatus* status);
  void ApplyOptions();
  // The file name brought in line with the checked format; with select_by_extension a
  // ".wav" or ".cvw" name checks its format instead.
  void NormaliseFileName(bool select_by_extension);
  void UpdatePlaybackPosition();
  void UpdateRecordingDisplay();
  void UpdateFreeSpace();
  void UpdatePreRecordDisplay();
  void UpdatePreRecordFill();
  bool AnimationRunning() const { return animation_timer != 0; }

  IRecorder* recorder;
  CtbButton *PlayButton, *PauseButton, *StopButton, *RecordButton, *LoopButton;
  CtbEdit* FileEdit;
  CtbButton* BrowseButton;
  CtbButton* OptionsButton;
  CtbPlaybackSlider* Slider;
  Tmy_Label* PrebufferLabel;
  CtbFloatEdit* PrebufferEdit;
  Tmy_Label *PreRecordSizeLabel, *PreRecordSlashLabel, *PreRecordFillLabel;
  CtbCheckBox* SquelchCheck;
  Tmy_Label* IfExistsLabel;
  CtbComboBox* IfExistsCombo;
  CtbCheckBox* ShowAbsoluteTimeCheck;
  CtbCheckBox* FrequencyCheck;
  CtbCheckBox* DateCheck;
  Tmy_Label* FormatLabel;
  CtbButton *WavButton, *CvwButton;
  Tmy_Label *PositionLabel, *LengthLabel, *SeparatorLabel;
  Tmy_Label* FileSizeLabel;
  Tmy_Label *FreeSpaceCaption, *FreeSpaceLabel, *FreeSlashLabel, *FreeTimeLabel;
  CtbButton* SplitButton;
  CtbIntEdit* SplitSizeEdit;
  bool absolute_time = false;
  bool expanded = false;
  wchar_t recording_folder[260] = {};
  uint64_t prerecord_capacity = 0;
  uint32_t bytes_per_frame = 0, frames_per_second = 0;
  int updating = 0;
  bool recording = false, playing = false, paused = false;
  int animation_step = 5;
  int animation_generation = 0;
  UINT animation_timer = 0;
  int last_width = 0, last_height = 0;

  TmyCallback<CtbRecorderPanel*> PlaybackStartedEvent, PlaybackPausedEvent, PlaybackResumedEvent,
      PlaybackStoppedEvent, RecordingStartedEvent, RecordingPausedEvent, RecordingResumedEvent,
      RecordingStoppedEvent, SizeChangedEvent, ButtonClickEvent;

 private:
  void CreateControls();
  void OnButtonClick(TmyControl* sender);
  void OnCheckBoxChanged(CtbCheckBox* box);
  void OnAbsoluteTimeChanged(CtbCheckBox* box);
  void OnOptionEdited(TmyControl* sender);
  void OnIfExistsChanged(TmyControl* sender);
  void ApplyPreRecordLength(TmyControl* sender);
  void OnSeek(CtbPlaybackSlider* slider, uint64_t position);
  void StartPlayback();
  void ToggleRecording();
  void BrowseForFile();
  void ShowOptionsArea(bool show);
  void StartAnimation();
  void StopAnimation();
  void OnAnimationTick();
  void RelayoutTimeLabels();
  void BeginPlaybackDisplay();
  void EndPlaybackDisplay();
  void BeginRecordingDisplay();
  void EndRecordingDisplay();
  void SetButtonChecked(CtbButton* button, bool checked);
  void SetText(Tmy_Label* label, const std::string& text);
  std::string FileText();
  int Box(const char* text, const char* caption, UINT flags);
  int SystemBox(const char* text, const char* caption, UINT flags, DWORD code);
  static void CALLBACK AnimationProc(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
};

// The small speaker button of the receiver and channel panels: its icon shows the volume in
// four steps, a click mutes and unmutes, and the pointer on it opens a slider pop-up that
// follows the pointer, the keys and the wheel until the pointer has left it.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "controls/ctb_component.h"
#include "controls/ctb_popup.h"

class CtbVolumeControlPopupWindow;

inline constexpr int kVolumeIconMuted = 1073;
inline constexpr int kVolumeIconLow = 1070;
inline constexpr int kVolumeIconMiddle = 1071;
inline constexpr int kVolumeIconHigh = 1072;

class CtbVolumeControl : public CtbButton {
 public:
  explicit CtbVolumeControl(TmyControl* parent);
  ~CtbVolumeControl() override;

  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnClick() override;

  void SetVolume(uint32_t level);
  void SetMute(bool mute);
  // 0 while muted or silent, else level × 3 / (maximum + 1) + 1.
  int IconIndexFor() const;
  void SetIcon(int index);

  TmyCallback<CtbVolumeControl*> ChangeEvent;
  uint32_t level = 15;
  uint8_t muted = 0;
  uint32_t maximum = 32;
  int icon_index = 0;
  // The slider opens to the right of the button (set) or above it.
  uint8_t horizontal = 0;
  Icon slots[4];
  CtbVolumeControlPopupWindow* popup = nullptr;

 private:
  PopupLife* life_ = nullptr;
  POINT closed_at_ = {};
  bool closed_at_valid_ = false;
};

class CtbVolumeControlPopupWindow : public CtbPopupWindow {
 public:
  explicit CtbVolumeControlPopupWindow(CtbVolumeControl* control);
  ~CtbVolumeControlPopupWindow() override;

  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnTimer(uint32_t timer_id) override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  // Returns when the pop-up has closed; the object is gone by then.
  void Track();
  void CheckHover(POINT screen);
  uint32_t LevelAt(int x, int y) const;

  CtbVolumeControl* control;
  uint8_t dragging = 0;
  UINT auto_close_ms = 200;
  bool vertical = true;
  RECT track = {};

 protected:
  void OnLoopKey(WPARAM key) override;
  void OnLoopWheel(int notches) override;
  void Paint(HDC dc) override;
  void OnCaptureLost() override { dragging = 0; }

 private:
  void Step(int delta);
};

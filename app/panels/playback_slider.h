// The thin bar of the recorder panel that shows how far playback has come and seeks where
// the operator clicks or drags. It knows nothing of the recorder: the owner sets length
// and position and turns the seek event into a seek.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "src/myControl.h"
#include "src/myModal.h"

class CtbPlaybackSlider : public TmyControl {
 public:
  CtbPlaybackSlider(TmyControl* parent, int x, int y, int width, int height);
  ~CtbPlaybackSlider() override;

  void OnPaint(HDC dc) override;
  void OnLButtonUp(uint32_t keys, int x, int y) override;
  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnLButtonDown(uint32_t keys, int x, int y) override;

  void SeekTo(int x);
  // The position a click at x stands for; false when the bar is too narrow or the length
  // 0, so that no place can be picked.
  bool PositionAt(int x, uint64_t* position) const;
  bool OnFace(int x, int y) const;

  TmyCallback<CtbPlaybackSlider*, uint64_t> SeekEvent;
  uint64_t length = 1;   // 100-ns units
  uint64_t position = 0;
  HCURSOR hand_cursor = nullptr;
  HCURSOR thumb_cursor = nullptr;  // vertical sizing arrow over the thumb
  bool dragging = false;
};

// The receiver-selection window of the start-up: the serial numbers of the cards the API
// library finds, kept current while it is open, the demo receiver instead, and a help
// window for the case that no card is found. Result 1: a receiver is open.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <vector>

#include "HalvexAPI.h"
#include "controls/ctb_frame_window.h"

class CtbButton;
class CtbReceiver;
class CtbStringGrid;
class Tmy_Label;
class TmyMemo;
struct TmyGridCellPaint;

inline constexpr UINT_PTR kSelectRefreshTimer = 2;
inline constexpr UINT kSelectRefreshMs = 5000;
inline constexpr UINT kMsgSelectRows = WM_APP + 1000;

class CtbSelectReceiverWindow : public CtbFrameWindow {
 public:
  struct Entry {
    char serial[9];
    char path[260];
    int32_t age;  // 2 when last seen
  };

  CtbSelectReceiverWindow(HWND owner, CtbReceiver* receiver);
  ~CtbSelectReceiverWindow() override;

  void OnTimer(uint32_t timer_id) override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  void Refresh(bool ageing);
  void ShowListPage(bool list);
  void OpenSelected();
  void RunDemo();
  int SelectedEntry() const;  // -1 for none

  CtbReceiver* receiver;
  std::vector<Entry> entries;
  HFONT link_font = nullptr;
  Tmy_Label* notice[4] = {};
  Tmy_Label* more_information = nullptr;
  Tmy_Label* link = nullptr;
  Tmy_Label* full_stop = nullptr;
  Tmy_Label* demo_line[2] = {};
  bool link_pressed = false;
  Tmy_Label* title = nullptr;
  CtbStringGrid* grid = nullptr;
  CtbButton* ok = nullptr;
  CtbButton* cancel = nullptr;
  CtbButton* demo = nullptr;
  CtbButton* refresh = nullptr;
  IHalvexDeviceEnumerator* enumerator = nullptr;
  bool list_page = false;

 private:
  void OnGridSelection(TmyControl* sender);
  void OnGridDoubleClick(TmyControl* sender, int x, int y);
  void OnDrawCell(TmyControl* sender, TmyGridCellPaint* cell);
  void OnOkClick(TmyControl* sender);
  void OnCancelClick(TmyControl* sender);
  void OnDemoClick(TmyControl* sender);
  void OnRefreshClick(TmyControl* sender);
  void OnLinkDown(TmyControl* sender, uint32_t keys, int x, int y);
  void OnLinkUp(TmyControl* sender, uint32_t keys, int x, int y);
  void UpdateOk();
};

class CtbNoReceiverHelpWindow : public CtbFrameWindow {
 public:
  explicit CtbNoReceiverHelpWindow(HWND owner);
  ~CtbNoReceiverHelpWindow() override;
  void OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) override;

  CtbButton* close = nullptr;
  TmyMemo* memo = nullptr;
};

// The application's one top-level window: the window class "Corvalen_Halvex", the size
// limits, the menu bar with its commands, the clock drawn at the right end of the menu bar,
// keyboard forwarding to the receiver panel, HTML help, and the user-interface settings.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "controls/ctb_frame_window.h"
#include "panels/rtp_settings.h"
#include "services/app_context.h"
#include "shell/ui_settings.h"
#include "src/myMenu.h"

class CtbReceiver;
class CtbReceiverPanel;

inline constexpr char kMainWindowClass[] = "Corvalen_Halvex";
inline constexpr int kMinClientWidth = 1265;
inline constexpr int kMinClientHeight = 730;
inline constexpr UINT_PTR kClockTimer = 100;
inline constexpr UINT kClockTimerMs = 500;
// The clock's share of the menu bar, from its right end.
inline constexpr int kClockWidth = 400;

class CMainWnd : public CtbFrameWindow, public IMainWindow {
 public:
  explicit CMainWnd(CtbReceiver* receiver);
  ~CMainWnd() override;

  void OnSize() override;
  void OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) override;
  void OnTimer(uint32_t timer_id) override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  void LoadSettings();
  void SaveSettings();
  void OnMenuCommand(HMENU menu, uint16_t id);
  void ShowHelp() override;
  HWND Handle() const override { return window; }
  void ShowServiceMenu();
  void SaveColorScheme();
  void LoadColorScheme();
  void FillColorSchemeMenu();
  void UpdateTimeMenu();
  void UpdateClock();
  void InvalidateClock(bool now);
  void DrawClock(HDC window_dc);
  void BuildMenu();
  void RestoreFactoryDefaults();
  // The clock's part of the menu bar, in window coordinates.
  RECT ClockRect() const;

  CtbReceiver* receiver;
  CtbReceiverPanel* receiver_panel = nullptr;
  SYSTEMTIME clock_time = {};
  HFONT clock_font = nullptr;
  HMODULE help_library = nullptr;
  bool help_initialised = false;
  DWORD_PTR help_cookie = 0;
  TmyMainMenu* main_menu = nullptr;
  struct Items {
    TmyMenuItems file, exit, options, time, utc, local, format_default, format_12, format_24,
        shortcuts, color_scheme, languages, rtp, factory_defaults, help, contents, about, service,
        load_scheme, save_scheme, edit_scheme;
    HMENU scheme_menu = nullptr;
    std::vector<TmyMenuItems> schemes;  // one per scheme item, in menu order
    std::vector<std::string> scheme_names;
  } items;
  CtbRTPSettings rtp;
  char scheme_folder[260] = {};
  MainWindowSettings settings;
  bool active = true;
  // The current scheme came from a file through the service menu: its name is not stored.
  bool scheme_from_file = false;
  bool settings_saved = false;

 private:
  void ReplaceWindowClass();
  void ApplyPlacement(const WINDOWPLACEMENT& placement);
  HMENU MenuOf(const TmyMenuItems& item) const { return item.GetSubMenu(); }
};

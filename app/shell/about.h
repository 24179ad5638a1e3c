// The About window of the Help menu: three pictures, the version, two notice lines and a
// link to the product web site, in fixed colours. Closed with OK while Ctrl and Alt are
// held, it reports the service request.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "controls/ctb_frame_window.h"

class CtbButton;
class Tmy_Label;

class CAboutWindow : public CtbFrameWindow {
 public:
  explicit CAboutWindow(TmyComponent* owner);
  ~CAboutWindow() override;

  void OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) override;
  void OnOKClick(TmyControl* sender);
  void OnLinkMouseUp(TmyControl* sender, uint32_t keys, int x, int y);

  HFONT version_font = nullptr;
  HFONT notice_font = nullptr;
  HFONT link_font = nullptr;
  Tmy_Label* version_label = nullptr;
  Tmy_Label* link_label = nullptr;
  CtbButton* ok_button = nullptr;
};

// True when the window was closed with OK while Ctrl and Alt were held.
bool ShowAboutWindow(TmyComponent* owner);

// Opens the product web site with the shell and ends; its argument is not used.
DWORD WINAPI OpenWebSiteThread(void* unused);

// The shell call that opens the web site; tests put a slow or recording one in its place.
using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT);
extern ShellExecuteFn ShellExecuteSeam;

// "%s %u.%u%u" of the translated "Version" and the first three version words.
TmyString VersionLine();

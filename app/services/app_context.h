// The one application context: folders, palettes, the UI font and cursors, the version of
// the program file, program-wide settings, the time display settings with their
// listeners, pointers to the receiver, the main window and the frequency memory, and the
// deferred-post ring through which any thread hands a window message to the UI thread.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <vector>

#include "services/palette.h"
#include "services/post_ring.h"
#include "src/myString.h"

class CtbReceiver;
class IMemory;

// What the rooms below the program ask of its main window, which implements it.
class IMainWindow {
 public:
  virtual void ShowHelp() = 0;
  virtual HWND Handle() const = 0;

 protected:
  ~IMainWindow() = default;
};

// Objects that show times; registered while they exist.
class TTimeFormatChangeCallback {
 public:
  TTimeFormatChangeCallback();
  virtual ~TTimeFormatChangeCallback();
  virtual void OnTimeFormatChanged() = 0;
};

class CtbAppContext {
 public:
  CtbAppContext() = default;
  ~CtbAppContext();
  CtbAppContext(const CtbAppContext&) = delete;
  CtbAppContext& operator=(const CtbAppContext&) = delete;

  void Init();
  void Shutdown();
  // Store the setting; when it changed, every time listener is told, in order.
  void SetUtc(bool utc);
  void SetTimeFormat(uint32_t format);
  // The main window's handle, or null before it is made and after it is gone.
  HWND MainWindowHandle() const { return main_window != nullptr ? main_window->Handle() : nullptr; }
  CtbPalette* DefaultPalette() const {
    return default_palette >= 0 && size_t(default_palette) < palettes.size() ? palettes[default_palette] : nullptr;
  }

  bool initialised = false;
  CtbPaletteList palettes;
  int default_palette = -1;
  bool open_audio_on_configuration = false;
  TmyString data_folder;           // "<Documents>\Corvalen\Halvex\"
  TmyString defs_folder;           // "<program>\Defs\": palettes
  TmyString defs_texts_folder;     // the same: language files
  TmyString user_palette_folder;   // data folder + "Palettes\"
  TmyString pictures_folder;       // ends with '\'
  TmyString program_folder;        // no trailing '\'
  TmyString builtin_scheme_folder; // "<program>\Defs\"
  TmyString user_scheme_folder;    // data folder + "ColorSchemes\"
  bool more_than_one_language = false;
  char shortcut_folder[260] = {};
  char image_folder[261] = {};
  char image_extension[16] = {};
  bool service_menu_shown = false;
  HFONT ui_font = nullptr;
  HCURSOR arrow_cursor = nullptr;
  HCURSOR vsize_cursor = nullptr;
  HCURSOR hsize_cursor = nullptr;
  uint32_t shortcuts_enabled = 1;
  IMemory* memory = nullptr;
  IMainWindow* main_window = nullptr;
  uint32_t version[4] = {0, 1, 1, 1};
  TmyString legal_notice;
  TDeferredPostRing post_ring;
  uint32_t audio_buffer_minimum = 160;
  uint32_t audio_buffer_maximum = 400;
  uint32_t prebuffer_blocks = 3;
  uint32_t max_queued_blocks = 8;
  CtbReceiver* receiver = nullptr;
  std::vector<TTimeFormatChangeCallback*> time_listeners;
  bool utc = false;
  uint32_t time_format = 0;

 private:
  void ReadVersion();
  void NotifyTimeListeners();
};

extern CtbAppContext AppContext;

// Queues a window message for the deferred-post thread; any thread, never blocks. False
// when all records wait and the message was dropped.
bool PostDeferred(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The time in the context's time format for the user's locale; nothing is written for an
// unknown format. Neither converts between UTC and local time. Results: characters
// written with the terminator, 0 for none.
int FormatTimeA(char* out32, const SYSTEMTIME& time);
int FormatTimeW(wchar_t* out64, const SYSTEMTIME& time);

// The audio block counts of the buffer sizes in milliseconds.
void DeriveAudioBlockCounts(uint32_t minimum_ms, uint32_t maximum_ms, uint32_t* prebuffer,
                            uint32_t* max_queued);

inline constexpr char kBuiltInLegalNotice[] = "Copyright (C) Corvalen";

// The version words (major, minor, build, revision) and legal notice of a program file:
// 0, 1, 1, 1 and the built-in notice when it has no version block; a notice longer than
// one character loses its closing full stop.
void ReadFileVersion(const wchar_t* path, uint32_t* version, TmyString* legal_notice);

// The user-interface settings of the main window in the registry: the program-wide ones
// under "UI\MainWindow" and those of one receiver under "UI\Receivers\<serial>". A value
// that is missing, of another type or size, or out of its range reads as its default.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <string>

#include "controls/ctb_registry.h"
#include "panels/rtp_settings.h"

inline constexpr wchar_t kUiKey[] = L"Software\\Corvalen\\Halvex\\UI";
inline constexpr wchar_t kMainWindowKey[] = L"Software\\Corvalen\\Halvex\\UI\\MainWindow";
inline constexpr wchar_t kUiReceiversKey[] = L"Software\\Corvalen\\Halvex\\UI\\Receivers";

inline constexpr uint32_t kDefaultMinAudioBuffer = 160;
inline constexpr uint32_t kDefaultMaxAudioBuffer = 400;
// Audio is queued in 50 ms blocks, at most 40 of them.
inline constexpr uint32_t kMaxAudioBufferMs = 2000;
inline constexpr uint32_t kPlacementSize = 44;
static_assert(sizeof(WINDOWPLACEMENT) == kPlacementSize);

struct MainWindowSettings {
  uint32_t shortcuts_enabled = 1;
  uint32_t min_audio_buffer = kDefaultMinAudioBuffer;
  uint32_t max_audio_buffer = kDefaultMaxAudioBuffer;
  bool utc = false;
  uint32_t time_format = 0;
  char shortcut_path[260] = {};
};

// 239.192.1.65, first octet in the lowest byte.
inline constexpr uint32_t kDefaultRtpAddress = 0x4101C0EF;
inline constexpr uint16_t kDefaultRtpPort = 5000;

struct ReceiverUiSettings {
  bool has_color_scheme = false;
  char color_scheme[256] = {};
  CtbRTPSettings rtp = {false, kDefaultRtpAddress, kDefaultRtpPort, std::string(), 0};
  char color_scheme_path[260] = {};
  bool has_placement = false;
  WINDOWPLACEMENT placement = {};
};

// Reads a DWORD value; false (and the default kept) when missing or of another kind.
bool ReadDword(HKEY key, const wchar_t* name, uint32_t* value);

// The program-wide values; the shortcut codes go to the current codes. A missing shortcut
// folder is the data folder.
void LoadMainWindowSettings(MainWindowSettings* s, const char* data_folder);
bool SaveMainWindowSettings(const MainWindowSettings& s);

// The receiver's key name: its serial number as UTF-16, trailing blanks kept.
void ReceiverKeyName(const char* serial, wchar_t* out, size_t size);
// "default_adapter" is the first Ethernet adapter's name, or empty.
void LoadReceiverUiSettings(const char* serial, ReceiverUiSettings* s, const char* data_folder,
                            const char* default_adapter);
// Writes the receiver's values; with `write_scheme` false "ColorScheme" stays as it is.
// The receiver key stays open in `key` for the panel's own values.
bool SaveReceiverUiSettings(const char* serial, const ReceiverUiSettings& s, bool write_scheme,
                            CtbRegKey* key);

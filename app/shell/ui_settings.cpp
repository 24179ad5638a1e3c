/*
 * Moves the main window's and the receivers' settings between plain structs and the current user's
 * registry. Each load function first resets its struct to the defaults and then overlays the
 * stored values that pass their checks, so a key that cannot be opened leaves usable settings. The
 * save functions create the keys they need, try the remaining writes after one has failed, and
 * combine the results. Shortcut codes do not travel in the struct: they go between the registry
 * and the program's current table. Receiver settings lie under a key named after the serial
 * number, built the same way for loading and saving.
 */
#include "shell/ui_settings.h"

#include <string.h>

#include <string>

#include "controls/ctb_registry.h"
#include "services/shortcuts.h"

bool ReadDword(HKEY key, const wchar_t* name, uint32_t* value) {
  // A null key counts as a missing value, so a caller may go on reading after a failed open and
  // gets its defaults.
  if (key == nullptr) return false;
  DWORD type = 0, v = 0, size = sizeof(v);
  // The size goes in as the room available and comes back as the stored length. A longer value
  // makes the query fail, a shorter one is caught by the comparison, and the caller's variable is
  // not touched in either case.
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(v))
    return false;
  *value = v;
  return true;
}

namespace {

bool WriteDword(HKEY key, const wchar_t* name, uint32_t value) {
  DWORD v = value;
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v)) ==
         ERROR_SUCCESS;
}

// Both limits are inclusive. A value outside them is replaced by the fallback, not moved to the
// nearest limit: 9999999 for a buffer size gives 400, not 2000.
uint32_t ReadRanged(HKEY key, const wchar_t* name, uint32_t low, uint32_t high, uint32_t fallback) {
  uint32_t v = fallback;
  if (!ReadDword(key, name, &v) || v < low || v > high) return fallback;
  return v;
}

std::wstring ReceiverKeyPath(const char* serial) {
  wchar_t name[80];
  ReceiverKeyName(serial, name, 80);
  return std::wstring(kUiReceiversKey) + L"\\" + name;
}

}  // namespace

// The buffer must hold at least one character, because the first and last elements are written
// unconditionally. A null serial gives an empty name.
void ReceiverKeyName(const char* serial, wchar_t* out, size_t size) {
  out[0] = 0;
  if (serial == nullptr) return;
  // The limit of 65 includes the terminator, so up to 64 characters fit. A longer serial makes the
  // conversion fail instead of being cut, and the next line then discards whatever was partly
  // written.
  int n = MultiByteToWideChar(CP_ACP, 0, serial, -1, out, int(size > 65 ? 65 : size));
  if (n <= 0) out[0] = 0;
  out[size - 1] = 0;
}

void LoadMainWindowSettings(MainWindowSettings* s, const char* data_folder) {
  *s = MainWindowSettings();
  // One byte less than the array is copied; the last byte is still zero from the reset above and
  // ends a folder name that fills the buffer.
  strncpy(s->shortcut_path, data_folder != nullptr ? data_folder : "", sizeof(s->shortcut_path) - 1);
  CtbRegKey key;
  // The result is not tested here: the reads below fall back to their defaults when there is no
  // key.
  key.Open(HKEY_CURRENT_USER, kMainWindowKey, false, KEY_READ);
  s->shortcuts_enabled = ReadRanged(key.Handle(), L"ShortcutsEnabled", 0, UINT32_MAX, 1) != 0;
  // Called even without an open key, since the current codes must then return to their defaults
  // instead of keeping earlier ones.
  ReadShortcutKeys(key.Handle());
  s->min_audio_buffer = ReadRanged(key.Handle(), L"MinAudioBufferSize", 1, kMaxAudioBufferMs, kDefaultMinAudioBuffer);
  s->max_audio_buffer = ReadRanged(key.Handle(), L"MaxAudioBufferSize", 1, kMaxAudioBufferMs, kDefaultMaxAudioBuffer);
  s->utc = ReadRanged(key.Handle(), L"UTC", 0, UINT32_MAX, 0) != 0;
  // 3 and above are no format.
  s->time_format = ReadRanged(key.Handle(), L"TimeFormat", 0, 2, 0);
  CtbRegKey paths;
  if (key.IsOpen() && paths.Open(key.Handle(), L"Paths", false, KEY_READ)) {
    char folder[260];
    // The value is saved as "ShortcutPath"; registry names are compared without regard to case, so
    // both spellings mean the same value. The data folder already in the struct serves as the
    // fallback.
    paths.ReadString(L"ShortCutPath", folder, sizeof(folder), s->shortcut_path);
    strncpy(s->shortcut_path, folder, sizeof(s->shortcut_path) - 1);
  }
}

bool SaveMainWindowSettings(const MainWindowSettings& s) {
  CtbRegKey key;
  if (!key.Open(HKEY_CURRENT_USER, kMainWindowKey, true)) return false;
  // Results are gathered with &= and not &&, which would skip the remaining writes after the first
  // failure.
  bool ok = WriteDword(key.Handle(), L"ShortcutsEnabled", s.shortcuts_enabled ? 1 : 0);
  ok &= WriteShortcutKeys(key.Handle());
  ok &= WriteDword(key.Handle(), L"MinAudioBufferSize", s.min_audio_buffer);
  ok &= WriteDword(key.Handle(), L"MaxAudioBufferSize", s.max_audio_buffer);
  ok &= WriteDword(key.Handle(), L"UTC", s.utc ? 1 : 0);
  ok &= WriteDword(key.Handle(), L"TimeFormat", s.time_format);
  CtbRegKey paths;
  if (paths.Open(key.Handle(), L"Paths", true)) ok &= paths.WriteString(L"ShortcutPath", s.shortcut_path);
  else ok = false;
  return ok;
}

void LoadReceiverUiSettings(const char* serial, ReceiverUiSettings* s, const char* data_folder,
                            const char* default_adapter) {
  *s = ReceiverUiSettings();
  // Set before any key is opened, so the adapter and data folder hold for a receiver that has no
  // key yet.
  s->rtp.Adapter = default_adapter != nullptr ? default_adapter : "";
  strncpy(s->color_scheme_path, data_folder != nullptr ? data_folder : "", sizeof(s->color_scheme_path) - 1);
  CtbRegKey key;
  if (!key.Open(HKEY_CURRENT_USER, ReceiverKeyPath(serial).c_str(), false, KEY_READ)) return;
  DWORD type = 0;
  // Asks only for presence and type, without fetching data. ReadString returns its default for a
  // missing value, so it could not tell a missing scheme from an empty one.
  if (RegQueryValueExW(key.Handle(), L"ColorScheme", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
      type == REG_SZ) {
    key.ReadString(L"ColorScheme", s->color_scheme, sizeof(s->color_scheme), "");
    s->has_color_scheme = true;
  }
  CtbRegKey rtp;
  if (rtp.Open(key.Handle(), L"RTP", false, KEY_READ)) {
    CtbRTPSettings loaded = s->rtp;
    // Port and format are held in 32 bits until they have been checked; narrowed earlier, 70000
    // would turn into the valid port 4464.
    uint32_t port = kDefaultRtpPort, format = 0, address = loaded.Address, enabled = 0;
    ReadDword(rtp.Handle(), L"Port", &port);
    ReadDword(rtp.Handle(), L"Address", &address);
    ReadDword(rtp.Handle(), L"StreamingFormat", &format);
    ReadDword(rtp.Handle(), L"Enabled", &enabled);
    char adapter[256];
    rtp.ReadString(L"Adapter", adapter, sizeof(adapter), loaded.Adapter.c_str());
    loaded.Address = address;
    loaded.Adapter = adapter;
    loaded.Enabled = enabled != 0;
    // Ports, addresses and formats no stream could use read as the defaults.
    s->rtp = SanitisedRtpSettings(loaded, port, format, s->rtp);
  }
  CtbRegKey paths;
  if (paths.Open(key.Handle(), L"Paths", false, KEY_READ))
    paths.ReadString(L"ColorSchemePath", s->color_scheme_path, sizeof(s->color_scheme_path),
                     s->color_scheme_path);
  CtbRegKey window;
  if (window.Open(key.Handle(), L"MainWindow", false, KEY_READ)) {
    // Read into a local record, so a refused value leaves the struct's placement zeroed.
    WINDOWPLACEMENT p = {};
    DWORD type = 0, size = sizeof(p);
    // Exactly 44 bytes: a longer value does not fit the buffer, a shorter one is refused.
    if (RegQueryValueExW(window.Handle(), L"Placement", nullptr, &type, reinterpret_cast<BYTE*>(&p),
                         &size) == ERROR_SUCCESS &&
        type == REG_BINARY && size == kPlacementSize) {
      // Only the commands that show the window normally or maximised are kept: hidden,
      // minimised in any way, and unknown commands open it normally.
      switch (p.showCmd) {
        case SW_SHOWNORMAL:
        case SW_SHOWMAXIMIZED:
        case SW_SHOWNOACTIVATE:
        case SW_SHOW:
        case SW_SHOWNA:
        case SW_RESTORE:
        case SW_SHOWDEFAULT: break;
        default: p.showCmd = SW_SHOWNORMAL; break;
      }
      // The length stored in the bytes is replaced, because Windows expects this field to match
      // the structure when the placement is applied.
      p.length = sizeof(p);
      s->placement = p;
      s->has_placement = true;
    }
  }
}

bool SaveReceiverUiSettings(const char* serial, const ReceiverUiSettings& s, bool write_scheme,
                            CtbRegKey* key) {
  // The caller's key object is opened here and not closed again, even if a later write fails.
  if (!key->Open(HKEY_CURRENT_USER, ReceiverKeyPath(serial).c_str(), true)) return false;
  bool ok = true;
  if (write_scheme) ok &= key->WriteString(L"ColorScheme", s.color_scheme);
  CtbRegKey rtp;
  if (rtp.Open(key->Handle(), L"RTP", true)) {
    ok &= WriteDword(rtp.Handle(), L"Port", s.rtp.Port);
    ok &= WriteDword(rtp.Handle(), L"Address", s.rtp.Address);
    ok &= rtp.WriteString(L"Adapter", s.rtp.Adapter.c_str());
    ok &= WriteDword(rtp.Handle(), L"StreamingFormat", s.rtp.StreamingFormat);
    ok &= WriteDword(rtp.Handle(), L"Enabled", s.rtp.Enabled ? 1 : 0);
  }
  CtbRegKey paths;
  if (paths.Open(key->Handle(), L"Paths", true)) ok &= paths.WriteString(L"ColorSchemePath", s.color_scheme_path);
  CtbRegKey window;
  // The open comes first in the condition, so the subkey is created even when there is no
  // placement to store.
  if (window.Open(key->Handle(), L"MainWindow", true) && s.has_placement) {
    // A copy, because the settings are const and the length has to be filled in whatever the
    // caller left there.
    WINDOWPLACEMENT p = s.placement;
    p.length = sizeof(p);
    ok &= RegSetValueExW(window.Handle(), L"Placement", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&p),
                         kPlacementSize) == ERROR_SUCCESS;
  }
  return ok;
}

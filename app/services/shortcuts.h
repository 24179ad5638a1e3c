// Keyboard shortcuts: 27 actions, each bound to one key code (virtual key plus 0x2000
// Shift, 0x4000 Ctrl, 0x8000 Alt), their text form, the registry value and the 120-byte
// shortcut file.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <string>

inline constexpr uint32_t kShortcutCount = 27;
inline constexpr uint32_t kShortcutShift = 0x2000;
inline constexpr uint32_t kShortcutCtrl = 0x4000;
inline constexpr uint32_t kShortcutAlt = 0x8000;

inline constexpr uint32_t kShortcutFileMagic = 0x588131EC;
inline constexpr uint32_t kShortcutFileVersion = 0x00010000;
inline constexpr uint32_t kShortcutFileSize = 120;
inline constexpr uint32_t kShortcutValueSize = kShortcutCount * 4;  // "Shortcuts": 108 bytes

struct ShortcutAction {
  uint32_t id;            // 1 to 27
  uint32_t default_code;
  const char* name;       // translated
};

extern ShortcutAction ShortcutActions[kShortcutCount];
// The codes in force, in action order.
extern uint32_t CurrentShortcutKeys[kShortcutCount];

// Names and defaults from the translated texts; the current codes back to the defaults.
void InitShortcutActions();
void ResetShortcutKeys(uint32_t* codes);

// The code of a key pressed now, with the modifiers held at the time of the call.
uint32_t MakeShortcutCode(uint32_t virtual_key);
// The same with the modifier state given: bit 0 Shift, bit 1 Ctrl, bit 2 Alt.
uint32_t MakeShortcutCodeWith(uint32_t virtual_key, uint32_t shift_ctrl_alt);
std::string ShortcutCodeToText(uint32_t code);
// The action id of the first action bound to the code; 0 for none (and for code 0).
uint32_t FindShortcutAction(uint32_t code);

// "Shortcuts" of an open key when it holds exactly 108 bytes, else the defaults.
void ReadShortcutKeys(HKEY key);
bool WriteShortcutKeys(HKEY key);

// Shortcut files. Results: 0 done, else the number of the text that reports the failure
// (140 create, 138 write, 212 open, 215 read, 533 not a shortcut file), with the
// thread's last-error code set where the system reported one. A failed load leaves
// `codes` unchanged; a failed save leaves the old file as it was.
uint32_t SaveShortcutFile(const char* path, const uint32_t* codes);
uint32_t LoadShortcutFile(const char* path, uint32_t* codes);

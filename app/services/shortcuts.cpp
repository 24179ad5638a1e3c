/*
 * Turns key presses into 32-bit codes, looks the codes up in a table of bindings, and stores that
 * table in the registry or in a fixed-size file. An action is known by its position: defaults,
 * ShortcutActions and CurrentShortcutKeys keep one order, with id - 1 as the index.
 * InitShortcutActions has to run before ReadShortcutKeys, because it puts the current codes back
 * to the defaults. The file functions work on the caller's array and leave CurrentShortcutKeys
 * alone unless it is the one passed in.
 */
#include "services/shortcuts.h"

#include <stdio.h>
#include <string.h>

#include "services/safe_file.h"
#include "services/translation.h"

namespace {

struct ActionDefault {
  TextId name;
  uint32_t code;
};

// The order is part of the stored formats: the registry value and the file hold bare codes without
// ids, so moving a row would hand saved keys to other actions. A code is key plus modifiers, such
// as 0x6042 for B (0x42) with Shift 0x2000 and Ctrl 0x4000.
const ActionDefault kActionDefaults[kShortcutCount] = {
    {TextId{540, "Enable channel"}, 0x000D},
    {TextId{541, "Expand channel"}, 0x0020},
    {TextId{542, "Alt. wideband spectrum"}, 0x4053},
    {TextId{543, "Alt. DDC spectrum"}, 0x4044},
    {TextId{544, "Demod BW 1 KHz up"}, 0x4042},
    {TextId{545, "Demod BW 1 kHz down"}, 0x6042},
    {TextId{546, "Step 5 kHz up"}, 0x00BC},
    {TextId{547, "Step 5 kHz down"}, 0x20BC},
    {TextId{548, "Step 6 kHz up"}, 0x00BE},
    {TextId{549, "Step 6 kHz down"}, 0x20BE},
    {TextId{550, "Step 10 kHz up"}, 0x00BF},
    {TextId{551, "Step 10 kHz down"}, 0x20BF},
    {TextId{552, "Activate AM mode"}, 0x0041},
    {TextId{553, "Activate FM mode"}, 0x0046},
    {TextId{554, "Toggle mute"}, 0x404D},
    {TextId{555, "Attenuator on"}, 0x4041},
    {TextId{556, "Attenuator off"}, 0x6041},
    {TextId{557, "Attenuator up"}, 0x0051},
    {TextId{558, "Attenuator down"}, 0x2051},
    {TextId{559, "Attenuator auto"}, 0x4051},
    {TextId{560, "Squelch on"}, 0x404C},
    {TextId{561, "Squelch off"}, 0x604C},
    {TextId{562, "Squelch level up"}, 0x0048},
    {TextId{563, "Squelch level down"}, 0x2048},
    {TextId{564, "Start audio recording"}, 0x40DE},
    {TextId{565, "Stop audio recording"}, 0x00DE},
    {TextId{566, "Start audio playback"}, 0x20DE},
};

const TextId kKeyNames[18] = {
    TextId{650, "Backspace"}, TextId{651, "Tab"}, TextId{652, "Esc"}, TextId{653, "Enter"},
    TextId{654, "Space"}, TextId{655, "PgUp"}, TextId{656, "PgDn"}, TextId{657, "End"},
    TextId{658, "Home"}, TextId{659, "Left"}, TextId{660, "Up"}, TextId{661, "Right"},
    TextId{662, "Down"}, TextId{663, "Ins"}, TextId{664, "Del"}, TextId{665, "Shift "},
    TextId{666, "Ctrl "}, TextId{667, "Alt "},
};
// Filled by InitShortcutActions with the pointers TranslatedText returns; they are not copied, so
// the texts behind them must stay alive. Until then KeyName gives the English names.
const char* key_names[18] = {};

// Indexes into kKeyNames. The jump to 13 leaves room for the eight keys from PgUp to Down, which
// ShortcutCodeToText reaches by counting from kSpace.
enum { kBackspace, kTab, kEsc, kEnter, kSpace, kIns = 13, kDel, kShift, kCtrl, kAlt };

const char* KeyName(int index) {
  return key_names[index] != nullptr ? key_names[index] : kKeyNames[index].english;
}

#pragma pack(push, 1)
struct ShortcutFile {
  uint32_t magic;
  uint32_t version;
  uint32_t count;
  uint32_t codes[kShortcutCount];
};
#pragma pack(pop)
static_assert(sizeof(ShortcutFile) == kShortcutFileSize);

}  // namespace

ShortcutAction ShortcutActions[kShortcutCount];
uint32_t CurrentShortcutKeys[kShortcutCount];

void ResetShortcutKeys(uint32_t* codes) {
  for (uint32_t i = 0; i < kShortcutCount; ++i) codes[i] = kActionDefaults[i].code;
}

void InitShortcutActions() {
  for (uint32_t i = 0; i < kShortcutCount; ++i) {
    ShortcutActions[i].id = i + 1;
    ShortcutActions[i].default_code = kActionDefaults[i].code;
    ShortcutActions[i].name = TranslatedText(kActionDefaults[i].name);
  }
  for (int i = 0; i < 18; ++i) key_names[i] = TranslatedText(kKeyNames[i]);
  ResetShortcutKeys(CurrentShortcutKeys);
}

// Values of 256 and above give 0, the code for no key, as they would run past the low byte that
// holds the key. B (0x42) with Ctrl held (2) gives 0x4042; with Shift as well (3) it gives 0x6042.
uint32_t MakeShortcutCodeWith(uint32_t v, uint32_t shift_ctrl_alt) {
  if (v >= 256) return 0;
  uint32_t code = v;
  if (v == VK_SHIFT) code = kShortcutShift;
  else if (v == VK_CONTROL) code = kShortcutCtrl;
  else if (v == VK_MENU) code = kShortcutAlt;
  // The modifier bits are or-ed: Shift pressed alone stays 0x2000.
  if (shift_ctrl_alt & 2) code |= kShortcutCtrl;
  if (shift_ctrl_alt & 4) code |= kShortcutAlt;
  if (shift_ctrl_alt & 1) code |= kShortcutShift;
  return code;
}

uint32_t MakeShortcutCode(uint32_t virtual_key) {
  // The modifiers that belong to the key's message, whenever it is handled.
  uint32_t held = 0;
  // The high bit tells that the key is down; the low bit is the toggle state and is masked away.
  if (GetKeyState(VK_SHIFT) & 0x8000) held |= 1;
  if (GetKeyState(VK_CONTROL) & 0x8000) held |= 2;
  if (GetKeyState(VK_MENU) & 0x8000) held |= 4;
  return MakeShortcutCodeWith(virtual_key, held);
}

// Modifier names carry their own trailing blank, so the parts are simply joined: 0x6042 gives
// "Shift Ctrl B" in English, and code 0 gives an empty text.
std::string ShortcutCodeToText(uint32_t code) {
  uint32_t k = code & 0xFF;
  std::string key;
  if (k == VK_BACK) key = KeyName(kBackspace);
  else if (k == VK_TAB) key = KeyName(kTab);
  else if (k == VK_RETURN) key = KeyName(kEnter);
  else if (k == VK_ESCAPE) key = KeyName(kEsc);
  else if (k >= 0x20 && k <= 0x28) key = KeyName(kSpace + int(k - 0x20));
  else if (k == VK_INSERT) key = KeyName(kIns);
  else if (k == VK_DELETE) key = KeyName(kDel);
  else if ((k >= '0' && k <= '9') || (k >= 'A' && k <= 'Z')) key = char(k);
  else if (k >= VK_NUMPAD0 && k <= VK_NUMPAD9) key = char('0' + (k - VK_NUMPAD0));
  else if (k >= VK_F1 && k <= VK_F24) {
    char text[8];
    snprintf(text, sizeof(text), "F%u", k - 0x6F);
    key = text;
  } else if (k != 0) {
    // The remaining keys take their name from the keyboard layout. GetKeyNameTextA wants the scan
    // code from bit 16 up; a key without a scan code falls back to its character.
    UINT scan = MapVirtualKeyA(k, MAPVK_VK_TO_VSC);
    if (scan != 0) {
      char name[129] = {};
      if (GetKeyNameTextA(LONG(scan << 16), name, 128) > 0) key = name;
    } else {
      UINT c = MapVirtualKeyA(k, MAPVK_VK_TO_CHAR) & 0xFFFF;
      if (c != 0) key = char(c);
    }
  }
  std::string text;
  if (code & kShortcutShift) text += KeyName(kShift);
  if (code & kShortcutCtrl) text += KeyName(kCtrl);
  if (code & kShortcutAlt) text += KeyName(kAlt);
  return text + key;
}

uint32_t FindShortcutAction(uint32_t code) {
  if (code == 0) return 0;
  for (uint32_t i = 0; i < kShortcutCount; ++i)
    if (CurrentShortcutKeys[i] == code) return i + 1;
  return 0;
}

void ReadShortcutKeys(HKEY key) {
  uint32_t codes[kShortcutCount];
  DWORD type = 0, size = sizeof(codes);
  // The value goes into a local buffer first, so one of the wrong type or size never reaches the
  // current codes. A longer value makes the query itself fail; a shorter one succeeds and is
  // caught by the size test.
  if (key != nullptr &&
      RegQueryValueExW(key, L"Shortcuts", nullptr, &type, reinterpret_cast<BYTE*>(codes), &size) ==
          ERROR_SUCCESS &&
      type == REG_BINARY && size == kShortcutValueSize) {
    memcpy(CurrentShortcutKeys, codes, sizeof(codes));
  } else {
    ResetShortcutKeys(CurrentShortcutKeys);
  }
}

bool WriteShortcutKeys(HKEY key) {
  return RegSetValueExW(key, L"Shortcuts", 0, REG_BINARY,
                        reinterpret_cast<const BYTE*>(CurrentShortcutKeys),
                        kShortcutValueSize) == ERROR_SUCCESS;
}

uint32_t SaveShortcutFile(const char* path, const uint32_t* codes) {
  ShortcutFile file = {kShortcutFileMagic, kShortcutFileVersion, kShortcutCount, {}};
  memcpy(file.codes, codes, sizeof(file.codes));
  TSafeFileWriter writer;
  if (!writer.Open(path)) return 140;
  writer.Write(&file, sizeof(file));
  return writer.Commit() ? 0 : 138;
}

uint32_t LoadShortcutFile(const char* path, uint32_t* codes) {
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 212;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) {
    DWORD code = GetLastError();
    CloseHandle(handle);
    SetLastError(code);
    return 215;
  }
  if (size.QuadPart != kShortcutFileSize) {
    CloseHandle(handle);
    return 533;
  }
  ShortcutFile file;
  DWORD got = 0;
  BOOL read = ReadFile(handle, &file, sizeof(file), &got, nullptr);
  // ReadFile reports a short read as success and sets no error, so ERROR_HANDLE_EOF is supplied.
  // The code is taken before CloseHandle, which may overwrite the thread's last error.
  DWORD code = read ? (got == sizeof(file) ? 0 : ERROR_HANDLE_EOF) : GetLastError();
  CloseHandle(handle);
  if (code != 0) {
    SetLastError(code);
    return 215;
  }
  // Older version numbers pass, newer ones do not. The copy into codes comes after the last test,
  // which keeps the caller's array unchanged on failure.
  if (file.magic != kShortcutFileMagic || file.version > kShortcutFileVersion ||
      file.count != kShortcutCount)
    return 533;
  memcpy(codes, file.codes, sizeof(file.codes));
  return 0;
}

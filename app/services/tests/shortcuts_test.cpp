/*
 * Checks default shortcut codes and their lookup, building a code from a key and the held
 * modifiers, turning a code into text, and keeping the 27 codes in a file or a registry value.
 * Python and the reg tool act as outside writer or reader, so the stored layout is checked against
 * something other than the code under test. The current keys and the translation table are global,
 * so the tests that read them set them up first.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "services/shortcuts.h"
#include "services/translation.h"
#include "support/native_tool.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

using halvex_test::NativeResult;
using halvex_test::RunPython;
using halvex_test::ShellQuote;
using halvex_test::TempFolder;
using halvex_test::UnixPath;

namespace {

// Ids count from 1 in table order, which leaves 0 free to mean that no action has the code: 0x6042
// stands at index 5 and so belongs to action 6.
TEST(Shortcuts, DefaultTable) {
  ClearTranslationTable();
  InitShortcutActions();
  // The codes of the table: Enter, Space, Ctrl S ... Shift quote.
  const uint32_t expected[kShortcutCount] = {
      0x000D, 0x0020, 0x4053, 0x4044, 0x4042, 0x6042, 0x00BC, 0x20BC, 0x00BE,
      0x20BE, 0x00BF, 0x20BF, 0x0041, 0x0046, 0x404D, 0x4041, 0x6041, 0x0051,
      0x2051, 0x4051, 0x404C, 0x604C, 0x0048, 0x2048, 0x40DE, 0x00DE, 0x20DE};
  for (uint32_t i = 0; i < kShortcutCount; ++i) {
    EXPECT_EQ(ShortcutActions[i].id, i + 1);
    EXPECT_EQ(ShortcutActions[i].default_code, expected[i]);
    EXPECT_EQ(CurrentShortcutKeys[i], expected[i]);
  }
  EXPECT_STREQ(ShortcutActions[4].name, "Demod BW 1 KHz up");
  EXPECT_STREQ(ShortcutActions[26].name, "Start audio playback");
  EXPECT_EQ(FindShortcutAction(0x6042), 6u);
  EXPECT_EQ(FindShortcutAction(0), 0u);
  EXPECT_EQ(FindShortcutAction(0x7777), 0u);
  CurrentShortcutKeys[9] = 0x4053;  // a duplicate of action 3: the first one acts
  EXPECT_EQ(FindShortcutAction(0x4053), 3u);
  // The duplicate must not stay behind in the global keys for later tests.
  ResetShortcutKeys(CurrentShortcutKeys);
}

// A code is the virtual key in the low byte plus 0x2000 for Shift, 0x4000 for Ctrl and 0x8000 for
// Alt, so Ctrl with B (0x42) gives 0x4042. A modifier pressed by itself leaves only its own bit,
// and a key number of 256, beyond one byte, gives 0.
TEST(Shortcuts, CodesFromKeyAndModifiers) {
  struct Case {
    uint32_t key;
    uint32_t held;  // 1 Shift, 2 Ctrl, 4 Alt
    uint32_t code;
  };
  const Case cases[] = {
      {VK_SHIFT, 1, 0x2000},   {VK_CONTROL, 2, 0x4000}, {VK_MENU, 4, 0x8000},
      {VK_SHIFT, 1 | 2, 0x6000}, {'B', 2, 0x4042},      {'B', 1 | 2, 0x6042},
      {'B', 0, 0x0042},        {VK_F5, 4, 0x8074},      {256, 1, 0},
      {VK_OEM_7, 2, 0x40DE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(MakeShortcutCodeWith(c.key, c.held), c.code);
  }
}

TEST(Shortcuts, CodeTexts) {
  ClearTranslationTable();
  InitShortcutActions();
  struct Case {
    uint32_t code;
    const char* text;
  };
  // Modifiers are named in the order Shift, Ctrl, Alt: 0xE05A has all three bits set over key
  // 0x5A, which is Z.
  const Case cases[] = {
      {0x6042, "Shift Ctrl B"}, {0x000D, "Enter"},   {0x0020, "Space"},      {0x0028, "Down"},
      {0x0008, "Backspace"},    {0x001B, "Esc"},     {0x002E, "Del"},        {0x002D, "Ins"},
      {0x0065, "5"},            {0x007C, "F13"},     {0x0087, "F24"},        {0x8070, "Alt F1"},
      {0x4030, "Ctrl 0"},       {0xE05A, "Shift Ctrl Alt Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ShortcutCodeToText(c.code), c.text);
  }
  // Other keys take the keyboard layout's own name.
  UINT scan = MapVirtualKeyA(VK_OEM_COMMA, MAPVK_VK_TO_VSC);
  char name[129] = {};
  // GetKeyNameTextA expects the scan code from bit 16 up, as in the lParam of a key message.
  GetKeyNameTextA(LONG(scan << 16), name, 128);
  EXPECT_EQ(ShortcutCodeToText(0x20BC), std::string("Shift ") + name);
  EXPECT_NE(std::string(name), "");
}

// Shortcut files as Python's struct module packs them from the layout.
const char kPackShortcutFile[] = R"PY(
import struct, sys
path, size, magic, version, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3], 16), int(sys.argv[4], 16), int(sys.argv[5])
codes = [0x1000 + i for i in range(27)]
data = struct.pack('<III27I', magic, version, count, *codes)
data = data[:size] if size <= len(data) else data + b'\0' * (size - len(data))
open(path, 'wb').write(data)
)PY";

TEST(Shortcuts, FilesAreCheckedBeforeTheyAreTaken) {
  TempFolder dir("ksc");
  struct Case {
    const char* name;
    int size;
    const char* magic;
    const char* version;
    int count;
    uint32_t result;
  };
  // A file is 3 header words and 27 codes of 4 bytes each, 120 bytes in all. One byte more or
  // less, another count or another magic is refused with 533; an older version passes, a newer one
  // does not.
  const Case cases[] = {
      {"valid", 120, "588131EC", "00010000", 27, 0},
      {"older version", 120, "588131EC", "00000001", 27, 0},
      {"one byte short", 119, "588131EC", "00010000", 27, 533},
      {"one byte long", 121, "588131EC", "00010000", 27, 533},
      {"count 26", 120, "588131EC", "00010000", 26, 533},
      {"newer version", 120, "588131EC", "00010001", 27, 533},
      {"other magic", 120, "588131ED", "00010000", 27, 533},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "k.lumarkksc";
    NativeResult r = RunPython(kPackShortcutFile, ShellQuote(UnixPath(path)) + " " +
                                                      std::to_string(c.size) + " " + c.magic + " " +
                                                      c.version + " " + std::to_string(c.count));
    ASSERT_TRUE(r.ran && r.exit_code == 0) << r.output;
    uint32_t codes[kShortcutCount];
    // The filler 7 would show a write that happened before the file was refused.
    for (uint32_t& v : codes) v = 7;
    EXPECT_EQ(LoadShortcutFile(path.c_str(), codes), c.result);
    for (uint32_t i = 0; i < kShortcutCount; ++i)
      ASSERT_EQ(codes[i], c.result == 0 ? 0x1000 + i : 7u) << "a refused file changes nothing";
  }
  uint32_t codes[kShortcutCount] = {};
  // A file that cannot be opened has its own result, 212, and the system's error must still be
  // readable after the call.
  EXPECT_EQ(LoadShortcutFile((dir / "none.lumarkksc").c_str(), codes), 212u);
  EXPECT_EQ(GetLastError(), uint32_t(ERROR_FILE_NOT_FOUND));
}

TEST(Shortcuts, SavedFileIsTheLayoutPythonReads) {
  TempFolder dir("ksc");
  uint32_t codes[kShortcutCount];
  // The codes run from 0x6000 to 0x604E in steps of 3, so a shifted or swapped entry shows.
  for (uint32_t i = 0; i < kShortcutCount; ++i) codes[i] = 0x6000 + i * 3;
  const std::string path = dir / "saved.norvikiksc";
  ASSERT_EQ(SaveShortcutFile(path.c_str(), codes), 0u);
  NativeResult r = RunPython(
      "import struct, sys\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "v = struct.unpack('<III27I', d)\n"
      "print(len(d), '%08X %08X' % v[:2], v[2], ' '.join('%X' % c for c in v[3:]))\n",
      ShellQuote(UnixPath(path)));
  std::string expected = "120 588131EC 00010000 27";
  for (uint32_t i = 0; i < kShortcutCount; ++i) {
    char hex[16];
    snprintf(hex, sizeof(hex), " %X", codes[i]);
    expected += hex;
  }
  EXPECT_EQ(r.output, expected + "\n");
  uint32_t back[kShortcutCount] = {};
  ASSERT_EQ(LoadShortcutFile(path.c_str(), back), 0u);
  EXPECT_EQ(memcmp(back, codes, sizeof(codes)), 0);

  // A save that cannot replace the file keeps the old one.
  HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  codes[0] = 1;
  EXPECT_EQ(SaveShortcutFile(path.c_str(), codes), 138u);
  // The holder shares nothing, reading included, so it must be closed before the file can be
  // loaded again.
  CloseHandle(holder);
  ASSERT_EQ(LoadShortcutFile(path.c_str(), back), 0u);
  EXPECT_EQ(back[0], 0x6000u);
  EXPECT_EQ(SaveShortcutFile((dir / "no\\such\\folder.x").c_str(), codes), 140u);
}

TEST(Shortcuts, RegistryValueMustHold108Bytes) {
  HKEY key = nullptr;
  // The process id keeps test programs that run at the same time on separate keys.
  std::wstring name = L"Software\\HalvexTest\\Shortcuts" + std::to_wstring(GetCurrentProcessId());
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ResetShortcutKeys(CurrentShortcutKeys);
  // One code more than the table holds gives the 112-byte case real data to write.
  uint32_t codes[kShortcutCount + 1];
  for (uint32_t i = 0; i <= kShortcutCount; ++i) codes[i] = 0x100 + i;
  struct Case {
    DWORD size;
    DWORD type;
    bool taken;
  };
  const Case cases[] = {{108, REG_BINARY, true}, {104, REG_BINARY, false},
                        {112, REG_BINARY, false}, {108, REG_SZ, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    RegSetValueExW(key, L"Shortcuts", 0, c.type, reinterpret_cast<BYTE*>(codes), c.size);
    // The marker tells a reset from a value left alone: a value of the wrong size or type must
    // bring back the defaults, 0x000D first and 0x20DE last.
    CurrentShortcutKeys[0] = 0xAAAA;
    ReadShortcutKeys(key);
    EXPECT_EQ(CurrentShortcutKeys[0], c.taken ? 0x100u : 0x000Du);
    EXPECT_EQ(CurrentShortcutKeys[26], c.taken ? 0x11Au : 0x20DEu);
  }
  ReadShortcutKeys(nullptr);
  EXPECT_EQ(CurrentShortcutKeys[5], 0x6042u);
  // Written back, Wine's reg tool reads the 27 codes.
  ASSERT_TRUE(WriteShortcutKeys(key));
  RegCloseKey(key);
  std::string text = halvex_test::RunProgram("reg query HKCU\\" +
                                             std::string(name.begin(), name.end()) + " /v Shortcuts");
  EXPECT_NE(text.find("REG_BINARY"), std::string::npos) << text;
  // The codes are stored low byte first: 0x000D, 0x0020 and 0x4053 appear as 0D000000, 20000000
  // and 53400000.
  EXPECT_NE(text.find("0D00000020000000534000004440000042400000426000"), std::string::npos) << text;
  RegDeleteTreeW(HKEY_CURRENT_USER, name.c_str());
}

}  // namespace

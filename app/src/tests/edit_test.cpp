// The self-drawn edit under real keys: the key table, the system clipboard, limits, letter
// case and the file-name filter typed and pasted, the blinking caret and the selection band
// on the screen, and double-byte characters under a double-byte code page.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "src/my_Edit.h"
#include "support/screenshot.h"
#include "window_support.h"
#include "support/skip.h"

namespace {

std::string clipboard_text() {
  std::string out;
  if (!OpenClipboard(nullptr)) return "<no clipboard>";
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    out = static_cast<const char*>(GlobalLock(h));
    GlobalUnlock(h);
  } else {
    out = "<empty>";
  }
  CloseClipboard();
  return out;
}

void set_clipboard(const char* text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  const size_t n = strlen(text) + 1;
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, n);
  memcpy(GlobalLock(h), text, n);
  GlobalUnlock(h);
  SetClipboardData(CF_TEXT, h);
  CloseClipboard();
}

struct Field {
  ui::Host* host;
  Tmy_Edit* edit;
  int changes = 0;
  void OnChange(TmyControl*) { ++changes; }
  Field() {
    host = new ui::Host(100, 100, 320, 60);
    edit = new Tmy_Edit(host, 10, 10, 240, 26);
    edit->SetBackColor(RGB(40, 40, 40));
    edit->SetTextColor(RGB(255, 255, 255));
    edit->SetTextBackColor(RGB(0, 0, 80));
    edit->TextChangedEvent.Bind<&Field::OnChange>(this);
    host->Front();
    const POINT p = ui::ScreenCentre(edit);
    ui::Click(p.x, p.y);
    ui::PumpUntil([&] { return edit->HasFocus(); });  // typing waits for the click
  }
  ~Field() { DestroyWindow(host->window); }
  std::string Text() const { return edit->GetText().c_str(); }
};

TEST(SelfEdit, KeyTable) {
  Field f;
  ASSERT_TRUE(f.edit->HasFocus());
  ui::TypeText(L"abc");
  ASSERT_EQ(f.Text(), "abc");
  struct Step {
    const char* what;
    std::vector<WORD> modifiers;
    WORD key;
    const char* text;
    uint32_t caret, anchor;
  } steps[] = {
      {"Shift+Left", {VK_SHIFT}, VK_LEFT, "abc", 2, 3},
      {"Left collapses", {}, VK_LEFT, "abc", 1, 1},
      {"Up moves right", {}, VK_UP, "abc", 2, 2},
      {"Down moves left", {}, VK_DOWN, "abc", 1, 1},
      {"End", {}, VK_END, "abc", 3, 3},
      {"Shift+Home", {VK_SHIFT}, VK_HOME, "abc", 0, 3},
      {"Home", {}, VK_HOME, "abc", 0, 0},
      {"Backspace at the start", {}, VK_BACK, "abc", 0, 0},
      {"Delete", {}, VK_DELETE, "bc", 0, 0},
      {"End again", {}, VK_END, "bc", 2, 2},
      {"Delete at the end", {}, VK_DELETE, "bc", 2, 2},
      {"Backspace", {}, VK_BACK, "b", 1, 1},
  };
  for (const Step& s : steps) {
    const int before = f.changes;
    ui::Chord(s.modifiers, s.key);
    EXPECT_EQ(f.Text(), s.text) << s.what;
    EXPECT_EQ(f.edit->caret, s.caret) << s.what;
    EXPECT_EQ(f.edit->anchor, s.anchor) << s.what;
    if (std::string(s.text) == "abc" || std::string(s.what).find("at the") != std::string::npos) {
      EXPECT_EQ(f.changes, before) << s.what << " notifies nobody";
    }
  }
  // A plain X deletes the selection, then its letter comes as a character.
  ui::Chord({VK_SHIFT}, VK_HOME);
  ui::Tap('X');
  EXPECT_EQ(f.Text(), "x");
}

TEST(SelfEdit, ClipboardCopyCutPaste) {
  Field f;
  f.edit->SetText(TmyString("hello world"));
  f.edit->SetSelection(11, 6);
  ui::Chord({VK_CONTROL}, 'C');
  EXPECT_EQ(clipboard_text(), "world");
  ui::Chord({VK_CONTROL}, 'X');
  EXPECT_EQ(f.Text(), "hello ");
  EXPECT_EQ(clipboard_text(), "world");
  ui::Chord({VK_CONTROL}, 'V');
  EXPECT_EQ(f.Text(), "hello world");
  // Copying nothing empties the clipboard.
  f.edit->SetSelection(3, 3);
  ui::Chord({VK_CONTROL}, 'C');
  EXPECT_EQ(clipboard_text(), "<empty>");
  // Pasted text stops at its first line break and loses control characters.
  set_clipboard("ab\x01" "c\td\r\nnext line");
  f.edit->SetText(TmyString());
  ui::Chord({VK_SHIFT}, VK_INSERT);
  EXPECT_EQ(f.Text(), "abcd");
}

TEST(SelfEdit, LimitsCaseAndFilterTypedAndPasted) {
  Field f;
  f.edit->maximum_length = 5;
  f.edit->SetText(TmyString("abcd"));
  f.edit->SetSelection(4, 4);
  set_clipboard("xyz");
  ui::Chord({VK_CONTROL}, 'V');
  EXPECT_EQ(f.Text(), "abcdx");
  f.edit->maximum_length = 0;
  f.edit->SetText(TmyString());
  f.edit->SetEditFlags(1);
  ui::TypeText(L"a\u00e9b");
  EXPECT_EQ(f.Text(), "A\xE9" "B") << "only ASCII letters change case";
  set_clipboard("q\xE9");
  ui::Chord({VK_CONTROL}, 'V');
  EXPECT_EQ(f.Text(), "A\xE9" "BQ\xE9");
  f.edit->SetEditFlags(0);
  f.edit->filename_filter = 1;
  f.edit->SetText(TmyString("name"));
  f.edit->SetSelection(4, 4);
  ui::TypeText(L":*.txt");
  EXPECT_EQ(f.Text(), "name.txt");
  set_clipboard("a<b>|c?");
  ui::Chord({VK_CONTROL}, 'V');
  EXPECT_EQ(f.Text(), "name.txtabc");
}

TEST(SelfEdit, PasswordAndReadOnlyFields) {
  Field f;
  f.edit->SetText(TmyString("secret"));
  f.edit->password_char = '*';
  f.edit->Remeasure();
  set_clipboard("kept");
  f.edit->SetSelection(6, 0);
  ui::Chord({VK_CONTROL}, 'X');
  EXPECT_EQ(f.Text(), "secret") << "a cut that cannot copy removes nothing";
  EXPECT_EQ(clipboard_text(), "kept");
  ui::Chord({VK_SHIFT}, VK_DELETE);
  EXPECT_EQ(f.Text(), "secret");
  f.edit->password_char = 0;
  f.edit->SetReadOnly(true);
  f.edit->SetSelection(6, 0);
  ui::TypeText(L"zz");
  ui::Tap(VK_BACK);
  ui::Tap(VK_DELETE);
  ui::Chord({VK_CONTROL}, 'V');
  EXPECT_EQ(f.Text(), "secret");
  ui::Chord({VK_CONTROL}, 'X');  // only copies
  EXPECT_EQ(f.Text(), "secret");
  EXPECT_EQ(clipboard_text(), "secret");
  EXPECT_FALSE(f.edit->TestState(kStateTabStop));
}

TEST(SelfEdit, CaretBlinksAndTheSelectionBandShows) {
  Field f;
  ui::TypeText(L"hello");
  ui::Pump(50);
  // The caret line alternates between text colour (XOR over the field) and the field. The
  // pictures come at uneven times, so a few are taken until both states were seen.
  POINT caret = {f.edit->caret_x, f.edit->GetHeight() / 2};
  f.edit->ClientToScreen(&caret, true);
  bool lit = false, dark = false;
  for (int i = 0; i < 8 && !(lit && dark); ++i) {
    halvex_test::RootScreenshot shot;
    const std::string why = shot.Take(i % 2 ? "edit_caret_b.png" : "edit_caret_a.png");
    if (!why.empty()) HALVEX_SKIP_MISSING_TOOL(why);
    const COLORREF c = shot.Pixel(caret.x, caret.y);
    EXPECT_TRUE(c == RGB(255, 255, 255) || c == RGB(0, 0, 80)) << std::hex << c;
    lit |= c == RGB(255, 255, 255);
    dark |= c == RGB(0, 0, 80);
    ui::Pump(230 + 40 * i);
  }
  EXPECT_TRUE(lit && dark) << "the caret blinks";
  // Selected text sits on a band of value 9, the rest on value 1.
  TmyStyle::SetValue(&f.edit->appearance, 9, int32_t(RGB(200, 120, 0)), false);
  f.edit->SetSelection(0, 3);
  ui::Painted();
  halvex_test::RootScreenshot shot;
  ASSERT_EQ(shot.Take("edit_selection.png"), "");
  RECT client;
  f.edit->GetClientRect(&client);
  POINT in_band = {f.edit->origin_x + f.edit->XFromChar(1), client.top};
  POINT past_band = {f.edit->origin_x + f.edit->XFromChar(4), client.top};
  f.edit->ClientToScreen(&in_band, true);
  f.edit->ClientToScreen(&past_band, true);
  EXPECT_EQ(shot.Pixel(in_band.x, in_band.y), RGB(200, 120, 0));
  EXPECT_EQ(shot.Pixel(past_band.x, past_band.y), RGB(0, 0, 80));
}

// The ANSI code page comes from the locale when the process starts: this test runs as its
// own test program entry with LC_ALL=ja_JP.UTF-8 (app_framework_cp932_test).
TEST(SelfEditCodePage932, LeadAndTrailByteGiveOneCharacter) {
  if (GetACP() != 932) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 932";
  auto* host = new ui::Host(100, 100, 300, 60);
  auto* edit = new Tmy_Edit(host, 10, 10, 240, 26);
  edit->filename_filter = 1;
  // U+8868 is 0x95 0x5C in code page 932: its trail byte is a backslash.
  for (uint8_t b : {uint8_t(0x95), uint8_t(0x5C), uint8_t(0x82), uint8_t(0xA0)}) {
    TmyCharRecord r = {b};
    edit->OnChar(&r, 0);
  }
  EXPECT_EQ(edit->Text().Length(), 2u);
  EXPECT_EQ(edit->Text().c_str()[0], L'\u8868');
  EXPECT_EQ(edit->Text().c_str()[1], L'\u3042');
  // A lone backslash is still refused, and four bytes that make nothing are dropped.
  TmyCharRecord slash = {'\\'};
  edit->OnChar(&slash, 0);
  EXPECT_EQ(edit->Text().Length(), 2u);
  for (uint8_t b : {uint8_t(0x81), uint8_t(0x7F), uint8_t(0x81), uint8_t(0x7F), uint8_t('a')}) {
    TmyCharRecord r = {b};
    edit->OnChar(&r, 0);
  }
  EXPECT_EQ(edit->Text().c_str()[edit->Text().Length() - 1], L'a');
  DestroyWindow(host->window);
}

}  // namespace

// The RTP settings dialog as an operator meets it: typed addresses, the warnings and the
// multicast question answered by real key presses, the record written only by OK.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <string.h>

#include <string>
#include <thread>

#include "adapter_fixture.h"
#include "box_watcher.h"
#include "panel_test_support.h"
#include "controls/ctb_combo_box.h"
#include "panels/rtp_settings_window.h"
#include "support/test_watch.h"

namespace {

// Finds the open dialog, types an address into its address field, presses OK and answers
// what comes; the dialog runs its modal loop meanwhile on the test's thread.
struct Operator {
  std::string address;
  int answer = IDOK;       // for the box OK brings, if any
  bool cancel_after = true;  // Cancel when the dialog stays open
  std::string box_text;
  bool box_seen = false;
  bool found = false;

  void Run() {
    HWND dialog = nullptr;
    // The window exists before its controls: wait until the modal run has shown it.
    for (int i = 0; i < 200 && !(dialog && IsWindowVisible(dialog)); ++i, Sleep(20))
      dialog = FindWindowA(nullptr, "RTP Settings");
    if (!dialog || !IsWindowVisible(dialog)) return;
    found = true;
    auto* w = static_cast<CtbRTPSettingsWindow*>(ControlFromHwnd(dialog));
    if (!w || !w->AddressCombo || !w->OkButton || !w->CancelButton) return;
    // Taken now: once OK closes the dialog, `w` is gone.
    const POINT cancel = ui::ScreenCentre(w->CancelButton);
    // Replace the address: the field is a real window, so its text is set as typing would.
    SendMessageA(w->AddressCombo->window, WM_SETTEXT, 0, LPARAM(address.c_str()));
    panels_test::BoxWatcher box(answer);
    POINT ok = ui::ScreenCentre(w->OkButton);
    ui::MouseTo(ok.x, ok.y);
    Sleep(50);
    ui::Button(true, true);
    Sleep(30);
    ui::Button(true, false);
    for (int i = 0; i < 50 && !box.Seen() && IsWindow(dialog); ++i) Sleep(20);
    box_seen = box.Seen();
    box_text = box.Text();
    Sleep(200);
    if (IsWindow(dialog) && cancel_after) {
      ui::MouseTo(cancel.x, cancel.y);
      Sleep(50);
      ui::Button(true, true);
      Sleep(30);
      ui::Button(true, false);
    }
  }
};

TEST(RtpSettingsWindow, AddressChecksOnOk) {
  panels_test::LoopbackAdapterList adapters;
  struct Case {
    const char* address;
    int answer;
    const char* box;  // null: none
    bool ok;
  } cases[] = {
      {"0.0.0.0", IDOK, "RTP streaming address is not valid", false},
      {"255.255.255.255", IDOK, "RTP streaming address is not valid", false},
      {"   ", IDOK, "RTP streaming address is not specified", false},
      {"192.168.1.10", IDNO, "RTP streaming address is not multicast address.\nDo you wish to continue anyway?", false},
      {"192.168.1.10", IDYES, "RTP streaming address is not multicast address.\nDo you wish to continue anyway?", true},
      {"239.192.1.65", IDOK, nullptr, true},
      {"240.0.0.1", IDNO, "RTP streaming address is not multicast address.\nDo you wish to continue anyway?", false},
  };
  for (const Case& c : cases) {
    CtbRTPSettings record;
    record.Address = inet_addr("239.192.1.65");
    record.Port = 5000;
    record.Adapter = "{GONE}";  // not present: the first adapter is preselected
    const CtbRTPSettings before = record;
    Operator op;
    op.address = c.address;
    op.answer = c.answer;
    std::thread t([&] { op.Run(); });
    const bool ok = CtbRTPSettingsWindow::ShowModal(nullptr, record);
    halvex_test::Join(t, "the thread driving the RTP settings window");
    ASSERT_TRUE(op.found) << c.address;
    EXPECT_EQ(ok, c.ok) << c.address;
    EXPECT_EQ(op.box_seen, c.box != nullptr) << c.address;
    if (c.box) EXPECT_EQ(op.box_text, c.box) << c.address;
    if (c.ok) {
      EXPECT_EQ(record.Address, inet_addr(c.address)) << c.address;
      EXPECT_EQ(record.Adapter, "{UP}") << c.address;
    } else {
      EXPECT_TRUE(SameRtpSettings(record, before)) << c.address;
    }
  }
}

// The adapter and format lists show their texts from the left, as the labels beside them:
// the first column of text in each field stands a few pixels from its left edge, where a
// centred text would stand half the free width in.
TEST(RtpSettingsWindow, ListTextsStartAtTheLeft) {
  panels_test::LoopbackAdapterList adapters;
  CtbRTPSettings record;
  record.Address = inet_addr("239.192.1.65");
  record.Port = 5000;
  record.Adapter = "{UP}";
  struct Field {
    const char* what;
    RECT screen;  // the field inside its frame
    int free_width;  // field width less the text's width
    int text_left = -1;
  } fields[2] = {{"adapter list", {}, 0}, {"format list", {}, 0}};
  std::string why = "the dialog never came";
  std::thread t([&] {
    HWND dialog = nullptr;
    for (int i = 0; i < 200 && !(dialog && IsWindowVisible(dialog)); ++i, Sleep(20))
      dialog = FindWindowA(nullptr, "RTP Settings");
    auto* w = dialog ? static_cast<CtbRTPSettingsWindow*>(ControlFromHwnd(dialog)) : nullptr;
    if (!w) return;
    Sleep(300);  // painted
    CtbComboBox* lists[2] = {w->AdapterCombo, w->FormatCombo};
    for (int i = 0; i < 2; ++i) {
      RECT r;
      GetWindowRect(lists[i]->window, &r);
      InflateRect(&r, -3, -3);
      fields[i].screen = r;
      HDC dc = GetDC(lists[i]->window);
      HGDIOBJ old = SelectObject(dc, lists[i]->GetFont());
      SIZE size = {};
      const TmyString text = lists[i]->GetText();
      GetTextExtentPoint32A(dc, text.c_str(), int(text.Length()), &size);
      SelectObject(dc, old);
      ReleaseDC(lists[i]->window, dc);
      fields[i].free_width = (r.right - r.left) - size.cx;
    }
    halvex_test::RootScreenshot shot;
    why = shot.Take("panels_rtp_settings_lists.png");
    if (why.empty()) {
      for (Field& f : fields) {
        // The field's own colour is that of its left edge; text is anything else.
        const COLORREF field = shot.Pixel(f.screen.left, (f.screen.top + f.screen.bottom) / 2);
        for (int x = f.screen.left; x < f.screen.right && f.text_left < 0; ++x)
          for (int y = f.screen.top; y < f.screen.bottom; ++y)
            if (shot.Pixel(x, y) != field) {
              f.text_left = x - f.screen.left;
              break;
            }
      }
    }
    PostMessageA(w->CancelButton->window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageA(w->CancelButton->window, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    Sleep(300);
    if (IsWindow(dialog)) PostMessageA(dialog, WM_CLOSE, 0, 0);
  });
  CtbRTPSettingsWindow::ShowModal(nullptr, record);
  halvex_test::Join(t, "the thread driving the RTP settings window");
  ASSERT_TRUE(why.empty()) << why;
  for (const Field& f : fields) {
    ASSERT_GE(f.text_left, 0) << f.what << ": no text";
    ASSERT_GT(f.free_width / 2, 20) << f.what << ": too narrow to tell";
    EXPECT_LE(f.text_left, 10) << f.what << " (centred would be about " << f.free_width / 2 << ")";
  }
}

}  // namespace

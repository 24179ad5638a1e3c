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
#include "panels/rtp_settings_window.h"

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
    t.join();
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

}  // namespace

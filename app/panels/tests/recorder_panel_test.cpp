// The recorder panel over the demo receiver's real recorder: transport states, the boxes
// an operator meets, a recording read by sox, playback of a sox-made file with its slider,
// and the options area's animation, all under real input where a person would click.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "box_watcher.h"
#include "demo_support.h"
#include "panel_test_support.h"
#include "panels/recorder_panel.h"
#include "panels/recorder_text.h"
#include "receiver/receiver_channel.h"
#include "receiver/receiver_range.h"
#include "support/native_tool.h"
#include "support/skip.h"

namespace {

using panels_test::BoxWatcher;

// A small, separate disk as a Wine drive: a tmpfs of `kib` KiB. It needs no rights: the
// tmpfs is mounted in a user and mount namespace of its own, which lives as long as a
// holder process in it, and the drive links to it through the holder's view of the file
// system. Where the host allows no such namespace, root mounts it directly. Wine finds its
// drives through the prefix's dosdevices folder at every open, so a link made now counts.
class SmallDrive {
 public:
  explicit SmallDrive(int kib) {
    // The prefix's dosdevices folder is where Wine's own C: link lives.
    std::string c = halvex_test::UnixPath("C:\\");
    while (!c.empty() && c.back() == '/') c.pop_back();
    const size_t slash = c.rfind('/');
    if (slash == std::string::npos) {
      why_ = "no host path of C:";
      return;
    }
    const std::string devices = halvex_test::ShellQuote(c.substr(0, slash));
    const std::string size = std::to_string(kib) + "k";
    const halvex_test::NativeResult r = halvex_test::RunNative(
        // A subshell of its own: its exits end it, not the runner's script.
        "(m=$(mktemp -d /tmp/halvex_small_XXXXXX) || exit 2\n"
        "unshare -Urm sh -c 'mount -t tmpfs -o size=" + size + " halvex_small \"$1\" && : >\"$1/.up\" && "
        "exec sleep 900' sh \"$m\" </dev/null >/dev/null 2>&1 &\n"
        "holder=$!\n"
        "for i in $(seq 200); do [ -e /proc/$holder/root$m/.up ] && break; kill -0 $holder 2>/dev/null || break; "
        "sleep 0.05; done\n"
        "if [ -e /proc/$holder/root$m/.up ]; then\n"
        "  rm -f /proc/$holder/root$m/.up; root=/proc/$holder/root$m\n"
        "else\n"
        "  kill $holder 2>/dev/null; holder=0; root=$m\n"
        "  mount -t tmpfs -o size=" + size + " halvex_small \"$m\" 2>&1 || { rmdir \"$m\"; exit 3; }\n"
        "fi\n"
        "for l in r s t u v w x y m n o p q; do\n"
        "  if ln -s \"$root\" " + devices + "/$l: 2>/dev/null; then echo \"$l $holder $m $root\"; exit 0; fi\n"
        "done\n"
        "if [ $holder = 0 ]; then umount \"$m\"; else kill $holder; fi; rmdir \"$m\"; exit 4)");
    if (!r.ran || r.exit_code != 0) {
      why_ = "no small disk: neither a user namespace nor a mount of a tmpfs (exit " +
             std::to_string(r.exit_code) + "): " + r.output;
      return;
    }
    std::istringstream fields(r.output);
    fields >> letter_ >> holder_ >> folder_ >> mount_;
    link_ = c.substr(0, slash) + "/" + letter_ + ":";
  }
  ~SmallDrive() {
    if (mount_.empty()) return;
    const std::string folder = halvex_test::ShellQuote(folder_);
    halvex_test::RunNative("rm -f " + halvex_test::ShellQuote(link_) + "; " +
                           (holder_ != "0" ? "kill " + holder_ : "umount -l " + folder) + "; rmdir " + folder);
  }
  // Empty when the drive is there; else why not.
  const std::string& why() const { return why_; }
  std::string Root() const { return letter_ + ":\\"; }
  // The host path of the drive's root.
  const std::string& Mount() const { return mount_; }

 private:
  std::string why_, letter_, holder_, folder_, mount_, link_;
};

// What sox says of a file: its samples per channel and its rate; -1 when it cannot read it.
struct SoxInfo {
  long long samples = -1;
  long rate = -1;
  std::string said;  // what sox printed
};
SoxInfo SoxRead(const std::string& unix_path) {
  SoxInfo info;
  const halvex_test::NativeResult s =
      halvex_test::RunNative("/usr/bin/sox --i -s " + halvex_test::ShellQuote(unix_path));
  const halvex_test::NativeResult r =
      halvex_test::RunNative("/usr/bin/sox --i -r " + halvex_test::ShellQuote(unix_path));
  info.said = s.output;
  if (s.ran && s.exit_code == 0) info.samples = atoll(s.output.c_str());
  if (r.ran && r.exit_code == 0) info.rate = atol(r.output.c_str());
  return info;
}

// The system's own text for an error code.
std::string SystemText(DWORD code) {
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                 nullptr);
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  return t;
}

class RecorderPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rcv_test::BindLibraries();
    ASSERT_TRUE(rx.Open(nullptr));
    rcv_test::PowerOnAmOnly(rx);
    channel = rx.ranges[0]->CreateChannel();
    ASSERT_NE(channel, nullptr);
    channel->listener.store(&events);
    channel->enabled = 1;
    ASSERT_TRUE(channel->Start());
    ASSERT_TRUE(channel->SetFrequency(1000000));
    host = new ui::Host(60, 60, 700, 200, "recorder");
    panel = new CtbRecorderPanel(host, channel->Recorder());
    panel->SetBounds(10, 10, 660, kRecorderCollapsedHeight);
    folder = rcv_test::ScratchFolder("panels_recorder");
    host->Front();
  }
  void TearDown() override {
    if (host) DestroyWindow(host->window);
    if (channel) channel->listener.store(nullptr);
    rx.Close();
  }
  void SetFile(const std::string& path) { panel->FileEdit->SetTextChars(path.c_str()); }
  // A click on a control of the panel by real input.
  void ClickOn(TmyControl* c) {
    const POINT p = ui::ScreenCentre(c);
    ui::Click(p.x, p.y);
  }
  bool WaitState(uint8_t bits, int ms = 4000) {
    return ui::PumpUntil(
        [&] {
          RecorderStatus s = {};
          channel->Recorder()->GetStatus(&s);
          return (s.state & 7) == bits;
        },
        ms);
  }

  CtbReceiver rx;
  CtbReceiverChannel* channel = nullptr;
  rcv_test::ChannelEvents events;
  ui::Host* host = nullptr;
  CtbRecorderPanel* panel = nullptr;
  std::string folder;
};

TEST_F(RecorderPanelTest, BoxesTheOperatorMeets) {
  // A text file, and an existing recording for the overwrite question.
  rcv_test::WriteFileBytes(folder + "notes.txt", "not a recording\r\n", 17);
  struct Case {
    const char* what;
    std::string file;
    bool play;  // else record
    int answer;
    const char* text;
  } cases[] = {
      {"blank name, play", "   ", true, IDOK, "File name is not specified."},
      {"blank name, record", "", false, IDOK, "File name is not specified."},
      {"a text file", folder + "notes.txt", true, IDOK,
       "Failed to start playback.\nThe file format is not supported or file is corrupted."},
      {"no such file", folder + "missing.wav", true, IDOK, "Failed to start playback."},
  };
  for (const Case& c : cases) {
    SetFile(c.file);
    BoxWatcher box(c.answer);
    ClickOn(c.play ? static_cast<TmyControl*>(panel->PlayButton) : panel->RecordButton);
    ui::PumpUntil([&] { return box.Seen(); }, 3000);
    EXPECT_EQ(box.Text().substr(0, strlen(c.text)), c.text) << c.what;
    ui::Pump(100);
    EXPECT_FALSE(panel->PlayButton->checked) << c.what;
    EXPECT_FALSE(panel->RecordButton->checked) << c.what;
  }
}

TEST_F(RecorderPanelTest, ExistingFileAsksAndNoLeavesItAlone) {
  const std::string path = folder + "taken.wav";
  rcv_test::WriteFileBytes(path, "RIFF", 4);
  SetFile(path);
  BoxWatcher box(IDNO);
  ClickOn(panel->RecordButton);
  ui::PumpUntil([&] { return box.Seen(); }, 3000);
  EXPECT_EQ(box.Text(), "Specified file already exists.\n\nDo you want to overwrite it?");
  EXPECT_EQ(box.Caption(), "Confirm");
  ui::Pump(200);
  EXPECT_FALSE(panel->RecordButton->checked);
  EXPECT_EQ(rcv_test::ReadFileBytes(path).size(), 4u);  // untouched
}

TEST_F(RecorderPanelTest, ThreeSecondRecordingReadBySox) {
  if (!rcv_test::HaveNative("/usr/bin/sox")) HALVEX_SKIP_MISSING_TOOL("sox is not installed");
  const std::string path = folder + "three.wav";
  SetFile(path);
  ClickOn(panel->RecordButton);
  ASSERT_TRUE(WaitState(kRecStateRecording));
  EXPECT_TRUE(panel->RecordButton->checked);
  EXPECT_FALSE(panel->PlayButton->IsEnabled());
  EXPECT_TRUE(panel->FreeSpaceLabel->IsVisible());
  ui::Pump(3000);
  ClickOn(panel->StopButton);
  ASSERT_TRUE(WaitState(0));
  EXPECT_FALSE(panel->RecordButton->checked);
  const std::string info_file = folder + "three.txt";
  ASSERT_EQ(rcv_test::RunNative("/usr/bin/sox --i '" + rcv_test::UnixPath(path) + "' > '" +
                                    rcv_test::UnixPath(info_file) + "'",
                                folder + "sox.done"),
            0);
  const std::vector<uint8_t> text = rcv_test::ReadFileBytes(info_file);
  const std::string info(text.begin(), text.end());
  EXPECT_NE(info.find("Sample Rate    : 8000"), std::string::npos) << info;
  EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Precision      : 16-bit"), std::string::npos) << info;
  // The demo's carrier at 1,000 kHz carries a 1 kHz tone.
  const std::vector<uint8_t> bytes = rcv_test::ReadFileBytes(path);
  ASSERT_GT(bytes.size(), 44u + 8000 * 4);
  std::vector<float> left;
  for (size_t i = 44; i + 4 <= bytes.size(); i += 4) left.push_back(float(int16_t(bytes[i] | bytes[i + 1] << 8)) / 32768.0f);
  const size_t skip = left.size() / 3;
  EXPECT_NEAR(rcv_test::PeakFrequency(left.data() + skip, left.size() - skip, 1, 8000, 300, 3000, 5), 1000.0, 10.0);
}

// A disk that fills while recording: the recording stops, the operator is told why with
// the system's text, and the file holds what was written, readable by sox.
TEST_F(RecorderPanelTest, FullDiskStopsTheRecordingWithItsBox) {
  if (!rcv_test::HaveNative("/usr/bin/sox")) HALVEX_SKIP_MISSING_TOOL("sox is not installed");
  SmallDrive drive(128);
  if (!drive.why().empty()) HALVEX_SKIP_MISSING_TOOL(drive.why());
  const std::string path = drive.Root() + "full.wav";
  SetFile(path);
  ClickOn(panel->RecordButton);
  ASSERT_TRUE(WaitState(kRecStateRecording)) << "recording onto " << path;
  BoxWatcher box(IDOK);
  // 128 KiB at 32,000 bytes a second fill in about four seconds.
  ASSERT_TRUE(ui::PumpUntil([&] { return box.Seen(); }, 7500)) << "no box when the disk filled";
  const std::string want = "Audio recording stopped.";
  EXPECT_EQ(box.Text().substr(0, want.size()), want);
  EXPECT_NE(box.Text().find(SystemText(ERROR_DISK_FULL)), std::string::npos) << box.Text();
  EXPECT_EQ(box.Caption(), "Error");
  EXPECT_TRUE(WaitState(0));
  ui::Pump(200);
  EXPECT_FALSE(panel->RecordButton->checked);
  const std::vector<uint8_t> bytes = rcv_test::ReadFileBytes(path);
  ASSERT_GT(bytes.size(), 64u * 1024) << "the file keeps what was written";
  const SoxInfo info = SoxRead(drive.Mount() + "/full.wav");
  EXPECT_EQ(info.rate, 8000);
  ASSERT_GT(info.samples, 0) << "sox reads the file: " << info.said;
  // Every sample sox counts is in the file, and the file holds no more than a header besides.
  EXPECT_LE(44 + info.samples * 4, (long long)bytes.size());
  EXPECT_GE(44 + info.samples * 4 + 4096, (long long)bytes.size());
}

// A recording started with a time or a size limit stops there by itself, without a box.
TEST_F(RecorderPanelTest, TimeAndSizeLimitsStopTheRecordingQuietly) {
  if (!rcv_test::HaveNative("/usr/bin/sox")) HALVEX_SKIP_MISSING_TOOL("sox is not installed");
  // The FM range too, for its 192,000 bytes a second.
  ASSERT_TRUE(rx.ranges[1]->Start());
  CtbReceiverChannel* fm = rx.ranges[1]->CreateChannel();
  ASSERT_NE(fm, nullptr);
  fm->enabled = 1;
  ASSERT_TRUE(fm->Start());
  auto* fm_panel = new CtbRecorderPanel(host, fm->Recorder());
  fm_panel->SetBounds(10, 80, 660, kRecorderCollapsedHeight);
  struct Case {
    const char* what;
    CtbReceiverChannel* ch;
    uint32_t seconds, mib;
    long rate;
    double want_seconds;  // what sox must read, within 0.15 s
  } cases[] = {
      {"2 s on AM", channel, 2, 0, 8000, 2.0},
      {"1 MiB on FM", fm, 0, 1, 48000, 1048576.0 / 4 / 48000},
  };
  for (const Case& c : cases) {
    const std::string path = folder + "limit_" + std::to_string(c.seconds) + "_" + std::to_string(c.mib) + ".wav";
    DeleteFileA(path.c_str());
    BoxWatcher box(IDOK);
    ASSERT_TRUE(c.ch->Recorder()->StartRecording(path.c_str(), c.seconds, c.mib)) << c.what;
    const bool stopped = ui::PumpUntil(
        [&] {
          RecorderStatus s = {};
          c.ch->Recorder()->GetStatus(&s);
          return (s.state & kRecStateRecording) == 0;
        },
        12000);
    EXPECT_TRUE(stopped) << c.what;
    ui::Pump(500);
    EXPECT_FALSE(box.Seen()) << c.what << ": " << box.Text();
    const SoxInfo info = SoxRead(rcv_test::UnixPath(path));
    EXPECT_EQ(info.rate, c.rate) << c.what;
    EXPECT_NEAR(double(info.samples) / double(c.rate), c.want_seconds, 0.15) << c.what;
  }
  DestroyWindow(fm_panel->window);
}

TEST_F(RecorderPanelTest, PlaybackOfASoxToneWithTheSlider) {
  if (!rcv_test::HaveNative("/usr/bin/sox")) HALVEX_SKIP_MISSING_TOOL("sox is not installed");
  const std::string path = folder + "tone440.wav";
  ASSERT_EQ(rcv_test::RunNative("/usr/bin/sox -n -r 8000 -c 2 -b 16 '" + rcv_test::UnixPath(path) +
                                    "' synth 5 sine 440 vol 0.5",
                                folder + "sox.done"),
            0);
  ASSERT_TRUE(rcv_test::FileExists(path));
  SetFile(path);
  events.keepStage2 = true;
  ClickOn(panel->PlayButton);
  ASSERT_TRUE(WaitState(kRecStatePlaying));
  EXPECT_TRUE(panel->Slider->IsEnabled());
  ui::Pump(1500);
  const std::vector<float> out = events.Stage2();
  ASSERT_GT(out.size(), 48000u);
  EXPECT_NEAR(rcv_test::PeakFrequency(out.data() + out.size() / 2, out.size() / 4, 2, 48000, 200, 2000, 2), 440.0,
              4.0);
  // A click at x seeks to length x (x - 2) / (W - 5).
  const int w = panel->Slider->GetWidth(), x = w / 2;
  const uint64_t length = panel->Slider->length;
  POINT p = {x, panel->Slider->GetHeight() / 2};
  panel->Slider->ClientToScreen(&p, true);
  const ULONGLONG before = GetTickCount64();
  ui::Click(p.x, p.y);
  uint64_t position = 0, stamp = 0;
  channel->Recorder()->GetPlaybackPosition(&position, &stamp);
  // The reader's position runs ahead of what was heard by what the channel pulled and has
  // not played yet: the request in hand and the resampler's carry-over, each at most one
  // audio block of 2,432 frames at 48 kHz. So from the seek on it moved at most the time
  // the click took (in 100-ns units) and those two blocks.
  const double played = double(GetTickCount64() - before + 20) * 10000;
  const double pulled_ahead = 2 * 2432.0 / 48000 * 10000000;
  const double want = double(length) * (x - 2) / (w - 5);
  EXPECT_GE(double(position), want - 0.02 * 10000000);
  EXPECT_LE(double(position), want + played + pulled_ahead)
      << "no later than what was played since the click and pulled ahead of it";
  ClickOn(panel->StopButton);
  ASSERT_TRUE(WaitState(0));
  EXPECT_EQ(panel->Slider->position, 0u);
}

// The heights the watched window took, from its WM_SIZE messages, whoever pumped them.
HWND sized_window = nullptr;
std::vector<int>* sized_heights = nullptr;

LRESULT CALLBACK RecordSizes(int code, WPARAM wparam, LPARAM lparam) {
  const auto* m = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
  if (code == HC_ACTION && m->hwnd == sized_window && m->message == WM_SIZE)
    sized_heights->push_back(HIWORD(m->lParam));
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// What an animation showed: every height inside [from, to] in its direction, some of them
// strictly between, ending at `to`.
void ExpectAnimated(const std::vector<int>& heights, int from, int to, const char* what) {
  ASSERT_FALSE(heights.empty()) << what;
  EXPECT_EQ(heights.back(), to) << what;
  int between = 0, last = from;
  for (int h : heights) {
    EXPECT_GE(h, std::min(from, to)) << what;
    EXPECT_LE(h, std::max(from, to)) << what;
    EXPECT_TRUE(to > from ? h >= last : h <= last) << what << ": " << last << " then " << h;
    if (h != from && h != to) ++between;
    last = h;
  }
  EXPECT_GE(between, 3) << what << ": heights between " << from << " and " << to << " px";
}

TEST_F(RecorderPanelTest, OptionsAreaAnimatesBetween59And150) {
  std::vector<int> heights;
  sized_window = panel->window;
  sized_heights = &heights;
  HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROCRET, RecordSizes, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  ClickOn(panel->OptionsButton);
  // The click's own settling may outlast the animation on a loaded machine.
  if (panel->AnimationRunning()) EXPECT_FALSE(panel->PrebufferEdit->IsVisible()) << "shown when it ends";
  ASSERT_TRUE(ui::PumpUntil([&] { return !panel->AnimationRunning(); }, 3000));
  ExpectAnimated(heights, 59, 150, "opening");
  EXPECT_EQ(panel->GetHeight(), kRecorderExpandedHeight);
  EXPECT_TRUE(panel->PrebufferEdit->IsVisible());
  EXPECT_TRUE(panel->expanded);
  // On the screen the panel ends 150 pixels down, not at 59: in its middle column, row 149
  // is the panel's and row 150 the host's face, as seen left of the panel.
  const int middle = panel->GetWidth() / 2;
  auto panel_at = [&](const halvex_test::RootScreenshot& shot, int y) {
    POINT host = {-3, 30}, at = {middle, y};
    panel->ClientToScreen(&host, true);
    panel->ClientToScreen(&at, true);
    return shot.Pixel(at.x, at.y) != shot.Pixel(host.x, host.y);
  };
  ui::Painted();
  halvex_test::RootScreenshot shot;
  std::string why = shot.Take("panels_recorder_expanded.png");
  if (!why.empty()) HALVEX_SKIP_MISSING_TOOL(why);
  EXPECT_TRUE(panel_at(shot, 149)) << "open: the panel reaches row 149";
  EXPECT_FALSE(panel_at(shot, 150)) << "and ends there";
  heights.clear();
  ClickOn(panel->OptionsButton);
  EXPECT_FALSE(panel->PrebufferEdit->IsVisible());  // hidden at once
  ASSERT_TRUE(ui::PumpUntil([&] { return !panel->AnimationRunning(); }, 3000));
  ExpectAnimated(heights, 150, 59, "closing");
  EXPECT_EQ(panel->GetHeight(), kRecorderCollapsedHeight);
  UnhookWindowsHookEx(hook);
  ui::Painted();
  why = shot.Take("panels_recorder_collapsed.png");
  if (!why.empty()) HALVEX_SKIP_MISSING_TOOL(why);
  EXPECT_TRUE(panel_at(shot, 58)) << "closed: the panel reaches row 58";
  EXPECT_FALSE(panel_at(shot, 59)) << "and ends there";
  EXPECT_FALSE(panel_at(shot, 149)) << "nothing of it at 149";
}

}  // namespace

// What a channel panel makes only when it is first shown (its pages, its squelch level field
// and its recorder panel): stored settings of a part never shown go back as the part would
// show them, a first expand shows the stored page with the channel's state of that moment,
// pages shown later show what was stored, keys reach a recorder and a level field never
// shown, and a scheme change reaches a page and a display made after it. Each case drives a channel of its own
// that no other case has shown.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "channel_input_support.h"
#include "controls/ctb_color_scheme.h"
#include "controls/ctb_color_scheme_manager.h"
#include "demo_support.h"
#include "../panel_test_support.h"
#include "panels/rx_button.h"
#include "support/run_program.h"

namespace channel_test {
namespace {

using ChannelFirstShow = ChannelPanelInput;

TEST_F(ChannelFirstShow, StoredRecorderSettingsOfAPanelNeverShownGoBackAsItWouldShowThem) {
  CtbChannelPanel* p = Fresh(am, cp, 2);
  ASSERT_NE(p, nullptr);
  StoredKey stored;
  // A path the recorder panel would not write itself: a folder that does not exist, blanks,
  // the extension of a format it does not record.
  const std::string path = "C:\\no such folder\\Take  one.mvw";
  const std::string shown = "C:\\no such folder\\Take  one.wav";
  stored.Add("\\Channel_2\\Recorder", "FilePath", "REG_SZ", path);
  stored.Add("\\Channel_2\\Recorder", "ShowAbsoluteTime", "REG_DWORD", "0");
  stored.Add("\\Channel_2\\Recorder", "Visible", "REG_DWORD", "0");
  stored.Load(p);
  EXPECT_EQ(p->RecorderPanel.Made(), nullptr) << "the recorder was never shown";
  stored.Save(p);
  const std::string out = stored.Query("\\Channel_2\\Recorder");
  // The name with the extension of the panel's file format (WAV), as a panel shows it.
  const size_t at = out.find("FilePath    REG_SZ    " + shown);
  ASSERT_NE(at, std::string::npos) << out;
  const size_t end = at + std::string("FilePath    REG_SZ    ").size() + shown.size();
  EXPECT_TRUE(end == out.size() || out[end] == '\r' || out[end] == '\n') << "the whole path and no more: " << out;
  EXPECT_NE(out.find("ShowAbsoluteTime    REG_DWORD    0x0"), std::string::npos) << out;
  EXPECT_NE(out.find("Visible    REG_DWORD    0x0"), std::string::npos) << out;
  // Shown later, the panel shows what was stored, as it was written back.
  p->SetExpanded(true);
  p->RecButton->SetChecked(1, true);
  ui::Settle();
  ASSERT_NE(p->RecorderPanel.Made(), nullptr);
  EXPECT_FALSE(p->RecorderPanel->ShowAbsoluteTimeCheck->checked);
  EXPECT_EQ(std::string(p->RecorderPanel->FileEdit->GetText().c_str()), shown);
  p->RecButton->SetChecked(0, true);
  p->SetExpanded(false);
}

TEST_F(ChannelFirstShow, FirstExpandShowsTheStoredPageWithTheChannelsStateOfThen) {
  CtbChannelPanel* p = Fresh(am, cp, 3);
  ASSERT_NE(p, nullptr);
  CtbReceiverChannel* c = p->Channel;
  StoredKey stored;
  stored.Add("\\Channel_3", "Enabled", "REG_DWORD", "1");
  stored.Add("\\Channel_3", "Expanded", "REG_DWORD", "0");
  stored.Add("\\Channel_3", "SpectrumMode", "REG_DWORD", "3");
  stored.Add("\\Channel_3", "AudioSpectrumRBW", "REG_DWORD", "4");
  stored.Add("\\Channel_3\\Waterfall", "Palette", "REG_SZ", "Warm");
  stored.Add("\\Channel_3\\Waterfall", "PaletteTop", "REG_DWORD", "200");
  stored.Add("\\Channel_3\\Waterfall", "Direction", "REG_DWORD", "0");
  stored.Load(p);
  ASSERT_TRUE(ui::PumpUntil([&] { return c->running != 0; }, 5000));
  EXPECT_FALSE(p->SettingsPageMade) << "collapsed, the settings page is not made";
  // The channel changes while its page does not exist yet.
  ASSERT_TRUE(c->SetAudioFilterParams(450, 2800, c->deemphasis));
  ui::Settle();
  host->Front();
  ClickOn(p->ExpandButton);
  ASSERT_TRUE(ui::PumpUntil([&] { return p->Expanded; }, 2000));
  ui::Painted(2000);
  EXPECT_EQ(p->View, 3) << "the stored page";
  ASSERT_TRUE(p->SettingsPageMade);
  EXPECT_TRUE(bool(IsWindowVisible(p->LowCutEdit->window)));
  EXPECT_EQ(Text(p->LowCutEdit), "0.450") << "in kHz";
  EXPECT_EQ(Text(p->HighCutEdit), "2.800");
  EXPECT_FALSE(bool(IsWindowVisible(p->SpectrumDisplay->window)));
  // The fields sit inside the audio group's frame, as the layout puts them.
  RECT edit, panel_rect;
  GetWindowRect(p->LowCutEdit->window, &edit);
  POINT origin = {0, 0};
  ClientToScreen(p->window, &origin);
  panel_rect = p->AudioGroupRect;
  OffsetRect(&panel_rect, origin.x, origin.y);
  EXPECT_TRUE(edit.left > panel_rect.left && edit.right < panel_rect.right && edit.top > panel_rect.top &&
              edit.bottom < panel_rect.bottom);
  halvex_test::RootScreenshot shot;
  (void)shot.Take("panels_channel_first_expand_settings.png");
  // Pages not shown yet are not made; saved, their stored values go back as they were.
  EXPECT_FALSE(p->WaterfallMade);
  EXPECT_FALSE(p->AudioDisplayMade);
  stored.Save(p);
  const std::string kept = stored.Query("\\Channel_3\\Waterfall");
  EXPECT_NE(kept.find("PaletteTop    REG_DWORD    0xc8"), std::string::npos) << kept;
  EXPECT_NE(kept.find("Direction    REG_DWORD    0x0"), std::string::npos) << kept;
  EXPECT_NE(kept.find("Palette    REG_SZ    Warm"), std::string::npos) << kept;
  EXPECT_FALSE(p->WaterfallMade) << "saving makes no page";
  // The audio page, made at its first show, lists the stored resolution.
  ClickOn(p->AudioTabButton);
  ASSERT_TRUE(p->AudioDisplayMade);
  EXPECT_TRUE(bool(IsWindowVisible(p->AudioSpectrumDisplay->window)));
  EXPECT_EQ(p->AudioRbwCombo->selected_index, 4);
  EXPECT_EQ(c->audioSpectrumResolution, 4u);
  // The waterfall page, made at its first show, with the stored palette, range and direction.
  ClickOn(p->WaterfallTabButton);
  EXPECT_TRUE(bool(IsWindowVisible(p->Waterfall->window)));
  EXPECT_EQ(p->PaletteCombo->selected_index, FindPalette(AppContext.palettes, "Warm"));
  EXPECT_EQ(p->Waterfall->handles[kHandleTop].value, 200);
  EXPECT_EQ(p->Waterfall->direction, 0);
  // Its rows in the stored palette: "Warm" has no blue and twice the red of green, where
  // "Gray", the one a new panel shows, has all three equal. Left of the filter band.
  CtbWaterfall* w = p->Waterfall;
  // Rows not yet filled are black in either palette.
  auto warm = [&] {
    int warm_pixels = 0, grey_pixels = 0;
    for (int x = w->plot.left + 4; x < w->plot.left + 64; x += 12)
      for (int y = w->plot.top + 4; y < w->plot.bottom - 4; y += 4) {
        const POINT pt = PlotPoint(w, x, y);
        const COLORREF px = shot.Pixel(pt.x, pt.y);
        const int r = GetRValue(px), g = GetGValue(px), b = GetBValue(px);
        warm_pixels += b == 0 && r > g && r > 4;
        grey_pixels += r == g && g == b && r > 4;
      }
    return warm_pixels >= 10 && grey_pixels == 0;
  };
  EXPECT_EQ(panels_test::ShotUntil(shot, "panels_channel_first_expand_waterfall.png", warm), "")
      << "the waterfall's rows in the stored palette";
  p->SetExpanded(false);
}

TEST_F(ChannelFirstShow, RecordKeysReachARecorderNeverShown) {
  CtbChannelPanel* p = Fresh(am, cp, 4);
  ASSERT_NE(p, nullptr);
  CtbReceiverChannel* c = p->Channel;
  const std::string path = rcv_test::ScratchFolder("channel_first_show") + "keys.wav";
  DeleteFileA(path.c_str());
  StoredKey stored;
  stored.Add("\\Channel_4", "Enabled", "REG_DWORD", "1");
  stored.Add("\\Channel_4\\Recorder", "FilePath", "REG_SZ", path);
  stored.Load(p);
  ASSERT_TRUE(ui::PumpUntil([&] { return c->running != 0; }, 5000));
  ASSERT_EQ(p->RecorderPanel.Made(), nullptr);
  // A click on the header's free face selects the channel.
  ASSERT_TRUE(SelectByHeader(p));
  // Ctrl+' records, ' stops (the default keys).
  ui::Chord({VK_CONTROL}, VK_OEM_7);
  EXPECT_TRUE(ui::PumpUntil([&] { return p->RxButton->RecordingCount > 0; }, 4000)) << "recording";
  ui::Pump(800);
  ui::Tap(VK_OEM_7);
  EXPECT_TRUE(ui::PumpUntil([&] { return p->RxButton->RecordingCount == 0; }, 4000)) << "stopped";
  ASSERT_NE(p->RecorderPanel.Made(), nullptr) << "made by the key";
  const std::string written = p->RecorderPanel->FileEdit->GetText().c_str();
  WIN32_FILE_ATTRIBUTE_DATA a = {};
  ASSERT_TRUE(ui::PumpUntil([&] { return GetFileAttributesExA(written.c_str(), GetFileExInfoStandard, &a) != 0; }, 3000))
      << written << " stored " << path;
  EXPECT_GT(a.nFileSizeLow, 44u) << "audio behind the header";
  EXPECT_FALSE(p->Expanded) << "the keys record without showing the panel";
}

TEST_F(ChannelFirstShow, SquelchKeysReachALevelFieldNeverShown) {
  CtbChannelPanel* p = Fresh(am, cp, 6);
  ASSERT_NE(p, nullptr);
  CtbReceiverChannel* c = p->Channel;
  StoredKey stored;
  stored.Add("\\Channel_6", "Enabled", "REG_DWORD", "1");
  stored.Load(p);
  ASSERT_TRUE(ui::PumpUntil([&] { return c->running != 0; }, 5000));
  // The channel's squelch off at -55 dBm, set while the panel has no level field.
  const uint32_t off = MakeSquelchSettings(0, -55);
  c->SetSquelch(&off);
  ui::Settle();
  ASSERT_EQ(p->SquelchLevelEdit.Made(), nullptr) << "collapsed, the level field is not made";
  ASSERT_TRUE(SelectByHeader(p));
  // Ctrl+L: squelch on, at the level the channel had.
  ui::Chord({VK_CONTROL}, 'L');
  EXPECT_TRUE(ui::PumpUntil([&] { return (c->squelchSettings & 0xFFFF) == 3u; }, 2000)) << c->squelchSettings;
  EXPECT_EQ(int16_t(c->squelchSettings >> 16), -55);
  // H: one dB up, through the field the key makes.
  ui::Tap('H');
  EXPECT_TRUE(ui::PumpUntil([&] { return int16_t(c->squelchSettings >> 16) == -54; }, 2000))
      << int16_t(c->squelchSettings >> 16);
  ASSERT_NE(p->SquelchLevelEdit.Made(), nullptr);
  EXPECT_EQ(p->SquelchLevelEdit->value, -54);
  EXPECT_FALSE(p->Expanded) << "the keys set the squelch without showing the panel";
  ui::Chord({VK_CONTROL, VK_SHIFT}, 'L');
  ui::Settle();
}

TEST_F(ChannelFirstShow, SchemeChangeReachesAPageMadeAfterIt) {
  CtbChannelPanel* p = Fresh(am, cp, 5);
  ASSERT_NE(p, nullptr);
  ASSERT_FALSE(p->SettingsPageMade);
  CtbColorSchemeManager& m = ColorSchemeManager();
  const std::vector<uint32_t> before(m.Values(), m.Values() + kSchemeWordCount);
  std::vector<uint32_t> values = before;
  values[kWordEdit + kEdColor] = RGB(10, 200, 10);
  // The audio spectrum's grid, of an enabled and of a disabled display (the channel is off).
  for (int word : {kSpGridColor, kSpGrid2Color, kSpGridColorDisabled, kSpGrid2ColorDisabled})
    values[kWordAudioSpectrum + word] = RGB(230, 20, 230);
  m.ApplyValues(values.data());
  p->SetView(3);
  host->Front();
  ClickOn(p->ExpandButton);
  ASSERT_TRUE(ui::PumpUntil([&] { return p->Expanded; }, 2000));
  ASSERT_TRUE(p->SettingsPageMade);
  // Inside the field's frame, right of its digits.
  RECT r;
  GetWindowRect(p->MaxGainEdit->window, &r);
  const POINT inside = {r.left + 3, r.bottom - 4};
  halvex_test::RootScreenshot shot;
  auto green = [&] {
    const COLORREF px = shot.Pixel(inside.x, inside.y);
    return GetGValue(px) > 150 && GetRValue(px) < 80 && GetBValue(px) < 80;
  };
  const std::string why = panels_test::ShotUntil(shot, "panels_channel_first_show_scheme.png", green);
  // The audio spectrum's page, made at its first show after the change, draws its grid in
  // the scheme's colour: the level lines cross every column of the plot. (The channel is
  // off: its tab is not for clicking.)
  ASSERT_FALSE(p->AudioDisplayMade);
  p->SetView(2);
  ui::Settle();
  ASSERT_TRUE(p->AudioDisplayMade);
  CtbSpectrumDisplay* d = p->AudioSpectrumDisplay;
  auto magenta = [&] {
    int columns = 0, crossed = 0;
    for (int x = d->plot.left + 13; x < d->plot.right - 4; x += 37) {
      int hits = 0;
      for (int y = d->plot.top; y < d->plot.bottom; ++y) {
        const POINT pt = PlotPoint(d, x, y);
        const COLORREF px = shot.Pixel(pt.x, pt.y);
        hits += GetRValue(px) > 150 && GetGValue(px) < 90 && GetBValue(px) > 150;
      }
      ++columns;
      crossed += hits >= 3;
    }
    return columns > 0 && crossed == columns;
  };
  const std::string grid_why = panels_test::ShotUntil(shot, "panels_channel_first_show_scheme_audio.png", magenta);
  m.ApplyValues(before.data());
  EXPECT_EQ(why, "") << "the field made after the change has the scheme's edit colour";
  EXPECT_EQ(grid_why, "") << "the display made after the change draws its grid in the scheme's colour";
  p->SetExpanded(false);
}

}  // namespace
}  // namespace channel_test

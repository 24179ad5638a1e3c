// The channel panel as an operator meets it, on the first AM channel of the receiver panel
// over the demo: expanding, the pages with what each shows and enables, the settings page's
// fields typed into, the drags of the filter bands, the tool buttons and hold traces, the
// keys of the selected channel, playback's page switch, and the displays' timed paths.
#include <gtest/gtest.h>
#include <windows.h>

#include <math.h>

#include <string>
#include <vector>

#include "channel_input_support.h"
#include "controls/ctb_color_scheme_manager.h"
#include "displays/band_selection.h"
#include "displays/spectrum_indicator.h"

namespace channel_test {

CtbReceiver* ChannelPanelInput::receiver = nullptr;
PanelHost* ChannelPanelInput::host = nullptr;
CtbReceiverPanel* ChannelPanelInput::panel = nullptr;

namespace {

using ChannelPages = ChannelPanelInput;

// Which controls each page shows, as the page rules say.
struct PageCase {
  const char* tab;
  int view;
  bool spectrum, waterfall, audio, spectrum_rbw, audio_rbw, avg_label, spectrum_avg, audio_avg, palette, rbw_label,
      tools, settings;
};

TEST_F(ChannelPages, TabsShowTheirPageAndToolsFollowThePage) {
  ExpectOnScreen(cp);
  const PageCase cases[] = {
      {"Waterfall", 1, false, true, false, true, false, false, false, false, true, true, true, false},
      {"Audio", 2, false, false, true, false, true, true, false, true, false, true, true, false},
      {"Settings", 3, false, false, false, false, false, false, false, false, false, false, false, true},
      {"Spectrum", 0, true, false, false, true, false, true, true, false, false, true, true, false},
  };
  CtbButton* tabs[] = {cp->SpectrumTabButton, cp->WaterfallTabButton, cp->AudioTabButton, cp->SettingsTabButton};
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.tab);
    ClickOn(tabs[c.view]);
    EXPECT_EQ(cp->View, c.view);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bool(tabs[i]->checked), i == c.view) << "tab " << i;
    EXPECT_EQ(bool(IsWindowVisible(cp->SpectrumDisplay->window)), c.spectrum);
    EXPECT_EQ(bool(IsWindowVisible(cp->Waterfall->window)), c.waterfall);
    EXPECT_EQ(bool(IsWindowVisible(cp->AudioSpectrumDisplay->window)), c.audio);
    EXPECT_EQ(cp->SpectrumRbwCombo->IsVisible(), c.spectrum_rbw);
    EXPECT_EQ(cp->AudioRbwCombo->IsVisible(), c.audio_rbw);
    EXPECT_EQ(cp->AvgLabel->IsVisible(), c.avg_label);
    EXPECT_EQ(cp->SpectrumAvgEdit->IsVisible(), c.spectrum_avg);
    EXPECT_EQ(cp->AudioAvgEdit->IsVisible(), c.audio_avg);
    EXPECT_EQ(cp->PaletteCombo->IsVisible(), c.palette);
    EXPECT_EQ(cp->RbwLabel->IsVisible(), c.rbw_label);
    EXPECT_EQ(cp->ToolsButton->IsVisible(), c.tools);
    for (TmyControl* s : {static_cast<TmyControl*>(cp->FilterButton), static_cast<TmyControl*>(cp->LowCutEdit),
                          static_cast<TmyControl*>(cp->AgcButton), static_cast<TmyControl*>(cp->MaxGainEdit)})
      EXPECT_EQ(s->IsVisible(), c.settings);
    for (TmyControl* e : {static_cast<TmyControl*>(cp->SquelchButton), static_cast<TmyControl*>(cp->RecButton)})
      EXPECT_TRUE(e->IsVisible()) << "on every page of an expanded panel";
    // Tools hidden: none of the page's tool buttons shows.
    EXPECT_FALSE(cp->ZoomInButton->IsVisible());
    // On the screen: the window under the middle of the page area is the page's display
    // (or one of its children); on the settings page it is none of the three.
    ui::Painted();
    RECT area;
    GetWindowRect(cp->SpectrumDisplay->window, &area);
    const HWND under = WindowFromPoint({(area.left + area.right) / 2, (area.top + area.bottom) / 2});
    const HWND displays[] = {cp->SpectrumDisplay->window, cp->Waterfall->window, cp->AudioSpectrumDisplay->window};
    const bool shown[] = {c.spectrum, c.waterfall, c.audio};
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(under == displays[i] || IsChild(displays[i], under), shown[i]) << "display " << i << " under the page's middle";
  }

  // Tools shown, page by page: the rows hold the page's buttons, and the page area is 23
  // pixels narrower (panel width - 4 - left, less 23).
  ClickOn(cp->ToolsButton);
  ASSERT_TRUE(cp->ToolsButton->checked);
  const int left = cp->SpectrumTabButton->bounds.left;
  RECT r;
  GetClientRect(cp->SpectrumDisplay->window, &r);
  EXPECT_EQ(r.right, cp->GetWidth() - 4 - left - 23);
  struct ToolCase {
    CtbButton* tab;
    bool zoom, print_and_holds, waterfall_tools;
  } tools[] = {{cp->SpectrumTabButton, true, true, false},
               {cp->WaterfallTabButton, true, false, true},
               {cp->AudioTabButton, true, true, false},
               {cp->SettingsTabButton, false, false, false}};
  for (const ToolCase& t : tools) {
    ClickOn(t.tab);
    SCOPED_TRACE(cp->View);
    for (CtbButton* b : {cp->ZoomInButton, cp->ZoomOutButton, cp->ZoomResetButton, cp->ScrollToChannelButton,
                         cp->SaveImageButton})
      EXPECT_EQ(b->IsVisible(), t.zoom);
    for (CtbButton* b : {cp->PrintButton, cp->MaxHoldButton, cp->MinHoldButton})
      EXPECT_EQ(b->IsVisible(), t.print_and_holds);
    for (CtbButton* b : {cp->ClearWaterfallButton, cp->DirectionButton, cp->FreezeButton, cp->SelectionVisibleButton})
      EXPECT_EQ(b->IsVisible(), t.waterfall_tools);
  }
  // The column stands 4 pixels in from the right edge, rows 22 pixels apart from the
  // waterfall tab's top.
  const int x = cp->GetWidth() - cp->ToolsButton->GetWidth() - 4, y0 = cp->WaterfallTabButton->bounds.top;
  EXPECT_EQ(cp->ToolsButton->bounds.left, x);
  EXPECT_EQ(cp->SaveImageButton->bounds.top, y0 + 5 * 22);
  EXPECT_EQ(cp->ClearWaterfallButton->bounds.top, cp->PrintButton->bounds.top);
  EXPECT_EQ(cp->FreezeButton->bounds.top, y0 + 8 * 22);
  ClickOn(cp->SpectrumTabButton);
  ClickOn(cp->ToolsButton);
  GetClientRect(cp->SpectrumDisplay->window, &r);
  EXPECT_EQ(r.right, cp->GetWidth() - 4 - left) << "tools hidden: the page area is 23 pixels wider again";

  // Collapsed: 27 pixels high, the header row stays, the tabs, tools and display go, and the
  // next panel moves up under it.
  CtbChannelPanel* next = am->ChannelPanels[1];
  const int next_top = next->bounds.top;
  ClickOn(cp->ExpandButton);
  EXPECT_FALSE(cp->Expanded);
  EXPECT_EQ(cp->GetHeight(), 27);
  EXPECT_EQ(next->bounds.top, next_top - (257 - 27));
  EXPECT_FALSE(cp->SpectrumTabButton->IsVisible());
  EXPECT_FALSE(cp->RecButton->IsVisible());
  EXPECT_FALSE(cp->SquelchButton->IsVisible());
  EXPECT_FALSE(bool(IsWindowVisible(cp->SpectrumDisplay->window)));
  EXPECT_TRUE(cp->FrequencyEdit->IsVisible());
  EXPECT_TRUE(cp->EnableButton->IsVisible());
  ClickOn(cp->ExpandButton);
  EXPECT_TRUE(cp->Expanded);
  EXPECT_EQ(cp->GetHeight(), 257);
  EXPECT_EQ(next->bounds.top, next_top);
  EXPECT_TRUE(bool(IsWindowVisible(cp->SpectrumDisplay->window))) << "the page shown before collapsing";
}

// The settings page's two group frames on the screen: their top lines at the group's top
// less 7, broken by the caption box from x = 20, in the panel's frame colour.
TEST_F(ChannelPages, SettingsPageDrawsItsTwoGroupFrames) {
  ClickOn(cp->SettingsTabButton);
  ui::Painted();
  halvex_test::RootScreenshot shot;
  const std::string why = shot.Take("channel_settings_page.png");
  ASSERT_EQ(why, "");
  const COLORREF frame = COLORREF(cp->GetStyleValue(2)), face = COLORREF(cp->GetStyleValue(0));
  ASSERT_NE(frame, face);
  for (const RECT* g : {&cp->AudioGroupRect, &cp->GainGroupRect}) {
    const int y = g->top - 7;
    int on_line = 0, in_caption = 0;
    for (int x = g->left + 80; x < g->right - 10; ++x) {
      const POINT p = ScreenOf(cp, x, y);
      on_line += shot.Pixel(p.x, p.y) == frame;
    }
    EXPECT_GT(on_line, (g->right - 10 - g->left - 80) * 9 / 10) << "the top line at y " << y;
    // Beside the left edge's line, inside the frame, the face.
    const POINT side = ScreenOf(cp, g->left, (g->top + g->bottom) / 2);
    EXPECT_EQ(shot.Pixel(side.x, side.y), frame) << "the left line at x " << g->left;
    const POINT inside = ScreenOf(cp, g->left + 2, (g->top + g->bottom) / 2);
    EXPECT_EQ(shot.Pixel(inside.x, inside.y), face);
    for (int x = 21; x < 30; ++x) {
      const POINT p = ScreenOf(cp, x, y);
      in_caption += shot.Pixel(p.x, p.y) == frame;
    }
    EXPECT_LT(in_caption, 9) << "the caption box interrupts the top line";
  }
}

// A click on the panel's face selects it: its frame is drawn in scheme colour 2 while it is
// the selected channel and in colour 3 while another one is.
TEST_F(ChannelPages, AClickOnThePanelSelectsItAndItsFrameShowsIt) {
  CtbChannelPanel* other = am->ChannelPanels[1];
  const COLORREF selected = COLORREF(cp->GetStyleValue(2)), unselected = COLORREF(cp->GetStyleValue(3));
  ASSERT_NE(selected, unselected);
  struct Case {
    CtbChannelPanel* clicked;
    COLORREF first, second;
  } cases[] = {{other, unselected, selected}, {cp, selected, unselected}};
  for (const Case& c : cases) {
    // The face between the volume control and the frequency field is the panel's own.
    const POINT p = ScreenOf(c.clicked, c.clicked->FrequencyEdit->bounds.left - 1, 12);
    ui::Click(p.x, p.y);
    EXPECT_TRUE(c.clicked->Selected);
    EXPECT_FALSE((c.clicked == cp ? other : cp)->Selected);
    EXPECT_EQ(panel->SelectedChannel, c.clicked);
    ui::Painted();
    halvex_test::RootScreenshot shot;
    ASSERT_EQ(shot.Take("channel_selected_frame.png"), "");
    // The frame: the rounded rectangle 1 pixel inside the client, on its left side.
    for (CtbChannelPanel* q : {cp, other}) {
      const POINT f = ScreenOf(q, 1, q->GetHeight() / 2);
      EXPECT_EQ(shot.Pixel(f.x, f.y), q == cp ? c.first : c.second) << "panel " << q->Index;
    }
  }
}

// A channel switched off by its button: its level goes, and of the tabs only the settings
// tab stays usable; on again, all come back.
TEST_F(ChannelPages, ChannelOffKeepsOnlyTheSettingsTab) {
  ClickOn(cp->EnableButton);
  ASSERT_FALSE(cp->EnableButton->checked);
  EXPECT_EQ(channel->enabled, 0u);
  EXPECT_TRUE(ui::PumpUntil([&] { return channel->running == 0; }, 3000));
  for (TmyControl* c : {static_cast<TmyControl*>(cp->SpectrumTabButton), static_cast<TmyControl*>(cp->WaterfallTabButton),
                        static_cast<TmyControl*>(cp->AudioTabButton), static_cast<TmyControl*>(cp->FrequencyEdit),
                        static_cast<TmyControl*>(cp->BandwidthEdit), static_cast<TmyControl*>(cp->SquelchButton),
                        static_cast<TmyControl*>(cp->RecorderPanel)})
    EXPECT_FALSE(c->IsEnabled());
  EXPECT_FALSE(bool(IsWindowEnabled(cp->FrequencyEdit->window)));
  EXPECT_TRUE(cp->SettingsTabButton->IsEnabled());
  EXPECT_FALSE(cp->LevelLabel->IsVisible());
  ClickOn(cp->WaterfallTabButton);
  EXPECT_EQ(cp->View, 0) << "a disabled tab does nothing";
  ClickOn(cp->SettingsTabButton);
  EXPECT_EQ(cp->View, 3);
  EXPECT_TRUE(cp->LowCutEdit->IsVisible());
  ClickOn(cp->EnableButton);
  EXPECT_TRUE(ui::PumpUntil([&] { return channel->running != 0; }, 3000));
  EXPECT_TRUE(cp->SpectrumTabButton->IsEnabled());
  EXPECT_TRUE(cp->LevelLabel->IsVisible());
  EXPECT_TRUE(cp->FrequencyEdit->IsEnabled());
}

// Values typed into the settings page reach the channel; the edits clamp to their limits
// (low cut 0 .. 23,999 Hz, high cut 1 .. 24,000 Hz, gains as listed).
TEST_F(ChannelPages, SettingsTypedIntoTheFieldsReachTheChannel) {
  ClickOn(cp->SettingsTabButton);
  ASSERT_TRUE(cp->LowCutEdit->IsVisible());
  TypeInto(cp->LowCutEdit, L"450h");
  EXPECT_EQ(channel->cutoffLow, 450u);
  EXPECT_EQ(Text(cp->LowCutEdit), "450");
  TypeInto(cp->HighCutEdit, L"30000h");
  EXPECT_EQ(channel->cutoffHigh, 24000u) << "clamped to the edit's top";
  EXPECT_EQ(Text(cp->HighCutEdit), "24000");
  TypeInto(cp->HighCutEdit, L"2800h");
  EXPECT_EQ(channel->cutoffHigh, 2800u);
  TypeInto(cp->AudioGainEdit, L"12");
  EXPECT_EQ(channel->audioGain, 12);
  EXPECT_EQ(Text(cp->AudioGainEdit), "12");
  TypeInto(cp->AudioGainEdit, L"99");
  EXPECT_EQ(channel->audioGain, 50) << "audio gain at most 50 dB";
  TypeInto(cp->AudioGainEdit, L"0");

  // The filter button switches the channel's audio filter, and its band on the audio page.
  const bool filter = channel->audioFilterEnabled;
  ClickOn(cp->FilterButton);
  EXPECT_NE(bool(channel->audioFilterEnabled), filter);
  EXPECT_EQ(cp->AudioFilterSelection->visible, bool(channel->audioFilterEnabled));
  ClickOn(cp->FilterButton);
  EXPECT_EQ(bool(channel->audioFilterEnabled), filter);

  // AGC on shows its readout; manual gain puts the gain edit in its place, and a typed
  // gain is taken.
  ClickOn(cp->AgcButton);
  EXPECT_EQ(channel->agcEnabled, 1);
  EXPECT_TRUE(cp->AgcGainLabel->IsVisible());
  ClickOn(cp->ManualButton);
  EXPECT_EQ(channel->agcEnabled, 0);
  EXPECT_TRUE(cp->GainEdit->IsVisible());
  EXPECT_FALSE(cp->AgcGainLabel->IsVisible());
  EXPECT_FALSE(cp->RefLevelEdit->IsEnabled()) << "the AGC's fields rest";
  TypeInto(cp->GainEdit, L"37");
  EXPECT_EQ(channel->manualGain, 37);
  ClickOn(cp->AgcButton);
  EXPECT_EQ(channel->agcEnabled, 1);
  EXPECT_FALSE(cp->GainEdit->IsVisible());
  EXPECT_TRUE(cp->AgcGainLabel->IsVisible());
  ClickOn(cp->AgcButton);
  EXPECT_TRUE(cp->AgcButton->checked) << "one of AGC and Manual is always checked";
  TypeInto(cp->RefLevelEdit, L"-30");
  EXPECT_EQ(channel->agcReference, -30);
  TypeInto(cp->MaxGainEdit, L"200");
  EXPECT_EQ(channel->maxAgcGain, 150) << "max. gain at most 150 dB";
  EXPECT_EQ(Text(cp->MaxGainEdit), "150");

  // The speed list: presets 0..2 fix their times; from "User 1" on they can be typed.
  ChooseInList(cp->AgcSpeedCombo, 3 - int(channel->agcSpeed));
  EXPECT_EQ(channel->agcSpeed, 3u);
  ASSERT_TRUE(cp->AttackEdit->IsEnabled());
  TypeInto(cp->AttackEdit, L"0.012");
  EXPECT_NEAR(channel->agcPresets[3].attack, 0.012, 1e-9);
  TypeInto(cp->DecayEdit, L"1.5");
  EXPECT_NEAR(channel->agcPresets[3].decay, 1.5, 1e-9);
  ChooseInList(cp->AgcSpeedCombo, -3);
  EXPECT_EQ(channel->agcSpeed, 0u);
  EXPECT_FALSE(cp->AttackEdit->IsEnabled());
  // The preset's times in the edits, in seconds with three decimals: Slow is 25 ms and 4 s.
  EXPECT_EQ(Text(cp->AttackEdit), "0.025");
  EXPECT_EQ(Text(cp->DecayEdit), "4.000");
  // Leave the channel as a new one has it.
  TypeInto(cp->RefLevelEdit, L"-10");
  TypeInto(cp->MaxGainEdit, L"100");
  ClickOn(cp->ManualButton);
  TypeInto(cp->GainEdit, L"0");
  ClickOn(cp->AgcButton);
}

}  // namespace
}  // namespace channel_test

// The channel panel's displays and keys under real input: the filter band dragged by its
// body and its edge, the audio filter's edges, the tool buttons with the hold traces and the
// smooth scroll to the channel, the keys of the selected channel, playback's page switch
// with its indicators, the wait animation of every resolution change, and the waterfall's
// live-resize mode.
#include <gtest/gtest.h>
#include <windows.h>

#include <math.h>

#include <string>
#include <vector>

#include "channel_input_support.h"
#include "displays/band_selection.h"
#include "displays/spectrum_indicator.h"
#include "test_support.h"

namespace channel_test {
namespace {

using ChannelActions = ChannelPanelInput;

// A frequency as the channel's fields show one of this size: in kHz with three decimals.
std::string KiloHertz(uint32_t hz) {
  char text[32];
  snprintf(text, sizeof text, "%u.%03u", hz / 1000, hz % 1000);
  return text;
}

// Hz per pixel of an unzoomed display, from the frequency geometry: the usable span over
// the plot's pixels less one.
double HzPerPixel(CtbSpectrumDataDisplay* d, double span) { return span / double(d->plot_width - 1); }

// Client x of a frequency offset from the centre of an unzoomed, unscrolled display.
int XOf(CtbSpectrumDataDisplay* d, double span, double offset) {
  return int((offset + span / 2) * (double(d->plot_width - 1) / span) + 0.5) + d->plot.left;
}

TEST_F(ChannelActions, DraggingTheFilterBandRetunesAndItsEdgeSetsTheBandwidth) {
  CtbSpectrumDisplay* d = cp->SpectrumDisplay;
  const double span = double(channel->ddc2Bandwidth);
  const double h = HzPerPixel(d, span);
  const int32_t shift0 = channel->demShift;
  const uint32_t width0 = channel->demBandwidth;
  const uint32_t tuned0 = cp->TunedFrequency();
  const int y = (d->plot.top + d->plot.bottom) / 2;
  // The tuning line, grabbed and moved 40 pixels: the shift moves by 40 pixels' worth.
  const int line = XOf(d, span, shift0);
  Drag(PlotPoint(d, line, y), PlotPoint(d, line + 40, y));
  const double want = 40 * h + shift0;
  EXPECT_NEAR(channel->demShift, want, 1.0) << "the shift moves by 40 pixels of " << h << " Hz";
  EXPECT_NEAR(double(cp->TunedFrequency()), tuned0 + 40 * h, 1.0);
  EXPECT_EQ(Text(cp->FrequencyEdit), KiloHertz(cp->TunedFrequency())) << "the frequency field follows";
  EXPECT_NEAR(cp->SpectrumFilterSelection->frequency, channel->demShift, 1.0) << "the band goes with it";
  EXPECT_NEAR(cp->SpectrumTuneSelection->frequency, channel->demShift, 1.0);
  // A click inside the band, away from its lines, tunes to the middle of that column:
  // C - S/2 + (x - plot left + 0.5) h, truncated (unzoomed, unscrolled).
  const int inside = XOf(d, span, channel->demShift - double(width0) / 4);
  PointerTo(PlotPoint(d, inside, y));
  ui::Button(true, true);
  ui::Pump(40);
  ui::Button(true, false);
  ui::Settle();
  const double clicked = -span / 2 + (inside - d->plot.left + 0.5) * h + 1e-10;
  EXPECT_EQ(channel->demShift, int32_t(floor(clicked))) << "a click in the band tunes there";

  // The upper edge 15 pixels to the right widens the band by twice that (both edges move).
  const int32_t shift1 = channel->demShift;
  const int edge = XOf(d, span, shift1 + double(width0) / 2);
  ui::Pump(100);
  Drag(PlotPoint(d, edge, y), PlotPoint(d, edge + 15, y), 3);
  const double wider = std::min(double(width0) + 2 * 15 * h, double(channel->widestBandwidth));
  EXPECT_NEAR(double(channel->demBandwidth), wider, 4 * h + 2) << "from " << width0;
  EXPECT_EQ(Text(cp->BandwidthEdit), KiloHertz(channel->demBandwidth)) << "the bandwidth field follows";
  EXPECT_EQ(cp->SpectrumFilterSelection->width, channel->demBandwidth);
  EXPECT_EQ(channel->demShift, shift1) << "an edge drag keeps the centre";
  // Back as the case found it.
  ASSERT_TRUE(channel->SetDemodulatorBandwidth(width0));
  ASSERT_TRUE(channel->SetFrequency(1000000));
}

TEST_F(ChannelActions, AudioFilterEdgesDragWithinTheAudioBand) {
  ClickOn(cp->AudioTabButton);
  if (!channel->audioFilterEnabled) {
    ASSERT_TRUE(channel->SetAudioFilterEnabled(true));
  }
  ASSERT_TRUE(channel->SetAudioFilterParams(1000, 4000, channel->deemphasis));
  ui::Painted(2000);
  ASSERT_TRUE(cp->AudioFilterSelection->visible);
  CtbSpectrumDisplay* d = cp->AudioSpectrumDisplay;
  // The audio display spans 0 .. 24,000 Hz around 12,000.
  const double span = 24000, h = HzPerPixel(d, span);
  const int y = (d->plot.top + d->plot.bottom) / 2;
  const int high_x = XOf(d, span, 4000 - 12000);
  Drag(PlotPoint(d, high_x, y), PlotPoint(d, high_x + 20, y), 1);
  // Placement 3, upper edge: high = low + ceil(dx h) + width, from the press.
  EXPECT_NEAR(double(channel->cutoffHigh), 4000 + ceil(20 * h), 2 * h) << "h " << h;
  EXPECT_EQ(channel->cutoffLow, 1000u);
  EXPECT_EQ(cp->HighCutEdit->value, int64_t(channel->cutoffHigh)) << "the settings field follows";
  // The lower edge dragged far left stops at 0 Hz.
  const int low_x = XOf(d, span, 1000 - 12000);
  Drag(PlotPoint(d, low_x, y), PlotPoint(d, d->plot.left - 30, y));
  EXPECT_EQ(channel->cutoffLow, 0u);
  EXPECT_EQ(cp->LowCutEdit->value, 0);
  // A click into the audio spectrum selects the channel and tunes nothing.
  am->ChannelPanels[1]->Select(true);
  ASSERT_FALSE(cp->Selected);
  const int32_t shift = channel->demShift;
  const uint32_t tuned = cp->TunedFrequency();
  PointerTo(PlotPoint(d, d->plot.left + d->plot_width * 3 / 4, y));
  ui::Button(true, true);
  ui::Pump(40);
  ui::Button(true, false);
  ui::Settle();
  EXPECT_TRUE(cp->Selected);
  EXPECT_EQ(channel->demShift, shift);
  EXPECT_EQ(cp->TunedFrequency(), tuned);
  ClickOn(cp->SettingsTabButton);
  EXPECT_EQ(atof(Text(cp->LowCutEdit).c_str()), 0.0) << Text(cp->LowCutEdit);
  ASSERT_TRUE(channel->SetAudioFilterParams(300, 3000, channel->deemphasis));
  ASSERT_TRUE(channel->SetAudioFilterEnabled(false));
}

// Once spectra came, per bin: minimum <= average <= maximum, and the holds spread apart
// in at least the given share of the bins (where the demo's noise moves).
void ExpectHoldsAroundTheAverage(CtbSpectrumDisplay* d, CtbSpectrumTrace* hi, CtbSpectrumTrace* lo,
                                 CtbSpectrumTrace* mid, int spread_share) {
  ASSERT_TRUE(ui::PumpUntil(
      [&] {
        d->LockTraces();
        const bool full = hi->count > 0 && lo->count > 0;
        d->UnlockTraces();
        return full;
      },
      5000));
  ui::Pump(500);
  d->LockTraces();
  ASSERT_EQ(hi->count, mid->count);
  ASSERT_EQ(lo->count, mid->count);
  int ordered = 0, spread = 0;
  for (int k = 0; k < mid->count; ++k) {
    ordered += lo->values[k] <= mid->values[k] + 0.2f && mid->values[k] <= hi->values[k] + 0.2f;
    spread += hi->values[k] - lo->values[k] > 0.5f;
  }
  const int bins = mid->count;
  d->UnlockTraces();
  // The three traces are handed over one after another, so a bin may be read between two
  // spectra: nearly all, not all, need be in order.
  EXPECT_GE(ordered, bins * 99 / 100) << "min <= average <= max (to the 1/8-dB steps kept)";
  EXPECT_GT(spread, bins / spread_share) << "the holds spread apart";
}

// Zoom by 2.5 and back, the hold buttons enabled by averaging and their traces, the smooth
// scroll to the channel's band, and the waterfall's own tools.
TEST_F(ChannelActions, ToolButtonsZoomScrollAndHoldTraces) {
  ClickOn(cp->ToolsButton);
  CtbSpectrumDisplay* d = cp->SpectrumDisplay;
  EXPECT_FALSE(cp->ZoomOutButton->IsEnabled()) << "unzoomed";
  EXPECT_FALSE(cp->MaxHoldButton->IsEnabled()) << "no averaging yet";
  ClickOn(cp->ZoomInButton);
  ui::PumpUntil([&] { return d->zoom == d->zoom_target; }, 3000);
  EXPECT_DOUBLE_EQ(d->zoom_target, 2.5);
  EXPECT_TRUE(cp->ZoomOutButton->IsEnabled());
  EXPECT_TRUE(cp->ScrollToChannelButton->IsEnabled());
  EXPECT_DOUBLE_EQ(cp->Waterfall->zoom_target, 1.0) << "the hidden page keeps its zoom";

  // A click near the right end of the zoomed view tunes there; the scroll then goes to
  // the channel in steps of a fifth.
  const double span = double(channel->ddc2Bandwidth);
  const int x = d->plot.left + d->plot_width * 9 / 10, y = (d->plot.top + d->plot.bottom) / 2;
  PointerTo(PlotPoint(d, x, y));
  ui::Button(true, true);
  ui::Pump(40);
  ui::Button(true, false);
  ui::Settle();
  const double h = span / double(d->total_width - 1);
  const int32_t shift = int32_t(floor(-span / 2 + (x - d->plot.left + d->scroll_offset + 0.5) * h + 1e-10));
  ASSERT_EQ(channel->demShift, shift) << "the click tuned to its column";
  ui::Pump(100);
  const double p = double(d->total_width - 1) / span;
  int64_t target = int64_t((span / 2 + shift) * p - d->plot_width / 2);
  target = std::max<int64_t>(0, std::min<int64_t>(target, d->total_width - d->plot_width));
  const double start = d->scroll_offset;
  ASSERT_GT(fabs(double(target) - start), 20.0);
  std::vector<double> seen;
  PressAndRelease(cp->ScrollToChannelButton);
  ui::PumpUntil(
      [&] {
        if (seen.empty() || seen.back() != d->scroll_offset) seen.push_back(d->scroll_offset);
        return d->scroll_offset == double(target);
      },
      3000);
  EXPECT_EQ(d->scroll_offset, double(target));
  int between = 0;
  for (double s : seen) between += (s - start) * (double(target) - s) > 0;
  EXPECT_GE(between, 2) << "the view passed through steps on its way";
  // On the screen, the band's centre column is in the middle of the plot.
  EXPECT_NEAR(cp->SpectrumTuneSelection->left + 1, d->plot.left + d->plot_width / 2, 3);

  ClickOn(cp->ZoomResetButton);
  ui::PumpUntil([&] { return d->zoom == 1.0; }, 3000);
  EXPECT_FALSE(cp->ZoomResetButton->IsEnabled());
  // On the audio page the scroll to the channel stays disabled, zoomed or not.
  ClickOn(cp->AudioTabButton);
  EXPECT_TRUE(cp->ScrollToChannelButton->IsVisible());
  ClickOn(cp->ZoomInButton);
  EXPECT_DOUBLE_EQ(cp->AudioSpectrumDisplay->zoom_target, 2.5);
  EXPECT_TRUE(cp->ZoomOutButton->IsEnabled());
  EXPECT_FALSE(cp->ScrollToChannelButton->IsEnabled());
  ClickOn(cp->ZoomOutButton);
  EXPECT_DOUBLE_EQ(cp->AudioSpectrumDisplay->zoom_target, 1.0) << "2.5 x 0.4";
  ClickOn(cp->SpectrumTabButton);

  // Averaging of 1.0 s enables the hold buttons once its 70-ms timer ran.
  TypeInto(cp->SpectrumAvgEdit, L"1.0");
  ASSERT_TRUE(ui::PumpUntil([&] { return cp->MaxHoldButton->IsEnabled(); }, 2000));
  // One AM block is 51 ms: 1,000 ms take (1000 + 50) / 51 = 20 spectra.
  EXPECT_EQ(cp->SpectrumStatistics.window_length, 20);
  EXPECT_TRUE(cp->SpectrumLiveTrace->visible);
  ClickOn(cp->MaxHoldButton);
  EXPECT_TRUE(cp->SpectrumMaxShown.load());
  EXPECT_TRUE(cp->SpectrumMaxTrace->visible);
  ClickOn(cp->MinHoldButton);
  EXPECT_TRUE(cp->SpectrumMinTrace->visible);
  ExpectHoldsAroundTheAverage(d, cp->SpectrumMaxTrace, cp->SpectrumMinTrace, cp->SpectrumTrace, 2);
  ClickOn(cp->AudioTabButton);
  EXPECT_FALSE(cp->MaxHoldButton->checked) << "the audio page has holds of its own";
  // The audio spectrum's: one audio block is 2,432 frames at 48 kHz, 50 ms, so 1.0 s takes
  // (1000 + 49) / 50 = 20 spectra.
  TypeInto(cp->AudioAvgEdit, L"1.0");
  ASSERT_TRUE(ui::PumpUntil([&] { return cp->MaxHoldButton->IsEnabled(); }, 2000));
  EXPECT_EQ(cp->AudioStatistics.window_length, 20);
  ClickOn(cp->MaxHoldButton);
  ClickOn(cp->MinHoldButton);
  EXPECT_TRUE(cp->AudioMaxTrace->visible);
  EXPECT_TRUE(cp->AudioMinTrace->visible);
  // Above the demodulated band the audio spectrum lies at its floor: an eighth of the bins.
  ExpectHoldsAroundTheAverage(cp->AudioSpectrumDisplay, cp->AudioMaxTrace, cp->AudioMinTrace, cp->AudioTrace, 8);
  ClickOn(cp->MaxHoldButton);
  ClickOn(cp->MinHoldButton);
  TypeInto(cp->AudioAvgEdit, L"0");
  ASSERT_TRUE(ui::PumpUntil([&] { return !cp->MaxHoldButton->IsEnabled(); }, 2000));
  ClickOn(cp->SpectrumTabButton);
  EXPECT_TRUE(cp->MaxHoldButton->checked);
  ClickOn(cp->MaxHoldButton);
  ClickOn(cp->MinHoldButton);
  EXPECT_FALSE(cp->SpectrumMaxTrace->visible);
  TypeInto(cp->SpectrumAvgEdit, L"0");
  ASSERT_TRUE(ui::PumpUntil([&] { return !cp->MaxHoldButton->IsEnabled(); }, 2000));
  EXPECT_FALSE(cp->SpectrumLiveTrace->visible);

  // The waterfall's tools.
  ClickOn(cp->WaterfallTabButton);
  CtbWaterfall* w = cp->Waterfall;
  const int direction = w->direction;
  ClickOn(cp->DirectionButton);
  EXPECT_EQ(w->direction, 1 - direction);
  ClickOn(cp->DirectionButton);
  EXPECT_EQ(w->direction, direction);
  ClickOn(cp->FreezeButton);
  EXPECT_TRUE(w->frozen);
  ClickOn(cp->FreezeButton);
  EXPECT_FALSE(w->frozen);
  const bool shown = cp->SelectionVisibleButton->checked;
  ClickOn(cp->SelectionVisibleButton);
  EXPECT_EQ(w->selection_mode, shown ? 2 : 0);
  ClickOn(cp->SelectionVisibleButton);
  EXPECT_EQ(w->selection_mode, shown ? 0 : 2);
  ASSERT_TRUE(ui::PumpUntil([&] { return w->live.count > 30; }, 5000));
  const int rows = w->live.count;
  PressAndRelease(cp->ClearWaterfallButton);
  EXPECT_TRUE(ui::PumpUntil([&] { return w->live.count < rows / 2; }, 2000)) << "cleared: " << w->live.count;
  ClickOn(cp->ToolsButton);
}

// The shortcut keys of the selected channel, with the default table: Enter switches it,
// Space expands, Ctrl+D walks the pages, Ctrl+B and Ctrl+Shift+B widen and narrow by 1 kHz,
// comma, full stop and slash step by 5, 6 and 10 kHz (Shift: down), Ctrl+M mutes,
// Ctrl+L and Ctrl+Shift+L switch the squelch, H and Shift+H move its level, the arrows step
// by 1 kHz, and a digit starts a new frequency.
TEST_F(ChannelActions, KeysOfTheSelectedChannel) {
  host->Front();
  ASSERT_TRUE(ui::PumpUntil([&] { return panel->SelectedChannel == cp; }, 2000));
  const uint32_t f0 = cp->TunedFrequency();
  struct Step {
    const char* what;
    std::vector<WORD> modifiers;
    WORD key;
    int64_t change;
  } steps[] = {
      {"comma: 5 kHz up", {}, VK_OEM_COMMA, 5000},     {"Shift+comma: 5 kHz down", {VK_SHIFT}, VK_OEM_COMMA, -5000},
      {"stop: 6 kHz up", {}, VK_OEM_PERIOD, 6000},     {"Shift+stop: 6 kHz down", {VK_SHIFT}, VK_OEM_PERIOD, -6000},
      {"slash: 10 kHz up", {}, VK_OEM_2, 10000},       {"Shift+slash: 10 kHz down", {VK_SHIFT}, VK_OEM_2, -10000},
      {"Up: 1 kHz up", {}, VK_UP, 1000},               {"Down: 1 kHz down", {}, VK_DOWN, -1000},
  };
  int64_t f = f0;
  for (const Step& s : steps) {
    ui::Chord(s.modifiers, s.key);
    f += s.change;
    EXPECT_TRUE(ui::PumpUntil([&] { return cp->TunedFrequency() == uint32_t(f); }, 2000))
        << s.what << ": " << cp->TunedFrequency() << " for " << f;
    EXPECT_EQ(Text(cp->FrequencyEdit), KiloHertz(uint32_t(f))) << s.what;
  }
  const uint32_t b0 = channel->demBandwidth;
  ui::Chord({VK_CONTROL}, 'B');
  EXPECT_TRUE(ui::PumpUntil([&] { return channel->demBandwidth == b0 + 1000; }, 2000)) << channel->demBandwidth;
  ui::Chord({VK_CONTROL, VK_SHIFT}, 'B');
  EXPECT_TRUE(ui::PumpUntil([&] { return channel->demBandwidth == b0; }, 2000)) << channel->demBandwidth;
  EXPECT_EQ(Text(cp->BandwidthEdit), KiloHertz(b0));

  ui::Chord({VK_CONTROL}, 'M');
  EXPECT_TRUE(cp->VolumeControl->muted);
  EXPECT_EQ(channel->channelVolume, 0u);
  ui::Chord({VK_CONTROL}, 'M');
  EXPECT_FALSE(cp->VolumeControl->muted);
  EXPECT_EQ(channel->channelVolume, cp->VolumeControl->level);

  ui::Chord({VK_CONTROL}, 'L');
  EXPECT_TRUE(cp->SquelchButton->checked);
  EXPECT_TRUE(cp->SquelchLevelEdit->IsEnabled());
  const int64_t level = cp->SquelchLevelEdit->value;
  ui::Tap('H');
  EXPECT_EQ(cp->SquelchLevelEdit->value, level + 1);
  ui::Chord({VK_SHIFT}, 'H');
  ui::Chord({VK_SHIFT}, 'H');
  EXPECT_EQ(cp->SquelchLevelEdit->value, level - 1);
  // The squelch word: 3 in the low half while on, the level in the high half.
  EXPECT_EQ(channel->squelchSettings & 0xFFFF, 3u);
  EXPECT_EQ(int16_t(channel->squelchSettings >> 16), level - 1);
  ui::Chord({VK_CONTROL, VK_SHIFT}, 'L');
  EXPECT_FALSE(cp->SquelchButton->checked);
  EXPECT_EQ(channel->squelchSettings & 0xFFFF, 0u);
  ui::Chord({VK_SHIFT}, 'H');  // back to the level the case found
  ui::Tap('H');
  ui::Tap('H');

  ui::Chord({VK_CONTROL}, 'D');
  EXPECT_EQ(cp->View, 1);
  ui::Chord({VK_CONTROL}, 'D');
  EXPECT_EQ(cp->View, 2);
  ui::Chord({VK_CONTROL}, 'D');
  EXPECT_EQ(cp->View, 0);

  ui::Tap(VK_SPACE);
  EXPECT_FALSE(cp->Expanded);
  ui::Tap(VK_SPACE);
  EXPECT_TRUE(cp->Expanded);

  // A digit empties the frequency field and starts a new frequency there.
  host->Front();
  ui::Tap('9');
  ASSERT_TRUE(ui::PumpUntil([&] { return GetFocus() == cp->FrequencyEdit->window; }, 2000));
  EXPECT_EQ(Text(cp->FrequencyEdit), "9");
  ui::TypeText(L"55k");
  ui::Tap(VK_RETURN);
  EXPECT_TRUE(ui::PumpUntil([&] { return cp->TunedFrequency() == 955000u; }, 2000)) << cp->TunedFrequency();

  host->Front();
  ui::Tap(VK_RETURN);
  EXPECT_TRUE(ui::PumpUntil([&] { return channel->enabled == 0; }, 2000)) << "Enter switches the channel off";
  EXPECT_FALSE(cp->EnableButton->checked);
  ui::Tap(VK_RETURN);
  EXPECT_TRUE(ui::PumpUntil([&] { return channel->running != 0; }, 3000));
}

// Playback shows the audio page with both indicators blinking "Playback"; the spectrum and
// waterfall tabs rest until it stops, and then the page shown before comes back.
TEST_F(ChannelActions, PlaybackShowsTheAudioPageWithItsIndicators) {
  const std::string folder = rcv_test::ScratchFolder("channel_playback");
  const std::string path = folder + "take.wav";
  ClickOn(cp->RecButton);
  ASSERT_TRUE(cp->RecorderPanel->IsVisible());
  cp->RecorderPanel->FileEdit->SetTextChars(path.c_str());
  ClickOn(cp->WaterfallTabButton);
  host->Front();
  // Ctrl+' records, ' stops, Shift+' plays (the default keys).
  ui::Chord({VK_CONTROL}, VK_OEM_7);
  ASSERT_TRUE(ui::PumpUntil([&] { return cp->SpectrumIndicator->visible; }, 4000)) << "recording";
  EXPECT_STREQ(cp->IndicatorText, "Recording");
  ui::Pump(1500);
  ui::Tap(VK_OEM_7);
  ASSERT_TRUE(ui::PumpUntil([&] { return !cp->SpectrumIndicator->visible; }, 4000)) << "stopped";
  ASSERT_TRUE(rcv_test::FileExists(path));
  EXPECT_EQ(cp->View, 1) << "recording leaves the page";

  ui::Chord({VK_SHIFT}, VK_OEM_7);
  ASSERT_TRUE(ui::PumpUntil([&] { return cp->View == 2; }, 4000)) << "playback shows the audio page";
  EXPECT_STREQ(cp->IndicatorText, "Playback");
  EXPECT_TRUE(cp->AudioIndicator->visible);
  EXPECT_TRUE(cp->SpectrumIndicator->visible);
  EXPECT_FALSE(cp->SpectrumTabButton->IsEnabled());
  EXPECT_FALSE(cp->WaterfallTabButton->IsEnabled());
  EXPECT_TRUE(cp->SettingsTabButton->IsEnabled());
  EXPECT_TRUE(bool(IsWindowVisible(cp->AudioSpectrumDisplay->window)));
  ClickOn(cp->SpectrumTabButton);
  EXPECT_EQ(cp->View, 2) << "the spectrum tab rests during playback";
  // The indicator box on the screen: at the plot's top-left corner, 60 x 15, in the
  // indicator's colour during its shown phase.
  CtbSpectrumDisplay* a = cp->AudioSpectrumDisplay;
  CtbSpectrumIndicator* i = cp->AudioIndicator;
  // Points along the box's top rows; the box is in its colours while shown, and the plot's
  // field is back there once playback stopped and the traces were dropped.
  auto box_points = [&](const halvex_test::RootScreenshot& shot) {
    const COLORREF field = COLORREF(a->GetStyleValue(1));
    int hits = 0;
    for (int dx = 10; dx < 50; dx += 4) {
      const POINT pt = PlotPoint(a, i->left + dx, i->top + 2);
      const COLORREF c = shot.Pixel(pt.x, pt.y);
      hits += c != field && c != CLR_INVALID;
    }
    return hits;
  };
  halvex_test::RootScreenshot shot;
  bool seen = false;
  for (int tries = 0; tries < 6 && !seen; ++tries) {
    ui::Painted(1000);
    ASSERT_EQ(shot.Take("channel_playback_indicator.png"), "");
    seen = box_points(shot) == 10;
  }
  EXPECT_TRUE(seen) << "the indicator box over the plot's corner";
  EXPECT_GE(i->left, a->plot.left);
  EXPECT_GE(i->top, a->plot.top);
  ClickOn(cp->RecorderPanel->StopButton);
  ASSERT_TRUE(ui::PumpUntil([&] { return cp->View == 1; }, 4000)) << "the page before playback comes back";
  ClickOn(cp->AudioTabButton);
  ui::Painted(1000);
  halvex_test::RootScreenshot after;
  ASSERT_EQ(after.Take("channel_playback_stopped.png"), "");
  EXPECT_LE(box_points(after), 2) << "no box once playback stopped";
  ClickOn(cp->WaterfallTabButton);
  EXPECT_TRUE(cp->SpectrumTabButton->IsEnabled());
  EXPECT_TRUE(cp->WaterfallTabButton->IsEnabled());
  EXPECT_FALSE(cp->AudioIndicator->visible);
  EXPECT_FALSE(cp->SpectrumIndicator->visible);
  ClickOn(cp->RecButton);
}

// Each resolution chosen in the RBW list starts the displays' wait animation for the
// length of one transform, 1000 x (1024 << i) / R ms; its dots step every ninth of it.
TEST_F(ChannelActions, EveryResolutionChangeStartsTheWaitAnimation) {
  CtbSpectrumDisplay* d = cp->SpectrumDisplay;
  const double rate = channel->ddc2SampleRate;
  const int from = cp->SpectrumRbwCombo->selected_index;
  // The finest resolutions: transforms long enough (150 ms at least) to animate.
  bool pictured = false;
  for (int index : {5, 4}) {
    SCOPED_TRACE(index);
    const double period = 1000.0 * double(1024 << index) / rate;
    ASSERT_GE(period, 150.0);
    ChooseInList(cp->SpectrumRbwCombo, index - cp->SpectrumRbwCombo->selected_index);
    ASSERT_EQ(channel->spectrumResolution, uint32_t(index));
    EXPECT_TRUE(d->wait_animation_running);
    EXPECT_TRUE(cp->Waterfall->wait_animation_running);
    if (!pictured) {
      // On the screen: eight rounded squares 12 pixels apart in the middle of the plot, the
      // first min(step, 8) filled 10 x 10 in appearance value 2, the others 6 x 6 in value 2
      // blended 80/255 over value 1.
      ui::Painted(500);
      halvex_test::RootScreenshot shot;
      ASSERT_EQ(shot.Take("channel_wait_animation.png"), "");
      if (d->wait_animation_running) {
        pictured = true;
        const COLORREF on = COLORREF(d->GetStyleValue(2)), field = COLORREF(d->GetStyleValue(1));
        auto mix = [&](int sh) { return ((((on >> sh) & 0xFF) * 80 + ((field >> sh) & 0xFF) * 175) >> 8) << sh; };
        const COLORREF dim = mix(0) | mix(8) | mix(16);
        const int left = d->plot.left + (d->plot_width - 94) / 2, top = d->plot.top + (d->plot_height - 10) / 2;
        int filled = 0, empty = 0;
        for (int k = 0; k < 8; ++k) {
          const POINT pt = PlotPoint(d, left + 12 * k + 5, top + 5);
          const COLORREF c = shot.Pixel(pt.x, pt.y);
          filled += c == on;
          empty += c == dim;
          // Between two squares, the field.
          const POINT gap = PlotPoint(d, left + 12 * k + 11, top + 5);
          EXPECT_EQ(shot.Pixel(gap.x, gap.y), field) << "gap after square " << k;
        }
        EXPECT_EQ(filled + empty, 8) << filled << " filled, " << empty << " open";
        EXPECT_GE(filled, 1);
      }
    }
    // The steps advance by the timer.
    const int step0 = d->wait_step;
    EXPECT_TRUE(ui::PumpUntil([&] { return !d->wait_animation_running || d->wait_step >= step0 + 2; }, 4000));
    // New data end it.
    EXPECT_TRUE(ui::PumpUntil([&] { return !d->wait_animation_running; }, int(period * 6) + 3000));
  }
  EXPECT_TRUE(pictured) << "the animation outlasted a picture of the screen";
  ChooseInList(cp->SpectrumRbwCombo, from - cp->SpectrumRbwCombo->selected_index);
  EXPECT_EQ(channel->spectrumResolution, uint32_t(from));
  ASSERT_TRUE(ui::PumpUntil([&] { return !d->wait_animation_running; }, 5000));

}

// Dragging the ranges' splitter resizes the waterfall: it shows the resize dots while the
// width changes and renders again 300 ms after the last change; the tools button's own
// resize does not enter that mode.
TEST_F(ChannelActions, WaterfallShowsLiveResizeWhileTheSplitterMoves) {
  ClickOn(cp->WaterfallTabButton);
  CtbWaterfall* w = cp->Waterfall;
  ASSERT_TRUE(ui::PumpUntil([&] { return w->live.count > 5; }, 5000));
  const int wide = w->plot_width;
  PressAndRelease(cp->ToolsButton);
  EXPECT_FALSE(ui::PumpUntil([&] { return w->resize_mode; }, 400)) << "the tools button resizes without the animation";
  ASSERT_TRUE(cp->ToolsButton->checked);
  EXPECT_EQ(w->plot_width, wide - 23) << "the page area lost the tool column";
  bool entered = false;
  ClickOn(cp->ToolsButton);
  ui::Pump(400);
  ASSERT_FALSE(w->resize_mode);

  // At the screen's full width the ranges share 15 pixels: the splitter moves within them.
  const int screen = GetSystemMetrics(SM_CXSCREEN);
  host->SetBounds(0, 0, screen, kClientHeight);
  panel->SetBounds(0, 0, screen, kClientHeight);
  struct Restore {
    ~Restore() {
      host->SetBounds(0, 0, kClientWidth, kClientHeight);
      panel->SetBounds(0, 0, kClientWidth, kClientHeight);
      ui::PumpUntil([&] { return !w->resize_mode; }, 3000);
    }
    ui::Host* host;
    CtbReceiverPanel* panel;
    CtbWaterfall* w;
  } restore{host, panel, w};
  ui::PumpUntil([&] { return !w->resize_mode; }, 3000);
  ui::Painted(2000);
  const RECT s = panel->SplitterRect;
  const POINT from = ScreenOf(panel, (s.left + s.right) / 2, 300);
  const int width0 = w->plot_width;
  PointerTo(from);
  ui::Button(true, true);
  ui::Settle();
  DWORD last_change = 0;
  int dots = 0, last_dot = -1, last_width = width0;
  for (int i = 1; i <= 6; ++i) {
    // The width changes after the move is sent, inside the panels' layout of it: the
    // sending time bounds the change from below.
    const DWORD sent = GetTickCount();
    ui::MouseTo(from.x - 2 * i, from.y);
    const DWORD until = sent + 150;
    ui::PumpUntil(
        [&] {
          if (w->plot_width != last_width) last_width = w->plot_width, last_change = sent;
          if (w->resize_mode) {
            entered = true;
            if (w->dot_index != last_dot) ++dots, last_dot = w->dot_index;
          }
          return GetTickCount() > until;
        },
        1000);
  }
  EXPECT_TRUE(entered) << "the waterfall went into resize mode";
  EXPECT_GE(dots, 3) << "its dots stepped by the 40-ms timer";
  EXPECT_LT(w->plot_width, width0);
  ui::Button(true, false);
  ASSERT_TRUE(ui::PumpUntil([&] { return !w->resize_mode; }, 3000));
  const DWORD lasted = GetTickCount() - last_change;
  EXPECT_GE(lasted, 295u) << "300 ms after the last change of width";
  EXPECT_LE(lasted, 300u + 600u) << "and not much later";

  // Held once more and moved: on the screen, the plot in the background colour and eight
  // dots 12 pixels apart in its middle, the current one 10 x 10 in the text colour, the
  // others smaller and blended toward the background.
  const RECT held = panel->SplitterRect;
  const POINT grip = ScreenOf(panel, (held.left + held.right) / 2, 300);
  PointerTo(grip);
  ui::Button(true, true);
  ui::Settle();
  // The panels' layout of one move can outlast the mode's 300 ms on a loaded machine, so
  // nothing else is dispatched once the width changed: the waterfall paints at once, the
  // window goes to the display (a look at the queue), and the picture is taken before the
  // end timer can be handled.
  const int before = w->plot_width;
  ui::MouseTo(grip.x + 6, grip.y);
  ASSERT_TRUE(ui::PumpUntil([&] { return w->plot_width != before; }, 1000));
  ASSERT_TRUE(w->resize_mode);
  UpdateWindow(w->window);
  MSG look;
  PeekMessageA(&look, nullptr, 0, 0, PM_NOREMOVE);
  halvex_test::RootScreenshot shot;
  ASSERT_EQ(shot.Take("channel_waterfall_resizing.png"), "");
  const COLORREF text = w->GetTextColor(), back = w->GetTextBackColor();
  const int left = w->plot.left + (w->plot_width - 94) / 2, top = w->plot.top + (w->plot_height - 10) / 2;
  int current = 0, dimmer = 0;
  for (int k = 0; k < 8; ++k) {
    const POINT c = PlotPoint(w, left + 12 * k + 5, top + 5);
    const COLORREF px = shot.Pixel(c.x, c.y);
    current += px == text;
    dimmer += px != text && px != back;
    const POINT gap = PlotPoint(w, left + 12 * k + 11, top + 5);
    EXPECT_EQ(shot.Pixel(gap.x, gap.y), back) << "between dots " << k << " and " << k + 1;
  }
  EXPECT_EQ(current, 1) << "one dot is the current one";
  EXPECT_EQ(dimmer, 7);
  const POINT corner = PlotPoint(w, w->plot.left + 10, w->plot.top + 10);
  EXPECT_EQ(shot.Pixel(corner.x, corner.y), back) << "no rows drawn while resizing";
  ui::Button(true, false);
  EXPECT_TRUE(ui::PumpUntil([&] { return !w->resize_mode; }, 3000));
}

}  // namespace
}  // namespace channel_test

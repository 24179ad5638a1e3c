// What the channel panel does on the operator's behalf: clicks, value changes, display
// drags and clicks, markers, keyboard actions and the averaging timers.
#include "panels/channel_panel.h"
#include "panels/panel_geometry.h"
#include "panels/range_panel.h"
#include "panels/recorder_panel.h"
#include "panels/rtp_settings_window.h"
#include "panels/rx_button.h"
#include "receiver/receiver.h"
#include "receiver/receiver_channel.h"
#include "receiver/receiver_range.h"
#include "services/app_context.h"
#include "services/palette.h"

// Turns clicks, edits, drags on the displays and keyboard actions into channel settings. A typical
// handler returns while UpdateDepth is raised or no device is present, limits the value, compares
// it with the channel's, and on a difference stores it and calls the matching Apply method; others
// leave the work to a setter of the channel. Controls are brought back into line by
// OnChannelEvent. Averaging takes a detour through short timers, and markers are mirrored between
// spectrum and waterfall under MarkerSyncDepth.
void CtbChannelPanel::Select(bool value) {
  if (Selected == value) return;
  // The range panel is told while Selected is still false, and it is not told about a deselection.
  if (value) RangePanel->SelectChannel(this);
  Selected = value;
  Invalidate();
  if (RxButton && bool(RxButton->checked) != value) RxButton->SetChecked(value ? 1 : 0, false);
  UpdateSelectionLook();
}

// The selected channel's band is drawn at twice the opacity (0xA0 against 0x50), in front, and
// with a centre line and centre button that the others lack.
void CtbChannelPanel::UpdateSelectionLook() {
  if (RangeSpectrumSelection) {
    if (Selected) {
      RangeSpectrumSelection->SetOpacity(0xA0);
      RangeSpectrumSelection->display->BringSelectionToFront(RangeSpectrumSelection);
      RangeSpectrumSelection->SetLines(kLineCentre);
      RangeSpectrumSelection->centre_button = 1;
    } else {
      RangeSpectrumSelection->SetOpacity(0x50);
      RangeSpectrumSelection->SetLines(0);
      RangeSpectrumSelection->centre_button = 0;
    }
  }
  if (RangeTuneSelection) {
    // The tune mark needs a channel that is both selected and enabled, so a change of either has
    // to come through here.
    RangeTuneSelection->SetVisible(Selected && Channel && Channel->enabled);
    if (Selected) RangeTuneSelection->display->BringSelectionToFront(RangeTuneSelection);
  }
}

void CtbChannelPanel::OnLButtonDown(uint32_t keys, int x, int y) {
  CtbComponent::OnLButtonDown(keys, x, y);
  Select(true);
}

// Views 0 to 2 each have a display and the settings view has none, so callers must cope with null.
CtbSpectrumDataDisplay* CtbChannelPanel::PageDisplay() const {
  switch (View) {
    case 0: return SpectrumDisplay;
    case 1: return Waterfall;
    case 2: return AudioSpectrumDisplay;
    default: return nullptr;
  }
}

// The factors used by the callers, 2.5 and 0.4, multiply to 1, so one step in and one step out
// cancel. The waterfall steps from its zoom target, the spectrum from its present zoom. The cast
// holds because PageDisplay returns either the waterfall or a spectrum display.
static void ZoomBy(CtbSpectrumDataDisplay* d, CtbWaterfall* w, double factor, bool absolute) {
  if (!d) return;
  if (d == w) w->SetZoom(absolute ? factor : w->zoom_target * factor);
  else {
    auto* s = static_cast<CtbSpectrumDisplay*>(d);
    s->SetZoom(absolute ? factor : s->zoom * factor);
  }
}

void CtbChannelPanel::OnButtonClick(TmyControl* sender) {
  Select(true);
  CtbReceiverChannel* c = Channel;
  const bool device = c && c->device;
  if (sender == EnableButton) {
    if (!c) return;
    // The button has changed its check by now, so its state is what the operator wants.
    const bool on = EnableButton->checked;
    if (bool(c->enabled) != on) {
      c->enabled = on;
      if (on) c->Start();
      else c->Stop();
    }
    // Called directly so that the receiver's state is considered as well: an enabled channel is
    // stopped there if the receiver is closed or has no power.
    OnChannelEvent(c, kChannelEventEnabled);
  } else if (sender == ExpandButton) {
    SetExpanded(!Expanded);
  } else if (sender == SpectrumTabButton || sender == WaterfallTabButton || sender == AudioTabButton ||
             sender == SettingsTabButton) {
    SetView(sender == SpectrumTabButton ? 0 : sender == WaterfallTabButton ? 1 : sender == AudioTabButton ? 2 : 3);
  } else if (sender == SquelchButton) {
    ApplySquelch();
  } else if (sender == RecButton) {
    ShowRecorder(RecButton->checked != 0);
  } else if (sender == ToolsButton) {
    CtbWaterfall* w = Waterfall.Made();
    // Animation is switched off around the layout so the waterfall takes its new size at once, and
    // must be switched on again afterwards.
    if (w) w->resize_animation = false;
    ToolsVisible = ToolsButton->checked;
    Layout();
    UpdateVisibility();
    if (w) w->resize_animation = true;
  } else if (sender == ZoomInButton) {
    ZoomBy(PageDisplay(), Waterfall.Made(), 2.5, false);
  } else if (sender == ZoomOutButton) {
    ZoomBy(PageDisplay(), Waterfall.Made(), 0.4, false);
  } else if (sender == ZoomResetButton) {
    ZoomBy(PageDisplay(), Waterfall.Made(), 1.0, true);
  } else if (sender == ScrollToChannelButton) {
    // The audio view has no channel band to scroll to; OnDisplayZoomChanged disables the button
    // there.
    if (View == 0) SpectrumDisplay->ScrollToSelection(SpectrumFilterSelection);
    else if (View == 1) Waterfall->ScrollToSelection(WaterfallFilterSelection);
  } else if (sender == SaveImageButton) {
    SaveImage();
  } else if (sender == PrintButton) {
    Print();
  } else if (sender == MaxHoldButton || sender == MinHoldButton) {
    // Both views share these two buttons, so the current view decides whose flag changes. The flag
    // is stored even if the trace is not made yet, and ShowKeptSpectrum reads it later.
    const bool max = sender == MaxHoldButton, on = static_cast<CtbButton*>(sender)->checked;
    if (View == 0) {
      (max ? SpectrumMaxShown : SpectrumMinShown).store(on);
      if (CtbSpectrumTrace* t = (max ? SpectrumMaxTrace : SpectrumMinTrace).Made()) t->SetVisible(on);
    } else if (View == 2) {
      (max ? AudioMaxShown : AudioMinShown).store(on);
      if (CtbSpectrumTrace* t = (max ? AudioMaxTrace : AudioMinTrace).Made()) t->SetVisible(on);
    }
  } else if (sender == ClearWaterfallButton) {
    Waterfall->Clear();
  } else if (sender == DirectionButton) {
    Waterfall->ToggleDirection();
    SetToolIcon(DirectionButton, Waterfall->direction == 1 ? 1004 : 1005);
  } else if (sender == FreezeButton) {
    Waterfall->SetFrozen(FreezeButton->checked);
  } else if (sender == SelectionVisibleButton) {
    Waterfall->SetSelectionVisibility(SelectionVisibleButton->checked ? 0 : 2);
  } else if (sender == FilterButton) {
    if (c) c->SetAudioFilterEnabled(FilterButton->checked);
  } else if (sender == AgcButton) {
    // AGC and manual act as a pair on one flag, and clicking the mode already in force applies
    // nothing.
    if (device && c->agcEnabled != 1) {
      c->agcEnabled = 1;
      c->ApplyAGC();
    }
  } else if (sender == ManualButton) {
    if (device && c->agcEnabled != 0) {
      c->agcEnabled = 0;
      c->ApplyAGC();
    }
  } else if (sender == RtpButton) {
    // The click has altered the button's check, but it should show whether the stream runs, so it
    // is set back before the window opens.
    const bool running = Rtp.IsRunning();
    if (bool(RtpButton->checked) != running) RtpButton->SetChecked(running ? 1 : 0, false);
    // The window edits the settings in place, so this copy is what reveals a change. Accepting
    // unchanged settings leaves a running stream alone.
    const CtbRTPSettings copy = Rtp.settings;
    if (CtbRTPSettingsWindow::ShowModal(GetFrame()->window, Rtp.settings)) {
      if (!SameRtpSettings(copy, Rtp.settings)) {
        StopRtp();
        if (Rtp.settings.Enabled) StartRtp();
        UpdateRtpAddressLabel();
      }
    } else {
      // Read again after a cancel, since the stream may have started or stopped while the window
      // was open.
      const bool now = Rtp.IsRunning();
      if (bool(RtpButton->checked) != now) RtpButton->SetChecked(now ? 1 : 0, false);
      if (RxButton) RxButton->SetRtp(now);
    }
  }
}

void CtbChannelPanel::OnVolumeChanged(CtbVolumeControl*) {
  if (!Channel || !Channel->device) return;
  // Muting is volume 0 for the channel, while the control keeps its own level for when mute ends.
  // The channel's volume tops out at 31.
  uint32_t v = VolumeControl->muted ? 0 : VolumeControl->level;
  if (v > 31) v = 31;
  if (v != Channel->channelVolume) {
    Channel->channelVolume = v;
    Channel->ApplyVolume();
  }
}

void CtbChannelPanel::OnFrequencyChanged(TmyControl*) {
  // OnChannelEvent raises the depth while it writes the tuned frequency into the edit, which keeps
  // that write from tuning the channel again.
  if (UpdateDepth || !Channel) return;
  Channel->SetFrequency(uint32_t(FrequencyEdit->value));
}

void CtbChannelPanel::OnBandwidthChanged(TmyControl*) {
  if (UpdateDepth || !Channel || !Channel->device) return;
  uint32_t b = uint32_t(BandwidthEdit->value);
  // Limited to the widest bandwidth before the comparison, so asking for more when already at the
  // limit applies nothing.
  if (b > Channel->widestBandwidth) b = Channel->widestBandwidth;
  if (b != Channel->demBandwidth) {
    Channel->demBandwidth = b;
    Channel->ApplyDemodulatorBandwidth();
  }
}

void CtbChannelPanel::OnSpectrumRbwChanged(TmyControl*) {
  if (!UpdateDepth && Channel) Channel->SetSpectrumResolution(uint32_t(SpectrumRbwCombo->selected_index));
}

void CtbChannelPanel::OnAudioRbwChanged(TmyControl*) {
  if (!UpdateDepth && Channel) Channel->SetAudioSpectrumResolution(uint32_t(AudioRbwCombo->selected_index));
}

void CtbChannelPanel::ApplySquelch() {
  if (!Channel) return;
  // The level is packed in even when the squelch is off, so switching off does not lose it.
  const uint32_t word = MakeSquelchSettings(SquelchButton->checked ? 3 : 0, int16_t(SquelchLevel()));
  Channel->SetSquelch(&word);
}

void CtbChannelPanel::OnSquelchLevelChanged(TmyControl*) { ApplySquelch(); }

// Each change pushes the deadline back by 70 ms, so a quick run of changes ends in one
// recalculation after the last of them.
void CtbChannelPanel::RestartAvgTimer(CtbTimer* timer) {
  timer->Stop();
  timer->Start(70);
}

void CtbChannelPanel::OnSpectrumAvgChanged(TmyControl*) {
  SpectrumAverage = uint32_t(SpectrumAvgEdit->value);
  RestartAvgTimer(&SpectrumAvgTimer);
}

void CtbChannelPanel::OnAudioAvgChanged(TmyControl*) {
  AudioAverage = uint32_t(AudioAvgEdit->value);
  RestartAvgTimer(&AudioAvgTimer);
}

void CtbChannelPanel::OnAvgTimer(CtbTimer* timer) {
  // Stopped first, so each run of changes fires once; restarting is left to RestartAvgTimer.
  timer->Stop();
  if (timer == &SpectrumAvgTimer) ApplySpectrumAveraging();
  else ApplyAudioAveraging();
}

namespace {

// The traces are null while their display is not made: it shows them as the length says.
void ApplyAveraging(uint32_t n, CtbSpectrumStatistics& stats, CtbSpectrumTrace* main, CtbSpectrumTrace* max,
                    CtbSpectrumTrace* min, CtbSpectrumTrace* live, bool max_shown, bool min_shown,
                    bool on_page, CtbButton* max_button, CtbButton* min_button) {
  if (main) main->print_colour_kind = n > 1 ? 4 : 2;
  stats.Lock();
  // Copied under the lock and then used without it, so trace updates do not hold up FeedSpectrum.
  const int32_t length = stats.window_length;
  stats.Unlock();
  // The maximum, minimum and live traces have a meaning only while averaging, so leaving it hides
  // them. Entering it clears their old data before they show, with the hold flags deciding on
  // maximum and minimum.
  if (main && length > 1 && n <= 1) {
    for (CtbSpectrumTrace* t : {max, min, live})
      if (t->visible) t->SetVisible(false);
  } else if (main && length <= 1 && n > 1) {
    for (CtbSpectrumTrace* t : {max, min, live}) t->Clear();
    max->SetVisible(max_shown);
    min->SetVisible(min_shown);
    live->SetVisible(true);
  }
  // The hold buttons serve both the spectrum and the audio view, so a view that is not on the page
  // must leave them alone.
  if (on_page) {
    max_button->SetEnabled(n > 1);
    min_button->SetEnabled(n > 1);
  }
  if (n < 1) n = 1;
  // The length changes last: FeedSpectrum starts filling the extra traces once it exceeds 1, and
  // by then they are cleared and visible. A length of 0 has been raised to 1, meaning no
  // averaging.
  stats.Lock();
  if (int32_t(n) != stats.window_length) stats.SetLength(int32_t(n), stats.bins);
  stats.Unlock();
}

}  // namespace

void CtbChannelPanel::ApplySpectrumAveraging() {
  if (!Channel) return;
  const uint32_t block_ms = uint32_t(double(Channel->ddc2Block) / Channel->ddc2SampleRate * 1000);
  // Traces not made yet are passed as null; the statistics still get their new length, so
  // averaging runs before the display exists.
  ApplyAveraging(AveragingLength(SpectrumAverage, block_ms), SpectrumStatistics, SpectrumTrace.Made(),
                 SpectrumMaxTrace.Made(), SpectrumMinTrace.Made(), SpectrumLiveTrace.Made(), SpectrumMaxShown,
                 SpectrumMinShown, View == 0, MaxHoldButton, MinHoldButton);
}

void CtbChannelPanel::ApplyAudioAveraging() {
  if (!Channel) return;
  // Duration of one block at 48000 samples a second, cut to whole milliseconds: 2048 samples last
  // 42.67 ms and count as 42.
  const uint32_t block_ms = uint32_t(double(Channel->audioBlock) / 48000 * 1000);
  ApplyAveraging(AveragingLength(AudioAverage, block_ms), AudioStatistics, AudioTrace.Made(), AudioMaxTrace.Made(),
                 AudioMinTrace.Made(), AudioLiveTrace.Made(), AudioMaxShown, AudioMinShown, View == 2,
                 MaxHoldButton, MinHoldButton);
}

void CtbChannelPanel::OnPaletteChanged(TmyControl*) {
  const int i = PaletteCombo->selected_index;
  // An index below zero or past the last palette leaves the waterfall's colours as they are.
  if (i >= 0 && size_t(i) < AppContext.palettes.size()) Waterfall->SetPalette(reinterpret_cast<const COLORREF*>(AppContext.palettes[i]->colours));
}

void CtbChannelPanel::OnAudioFilterChanged(TmyControl*) {
  if (UpdateDepth || !Channel) return;
  // The channel takes both cutoffs and the de-emphasis in one call, so a change in one edit sends
  // all three.
  Channel->SetAudioFilterParams(uint32_t(LowCutEdit->value), uint32_t(HighCutEdit->value), DeemphasisEdit->GetValue());
}

namespace {

// An edit's value into one of the channel's settings, applied only when it changes.
void StoreAndApply(CtbReceiverChannel* c, int32_t CtbReceiverChannel::*field, int64_t value,
                   void (CtbReceiverChannel::*apply)()) {
  // Field and apply method must belong to the same setting. The equality test also ends the round
  // trip when OnChannelEvent writes the channel's value into an edit.
  if (!c || !c->device || int32_t(value) == c->*field) return;
  c->*field = int32_t(value);
  (c->*apply)();
}

}  // namespace

void CtbChannelPanel::OnAudioGainChanged(TmyControl*) {
  StoreAndApply(Channel, &CtbReceiverChannel::audioGain, AudioGainEdit->value, &CtbReceiverChannel::ApplyAudioGain);
}

void CtbChannelPanel::OnGainChanged(TmyControl*) {
  StoreAndApply(Channel, &CtbReceiverChannel::manualGain, GainEdit->value, &CtbReceiverChannel::ApplyGain);
}

void CtbChannelPanel::OnAgcSpeedChanged(TmyControl*) {
  const int i = AgcSpeedCombo->selected_index;
  // Valid speeds are 0 to 5, one for each preset; a combo without a selection fails the lower
  // bound.
  if (UpdateDepth || !Channel || !Channel->device || i < 0 || i >= 6 || uint32_t(i) == Channel->agcSpeed) return;
  Channel->agcSpeed = uint32_t(i);
  Channel->ApplyAGC();
}

void CtbChannelPanel::OnAgcTimeChanged(TmyControl*) {
  // The depth test protects precision: a preset of 0.0207 s is shown as 21, and without the test
  // merely showing it would write 0.021 back.
  if (UpdateDepth || !Channel || !Channel->device) return;
  const double a = double(AttackEdit->value) * 0.001, d = double(DecayEdit->value) * 0.001;
  // Edits go into the preset of the current speed, so the other presets keep their times.
  AGCPreset& p = Channel->agcPresets[Channel->agcSpeed < 6 ? Channel->agcSpeed : 0];
  if (!(a == p.attack) || !(d == p.decay)) {
    p.attack = a;
    p.decay = d;
    Channel->ApplyAGCParams();
  }
}

void CtbChannelPanel::OnRefLevelChanged(TmyControl*) {
  StoreAndApply(Channel, &CtbReceiverChannel::agcReference, RefLevelEdit->value,
                &CtbReceiverChannel::ApplyAGCReferenceLevel);
}

void CtbChannelPanel::OnMaxGainChanged(TmyControl*) {
  StoreAndApply(Channel, &CtbReceiverChannel::maxAgcGain, MaxGainEdit->value, &CtbReceiverChannel::ApplyMaxAGCGain);
}

void CtbChannelPanel::OnDisplayZoomChanged(CtbSpectrumDataDisplay* d, double zoom) {
  // The zoom buttons are shared by the views, so a display that is not on the page must not change
  // them. At zoom 1 there is nothing to zoom out of or scroll.
  if (d != PageDisplay()) return;
  ZoomOutButton->SetEnabled(zoom > 1.0);
  ZoomResetButton->SetEnabled(zoom > 1.0);
  ScrollToChannelButton->SetEnabled(zoom > 1.0 && View != 2);
}

void CtbChannelPanel::OnIndicatorText(CtbSpectrumDataDisplay*, CtbSpectrumIndicator*, HDC dc, RECT* r) {
  DrawTextA(dc, IndicatorText, -1, r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
}

// Lets a drag continue past the demodulator's limits by moving the DDC with it. Edge drags of the
// filter are left out, since they change its width.
void CtbChannelPanel::OnSelectionMoving(CtbSpectrumDataDisplay* d, CtbBandSelection* s, int64_t* hz, bool body) {
  if (!Channel) return;
  const bool tune = s == SpectrumTuneSelection || s == WaterfallTuneSelection;
  const bool filter = (s == SpectrumFilterSelection || s == WaterfallFilterSelection) && body;
  if (!tune && !filter) return;
  if (*hz >= Channel->shiftMin && *hz <= Channel->shiftMax) return;
  const int64_t limit = *hz < Channel->shiftMin ? Channel->shiftMin : Channel->shiftMax;
  // With a shift limit of 10000, a drag to 12000 holds the selection at 10000 and adds the excess
  // 2000 to the offset, 50000 becoming 52000. Below the lower limit the excess is negative and
  // lowers the offset.
  const int64_t excess = *hz - limit;
  *hz = limit;
  int64_t o = Channel->ddc2Offset + excess;
  if (o < Channel->offsetMin) o = Channel->offsetMin;
  if (o > Channel->offsetMax) o = Channel->offsetMax;
  // Once the offset is at its own limit nothing more is applied, and the selection simply stays at
  // the shift limit.
  if (Channel->device && o != Channel->ddc2Offset) {
    Channel->ddc2Offset = int32_t(o);
    Channel->ApplyDDC2Frequency(true);
  }
}

void CtbChannelPanel::OnSelectionMoved(CtbSpectrumDataDisplay*, CtbBandSelection* s, bool) {
  if (!Channel) return;
  if (s != SpectrumTuneSelection && s != WaterfallTuneSelection && s != SpectrumFilterSelection &&
      s != WaterfallFilterSelection)
    return;
  // A selection's frequency is the demodulator shift here, as UpdateShiftSelections sets it, so no
  // centre frequency is subtracted.
  int64_t shift = int64_t(s->frequency);
  if (!Channel->device) return;
  if (shift < Channel->shiftMin) shift = Channel->shiftMin;
  if (shift > Channel->shiftMax) shift = Channel->shiftMax;
  if (shift != Channel->demShift) {
    Channel->demShift = int32_t(shift);
    Channel->ApplyDemodulatorShift(true);
  }
}

// Limits the width while the drag is still going on, so the drawn band cannot outgrow what
// OnSelectionWidthChanged will accept.
void CtbChannelPanel::OnSelectionWidthChanging(CtbSpectrumDataDisplay*, CtbBandSelection* s, uint32_t* width) {
  if (Channel && (s == SpectrumFilterSelection || s == WaterfallFilterSelection) && *width > Channel->widestBandwidth)
    *width = Channel->widestBandwidth;
}

void CtbChannelPanel::OnSelectionWidthChanged(CtbSpectrumDataDisplay*, CtbBandSelection* s) {
  if (!Channel || !Channel->device || (s != SpectrumFilterSelection && s != WaterfallFilterSelection)) return;
  uint32_t b = s->width < Channel->widestBandwidth ? s->width : Channel->widestBandwidth;
  if (b != Channel->demBandwidth) {
    Channel->demBandwidth = b;
    Channel->ApplyDemodulatorBandwidth();
  }
}

void CtbChannelPanel::OnTune(CtbSpectrumDataDisplay*, int64_t*, uint64_t* hz) {
  Select(true);
  if (!Channel) return;
  const uint32_t keys = GetKeyModifiers();
  // The modifier keys choose the rounding, and the rounded frequency is written back to the caller
  // even when there is no device to tune.
  const int64_t f = RoundTuneFrequency(int64_t(*hz), keys & 2, keys & 4);
  *hz = uint64_t(f);
  // Removes centre and offset to leave the shift: 100205000 less 100000000 and 200000 is 5000.
  // Unlike a drag, a click beyond the limits is cut to them and does not move the DDC.
  int64_t shift = f - int64_t(Channel->range->centerFrequency) - Channel->ddc2Offset;
  if (!Channel->device) return;
  if (shift < Channel->shiftMin) shift = Channel->shiftMin;
  if (shift > Channel->shiftMax) shift = Channel->shiftMax;
  if (shift != Channel->demShift) {
    Channel->demShift = int32_t(shift);
    Channel->ApplyDemodulatorShift(true);
  }
}

void CtbChannelPanel::OnAudioTune(CtbSpectrumDataDisplay*, int64_t*, uint64_t*) { Select(true); }

void CtbChannelPanel::OnMarkerChanged(CtbSpectrumDataDisplay* d, int32_t code, uint64_t hz, char* label) {
  if (code == kMarkerTuneRequest) {
    if (Channel) Channel->SetFrequency(uint32_t(hz));
    return;
  }
  // Changing the other display's markers can raise this same notice from there; the depth stops it
  // from bouncing back and forth.
  if (MarkerSyncDepth || code < 0 || code > 4) return;
  CtbSpectrumDataDisplay* other = d == SpectrumDisplay ? static_cast<CtbSpectrumDataDisplay*>(Waterfall)
                                                       : static_cast<CtbSpectrumDataDisplay*>(SpectrumDisplay);
  ++MarkerSyncDepth;
  switch (code) {
    case kMarkerSet: other->SetMarker(label, hz); break;
    case kMarkerRemoved: other->RemoveMarker(hz); break;
    case kMarkersCleared: other->ClearMarkers(); break;
    case kMarkerReferenceSet: other->SetMarkerReference(hz); break;
    case kMarkerReferenceCancelled: other->CancelMarkerReference(); break;
  }
  --MarkerSyncDepth;
}

// Keeps the filter between 0 and 24000 Hz, half of the 48000 sample rate. Moving the whole band
// preserves its width: 22000 to 25000 becomes 21000 to 24000.
void CtbChannelPanel::OnAudioFilterRangeChanging(CtbSpectrumDataDisplay*, CtbBandSelection*, int64_t* low,
                                                 int64_t* high, int32_t part) {
  if (part == kHitCentre) {
    // The high end is corrected first because it needs the negative low: -300 to 2700 becomes 0 to
    // 3000.
    if (*low < 0) {
      *high -= *low;
      *low = 0;
    } else if (*high > 24000) {
      *low = *low - *high + 24000;
      *high = 24000;
    }
  } else if (part == kHitLowerEdge) {
    // An edge dragged past the opposite one stops 1 Hz short of it, so the band cannot become
    // empty or inverted.
    if (*low < 0) *low = 0;
    else if (*low >= *high) *low = *high - 1;
  } else if (part == kHitUpperEdge) {
    if (*high > 24000) *high = 24000;
    else if (*high <= *low) *high = *low + 1;
  }
}

void CtbChannelPanel::OnAudioFilterRangeChanged(CtbSpectrumDataDisplay*, CtbBandSelection*, int64_t low,
                                                int64_t high) {
  // A drag changes just the cutoffs, so the de-emphasis is passed back as the channel has it.
  if (Channel) Channel->SetAudioFilterParams(uint32_t(low), uint32_t(high), Channel->deemphasis);
}

void CtbChannelPanel::DoAction(uint32_t id) {
  if (!Channel) return;
  const uint32_t tuned = TunedFrequency();
  switch (id) {
    case 1: EnableButton->SetChecked(EnableButton->checked ? 0 : 1, true); break;
    case 2: SetExpanded(!Expanded); break;
    // Cycles spectrum, waterfall, audio and back; from the settings view it goes to the spectrum.
    case 4: SetView(View == 0 ? 1 : View == 1 ? 2 : 0); break;
    case 5: Channel->SetDemodulatorBandwidth(Channel->demBandwidth + 1000); break;
    case 6: {
      // Signed, because an unsigned 500 - 1000 would wrap to a huge bandwidth; here it gives -500
      // and becomes 1.
      const int64_t b = int64_t(Channel->demBandwidth) - 1000;
      Channel->SetDemodulatorBandwidth(uint32_t(b < 1 ? 1 : b));
      break;
    }
    case 7: Channel->SetFrequency(tuned + 5000); break;
    case 9: Channel->SetFrequency(tuned + 6000); break;
    case 11: Channel->SetFrequency(tuned + 10000); break;
    // Downward steps use SteppedFrequency, as a plain unsigned subtraction would wrap when the
    // tuned frequency is below the step.
    case 8: Channel->SetFrequency(SteppedFrequency(tuned, 5000, -1)); break;
    case 10: Channel->SetFrequency(SteppedFrequency(tuned, 6000, -1)); break;
    case 12: Channel->SetFrequency(SteppedFrequency(tuned, 10000, -1)); break;
    case 15: VolumeControl->SetMute(!VolumeControl->muted); break;
    case 21:
      // Actions 21 and 22 set a definite state instead of toggling, so repeating one has no
      // further effect.
      if (!SquelchButton->checked) SquelchButton->SetChecked(1, true);
      break;
    case 22:
      if (SquelchButton->checked) SquelchButton->SetChecked(0, true);
      break;
    case 23: SquelchLevelEdit->SetValue(SquelchLevelEdit->value + 1); break;
    case 24: SquelchLevelEdit->SetValue(SquelchLevelEdit->value - 1); break;
    case 25: RecorderPanel->PressRecord(); break;
    case 26:
      if (RecorderPanel->recorder) RecorderPanel->recorder->Stop(0);
      break;
    case 27: RecorderPanel->PressPlay(); break;
    default: break;
  }
}

void CtbChannelPanel::StepFrequency(int direction) {
  if (!Channel || !FrequencyEdit->IsEnabled()) return;
  const uint32_t keys = GetKeyModifiers();
  // The finest step wins when several modifiers are held: bit 4 gives 1 Hz, bit 2 gives 10, bit 1
  // gives 100, and none gives 1000.
  const uint32_t step = (keys & 4) ? 1 : (keys & 2) ? 10 : (keys & 1) ? 100 : 1000;
  Channel->SetFrequency(SteppedFrequency(TunedFrequency(), step, direction));
}

void CtbChannelPanel::StepVolume(int step) {
  if (!Channel) return;
  // Signed arithmetic lets a step below zero be caught: 2 - 5 gives -3 and becomes 0, while 30 + 5
  // is cut to 31.
  int64_t v = int64_t(Channel->channelVolume) + step;
  if (v < 0) v = 0;
  if (Channel->device) {
    if (v > 31) v = 31;
    if (uint32_t(v) != Channel->channelVolume) {
      Channel->channelVolume = uint32_t(v);
      Channel->ApplyVolume();
    }
  }
  // Set from the channel and not from the computed value, so without a device the control returns
  // to the volume in force.
  VolumeControl->SetVolume(Channel->channelVolume);
}

void CtbChannelPanel::StartFrequencyEntry(uint32_t character, LPARAM key_data) {
  if (!FrequencyEdit->IsEnabled()) return;
  FrequencyEdit->SetTextChars("");
  ::SetFocus(FrequencyEdit->window);
  // Posted after the focus has moved, so the key that began the entry arrives in the emptied edit
  // as its first character.
  PostMessageA(FrequencyEdit->window, WM_CHAR, WPARAM(character), key_data);
}

uint32_t CtbChannelPanel::ClampToRange(uint32_t hz) const {
  if (!Channel) return hz;
  // The leading :: is required: without it the name finds this member, which takes a single
  // argument.
  return ::ClampToRange(Channel->range->centerFrequency, Channel->range->bandwidth, Channel->demBandwidth, hz);
}

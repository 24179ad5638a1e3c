// The channel panel as its channel's listener: event codes and the data it hands over.
#include <stdio.h>

#include <algorithm>

#include "panels/channel_panel.h"
#include "panels/panel_geometry.h"
#include "panels/range_panel.h"
#include "panels/rx_button.h"
#include "receiver/receiver.h"
#include "receiver/receiver_channel.h"
#include "receiver/receiver_range.h"
#include "services/app_context.h"

// Carries the channel's reports into the panel: OnChannelEvent turns each handled event code into
// a refresh of edits, buttons, band selections or audio output, while the spectrum callbacks feed
// traces and statistics. Refreshes raise UpdateDepth around many control writes, and handlers such
// as OnFrequencyChanged return while it is nonzero, so a value from the channel is not sent back
// to it. Displays and the settings page can be made late, hence the tests of Made() and the Made
// flags. The statistics lock also covers the kept spectrum and wait state, which ShowKeptSpectrum
// hands to a new display; AudioLock covers configuring and writing the audio stream.
uint32_t CtbChannelPanel::TunedFrequency() const {
  if (!Channel) return 0;
  // Summed in signed 64 bits because offset and shift can be negative: centre 100000000, offset
  // -200000 and shift 5000 give 99805000.
  return uint32_t(int64_t(Channel->range->centerFrequency) + Channel->ddc2Offset + Channel->demShift);
}

void CtbChannelPanel::ReShowWaterfallSelections() {
  // Mode 1 shows the selections again after a change and lets them fade later.
  if (WaterfallMade && Waterfall->IsVisible() && Waterfall->selection_mode == 1) {
    // Mode 1 is already set, so going through 0 makes setting it a real change of mode, and the
    // operator's choice of mode is the same afterwards.
    Waterfall->SetSelectionVisibility(0);
    Waterfall->SetSelectionVisibility(1);
  }
}

// The range's selections sit at absolute frequencies, so they take the full sum, whereas the
// panel's own selections take just the demodulator shift. Anything that changes one of the
// summands has to call this.
void CtbChannelPanel::MoveRangeSelections() {
  const uint32_t f = TunedFrequency();
  if (RangeSpectrumSelection) RangeSpectrumSelection->SetFrequency(f);
  if (RangeTuneSelection) RangeTuneSelection->SetFrequency(f);
}

void CtbChannelPanel::UpdateShiftSelections() {
  if (!Channel) return;
  ++UpdateDepth;
  // Made() yields null for a selection that does not exist yet, hence the test in the loop. A
  // display made later has to take the shift from the channel itself.
  for (CtbBandSelection* s : {SpectrumTuneSelection.Made(), WaterfallTuneSelection.Made(),
                              SpectrumFilterSelection.Made(), WaterfallFilterSelection.Made()})
    if (s) s->SetFrequency(Channel->demShift);
  --UpdateDepth;
  ReShowWaterfallSelections();
  MoveRangeSelections();
}

void CtbChannelPanel::UpdateBandwidthControls() {
  if (!Channel) return;
  // Without the raised depth, a change notice from the edit would reach OnBandwidthChanged and be
  // treated as the operator's input.
  ++UpdateDepth;
  BandwidthEdit->SetValue(int64_t(Channel->demBandwidth));
  for (CtbBandSelection* s : {SpectrumFilterSelection.Made(), WaterfallFilterSelection.Made()})
    if (s) s->SetWidth(Channel->demBandwidth);
  --UpdateDepth;
  ReShowWaterfallSelections();
  if (RangeSpectrumSelection) RangeSpectrumSelection->SetWidth(Channel->demBandwidth);
}

void CtbChannelPanel::UpdateAudioFilterButton() {
  // With no channel the filter counts as off, so button, selection and trace still reach a defined
  // state.
  const bool on = Channel && Channel->audioFilterEnabled;
  if (SettingsPageMade && bool(FilterButton->checked) != on) FilterButton->SetChecked(on ? 1 : 0, false);
  if (!AudioDisplayMade) return;
  AudioFilterSelection->SetVisible(on);
  // While the filter is on, the audio trace drops to about half opacity (0x80 of 0xFF). The
  // comparison below spares a redraw when nothing changed.
  const uint8_t layer = on ? 0x80 : 0xFF;
  if (AudioSpectrumDisplay->trace_opacity != layer) {
    AudioSpectrumDisplay->trace_opacity = layer;
    AudioSpectrumDisplay->MarkDirty();
    AudioSpectrumDisplay->Invalidate();
  }
}

void CtbChannelPanel::UpdateAudioFilterControls() {
  if (!Channel) return;
  // Done before the settings page test, because the audio display and that page are made
  // independently and either may exist without the other.
  if (AudioDisplayMade) AudioFilterSelection->SetRange(Channel->cutoffLow, Channel->cutoffHigh);
  if (!SettingsPageMade) return;
  // One guard spans all three writes: OnAudioFilterChanged reads the three edits together, so a
  // notice after the first write would send the new low cut with the old high cut.
  ++UpdateDepth;
  LowCutEdit->SetValue(int64_t(Channel->cutoffLow));
  HighCutEdit->SetValue(int64_t(Channel->cutoffHigh));
  DeemphasisEdit->SetValue(Channel->deemphasis);
  --UpdateDepth;
}

void CtbChannelPanel::UpdateAgcControls() {
  if (!SettingsPageMade) return;
  const bool a = Channel && Channel->agcEnabled;
  const int p = Channel ? int(Channel->agcSpeed) : 0;
  // The gain label and the gain edit exclude each other: AGC shows the label, manual mode the
  // edit, and neither shows unless the panel is expanded on view 3.
  const bool s = Expanded && View == 3;
  if (bool(AgcButton->checked) != a) AgcButton->SetChecked(a ? 1 : 0, false);
  if (bool(ManualButton->checked) != !a) ManualButton->SetChecked(a ? 0 : 1, false);
  AgcGainLabel->SetVisible(s && a);
  GainEdit->SetVisible(s && !a);
  ++UpdateDepth;
  AgcSpeedCombo->SetItemIndex(p);
  --UpdateDepth;
  // Attack and decay can be edited with AGC on and a speed index of 3 or more: index 2 leaves them
  // disabled, index 3 enables them.
  for (TmyControl* c : {static_cast<TmyControl*>(AttackLabel), static_cast<TmyControl*>(AttackEdit),
                        static_cast<TmyControl*>(DecayLabel), static_cast<TmyControl*>(DecayEdit)})
    c->SetEnabled(a && p >= 3);
  for (TmyControl* c : {static_cast<TmyControl*>(AgcSpeedLabel), static_cast<TmyControl*>(AgcSpeedCombo),
                        static_cast<TmyControl*>(RefLevelLabel), static_cast<TmyControl*>(RefLevelEdit),
                        static_cast<TmyControl*>(MaxGainLabel), static_cast<TmyControl*>(MaxGainEdit)})
    c->SetEnabled(a);
}

void CtbChannelPanel::UpdateAgcTimes() {
  if (!Channel || !Channel->device || !SettingsPageMade) return;
  // An index outside the six presets falls back to preset 0. OnAgcTimeChanged uses the same
  // fallback, so the times shown and the times edited belong to one preset.
  const AGCPreset& p = Channel->agcPresets[Channel->agcSpeed < 6 ? Channel->agcSpeed : 0];
  ++UpdateDepth;
  // Presets hold seconds and the edits whole milliseconds; adding 0.5 rounds to the nearest, so
  // 0.0207 s becomes 21.2 and shows as 21. The qualified call selects TmyIntEdit's own SetValue,
  // not an override.
  AttackEdit->TmyIntEdit::SetValue(int64_t(p.attack * 1000 + 0.5));
  DecayEdit->TmyIntEdit::SetValue(int64_t(p.decay * 1000 + 0.5));
  --UpdateDepth;
}

// Starts a spectrum over after a restart: what was drawn or collected is dropped, and the wait for
// the next spectrum is shown or recorded.
void CtbChannelPanel::OnResolutionChanged(bool audio) {
  if (!Channel) return;
  const double rate = audio ? 48000.0 : double(Channel->ddc2SampleRate);
  const int index = int(audio ? Channel->audioSpectrumResolution : Channel->spectrumResolution);
  const uint32_t period = uint32_t(WaitPeriodMs(rate, index));
  CtbSpectrumStatistics& stats = audio ? AudioStatistics : SpectrumStatistics;
  SpectrumKeep& kept = audio ? AudioKept : SpectrumKept;
  if (audio) {
    if (AudioDisplayMade) AudioSpectrumDisplay->SetWaitAnimation(period);
  } else {
    // A waterfall that exists is cleared through its own method; otherwise the rows, which collect
    // data even without one, are cleared directly.
    if (WaterfallMade) Waterfall->Clear();
    else WaterfallRows->Clear();
    if (ViewsMade) SpectrumDisplay->SetWaitAnimation(period);
    if (WaterfallMade) Waterfall->SetWaitAnimation(period);
  }
  // FeedSpectrum pushes into these statistics from the processing thread, so history and wait
  // state must change together under the lock. The window length stays, so averaging resumes at
  // the same depth.
  stats.Lock();
  stats.filled = 0;
  stats.ring_index = 0;
  // A display made before the next spectrum shows the wait, not the spectrum before it.
  kept.newest.clear();
  kept.waiting = true;
  kept.wait_period = period;
  // The start tick lets a display made later join the wait midway: with a period of 2000 ms and a
  // display made 500 ms in, ShowKeptSpectrum passes 2000 and 500.
  kept.wait_start = GetTickCount();
  stats.Unlock();
}

void CtbChannelPanel::UpdateSquelchState() {
  if (!Channel) return;
  SquelchState state = {};
  Channel->GetSquelchState(&state);
  const bool muted = state.state != 0;
  if (muted) {
    // Windows colour values keep red in the lowest byte, so this is red, marking a muted channel.
    LevelLabel->SetTextColor(0x0000FF);
  } else {
    LevelLabel->SetTextColor(GetTextColor());  // scheme colour 2 of the panel
  }
  if (RxButton) RxButton->SetSquelch(muted);
}

// Needs a channel, which OnChannelEvent has checked before calling. The lock keeps OnAudioOutput
// from writing a block while the stream is being configured.
void CtbChannelPanel::ConfigureAudioOutput() {
  if (!AudioStream) return;
  EnterCriticalSection(&AudioLock);
  AudioStream->Configure(Channel->audioBlock, 0, AppContext.prebuffer_blocks, AppContext.max_queued_blocks);
  LeaveCriticalSection(&AudioLock);
  // Opening happens after the lock is released, so audio output does not wait on AudioLock for it.
  if (AppContext.open_audio_on_configuration && AudioStream->dispatcher) {
    AudioStream->paused = 0;
    AudioStream->Open();
  }
}

void CtbChannelPanel::OnChannelEvent(CtbReceiverChannel*, uint32_t code) {
  if (!Channel) return;
  switch (code) {
    case kChannelEventDDC2Frequency: {
      if (ViewsMade) SpectrumDisplay->SetCenterFrequency(DisplayCentre());
      if (WaterfallMade) Waterfall->SetCenterFrequency(DisplayCentre());
      break;
    }
    // A restart clears the data and starts the wait, while the resolution event below merely
    // brings the combo into line.
    case kChannelEventSpectrumRestart: OnResolutionChanged(false); break;
    case kChannelEventSpectrumResolution:
      if (!ViewsMade) break;
      ++UpdateDepth;
      SpectrumRbwCombo->SetItemIndex(int(Channel->spectrumResolution));
      --UpdateDepth;
      break;
    case kChannelEventFrequency:
      ++UpdateDepth;
      FrequencyEdit->SetValue(int64_t(TunedFrequency()));
      --UpdateDepth;
      if (RxButton) RxButton->SetFrequency(TunedFrequency());
      ReShowWaterfallSelections();
      MoveRangeSelections();
      break;
    case kChannelEventDemodulatorShift: UpdateShiftSelections(); break;
    case kChannelEventDemodulatorBandwidth: UpdateBandwidthControls(); break;
    case kChannelEventAudioSpectrumRestart: OnResolutionChanged(true); break;
    case kChannelEventAudioSpectrumResolution:
      if (!AudioDisplayMade) break;
      ++UpdateDepth;
      AudioRbwCombo->SetItemIndex(int(Channel->audioSpectrumResolution));
      --UpdateDepth;
      break;
    case kChannelEventAudioFilter: UpdateAudioFilterButton(); break;
    case kChannelEventAudioFilterParams: UpdateAudioFilterControls(); break;
    case kChannelEventAudioGain:
      // No guard is needed: OnAudioGainChanged goes through StoreAndApply, which does nothing when
      // the value equals the channel's. The gain, reference and maximum gain cases rely on the
      // same test.
      if (SettingsPageMade) AudioGainEdit->SetValue(int64_t(Channel->audioGain));
      break;
    case kChannelEventEnabled: {
      CtbReceiver* r = Channel->range->receiver;
      // Enabled is the operator's wish, running also needs an open and powered receiver. An
      // enabled channel on a receiver without power is therefore stopped but keeps its enabled
      // flag.
      if (Channel->enabled && r->IsOpen() && r->power) Channel->Start();
      else Channel->Stop();
      if (bool(EnableButton->checked) != bool(Channel->enabled))
        EnableButton->SetChecked(Channel->enabled ? 1 : 0, false);
      UpdateEnabledState();
      break;
    }
    case kChannelEventStarted:
      // Configured first, since the output takes its block size from the channel. Timer 1, set
      // below, is ended by the stopped event.
      ConfigureAudioOutput();
      if (Rtp.settings.Enabled) StartRtp();
      if (AudioStream && AudioStream->dispatcher) AudioStream->dispatcher->Flush();
      SetTimer(1, 300);
      break;
    case kChannelEventStopped:
      StopRtp();
      KillTimer(window, 1);
      break;
    case kChannelEventSquelchSettings: {
      const uint32_t word = Channel->squelchSettings;
      const bool on = word & kSquelchLevel;
      if (bool(SquelchButton->checked) != on) SquelchButton->SetChecked(on ? 1 : 0, false);
      // The channel takes no level its field could not show.
      HeldSquelchLevel = SquelchThreshold(word);
      // The level is held above whether or not its edit exists yet.
      if (CtbIntEdit* e = SquelchLevelEdit.Made()) {
        ++UpdateDepth;
        e->SetValue(HeldSquelchLevel);
        --UpdateDepth;
      }
      UpdateSquelchState();
      UpdateSquelchControls();
      break;
    }
    case kChannelEventSquelchState: UpdateSquelchState(); break;
    case kChannelEventGain:
      if (SettingsPageMade) GainEdit->SetValue(int64_t(Channel->manualGain));
      break;
    case kChannelEventAGC: UpdateAgcControls(); break;
    case kChannelEventAGCParams: UpdateAgcTimes(); break;
    case kChannelEventAGCReference:
      if (SettingsPageMade) RefLevelEdit->SetValue(int64_t(Channel->agcReference));
      break;
    case kChannelEventMaxAGCGain:
      if (SettingsPageMade) MaxGainEdit->SetValue(int64_t(Channel->maxAgcGain));
      break;
    default: break;
  }
}

// Processing thread. The channel's buffer serves as scratch; the live trace takes it first.
// Before the display is made the statistics and the newest spectrum keep what it will show.
bool CtbChannelPanel::FeedSpectrum(const float* spectrum, uint32_t bins, bool audio) {
  CtbSpectrumStatistics& stats = audio ? AudioStatistics : SpectrumStatistics;
  SpectrumKeep& kept = audio ? AudioKept : SpectrumKept;
  // Atomics, because the hold buttons store them in OnButtonClick without taking the statistics
  // lock.
  const bool max_shown = audio ? AudioMaxShown.load() : SpectrumMaxShown.load();
  const bool min_shown = audio ? AudioMinShown.load() : SpectrumMinShown.load();
  float* scratch = const_cast<float*>(spectrum);
  stats.Lock();
  kept.waiting = false;
  // Relaxed order is enough, as ShowKeptSpectrum sets the flag under this same lock. Until then
  // the newest spectrum is kept even without averaging, and false tells the caller that no trace
  // took it.
  if (!kept.shown.load(std::memory_order_relaxed)) {
    kept.newest.assign(spectrum, spectrum + bins);
    if (stats.window_length > 1) stats.Push(spectrum, int32_t(bins));
    stats.Unlock();
    return false;
  }
  // Made before `shown` was set under this lock.
  CtbSpectrumTrace* main = (audio ? AudioTrace : SpectrumTrace).Made();
  CtbSpectrumTrace* live = (audio ? AudioLiveTrace : SpectrumLiveTrace).Made();
  CtbSpectrumTrace* max = (audio ? AudioMaxTrace : SpectrumMaxTrace).Made();
  CtbSpectrumTrace* min = (audio ? AudioMinTrace : SpectrumMinTrace).Made();
  // Without averaging the spectrum goes straight to the main trace, and the lock is released
  // before drawing data is handed over.
  if (stats.window_length <= 1) {
    stats.Unlock();
    main->SetData(spectrum, int32_t(bins));
    return true;
  }
  // Push and the live trace must come before the Get calls, which overwrite the buffer they read.
  // The main trace ends up with the average, the live one with the single spectrum.
  stats.Push(spectrum, int32_t(bins));
  if (live->visible) live->SetData(spectrum, int32_t(bins));
  if (max_shown && stats.GetMax(scratch)) max->SetData(scratch, int32_t(bins));
  if (min_shown && stats.GetMin(scratch)) min->SetData(scratch, int32_t(bins));
  if (stats.GetAverage(scratch)) main->SetData(scratch, int32_t(bins));
  stats.Unlock();
  return true;
}

// UI thread, as a display is made: its traces take what was kept (or it shows the wait still
// running), and from now on the spectra.
void CtbChannelPanel::ShowKeptSpectrum(bool audio) {
  CtbSpectrumStatistics& stats = audio ? AudioStatistics : SpectrumStatistics;
  SpectrumKeep& kept = audio ? AudioKept : SpectrumKept;
  CtbSpectrumDisplay* d = (audio ? AudioSpectrumDisplay : SpectrumDisplay).Made();
  CtbSpectrumTrace* main = (audio ? AudioTrace : SpectrumTrace).Made();
  CtbSpectrumTrace* live = (audio ? AudioLiveTrace : SpectrumLiveTrace).Made();
  CtbSpectrumTrace* max = (audio ? AudioMaxTrace : SpectrumMaxTrace).Made();
  CtbSpectrumTrace* min = (audio ? AudioMinTrace : SpectrumMinTrace).Made();
  const bool max_shown = audio ? AudioMaxShown.load() : SpectrumMaxShown.load();
  const bool min_shown = audio ? AudioMinShown.load() : SpectrumMinShown.load();
  // Held until the shown flag is set, so each spectrum is either kept before the handover or sent
  // to the traces after it, with none lost between.
  stats.Lock();
  if (kept.waiting) {
    d->SetWaitAnimation(kept.wait_period, GetTickCount() - kept.wait_start);
  } else if (!kept.newest.empty()) {
    const int32_t bins = int32_t(kept.newest.size());
    if (stats.window_length <= 1) {
      main->SetData(kept.newest.data(), bins);
    } else {
      live->SetData(kept.newest.data(), bins);
      std::vector<float> values(kept.newest.size());
      if (max_shown && stats.GetMax(values.data())) max->SetData(values.data(), bins);
      if (min_shown && stats.GetMin(values.data())) min->SetData(values.data(), bins);
      if (stats.GetAverage(values.data())) main->SetData(values.data(), bins);
    }
  }
  // Assigning a fresh vector gives the memory back, which clear() would not do; the buffer is not
  // filled again once the flag is set.
  kept.newest = std::vector<float>();
  kept.shown.store(true, std::memory_order_relaxed);
  stats.Unlock();
}

void CtbChannelPanel::OnChannelSpectrum(CtbReceiverChannel*, const float* spectrum, uint32_t bins) {
  // The rows are kept whether or not a waterfall shows them; one that does renders them.
  WaterfallRows->AddSpectrum(spectrum, int32_t(bins));
  // Must follow AddSpectrum, because FeedSpectrum may overwrite the buffer with maximum, minimum
  // or average values.
  FeedSpectrum(spectrum, bins, false);
}

void CtbChannelPanel::OnAudioSpectrum(CtbReceiverChannel*, const float* spectrum, uint32_t bins) {
  FeedSpectrum(spectrum, bins, true);
}

// Both levels travel packed in one LPARAM to the panel's window, so the label is written in
// WndProc and not in this callback.
void CtbChannelPanel::OnSignalLevel(CtbReceiverChannel*, float peak_dbm, float rms_dbm) {
  PostDeferred(window, kMsgChannelLevel, 0, PackSignalLevels(peak_dbm, rms_dbm));
}

void CtbChannelPanel::OnAudioData(CtbReceiverChannel*, const float* frames, uint32_t count, uint32_t stage) {
  if (stage == 1) Rtp.server.PushAudio(frames, count);
}

void CtbChannelPanel::OnAudioOutput(CtbReceiverChannel*, float* frames, uint32_t count) {
  EnterCriticalSection(&AudioLock);
  // The stream is tested inside the lock, so the test still holds for Write against code that
  // changes the stream under AudioLock.
  if (AudioStream) AudioStream->Write(frames, count);
  LeaveCriticalSection(&AudioLock);
}

LRESULT CtbChannelPanel::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  // Returning 1 tells Windows the background is already erased, which avoids a flash before
  // painting.
  if (message == WM_ERASEBKGND) return 1;
  if (message == WM_DESTROY) Detach();
  // The stream as it is now: a stop may have come after the restart that posted this.
  if (message == kMsgRtpRestarted) ShowRtpRestarted(Rtp.IsRunning());
  if (message == kMsgChannelLevel) {
    // Each message advances the smoothing by one step, and of the two packed levels the RMS value
    // is the one displayed.
    const std::string text = LevelText(SmoothedLevel.Add(UnpackRmsLevel(lparam)));
    LevelLabel->SetCaptionChars(text.c_str(), false);
  }
  return CtbComponent::WndProc(message, wparam, lparam);
}

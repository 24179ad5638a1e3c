// The channel panel's stored settings, its RTP stream and what it does with the recorder
// panel's events, images and printouts.
#include <stdio.h>

#include <algorithm>

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_frame_window.h"
#include "controls/ctb_registry.h"
#include "displays/display_image.h"
#include "panels/channel_panel.h"
#include "panels/panel_geometry.h"
#include "panels/panel_printing.h"
#include "panels/range_panel.h"
#include "panels/recorder_panel.h"
#include "panels/rx_button.h"
#include "receiver/receiver.h"
#include "receiver/receiver_channel.h"
#include "receiver/receiver_range.h"
#include "receiver/registry_values.h"
#include "services/app_context.h"
#include "services/palette.h"
#include "services/printer.h"
#include "services/translation.h"

// Moves the channel panel's state between the registry, the controls and the receiver channel, and
// reacts to RTP, recorder and output requests. Loading bounds the stored values and gives them to
// the parts already made, or else to held members or the channel; saving reads them back from the
// same places. RTP changes go through SetRtpSettings, whose queued restart reports back to
// ShowRtpRestarted. Playback start and stop belong together: the start records the page that the
// stop returns to.
void CtbChannelPanel::LoadSettings(HKEY range_key) {
  wchar_t name[32];
  swprintf(name, 32, L"Channel_%d", Index);
  CtbRegKey key;
  if (range_key) key.Open(range_key, name, false, KEY_READ);
  const HKEY k = key.Handle();
  // RTP: the held port, address and adapter unless stored values can be used.
  CtbRTPSettings record = Rtp.settings;
  // Off and format 0 until a stored key says otherwise, so a channel without an RTP key does not
  // take over a running stream's state.
  record.Enabled = false;
  record.StreamingFormat = 0;
  // Port and format are kept apart from the record as they were read, so that SanitisedRtpSettings
  // can judge the raw values against the held settings.
  uint32_t port = record.Port, format = 0;
  {
    CtbRegKey rtp;
    if (k && rtp.Open(k, L"RTP", false, KEY_READ)) {
      port = RegDwordOr(rtp.Handle(), L"Port", record.Port);
      record.Address = RegDwordOr(rtp.Handle(), L"Address", record.Address);
      char adapter[1024];
      rtp.ReadString(L"Adapter", adapter, sizeof adapter, record.Adapter.c_str());
      record.Adapter = adapter;
      format = RegDwordOr(rtp.Handle(), L"StreamingFormat", 0);
      record.Enabled = RegDwordOr(rtp.Handle(), L"Enabled", 0) != 0;
    }
  }
  record = SanitisedRtpSettings(record, port, format, Rtp.settings);
  if (Channel) {
    const bool on = RegDwordOr(k, L"Enabled", 0) != 0;
    // The channel is started or stopped only when the stored state differs, and the flag is set
    // before either call.
    if (bool(Channel->enabled) != on) {
      Channel->enabled = on;
      if (on) Channel->Start();
      else Channel->Stop();
      OnChannelEvent(Channel, kChannelEventEnabled);
    }
  }
  // Set before SetExpanded, whose layout leaves room for the tool column by this flag.
  ToolsVisible = RegDwordOr(k, L"ToolsVisible", 0) != 0;
  if (bool(ToolsButton->checked) != ToolsVisible) ToolsButton->SetChecked(ToolsVisible ? 1 : 0, false);
  SetExpanded(RegDwordOr(k, L"Expanded", 0) != 0);
  VolumeControl->SetVolume(RegDwordOr(k, L"Volume", 15));
  VolumeControl->SetMute(RegDwordOr(k, L"Mute", 0) != 0);
  // A page outside 0..3 would show no display: the spectrum page instead.
  const uint32_t page = RegDwordOr(k, L"SpectrumMode", 0);
  SetView(page <= 3 ? int(page) : 0);
  // A resolution beyond the list's items is none a list could have stored: the default.
  auto resolution = [k](const wchar_t* name, uint32_t fallback) {
    // Compared unsigned, so a huge stored number cannot turn into a negative index. A spectrum
    // value equal to kRbwCount or above gives 1, an audio one gives 2.
    const uint32_t v = RegDwordOr(k, name, fallback);
    return int(v < uint32_t(kRbwCount) ? v : fallback);
  };
  const int spectrum_rbw = resolution(L"SpectrumRBW", 1), audio_rbw = resolution(L"AudioSpectrumRBW", 2);
  // Each value as its control would take it, whether or not the control is made.
  SpectrumAverage = std::min<uint32_t>(RegDwordOr(k, L"DDC2AVG", 0), kMaxAverageTenths);
  {
    CtbRegKey wf;
    if (k) wf.Open(k, L"Waterfall", false, KEY_READ);
    const HKEY w = wf.Handle();
    WaterfallLook& look = WaterfallSettings;
    // Any stored number but 0 becomes direction 1. Below, only 2 is kept as a selection
    // visibility: a stored 1 gives 0.
    look.direction = RegDwordOr(w, L"Direction", 1) != 0 ? 1 : 0;
    look.selection_visibility = RegDwordOr(w, L"SelectionVisibility", 0) == 2 ? 2 : 0;
    // Limited while still unsigned: 0xFFFFFFFF becomes 255 and not -1. The bottom stops at 254,
    // one below the highest top, and CheckPaletteRange then looks at the three values together.
    look.top = int(std::min<uint32_t>(RegDwordOr(w, L"PaletteTop", 255), 255));
    look.bottom = int(std::min<uint32_t>(RegDwordOr(w, L"PaletteBottom", 0), 254));
    look.gravity = int(std::min<uint32_t>(RegDwordOr(w, L"PaletteGravity", 127), 255));
    CheckPaletteRange(&look.top, &look.bottom, &look.gravity);
    look.gravity_on = RegDwordOr(w, L"PaletteGravityEnabled", 0) != 0;
    char palette[1024];
    wf.ReadString(L"Palette", palette, sizeof palette, "Gray");
    // A palette name that is not in the list gives a negative index, and the application's default
    // palette is taken.
    const int found = FindPalette(AppContext.palettes, palette);
    look.palette = found >= 0 ? found : AppContext.default_palette;
  }
  // The button means the opposite of the stored mode: checked for 0, unchecked for 2.
  const bool faded = WaterfallSettings.selection_visibility == 2;
  if (bool(SelectionVisibleButton->checked) != !faded) SelectionVisibleButton->SetChecked(faded ? 0 : 1, false);
  SetToolIcon(DirectionButton, WaterfallSettings.direction != 0 ? 1004 : 1005);
  // Lists not made yet: the channel takes the values as their choice would give them.
  if (ViewsMade) {
    SpectrumRbwCombo->SetItemIndex(spectrum_rbw);
    SpectrumAvgEdit->SetValue(int64_t(SpectrumAverage));
  } else if (Channel && uint32_t(spectrum_rbw) != Channel->spectrumResolution) {
    Channel->SetSpectrumResolution(uint32_t(spectrum_rbw));
  }
  if (AudioDisplayMade)
    AudioRbwCombo->SetItemIndex(audio_rbw);
  else if (Channel && uint32_t(audio_rbw) != Channel->audioSpectrumResolution)
    Channel->SetAudioSpectrumResolution(uint32_t(audio_rbw));
  // A waterfall made later has the values waiting in WaterfallSettings.
  if (WaterfallMade) ApplyWaterfallLook();
  {
    CtbRegKey recorder;
    if (k) recorder.Open(k, L"Recorder", false, KEY_READ);
    // Fills the held members first. A recorder panel that exists gets a copy of them, and
    // otherwise they stay for SaveSettings to write back.
    ReadRecorderSettings(recorder);
    if (CtbRecorderPanel* r = RecorderPanel.Made()) {
      CtbRecorderPanel::StoredSettings held;
      held.show_absolute_time = RecorderShowAbsoluteTime;
      held.file_path = RecorderPath;
      r->ApplySettings(held);
    }
    const bool shown = RegDwordOr(recorder.Handle(), L"Visible", 0) != 0;
    if (bool(RecButton->checked) != shown) RecButton->SetChecked(shown ? 1 : 0, false);
    // Comes after SetExpanded, since the recorder shows only in an expanded panel.
    ShowRecorder(shown);
  }
  key.Close();
  // Applied after the channel's own state, because a restart takes its audio block size from the
  // channel. Settings equal to the held ones start nothing.
  SetRtpSettings(record);
  if (Channel && Channel->device) {
    // Muting gives the channel volume 0 but leaves the control's level alone. Levels above 31 are
    // cut, so 40 is applied as 31, and the device is addressed only when the result differs.
    uint32_t v = VolumeControl->muted ? 0 : VolumeControl->level;
    if (v > 31) v = 31;
    if (v != Channel->channelVolume) {
      Channel->channelVolume = v;
      Channel->ApplyVolume();
    }
  }
  ApplySpectrumAveraging();
  // Last, because these two read the page, tool, channel and recorder states set above.
  UpdateVisibility();
  UpdateEnabledState();
}

void CtbChannelPanel::ReadRecorderSettings(const CtbRegKey& key) {
  char label[8];
  // The label counts from one below ddc2Index: index 3 gives "CH02". Without a channel it is
  // "CH00".
  snprintf(label, sizeof label, "CH%02u", Channel ? Channel->ddc2Index - 1 : 0);
  CtbRecorderPanel::StoredSettings held = CtbRecorderPanel::ReadSettings(key, label);
  // Checked before it is held, so that the members take only what the check has left.
  CtbRecorderPanel::CheckSettings(&held, Channel ? Channel->Recorder() : nullptr);
  RecorderShowAbsoluteTime = held.show_absolute_time;
  RecorderPath = held.file_path;
}

// The look held here, onto the made waterfall and its palette list.
void CtbChannelPanel::ApplyWaterfallLook() {
  const WaterfallLook& look = WaterfallSettings;
  // Uses the waterfall and its list directly, so it may run only once they are made; LoadSettings
  // tests WaterfallMade first.
  Waterfall->SetDirection(look.direction);
  // The icon follows the direction the waterfall has after the call, not the one asked for.
  SetToolIcon(DirectionButton, Waterfall->direction != 0 ? 1004 : 1005);
  Waterfall->SetSelectionVisibility(look.selection_visibility);
  Waterfall->SetPaletteRange(look.top, look.bottom, look.gravity, look.gravity_on);
  PaletteCombo->SetItemIndex(look.palette);
  // Also when the list had that entry already: the waterfall takes its colours.
  OnPaletteChanged(PaletteCombo);
}

// Writes the values LoadSettings reads, under the same names. Without a range key, or if the
// channel's key cannot be opened, nothing is written; a subkey that fails to open loses only its
// own group.
void CtbChannelPanel::SaveSettings(HKEY range_key) {
  wchar_t name[32];
  swprintf(name, 32, L"Channel_%d", Index);
  CtbRegKey key;
  if (!range_key || !key.Open(range_key, name, true)) return;
  const HKEY k = key.Handle();
  {
    CtbRegKey rtp;
    if (rtp.Open(k, L"RTP", true)) {
      WriteRegDword(rtp.Handle(), L"Port", Rtp.settings.Port);
      WriteRegDword(rtp.Handle(), L"Address", Rtp.settings.Address);
      rtp.WriteString(L"Adapter", Rtp.settings.Adapter.c_str());
      WriteRegDword(rtp.Handle(), L"StreamingFormat", Rtp.settings.StreamingFormat);
      WriteRegDword(rtp.Handle(), L"Enabled", Rtp.settings.Enabled ? 1 : 0);
    }
  }
  WriteRegDword(k, L"Enabled", Channel && Channel->enabled ? 1 : 0);
  WriteRegDword(k, L"Expanded", Expanded ? 1 : 0);
  // The level is written even while muted and the mute apart from it, so unmuting after a load
  // brings back the old volume.
  WriteRegDword(k, L"Volume", VolumeControl->level);
  WriteRegDword(k, L"Mute", VolumeControl->muted ? 1 : 0);
  WriteRegDword(k, L"SpectrumMode", uint32_t(View));
  // What is held here, or read back from the parts the operator may have changed since:
  // the same values whether or not a part was made.
  WriteRegDword(k, L"SpectrumRBW", Channel ? Channel->spectrumResolution : 1);
  WriteRegDword(k, L"AudioSpectrumRBW", Channel ? Channel->audioSpectrumResolution : 2);
  WriteRegDword(k, L"DDC2AVG", SpectrumAverage);
  WriteRegDword(k, L"ToolsVisible", ToolsVisible ? 1 : 0);
  {
    CtbRegKey wf;
    if (wf.Open(k, L"Waterfall", true)) {
      // Starts from the held look and lets a waterfall that exists replace every field, since the
      // operator moves its handles directly. PaletteCombo is read only in that case.
      WaterfallLook look = WaterfallSettings;
      if (CtbWaterfall* w = Waterfall.Made()) {
        look.direction = w->direction;
        look.selection_visibility = w->selection_mode;
        look.top = w->handles[kHandleTop].value;
        look.bottom = w->handles[kHandleBottom].value;
        look.gravity = w->handles[kHandleGravity].value;
        look.gravity_on = w->gravity_enabled;
        look.palette = PaletteCombo->selected_index;
      }
      const HKEY h = wf.Handle();
      WriteRegDword(h, L"Direction", uint32_t(look.direction));
      WriteRegDword(h, L"SelectionVisibility", uint32_t(look.selection_visibility));
      // The palette is stored by name. An index outside the list is saved as "Gray", the name
      // LoadSettings also assumes when none is stored.
      const int i = look.palette;
      wf.WriteString(L"Palette", i >= 0 && size_t(i) < AppContext.palettes.size() ? AppContext.palettes[i]->name.c_str()
                                                                                 : "Gray");
      WriteRegDword(h, L"PaletteTop", uint32_t(look.top));
      WriteRegDword(h, L"PaletteBottom", uint32_t(look.bottom));
      WriteRegDword(h, L"PaletteGravity", uint32_t(look.gravity));
      WriteRegDword(h, L"PaletteGravityEnabled", look.gravity_on ? 1 : 0);
    }
  }
  {
    CtbRegKey recorder;
    if (recorder.Open(k, L"Recorder", true)) {
      WriteRegDword(recorder.Handle(), L"Visible", RecorderVisible ? 1 : 0);
      // A recorder panel that exists has the latest path and check state in its own controls; the
      // held members are what was last loaded.
      if (CtbRecorderPanel* r = RecorderPanel.Made()) {
        recorder.WriteString(L"FilePath", r->FileEdit->GetText().c_str());
        WriteRegDword(recorder.Handle(), L"ShowAbsoluteTime", r->ShowAbsoluteTimeCheck->checked ? 1 : 0);
      } else {
        recorder.WriteString(L"FilePath", RecorderPath.c_str());
        WriteRegDword(recorder.Handle(), L"ShowAbsoluteTime", RecorderShowAbsoluteTime ? 1 : 0);
      }
    }
  }
}

// ---- RTP ----

void CtbChannelPanel::UpdateRtpAddressLabel() {
  RtpAddressLabel->SetCaptionChars(Rtp.AddressText().c_str(), false);
}

// Takes over new settings and brings the stream into line with them. Equal settings return at
// once, so a running stream is not interrupted for nothing.
void CtbChannelPanel::SetRtpSettings(const CtbRTPSettings& record, const TNetworkAdapterList* adapters) {
  if (SameRtpSettings(record, Rtp.settings)) return;
  Rtp.settings = record;
  UpdateRtpAddressLabel();
  // The restart runs off the UI thread; kMsgRtpRestarted shows its outcome.
  if (Rtp.IsRunning() || Rtp.settings.Enabled) {
    // Taken also when a running stream is to be switched off, as either condition is enough.
    // Without a channel the default audio block size is used.
    Rtp.RestartLater(Channel ? Channel->audioBlock : CtbReceiverChannel::kAudioBlock, adapters, window, kMsgRtpRestarted);
  } else {
    // Also drops a restart still queued by an earlier change.
    Rtp.Stop();
    ShowRtpRestarted(false);
  }
}

// Shows what became of the stream rather than what was asked: a restart that failed unchecks the
// button although the settings still say enabled. The address is enabled only with the stream
// running and the channel enabled.
void CtbChannelPanel::ShowRtpRestarted(bool running) {
  RtpAddressLabel->SetEnabled(running && Channel && Channel->enabled);
  if (bool(RtpButton->checked) != running) RtpButton->SetChecked(running ? 1 : 0, false);
  if (RxButton) RxButton->SetRtp(running);
}

// Starts the stream within the call and shows the result at once, unlike SetRtpSettings, which
// queues a restart. A failed start leaves the button unchecked.
void CtbChannelPanel::StartRtp(const TNetworkAdapterList* adapters) {
  const bool ok = Rtp.Start(Channel ? Channel->audioBlock : CtbReceiverChannel::kAudioBlock, adapters);
  RtpAddressLabel->SetEnabled(ok && Channel && Channel->enabled);
  if (bool(RtpButton->checked) != ok) RtpButton->SetChecked(ok ? 1 : 0, false);
  if (RxButton) RxButton->SetRtp(ok);
}

void CtbChannelPanel::StopRtp() {
  // A restart still queued would start the stream after this stop: it goes as well.
  const bool running = Rtp.IsRunning();
  Rtp.Stop();
  // No stream ran before or after the stop, so the controls already show the right state and are
  // left alone.
  if (!running && !Rtp.IsRunning()) return;
  RtpAddressLabel->SetEnabled(false);
  if (RtpButton->checked) RtpButton->SetChecked(0, false);
  if (RxButton) RxButton->SetRtp(false);
}

// ---- recorder panel events, gain readout, images, printouts ----

void CtbChannelPanel::SetIndicatorText(const char* text) {
  lstrcpynA(IndicatorText, text, sizeof IndicatorText);  // at most 35 characters
}

void CtbChannelPanel::ShowIndicators(bool show) {
  // Displays made later show their boxes as held here.
  IndicatorsShown = show;
  for (CtbSpectrumIndicator* i : {SpectrumIndicator.Made(), AudioIndicator.Made()}) {
    // A display not made yet, or one already in the wanted state, is passed over, so a second call
    // does not restart the blinking.
    if (!i || i->visible == show) continue;
    if (show) {
      i->visible = true;
      // Blinking begins in its visible phase, so the box appears at once. An interval of 0 means a
      // steady box and no timer.
      if (i->blink_interval) {
        i->blink_phase = true;
        i->timer.Start(i->blink_interval);
      }
    } else {
      i->visible = false;
      // A hidden box gives up its drawn face and its timer, so nothing keeps ticking for it.
      i->DeleteFace();
      i->timer.Stop();
    }
    i->display->RefreshIndicators(true);
  }
}

void CtbChannelPanel::OnPlaybackStarted(CtbRecorderPanel*) {
  // Must come before SetView(2), which overwrites View.
  PageBeforePlayback = View;
  PlaybackRunning = true;
  if (View != 2) SetView(2);
  // Disabled here as well, because SetView refreshes the enabled states only when the page changes
  // in an expanded panel.
  SpectrumTabButton->SetEnabled(false);
  WaterfallTabButton->SetEnabled(false);
  ShowIndicators(true);
  SetIndicatorText(TranslatedText(315, "Playback"));
  if (AudioStream && AudioStream->dispatcher) AudioStream->dispatcher->Flush();
  if (RxButton) RxButton->BeginPlayback();
}

void CtbChannelPanel::OnPlaybackPaused(CtbRecorderPanel*) {
  // The flag makes a repeated pause harmless: the dispatcher is paused once and, in
  // OnPlaybackResumed, resumed once.
  if (AudioStream && !AudioStream->paused) {
    AudioStream->paused = 1;
    if (AudioStream->dispatcher) AudioStream->dispatcher->Pause();
  }
}

void CtbChannelPanel::OnPlaybackResumed(CtbRecorderPanel*) {
  if (AudioStream && AudioStream->paused) {
    AudioStream->paused = 0;
    if (AudioStream->dispatcher) AudioStream->dispatcher->Resume();
  }
}

void CtbChannelPanel::OnPlaybackStopped(CtbRecorderPanel* r) {
  const bool en = Channel && Channel->enabled;
  // Cleared before SetView below, since UpdateEnabledState would otherwise disable the spectrum
  // and waterfall tabs again.
  PlaybackRunning = false;
  SpectrumTabButton->SetEnabled(en);
  WaterfallTabButton->SetEnabled(en);
  ShowIndicators(false);
  if (AudioStream && AudioStream->dispatcher) AudioStream->dispatcher->Flush();
  // Removes the playback's last trace from the display, and the kept spectrum after it, so that
  // neither stays on view as live audio.
  if (CtbSpectrumDisplay* d = AudioSpectrumDisplay.Made()) d->ClearTraces();
  // AudioKept is changed under the statistics' lock.
  AudioStatistics.Lock();
  AudioKept.newest.clear();
  AudioStatistics.Unlock();
  if (View != PageBeforePlayback) SetView(PageBeforePlayback);
  // Playback may be stopped while paused, and the stream would then stay paused. If it is not
  // paused this does nothing.
  OnPlaybackResumed(r);
  if (RxButton) RxButton->EndPlayback();
}

// Unlike playback, recording leaves the page and the tabs as they are and only shows the
// indicators.
void CtbChannelPanel::OnRecordingStarted(CtbRecorderPanel*) {
  ShowIndicators(true);
  SetIndicatorText(TranslatedText(316, "Recording"));
  if (RxButton) RxButton->BeginRecording();
}

void CtbChannelPanel::OnRecordingStopped(CtbRecorderPanel*) {
  ShowIndicators(false);
  if (RxButton) RxButton->EndRecording();
}

void CtbChannelPanel::OnTimer(uint32_t id) {
  if (id == 1) UpdateAgcGainLabel();
}

void CtbChannelPanel::UpdateAgcGainLabel() {
  if (!SettingsPageMade) return;
  double gain = 0;
  // Tested from left to right, so the device is asked only when there is a channel with one. When
  // the read fails, AgcGainText gets false and a gain of 0.
  const bool read = Channel && Channel->device && Channel->device->GetCurrentGain(Channel->ddc2Index, &gain);
  AgcGainLabel->SetCaptionChars(AgcGainText(read, gain).c_str(), false);
}

void CtbChannelPanel::SaveImage() {
  CtbSpectrumDataDisplay* d = PageDisplay();
  // Nothing is saved without a display or while its wait animation runs.
  if (!d || d->wait_animation_running) return;
  // Indexed by View, so it covers pages 0 to 2 only; the settings page must have left above with
  // no display.
  static const char* const names[3] = {"DDC2Spectrum", "DDC2Waterfall", "AudioSpectrum"};
  // The image belongs to this method, which deletes it after the export; null is reported as lack
  // of memory.
  DisplayImage* image = d->RenderPlot();
  if (!image) {
    ShowMessageBoxFor(this,
                      View == 1 ? TranslatedText(203, "Not enough memory is available to complete the operation.")
                                : TranslatedText(600, "Not enough memory is available to complete the operation."),
                      TranslatedText(6, "Error"), MB_ICONERROR);
    return;
  }
  ExportDisplayImage(image, this, names[View]);
  delete image;
}

void CtbChannelPanel::Print() {
  // Only the two spectrum pages can be printed, as their Print button's visibility also says.
  if (View != 0 && View != 2) return;
  CtbSpectrumDisplay* d = View == 0 ? SpectrumDisplay : AudioSpectrumDisplay;
  CtbSpectrumPrintContent* content = CreateDisplayPrintContent(d);
  if (!content) return;
  const bool audio = View == 2;
  content->title = audio ? TranslatedText(1445, "AUDIO SPECTRUM") : TranslatedText(1444, "DDC2 SPECTRUM");
  if (Channel) {
    // The resolution bandwidth follows from the sample rate and the page's own resolution index:
    // audio runs at 48000, the other spectrum at the channel's rate.
    const double rate = audio ? 48000.0 : double(Channel->ddc2SampleRate);
    content->resolution_bandwidth = ResolutionBandwidth(
        rate, int(audio ? Channel->audioSpectrumResolution : Channel->spectrumResolution));
    FillReceiverPrintFields(content, Channel->range->receiver);
    if (audio) {
      content->frequency = TunedFrequency();
      content->frequency_valid = 1;
      content->bandwidth = int32_t(Channel->demBandwidth);
      const uint32_t type = Channel->range->index;
      // Range index 0 prints "AM" and 1 prints "FM"; any other leaves the mode empty.
      content->mode = type == 0 ? "AM" : type == 1 ? "FM" : "";
    }
  }
  // The content is handed over here and not deleted by this method. Without a channel it carries
  // only the title beyond what CreateDisplayPrintContent filled in.
  RunPrintJob(AppContext.MainWindowHandle(), content);
}

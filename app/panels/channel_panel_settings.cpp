// The channel panel's stored settings, its RTP stream and what it does with the recorder
// panel's events, images and printouts.
#include <stdio.h>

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

void CtbChannelPanel::LoadSettings(HKEY range_key) {
  wchar_t name[32];
  swprintf(name, 32, L"Channel_%d", Index);
  CtbRegKey key;
  if (range_key) key.Open(range_key, name, false, KEY_READ);
  const HKEY k = key.Handle();
  // RTP: the held port, address and adapter unless stored values can be used.
  CtbRTPSettings record = Rtp.settings;
  record.Enabled = false;
  record.StreamingFormat = 0;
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
    if (bool(Channel->enabled) != on) {
      Channel->enabled = on;
      if (on) Channel->Start();
      else Channel->Stop();
      OnChannelEvent(Channel, kChannelEventEnabled);
    }
  }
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
    const uint32_t v = RegDwordOr(k, name, fallback);
    return int(v < uint32_t(kRbwCount) ? v : fallback);
  };
  const int spectrum_rbw = resolution(L"SpectrumRBW", 1), audio_rbw = resolution(L"AudioSpectrumRBW", 2);
  StoredViews.read = true;
  StoredViews.spectrum_avg = RegDwordOr(k, L"DDC2AVG", 0);
  {
    CtbRegKey wf;
    if (k) wf.Open(k, L"Waterfall", false, KEY_READ);
    const HKEY w = wf.Handle();
    StoredViews.direction = RegDwordOr(w, L"Direction", 1);
    StoredViews.selection_visibility = RegDwordOr(w, L"SelectionVisibility", 0);
    StoredViews.palette_top = RegDwordOr(w, L"PaletteTop", 255);
    StoredViews.palette_bottom = RegDwordOr(w, L"PaletteBottom", 0);
    StoredViews.palette_gravity = RegDwordOr(w, L"PaletteGravity", 127);
    StoredViews.palette_gravity_enabled = RegDwordOr(w, L"PaletteGravityEnabled", 0);
    char palette[1024];
    wf.ReadString(L"Palette", palette, sizeof palette, "Gray");
    StoredViews.palette = palette;
  }
  const bool faded = StoredViews.selection_visibility == 2;
  if (bool(SelectionVisibleButton->checked) != !faded) SelectionVisibleButton->SetChecked(faded ? 0 : 1, false);
  // Lists not made yet: the channel takes the values as their choice would give them.
  if (ViewsMade) {
    SpectrumRbwCombo->SetItemIndex(spectrum_rbw);
    SpectrumAvgEdit->SetValue(int64_t(StoredViews.spectrum_avg));
  } else if (Channel && uint32_t(spectrum_rbw) != Channel->spectrumResolution) {
    Channel->SetSpectrumResolution(uint32_t(spectrum_rbw));
  }
  if (AudioDisplayMade)
    AudioRbwCombo->SetItemIndex(audio_rbw);
  else if (Channel && uint32_t(audio_rbw) != Channel->audioSpectrumResolution)
    Channel->SetAudioSpectrumResolution(uint32_t(audio_rbw));
  if (WaterfallMade) ApplyStoredWaterfall();
  {
    CtbRegKey recorder;
    if (k) recorder.Open(k, L"Recorder", false, KEY_READ);
    char label[8];
    snprintf(label, sizeof label, "CH%02u", Channel ? Channel->ddc2Index - 1 : 0);
    if (RecorderPanel.Made()) {
      RecorderPanel->LoadSettings(recorder, label);
    } else {
      const CtbRecorderPanel::StoredSettings stored = CtbRecorderPanel::ReadSettings(recorder, label);
      RecorderSettingsRead = true;
      StoredShowAbsoluteTime = stored.show_absolute_time;
      StoredRecorderPath = stored.file_path;
    }
    const bool shown = RegDwordOr(recorder.Handle(), L"Visible", 0) != 0;
    if (bool(RecButton->checked) != shown) RecButton->SetChecked(shown ? 1 : 0, false);
    ShowRecorder(shown);
  }
  key.Close();
  SetRtpSettings(record);
  if (Channel && Channel->device) {
    uint32_t v = VolumeControl->muted ? 0 : VolumeControl->level;
    if (v > 31) v = 31;
    if (v != Channel->channelVolume) {
      Channel->channelVolume = v;
      Channel->ApplyVolume();
    }
  }
  if (ViewsMade) ApplySpectrumAveraging();
  UpdateVisibility();
  UpdateEnabledState();
}

// The stored values of the waterfall as LoadSettings read them, onto the made waterfall.
void CtbChannelPanel::ApplyStoredWaterfall() {
  const StoredViewSettings& v = StoredViews;
  Waterfall->SetDirection(int(v.direction));
  SetToolIcon(DirectionButton, Waterfall->direction != 0 ? 1004 : 1005);
  Waterfall->SetSelectionVisibility(v.selection_visibility == 2 ? 2 : 0);
  Waterfall->SetPaletteRange(int(v.palette_top < 255 ? v.palette_top : 255),
                             int(v.palette_bottom < 254 ? v.palette_bottom : 254),
                             int(v.palette_gravity < 255 ? v.palette_gravity : 255), v.palette_gravity_enabled != 0);
  const int found = FindPalette(AppContext.palettes, v.palette.c_str());
  PaletteCombo->SetItemIndex(found >= 0 ? found : AppContext.default_palette);
}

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
  WriteRegDword(k, L"Volume", VolumeControl->level);
  WriteRegDword(k, L"Mute", VolumeControl->muted ? 1 : 0);
  WriteRegDword(k, L"SpectrumMode", uint32_t(View));
  // Views never made write back what was read, as it was; ones never read either are made,
  // to write what new views show.
  if (!StoredViews.read) {
    MakeViews();
    MakeWaterfall();
  }
  const StoredViewSettings& v = StoredViews;
  const bool made = WaterfallMade;
  WriteRegDword(k, L"SpectrumRBW", ViewsMade ? uint32_t(SpectrumRbwCombo->selected_index)
                                             : Channel ? Channel->spectrumResolution : 1);
  WriteRegDword(k, L"AudioSpectrumRBW", AudioDisplayMade ? uint32_t(AudioRbwCombo->selected_index)
                                                         : Channel ? Channel->audioSpectrumResolution : 2);
  WriteRegDword(k, L"DDC2AVG", ViewsMade ? uint32_t(SpectrumAvgEdit->value) : v.spectrum_avg);
  WriteRegDword(k, L"ToolsVisible", ToolsVisible ? 1 : 0);
  {
    CtbRegKey wf;
    if (wf.Open(k, L"Waterfall", true)) {
      const HKEY w = wf.Handle();
      if (made) {
        WriteRegDword(w, L"Direction", uint32_t(Waterfall->direction));
        WriteRegDword(w, L"SelectionVisibility", uint32_t(Waterfall->selection_mode));
        const int i = PaletteCombo->selected_index;
        wf.WriteString(L"Palette", i >= 0 && size_t(i) < AppContext.palettes.size()
                                       ? AppContext.palettes[i]->name.c_str()
                                       : "Gray");
        WriteRegDword(w, L"PaletteTop", uint32_t(Waterfall->handles[kHandleTop].value));
        WriteRegDword(w, L"PaletteBottom", uint32_t(Waterfall->handles[kHandleBottom].value));
        WriteRegDword(w, L"PaletteGravity", uint32_t(Waterfall->handles[kHandleGravity].value));
        WriteRegDword(w, L"PaletteGravityEnabled", Waterfall->gravity_enabled ? 1 : 0);
      } else {
        WriteRegDword(w, L"Direction", v.direction);
        WriteRegDword(w, L"SelectionVisibility", v.selection_visibility);
        wf.WriteString(L"Palette", v.palette.c_str());
        WriteRegDword(w, L"PaletteTop", v.palette_top);
        WriteRegDword(w, L"PaletteBottom", v.palette_bottom);
        WriteRegDword(w, L"PaletteGravity", v.palette_gravity);
        WriteRegDword(w, L"PaletteGravityEnabled", v.palette_gravity_enabled);
      }
    }
  }
  {
    CtbRegKey recorder;
    if (recorder.Open(k, L"Recorder", true)) {
      WriteRegDword(recorder.Handle(), L"Visible", RecorderVisible ? 1 : 0);
      // A panel never shown writes back what was read, as it was; one never read either
      // is made, to write what a new panel shows.
      if (CtbRecorderPanel* r = RecorderSettingsRead ? RecorderPanel.Made() : RecorderPanel.Get()) {
        recorder.WriteString(L"FilePath", r->FileEdit->GetText().c_str());
        WriteRegDword(recorder.Handle(), L"ShowAbsoluteTime", r->ShowAbsoluteTimeCheck->checked ? 1 : 0);
      } else {
        recorder.WriteString(L"FilePath", StoredRecorderPath.c_str());
        WriteRegDword(recorder.Handle(), L"ShowAbsoluteTime", StoredShowAbsoluteTime ? 1 : 0);
      }
    }
  }
}

// ---- RTP ----

void CtbChannelPanel::UpdateRtpAddressLabel() {
  RtpAddressLabel->SetCaptionChars(Rtp.AddressText().c_str(), false);
}

void CtbChannelPanel::SetRtpSettings(const CtbRTPSettings& record, const TNetworkAdapterList* adapters) {
  if (SameRtpSettings(record, Rtp.settings)) return;
  Rtp.settings = record;
  UpdateRtpAddressLabel();
  // The restart runs off the UI thread; kMsgRtpRestarted shows its outcome.
  if (Rtp.IsRunning() || Rtp.settings.Enabled)
    Rtp.RestartLater(Channel ? Channel->audioBlock : CtbReceiverChannel::kAudioBlock, adapters, window, kMsgRtpRestarted);
  else
    ShowRtpRestarted(false);
}

void CtbChannelPanel::ShowRtpRestarted(bool running) {
  RtpAddressLabel->SetEnabled(running && Channel && Channel->enabled);
  if (bool(RtpButton->checked) != running) RtpButton->SetChecked(running ? 1 : 0, false);
  if (RxButton) RxButton->SetRtp(running);
}

void CtbChannelPanel::StartRtp(const TNetworkAdapterList* adapters) {
  const bool ok = Rtp.Start(Channel ? Channel->audioBlock : CtbReceiverChannel::kAudioBlock, adapters);
  RtpAddressLabel->SetEnabled(ok && Channel && Channel->enabled);
  if (bool(RtpButton->checked) != ok) RtpButton->SetChecked(ok ? 1 : 0, false);
  if (RxButton) RxButton->SetRtp(ok);
}

void CtbChannelPanel::StopRtp() {
  if (!Rtp.IsRunning()) return;
  Rtp.Stop();
  RtpAddressLabel->SetEnabled(false);
  if (RtpButton->checked) RtpButton->SetChecked(0, false);
  if (RxButton) RxButton->SetRtp(false);
}

// ---- recorder panel events, gain readout, images, printouts ----

void CtbChannelPanel::SetIndicatorText(const char* text) {
  lstrcpynA(IndicatorText, text, sizeof IndicatorText);  // at most 35 characters
}

void CtbChannelPanel::ShowIndicators(bool show) {
  for (CtbSpectrumIndicator* i : {SpectrumIndicator, AudioIndicator}) {
    if (i->visible == show) continue;
    if (show) {
      i->visible = true;
      if (i->blink_interval) {
        i->blink_phase = true;
        i->timer.Start(i->blink_interval);
      }
    } else {
      i->visible = false;
      i->DeleteFace();
      i->timer.Stop();
    }
    i->display->RefreshIndicators(true);
  }
}

void CtbChannelPanel::OnPlaybackStarted(CtbRecorderPanel*) {
  PageBeforePlayback = View;
  if (View != 2) SetView(2);
  SpectrumTabButton->SetEnabled(false);
  WaterfallTabButton->SetEnabled(false);
  ShowIndicators(true);
  SetIndicatorText(TranslatedText(315, "Playback"));
  if (AudioStream && AudioStream->dispatcher) AudioStream->dispatcher->Flush();
  if (RxButton) RxButton->BeginPlayback();
}

void CtbChannelPanel::OnPlaybackPaused(CtbRecorderPanel*) {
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
  SpectrumTabButton->SetEnabled(en);
  WaterfallTabButton->SetEnabled(en);
  ShowIndicators(false);
  if (AudioStream && AudioStream->dispatcher) AudioStream->dispatcher->Flush();
  AudioSpectrumDisplay->ClearTraces();
  if (View != PageBeforePlayback) SetView(PageBeforePlayback);
  OnPlaybackResumed(r);
  if (RxButton) RxButton->EndPlayback();
}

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
  const bool read = Channel && Channel->device && Channel->device->GetCurrentGain(Channel->ddc2Index, &gain);
  AgcGainLabel->SetCaptionChars(AgcGainText(read, gain).c_str(), false);
}

void CtbChannelPanel::SaveImage() {
  CtbSpectrumDataDisplay* d = PageDisplay();
  if (!d || d->wait_animation_running) return;
  static const char* const names[3] = {"DDC2Spectrum", "DDC2Waterfall", "AudioSpectrum"};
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
  if (View != 0 && View != 2) return;
  CtbSpectrumDisplay* d = View == 0 ? SpectrumDisplay : AudioSpectrumDisplay;
  CtbSpectrumPrintContent* content = CreateDisplayPrintContent(d);
  if (!content) return;
  const bool audio = View == 2;
  content->title = audio ? TranslatedText(1445, "AUDIO SPECTRUM") : TranslatedText(1444, "DDC2 SPECTRUM");
  if (Channel) {
    const double rate = audio ? 48000.0 : double(Channel->ddc2SampleRate);
    content->resolution_bandwidth = ResolutionBandwidth(
        rate, int(audio ? Channel->audioSpectrumResolution : Channel->spectrumResolution));
    FillReceiverPrintFields(content, Channel->range->receiver);
    if (audio) {
      content->frequency = TunedFrequency();
      content->frequency_valid = 1;
      content->bandwidth = int32_t(Channel->demBandwidth);
      const uint32_t type = Channel->range->index;
      content->mode = type == 0 ? "AM" : type == 1 ? "FM" : "";
    }
  }
  RunPrintJob(AppContext.MainWindowHandle(), content);
}

/*
 * Builds and takes down the panel of one receiver channel, leaving the larger parts until they are
 * wanted. The constructor prepares the lock, statistics, waterfall rows and audio stream, makes
 * the header, tabs and tool buttons, and as its last step becomes the channel's listener. The
 * spectrum, waterfall, audio spectrum, settings page, squelch field and recorder panel have Make
 * methods, which build their controls hidden, fill them from the channel or from values the panel
 * held meanwhile, and then place and show them as the panel's state asks. The channel may be null,
 * in which case defaults are used. Detach ends the listening and closes the recorder, and after it
 * the Make methods do nothing.
 */
#include "panels/channel_panel.h"

#include <stdio.h>

#include "controls/ctb_color_scheme_manager.h"
#include "panels/panel_geometry.h"
#include "panels/range_panel.h"
#include "panels/recorder_panel.h"
#include "panels/rx_button.h"
#include "receiver/audio_output.h"
#include "receiver/receiver.h"
#include "receiver/receiver_channel.h"
#include "receiver/receiver_range.h"
#include "services/app_context.h"
#include "services/translation.h"


namespace {

// Height in pixels given to the labels and buttons made here, so that the controls of a row line
// up.
constexpr int kRow = 19;
constexpr uint32_t kLeft = 65, kRight = 66, kCentre = 68;

// A width of 0 passes a height of 0 too, as for the palette and audio gain labels; any other width
// gets the row's 19 pixels.
Tmy_Label* Label(TmyControl* parent, const char* text, int width, uint32_t alignment) {
  auto* l = new Tmy_Label(text, parent, 0, 0, width, width ? kRow : 0);
  l->text_alignment = alignment;
  return l;
}

}  // namespace

// The range panel must exist with its channel list, whose window becomes the parent here. The
// channel may be null: the panel is then built with default values and no listener.
CtbChannelPanel::CtbChannelPanel(CtbRangePanel* range_panel, CtbReceiverChannel* channel, int index)
    : CtbComponent("", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 300, 200,
                   range_panel->ChannelListPanel->window),
      Index(index),
      RangePanel(range_panel),
      Channel(channel) {
  InitializeCriticalSection(&AudioLock);
  // Both spectra feed hold traces: their statistics keep the extremes.
  SpectrumStatistics.track_extremes = true;
  AudioStatistics.track_extremes = true;
  char name[128];
  // Type 2 stands for "no channel" and leaves the brackets empty. With ddc2Index 5 in range 0 the
  // stream is named "CH04(AM)"; without a channel it is "CH00()".
  const uint32_t type = channel ? channel->range->index : 2;
  snprintf(name, sizeof name, "CH%02u(%s)", channel ? channel->ddc2Index - 1 : 0,
           type == 0 ? "AM" : type == 1 ? "FM" : "");
  // Without an output manager no stream is created here, so users of AudioStream have to allow for
  // that.
  if (TAudioOutputManager* m = AudioOutputManager) AudioStream = m->CreateStream(name);
  // The waterfall's rows as the waterfall keeps them, and its look as a new one shows it.
  WaterfallRows->SetLevelRange(-150, 0);
  WaterfallRows->SetHistoryRows(600);
  // CreateWaterfall gives the same 0.05 and 1 to the view that takes over these rows, so change
  // both calls together.
  WaterfallRows->SetTiming(0.05, 1);
  for (size_t i = 0; i < AppContext.palettes.size(); ++i)
    if (AppContext.palettes[i]->name == "Gray") {
      WaterfallSettings.palette = int(i);
      break;
    }
  // Without a palette named "Gray" the first one is taken. After this line the index is below 0
  // only when there are no palettes at all.
  if (WaterfallSettings.palette < 0 && !AppContext.palettes.empty()) WaterfallSettings.palette = 0;
  if (channel) {
    // The squelch as the channel holds it now.
    HeldSquelchLevel = SquelchThreshold(channel->squelchSettings);
  }
  // Read before the controls are made, so that what is held is there when MakeRecorderPanel hands
  // it on.
  ReadRecorderSettings(CtbRegKey());
  ColorSchemeManager().RegisterComponent(this);
  CreateControls();
  UpdateEnabledState();
  UpdateShiftSelections();
  UpdateBandwidthControls();
  UpdateAudioFilterControls();
  UpdateAudioFilterButton();
  // Kept as the last step: from here the channel's threads can call into the panel, so the lock,
  // the statistics and the controls have to be ready.
  if (Channel) Channel->listener.store(this);
}

CtbChannelPanel::~CtbChannelPanel() {
  // Does nothing if the panel was already detached when its window went. It comes before the
  // timers and the lock go, so that no channel callback is still inside the panel by then.
  Detach();
  if (RangePanel) RangePanel->RemoveChannelPanel(this);
  AudioAvgTimer.Stop();
  SpectrumAvgTimer.Stop();
  DeleteCriticalSection(&AudioLock);
}

// Runs while the child windows still exist (WM_DESTROY reaches a parent before its
// children go): the channel's threads stop reaching the panel before its displays are
// deleted, and the recorder stops while the recorder panel's events still have this panel.
void CtbChannelPanel::Detach() {
  if (detached_) return;
  // Set before the teardown starts. The Make methods test it, so a late request cannot create new
  // child windows on a panel that is going away.
  detached_ = true;
  // Returns once no thread of the channel is inside a callback or about to enter one: the
  // displays they feed are about to go. None of them waits for this thread.
  if (Channel) Channel->listener.Release(this);
  if (RecorderPanel) {
    // The pointer is taken first because the holder is emptied next, while the events and the
    // recorder still have to be reached through it.
    CtbRecorderPanel* r = RecorderPanel.Made();
    RecorderPanel.Close();
    RecorderPanel = nullptr;
    // These calls mirror the eleven Bind calls in MakeRecorderPanel, and an event added there
    // needs a Clear here as well. They come before the Stop below, so stopping does not call back
    // into this panel's handlers.
    r->PlaybackStartedEvent.Clear();
    r->PlaybackPausedEvent.Clear();
    r->PlaybackResumedEvent.Clear();
    r->PlaybackStoppedEvent.Clear();
    r->RecordingStartedEvent.Clear();
    r->RecordingPausedEvent.Clear();
    r->RecordingResumedEvent.Clear();
    r->RecordingStoppedEvent.Clear();
    r->SizeChangedEvent.Clear();
    r->ButtonClickEvent.Clear();
    r->MouseDownEvent.Clear();
    if (r->recorder) r->recorder->Stop(0);
  }
  Rtp.Stop();
  // The displays and the RX button go with their windows; nothing here touches them again.
  RxButton = nullptr;
  RangeSpectrumSelection = RangeTuneSelection = nullptr;
}

// Rows are added in the order of the resolution index, so the item index equals the resolution
// number and callers can pass the channel's setting straight to SetItemIndex. The list is left
// with nothing selected; the caller chooses, with UpdateDepth raised around both steps.
void CtbChannelPanel::FillRbwList(CtbComboBox* combo, double rate, bool small_decimal) {
  combo->items.Clear();
  combo->SetItemIndex(-1);
  for (int i = 0; i < kRbwCount; ++i) combo->items.InsertString(ResolutionText(rate, i, small_decimal).c_str(), -1);
}

void CtbChannelPanel::CreateControls() {
  CtbColorSchemeManager& scheme = ColorSchemeManager();
  // With allow_none set, a group may have no button checked, so a lone button such as Enable in
  // group 1 works as a switch. The four tabs share group 3 without it, so one of them stays
  // chosen. Group 0 means no group, and the setting is then left alone.
  auto button = [&](const char* caption, int w, uint32_t group, bool allow_none) {
    auto* b = new CtbButton(caption, this, 0, 0, w, kRow);
    scheme.RegisterButton(b);
    b->group = group;
    if (group) b->SetAllowNoneChecked(allow_none);
    b->ClickEvent.Bind<&CtbChannelPanel::OnButtonClick>(this);
    return b;
  };
  // Makes a hidden square button for the tool row. Icon 0 means there is no icon to load: the
  // button gets a caption or a glyph afterwards, as ZoomResetButton and FreezeButton do.
  auto tool = [&](int icon, uint32_t group) {
    CtbButton* b = button("", 19, group, true);
    // The tool column shows only expanded: its icons are loaded with the views.
    if (icon) PendingToolIcons.push_back({b, icon});
    b->SetVisible(false);
    return b;
  };
  // Header row.
  EnableButton = button(TranslatedText(300, "Enable"), 50, 1, true);
  if (Channel && Channel->enabled) EnableButton->SetChecked(1, false);
  VolumeControl = new CtbVolumeControl(this);
  VolumeControl->ChangeEvent.Bind<&CtbChannelPanel::OnVolumeChanged>(this);
  // In the scheme's volume-control list: a switched-off channel's button takes the scheme's
  // disabled colours, not the built-in ones.
  scheme.RegisterButton(VolumeControl, KindVolumeButton);
  const CtbReceiverRange* range = Channel ? Channel->range : nullptr;
  // These give the tuning limits: a range centred on 1000000 with a bandwidth of 400000 allows
  // 800000 to 1200000. Without a range both are 0, and so are the limits.
  const int64_t centre = range ? range->centerFrequency : 0, half = range ? range->bandwidth / 2 : 0;
  FrequencyEdit = new CtbFrequencyEdit(window, 0, 0, 103, int64_t(TunedFrequency()), centre - half,
                                       centre + half);
  FrequencyEdit->step = 100;
  // When the range reaches above 100000000 the field is held to one unit. The value is then read
  // back from the field's own text, so that the number held agrees with the number shown in that
  // unit.
  if (centre + half > 100000000) {
    FrequencyEdit->SetFixedUnit(2);
    FrequencyEdit->SetValue(FrequencyEdit->ParseValue(FrequencyEdit->GetText()));
  }
  scheme.RegisterFrequencyEdit(FrequencyEdit);
  // Bound after the value has been set and parsed again, so that setting up the field is not
  // reported as the user tuning the channel.
  FrequencyEdit->ValueChangedEvent.Bind<&CtbChannelPanel::OnFrequencyChanged>(this);
  BandwidthLabel = Label(this, TranslatedText(301, "Bandwidth"), 55, kLeft);
  BandwidthEdit = new CtbFrequencyEdit(window, 0, 0, 80, 9000, 1,
                                       Channel ? int64_t(Channel->widestBandwidth) : 9000);
  scheme.RegisterFrequencyEdit(BandwidthEdit);
  BandwidthEdit->ValueChangedEvent.Bind<&CtbChannelPanel::OnBandwidthChanged>(this);
  RtpButton = button(TranslatedText(302, "RTP"), 30, 2, true);
  RtpAddressLabel = new CtbLabel("999.999.999.999:12345", this, 0, 0, 120, kRow);
  RtpAddressLabel->text_alignment = kCentre;
  scheme.RegisterValueLabel(RtpAddressLabel);
  LevelLabel = Label(this, "-180 dBm", 50, kRight);
  ExpandButton = button("", 19, 0, false);
  ExpandButton->glyph_code = 19;
  // Tabs.
  SpectrumTabButton = button(TranslatedText(303, "Spectrum"), 50, 3, false);
  WaterfallTabButton = button(TranslatedText(304, "Waterfall"), 50, 3, false);
  AudioTabButton = button(TranslatedText(305, "Audio"), 50, 3, false);
  SettingsTabButton = button(TranslatedText(306, "Settings"), 50, 3, false);
  SpectrumTabButton->SetChecked(1, false);
  // Tool row.
  RbwLabel = Label(this, TranslatedText(160, "RBW"), 30, kLeft);
  AvgLabel = Label(this, TranslatedText(163, "AVG"), 30, kLeft);
  PaletteLabel = Label(this, TranslatedText(161, "Palette"), 0, kLeft);
  SquelchButton = button(TranslatedText(307, "Squelch"), 50, 4, true);
  if (Channel && (Channel->squelchSettings & kSquelchLevel)) SquelchButton->SetChecked(1, false);
  SquelchButton->SetVisible(false);
  RecButton = button(TranslatedText(162, "REC"), 25, 5, true);
  RecButton->SetVisible(false);
  ToolsButton = tool(1003, 6);
  ZoomInButton = tool(1000, 0);
  ZoomOutButton = tool(1001, 0);
  ZoomResetButton = tool(0, 0);
  ZoomResetButton->caption = "1:1";
  ScrollToChannelButton = tool(1016, 0);
  SaveImageButton = tool(1007, 0);
  PrintButton = tool(1014, 0);
  MaxHoldButton = tool(1008, 7);
  MinHoldButton = tool(1009, 8);
  ClearWaterfallButton = tool(1012, 0);
  ClearWaterfallButton->SetVisible(true);
  DirectionButton = tool(1005, 0);
  FreezeButton = tool(0, 9);
  FreezeButton->glyph_code = 12;
  FreezeButton->glyph_size = 9;
  SelectionVisibleButton = tool(1013, 10);
  SpectrumAvgTimer.Bind<&CtbChannelPanel::OnAvgTimer>(this);
  AudioAvgTimer.Bind<&CtbChannelPanel::OnAvgTimer>(this);
  UpdateVisibility();
}

// Makes the squelch field when it is first wanted. Until then the level lives in HeldSquelchLevel,
// which SquelchLevel returns in its place.
void CtbChannelPanel::MakeSquelchLevelEdit() {
  if (SquelchLevelEdit.Made() || detached_) return;
  QuietMaking quiet(this);
  auto* e = new CtbIntEdit(window, 0, 0, 55, 0, -70, ChannelLimits::kSquelchLevelMin, ChannelLimits::kSquelchLevelMax);
  e->SetSuffixChars("dBm");
  e->ShowDropDownButton();
  ColorSchemeManager().RegisterIntEdit(e);
  e->SetVisible(false);
  ++UpdateDepth;
  // Replaces the provisional -70 passed to the constructor. The change event is not bound yet, so
  // this does not come back as a new setting for the channel.
  e->SetValue(HeldSquelchLevel);
  --UpdateDepth;
  e->ValueChangedEvent.Bind<&CtbChannelPanel::OnSquelchLevelChanged>(this);
  // The holder gets the field after its value is in place, so SquelchLevel goes from the held
  // level to the same level in the field and does not see the provisional one.
  SquelchLevelEdit = e;
  e->SetEnabled(Channel && Channel->enabled && SquelchButton->checked);
  // Skipped while a layout is running: if Layout itself was what asked for the field, calling it
  // here would start it a second time from within.
  if (ViewsMade && !LayingOut) Layout();
  e->SetVisible(Expanded);
}

// Looks through Made(), so that asking for the level does not create the field.
int64_t CtbChannelPanel::SquelchLevel() const {
  if (CtbIntEdit* e = SquelchLevelEdit.Made()) return e->value;
  return HeldSquelchLevel;
}

// Makes the recorder panel hidden, binds its events, gives it the settings held since the
// constructor, and only then lets it be laid out and shown. Without a channel it gets a null
// recorder, which is why Detach tests the recorder before stopping it.
void CtbChannelPanel::MakeRecorderPanel() {
  if (RecorderPanel.Made() || detached_) return;
  QuietMaking quiet(this);
  RecorderPanel = new CtbRecorderPanel(this, Channel ? Channel->Recorder() : nullptr);
  RecorderPanel->PlaybackStartedEvent.Bind<&CtbChannelPanel::OnPlaybackStarted>(this);
  RecorderPanel->PlaybackPausedEvent.Bind<&CtbChannelPanel::OnPlaybackPaused>(this);
  RecorderPanel->PlaybackResumedEvent.Bind<&CtbChannelPanel::OnPlaybackResumed>(this);
  RecorderPanel->PlaybackStoppedEvent.Bind<&CtbChannelPanel::OnPlaybackStopped>(this);
  RecorderPanel->RecordingStartedEvent.Bind<&CtbChannelPanel::OnRecordingStarted>(this);
  RecorderPanel->RecordingPausedEvent.Bind<&CtbChannelPanel::OnRecorderNothing>(this);
  RecorderPanel->RecordingResumedEvent.Bind<&CtbChannelPanel::OnRecorderNothing>(this);
  RecorderPanel->RecordingStoppedEvent.Bind<&CtbChannelPanel::OnRecordingStopped>(this);
  RecorderPanel->SizeChangedEvent.Bind<&CtbChannelPanel::OnRecorderSizeChanged>(this);
  RecorderPanel->ButtonClickEvent.Bind<&CtbChannelPanel::OnRecorderSelects>(this);
  RecorderPanel->MouseDownEvent.Bind<&CtbChannelPanel::OnRecorderMouseDown>(this);
  RecorderPanel->SetVisible(false);
  CtbRecorderPanel::StoredSettings held;
  held.show_absolute_time = RecorderShowAbsoluteTime;
  held.file_path = RecorderPath;
  RecorderPanel->ApplySettings(held);
  RecorderPanel->SetEnabled(Channel && Channel->enabled);
  if (Expanded) Layout();
  UpdateVisibility();
}

// The settings page shows only expanded, on its tab: it is made when first reached, from the
// channel's state as it is then.
void CtbChannelPanel::MakeSettingsPage() {
  if (SettingsPageMade || detached_) return;
  // Set before any control is made, so that a call further down which leads back here returns at
  // once and does not build the page twice. The other pages use their flags in the same way.
  SettingsPageMade = true;
  QuietMaking quiet(this);
  CtbColorSchemeManager& scheme = ColorSchemeManager();
  auto button = [&](const char* caption, int w, uint32_t group, bool allow_none) {
    auto* b = new CtbButton(caption, this, 0, 0, w, kRow);
    scheme.RegisterButton(b);
    b->group = group;
    b->SetAllowNoneChecked(allow_none);
    b->ClickEvent.Bind<&CtbChannelPanel::OnButtonClick>(this);
    return b;
  };
  auto int_edit = [&](int width, int64_t value, int64_t lo, int64_t hi, const char* suffix) {
    auto* e = new CtbIntEdit(window, 0, 0, width, 0, value, lo, hi);
    e->SetSuffixChars(suffix);
    e->ShowDropDownButton();
    scheme.RegisterIntEdit(e);
    return e;
  };
  const CtbReceiverChannel* c = Channel;
  FilterButton = button(TranslatedText(320, "Filter"), 50, 11, true);
  if (c && c->audioFilterEnabled) FilterButton->SetChecked(1, false);
  // Five pixels wider than 25: the audio gain's label below it ends where the low cut's
  // field begins, and the German "Verst." needs 29.
  LowLabel = Label(this, TranslatedText(321, "Low"), 30, kLeft);
  // Without a channel the two cut-off fields start at 300 and 3000.
  LowCutEdit = new CtbFrequencyEdit(window, 0, 0, 60, c ? c->cutoffLow : 300, 0, ChannelLimits::kCutoffLowMax);
  scheme.RegisterFrequencyEdit(LowCutEdit);
  LowCutEdit->ValueChangedEvent.Bind<&CtbChannelPanel::OnAudioFilterChanged>(this);
  HighLabel = Label(this, TranslatedText(322, "High"), 25, kLeft);
  HighCutEdit = new CtbFrequencyEdit(window, 0, 0, 60, c ? c->cutoffHigh : 3000, ChannelLimits::kCutoffHighMin,
                                     ChannelLimits::kCutoffHighMax);
  scheme.RegisterFrequencyEdit(HighCutEdit);
  HighCutEdit->ValueChangedEvent.Bind<&CtbChannelPanel::OnAudioFilterChanged>(this);
  DeemphasisLabel = Label(this, TranslatedText(323, "De-emphasis"), 70, kLeft);
  DeemphasisEdit = new CtbFloatEdit(window, 0, 0, 80, 1, 0, -99, 0);
  DeemphasisEdit->SetSuffixChars("dB/oct");
  DeemphasisEdit->ShowDropDownButton();
  scheme.RegisterFloatEdit(DeemphasisEdit);
  DeemphasisEdit->SetValue(c ? c->deemphasis : 0.0);
  DeemphasisEdit->ValueChangedEvent.Bind<&CtbChannelPanel::OnAudioFilterChanged>(this);
  AudioGainLabel = Label(this, TranslatedText(324, "Gain"), 0, kLeft);
  AudioGainEdit = int_edit(60, 0, ChannelLimits::kAudioGainMin, ChannelLimits::kAudioGainMax, "dB");
  AudioGainEdit->ValueChangedEvent.Bind<&CtbChannelPanel::OnAudioGainChanged>(this);
  // AGC and Manual share group 12 without allowing none checked, so choosing one releases the
  // other and clicking the chosen one does not leave both off.
  AgcButton = button(TranslatedText(335, "AGC"), 50, 12, false);
  // Several widths on this page are read from a neighbour made earlier, which keeps the columns
  // aligned when one width changes. The control being measured therefore has to be created first.
  ManualButton = button(TranslatedText(336, "Manual"), AgcButton->GetWidth(), 12, false);
  AgcSpeedLabel = Label(this, TranslatedText(337, "Speed"), 35, kRight);
  // Four pixels wider than 56, for the German "Benutzer 1" to "Benutzer 3".
  AgcSpeedCombo = new CtbComboBox(window, 0, 0, 60);
  scheme.RegisterComboBox(AgcSpeedCombo);
  const char* speeds[6] = {TranslatedText(338, "Slow"),   TranslatedText(339, "Medium"),
                           TranslatedText(340, "Fast"),   TranslatedText(341, "User 1"),
                           TranslatedText(342, "User 2"), TranslatedText(343, "User 3")};
  // The order of the list fixes the item index: 0 is "Slow" and 5 is "User 3". An entry put in
  // between would shift the meaning of those after it.
  for (const char* s : speeds) AgcSpeedCombo->items.InsertString(s, -1);
  AgcSpeedCombo->SelectionChangedEvent.Bind<&CtbChannelPanel::OnAgcSpeedChanged>(this);
  AttackLabel = Label(this, TranslatedText(344, "Attack"), 65, kRight);
  auto time_edit = [&](int width) {
    auto* e = new CtbFloatEdit(window, 0, 0, width, 3, 4, 1, 10000);
    e->SetSuffixChars("s");
    e->ShowDropDownButton();
    scheme.RegisterFloatEdit(e);
    e->ValueChangedEvent.Bind<&CtbChannelPanel::OnAgcTimeChanged>(this);
    return e;
  };
  AttackEdit = time_edit(48);
  DecayLabel = Label(this, TranslatedText(345, "Decay"), AttackLabel->GetWidth(), kRight);
  DecayEdit = time_edit(AttackEdit->GetWidth());
  GainLabel = Label(this, TranslatedText(346, "Gain"), AgcSpeedLabel->GetWidth(), kRight);
  AgcGainLabel = new CtbLabel("0 dB ", this, 0, 0, AgcSpeedCombo->GetDropDownWidth(), kRow);
  AgcGainLabel->text_alignment = kRight;
  scheme.RegisterValueLabel(AgcGainLabel);
  GainEdit = int_edit(AgcGainLabel->GetWidth(), 0, ChannelLimits::kGainMin, ChannelLimits::kGainMax, "dB");
  GainEdit->ValueChangedEvent.Bind<&CtbChannelPanel::OnGainChanged>(this);
  RefLevelLabel = Label(this, TranslatedText(347, "Ref. level"), AttackLabel->GetWidth(), kRight);
  RefLevelEdit = int_edit(AttackEdit->GetWidth(), -15, ChannelLimits::kReferenceMin, ChannelLimits::kReferenceMax, "dB");
  RefLevelEdit->ValueChangedEvent.Bind<&CtbChannelPanel::OnRefLevelChanged>(this);
  MaxGainLabel = Label(this, TranslatedText(348, "Max. gain"), DecayLabel->GetWidth(), kRight);
  MaxGainEdit = int_edit(DecayEdit->GetWidth(), 100, ChannelLimits::kMaxGainMin, ChannelLimits::kMaxGainMax, "dB");
  MaxGainEdit->ValueChangedEvent.Bind<&CtbChannelPanel::OnMaxGainChanged>(this);
  // Hidden until placed and synchronised, so none of it is drawn at the origin first.
  for (TmyControl* control : SettingsPageControls()) control->SetVisible(false);
  AgcGainLabel->SetVisible(false);
  GainEdit->SetVisible(false);
  UpdateAudioFilterControls();
  UpdateAudioFilterButton();
  if (Channel) {
    AudioGainEdit->SetValue(int64_t(Channel->audioGain));
    GainEdit->SetValue(int64_t(Channel->manualGain));
  }
  UpdateAgcControls();
  UpdateAgcTimes();
  if (Channel) {
    RefLevelEdit->SetValue(int64_t(Channel->agcReference));
    MaxGainEdit->SetValue(int64_t(Channel->maxAgcGain));
  }
  // A page made while the panel is collapsed is not placed yet. When expanded, placing comes
  // before UpdateVisibility, so the controls do not appear at the origin.
  if (Expanded) LayoutSettingsPage();
  UpdateVisibility();
  // With the channel not running, the label keeps the "0 dB" it was made with.
  if (Channel && Channel->running) UpdateAgcGainLabel();
}

// The channel spectrum's page and the tool row: made on the first expand (or when anything
// reaches them), from the channel's state then and the settings read before. The waterfall's
// and the audio spectrum's pages follow when they are first shown.
void CtbChannelPanel::MakeViews() {
  if (ViewsMade || detached_) return;
  ViewsMade = true;
  QuietMaking quiet(this);
  CtbColorSchemeManager& scheme = ColorSchemeManager();
  SpectrumRbwCombo = new CtbComboBox(window, 0, 0, 40);
  scheme.RegisterComboBox(SpectrumRbwCombo);
  SpectrumRbwCombo->SelectionChangedEvent.Bind<&CtbChannelPanel::OnSpectrumRbwChanged>(this);
  SpectrumAvgEdit = AverageEdit();
  SpectrumAvgEdit->SetValue(int64_t(SpectrumAverage));
  SpectrumAvgEdit->ValueChangedEvent.Bind<&CtbChannelPanel::OnSpectrumAvgChanged>(this);
  CreateSpectrumDisplay();
  // The selection handler is already bound, so UpdateDepth is raised to mark the filling and
  // choosing as the panel's own work and not the user's.
  ++UpdateDepth;
  // Without a channel the list is worked out from a rate of 0, and item 1 is chosen below.
  FillRbwList(SpectrumRbwCombo, Channel ? double(Channel->ddc2SampleRate) : 0.0, true);
  SpectrumRbwCombo->SetItemIndex(Channel ? int(Channel->spectrumResolution) : 1);
  --UpdateDepth;
  for (TmyControl* c : {static_cast<TmyControl*>(SpectrumRbwCombo), static_cast<TmyControl*>(SpectrumDisplay)})
    c->SetVisible(false);
  if (Channel) SpectrumDisplay->SetCenterFrequency(DisplayCentre());
  // INT_MIN means that SetRangeLevelTop has not been called yet, and the display then keeps its
  // own scale. Otherwise the stored top is applied now, with the same floor of -150 that
  // SetRangeLevelTop uses.
  if (RangeLevelTop != INT_MIN) {
    SpectrumDisplay->level_floor = -150;
    SpectrumDisplay->level_top = RangeLevelTop;
    SpectrumDisplay->ApplyZoom(true, true);
  }
  UpdateShiftSelections();
  UpdateBandwidthControls();
  // Passes what was kept before the display existed on to it. False means the channel spectrum;
  // MakeAudioDisplay passes true for the audio one.
  ShowKeptSpectrum(false);
  if (Expanded) Layout();
  UpdateVisibility();
  UpdateEnabledState();
}

void CtbChannelPanel::MakeWaterfall() {
  if (WaterfallMade || detached_) return;
  // The waterfall builds on the spectrum page, so that is made first; the call returns at once if
  // it already exists.
  MakeViews();
  WaterfallMade = true;
  QuietMaking quiet(this);
  CtbColorSchemeManager& scheme = ColorSchemeManager();
  PaletteCombo = new CtbComboBox(window, 0, 0, 61);
  scheme.RegisterComboBox(PaletteCombo);
  for (size_t i = 0; i < AppContext.palettes.size(); ++i)
    PaletteCombo->items.InsertString(AppContext.palettes[i]->name.c_str(), -1);
  PaletteCombo->SelectionChangedEvent.Bind<&CtbChannelPanel::OnPaletteChanged>(this);
  CreateWaterfall();
  for (TmyControl* c : {static_cast<TmyControl*>(PaletteCombo), static_cast<TmyControl*>(Waterfall)})
    c->SetVisible(false);
  if (Channel) Waterfall->SetCenterFrequency(DisplayCentre());
  UpdateShiftSelections();
  UpdateBandwidthControls();
  // Applies the look held in WaterfallSettings, which starts with the palette chosen in the
  // constructor.
  ApplyWaterfallLook();
  // A wait begun before the waterfall was made goes on in it.
  SpectrumStatistics.Lock();
  // The wait's fields are copied together under the statistics' lock, so that they belong to the
  // same wait. The animation is started after the unlock, which keeps the display call outside the
  // lock.
  const bool waiting = SpectrumKept.waiting;
  // The subtraction is unsigned, so it stays right when the tick count wraps: a start of
  // 4294967040 and a present count of 256 give 512 ms elapsed.
  const uint32_t period = SpectrumKept.wait_period, elapsed = GetTickCount() - SpectrumKept.wait_start;
  SpectrumStatistics.Unlock();
  if (waiting) Waterfall->SetWaitAnimation(period, elapsed);
  if (Expanded) Layout();
  UpdateVisibility();
  UpdateEnabledState();
}

void CtbChannelPanel::MakeAudioDisplay() {
  if (AudioDisplayMade || detached_) return;
  MakeViews();
  AudioDisplayMade = true;
  QuietMaking quiet(this);
  CtbColorSchemeManager& scheme = ColorSchemeManager();
  AudioRbwCombo = new CtbComboBox(window, 0, 0, 40);
  scheme.RegisterComboBox(AudioRbwCombo);
  AudioRbwCombo->SelectionChangedEvent.Bind<&CtbChannelPanel::OnAudioRbwChanged>(this);
  AudioAvgEdit = AverageEdit();
  AudioAvgEdit->SetValue(int64_t(AudioAverage));
  AudioAvgEdit->ValueChangedEvent.Bind<&CtbChannelPanel::OnAudioAvgChanged>(this);
  CreateAudioDisplay();
  ++UpdateDepth;
  // The audio resolutions are worked out from a fixed rate of 48000, twice the 24000 span that
  // CreateAudioDisplay shows. Without a channel item 2 is chosen.
  FillRbwList(AudioRbwCombo, 48000, false);
  AudioRbwCombo->SetItemIndex(Channel ? int(Channel->audioSpectrumResolution) : 2);
  --UpdateDepth;
  for (TmyControl* c : {static_cast<TmyControl*>(AudioRbwCombo), static_cast<TmyControl*>(AudioSpectrumDisplay)})
    c->SetVisible(false);
  UpdateAudioFilterControls();
  UpdateAudioFilterButton();
  ShowKeptSpectrum(true);
  if (Expanded) Layout();
  UpdateVisibility();
  UpdateEnabledState();
}

// The sum is signed, so an offset below zero moves the centre down: 1000000 with an offset of
// -25000 gives 975000. Channel is used without a test, so callers check it first.
uint64_t CtbChannelPanel::DisplayCentre() const {
  return uint64_t(int64_t(Channel->range->centerFrequency) + Channel->ddc2Offset);
}

// The field comes back hidden and without a handler. Callers set its value first and bind the
// change event afterwards, so the starting value is not taken for a change.
CtbFloatEdit* CtbChannelPanel::AverageEdit() {
  auto* e = new CtbFloatEdit(window, 0, 0, 29, 1, 0, 0, kMaxAverageTenths);
  e->SetSuffixChars("s");
  e->ShowDropDownButton();
  ColorSchemeManager().RegisterFloatEdit(e);
  e->SetVisible(false);
  return e;
}

void CtbChannelPanel::SetToolIcon(CtbButton* button, int icon) {
  // An icon not loaded yet is loaded as it is now when the column first shows.
  for (auto& [b, pending] : PendingToolIcons)
    if (b == button) {
      // Changing the waiting entry keeps LoadPendingToolIcons from later putting the older icon
      // over the newer one.
      pending = icon;
      return;
    }
  button->SetIconMask(icon);
}

void CtbChannelPanel::LoadPendingToolIcons() {
  // The list is moved out and then cleared, since a moved-from container need not be empty.
  // Afterwards SetToolIcon finds no entry and sets icons directly, and a second call here does
  // nothing.
  const auto pending = std::move(PendingToolIcons);
  PendingToolIcons.clear();
  for (const auto& [button, icon] : pending) button->SetIconMask(icon);
}

void CtbChannelPanel::SetRangeLevelTop(int top) {
  // Stored even when there is no display yet; MakeViews picks it up when it makes one.
  RangeLevelTop = top;
  CtbSpectrumDisplay* d = SpectrumDisplay.Made();
  // A display that already has this scale is left alone, which saves applying the zoom again for
  // nothing.
  if (d && (d->level_floor != -150 || d->level_top != top)) {
    d->level_floor = -150;
    d->level_top = top;
    d->ApplyZoom(true, true);
  }
}

namespace {

using TracePart = OnDemand<CtbChannelPanel, CtbSpectrumTrace>;

// Live, maximum, minimum and main trace of a spectrum display, in that order, shown as the
// averaging and the hold buttons have them now.
void AddTraces(CtbSpectrumDisplay* d, TracePart* live, TracePart* max, TracePart* min, TracePart* main,
               bool averaging, bool max_shown, bool min_shown) {
  const COLORREF field = COLORREF(d->GetStyleValue(1));
  // All four traces are created whatever the settings, and the flags decide which are visible.
  // Without averaging just the main trace shows, as kind 2. With averaging the live trace shows as
  // well, the main one becomes kind 4, and the maximum and minimum follow their hold buttons.
  auto make = [&](int kind, COLORREF colour, bool shown) {
    auto* t = new CtbSpectrumTrace(d);
    t->print_colour_kind = kind;
    t->colour = colour;
    t->visible = shown;
    d->AddTrace(t);
    return t;
  };
  *live = make(3, BlendColor(0xA4F2F4, field, 64), averaging);
  *max = make(5, 0x5050B0, averaging && max_shown);
  *min = make(6, 0xB05050, averaging && min_shown);
  *main = make(averaging ? 4 : 2, 0xA4F2F4, true);
}

// The filter band's centre line follows the right button (the left one tunes), and its
// edges are held inside the span; the tuning line's too.
CtbBandSelection* FilterSelection(CtbSpectrumDataDisplay* d, uint8_t opacity) {
  auto* s = new CtbBandSelection(d);
  s->SetOpacity(opacity);
  s->fill_colour = 0xA08080;
  // Opacity and colour are set before the bitmap is filled, here and in TuneSelection; keep that
  // order when changing either of them.
  s->FillBitmap();
  s->SetRelative(true);
  s->centre_button = 0;
  s->keep_in_span = 1;
  d->selections.push_back(s);
  // The position is worked out once the selection is in the display's list and its mode is set.
  s->UpdatePosition();
  return s;
}

CtbBandSelection* TuneSelection(CtbSpectrumDataDisplay* d) {
  auto* s = new CtbBandSelection(d);
  s->SetOpacity(0x80);
  s->keep_in_span = 1;
  s->fill_colour = 0xA08080;
  s->FillBitmap();
  s->SetRelative(true);
  // The tuning mark is a band of width 1 drawn as its centre line alone, so it can use the same
  // selection class and events as the filter band.
  s->SetWidth(1);
  s->SetLines(kLineCentre);
  s->SetLineOnly(true);
  s->centre_colour = 0x80B0B0;
  d->selections.push_back(s);
  s->UpdatePosition();
  return s;
}

CtbSpectrumIndicator* Indicator(CtbSpectrumDataDisplay* d, bool shown) {
  auto* i = new CtbSpectrumIndicator(d);
  d->indicators.push_back(i);
  i->position_mode = kIndicatorTopLeft;
  i->width = 60;
  i->height = 15;
  i->DeleteFace();
  i->blink_interval = 300;
  i->blink_phase = true;
  i->visible = shown;
  // The period equals blink_interval above, so change the two together. The timer starts even when
  // the indicator is hidden, so showing it later needs just the visible flag.
  i->timer.Start(300);
  d->LayoutIndicators();
  return i;
}

// Reads the length under the statistics' lock, and the result is a copy that may be out of date
// once returned. Callers take a length above 1 to mean that averaging is on.
int32_t WindowLength(CtbSpectrumStatistics& s) {
  s.Lock();
  const int32_t n = s.window_length;
  s.Unlock();
  return n;
}

}  // namespace

// The spectrum and the waterfall share these handlers, so tuning or dragging the filter in either
// one takes the same path. The audio display binds its own set.
void CtbChannelPanel::BindSelectionEvents(CtbSpectrumDataDisplay* d) {
  d->SelectionMovingEvent.Bind<&CtbChannelPanel::OnSelectionMoving>(this);
  d->SelectionMovedEvent.Bind<&CtbChannelPanel::OnSelectionMoved>(this);
  d->SelectionWidthChangingEvent.Bind<&CtbChannelPanel::OnSelectionWidthChanging>(this);
  d->SelectionWidthChangedEvent.Bind<&CtbChannelPanel::OnSelectionWidthChanged>(this);
  d->TuneEvent.Bind<&CtbChannelPanel::OnTune>(this);
  d->MarkerEvent.Bind<&CtbChannelPanel::OnMarkerChanged>(this);
}

void CtbChannelPanel::CreateSpectrumDisplay() {
  SpectrumDisplay = new CtbSpectrumDisplay(window, 100, 100);
  SpectrumDisplay->trace_opacity = 0x80;
  SpectrumDisplay->MarkDirty();
  SpectrumDisplay->level_drag_enabled = true;
  SpectrumDisplay->ZoomChangedEvent.Bind<&CtbChannelPanel::OnDisplayZoomChanged>(this);
  SpectrumDisplay->IndicatorTextEvent.Bind<&CtbChannelPanel::OnIndicatorText>(this);
  AddTraces(SpectrumDisplay, &SpectrumLiveTrace, &SpectrumMaxTrace, &SpectrumMinTrace, &SpectrumTrace,
            WindowLength(SpectrumStatistics) > 1, SpectrumMaxShown, SpectrumMinShown);
  SpectrumFilterSelection = FilterSelection(SpectrumDisplay, 0x50);
  SpectrumTuneSelection = TuneSelection(SpectrumDisplay);
  SpectrumDisplay->JoinSchemeKind(KindDDC2Spectrum);
  if (Channel) {
    const uint32_t rate = Channel->ddc2SampleRate, usable = Channel->ddc2Bandwidth;
    // The usable band sits in the middle of the sampled one: a rate of 50000 with 40000 usable
    // leaves a margin of 5000 at each side. The subtraction is unsigned, so the usable width must
    // not exceed the rate.
    SpectrumDisplay->SetBandwidth(rate, double((rate - usable) / 2), usable);
  }
  BindSelectionEvents(SpectrumDisplay);
  SpectrumIndicator = Indicator(SpectrumDisplay, IndicatorsShown);
}

// The view is given WaterfallRows, the row store set up in the constructor, which exists whether
// or not the waterfall has been opened.
void CtbChannelPanel::CreateWaterfall() {
  Waterfall = new CtbWaterfall(window, WaterfallRows);
  Waterfall->cursor_line_enabled = true;
  Waterfall->ResetLevelRange();
  Waterfall->relative_readout = true;
  Waterfall->UpdateCursorReadout(true);
  Waterfall->ResetHistory();
  Waterfall->SetTiming(0.05, 1);
  Waterfall->ZoomChangedEvent.Bind<&CtbChannelPanel::OnDisplayZoomChanged>(this);
  WaterfallFilterSelection = FilterSelection(Waterfall, 0x80);
  WaterfallTuneSelection = TuneSelection(Waterfall);
  Waterfall->JoinSchemeKind(KindDDC2Waterfall);
  if (Channel) {
    const uint32_t rate = Channel->ddc2SampleRate, usable = Channel->ddc2Bandwidth;
    Waterfall->SetBandwidth(rate, double((rate - usable) / 2), usable);
  }
  BindSelectionEvents(Waterfall);
}

void CtbChannelPanel::CreateAudioDisplay() {
  AudioSpectrumDisplay = new CtbSpectrumDisplay(window, 100, 100);
  AudioSpectrumDisplay->level_floor = -100;
  AudioSpectrumDisplay->level_top = 0;
  // The levels above are plain fields, so the zoom is applied after them for the new scale to take
  // effect.
  AudioSpectrumDisplay->ApplyZoom(true, false);
  AudioSpectrumDisplay->readout_unit = 0;
  AudioSpectrumDisplay->level_unit = 1;
  AudioSpectrumDisplay->tuning_items = false;
  AudioSpectrumDisplay->ZoomChangedEvent.Bind<&CtbChannelPanel::OnDisplayZoomChanged>(this);
  AudioSpectrumDisplay->IndicatorTextEvent.Bind<&CtbChannelPanel::OnIndicatorText>(this);
  AudioSpectrumDisplay->TuneEvent.Bind<&CtbChannelPanel::OnAudioTune>(this);
  AudioSpectrumDisplay->SetCenterFrequency(12000);
  // Centred on 12000 and 24000 wide with no margin, the axis runs from 0 to 24000.
  AudioSpectrumDisplay->SetBandwidth(24000, 0.0, 24000);
  AudioSpectrumDisplay->SetZoom(1.0);
  // The cursor starts at the centre, 12 kHz in the middle of the plot, without a level.
  AudioSpectrumDisplay->cursor_frequency = 12000;
  // The pixel depends on the span and zoom, so it is worked out after both are set.
  AudioSpectrumDisplay->cursor_position = AudioSpectrumDisplay->DataPixelOf(12000);
  AudioSpectrumDisplay->level_readout_valid = false;
  AudioSpectrumDisplay->UpdateCursorReadout(true);
  AddTraces(AudioSpectrumDisplay, &AudioLiveTrace, &AudioMaxTrace, &AudioMinTrace, &AudioTrace,
            WindowLength(AudioStatistics) > 1, AudioMaxShown, AudioMinShown);
  AudioFilterSelection = new CtbBandSelection(AudioSpectrumDisplay);
  AudioFilterSelection->SetOpacity(0x50);
  AudioFilterSelection->fill_colour = 0xA08080;
  AudioFilterSelection->FillBitmap();
  AudioFilterSelection->SetVisible(false);
  // The audio filter is placed by its two edges, the low and high cut, whereas the channel filter
  // is a band relative to the centre. That is why the range events are bound below and not the
  // moving and width events.
  AudioFilterSelection->SetPlacement(kPlacementEdges);
  AudioFilterSelection->keep_in_span = 1;
  AudioSpectrumDisplay->selections.push_back(AudioFilterSelection);
  AudioFilterSelection->UpdatePosition();
  AudioSpectrumDisplay->JoinSchemeKind(KindAudioSpectrum);
  AudioSpectrumDisplay->SelectionRangeChangingEvent.Bind<&CtbChannelPanel::OnAudioFilterRangeChanging>(this);
  AudioSpectrumDisplay->SelectionRangeChangedEvent.Bind<&CtbChannelPanel::OnAudioFilterRangeChanged>(this);
  AudioIndicator = Indicator(AudioSpectrumDisplay, IndicatorsShown);
}

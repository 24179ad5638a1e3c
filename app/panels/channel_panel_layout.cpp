// Where the channel panel's controls stand, which are shown and enabled, its pages,
// expanding and collapsing, and its face.
#include "panels/channel_panel.h"
#include "panels/range_panel.h"
#include "panels/recorder_panel.h"
#include "panels/rx_button.h"
#include "receiver/receiver_channel.h"
#include "services/translation.h"

namespace {

// x right of another control by a gap, at its top.
void RightOf(TmyControl* c, TmyControl* other, int gap) { c->Move(other->bounds.right + gap, other->bounds.top); }

// The x where the next control may start. An edit with drop_down_list set has a button 14 pixels
// wide beyond its bounds: with bounds.right at 100 the result is 114 with the list and 100 without
// it.
template <class E>
int EditRight(E* e) { return e->bounds.right + (e->drop_down_list ? 14 : 0); }

}  // namespace

// Places each control against one already moved in this pass, so the order of the statements
// matters: moving a control later in the row before its left neighbour would use that neighbour's
// old bounds. Collapsed, only the two button rows, the tool column and RecButton are placed;
// expanded, the page area, the group frames and the recorder follow.
void CtbChannelPanel::Layout() {
  // A part made while the panel lays out is placed by this pass.
  struct Pass {
    // Remembers whether LayingOut was already set. A nested Layout, as MakeViews causes, then
    // leaves the flag alone, and only the outermost pass clears it, on every way out of the
    // function.
    explicit Pass(bool* flag) : flag_(flag), outer_(!*flag) { *flag = true; }
    ~Pass() { if (outer_) *flag_ = false; }
    bool* flag_;
    bool outer_;
  } pass(&LayingOut);
  const int w = GetWidth(), h = GetHeight();
  EnableButton->Move(4, 4);
  RightOf(VolumeControl, EnableButton, 3);
  RightOf(FrequencyEdit, VolumeControl, 3);
  FrequencyEdit->Move(FrequencyEdit->bounds.left, EnableButton->bounds.top);
  RightOf(BandwidthLabel, FrequencyEdit, 6);
  RightOf(BandwidthEdit, BandwidthLabel, 3);
  RightOf(RtpButton, BandwidthEdit, 6);
  RightOf(RtpAddressLabel, RtpButton, 3);
  RightOf(LevelLabel, RtpAddressLabel, 6);
  // Anchored to the right edge, not to the row: in a panel 600 wide a button of 20 stands at 576.
  ExpandButton->Move(w - ExpandButton->GetWidth() - 4, EnableButton->bounds.top);

  SpectrumTabButton->Move(EnableButton->bounds.left, EnableButton->bounds.bottom + 3);
  RightOf(WaterfallTabButton, SpectrumTabButton, 3);
  RightOf(AudioTabButton, WaterfallTabButton, 3);
  RightOf(SettingsTabButton, AudioTabButton, 3);
  RightOf(RbwLabel, SettingsTabButton, 6);
  // The rest of the tool row shows only expanded; its lists are made then.
  if (ViewsMade) {
    RightOf(SpectrumRbwCombo, RbwLabel, 3);
    // The audio list takes the very place of the spectrum list. UpdateVisibility shows one or the
    // other by page, so the two are never seen together.
    if (AudioDisplayMade) AudioRbwCombo->Move(SpectrumRbwCombo->bounds.left, SpectrumRbwCombo->bounds.top);
    SquelchButton->Move(SpectrumRbwCombo->GetButtonRight() + 20, SpectrumRbwCombo->bounds.top);
    RightOf(SquelchLevelEdit, SquelchButton, 3);
    AvgLabel->Move(EditRight(SquelchLevelEdit.Get()) + 6, SquelchLevelEdit->bounds.top);
    RightOf(SpectrumAvgEdit, AvgLabel, 3);
    if (AudioDisplayMade) RightOf(AudioAvgEdit, AvgLabel, 3);
    // The palette controls reuse the averaging controls' place: page 1 shows the palette, pages 0
    // and 2 the averaging.
    PaletteLabel->Move(AvgLabel->bounds.left, SpectrumRbwCombo->bounds.top);
    if (WaterfallMade) RightOf(PaletteCombo, PaletteLabel, 3);
  }

  const int tx = w - ToolsButton->GetWidth() - 4, y0 = WaterfallTabButton->bounds.top;
  // One row for each slot of the tool column. Where a row has two buttons they share the slot, the
  // first shown on pages 0 and 2 and the second on page 1; UpdateVisibility has to keep those
  // conditions apart.
  CtbButton* column[][2] = {{ToolsButton, nullptr},
                            {ZoomInButton, nullptr},
                            {ZoomOutButton, nullptr},
                            {ZoomResetButton, nullptr},
                            {ScrollToChannelButton, nullptr},
                            {SaveImageButton, nullptr},
                            {PrintButton, ClearWaterfallButton},
                            {MaxHoldButton, DirectionButton},
                            {MinHoldButton, FreezeButton},
                            {SelectionVisibleButton, nullptr}};
  // The slots are 22 pixels apart, so row 6 stands at y0 + 132. The bound of 10 has to follow the
  // number of rows in the table.
  for (int row = 0; row < 10; ++row)
    for (CtbButton* b : column[row])
      if (b) b->Move(tx, y0 + 22 * row);
  RecButton->Move(ToolsButton->bounds.left - 3 - RecButton->GetWidth(), y0);

  // Collapsed, the page area is left as it was: the group rectangles keep their last values and no
  // view gets made.
  if (!Expanded) return;
  if (!ViewsMade) {
    // Lays the panel out again once made.
    MakeViews();
    return;
  }
  // The page area starts at the tabs' left edge, 3 pixels below them.
  const int L = SpectrumTabButton->bounds.left, T = SpectrumTabButton->bounds.bottom + 3;
  // The tool column takes 23 pixels from the width while ToolsVisible is set: w = 600 and L = 4
  // give 569 with it and 592 without.
  int W = w - 4 - L - (ToolsVisible ? 23 : 0);
  // A visible recorder takes its height from the bottom. The displays then end at h - 4 less that
  // height, which is just where the recorder's top is placed below.
  int H = h - 4 - T - (RecorderVisible ? RecorderPanel->GetHeight() : 0);
  // A panel lower or narrower than its margins would give negative sizes; they become 0 before
  // they reach the windows.
  if (H < 0) H = 0;
  if (W < 0) W = 0;

  // Both frames are 47 high with 19 pixels above each for its title. With T = 60 the audio frame
  // runs from 79 to 126 and the gain frame from 145 to 192. PaintSettingsFrames draws from these
  // same rectangles.
  AudioGroupRect = {L + 6, T + 19, w - 10, T + 19 + 47};
  GainGroupRect = {AudioGroupRect.left, AudioGroupRect.bottom + 19, AudioGroupRect.right,
                   AudioGroupRect.bottom + 19 + 47};
  if (SettingsPageMade) LayoutSettingsPage();
  // The three displays lie on top of each other in one area. Made() gives null for one that does
  // not exist yet, so laying out creates none of them.
  for (TmyComponent* d : {static_cast<TmyComponent*>(SpectrumDisplay.Made()),
                          static_cast<TmyComponent*>(Waterfall.Made()),
                          static_cast<TmyComponent*>(AudioSpectrumDisplay.Made())})
    if (d) SetWindowPos(d->window, nullptr, L, T, W, H, SWP_NOZORDER | SWP_NOACTIVATE);
  // Placed even while hidden, so that it stands right when it is shown.
  if (RecorderPanel.Made())
    RecorderPanel->SetBounds(L, h - RecorderPanel->GetHeight() - 4, W, RecorderPanel->GetHeight());
}

// Inside the two group frames that Layout placed.
void CtbChannelPanel::LayoutSettingsPage() {
  FilterButton->Move(AudioGroupRect.left + 3, AudioGroupRect.top + 3);
  RightOf(LowLabel, FilterButton, 10);
  RightOf(LowCutEdit, LowLabel, 3);
  // Measured with EditRight so that the label clears the edit's drop-down button, if it has one.
  HighLabel->Move(EditRight(LowCutEdit.Get()) + 10, LowCutEdit->bounds.top);
  RightOf(HighCutEdit, HighLabel, 3);
  DeemphasisLabel->Move(EditRight(HighCutEdit.Get()) + 10, HighCutEdit->bounds.top);
  RightOf(DeemphasisEdit, DeemphasisLabel, 3);
  // The second row takes its left edges from the first row's controls, so the first row must be
  // placed before it.
  AudioGainLabel->Move(LowLabel->bounds.left, LowLabel->bounds.bottom + 3);
  AudioGainEdit->Move(LowCutEdit->bounds.left, AudioGainLabel->bounds.top);

  AgcButton->Move(GainGroupRect.left + 3, GainGroupRect.top + 3);
  RightOf(AgcSpeedLabel, AgcButton, 3);
  RightOf(AgcSpeedCombo, AgcSpeedLabel, 3);
  AttackLabel->Move(AgcSpeedCombo->GetButtonRight() + 17, AgcSpeedCombo->bounds.top);
  RightOf(AttackEdit, AttackLabel, 3);
  // Beyond the attack edit's drop-down button, as the audio row's labels are.
  DecayLabel->Move(EditRight(AttackEdit.Get()) + 3, AttackEdit->bounds.top);
  RightOf(DecayEdit, DecayLabel, 3);
  ManualButton->Move(AgcButton->bounds.left, AgcButton->bounds.bottom + 3);
  RightOf(GainLabel, ManualButton, 3);
  // AgcGainLabel and GainEdit get the same place on purpose: UpdateVisibility shows the label with
  // AGC on and the edit with it off.
  RightOf(AgcGainLabel, GainLabel, 3);
  RightOf(GainEdit, GainLabel, 3);
  // Three columns line up with the row above: reference level under attack, maximum gain under
  // decay, each label and edit under its counterpart.
  RefLevelLabel->Move(AttackLabel->bounds.left, GainEdit->bounds.top);
  RefLevelEdit->Move(AttackEdit->bounds.left, GainEdit->bounds.top);
  MaxGainLabel->Move(DecayLabel->bounds.left, GainEdit->bounds.top);
  MaxGainEdit->Move(DecayEdit->bounds.left, GainEdit->bounds.top);
}

// Showing the recorder changes no size of the panel, so nothing else lays the displays out
// around it: every change of its visibility does.
void CtbChannelPanel::ShowRecorder(bool shown) {
  // Set first, because the height, the layout and the visibility below all read it.
  RecorderVisible = shown;
  // The recorder panel is made when it is first shown.
  if (RecorderPanel.Made() || (Expanded && RecorderVisible)) RecorderPanel->SetVisible(Expanded && RecorderVisible);
  // A change of height reaches Layout through OnSize; when the height already fits, nothing would,
  // so Layout is called here.
  if (!FitExpandedHeight()) Layout();
  ::InvalidateRect(window, nullptr, FALSE);
}

// The fixed expanded height plus whatever a visible recorder has grown beyond its collapsed
// height: 60 pixels more there make the panel 60 higher. A recorder that is hidden, not made or no
// higher than collapsed adds nothing, and asking does not create it.
int CtbChannelPanel::ExpandedHeight() {
  CtbRecorderPanel* r = RecorderPanel.Made();
  const int grown = RecorderVisible && r != nullptr ? r->GetHeight() - kRecorderCollapsedHeight : 0;
  return kChannelExpandedHeight + (grown > 0 ? grown : 0);
}

// Returns true only when it has resized the panel. False means collapsed or already fitting, and
// the caller must then lay out by itself if something inside has changed.
bool CtbChannelPanel::FitExpandedHeight() {
  if (!Expanded || GetHeight() == ExpandedHeight()) return false;
  Resize(GetWidth(), ExpandedHeight());
  // The other panels have to move once this one's height is different, so this follows the resize.
  RangePanel->LayoutChannelList();
  return true;
}

// Works out what is shown from Expanded, ToolsVisible, View and the channel's AGC state, setting
// each control rather than only the differences. A page is made at its first showing, and the call
// that makes it returns at once, before the states further down.
void CtbChannelPanel::UpdateVisibility() {
  const bool e = Expanded, t = ToolsVisible;
  const int v = View;
  // Expanded, the views are made first: they place the tool row.
  if (e && !ViewsMade) {
    MakeViews();
    return;
  }
  // Windows report no visibility while their parent is hidden: set every state.
  auto show = [](TmyControl* c, bool on) { c->SetVisible(on); };
  for (TmyControl* c : {static_cast<TmyControl*>(SpectrumTabButton), static_cast<TmyControl*>(WaterfallTabButton),
                        static_cast<TmyControl*>(AudioTabButton), static_cast<TmyControl*>(SettingsTabButton),
                        static_cast<TmyControl*>(RecButton), static_cast<TmyControl*>(SquelchButton)})
    show(c, e);
  // Skipped while collapsed if the edit was never made, since there is nothing to hide and showing
  // state alone should not create it.
  if (SquelchLevelEdit.Made() || e) show(SquelchLevelEdit, e);
  show(RbwLabel, e && v != 3);
  show(ToolsButton, e && v != 3);
  show(AvgLabel, e && (v == 0 || v == 2));
  show(PaletteLabel, e && v == 1);
  // The waterfall's and the audio spectrum's pages are made when they are first shown.
  if (e && v == 1 && !WaterfallMade) {
    // The display, tool column and settings states below are not set by this call after the page
    // is made; they need a pass that finds WaterfallMade set.
    MakeWaterfall();
    return;
  }
  if (e && v == 2 && !AudioDisplayMade) {
    MakeAudioDisplay();
    return;
  }
  // False here only while collapsed, as the expanded case has returned above.
  if (ViewsMade) {
    // Pages 0 and 1 share this resolution list; page 2 has its own.
    show(SpectrumRbwCombo, e && (v == 0 || v == 1));
    show(SpectrumDisplay, e && v == 0);
    show(SpectrumAvgEdit, e && v == 0);
  }
  if (WaterfallMade) {
    show(Waterfall, e && v == 1);
    show(PaletteCombo, e && v == 1);
  }
  if (AudioDisplayMade) {
    show(AudioSpectrumDisplay, e && v == 2);
    show(AudioRbwCombo, e && v == 2);
    show(AudioAvgEdit, e && v == 2);
  }
  // The tool column's icons load when it first shows.
  if (e && v != 3 && !PendingToolIcons.empty()) {
    if (t) {
      LoadPendingToolIcons();
    } else {
      // With the column closed only ToolsButton itself can be seen, so only its icon is loaded and
      // the others wait until the column opens.
      for (const auto& [button, icon] : PendingToolIcons)
        if (button == ToolsButton) {
          SetToolIcon(ToolsButton, icon);
          break;
        }
    }
  }
  if (RecorderPanel.Made() || (e && RecorderVisible)) show(RecorderPanel, e && RecorderVisible);
  for (TmyControl* c : {static_cast<TmyControl*>(ZoomInButton), static_cast<TmyControl*>(ZoomOutButton),
                        static_cast<TmyControl*>(ZoomResetButton), static_cast<TmyControl*>(ScrollToChannelButton),
                        static_cast<TmyControl*>(SaveImageButton)})
    show(c, e && t && v != 3);
  // These share slots with buttons of the next group, so their pages must not overlap with page 1.
  for (TmyControl* c : {static_cast<TmyControl*>(PrintButton), static_cast<TmyControl*>(MaxHoldButton),
                        static_cast<TmyControl*>(MinHoldButton)})
    show(c, e && t && (v == 0 || v == 2));
  for (TmyControl* c : {static_cast<TmyControl*>(ClearWaterfallButton), static_cast<TmyControl*>(DirectionButton),
                        static_cast<TmyControl*>(FreezeButton), static_cast<TmyControl*>(SelectionVisibleButton)})
    show(c, e && t && v == 1);
  // The settings page is made when it is first shown.
  if (!SettingsPageMade && !(e && v == 3)) return;
  for (TmyControl* c : SettingsPageControls()) show(c, e && v == 3);
  // Without a channel AGC counts as off, and the gain edit is shown.
  const bool agc = Channel && Channel->agcEnabled;
  show(AgcGainLabel, e && v == 3 && agc);
  show(GainEdit, e && v == 3 && !agc);
}

// The controls that come and go with page 3 as one. AgcGainLabel and GainEdit are left out because
// they also depend on AGC. A control added to the page has to be listed here, or leaving the page
// will not hide it.
std::vector<TmyControl*> CtbChannelPanel::SettingsPageControls() {
  return {FilterButton,   LowLabel,      LowCutEdit,     HighLabel,     HighCutEdit,  DeemphasisLabel,
          DeemphasisEdit, AudioGainLabel, AudioGainEdit, AgcButton,     ManualButton, AgcSpeedLabel,
          AgcSpeedCombo,  AttackLabel,   AttackEdit,     DecayLabel,    DecayEdit,    RefLevelLabel,
          RefLevelEdit,   MaxGainLabel,  MaxGainEdit,    GainLabel};
}

// Sets what can be used from the channel's enabled flag, the page and playback; no channel counts
// as disabled. Parts made on demand are reached through Made(), so a refresh creates none of them.
// SetView calls this again because the hold and zoom buttons depend on the page.
void CtbChannelPanel::UpdateEnabledState() {
  const bool en = Channel && Channel->enabled;
  if (RxButton) RxButton->SetActive(en);
  for (TmyControl* c : {static_cast<TmyControl*>(VolumeControl), static_cast<TmyControl*>(FrequencyEdit),
                        static_cast<TmyControl*>(BandwidthLabel), static_cast<TmyControl*>(BandwidthEdit)})
    c->SetEnabled(en);
  if (!en) {
    // With the channel off the button shows the stored RTP setting, not whether a stream is
    // running.
    if (bool(RtpButton->checked) != Rtp.settings.Enabled) RtpButton->SetChecked(Rtp.settings.Enabled ? 1 : 0, false);
    if (RxButton) RxButton->SetRtp(Rtp.settings.Enabled);
  }
  RtpButton->SetEnabled(en);
  RtpAddressLabel->SetEnabled(en);
  LevelLabel->SetEnabled(en);
  LevelLabel->SetVisible(en);
  TmyControl* follow[] = {RbwLabel,  AudioTabButton,  PaletteLabel,         AvgLabel,
                          SaveImageButton, PrintButton, ClearWaterfallButton, DirectionButton,
                          FreezeButton,    SelectionVisibleButton};
  for (TmyControl* c : follow) c->SetEnabled(en);
  // Playback keeps the operator on the audio page.
  SpectrumTabButton->SetEnabled(en && !PlaybackRunning);
  WaterfallTabButton->SetEnabled(en && !PlaybackRunning);
  for (TmyControl* c : {static_cast<TmyControl*>(SpectrumRbwCombo.Made()), static_cast<TmyControl*>(AudioRbwCombo.Made()),
                        static_cast<TmyControl*>(PaletteCombo.Made()), static_cast<TmyControl*>(SpectrumAvgEdit.Made()),
                        static_cast<TmyControl*>(AudioAvgEdit.Made()), static_cast<TmyControl*>(SpectrumDisplay.Made()),
                        static_cast<TmyControl*>(Waterfall.Made()), static_cast<TmyControl*>(AudioSpectrumDisplay.Made())})
    if (c) c->SetEnabled(en);
  if (RecorderPanel.Made()) RecorderPanel->SetEnabled(en);
  bool z = false;
  // Copies the length under the statistics' lock and releases it before any control is touched.
  auto length = [](CtbSpectrumStatistics& s) {
    s.Lock();
    const int32_t n = s.window_length;
    s.Unlock();
    return n;
  };
  if (View == 0 || View == 2) {
    const bool max = View == 0 ? SpectrumMaxShown.load() : AudioMaxShown.load();
    const bool min = View == 0 ? SpectrumMinShown.load() : AudioMinShown.load();
    if (bool(MaxHoldButton->checked) != max) MaxHoldButton->SetChecked(max ? 1 : 0, false);
    if (bool(MinHoldButton->checked) != min) MinHoldButton->SetChecked(min ? 1 : 0, false);
    // Maximum and minimum hold need more than one spectrum in the window: a length of 10 enables
    // them, a length of 1 does not.
    const bool averaging = length(View == 0 ? SpectrumStatistics : AudioStatistics) > 1;
    MaxHoldButton->SetEnabled(en && averaging);
    MinHoldButton->SetEnabled(en && averaging);
    // A display not made yet shows its whole span.
    CtbSpectrumDisplay* d = View == 0 ? SpectrumDisplay.Made() : AudioSpectrumDisplay.Made();
    // A zoom of exactly 1.0 is the whole span, so there is nothing to zoom out of or reset.
    z = en && d && d->zoom > 1.0;
  } else {
    MaxHoldButton->SetEnabled(false);
    MinHoldButton->SetEnabled(false);
    // WaterfallMade is tested before the waterfall is reached, and page 3 always ends with false.
    z = View == 1 && en && WaterfallMade && Waterfall->zoom_target > 1.0;
  }
  ZoomInButton->SetEnabled(en);
  ZoomOutButton->SetEnabled(z);
  ZoomResetButton->SetEnabled(z);
  // The audio page has no scrolling to the channel, however far it is zoomed in.
  ScrollToChannelButton->SetEnabled(z && View != 2);
  UpdateSquelchControls();
  if (RangeSpectrumSelection) RangeSpectrumSelection->SetVisible(en);
  if (RangeTuneSelection) RangeTuneSelection->SetVisible(en && Selected);
}

// The level can be edited only with the channel enabled and squelch switched on; the button itself
// needs just the channel.
void CtbChannelPanel::UpdateSquelchControls() {
  const bool en = Channel && Channel->enabled;
  SquelchButton->SetEnabled(en);
  if (CtbIntEdit* e = SquelchLevelEdit.Made()) e->SetEnabled(en && SquelchButton->checked);
}

// Expanded changes before the resize because ExpandedHeight and Layout read it. Visibility
// follows, and the channel list comes last, when the panel has its new height.
void CtbChannelPanel::SetExpanded(bool value) {
  if (Expanded == value) return;
  Expanded = value;
  Resize(GetWidth(), value ? ExpandedHeight() : kChannelCollapsedHeight);
  const uint32_t glyph = value ? 18 : 19;
  if (ExpandButton->glyph_code != glyph) {
    ExpandButton->glyph_code = glyph;
    ExpandButton->Invalidate();
  }
  UpdateVisibility();
  RangePanel->LayoutChannelList();
}

// While collapsed this only records the page and marks its tab; SetExpanded brings the page up
// later through UpdateVisibility.
void CtbChannelPanel::SetView(int page) {
  if (View == page) return;
  View = page;
  UpdateViewButtons();
  if (Expanded) {
    UpdateVisibility();
    UpdateEnabledState();
  }
  Invalidate();
}

void CtbChannelPanel::UpdateViewButtons() {
  // A tab's position is its page number, so the order must match View: page 2 checks
  // AudioTabButton and unchecks the other three.
  CtbButton* tabs[] = {SpectrumTabButton, WaterfallTabButton, AudioTabButton, SettingsTabButton};
  for (int i = 0; i < 4; ++i)
    if (bool(tabs[i]->checked) != (i == View)) tabs[i]->SetChecked(i == View ? 1 : 0, false);
}

void CtbChannelPanel::OnSize() {
  Layout();
  ::InvalidateRect(window, nullptr, FALSE);
}

void CtbChannelPanel::OnPaint(HDC dc) {
  PaintEvent(this, dc);
  // The face fills the whole client area, so it has to come before the frames.
  PaintFace(dc);
  if (View == 3) PaintSettingsFrames(dc);
  CtbComponent::OnPaint(dc);
}

void CtbChannelPanel::PaintFace(HDC dc) {
  RECT r;
  ::GetClientRect(window, &r);
  // The DC's stock pen and brush take their colours from the DC, so changing colour creates no
  // object that would need deleting.
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  HGDIOBJ old_brush = SelectObject(dc, GetStockObject(DC_BRUSH));
  const COLORREF face = COLORREF(GetStyleValue(0));
  SetDCPenColor(dc, face);
  SetDCBrushColor(dc, face);
  Rectangle(dc, r.left, r.top, r.right, r.bottom);
  // Only the pen changes here; the brush still fills the rounded border's inside with the face
  // colour. A selected panel differs in this border alone.
  SetDCPenColor(dc, COLORREF(GetStyleValue(Selected ? 2 : 3)));
  RoundRect(dc, r.left + 1, r.top + 1, r.right - 1, r.bottom - 1, 5, 5);
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
}

void CtbChannelPanel::PaintSettingsFrames(HDC dc) {
  const COLORREF frame = COLORREF(GetStyleValue(2)), face = COLORREF(GetStyleValue(0));
  HFONT f = GetFont();
  // With no font of its own, or kParentFont, the DC's font stays in use, and the null kept here
  // tells the end of the method not to restore one.
  HGDIOBJ old_font = f && f != kParentFont ? SelectObject(dc, f) : nullptr;
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  const COLORREF old_pen_colour = SetDCPenColor(dc, frame);
  const UINT old_align = SetTextAlign(dc, TA_CENTER);
  const COLORREF old_back = SetBkColor(dc, face), old_text = ::SetTextColor(dc, frame);
  struct Group {
    const char* text;
    const RECT* r;
  } groups[] = {{TranslatedText(308, "Audio"), &AudioGroupRect}, {TranslatedText(310, "Gain"), &GainGroupRect}};
  for (const Group& g : groups) {
    // The line runs 7 pixels above the group's top, behind the title. A text 14 high fills the box
    // from top - 14 to top, so the line meets its middle.
    RoundRect(dc, g.r->left, g.r->top - 7, g.r->right, g.r->bottom, 5, 5);
    RECT box = {0, 0, 0, 0};
    DrawTextA(dc, g.text, -1, &box, DT_CALCRECT | DT_SINGLELINE);
    // Five pixels of room on each side: a text 30 wide gives a box from 20 to 60, and TA_CENTER
    // centres the text on x = 40.
    const int width = box.right - box.left + 10, height = box.bottom - box.top;
    box = {20, g.r->top - height, 20 + width, g.r->top};
    // ETO_OPAQUE fills the box with the face colour, which breaks the frame line behind the title.
    ExtTextOutA(dc, (box.left + box.right) / 2, box.top, ETO_OPAQUE, &box, g.text, UINT(strlen(g.text)), nullptr);
  }
  SetTextAlign(dc, old_align);
  SetBkColor(dc, old_back);
  ::SetTextColor(dc, old_text);
  SetDCPenColor(dc, old_pen_colour);
  SelectObject(dc, old_pen);
  if (old_font) SelectObject(dc, old_font);
}

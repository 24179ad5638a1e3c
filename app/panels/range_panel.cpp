/*
 * Runs the panel of one receiver range: a row of RX buttons, a scrolling list of channel panels
 * and, below a splitter, the one of three displays that DisplayMode picks. Spectra, activity
 * results and parameter changes come in from the range, which holds this panel as its listener;
 * tuning, threshold and resolution choices go out through the range and its channels. UpdateDepth,
 * ScrollUpdateDepth and MarkerSyncDepth are raised while the panel changes its own controls, so
 * that handlers do not take the change for the operator's. Detach has to run before the displays
 * are deleted.
 */
#include "panels/range_panel.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "controls/ctb_color_scheme.h"
#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_combo_box.h"
#include "controls/ctb_dropdown.h"
#include "controls/ctb_edits.h"
#include "controls/ctb_frame_window.h"
#include "controls/ctb_grid_panel.h"
#include "controls/ctb_registry.h"
#include "displays/activity_printout.h"
#include "displays/activity_spectrum.h"
#include "displays/band_selection.h"
#include "displays/display_image.h"
#include "displays/spectrum_display.h"
#include "displays/spectrum_print_source.h"
#include "displays/spectrum_printout.h"
#include "displays/threshold_window.h"
#include "displays/waterfall.h"
#include "panels/channel_panel.h"
#include "panels/panel_geometry.h"
#include "panels/panel_splitter.h"
#include "panels/receiver_panel.h"
#include "panels/rx_button.h"
#include "receiver/activity_exclusions_window.h"
#include "receiver/receiver.h"
#include "receiver/receiver_channel.h"
#include "receiver/receiver_range.h"
#include "receiver/registry_values.h"
#include "services/app_context.h"
#include "services/palette.h"
#include "services/printer.h"
#include "services/printer.h"
#include "services/translation.h"
#include "src/myLabel.h"


namespace {

constexpr int kRow = 19;
constexpr uint32_t kTextLeft = 65, kTextCentre = 68;
constexpr int kToolTop = 4;
// The RX buttons stand at 4 and are 40 high, so with 4 pixels of gap the list begins at 4 + 40 + 4
// = 48.
constexpr int kListTop = 48;
// The nominal rates of the two range types, for the resolution texts without a device.
constexpr uint32_t kNominalRate[2] = {2000000, 25000000};

// Tool-row controls are made at 0, 0; LayoutDisplayArea gives them their places.
CtbButton* MakeButton(TmyControl* parent, const char* text, int width) {
  auto* b = new CtbButton(text, parent, 0, 0, width, kRow);
  ColorSchemeManager().RegisterButton(b);
  return b;
}

CtbButton* MakeIconButton(TmyControl* parent, int icon) {
  CtbButton* b = MakeButton(parent, "", kRow);
  b->SetIconMask(icon);
  return b;
}

Tmy_Label* MakeLabel(TmyControl* parent, const char* text, int width, uint32_t alignment) {
  // Width 0: sized to its text (a label made 0 wide with a height stays 0 wide), then given
  // the row's height.
  auto* l = new Tmy_Label(text, parent, 0, 0, width, width ? kRow : 0);
  if (width == 0) l->Resize(l->GetWidth(), kRow);
  l->text_alignment = alignment;
  return l;
}

// The high bit means the key is down, as of the input message now being handled; the low bit would
// be the toggle state.
bool ShiftHeld() { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }
bool CtrlHeld() { return (GetKeyState(VK_CONTROL) & 0x8000) != 0; }

// A stored number that does not fit its place counts as missing.
uint32_t StoredValue(HKEY key, const wchar_t* name, uint32_t fallback, uint32_t largest) {
  uint32_t v = 0;
  return ReadRegDword(key, name, &v) && v <= largest ? v : fallback;
}

}  // namespace

// Null while the control has no drop-down list, so callers test the result.
TmyControl* ArrowButtonOf(CtbDropDownListControl* control) {
  return control->drop_down_list != nullptr ? control->drop_down_list->button : nullptr;
}

// The arrow button stands outside the field, so whatever follows a combo is placed from the
// arrow's edge; without an arrow the field's own edge serves.
int ArrowButtonRight(CtbDropDownListControl* control, TmyControl* field) {
  TmyControl* arrow = ArrowButtonOf(control);
  return arrow != nullptr ? arrow->bounds.right : field->bounds.right;
}

CtbRangePanel::CtbRangePanel(HWND parent, CtbReceiverRange* range)
    : CtbComponent("", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 300, 200, parent),
      ReceiverWindow(parent),
      Range(range) {
  SampleRate = range->sampleRate;
  Bandwidth = range->bandwidth;
  CenterFrequency = range->centerFrequency;
  try {
    if (!HasBackBuffer()) {
      SetBackBuffer(true);
      Invalidate();
    }
    ColorSchemeManager().RegisterComponent(this);
    CreateControls();
    // Only now, with the displays made, may the range call in: OnRangeSpectrum and
    // OnActivityResult use them without a test.
    Range->listener.store(this);
    CtbActivityExclusions& exclusions = Range->Activity().Exclusions();
    bool observing = false;
    // Looks through the lists this panel already observes, so that it is not entered twice and
    // then told of each change twice.
    for (CtbActivityExclusions* l : lists) observing = observing || l == &exclusions;
    if (!observing) exclusions.AddCallback(this);
    // Read before FillRbwCombo, which takes the sample rate from it.
    if (Range->receiver != nullptr && Range->receiver->IsOpen()) Range->receiver->GetDeviceInfo(&DeviceInfo);
    CreateChannelPanels();
    FillRbwCombo();
    UpdateModeButtons();
    UpdateModeControls();
    // While this is not 0, OnRbwChanged returns at once, so the index that comes from the range is
    // not sent back to it.
    ++UpdateDepth;
    RbwCombo->SetItemIndex(int(Range->spectrumResolution));
    --UpdateDepth;
    UpdateActivityParameters();
    UpdateExclusionsState();
    UpdateChannelStep();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the range has to be
    // let go here; otherwise it would keep a pointer to a panel that is gone.
    Range->Activity().Exclusions().RemoveCallback(this);
    Range->listener.Release(this);
    DestroyWindow(window);
    throw;
  }
}

CtbRangePanel::~CtbRangePanel() {
  KillTimer(window, kRangeHoverTimer);
  KillTimer(window, kRangeScrollTimer);
  // Does nothing when WM_DESTROY has been here before, as detached_ is then set.
  Detach();
  // Each channel panel takes itself off the list as it goes.
  while (!ChannelPanels.empty()) {
    CtbChannelPanel* p = ChannelPanels.front();
    delete p;
    // If the panel did not take itself off the list, its pointer is dropped here; the loop would
    // otherwise delete it a second time.
    if (!ChannelPanels.empty() && ChannelPanels.front() == p) ChannelPanels.erase(ChannelPanels.begin());
  }
  RxButtons.clear();
  // The kept exclusions window belongs to this panel, not to the frame that owns it on the
  // screen: it goes with the panel (the frame's own end takes it first, and clears this).
  if (ExclusionsWindow != nullptr) {
    // Cleared first, so that the delete does not call OnExclusionsWindowGone on a panel half taken
    // down.
    ExclusionsWindow->DestroyEvent.Clear();
    delete ExclusionsWindow;
  }
  ExclusionsWindow = nullptr;
}

// Runs at WM_DESTROY, while the displays still exist (a parent gets it before its
// children go): the range's threads stop reaching the panel before its displays are
// deleted.
void CtbRangePanel::Detach() {
  if (detached_) return;
  detached_ = true;
  Range->Activity().Exclusions().RemoveCallback(this);
  // Returns once no thread of the range is inside a callback or about to enter one.
  Range->listener.Release(this);
}

void CtbRangePanel::RemoveChannelPanel(CtbChannelPanel* panel) {
  for (size_t i = 0; i < ChannelPanels.size(); ++i)
    if (ChannelPanels[i] == panel) {
      ChannelPanels.erase(ChannelPanels.begin() + i);
      break;
    }
  // Tuning, actions and selection test this pointer only for null, so it must not outlive the
  // panel it names.
  if (CurrentChannel == panel) CurrentChannel = nullptr;
}

// ---- construction -----------------------------------------------------------------------

void CtbRangePanel::CreateControls() {
  ChannelListPanel = new CtbPanel("", window, 0, 0, 10, 10, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  ColorSchemeManager().RegisterPanel(ChannelListPanel);
  ChannelListScrollBar = new CtbScrollBar2(this);
  ColorSchemeManager().RegisterScrollBar2(ChannelListScrollBar);
  ChannelListScrollBar->SetVisible(false);
  ChannelListScrollBar->ScrollEvent.Bind<&CtbRangePanel::OnChannelListScroll>(this);

  SpectrumModeButton = MakeButton(this, TranslatedText(200, "Spectrum"), 60);
  WaterfallModeButton = MakeButton(this, TranslatedText(201, "Waterfall"), 60);
  ActivityModeButton = MakeButton(this, TranslatedText(202, "Activity"), 60);
  for (CtbButton* b : {SpectrumModeButton, WaterfallModeButton, ActivityModeButton}) b->group = 2;

  RbwLabel = MakeLabel(this, TranslatedText(160, "RBW"), 0, kTextLeft);
  RbwCombo = new CtbComboBox(window, 0, 0, 58);
  ColorSchemeManager().RegisterComboBox(RbwCombo);
  RbwCombo->SelectionChangedEvent.Bind<&CtbRangePanel::OnRbwChanged>(this);

  PaletteLabel = MakeLabel(this, TranslatedText(161, "Palette"), 0, kTextLeft);
  PaletteCombo = new CtbComboBox(window, 0, 0, 71);
  ColorSchemeManager().RegisterComboBox(PaletteCombo);
  int gray = -1;
  for (size_t i = 0; i < AppContext.palettes.size(); ++i) {
    PaletteCombo->items.InsertString(AppContext.palettes[i]->name, -1);
    if (gray < 0 && strcmp(AppContext.palettes[i]->name.c_str(), "Gray") == 0) gray = int(i);
  }
  // Set before the handler is bound: OnPaletteChanged uses the waterfall, which CreateDisplays
  // makes only further down. Without a palette named "Gray" the index stays -1 and nothing is
  // chosen.
  PaletteCombo->SetItemIndex(gray);
  PaletteCombo->SelectionChangedEvent.Bind<&CtbRangePanel::OnPaletteChanged>(this);

  ZoomInButton = MakeIconButton(this, kIconZoomIn);
  ZoomOutButton = MakeIconButton(this, kIconZoomOut);
  ZoomResetButton = MakeButton(this, "1:1", kRow);
  SaveImageButton = MakeIconButton(this, kIconSaveImage);
  PrintButton = MakeIconButton(this, kIconPrint);
  ClearWaterfallButton = MakeIconButton(this, kIconClear);
  DirectionButton = MakeIconButton(this, kIconDirectionDown);
  FreezeButton = MakeButton(this, "", kRow);
  FreezeButton->glyph_code = 12;
  FreezeButton->glyph_size = 9;
  // Alone in its group and allowed to be unchecked, the button works as an on/off switch;
  // OnButtonClick reads its checked state after the click.
  FreezeButton->group = 3;
  FreezeButton->SetAllowNoneChecked(true);

  ThresholdButton = MakeButton(this, TranslatedText(205, "Threshold"), 60);
  ThresholdEdit = new CtbIntEdit(window, 0, 0, 55, 0, -50, -140, -1);
  ThresholdEdit->SetSuffixChars("dBm");
  ThresholdEdit->ShowDropDownButton();
  ColorSchemeManager().RegisterIntEdit(ThresholdEdit);
  ThresholdEdit->ValueChangedEvent.Bind<&CtbRangePanel::OnThresholdEdited>(this);
  // The label takes the place of the edit field in adaptive mode, so it is made as wide as the
  // field and its arrow together.
  int adaptive_width = ThresholdEdit->GetWidth();
  if (TmyControl* arrow = ArrowButtonOf(ThresholdEdit)) adaptive_width += arrow->GetWidth();
  AdaptiveLabel = MakeLabel(this, TranslatedText(206, "Adaptive"), adaptive_width, kTextCentre);
  ExclusionsButton = MakeButton(this, TranslatedText(207, "Excl."), 32);
  ExclusionsButton->group = 4;
  ExclusionsButton->SetAllowNoneChecked(true);
  StepLabel = MakeLabel(this, TranslatedText(209, "Step"), 25, kTextLeft);
  StepCombo = new CtbComboBox(window, 0, 0, 70);
  ColorSchemeManager().RegisterComboBox(StepCombo);
  const bool fm = Range->index == 1;
  // The order of these entries is the grid index: UpdateChannelStep's tables and the limits in
  // OnChannelStepChanged and LoadSettings have to follow it. FM starts at index 1, 100 kHz, and AM
  // at index 0, 9 kHz.
  for (int khz : fm ? std::vector<int>{50, 100, 200} : std::vector<int>{9, 10}) {
    char text[16];
    snprintf(text, sizeof text, "%d kHz", khz);
    StepCombo->items.InsertString(TmyString(text), -1);
  }
  StepCombo->SetItemIndex(fm ? 1 : 0);
  StepCombo->SelectionChangedEvent.Bind<&CtbRangePanel::OnChannelStepChanged>(this);

  for (CtbButton* b : {SpectrumModeButton, WaterfallModeButton, ActivityModeButton, ZoomInButton, ZoomOutButton,
                       ZoomResetButton, SaveImageButton, PrintButton, ClearWaterfallButton, DirectionButton,
                       FreezeButton, ThresholdButton, ExclusionsButton})
    b->ClickEvent.Bind<&CtbRangePanel::OnButtonClick>(this);

  // Before Layout, which positions the windows of all three displays.
  CreateDisplays();
  Layout();
}

void CtbRangePanel::CreateDisplays() {
  // Half of what the sample rate has beyond the bandwidth, the part cut off at each side: a rate
  // of 2,000,000 and a bandwidth of 1,600,000 give 200,000.
  const double offset = (double(SampleRate) - double(Bandwidth)) / 2.0;

  SpectrumDisplay = new CtbSpectrumDisplay(window, 100, 100);
  SpectrumDisplay->SetVisible(false);
  SpectrumDisplay->trace_opacity = 0x80;
  SpectrumDisplay->MarkDirty();
  SpectrumDisplay->level_drag_enabled = true;
  SpectrumTrace = new CtbSpectrumTrace(SpectrumDisplay);
  SpectrumTrace->print_colour_kind = 2;
  SpectrumDisplay->AddTrace(SpectrumTrace);
  SpectrumDisplay->JoinSchemeKind(KindWidebandSpectrum);
  SpectrumDisplay->SetCenterFrequency(CenterFrequency);
  SpectrumDisplay->SetBandwidth(SampleRate, offset, Bandwidth);
  // The waterfall gets the same handlers below, so a band moved or a frequency clicked in either
  // display takes the same path to the channel.
  SpectrumDisplay->SelectionMovingEvent.Bind<&CtbRangePanel::OnSelectionMoving>(this);
  SpectrumDisplay->SelectionMovedEvent.Bind<&CtbRangePanel::OnSelectionMoved>(this);
  SpectrumDisplay->SelectionWidthChangingEvent.Bind<&CtbRangePanel::OnSelectionWidthChanging>(this);
  SpectrumDisplay->SelectionWidthChangedEvent.Bind<&CtbRangePanel::OnSelectionWidthChanged>(this);
  SpectrumDisplay->LevelFloorChangingEvent.Bind<&CtbRangePanel::OnLevelFloorChanging>(this);
  SpectrumDisplay->LevelTopChangingEvent.Bind<&CtbRangePanel::OnLevelTopChanging>(this);
  SpectrumDisplay->TuneEvent.Bind<&CtbRangePanel::OnTune>(this);
  SpectrumDisplay->ZoomChangedEvent.Bind<&CtbRangePanel::OnDisplayZoomChanged>(this);
  SpectrumDisplay->MarkerEvent.Bind<&CtbRangePanel::OnMarkerChanged>(this);

  Waterfall = new CtbWaterfall(window);
  Waterfall->SetVisible(false);
  Waterfall->relative_readout = true;
  Waterfall->UpdateCursorReadout(true);
  Waterfall->SetSelectionVisibility(0);
  Waterfall->ResetHistory();
  Waterfall->SetTiming(0.05, 1);
  Waterfall->SetDirection(1);
  Waterfall->SetCenterFrequency(CenterFrequency);
  Waterfall->SetBandwidth(SampleRate, offset, Bandwidth);
  Waterfall->SelectionMovingEvent.Bind<&CtbRangePanel::OnSelectionMoving>(this);
  Waterfall->SelectionMovedEvent.Bind<&CtbRangePanel::OnSelectionMoved>(this);
  Waterfall->SelectionWidthChangingEvent.Bind<&CtbRangePanel::OnSelectionWidthChanging>(this);
  Waterfall->SelectionWidthChangedEvent.Bind<&CtbRangePanel::OnSelectionWidthChanged>(this);
  Waterfall->TuneEvent.Bind<&CtbRangePanel::OnTune>(this);
  Waterfall->ZoomChangedEvent.Bind<&CtbRangePanel::OnDisplayZoomChanged>(this);
  Waterfall->MarkerEvent.Bind<&CtbRangePanel::OnMarkerChanged>(this);
  Waterfall->JoinSchemeKind(KindWidebandWaterfall);

  ActivitySpectrum = new CtbActivitySpectrum(window);
  ActivitySpectrum->SetVisible(false);
  ActivitySpectrum->TuneEvent.Bind<&CtbRangePanel::OnTune>(this);
  ActivitySpectrum->ZoomChangedEvent.Bind<&CtbRangePanel::OnDisplayZoomChanged>(this);
  ActivitySpectrum->ThresholdChangingEvent.Bind<&CtbRangePanel::OnThresholdDragged>(this);
  ActivitySpectrum->MarkerEvent.Bind<&CtbRangePanel::OnMarkerChanged>(this);
  ActivityTrace = new CtbSpectrumTrace(ActivitySpectrum);
  ActivityTrace->print_colour_kind = 2;
  ActivitySpectrum->AddTrace(ActivityTrace);
  NoiseFloorTrace = new CtbSpectrumTrace(ActivitySpectrum);
  NoiseFloorTrace->print_colour_kind = 8;
  // Hidden until UpdateActivityParameters finds the adaptive type, the one that shows a noise
  // floor.
  NoiseFloorTrace->visible = false;
  ActivitySpectrum->AddTrace(NoiseFloorTrace);
  // The display points at the range's own list and not at a copy, so the list must live as long as
  // the display.
  ActivitySpectrum->exclusions = &Range->Activity().Exclusions();
  ActivitySpectrum->JoinSchemeKind(KindWidebandSpectrum);
  ActivitySpectrum->SetCenterFrequency(CenterFrequency);
  ActivitySpectrum->SetBandwidth(SampleRate, offset, Bandwidth);
}

void CtbRangePanel::CreateChannelPanels() {
  const char* range_name = Range->index == 0 ? "AM" : "FM";
  // The range decides how many channels there are: the loop asks for one after another until it
  // gets null. Each channel gets a panel, an RX button and two selections in the range spectrum,
  // one for its band and one for its tuned frequency.
  for (int k = 0;; ++k) {
    CtbReceiverChannel* channel = Range->CreateChannel();
    if (channel == nullptr) break;
    auto* panel = new CtbChannelPanel(this, channel, k);
    panel->Resize(100, 27);
    panel->SetVisible(true);
    ChannelPanels.push_back(panel);

    auto* rx = new CtbRXButton(this, panel, channel->ddc2Index);
    rx->group = 1;
    rx->SetAllowNoneChecked(true);
    rx->SetVisible(true);
    rx->DisplayStep = Range->index == 1 ? 100000 : 1000;
    rx->ClickEvent.Bind<&CtbRangePanel::OnRxButtonClick>(this);
    RxButtons.push_back(rx);
    rx->JoinScheme();
    panel->RxButton = rx;
    rx->SetActive(channel->enabled != 0);

    auto* band = new CtbBandSelection(SpectrumDisplay);
    SpectrumDisplay->selections.push_back(band);
    // The channel's place in the list; the tune line below has the same number with the top bit
    // set. The third channel has the tags 2 and 0x80000002.
    band->tag = uint32_t(k);
    band->SetOpacity(0x80);
    band->fill_colour = 0xA08080;
    band->FillBitmap();
    band->SetVisible(false);
    band->SetRelative(false);
    band->keep_in_span = 0;
    band->SetTraceOpacity(0xFF);
    band->centre_button = 0;
    char label[32];
    // The label counts one lower than the index: ddc2Index 5 in the FM range reads "CH04(FM)".
    snprintf(label, sizeof label, "CH%02u(%s)", unsigned(channel->ddc2Index - 1), range_name);
    band->SetLabel(TmyString(label));
    band->SetLabelVisible(true);
    band->UpdatePosition();
    panel->RangeSpectrumSelection = band;

    auto* tune = new CtbBandSelection(SpectrumDisplay);
    SpectrumDisplay->selections.push_back(tune);
    tune->tag = uint32_t(k) | 0x80000000u;
    tune->SetOpacity(0x50);
    tune->fill_colour = 0xA08080;
    tune->FillBitmap();
    tune->SetRelative(false);
    tune->keep_in_span = 1;
    tune->SetVisible(false);
    tune->SetTraceOpacity(0xFF);
    // One hertz wide and drawn as a line only, this selection marks a frequency and not a band.
    tune->SetWidth(1);
    tune->SetLines(0);
    tune->SetLineOnly(true);
    tune->centre_colour = 0x80B0B0;
    tune->UpdatePosition();
    panel->RangeTuneSelection = tune;
    SpectrumDisplay->Invalidate();

    panel->UpdateSelectionLook();
  }
  // CreateControls laid the panel out with no channels; now the button row and the list have
  // something to place.
  Layout();
}

// ---- layout -----------------------------------------------------------------------------

void CtbRangePanel::Layout() {
  RECT c = {};
  ::GetClientRect(window, &c);
  const int h = c.bottom - c.top;
  // The order below matters: the split position gives the splitter's rectangle, that gives the
  // display area, and the list takes its height from the split position.
  SplitPosition = RangeSplitPosition(h, HeightRatio);
  ::InvalidateRect(window, &SplitterRect, FALSE);
  // The strip is invalidated before and after it changes, so that the old place is repainted as
  // well as the new one.
  SplitterRect = {c.left + 4, c.top + SplitPosition, c.right - 4, c.top + SplitPosition + kListSplitterHeight};
  ::InvalidateRect(window, &SplitterRect, FALSE);
  LayoutRxButtons();
  LayoutChannelList();
  DisplayRect = {c.left, SplitterRect.bottom, c.right, c.bottom};
  LayoutDisplayArea();
}

void CtbRangePanel::LayoutRxButtons() {
  RECT c = {};
  ::GetClientRect(window, &c);
  const std::vector<int> widths = RxButtonWidths(int(RxButtons.size()), c.left, c.right);
  // This margin of 4 and the gap of 3 below are the ones RxButtonWidths reckons with; changed here
  // alone, the row would no longer end 4 pixels before the right edge.
  int x = 4;
  for (size_t i = 0; i < RxButtons.size(); ++i) {
    RxButtons[i]->SetBounds(x, 4, widths[i], 40);
    x += widths[i] + 3;
  }
}

void CtbRangePanel::LayoutChannelList() {
  RECT c = {};
  ::GetClientRect(window, &c);
  // a is the height in view and b the height of the content. With the splitter at 200, a is 152;
  // six panels of 27 pixels give b = 4 + 6 x 31 = 190, so the scroll bar shows and the offset may
  // reach 38.
  const int a = SplitPosition - kListTop;
  int b = 4;
  for (CtbChannelPanel* p : ChannelPanels) b += p->GetHeight() + 4;
  int right = c.right;
  if (b > a) {
    ChannelListScrollBar->SetBounds(c.right - 16, kListTop, 13, a);
    // Keeps OnChannelListScroll from placing the panels while the bar is being set up; they are
    // placed once, at the end.
    ++ScrollUpdateDepth;
    // After the list has grown or a panel has shrunk, the old offset could leave empty space under
    // the last panel.
    if (ScrollOffset > b - a) ScrollOffset = b - a;
    ChannelListScrollBar->SetRange(0, b, a, ScrollOffset, 0, 0);
    ChannelListScrollBar->SetPosition(ScrollOffset);
    --ScrollUpdateDepth;
    ChannelListScrollBar->SetVisible(true);
    right = ChannelListScrollBar->bounds.left;
  } else {
    ChannelListScrollBar->SetVisible(false);
    // Everything fits, and an offset left over would push the first panels out of view with no bar
    // to bring them back.
    ScrollOffset = 0;
  }
  ChannelListPanel->SetBounds(c.left, kListTop, right - c.left, a > 0 ? a : 0);
  // In the example above, an offset of 38 starts the first panel at -34 and ends the sixth at 148,
  // 4 pixels above the list's lower edge.
  int y = 4 - ScrollOffset;
  const int width = right - c.left - 8;
  for (CtbChannelPanel* p : ChannelPanels) {
    p->SetBounds(4, y, width, p->GetHeight());
    y += p->GetHeight() + 4;
  }
}

// The scrolling half of LayoutChannelList: it changes only the tops, with the same spacing, and
// leaves widths and the scroll bar alone.
void CtbRangePanel::PlaceChannelPanels() {
  int y = 4 - ScrollOffset;
  for (CtbChannelPanel* p : ChannelPanels) {
    p->Move(p->bounds.left, y);
    y += p->GetHeight() + 4;
  }
}

void CtbRangePanel::LayoutDisplayArea() {
  const RECT& d = DisplayRect;
  // Each control on the left is placed from the bounds of the one before it, so the moves have to
  // stay in this order.
  const int y = d.top + kToolTop;
  SpectrumModeButton->Move(d.left + 4, y);
  WaterfallModeButton->Move(SpectrumModeButton->bounds.right + 3, y);
  ActivityModeButton->Move(WaterfallModeButton->bounds.right + 3, y);
  RbwLabel->Move(ActivityModeButton->bounds.right + 6, y);
  RbwCombo->Move(RbwLabel->bounds.right + 3, y);
  // The threshold button starts where the RBW label does. The two share the place because
  // UpdateModeControls shows the one outside activity mode and the other only in it.
  ThresholdButton->Move(ActivityModeButton->bounds.right + 6, y);
  ThresholdEdit->Move(ThresholdButton->bounds.right + 3, y);
  AdaptiveLabel->Move(ThresholdEdit->bounds.left, y);
  const bool arrow = ArrowButtonOf(ThresholdEdit) != nullptr;
  // The wider gap leaves room for the arrow button, which lies beyond the edit field's right edge.
  ExclusionsButton->Move(ThresholdEdit->bounds.right + (arrow ? 20 : 6), y);
  StepLabel->Move(ExclusionsButton->bounds.right + 6, y);
  StepCombo->Move(StepLabel->bounds.right + 3, y);
  PaletteLabel->Move(ArrowButtonRight(RbwCombo, RbwCombo) + 20, y);
  PaletteCombo->Move(PaletteLabel->bounds.right + 3, y);

  // The right-hand buttons are placed from the right edge inward, so the first one named stands
  // outermost. With d.right = 600 outside waterfall mode, Print is at 577, Save at 555, 1:1 at
  // 533, zoom out at 511 and zoom in at 489.
  int x = d.right - 4;
  auto place_left = [&](CtbButton* b) {
    x -= b->GetWidth();
    b->Move(x, y);
    x -= 3;
  };
  if (DisplayMode == 1) {
    place_left(FreezeButton);
    place_left(DirectionButton);
    place_left(ClearWaterfallButton);
  } else {
    place_left(PrintButton);
  }
  for (CtbButton* b : {SaveImageButton, ZoomResetButton, ZoomOutButton, ZoomInButton}) place_left(b);

  // All three displays get the same rectangle, the hidden ones too. For an area from 0 to 600
  // across and 300 to 700 down, the row ends at 323, and the display starts at 4, 326 and measures
  // 592 by 370.
  const int dx = SpectrumModeButton->bounds.left;
  const int dy = SpectrumModeButton->bounds.bottom + 3;
  const int w = d.right - 2 * dx - d.left;
  const int h = d.bottom - dy - 4;
  for (TmyComponent* display : {static_cast<TmyComponent*>(SpectrumDisplay), static_cast<TmyComponent*>(Waterfall),
                                static_cast<TmyComponent*>(ActivitySpectrum)})
    SetWindowPos(display->window, nullptr, dx, dy, w > 0 ? w : 0, h > 0 ? h : 0,
                 SWP_NOACTIVATE | SWP_NOZORDER);
}

void CtbRangePanel::OnSize() {
  CtbComponent::OnSize();
  Layout();
  Invalidate();
}

// ---- splitter and scrolling ------------------------------------------------------------

// The grip lines run across: this splitter divides the height.
constexpr PanelSplitter kRangeSplitter = {false, kRangeHoverTimer};

void CtbRangePanel::OnPaint(HDC dc) {
  // First, because it fills the whole client area; painted after the base class it would wipe out
  // what that has drawn.
  kRangeSplitter.Paint(dc, window, GetBackColor(), SplitterRect, SplitterHot);
  CtbComponent::OnPaint(dc);
}

void CtbRangePanel::SetSplitterHot(bool hot) { kRangeSplitter.SetHot(window, SplitterRect, &SplitterHot, hot); }

void CtbRangePanel::OnMouseMove(uint32_t keys, int x, int y) {
  CtbComponent::OnMouseMove(keys, x, y);
  if (!Dragging) {
    const POINT p = {x, y};
    // Runs on each move without a drag; SetHot returns at once when nothing has changed, so this
    // does not repaint all the time.
    SetSplitterHot(PtInRect(&SplitterRect, p) != 0);
    return;
  }
  RECT c = {};
  ::GetClientRect(window, &c);
  const int h = c.bottom - c.top;
  // The ratio the layout reads back, so that the splitter stays under the pointer.
  const int p = RangeDragPosition(h, y + DragStartPosition - DragStartY);
  // Nothing to do when the pointer moved only sideways or the splitter already stands at its
  // limit.
  if (p == SplitPosition) return;
  HeightRatio = RangeRatioFor(h, p);
  Layout();
  // Repaints panel and children at once. During a drag the mouse messages would otherwise hold
  // WM_PAINT back, and the displays would lag behind the splitter.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void CtbRangePanel::OnLButtonDown(uint32_t keys, int x, int y) {
  CtbComponent::OnLButtonDown(keys, x, y);
  if (!kRangeSplitter.BeginDrag(window, SplitterRect, x, y, &Dragging)) return;
  // Both values are kept so that the splitter moves by the pointer's travel: pressed at 302 with
  // the splitter at 300, a move to 350 asks for 348, and the strip does not jump to the pointer.
  DragStartY = y;
  DragStartPosition = SplitPosition;
}

void CtbRangePanel::OnLButtonUp(uint32_t keys, int x, int y) {
  CtbComponent::OnLButtonUp(keys, x, y);
  kRangeSplitter.EndDrag(window, SplitterRect, &SplitterHot, &Dragging, keys, x, y);
}

void CtbRangePanel::OnTimer(uint32_t timer_id) {
  if (timer_id == kRangeHoverTimer) {
    // Mouse moves stop coming here once the pointer is over a child window or outside the panel,
    // so the timer asks for the real cursor position. A drag keeps the splitter hot wherever the
    // pointer is.
    if (!Dragging && !CursorInside(window, SplitterRect)) SetSplitterHot(false);
    return;
  }
  if (timer_id == kRangeScrollTimer) {
    bool arrived = false;
    // Each tick starts from the bar's present position, so turning the wheel during the movement
    // does not upset it. The panels follow through OnChannelListScroll.
    const int64_t next = SmoothScrollStep(ChannelListScrollBar->position, ScrollTarget, &arrived);
    ChannelListScrollBar->SetPosition(next);
    if (arrived) KillTimer(window, kRangeScrollTimer);
    return;
  }
  CtbComponent::OnTimer(timer_id);
}

LRESULT CtbRangePanel::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      Detach();
      break;
    case WM_ERASEBKGND:
      // Says the background is erased; OnPaint fills it, and a separate erase before that would
      // flicker.
      return 1;
    case WM_SETCURSOR:
      // Answered here while the splitter is hot, or the default handling would put the class
      // cursor back over the sizing one.
      if (SplitterHot) {
        ::SetCursor(kRangeSplitter.SizingCursor());
        return 1;
      }
      break;
    case WM_CAPTURECHANGED:
      // lparam is the window that gains the capture. When another one takes it, no button release
      // arrives here, and without this the drag would go on with no button held.
      if (Dragging && reinterpret_cast<HWND>(lparam) != window) Dragging = false;
      break;
    default:
      break;
  }
  return CtbComponent::WndProc(message, wparam, lparam);
}

void CtbRangePanel::OnMouseWheel(WPARAM wparam, TmyControl* sender) {
  CtbComponent::OnMouseWheel(wparam, sender);
  if (!ChannelListScrollBar->IsVisible()) return;
  // The framework hands whole notches, positive away from the user.
  const int notches = int(int16_t(HIWORD(wparam)));
  // 20 pixels a notch: two notches away from the user lower the position by 40. The signed 16-bit
  // cast above turns a high word of 0xFFFF into -1, which scrolls 20 pixels down.
  ChannelListScrollBar->SetPosition(ChannelListScrollBar->position - 20 * notches);
}

void CtbRangePanel::OnChannelListScroll(TmyControl*) {
  if (ScrollUpdateDepth != 0) return;
  // The bar is the source of the offset here; LayoutChannelList goes the other way and sets the
  // bar from ScrollOffset.
  ScrollOffset = int(ChannelListScrollBar->position);
  PlaceChannelPanels();
}

void CtbRangePanel::ScrollChannelIntoView(CtbChannelPanel* panel) {
  const int64_t position = ChannelListScrollBar->position;
  // The panel's bounds are already shifted up by ScrollOffset, so the offset is handed over with
  // them.
  const int64_t target = ScrollTargetFor(panel->bounds.top, panel->bounds.bottom, ChannelListPanel->GetHeight(),
                                         position, ScrollOffset);
  if (target == position) return;
  // A scroll still running simply gets the new target; the timer is the same one and carries on
  // toward it.
  ScrollTarget = target;
  SetTimer(kRangeScrollTimer, kRangeScrollTimerMs);
}

// ---- display modes ------------------------------------------------------------------

CtbSpectrumDataDisplay* CtbRangePanel::ShownDisplay() const {
  if (DisplayMode == 1) return Waterfall;
  if (DisplayMode == 2) return ActivitySpectrum;
  return SpectrumDisplay;
}

void CtbRangePanel::ApplyDisplayMode(int m) {
  // Clamped before the comparison, so 5 counts as 2 and -1 as 0. Asking for the mode already shown
  // does nothing, and a running activity analysis is not restarted.
  if (m > 2) m = 2;
  if (m < 0) m = 0;
  if (m == DisplayMode) return;
  if (m == 2)
    Range->Activity().Restart();
  else
    Range->Activity().Suspend();
  // Set before the calls below, which all read it. The layout is among them because the buttons at
  // the right differ between waterfall and the other modes.
  DisplayMode = m;
  UpdateModeButtons();
  UpdateModeControls();
  LayoutDisplayArea();
}

void CtbRangePanel::SetDisplayMode(int m) { ApplyDisplayMode(m); }

static double ZoomOf(CtbSpectrumDataDisplay* d, CtbWaterfall* w) {
  // The test has to come first: the waterfall keeps its zoom in another field, and only the other
  // two displays may be cast to CtbSpectrumDisplay.
  if (d == w) return w->zoom_target;
  return static_cast<CtbSpectrumDisplay*>(d)->zoom;
}

void CtbRangePanel::UpdateModeButtons() {
  SpectrumModeButton->SetChecked(DisplayMode == 0 ? 1 : 0, false);
  WaterfallModeButton->SetChecked(DisplayMode == 1 ? 1 : 0, false);
  ActivityModeButton->SetChecked(DisplayMode == 2 ? 1 : 0, false);
  const bool zoomed = ZoomOf(ShownDisplay(), Waterfall) > 1.0;
  // At a zoom of 1 there is nothing to go back from, so both buttons are disabled.
  ZoomOutButton->SetEnabled(zoomed);
  ZoomResetButton->SetEnabled(zoomed);
}

void CtbRangePanel::UpdateModeControls() {
  SpectrumDisplay->SetVisible(DisplayMode == 0);
  Waterfall->SetVisible(DisplayMode == 1);
  for (TmyControl* c : {static_cast<TmyControl*>(PaletteLabel), static_cast<TmyControl*>(PaletteCombo),
                        static_cast<TmyControl*>(ClearWaterfallButton), static_cast<TmyControl*>(DirectionButton),
                        static_cast<TmyControl*>(FreezeButton)})
    c->SetVisible(DisplayMode == 1);
  RbwLabel->SetVisible(DisplayMode != 2);
  RbwCombo->SetVisible(DisplayMode != 2);
  PrintButton->SetVisible(DisplayMode != 1);
  UpdateActivityControls();
}

void CtbRangePanel::UpdateActivityControls() {
  const bool activity = DisplayMode == 2;
  // Type 0 works with a fixed threshold and shows the edit field; type 1 is adaptive and shows the
  // label in the same place.
  const uint32_t type = Range->Activity().Parameters().mode;
  ActivitySpectrum->SetVisible(activity);
  for (TmyControl* c : {static_cast<TmyControl*>(ThresholdButton), static_cast<TmyControl*>(ExclusionsButton),
                        static_cast<TmyControl*>(StepLabel), static_cast<TmyControl*>(StepCombo)})
    c->SetVisible(activity);
  ThresholdEdit->SetVisible(activity && type == 0);
  AdaptiveLabel->SetVisible(activity && type == 1);
}

// ---- the current channel ---------------------------------------------------------------

void CtbRangePanel::SelectPanel(CtbChannelPanel* panel) {
  if (panel != nullptr && !panel->Selected) panel->Select(true);
}

void CtbRangePanel::SelectChannel(CtbChannelPanel* panel) {
  // Posted and not sent, so the receiver panel handles it after this call has finished. It goes
  // out before the test below, also for the channel that is current already.
  PostMessageA(ReceiverWindow, kMsgChannelSelected, WPARAM(this), LPARAM(panel));
  if (panel == CurrentChannel) {
    // RX buttons may be unchecked, so a click on the current channel's button can clear it; this
    // sets it again.
    if (panel->RxButton && !panel->RxButton->checked) panel->RxButton->SetChecked(1, false);
    return;
  }
  // The old channel is deselected while CurrentChannel still names it; only then does the new one
  // take its place.
  if (CurrentChannel != nullptr) CurrentChannel->Select(false);
  CurrentChannel = panel;
  if (panel->RxButton) panel->RxButton->SetChecked(1, false);
  ScrollChannelIntoView(panel);
}

// Goes forward without wrapping. With four channels and the third current it selects the fourth;
// the next call returns false and changes nothing. Without a current channel it takes the first.
bool CtbRangePanel::SelectNextChannel() {
  if (ChannelPanels.empty()) return false;
  CtbChannelPanel* next = ChannelPanels.front();
  if (CurrentChannel != nullptr) {
    if (CurrentChannel == ChannelPanels.back()) return false;
    for (size_t i = 0; i + 1 < ChannelPanels.size(); ++i)
      if (ChannelPanels[i] == CurrentChannel) next = ChannelPanels[i + 1];
  }
  SelectPanel(next);
  return true;
}

void CtbRangePanel::Activate() {
  if (CurrentChannel != nullptr)
    SelectPanel(CurrentChannel);
  else if (!ChannelPanels.empty())
    SelectPanel(ChannelPanels.front());
}

void CtbRangePanel::OnRxButtonClick(TmyControl* sender) {
  // The casts are unchecked, so this handler may be bound to RX buttons only.
  auto* rx = static_cast<CtbRXButton*>(static_cast<Tmy_Btn*>(sender));
  CtbChannelPanel* panel = rx->ChannelPanel;
  if (panel == nullptr) return;
  SelectPanel(panel);
  // Once more, so that the receiver panel hears of it even when it was selected already.
  SelectChannel(panel);
}

void CtbRangePanel::DoAction(uint32_t id) {
  // Action 3 steps through the modes 0, 1, 2 and back to 0 by the same path as a click on the
  // button. Other actions go to the current channel and are dropped when there is none.
  if (id == 3) {
    CtbButton* next = DisplayMode == 0 ? WaterfallModeButton : DisplayMode == 1 ? ActivityModeButton : SpectrumModeButton;
    next->SetChecked(1, false);
    next->Invalidate();
    OnButtonClick(next);
    return;
  }
  if (CurrentChannel != nullptr) CurrentChannel->DoAction(id);
}

// ---- tool row ---------------------------------------------------------------------------

void CtbRangePanel::SetDirectionIcon() {
  DirectionButton->SetIconMask(Waterfall->direction != 0 ? kIconDirectionDown : kIconDirectionUp);
  DirectionButton->Invalidate();
}

void CtbRangePanel::OnButtonClick(TmyControl* sender) {
  CtbSpectrumDataDisplay* shown = ShownDisplay();
  // The factors 2.5 and 0.4 undo each other: 1 becomes 2.5 and then 1 again. With reset set, the
  // factor is ignored.
  auto zoom = [&](double factor, bool reset) {
    if (shown == Waterfall)
      Waterfall->SetZoom(reset ? 1.0 : Waterfall->zoom_target * factor);
    else {
      auto* s = static_cast<CtbSpectrumDisplay*>(shown);
      s->SetZoom(reset ? 1.0 : s->zoom * factor);
    }
  };
  if (sender == SpectrumModeButton)
    ApplyDisplayMode(0);
  else if (sender == WaterfallModeButton)
    ApplyDisplayMode(1);
  else if (sender == ActivityModeButton)
    ApplyDisplayMode(2);
  else if (sender == ZoomInButton)
    zoom(2.5, false);
  else if (sender == ZoomOutButton)
    zoom(0.4, false);
  else if (sender == ZoomResetButton)
    zoom(1.0, true);
  else if (sender == SaveImageButton)
    SaveImage(shown, DisplayMode == 0 ? "Spectrum" : DisplayMode == 1 ? "Waterfall" : "Activity");
  else if (sender == PrintButton) {
    // Spectrum and activity have printouts; in waterfall mode the button is hidden.
    if (DisplayMode == 0) PrintSpectrum();
    if (DisplayMode == 2) PrintActivity();
  } else if (sender == ClearWaterfallButton)
    Waterfall->Clear();
  else if (sender == DirectionButton) {
    Waterfall->ToggleDirection();
    SetDirectionIcon();
  } else if (sender == FreezeButton)
    Waterfall->SetFrozen(FreezeButton->checked != 0);
  else if (sender == ThresholdButton)
    CtbThresholdWindow::ShowModal(this);
  else if (sender == ExclusionsButton) {
    CtbActivityExclusions& list = Range->Activity().Exclusions();
    // The click has switched the button, but the button stands for whether the list is enabled, so
    // that state is put back. A change made in the window arrives later through
    // OnExclusionsChanged.
    ExclusionsButton->SetChecked(list.IsEnabled() ? 1 : 0, false);
    // The window is made on first use and then kept, so later clicks show the same one again.
    if (ExclusionsWindow == nullptr) {
      ExclusionsWindow = new CtbActivityExclusionsWindow(&list, GetFrame());
      // The main window's end takes its owned windows first: the pointer goes with it.
      ExclusionsWindow->DestroyEvent.Bind<&CtbRangePanel::OnExclusionsWindowGone>(this);
    }
    ExclusionsWindow->ShowModal();
  }
}

void CtbRangePanel::OnExclusionsWindowGone(TmyControl*) { ExclusionsWindow = nullptr; }

void CtbRangePanel::SaveImage(CtbSpectrumDataDisplay* display, const char* default_name) {
  // While the wait animation runs there is no spectrum yet that would be worth a picture.
  if (display->wait_animation_running) return;
  DisplayImage* image = display->RenderPlot();
  if (image != nullptr) {
    // The rendered image belongs to this method, which deletes it once the export returns.
    ExportDisplayImage(image, this, default_name);
    delete image;
    return;
  }
  ShowMessageBox(GetAncestor(window, GA_ROOT),
                 TranslatedText(600, "Not enough memory is available to complete the operation."),
                 TranslatedText(6, "Error"), MB_ICONERROR);
}

namespace {

void FillFrontEnd(TPrintContent* content, CtbReceiver* receiver, const device_info& info) {
  // The front-end values count only while a device is open. The serial number comes from the info
  // the panel has stored, so it is printed whether or not the receiver is open now.
  const bool open = receiver != nullptr && receiver->IsOpen();
  if (open && receiver->attenuatorEnabled) content->hf_attenuator = int32_t(receiver->attenuatorLevel);
  content->preamplifier = open && receiver->preamp ? 1 : 0;
  content->adc_clipping = open && receiver->clipping ? 1 : 0;
  char serial[sizeof info.serial + 1] = {};
  memcpy(serial, info.serial, sizeof info.serial);
  content->serial_number = TmyString(serial).Trim();
}

}  // namespace

void CtbRangePanel::PrintSpectrum() {
  SpectrumPrintSource source;
  SpectrumDisplay->FillPrintSource(&source);
  TPrintContent* content = CreateSpectrumPrintContent(source);
  if (content == nullptr) return;
  content->title = TmyString(TranslatedText(1440, "WIDEBAND SPECTRUM"));
  content->resolution_bandwidth = ResolutionBandwidth(Range->sampleRate, int(Range->spectrumResolution));
  FillFrontEnd(content, Range->receiver, DeviceInfo);
  RunPrintJob(AppContext.MainWindowHandle(), content);
}

void CtbRangePanel::PrintActivity() {
  TPrintContent* content = ActivitySpectrum->CreatePrintContent();
  if (content == nullptr) return;
  content->title = TmyString(TranslatedText(1442, "ACTIVITY"));
  FillFrontEnd(content, Range->receiver, DeviceInfo);
  RunPrintJob(AppContext.MainWindowHandle(), content);
}

// ---- combos and the threshold ----------------------------------------------------------

void CtbRangePanel::FillRbwCombo() {
  if (Range->receiver == nullptr) return;
  RbwCombo->items.Clear();
  // Leaves nothing chosen; the caller sets the index again once the list is filled. OnRbwChanged
  // ignores an index below 0.
  RbwCombo->SetItemIndex(-1);
  // The rate is 0 without an open device or when the device names none, and the nominal one then
  // stands in. The mask keeps the index within the two entries of both tables.
  uint32_t rate = Range->receiver->IsOpen() ? DeviceInfo.type[Range->index & 1].sample_rate : 0;
  if (rate == 0) rate = kNominalRate[Range->index & 1];
  // Up to and including the maximum, so that the row in the combo is the resolution index itself,
  // as OnRbwChanged passes it on.
  for (int i = 0; i <= int(CtbReceiverRange::kMaxResolution); ++i)
    RbwCombo->items.InsertString(TmyString(ResolutionText(double(rate), i, true).c_str()), -1);
}

void CtbRangePanel::OnRbwChanged(TmyControl*) {
  if (UpdateDepth != 0 || RbwCombo->selected_index < 0) return;
  Range->SetSpectrumResolution(uint32_t(RbwCombo->selected_index));
}

void CtbRangePanel::OnPaletteChanged(TmyControl*) {
  const int i = PaletteCombo->selected_index;
  if (i < 0 || size_t(i) >= AppContext.palettes.size()) return;
  Waterfall->SetPalette(reinterpret_cast<const COLORREF*>(AppContext.palettes[i]->colours));
}

void CtbRangePanel::OnChannelStepChanged(TmyControl*) {
  int i = StepCombo->selected_index;
  if (i < 0) return;
  // The last grid index: 2 for the three FM steps, 1 for the two AM steps.
  const int last = Range->index == 1 ? 2 : 1;
  Range->Activity().SetChannelGrid(i < last ? i : last);
}

void CtbRangePanel::SetThreshold(int v) {
  ActivityParameters p = Range->Activity().Parameters();
  // This ends the circle. A new threshold comes back as a range event, which sets the edit field,
  // whose change leads here again with the value already stored.
  if (int16_t(v) == p.threshold) return;
  p.threshold = int16_t(v);
  // Stored, and told back to this panel as the range's listener.
  Range->SetActivityParameters(&p);
}

void CtbRangePanel::OnThresholdEdited(TmyControl*) { SetThreshold(int(ThresholdEdit->value)); }

void CtbRangePanel::OnThresholdDragged(CtbSpectrumDisplay*, int32_t* dbm) {
  if (dbm != nullptr) SetThreshold(*dbm);
}

// ---- display events --------------------------------------------------------------------

void CtbRangePanel::OnSelectionMoving(CtbSpectrumDataDisplay*, CtbBandSelection* selection, int64_t* hz, bool) {
  // Only the band of the current channel is held inside the range while it moves; for other
  // selections the frequency is left as it came.
  if (CurrentChannel == nullptr || selection != CurrentChannel->RangeSpectrumSelection || hz == nullptr) return;
  *hz = int64_t(CurrentChannel->ClampToRange(uint32_t(uint64_t(*hz))));
}

void CtbRangePanel::OnSelectionMoved(CtbSpectrumDataDisplay*, CtbBandSelection* selection, bool) {
  if (CurrentChannel == nullptr || selection != CurrentChannel->RangeSpectrumSelection) return;
  // The receiver is tuned when the move has ended; while it lasts, OnSelectionMoving only corrects
  // the frequency.
  CurrentChannel->Channel->SetFrequency(uint32_t(selection->frequency));
}

void CtbRangePanel::OnLevelFloorChanging(CtbSpectrumDisplay*, int32_t* db) {
  *db = ClampRangeLevelFloor(*db);
  // Kept here as well, because UpdateLevelRanges writes floor and top back to the display and
  // would otherwise undo what was dragged.
  LevelFloor = *db;
}

void CtbRangePanel::OnLevelTopChanging(CtbSpectrumDisplay*, int32_t* db) {
  *db = ClampRangeLevelTop(*db);
  LevelTop = *db;
}

void CtbRangePanel::OnTune(CtbSpectrumDataDisplay*, int64_t*, uint64_t* hz) {
  if (CurrentChannel == nullptr || hz == nullptr) return;
  *hz = uint64_t(RoundTuneFrequency(int64_t(*hz), ShiftHeld(), CtrlHeld()));
  SelectPanel(CurrentChannel);
  // The rounded frequency goes both to the channel and, through hz, back to the display, so the
  // two agree.
  CurrentChannel->Channel->SetFrequency(uint32_t(*hz));
}

void CtbRangePanel::OnDisplayZoomChanged(CtbSpectrumDataDisplay* display, double zoom) {
  // A hidden display may change its zoom too, but the buttons speak for the one that is shown.
  if (display != ShownDisplay()) return;
  ZoomOutButton->SetEnabled(zoom > 1.0);
  ZoomResetButton->SetEnabled(zoom > 1.0);
}

void CtbRangePanel::OnMarkerChanged(CtbSpectrumDataDisplay* display, int32_t code, uint64_t hz, char* label) {
  // A tune request is no change to the markers, so it goes to the current channel and is not
  // copied to the other displays.
  if (code == kMarkerTuneRequest) {
    if (CurrentChannel != nullptr) CurrentChannel->Channel->SetFrequency(uint32_t(hz));
    return;
  }
  CtbSpectrumDataDisplay* all[3] = {SpectrumDisplay, Waterfall, ActivitySpectrum};
  // Copying a marker into the other two displays can raise their own marker events; with the depth
  // set, those return here and do not go round again.
  if (MarkerSyncDepth != 0 || (display != all[0] && display != all[1] && display != all[2])) return;
  MarkerSyncDepth = 1;
  for (CtbSpectrumDataDisplay* d : all) {
    if (d == display) continue;
    switch (code) {
      case kMarkerSet: d->SetMarker(label, hz); break;
      case kMarkerRemoved: d->RemoveMarker(hz); break;
      case kMarkersCleared: d->ClearMarkers(); break;
      case kMarkerReferenceSet: d->SetMarkerReference(hz); break;
      case kMarkerReferenceCancelled: d->CancelMarkerReference(); break;
      default: break;
    }
  }
  MarkerSyncDepth = 0;
}

// ---- range events and data -------------------------------------------------------------

void CtbRangePanel::StartWaitAnimation() {
  // The old rows go first, and both displays then wait for the first spectrum with a period taken
  // from the present rate and resolution.
  Waterfall->Clear();
  const uint32_t period = uint32_t(WaitPeriodMs(double(Range->sampleRate), int(Range->spectrumResolution)));
  SpectrumDisplay->SetWaitAnimation(period);
  Waterfall->SetWaitAnimation(period);
}

void CtbRangePanel::OnRangeEvent(CtbReceiverRange*, uint32_t code) {
  switch (code) {
    case kRangeEventSpectrumRestart:
      StartWaitAnimation();
      break;
    case kRangeEventSpectrumResolution:
      // The range already has this resolution, so the combo follows without OnRbwChanged sending
      // it back.
      ++UpdateDepth;
      RbwCombo->SetItemIndex(int(Range->spectrumResolution));
      --UpdateDepth;
      break;
    case kRangeEventActivityParameters:
      UpdateActivityParameters();
      break;
    case kRangeEventActivityGrid:
      UpdateChannelStep();
      break;
    default:
      break;
  }
}

void CtbRangePanel::OnRangeSpectrum(CtbReceiverRange*, const float* spectrum, uint32_t bins) {
  // Both displays are fed whatever the mode, so the waterfall has its history when the operator
  // switches to it.
  Waterfall->AddSpectrum(spectrum, int32_t(bins));
  SpectrumTrace->SetData(spectrum, int32_t(bins));
}

void CtbRangePanel::OnActivityResult(CtbReceiverRange*, const float* spectrum, const float* floor, uint32_t bins,
                                     const ActivityChannel* channels, uint32_t count) {
  ActivitySpectrum->SetChannels(channels, int32_t(count));
  ActivityTrace->SetData(spectrum, int32_t(bins));
  // Without a floor in the result, the noise-floor trace keeps the values it had.
  if (floor != nullptr) NoiseFloorTrace->SetData(floor, int32_t(bins));
}

void CtbRangePanel::OnExclusionsChanged(CtbActivityExclusions*) { UpdateExclusionsState(); }

void CtbRangePanel::UpdateActivityParameters() {
  if (Range == nullptr) return;
  const ActivityParameters p = Range->Activity().Parameters();
  const uint32_t t = p.mode;
  // Only in activity mode: in the others these controls would appear on top of the RBW field,
  // which has the same place.
  if (DisplayMode == 2) {
    ThresholdEdit->SetVisible(t == 0);
    AdaptiveLabel->SetVisible(t == 1);
  }
  ++UpdateDepth;
  ThresholdEdit->SetValue(p.threshold);
  --UpdateDepth;
  const uint8_t shown = t == 0 ? 1 : 0;
  // The line belongs to the fixed threshold and is hidden for the adaptive type. The plot is
  // redrawn only if the line's visibility or its level has changed.
  if (ActivitySpectrum->threshold_line_shown != shown || ActivitySpectrum->threshold != p.threshold) {
    ActivitySpectrum->threshold_line_shown = shown;
    ActivitySpectrum->threshold = p.threshold;
    ActivitySpectrum->InvalidatePlot();
    ActivitySpectrum->Invalidate();
  }
  if (NoiseFloorTrace->visible != (t == 1)) NoiseFloorTrace->SetVisible(t == 1);
  ActivitySpectrum->SendTraceToBack(NoiseFloorTrace);
}

void CtbRangePanel::UpdateChannelStep() {
  const int i = Range->Activity().GridIndex();
  StepCombo->SetItemIndex(i);
  // An index outside the table leaves the step at 0. Index 2 is 200,000 Hz in the FM range,
  // matching the combo's "200 kHz".
  double step = 0;
  if (Range->index == 1) {
    static const double fm[3] = {50000, 100000, 200000};
    if (i >= 0 && i < 3) step = fm[i];
  } else {
    static const double am[2] = {9000, 10000};
    if (i >= 0 && i < 2) step = am[i];
  }
  if (ActivitySpectrum->channel_step != step) {
    ActivitySpectrum->channel_step = step;
    // The channel layout depends on the step, so the repaint has to work it out anew.
    ActivitySpectrum->channel_layout_dirty = 1;
    ActivitySpectrum->Invalidate();
  }
}

void CtbRangePanel::UpdateExclusionsState() {
  const bool on = Range->Activity().Exclusions().IsEnabled();
  ExclusionsButton->SetChecked(on ? 1 : 0, false);
  if ((ActivitySpectrum->exclusions_shown != 0) != on) {
    ActivitySpectrum->exclusions_shown = on ? 1 : 0;
    ActivitySpectrum->Invalidate();
  }
}

void CtbRangePanel::UpdateLevelRanges() {
  CtbReceiver* r = Range->receiver;
  // Without an open receiver the attenuator and preamplifier count as off, whatever their fields
  // still hold.
  const bool open = r != nullptr && r->IsOpen();
  const bool atten = open && r->attenuatorEnabled;
  const bool preamp = open && r->preamp;
  const int level = open ? int(r->attenuatorLevel) : 0;
  const int top = FrontEndLevelTop(LevelTop, open, atten, level, preamp);
  if (SpectrumDisplay->level_floor != LevelFloor || SpectrumDisplay->level_top != top) {
    SpectrumDisplay->level_floor = LevelFloor;
    SpectrumDisplay->level_top = top;
    // The new limits do not show until the display has worked out its scale again.
    SpectrumDisplay->ApplyZoom(true, true);
  }
  // Reckoned from 0 and not from LevelTop, so a top dragged in the range spectrum does not carry
  // over to the channels.
  const int channel_top = FrontEndLevelTop(0, open, atten, level, preamp);
  // A channel panel keeps the range for a spectrum it makes later.
  for (CtbChannelPanel* p : ChannelPanels) p->SetRangeLevelTop(channel_top);
}

// ---- stored settings --------------------------------------------------------------------

void CtbRangePanel::LoadSettings(HKEY receiver_key) {
  CtbRegKey range_key;
  if (receiver_key != nullptr) range_key.Open(receiver_key, Range->KeyName(), false, KEY_READ);
  HKEY key = range_key.Handle();

  // The channel panels read from the range's key, so this comes while it is open.
  for (CtbChannelPanel* p : ChannelPanels) p->LoadSettings(key);

  const uint32_t mode = RegDwordOr(key, L"SpectrumMode", 0);
  // UpdateDepth is not raised here as it is in the constructor, so OnRbwChanged can pass the
  // stored index on to the range.
  RbwCombo->SetItemIndex(int(StoredValue(key, L"SpectrumRBW", 1, CtbReceiverRange::kMaxResolution)));
  double ratio = 0.9;
  // A ratio that is no number from 0 to 1 would put the splitter outside the panel.
  if (!ReadRegDouble(key, L"PanelHeightRatio", &ratio) || !isfinite(ratio) || ratio < 0 || ratio > 1) ratio = 0.9;
  HeightRatio = ratio;

  CtbRegKey waterfall_key;
  if (key != nullptr) waterfall_key.Open(key, L"Waterfall", false, KEY_READ);
  HKEY wk = waterfall_key.Handle();
  Waterfall->SetDirection(RegDwordOr(wk, L"Direction", 1) != 0 ? 1 : 0);
  SetDirectionIcon();
  Waterfall->SetSelectionVisibility(2);
  uint32_t top = RegDwordOr(wk, L"PaletteTop", 255), bottom = RegDwordOr(wk, L"PaletteBottom", 0),
           gravity = RegDwordOr(wk, L"PaletteGravity", 127);
  // A stored 300 becomes 255 for top and gravity but 254 for bottom, which leaves one step below
  // the highest top.
  if (top > 255) top = 255;
  if (bottom > 254) bottom = 254;
  if (gravity > 255) gravity = 255;
  Waterfall->SetPaletteRange(int(top), int(bottom), int(gravity), RegDwordOr(wk, L"PaletteGravityEnabled", 0) != 0);
  char name[1024];
  if (waterfall_key.IsOpen())
    waterfall_key.ReadString(L"Palette", name, sizeof name, "Gray");
  else
    strcpy(name, "Gray");
  // A stored name that matches none of the loaded palettes gives a negative index, and the default
  // palette is taken.
  int palette = FindPalette(AppContext.palettes, name);
  if (palette < 0) palette = AppContext.default_palette;
  PaletteCombo->SetItemIndex(palette);
  waterfall_key.Close();

  CtbRegKey activity_key;
  if (key != nullptr) activity_key.Open(key, L"Activity", false, KEY_READ);
  HKEY ak = activity_key.Handle();
  // Starts from the present parameters, so a value that is not stored stays as it is.
  ActivityParameters p = Range->Activity().Parameters();
  uint32_t v = 0;
  // A type or a width the threshold window could not have set reads as the default.
  const ActivityParameters defaults = DefaultActivityParameters(Range->index);
  if (ReadRegDword(ak, L"Type", &v)) p.mode = v <= 1 ? v : defaults.mode;
  // The level is stored as a sign-extended 32-bit number: -50 is 0xFFFFFFCE, and its low half
  // 0xFFCE reads back as -50.
  if (ReadRegDword(ak, L"Level", &v)) p.threshold = int16_t(uint16_t(v));
  if (ReadRegDword(ak, L"AnalysisBandwidth", &v))
    p.analysisBandwidth = v >= kActivityMinBandwidth && v <= kActivityMaxBandwidth ? v : defaults.analysisBandwidth;
  if (ReadRegDword(ak, L"OverlapRatio", &v)) p.overlap = uint8_t(v);
  if (ReadRegDword(ak, L"Cutoff", &v)) p.cutoff = uint8_t(v);
  if (ReadRegDword(ak, L"Margin", &v)) p.margin = uint8_t(v);
  // Handed over in one call after all values are read, so the range does not work with a mixture
  // of old and stored parameters.
  Range->SetActivityParameters(&p);
  StepCombo->SetItemIndex(int(StoredValue(ak, L"ChannelStep", Range->index == 1 ? 1 : 0, Range->index == 1 ? 2 : 1)));
  activity_key.Close();
  range_key.Close();

  // Last, so that entering activity mode restarts the analysis with the stored parameters. The
  // mode is tested before the cast: 0xFFFFFFFF becomes 2, where a cast alone would give -1.
  ApplyDisplayMode(mode > 2 ? 2 : int(mode));
  // Needed even so, because ApplyDisplayMode returns early when the mode is unchanged, and the new
  // height ratio would then not take effect.
  Layout();
}

void CtbRangePanel::SaveSettings(HKEY receiver_key) {
  if (receiver_key == nullptr) return;
  CtbRegKey range_key;
  if (!range_key.Open(receiver_key, Range->KeyName(), true)) return;
  HKEY key = range_key.Handle();
  for (CtbChannelPanel* p : ChannelPanels) p->SaveSettings(key);
  WriteRegDword(key, L"SpectrumMode", uint32_t(DisplayMode));
  // With nothing chosen the index is -1; 0 is written instead, as -1 would be stored as a huge
  // number.
  WriteRegDword(key, L"SpectrumRBW", uint32_t(RbwCombo->selected_index < 0 ? 0 : RbwCombo->selected_index));
  WriteRegDouble(key, L"PanelHeightRatio", HeightRatio);

  CtbRegKey waterfall_key;
  if (waterfall_key.Open(key, L"Waterfall", true)) {
    HKEY wk = waterfall_key.Handle();
    WriteRegDword(wk, L"Direction", uint32_t(Waterfall->direction));
    WriteRegDword(wk, L"SelectionVisibility", uint32_t(Waterfall->selection_mode));
    const int i = PaletteCombo->selected_index;
    // The palette is stored by name, so it is found again when the list of palettes has another
    // order.
    waterfall_key.WriteString(L"Palette", i >= 0 && size_t(i) < AppContext.palettes.size()
                                              ? AppContext.palettes[i]->name.c_str()
                                              : "Gray");
    WriteRegDword(wk, L"PaletteTop", Waterfall->handles[kHandleTop].value);
    WriteRegDword(wk, L"PaletteBottom", Waterfall->handles[kHandleBottom].value);
    WriteRegDword(wk, L"PaletteGravity", Waterfall->handles[kHandleGravity].value);
    WriteRegDword(wk, L"PaletteGravityEnabled", Waterfall->gravity_enabled ? 1 : 0);
  }
  CtbRegKey activity_key;
  if (activity_key.Open(key, L"Activity", true)) {
    HKEY ak = activity_key.Handle();
    const ActivityParameters p = Range->Activity().Parameters();
    WriteRegDword(ak, L"Type", p.mode);
    // The cast through int32_t keeps the sign, which LoadSettings gets back from the low 16 bits.
    WriteRegDword(ak, L"Level", uint32_t(int32_t(p.threshold)));
    WriteRegDword(ak, L"AnalysisBandwidth", p.analysisBandwidth);
    WriteRegDword(ak, L"OverlapRatio", p.overlap);
    WriteRegDword(ak, L"Cutoff", p.cutoff);
    WriteRegDword(ak, L"Margin", p.margin);
    WriteRegDword(ak, L"ChannelStep", uint32_t(StepCombo->selected_index < 0 ? 0 : StepCombo->selected_index));
  }
}

void CtbRangePanel::ResetSettings() {
  for (CtbChannelPanel* p : ChannelPanels) {
    // A channel panel makes its displays later or not at all, hence the tests; the range's own
    // three exist from the constructor on.
    if (p->SpectrumDisplay) p->SpectrumDisplay->SetZoom(1.0);
    if (p->Waterfall) p->Waterfall->SetZoom(1.0);
    if (p->AudioSpectrumDisplay) p->AudioSpectrumDisplay->SetZoom(1.0);
  }
  SpectrumDisplay->SetZoom(1.0);
  Waterfall->SetZoom(1.0);
  ActivitySpectrum->SetZoom(1.0);
  // The same ratio LoadSettings falls back to. Only zooms and the splitter are reset; mode,
  // palette and activity parameters stay.
  HeightRatio = 0.9;
  Layout();
}

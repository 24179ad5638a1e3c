#include "panels/recorder_panel.h"

#include <commdlg.h>
#include <mmsystem.h>
#include <stdio.h>
#include <time.h>

#include <string>

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_frame_window.h"
#include "controls/ctb_registry.h"
#include "mlvwave.h"
#include "panels/recorder_states.h"
#include "panels/recorder_text.h"
#include "receiver/library_binding.h"
#include "services/translation.h"

namespace {

constexpr int kRow = 19;

Tmy_Label* MakeLabel(TmyControl* parent, const char* text, int width, uint32_t alignment) {
  auto* l = new Tmy_Label(text, parent, 0, 0, width, kRow);
  l->text_alignment = alignment;
  return l;
}

constexpr uint32_t kLeft = 65, kRight = 66, kCentre = 68;

std::string Trimmed(std::string s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= 0x20) ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= 0x20) --b;
  return s.substr(a, b - a);
}

}  // namespace

CtbRecorderPanel::CtbRecorderPanel(TmyComponent* owner, IRecorder* rec)
    : CtbPanel("", owner->window, 0, 0, 10, kRecorderCollapsedHeight,
               WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN),
      recorder(rec) {
  ColorSchemeManager().RegisterPanel(this);
  if (recorder) recorder->SetCallback(this);
  CreateControls();
  ApplyStatus(nullptr);
  ShowOptionsArea(false);
  UpdatePreRecordDisplay();
  PrebufferEdit->ValueChangedEvent.Bind<&CtbRecorderPanel::ApplyPreRecordLength>(this);
  SplitSizeEdit->ValueChangedEvent.Bind<&CtbRecorderPanel::OnOptionEdited>(this);
  last_width = GetWidth();
  last_height = GetHeight();
}

CtbRecorderPanel::~CtbRecorderPanel() {
  StopAnimation();
  if (recorder) {
    recorder->Stop(0);
    recorder->SetCallback(nullptr);
  }
}

void CtbRecorderPanel::CreateControls() {
  auto button = [&](const char* caption, int width, uint32_t group, bool allow_none) {
    auto* b = new CtbButton(caption, this, 0, 0, width, kRow);
    ColorSchemeManager().RegisterButton(b);
    b->group = group;
    if (group) b->SetAllowNoneChecked(allow_none);
    b->ClickEvent.Bind<&CtbRecorderPanel::OnButtonClick>(this);
    return b;
  };
  PlayButton = button("", 19, 1, true);
  PlayButton->SetIconMask(1019);
  PauseButton = button("", 19, 2, true);
  PauseButton->glyph_code = 12;
  PauseButton->glyph_size = 9;
  StopButton = button("", 19, 0, false);
  StopButton->glyph_code = 8;
  StopButton->glyph_size = 9;
  RecordButton = button("", 19, 3, true);
  RecordButton->SetIconMask(1018);
  RecordButton->icon.colour = 0x0000FF;  // red whatever the scheme's text colour
  LoopButton = button("", 19, 4, true);
  LoopButton->SetIconMask(1020);
  FileEdit = new CtbEdit(window, 0, 0, 100);
  SendMessageA(FileEdit->window, EM_LIMITTEXT, 259, 0);
  ColorSchemeManager().RegisterEdit(FileEdit);
  BrowseButton = button(TranslatedText(1130, "File"), 40, 0, false);
  OptionsButton = button("", 19, 5, true);
  OptionsButton->SetIconMask(1003);
  Slider = new CtbPlaybackSlider(this, 0, 0, 12, 12);
  Slider->SeekEvent.Bind<&CtbRecorderPanel::OnSeek>(this);
  PrebufferLabel = MakeLabel(this, TranslatedText(1131, "Prebuffer"), 60, kLeft);
  PrebufferEdit = new CtbFloatEdit(window, 0, 0, 41, 1, 0, 0, 100);
  PrebufferEdit->SetSuffixChars("s");
  PrebufferEdit->ShowDropDownButton();
  ColorSchemeManager().RegisterFloatEdit(PrebufferEdit);
  PreRecordSizeLabel = MakeLabel(this, "200.0 MB", 50, kRight);
  PreRecordSlashLabel = MakeLabel(this, "/", 8, kCentre);
  PreRecordFillLabel = MakeLabel(this, "100%", 28, kRight);
  auto check = [&](const char* caption, int width) {
    auto* c = new CtbCheckBox(this, caption, 0, 0, width);
    ColorSchemeManager().RegisterCheckBox(c);
    c->ChangeEvent.Bind<&CtbRecorderPanel::OnCheckBoxChanged>(this);
    return c;
  };
  // One width for the four, the widest's: ending at one edge, their squares line up.
  constexpr int kCheckWidth = 180;
  SquelchCheck = check(TranslatedText(1132, "Pause recording if squelched"), kCheckWidth);
  FrequencyCheck = check(TranslatedText(1133, "Insert frequency to file name"), kCheckWidth);
  DateCheck = check(TranslatedText(1134, "Insert date and time to file name"), kCheckWidth);
  ShowAbsoluteTimeCheck = check(TranslatedText(1135, "Show date and time if included"), kCheckWidth);
  ShowAbsoluteTimeCheck->ChangeEvent.Bind<&CtbRecorderPanel::OnAbsoluteTimeChanged>(this);
  ShowAbsoluteTimeCheck->checked = 1;
  IfExistsLabel = MakeLabel(this, TranslatedText(1136, "If file exists"), 60, kLeft);
  IfExistsCombo = new CtbComboBox(window, 0, 0, 130);
  ColorSchemeManager().RegisterComboBox(IfExistsCombo);
  ++updating;
  IfExistsCombo->items.InsertString(TranslatedText(1137, "Ask for overwrite"), -1);
  IfExistsCombo->items.InsertString(TranslatedText(1138, "Increment its name"), -1);
  IfExistsCombo->items.InsertString(TranslatedText(1139, "Overwrite it"), -1);
  IfExistsCombo->items.InsertString(TranslatedText(1140, "Append record"), -1);
  IfExistsCombo->SetItemIndex(0);
  --updating;
  IfExistsCombo->SelectionChangedEvent.Bind<&CtbRecorderPanel::OnIfExistsChanged>(this);
  PositionLabel = MakeLabel(this, " 00:00:00", 61, kRight);
  SeparatorLabel = MakeLabel(this, " /", 6, kLeft);
  LengthLabel = MakeLabel(this, " 00:00:00", 61, kLeft);
  FileSizeLabel = MakeLabel(this, "", 50, kRight);
  FreeSpaceCaption = MakeLabel(this, TranslatedText(1142, "Free disk space"), 80, kLeft);
  FreeTimeLabel = MakeLabel(this, "00:00:00", 48, kRight);
  FreeSlashLabel = MakeLabel(this, "/", 8, kCentre);
  FreeSpaceLabel = MakeLabel(this, "", 50, kRight);
  // As wide as the if-exists label above it, whose list's left edge the format buttons
  // share: 50 pixels held "File format" only to "File fo...".
  FormatLabel = MakeLabel(this, TranslatedText(1143, "File format"), 60, kLeft);
  WavButton = button("WAV", 70, 10, false);
  CvwButton = button("CVW", 70, 10, false);
  WavButton->SetChecked(1, false);
  SplitButton = button(TranslatedText(1144, "Split"), 70, 11, true);
  SplitSizeEdit = new CtbIntEdit(window, 0, 0, 56, 0, 1000, 10, 90000);
  SplitSizeEdit->step = 10;
  SplitSizeEdit->SetSuffixChars("MB");
  SplitSizeEdit->ShowDropDownButton();
  ColorSchemeManager().RegisterIntEdit(SplitSizeEdit);
}

// ---- layout, painting, size ----

void CtbRecorderPanel::Layout() {
  RECT c;
  ::GetClientRect(window, &c);
  const int L = c.left + 9, T = c.top + 9, R = c.right - 9;
  PlayButton->Move(L, T);
  PauseButton->Move(L + 21, T);
  StopButton->Move(L + 42, T);
  RecordButton->Move(L + 63, T);
  LoopButton->Move(L + 84, T);
  PositionLabel->Move(LoopButton->bounds.right + 2, T);
  RelayoutTimeLabels();
  FileSizeLabel->Move(LengthLabel->bounds.left, T);
  const int slider_x = LengthLabel->bounds.right + 2;
  Slider->SetBounds(slider_x, T + (kRow - Slider->GetHeight()) / 2, R - LengthLabel->bounds.right - 5,
                    Slider->GetHeight());
  FreeSpaceLabel->Move(R - FreeSpaceLabel->GetWidth(), T);
  FreeSlashLabel->Move(FreeSpaceLabel->bounds.left - 1 - FreeSlashLabel->GetWidth(), T);
  FreeTimeLabel->Move(FreeSlashLabel->bounds.left - 1 - FreeTimeLabel->GetWidth(), T);
  FreeSpaceCaption->Move(FreeTimeLabel->bounds.left - 2 - FreeSpaceCaption->GetWidth(), T);

  BrowseButton->Move(L, T + 22);
  const int edit_x = BrowseButton->bounds.right + 2;
  SetWindowPos(FileEdit->window, nullptr, edit_x, T + 22, R - edit_x - 21, kRow,
               SWP_NOZORDER | SWP_NOACTIVATE);
  RedrawWindow(FileEdit->window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  OptionsButton->Move(R - 19, T + 22);

  PrebufferLabel->Move(L, T + 47);
  PrebufferEdit->Move(PrebufferLabel->bounds.right + 2, T + 47);
  PreRecordSizeLabel->Move(PrebufferEdit->bounds.right + 2 + ((PrebufferEdit->drop_down_list != nullptr) ? 14 : 0), T + 47);
  PreRecordSlashLabel->Move(PreRecordSizeLabel->bounds.right + 1, T + 47);
  PreRecordFillLabel->Move(PreRecordSlashLabel->bounds.right + 1, T + 47);
  IfExistsLabel->Move(L, T + 69);
  IfExistsCombo->Move(IfExistsLabel->bounds.right + 2, T + 69);
  SplitButton->Move(IfExistsCombo->bounds.left, T + 91);
  SplitSizeEdit->Move(SplitButton->bounds.right + 4, T + 91);
  FormatLabel->Move(L, T + 113);
  WavButton->Move(IfExistsCombo->bounds.left, T + 113);
  CvwButton->Move(WavButton->bounds.right + 4, T + 113);
  const int rows[] = {46, 63, 80, 97};
  CtbCheckBox* boxes[] = {SquelchCheck, FrequencyCheck, DateCheck, ShowAbsoluteTimeCheck};
  for (int i = 0; i < 4; ++i) boxes[i]->Move(R - boxes[i]->GetWidth(), T + rows[i]);
}

void CtbRecorderPanel::RelayoutTimeLabels() {
  LengthLabel->text_alignment = absolute_time ? kCentre : kLeft;
  SeparatorLabel->SetCaptionChars(absolute_time ? "  " : " /", false);
  SeparatorLabel->Move(PositionLabel->bounds.right + 1, PositionLabel->bounds.top);
  LengthLabel->Move(SeparatorLabel->bounds.right + 1, PositionLabel->bounds.top);
  LengthLabel->Invalidate();
}

void CtbRecorderPanel::OnSize() {
  CtbPanel::OnSize();
  Layout();
  const int w = GetWidth(), h = GetHeight();
  RECT strip;
  if (w > last_width) strip = {last_width - 6, 0, w, h};
  else strip = {w - 5, 0, w, h};
  ::InvalidateRect(window, &strip, FALSE);
  if (h > last_height) strip = {0, last_height - 6, w, h};
  else strip = {0, h - 5, w, h};
  ::InvalidateRect(window, &strip, FALSE);
  last_width = w;
  last_height = h;
  SizeChangedEvent(this);
}

void CtbRecorderPanel::OnPaint(HDC dc) {
  RECT r;
  ::GetClientRect(window, &r);
  const COLORREF frame = ColorSchemeManager().Colour(kWordWindow + kWinFrameColor);
  const COLORREF body = GetBackColor();
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  HGDIOBJ old_brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  const COLORREF rings[5] = {frame, BlendColor(frame, body, 144), BlendColor(frame, body, 96),
                             BlendColor(frame, body, 64), BlendColor(frame, body, 32)};
  for (int inset = 4; inset >= 0; --inset) {
    SetDCPenColor(dc, rings[4 - inset]);
    Rectangle(dc, r.left + inset, r.top + inset, r.right - inset, r.bottom - inset);
  }
  SelectObject(dc, GetStockObject(DC_BRUSH));
  SetDCPenColor(dc, body);
  SetDCBrushColor(dc, body);
  Rectangle(dc, r.left + 5, r.top + 5, r.right - 5, r.bottom - 5);
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
  CtbPanel::OnPaint(dc);
}

// ---- options area and its animation ----

void CtbRecorderPanel::ShowOptionsArea(bool show) {
  TmyControl* area[] = {PrebufferLabel, PrebufferEdit,      SquelchCheck,        IfExistsLabel,
                        IfExistsCombo,  PreRecordSizeLabel, PreRecordSlashLabel, PreRecordFillLabel,
                        ShowAbsoluteTimeCheck, FrequencyCheck, DateCheck, SplitSizeEdit,
                        SplitButton,    FormatLabel,        WavButton,           CvwButton};
  for (TmyControl* c : area) c->SetVisible(show);
}

void CALLBACK CtbRecorderPanel::AnimationProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* self = reinterpret_cast<CtbRecorderPanel*>(user);
  SendNotifyMessageA(self->window, kMsgRecorderAnimate, WPARAM(self->animation_generation), 0);
}

void CtbRecorderPanel::StartAnimation() {
  if (animation_timer) return;  // a running animation only changes direction
  timeBeginPeriod(1);
  animation_timer = timeSetEvent(10, 0, AnimationProc, DWORD_PTR(this),
                                 TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
  if (!animation_timer) timeEndPeriod(1);
}

void CtbRecorderPanel::StopAnimation() {
  if (!animation_timer) return;
  timeKillEvent(animation_timer);
  ++animation_generation;
  animation_timer = 0;
  timeEndPeriod(1);
}

void CtbRecorderPanel::OnAnimationTick() {
  int h = GetHeight() + animation_step;
  if (h <= kRecorderCollapsedHeight) {
    StopAnimation();
    h = kRecorderCollapsedHeight;
  } else if (h >= kRecorderExpandedHeight) {
    StopAnimation();
    h = kRecorderExpandedHeight;
    expanded = true;
    ShowOptionsArea(true);
  }
  Resize(GetWidth(), h);
}

void CtbRecorderPanel::SetVisible(bool show) {
  if (show && TestState(kStateHidden)) {
    last_width = GetWidth();
    last_height = GetHeight();
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    Resize(GetWidth(), OptionsButton->checked ? kRecorderExpandedHeight : kRecorderCollapsedHeight);
  }
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW) | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE |
                   SWP_NOSIZE);
  TmyControl::SetVisible(show);
}

void CtbRecorderPanel::OnEnableStateChanged() {
  if (OptionsButton && OptionsButton->checked) PostMessageA(window, kMsgRecorderCollapse, 0, 0);
}

LRESULT CtbRecorderPanel::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kMsgRecorderAnimate) {
    if (int(wparam) == animation_generation && animation_timer) OnAnimationTick();
    return 0;
  }
  if (message == kMsgRecorderCollapse) {
    if (OptionsButton->checked) {
      OptionsButton->SetChecked(0, false);
      OnButtonClick(OptionsButton);
    }
    return 0;
  }
  return CtbPanel::WndProc(message, wparam, lparam);
}

void CtbRecorderPanel::OnTimer(uint32_t id) {
  switch (id) {
    case 2:
      if (playing) UpdatePlaybackPosition();
      else UpdateRecordingDisplay();
      break;
    case 3: UpdateFreeSpace(); break;
    case 4: UpdatePreRecordFill(); break;
    default: CtbPanel::OnTimer(id); break;
  }
}

// ---- clicks ----

void CtbRecorderPanel::SetButtonChecked(CtbButton* b, bool on) {
  if (bool(b->checked) != on) b->SetChecked(on ? 1 : 0, false);
}

void CtbRecorderPanel::OnButtonClick(TmyControl* sender) {
  if (sender != BrowseButton) ButtonClickEvent(this);
  if (sender == PlayButton) {
    if (PlayButton->checked) StartPlayback();
    else PlayButton->SetChecked(1, false);
  } else if (sender == RecordButton) {
    if (RecordButton->checked) ToggleRecording();
    else RecordButton->SetChecked(1, false);
  } else if (sender == PauseButton) {
    if (PauseButton->checked) recorder->Pause();
    else recorder->Resume();
  } else if (sender == StopButton) {
    recorder->Stop(0);
  } else if (sender == LoopButton || sender == SplitButton) {
    if (!updating) ApplyOptions();
  } else if (sender == WavButton || sender == CvwButton) {
    NormaliseFileName(false);
    if (!updating) ApplyOptions();
  } else if (sender == OptionsButton) {
    if (OptionsButton->checked) {
      SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
      animation_step = 5;
    } else {
      expanded = false;
      ShowOptionsArea(false);
      animation_step = -5;
    }
    StartAnimation();
  } else if (sender == BrowseButton) {
    BrowseForFile();
  }
}

void CtbRecorderPanel::PressRecord() {
  if (!RecordButton->IsEnabled() || RecordButton->checked) return;
  RecordButton->SetChecked(1, true);
}

void CtbRecorderPanel::PressPlay() {
  if (!PlayButton->IsEnabled() || PlayButton->checked) return;
  PlayButton->SetChecked(1, true);
}

void CtbRecorderPanel::OnCheckBoxChanged(CtbCheckBox*) {
  if (!updating) ApplyOptions();
}

void CtbRecorderPanel::OnAbsoluteTimeChanged(CtbCheckBox*) {
  if (playing) UpdatePlaybackPosition();
}

void CtbRecorderPanel::OnOptionEdited(TmyControl*) {
  if (!updating) ApplyOptions();
}

void CtbRecorderPanel::OnIfExistsChanged(TmyControl*) {
  if (!updating) ApplyOptions();
}

void CtbRecorderPanel::ApplyPreRecordLength(TmyControl*) {
  recorder->SetPreRecordLength(uint32_t(PrebufferEdit->value));
}

void CtbRecorderPanel::OnSeek(CtbPlaybackSlider*, uint64_t position) {
  recorder->Seek(position);
  UpdatePlaybackPosition();
}

// ---- messages ----

int CtbRecorderPanel::Box(const char* text, const char* caption, UINT flags) {
  return ShowMessageBoxFor(this, text, caption, flags);
}

int CtbRecorderPanel::SystemBox(const char* text, const char* caption, UINT flags, DWORD code) {
  const TmyString full = FormatSystemError(code, text);
  return ShowMessageBoxFor(this, full.c_str(), caption, flags);
}

std::string CtbRecorderPanel::FileText() { return FileEdit->GetText().c_str(); }

// ---- transport ----

void CtbRecorderPanel::StartPlayback() {
  const std::string name = FileText();
  if (Trimmed(name).empty()) {
    Box(TranslatedText(1145, "File name is not specified."), TranslatedText(9, "Information"),
        MB_ICONINFORMATION);
    PlayButton->SetChecked(0, false);
    return;
  }
  IMlvWaveFileReader* reader = nullptr;
  if (!WaveApiEntry() || !WaveApiEntry()(30210, reinterpret_cast<void**>(&reader)) || !reader) {
    SystemBox(TranslatedText(1147, "Failed to initialize playback."), TranslatedText(6, "Error"),
              MB_ICONERROR, GetLastError());
    PlayButton->SetChecked(0, false);
    return;
  }
  wchar_t path[261] = {};
  MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, path, 260);
  if (!reader->Open(path, 1)) {
    const DWORD code = GetLastError();
    reader->Release();
    if (code == 11)
      Box(TranslatedText(1148, "Failed to start playback.\nThe file format is not supported or file is corrupted."),
          TranslatedText(6, "Error"), MB_ICONERROR);
    else if (code == 4306)
      Box(TranslatedText(1149, "No data to playback."), TranslatedText(9, "Information"), MB_ICONINFORMATION);
    else
      SystemBox(TranslatedText(1146, "Failed to start playback."), TranslatedText(6, "Error"), MB_OK, code);
    PlayButton->SetChecked(0, false);
    return;
  }
  if (recorder->OpenPlayback(reader)) return;  // the status reports playing
  const DWORD code = GetLastError();
  if (code == 2)
    Box(TranslatedText(1151, "Failed to open specified file."), TranslatedText(6, "Error"), MB_ICONERROR);
  else if (code == 50)
    Box(TranslatedText(1152, "Playback cannot be started. File is corrupted\nor it contains incompatible wave data format."),
        TranslatedText(6, "Error"), MB_ICONWARNING);
  else if (code != 1223)
    Box(TranslatedText(1146, "Failed to start playback."), TranslatedText(6, "Error"), MB_ICONERROR);
  reader->Release();
  PlayButton->SetChecked(0, false);
}

void CtbRecorderPanel::ToggleRecording() {
  if (Trimmed(FileText()).empty()) {
    Box(TranslatedText(1145, "File name is not specified."), TranslatedText(9, "Information"),
        MB_ICONINFORMATION);
    RecordButton->SetChecked(0, false);
    return;
  }
  NormaliseFileName(true);
  if (recorder->StartRecording(FileText().c_str(), 0, 0)) return;
  const DWORD code = GetLastError();
  if (code == 11)
    Box(TranslatedText(1153, "Failed to start recording.\nThe format of existing file is not supported or\nwave data format is not compatible."),
        TranslatedText(6, "Error"), MB_ICONERROR);
  else if (code != 1223)
    SystemBox(TranslatedText(1154, "Failed to start recording."), TranslatedText(6, "Error"), MB_ICONERROR, code);
  RecordButton->SetChecked(0, false);
}

void CtbRecorderPanel::ApplyOptions() {
  RecorderOptions o = {};
  o.bits = uint8_t((LoopButton->checked ? kRecOptLoop : 0) | (SquelchCheck->checked ? kRecOptPauseSquelched : 0) |
                   (FrequencyCheck->checked ? kRecOptFrequency : 0) | (DateCheck->checked ? kRecOptDateTime : 0) |
                   (SplitButton->checked ? kRecOptSplit : 0) |
                   (uint32_t(IfExistsCombo->selected_index < 0 ? 0 : IfExistsCombo->selected_index & 3) << kRecOptIfExistsShift));
  o.format = WavButton->checked ? kRecFormatWav : CvwButton->checked ? kRecFormatCvw : 0;
  o.partSize = uint32_t(SplitSizeEdit->value);
  ++updating;
  recorder->SetOptions(&o);
  --updating;
}

void CtbRecorderPanel::NormaliseFileName(bool select_by_extension) {
  const int checked = WavButton->checked ? kFileFormatWav : CvwButton->checked ? kFileFormatCvw : kFileFormatNone;
  const std::string text = FileText();
  const NormalisedFileName n = ::NormaliseFileName(text, checked, select_by_extension);
  if (n.select_format != kFileFormatNone) {
    (n.select_format == kFileFormatWav ? WavButton : CvwButton)->SetChecked(1, false);
    ApplyOptions();
    return;
  }
  if (n.text != text) FileEdit->SetTextChars(n.text.c_str());
}

void CtbRecorderPanel::BrowseForFile() {
  char file[260] = {};
  const std::string current = FileText();
  lstrcpynA(file, current.c_str(), sizeof file);
  const NormalisedFileName probe = ::NormaliseFileName(current, kFileFormatNone, true);
  static const char filter[] = "WAV files (*.wav)\0*.wav\0CVW files (*.cvw)\0*.cvw\0";
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = 88;
  ofn.hwndOwner = GetAncestor(window, GA_ROOT);
  ofn.hInstance = GetModuleHandleA(nullptr);
  ofn.lpstrFilter = filter;
  ofn.nFilterIndex = probe.select_format == kFileFormatCvw ? 2 : 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrTitle = TranslatedText(1155, "Browse for file");
  ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER | OFN_ENABLESIZING;
  CtbModalScope* scope = CtbModalScope::Begin(ofn.hwndOwner);
  const BOOL chosen = GetOpenFileNameA(&ofn);
  CtbModalScope::End(scope);
  if (!chosen) return;
  FileEdit->SetTextChars(file);
  NormaliseFileName(true);
}

// ---- recorder events ----

void CtbRecorderPanel::OnRecorderEvent(IRecorder*, uint32_t code, uintptr_t p1, uintptr_t p2) {
  switch (code) {
    case kRecorderEventProgress: ApplyStatus(reinterpret_cast<const RecorderStatus*>(p1)); break;
    case kRecorderEventState: UpdatePreRecordDisplay(); break;
    case kRecorderEventPreRecord: PrebufferEdit->SetEnabled(p1 == 0); break;
    case kRecorderEventFileName: {
      char name[520] = {};
      WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(p1), -1, name, sizeof name - 1,
                          nullptr, nullptr);
      FileEdit->SetTextChars(name);
      break;
    }
    case kRecorderEventFileExists: {
      const int answer = Box(TranslatedText(1156, "Specified file already exists.\n\nDo you want to overwrite it?"),
                             TranslatedText(8, "Confirm"), MB_ICONQUESTION | MB_YESNOCANCEL);
      if (p2) *reinterpret_cast<uint32_t*>(p2) = answer == IDYES ? 1 : 0;
      break;
    }
    case kRecorderEventStopped:
      if (p1) SystemBox(TranslatedText(1860, "Audio recording stopped."), TranslatedText(6, "Error"), MB_ICONERROR, DWORD(p1));
      break;
    default: break;
  }
}

void CtbRecorderPanel::OnTimeFormatChanged() {
  if (playing && ShowAbsoluteTimeCheck->checked) UpdatePlaybackPosition();
}

void CtbRecorderPanel::ApplyStatus(const RecorderStatus* given) {
  RecorderStatus status = {};
  if (given) status = *given;
  else if (recorder) recorder->GetStatus(&status);
  ++updating;
  const RecorderControlStates s = RecorderStatesFor(status.state, status.options.bits);
  PlayButton->SetEnabled(s.play_enabled);
  SetButtonChecked(PlayButton, s.play_checked);
  RecordButton->SetEnabled(s.record_enabled);
  SetButtonChecked(RecordButton, s.record_checked);
  PauseButton->SetEnabled(s.pause_enabled);
  SetButtonChecked(PauseButton, s.pause_checked);
  StopButton->SetEnabled(s.stop_enabled);
  SetButtonChecked(LoopButton, s.loop_checked);
  for (TmyControl* c : {static_cast<TmyControl*>(FileEdit), static_cast<TmyControl*>(BrowseButton),
                        static_cast<TmyControl*>(FormatLabel), static_cast<TmyControl*>(WavButton),
                        static_cast<TmyControl*>(CvwButton)})
    c->SetEnabled(s.file_enabled);
  for (TmyControl* c : {static_cast<TmyControl*>(SplitButton), static_cast<TmyControl*>(IfExistsLabel),
                        static_cast<TmyControl*>(IfExistsCombo), static_cast<TmyControl*>(FrequencyCheck),
                        static_cast<TmyControl*>(DateCheck)})
    c->SetEnabled(s.naming_enabled);
  SplitSizeEdit->SetEnabled(s.split_size_enabled);
  Slider->SetEnabled(s.slider_enabled);
  Slider->SetVisible(s.slider_visible);
  LengthLabel->SetEnabled(s.length_enabled);
  LengthLabel->SetVisible(s.length_visible);
  PositionLabel->SetEnabled(s.position_enabled);
  SeparatorLabel->SetEnabled(s.position_enabled);
  for (TmyControl* c : {static_cast<TmyControl*>(FileSizeLabel), static_cast<TmyControl*>(FreeSpaceCaption),
                        static_cast<TmyControl*>(FreeSpaceLabel), static_cast<TmyControl*>(FreeSlashLabel),
                        static_cast<TmyControl*>(FreeTimeLabel)})
    c->SetVisible(s.recording_visible);
  frames_per_second = status.sampleRate;
  bytes_per_frame = status.frameBytes;
  const bool now_playing = status.state & kRecStatePlaying, now_recording = status.state & kRecStateRecording,
             now_paused = status.state & kRecStatePaused;
  bool playing_changed = false;
  if (now_playing != playing) {
    playing = now_playing;
    playing_changed = true;
    if (playing) {
      BeginPlaybackDisplay();
    } else {
      Slider->position = 0;
      Slider->Invalidate();
      EndPlaybackDisplay();
    }
  }
  if (now_recording != recording) {
    recording = now_recording;
    if (recording) BeginRecordingDisplay();
    else EndRecordingDisplay();
  } else if (!playing_changed && now_paused != paused) {
    paused = now_paused;
    if (paused) (now_playing ? PlaybackPausedEvent : RecordingPausedEvent)(this);
    else if (now_playing) {
      SetTimer(2, 100);
      PlaybackResumedEvent(this);
    } else {
      RecordingResumedEvent(this);
    }
    if (paused && now_playing) KillTimer(window, 2);
  }
  const uint8_t bits = status.options.bits;
  SquelchCheck->checked = (bits & kRecOptPauseSquelched) ? 1 : 0;
  SquelchCheck->Invalidate();
  SetButtonChecked(SplitButton, bits & kRecOptSplit);
  if (status.options.partSize) SplitSizeEdit->SetValue(int64_t(status.options.partSize));
  if (status.options.format == kRecFormatWav && !WavButton->checked) {
    WavButton->SetChecked(1, false);
    NormaliseFileName(false);
  } else if (status.options.format == kRecFormatCvw && !CvwButton->checked) {
    CvwButton->SetChecked(1, false);
    NormaliseFileName(false);
  }
  const int if_exists = bits >> kRecOptIfExistsShift;
  if (if_exists < IfExistsCombo->GetItemCount()) IfExistsCombo->SetItemIndex(if_exists);
  FrequencyCheck->checked = (bits & kRecOptFrequency) ? 1 : 0;
  DateCheck->checked = (bits & kRecOptDateTime) ? 1 : 0;
  FrequencyCheck->Invalidate();
  DateCheck->Invalidate();
  --updating;
}

void CtbRecorderPanel::BeginPlaybackDisplay() {
  uint64_t length = 0, size = 0;
  recorder->GetLength(&length, &size);
  Slider->length = length;
  Slider->position = 0;
  Slider->Invalidate();
  absolute_time = false;
  SetText(LengthLabel, FormatDuration(length));
  UpdatePlaybackPosition();
  SetTimer(2, 100);
  PlaybackStartedEvent(this);
}

void CtbRecorderPanel::EndPlaybackDisplay() {
  KillTimer(window, 2);
  absolute_time = false;
  RelayoutTimeLabels();
  SetText(PositionLabel, " 00:00:00");
  SetText(LengthLabel, " 00:00:00");
  PlaybackStoppedEvent(this);
}

void CtbRecorderPanel::BeginRecordingDisplay() {
  char full[260] = {};
  char* part = nullptr;
  recording_folder[0] = 0;
  // A name too long for the buffer leaves no folder: the free space then shows nothing.
  const DWORD n = GetFullPathNameA(FileText().c_str(), sizeof full, full, &part);
  if (n > 0 && n < sizeof full) {
    if (char* slash = strrchr(full, '\\')) slash[1] = 0;
    MultiByteToWideChar(CP_ACP, 0, full, -1, recording_folder, 260);
  }
  UpdateRecordingDisplay();
  UpdateFreeSpace();
  RecordingStartedEvent(this);
  SetTimer(2, 100);
  SetTimer(3, 1000);
}

void CtbRecorderPanel::EndRecordingDisplay() {
  KillTimer(window, 2);
  KillTimer(window, 3);
  SetText(PositionLabel, " 00:00:00");
  RecordingStoppedEvent(this);
}

void CtbRecorderPanel::SetText(Tmy_Label* label, const std::string& text) {
  if (text != label->caption.c_str()) label->SetCaptionChars(text.c_str(), false);
}

void CtbRecorderPanel::UpdateRecordingDisplay() {
  uint64_t length = 0, size = 0;
  recorder->GetLength(&length, &size);
  SetText(PositionLabel, FormatDuration(length));
  SetText(FileSizeLabel, FormatSize(size));
}

void CtbRecorderPanel::UpdateFreeSpace() {
  if (!recording_folder[0]) {
    SetText(FreeSpaceLabel, "");
    SetText(FreeTimeLabel, "");
    return;
  }
  const uint64_t free = recorder->GetDiskFreeSpace(recording_folder);
  SetText(FreeSpaceLabel, FormatSize(free));
  SetText(FreeTimeLabel, FormatFreeTime(free, bytes_per_frame, frames_per_second));
}

void CtbRecorderPanel::UpdatePlaybackPosition() {
  uint64_t position = 0, stamp = 0;
  recorder->GetPlaybackPosition(&position, &stamp);
  Slider->position = position;
  Slider->Invalidate();
  if (stamp && ShowAbsoluteTimeCheck->checked) {
    if (!absolute_time) {
      absolute_time = true;
      RelayoutTimeLabels();
    }
    SYSTEMTIME t = {};
    FILETIME ft = {DWORD(stamp), DWORD(stamp >> 32)};
    if (AppContext.utc) {
      FileTimeToSystemTime(&ft, &t);
    } else {
      const time_t seconds = time_t(stamp / 10000000ull - 11644473600ull);
      struct tm local = {};
      if (localtime_s(&local, &seconds) == 0) {
        t.wYear = WORD(local.tm_year + 1900);
        t.wMonth = WORD(local.tm_mon + 1);
        t.wDay = WORD(local.tm_mday);
        t.wHour = WORD(local.tm_hour);
        t.wMinute = WORD(local.tm_min);
        t.wSecond = WORD(local.tm_sec);
      }
    }
    char date[32];
    snprintf(date, sizeof date, "%04u/%02u/%02u", t.wYear, t.wMonth, t.wDay);
    SetText(PositionLabel, date);
    char clock[32] = {};
    FormatTimeA(clock, t);
    SetText(LengthLabel, clock);
    return;
  }
  if (absolute_time) {
    absolute_time = false;
    RelayoutTimeLabels();
    uint64_t length = 0, size = 0;
    recorder->GetLength(&length, &size);
    SetText(LengthLabel, FormatDuration(length));
  }
  SetText(PositionLabel, FormatDuration(position));
}

void CtbRecorderPanel::UpdatePreRecordDisplay() {
  uint32_t tenths = 0;
  uint64_t capacity = 0;
  recorder->GetPreRecordInfo(&tenths, &capacity);
  prerecord_capacity = capacity;
  ++updating;
  PrebufferEdit->SetValue(int64_t(tenths));
  --updating;
  char text[32];
  if (capacity >= 1000000) snprintf(text, sizeof text, "%.1f MB", double(capacity) / 1048576.0);
  else snprintf(text, sizeof text, "%.1f kB", double(capacity) / 1024.0);
  SetText(PreRecordSizeLabel, text);
  UpdatePreRecordFill();
  if (capacity) SetTimer(4, 250);
  else KillTimer(window, 4);
}

void CtbRecorderPanel::UpdatePreRecordFill() {
  if (!prerecord_capacity) {
    SetText(PreRecordFillLabel, "0%");
    return;
  }
  uint64_t fill = 0;
  recorder->GetPreRecordFill(&fill);
  char text[32];
  snprintf(text, sizeof text, "%.0f%%", double(fill) * 100.0 / double(prerecord_capacity));
  SetText(PreRecordFillLabel, text);
}

void CtbRecorderPanel::LoadSettings(const CtbRegKey& holder, const char* name) {
  ApplySettings(ReadSettings(holder, name));
}

CtbRecorderPanel::StoredSettings CtbRecorderPanel::ReadSettings(const CtbRegKey& holder, const char* name) {
  StoredSettings stored;
  DWORD value = 1, size = sizeof value, type = 0;
  HKEY key = holder.Handle();
  if (key && RegQueryValueExA(key, "ShowAbsoluteTime", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                 ERROR_SUCCESS && type == REG_DWORD && size == sizeof value)
    stored.show_absolute_time = value != 0;
  std::string fallback = AppContext.data_folder.c_str();
  fallback += "Record";
  if (name && *name) fallback += std::string("_") + name;
  fallback += ".wav";
  char path[520] = {};
  holder.ReadString(L"FilePath", path, sizeof path, fallback.c_str());
  stored.file_path = path;
  return stored;
}

void CtbRecorderPanel::CheckSettings(StoredSettings* stored, IRecorder* recorder) {
  // A panel without a recorder keeps its WAV button checked.
  RecorderOptions o = {};
  const bool known = recorder && recorder->GetOptions(&o);
  const int checked = !known || o.format == kRecFormatWav ? kFileFormatWav
                      : o.format == kRecFormatCvw         ? kFileFormatCvw
                                                          : kFileFormatNone;
  const NormalisedFileName n = ::NormaliseFileName(stored->file_path, checked, true);
  if (n.select_format == kFileFormatNone) {
    stored->file_path = n.text;
    return;
  }
  if (!known) return;
  o.format = n.select_format == kFileFormatCvw ? kRecFormatCvw : kRecFormatWav;
  recorder->SetOptions(&o);
}

void CtbRecorderPanel::ApplySettings(const StoredSettings& stored) {
  ShowAbsoluteTimeCheck->checked = stored.show_absolute_time ? 1 : 0;
  ShowAbsoluteTimeCheck->Invalidate();
  FileEdit->SetTextChars(stored.file_path.c_str());
  NormaliseFileName(true);
}

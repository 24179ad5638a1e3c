/*
 * Runs the main window around one receiver panel: the menu, a clock drawn into the menu bar, the
 * stored settings and the help viewer. The constructor first swaps the framework's window for one
 * of its own class, then builds the panel and the menu, and loads the settings last because they
 * are pushed into the panel and AppContext. Menu commands change AppContext or the panel, and the
 * check marks are worked out afresh when Options opens. Closing goes through WM_DESTROY, which
 * saves while the panel still exists; settings_saved keeps the destructor from saving twice.
 */
#include "shell/main_window.h"

#include <limits.h>

#include <algorithm>

#include <shlwapi.h>
#include <string.h>

#include <string>

#include "controls/ctb_color_scheme_editor.h"
#include "controls/ctb_color_scheme_files.h"
#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_frame_window.h"
#include "panels/receiver_panel.h"
#include "panels/rtp_settings_window.h"
#include "receiver/audio_output.h"
#include "receiver/network_adapters.h"
#include "receiver/receiver.h"
#include "services/app_context.h"
#include "services/product.h"
#include "services/shortcuts.h"
#include "services/translation.h"
#include "shell/about.h"
#include "shell/language_window.h"
#include "shell/shortcuts_window.h"
#include "src/myApplication.h"

// The process's one audio output manager, made by the start-up.

namespace {

const char* T(uint32_t number, const char* english) { return TranslatedText(number, english); }

// The type is read first so that the radio flag is added to it and nothing else is lost. The flag
// changes only the look of the mark: keeping a single item of a group checked is left to
// FillColorSchemeMenu and UpdateTimeMenu.
void SetRadio(const TmyMenuItems& item) {
  MENUITEMINFOA mi = {};
  mi.cbSize = sizeof(mi);
  mi.fMask = MIIM_FTYPE;
  GetMenuItemInfoA(item.menu, item.id, FALSE, &mi);
  mi.fType |= MFT_RADIOCHECK;
  SetMenuItemInfoA(item.menu, item.id, FALSE, &mi);
}

void SetChecked(const TmyMenuItems& item, bool on) {
  CheckMenuItem(item.menu, item.id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

// The first Ethernet adapter of the system's list, the default RTP adapter.
std::string FirstEthernetAdapter() {
  TNetworkAdapterList list;
  // A failed enumeration and a list without an adapter of type 6 both give an empty name.
  if (list.Enumerate() != 0) return std::string();
  for (const TNetworkAdapter* a : list.adapters)
    if (a->interfaceType == 6) return a->adapterName;
  return std::string();
}

using HtmlHelpFn = HWND(WINAPI*)(HWND, LPCSTR, UINT, DWORD_PTR);
constexpr UINT kHelpDisplayToc = 0x0001;
constexpr UINT kHelpCloseAll = 0x0012;
constexpr UINT kHelpInitialize = 0x001C;
constexpr UINT kHelpUninitialize = 0x001D;

}  // namespace

CMainWnd::CMainWnd(CtbReceiver* rx)
    : CtbFrameWindow(kProductTitle, WS_POPUP | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW, 0, -1, -1,
                     1285, 770, nullptr),
      receiver(rx) {
  rtp.Adapter.clear();
  // No window could be made: nothing is built on it, and the creator deletes the object.
  if (window == nullptr) return;
  // The swap has to come before anything keeps the window handle. The scheme manager, the panel,
  // the menu and the timer below all take it, and the old handle is dead after the swap.
  ReplaceWindowClass();
  GetLocalTime(&clock_time);
  AppContext.main_window = this;
  SendMessageA(window, WM_SETICON, ICON_BIG,
               LPARAM(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(2000))));
  ColorSchemeManager().SetMainWindow(window);
  if (AppContext.ui_font != nullptr) ColorSchemeManager().SetUiFont(AppContext.ui_font);
  ColorSchemeManager().RegisterComponent(this);
  receiver_panel = new CtbReceiverPanel(this, receiver);
  receiver_panel->SetForwardKeys(true);
  SetText(receiver_panel->GetCaption());
  BuildMenu();
  SetClientSize(kMinClientWidth, kMinClientHeight);
  CenterOnMonitor();
  RECT client;
  GetClientRect(&client);
  receiver_panel->SetBounds(0, 0, client.right, client.bottom);
  // Needs receiver_panel, whose serial selects the stored settings and which receives part of
  // them.
  LoadSettings();
  SetTimer(kClockTimer, kClockTimerMs);
}

void CMainWnd::ReplaceWindowClass() {
  // The system and other programs see the class "Corvalen_Halvex": a copy of the
  // framework's class whose own procedure is DefWindowProcA.
  HINSTANCE module = Application.module;
  WNDCLASSA existing = {};
  // A class of this name with another procedure is removed and registered again below. If one with
  // DefWindowProcA is already there, it is used as it stands.
  if (GetClassInfoA(module, kMainWindowClass, &existing) && existing.lpfnWndProc != DefWindowProcA)
    UnregisterClassA(kMainWindowClass, module);
  if (!GetClassInfoA(module, kMainWindowClass, &existing)) {
    WNDCLASSA base = {};
    // The framework's class is looked up by its atom, passed in the place of the name, and by name
    // if that fails. The copy then differs in procedure, module and name, so icon, cursor and
    // style carry over.
    if (!GetClassInfoA(module, reinterpret_cast<LPCSTR>(uintptr_t(Application.window_class)), &base))
      GetClassInfoA(module, "TmyComponent", &base);
    base.lpfnWndProc = DefWindowProcA;
    base.hInstance = module;
    base.lpszClassName = kMainWindowClass;
    RegisterClassA(&base);
  }
  HWND old_window = window;
  RECT r;
  // Position, size, title and both style words are read from the old window, so the replacement
  // looks the same.
  GetWindowRect(old_window, &r);
  char title[256] = {};
  GetWindowTextA(old_window, title, sizeof(title));
  HWND replacement = CreateWindowExA(DWORD(GetWindowLongA(old_window, GWL_EXSTYLE)), kMainWindowClass, title,
                                     DWORD(GetWindowLongA(old_window, GWL_STYLE)), r.left, r.top,
                                     r.right - r.left, r.bottom - r.top, nullptr, nullptr, module, nullptr);
  // When the new window cannot be made, the old one is still whole and the object goes on with it.
  if (replacement == nullptr) return;
  // The old window goes back to its own procedure before it goes, so none of its last
  // messages reaches this object.
  SetWindowLongA(old_window, GWL_WNDPROC, LONG(reinterpret_cast<uintptr_t>(DefWindowProcA)));
  window = replacement;
  DestroyWindow(old_window);
  previous_proc = DefWindowProcA;
  // Until this line the new window runs on DefWindowProcA, so its creation messages do not reach
  // the object. From here on its messages arrive through thunk.
  SetWindowLongA(replacement, GWL_WNDPROC, LONG(reinterpret_cast<uintptr_t>(thunk)));
  SendMessageA(replacement, WM_SETFONT, WPARAM(GetFont()), FALSE);
  // The stored bounds still describe the old window until they are read again.
  UpdateBoundsFromWindow();
}

CMainWnd::~CMainWnd() {
  KillTimer(window, kClockTimer);
  // After a normal close WM_DESTROY has saved already. For an object without a panel, SaveSettings
  // returns at once.
  if (!settings_saved) SaveSettings();
  if (clock_font != nullptr) DeleteObject(clock_font);
  clock_font = nullptr;
  if (AppContext.main_window == this) AppContext.main_window = nullptr;
  // The help viewer is shut down only if ShowHelp started it: its windows are closed first, then
  // the cookie it gave at the start is handed back.
  if (help_initialised && help_library != nullptr) {
    auto help = reinterpret_cast<HtmlHelpFn>(reinterpret_cast<void*>(GetProcAddress(help_library, "HtmlHelpA")));
    if (help != nullptr) {
      help(nullptr, nullptr, kHelpCloseAll, 0);
      help(nullptr, nullptr, kHelpUninitialize, help_cookie);
    }
  }
  delete main_menu;
  main_menu = nullptr;
}

// ---- menus -----------------------------------------------------------------------------

void CMainWnd::BuildMenu() {
  // Builds the bar as File, Options, Help; ShowServiceMenu counts on this order when it inserts
  // its own entry. The items are kept in the items struct because OnMenuCommand recognises a
  // command by comparing against them.
  main_menu = new TmyMainMenu(this);
  main_menu->CommandEvent.Bind<&CMainWnd::OnMenuCommand>(this);
  TmyMenuItems bar(main_menu->menu, 0);
  items.file = bar.InsertItem(T(50, "File"), -1);
  TmyMenuItems file = items.file.CreateSubMenu();
  items.exit = file.InsertItem(T(67, "Exit"), -1);
  items.options = bar.InsertItem(T(68, "Options"), -1);
  TmyMenuItems options = items.options.CreateSubMenu();
  items.time = options.InsertItem(T(74, "Time"), -1);
  TmyMenuItems time = items.time.CreateSubMenu();
  items.utc = time.InsertItem(T(75, "UTC Time"), -1);
  items.local = time.InsertItem(T(76, "Local Time"), -1);
  time.InsertItem(nullptr, -1);
  items.format_default = time.InsertItem(T(77, "Default format"), -1);
  items.format_12 = time.InsertItem(T(78, "12 hour format"), -1);
  items.format_24 = time.InsertItem(T(79, "24 hour format"), -1);
  for (const TmyMenuItems* radio : {&items.utc, &items.local, &items.format_default, &items.format_12,
                                    &items.format_24})
    SetRadio(*radio);
  items.shortcuts = options.InsertItem(T(80, "Keyboard shortcuts"), -1);
  options.InsertItem(nullptr, -1);
  items.color_scheme = options.InsertItem(T(92, "Color Scheme"), -1);
  items.scheme_menu = items.color_scheme.CreateSubMenu().menu;
  // With one language the item is not made and its id stays 0, which OnMenuCommand tests before
  // comparing.
  if (AppContext.more_than_one_language) items.languages = options.InsertItem(T(96, "Languages"), -1);
  options.InsertItem(nullptr, -1);
  items.rtp = options.InsertItem(T(97, "RTP Streaming"), -1);
  options.InsertItem(nullptr, -1);
  items.factory_defaults = options.InsertItem(T(98, "Restore factory defaults"), -1);
  items.help = bar.InsertItem(T(116, "Help"), -1);
  TmyMenuItems help = items.help.CreateSubMenu();
  items.contents = help.InsertItem(T(117, "Contents"), -1);
  help.InsertItem(nullptr, -1);
  items.about = help.InsertItem(T(119, "About"), -1);
  FillColorSchemeMenu();
  DrawMenuBar(window);
}

// Rebuilds the scheme list from nothing, those with location 1 first and those with location 0
// after a separator. items.schemes and items.scheme_names grow together, so one index serves both.
// Separators are in neither: two schemes of the first kind and one of the second make four menu
// entries but three names, at indexes 0 to 2.
void CMainWnd::FillColorSchemeMenu() {
  HMENU menu = items.scheme_menu;
  while (GetMenuItemCount(menu) > 0) DeleteMenu(menu, 0, MF_BYPOSITION);
  items.schemes.clear();
  items.scheme_names.clear();
  CtbColorSchemeManager& m = ColorSchemeManager();
  TmyMenuItems list(menu, 0);
  auto add = [&](const CtbColorScheme* scheme) {
    TmyMenuItems item = list.InsertItem(scheme->name, -1);
    SetRadio(item);
    SetChecked(item, scheme == m.current);
    items.schemes.push_back(item);
    items.scheme_names.push_back(scheme->name);
  };
  for (const CtbColorScheme* s : m.schemes)
    if (s->location == 1) add(s);
  bool separated = false;
  for (const CtbColorScheme* s : m.schemes) {
    if (s->location != 0) continue;
    // The separator is added just before the first scheme of the second group, so an empty group
    // leaves no stray line at the end.
    if (!separated) list.InsertItem(nullptr, -1), separated = true;
    add(s);
  }
}

// Derives the marks from AppContext each time Options opens, so the commands need not touch them.
// Refilling the scheme list also brings in schemes added since the last opening.
void CMainWnd::UpdateTimeMenu() {
  FillColorSchemeMenu();
  SetChecked(items.utc, AppContext.utc);
  SetChecked(items.local, !AppContext.utc);
  SetChecked(items.format_default, AppContext.time_format == 0);
  SetChecked(items.format_12, AppContext.time_format == 1);
  SetChecked(items.format_24, AppContext.time_format == 2);
}

void CMainWnd::ShowServiceMenu() {
  if (AppContext.service_menu_shown) return;
  AppContext.service_menu_shown = true;
  TmyMenuItems bar(main_menu->menu, 0);
  // Index 2 puts Service after File (0) and Options (1) and moves Help to 3. The flag tested above
  // keeps a second request from adding it again.
  items.service = bar.InsertItem("Service", 2);
  TmyMenuItems service = items.service.CreateSubMenu();
  DrawMenuBar(window);
  items.load_scheme = service.InsertItem("Load color scheme", -1);
  items.save_scheme = service.InsertItem("Save color scheme", -1);
  items.edit_scheme = service.InsertItem("Edit color scheme", -1);
}

// Finds the chosen item by comparison, one after the other. Items that may not have been made,
// Languages and those under Service, are compared only when their id is not 0. What matches none
// of the fixed items is looked up among the colour schemes.
void CMainWnd::OnMenuCommand(HMENU menu, uint16_t id) {
  const TmyMenuItems chosen(menu, id);
  if (chosen.Compare(items.exit)) {
    // Posted, not sent, so this handler has returned before the window begins to close.
    PostMessageA(window, WM_CLOSE, 0, 0);
  } else if (chosen.Compare(items.utc)) {
    AppContext.SetUtc(true);
  } else if (chosen.Compare(items.local)) {
    AppContext.SetUtc(false);
  } else if (chosen.Compare(items.format_default)) {
    AppContext.SetTimeFormat(0);
  } else if (chosen.Compare(items.format_12)) {
    AppContext.SetTimeFormat(1);
  } else if (chosen.Compare(items.format_24)) {
    AppContext.SetTimeFormat(2);
  } else if (chosen.Compare(items.shortcuts)) {
    ShowShortcutsWindow(this);
  } else if (items.languages.id != 0 && chosen.Compare(items.languages)) {
    ShowLanguageWindow(this);
  } else if (chosen.Compare(items.rtp)) {
    // The window edits a copy. A cancelled dialog leaves rtp and the panel as they were.
    CtbRTPSettings edited = rtp;
    if (CtbRTPSettingsWindow::ShowModal(window, edited)) {
      rtp = edited;
      receiver_panel->SetRtpSettings(rtp);
    }
  } else if (chosen.Compare(items.factory_defaults)) {
    RestoreFactoryDefaults();
  } else if (chosen.Compare(items.contents)) {
    ShowHelp();
  } else if (chosen.Compare(items.about)) {
    if (ShowAboutWindow(this)) ShowServiceMenu();
  } else if (items.service.id != 0 && chosen.Compare(items.load_scheme)) {
    LoadColorScheme();
  } else if (items.service.id != 0 && chosen.Compare(items.save_scheme)) {
    SaveColorScheme();
  } else if (items.service.id != 0 && chosen.Compare(items.edit_scheme)) {
    ShowColorSchemeEditor(window);
  } else {
    for (size_t i = 0; i < items.schemes.size(); ++i)
      if (chosen.Compare(items.schemes[i])) {
        // The flag is cleared only if the selection worked. SaveSettings reads it to decide
        // whether the current scheme counts as one chosen from the menu or one loaded from a file.
        if (ColorSchemeManager().SelectScheme(items.scheme_names[i].c_str())) scheme_from_file = false;
        break;
      }
  }
}

// ---- colour-scheme files ----------------------------------------------------------------

void CMainWnd::SaveColorScheme() {
  SaveColorSchemeCommand(window, scheme_folder);
  Update();
  // Releases COM libraries that the command may have brought into the process and that are no
  // longer in use.
  CoFreeUnusedLibraries();
}

void CMainWnd::LoadColorScheme() {
  // The flag is set only after a successful load and is never cleared here, so a cancelled load
  // keeps the earlier state.
  if (LoadColorSchemeCommand(window, scheme_folder)) scheme_from_file = true;
  Update();
  CoFreeUnusedLibraries();
}

// ---- settings ----------------------------------------------------------------------------

void CMainWnd::ApplyPlacement(const WINDOWPLACEMENT& placement) {
  WINDOWPLACEMENT p = placement;
  // SetWindowPlacement refuses a structure with a wrong length, so the stored value is not relied
  // on.
  p.length = sizeof(p);
  // A rectangle on no monitor, empty, or larger than its monitor would open the window where
  // the operator cannot reach it: it comes back onto the primary monitor (or its own).
  RECT& r = p.rcNormalPosition;
  const bool sized = r.right > r.left && r.bottom > r.top;
  // Null when the rectangle touches no monitor at all, and also for an empty rectangle. Both cases
  // are then centred on the primary monitor.
  HMONITOR on = sized ? MonitorFromRect(&r, MONITOR_DEFAULTTONULL) : nullptr;
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  const POINT origin = {0, 0};
  if (GetMonitorInfoA(on ? on : MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &info)) {
    const RECT& work = info.rcWork;
    // The subtraction is done in 64 bits because stored edges can be extreme: from -2147483648 to
    // 2147483647 the width is 4294967295, which is cut to INT_MAX and then to the work area. An
    // empty rectangle takes the window's present size.
    int w = sized ? int(std::min<int64_t>(int64_t(r.right) - r.left, INT_MAX)) : bounds.right - bounds.left;
    int h = sized ? int(std::min<int64_t>(int64_t(r.bottom) - r.top, INT_MAX)) : bounds.bottom - bounds.top;
    bool moved = on == nullptr;
    if (w > work.right - work.left) w = work.right - work.left, moved = true;
    if (h > work.bottom - work.top) h = work.bottom - work.top, moved = true;
    if (on == nullptr) {
      // For a work area of 1920 by 1040 and a window of 1285 by 770, left is 960 - 642 = 318 and
      // top is 520 - 385 = 135.
      r.left = (work.left + work.right) / 2 - w / 2;
      r.top = (work.top + work.bottom) / 2 - h / 2;
    } else if (moved) {
      // Reached only when the size was cut down. The clamp needs its lower limit not above the
      // upper one, which holds because w and h no longer exceed the work area: a width of 2400 on
      // 1920 becomes 1920, and left can then only be 0. A rectangle that fits is left where it is,
      // even if partly outside.
      r.left = std::clamp<LONG>(r.left, work.left, work.right - w);
      r.top = std::clamp<LONG>(r.top, work.top, work.bottom - h);
    }
    r.right = r.left + w;
    r.bottom = r.top + h;
  }
  SetWindowPlacement(window, &p);
}

// Reads the settings in two parts, the window's own and those kept per receiver, and hands them to
// AppContext, the panel and the scheme manager. Also run by RestoreFactoryDefaults, so it has to
// set the state anew and cannot count on a fresh window.
void CMainWnd::LoadSettings() {
  const std::string adapter = FirstEthernetAdapter();
  // The smallest size, centred, is the starting point. It remains in force when no placement is
  // stored.
  SetClientSize(kMinClientWidth, kMinClientHeight);
  CenterOnMonitor();
  LoadMainWindowSettings(&settings, AppContext.data_folder.c_str());
  AppContext.shortcuts_enabled = settings.shortcuts_enabled;
  AppContext.audio_buffer_minimum = settings.min_audio_buffer;
  AppContext.audio_buffer_maximum = settings.max_audio_buffer;
  DeriveAudioBlockCounts(settings.min_audio_buffer, settings.max_audio_buffer,
                         &AppContext.prebuffer_blocks, &AppContext.max_queued_blocks);
  // The time base is set before clock_time is read, so the first clock drawn already shows the
  // right time.
  AppContext.SetUtc(settings.utc);
  if (settings.utc) GetSystemTime(&clock_time);
  else GetLocalTime(&clock_time);
  AppContext.SetTimeFormat(settings.time_format);
  strncpy(AppContext.shortcut_folder, settings.shortcut_path, sizeof(AppContext.shortcut_folder) - 1);

  // Power counts as on unless an open receiver says otherwise.
  uint32_t power = 1;
  if (receiver != nullptr && receiver->IsOpen()) receiver->LoadSettings(&power);
  receiver_panel->StartPower(power != 0);

  ReceiverUiSettings r;
  LoadReceiverUiSettings(receiver_panel->serial, &r, AppContext.data_folder.c_str(), adapter.c_str());
  CtbColorSchemeManager& m = ColorSchemeManager();
  if (!(r.has_color_scheme && m.SelectScheme(r.color_scheme))) {
    // A stored scheme that is gone gives the built-in one; a file scheme is dropped.
    if (m.current != &m.builtin) m.SelectScheme(m.builtin.name);
  }
  // Whichever branch was taken, the scheme now in use came from the manager's list by name.
  scheme_from_file = false;
  rtp = r.rtp;
  strncpy(scheme_folder, r.color_scheme_path, sizeof(scheme_folder) - 1);
  receiver_panel->SetRtpSettings(rtp);
  CtbRegKey key;
  wchar_t name[80];
  ReceiverKeyName(receiver_panel->serial, name, 80);
  std::wstring path = std::wstring(kUiReceiversKey) + L"\\" + name;
  key.Open(HKEY_CURRENT_USER, path.c_str(), false, KEY_READ);
  receiver_panel->LoadSettings(key.Handle());
  // The stored placement comes after the defaults above, and Layout after both, so the panel is
  // arranged for the final size.
  if (r.has_placement) ApplyPlacement(r.placement);
  receiver_panel->Layout();
}

// The mirror of LoadSettings: gathers the values from AppContext, the scheme manager, the panel
// and the window. It needs the panel for the serial that names the receiver's key, hence the early
// return without one.
void CMainWnd::SaveSettings() {
  if (receiver_panel == nullptr) return;
  settings.shortcuts_enabled = AppContext.shortcuts_enabled;
  settings.min_audio_buffer = AppContext.audio_buffer_minimum;
  settings.max_audio_buffer = AppContext.audio_buffer_maximum;
  settings.utc = AppContext.utc;
  settings.time_format = AppContext.time_format;
  strncpy(settings.shortcut_path, AppContext.shortcut_folder, sizeof(settings.shortcut_path) - 1);
  SaveMainWindowSettings(settings);
  ReceiverUiSettings r;
  CtbColorSchemeManager& m = ColorSchemeManager();
  strncpy(r.color_scheme, m.current->name, sizeof(r.color_scheme) - 1);
  r.rtp = rtp;
  strncpy(r.color_scheme_path, scheme_folder, sizeof(r.color_scheme_path) - 1);
  // The length must be filled in before the call. The normal rectangle it returns is the restored
  // one even while the window is maximised, and a failed call is recorded as no placement.
  r.placement.length = sizeof(r.placement);
  r.has_placement = GetWindowPlacement(window, &r.placement) != FALSE;
  CtbRegKey key;
  // The first call opens the key that the panel then writes into. The panel's part is still saved
  // when that call reports failure but the key is open.
  if (SaveReceiverUiSettings(receiver_panel->serial, r, !scheme_from_file, &key) || key.IsOpen())
    receiver_panel->SaveSettings(key.Handle());
}

// Deletes the stored values first and then loads again, so that LoadSettings does not find the old
// ones. Just this receiver's key is removed; those of other receivers stay. The panel is reset
// last, after the reload has given it its settings.
void CMainWnd::RestoreFactoryDefaults() {
  HKEY ui = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUiKey, 0, KEY_ALL_ACCESS, &ui) == ERROR_SUCCESS) {
    // SHDeleteKeyW removes the key with its subkeys. If the parent key cannot be opened, the step
    // is passed over.
    SHDeleteKeyW(ui, L"MainWindow");
    RegCloseKey(ui);
  }
  if (receiver != nullptr && receiver->IsOpen()) receiver->DeleteSettings();
  HKEY receivers = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUiReceiversKey, 0, KEY_ALL_ACCESS, &receivers) == ERROR_SUCCESS) {
    wchar_t name[80];
    ReceiverKeyName(receiver_panel->serial, name, 65);
    SHDeleteKeyW(receivers, name);
    RegCloseKey(receivers);
  }
  if (AudioOutputManager != nullptr) LoadAudioOutputSettings(*AudioOutputManager);
  LoadSettings();
  receiver_panel->ResetSettings();
}

// ---- help ------------------------------------------------------------------------------

void CMainWnd::ShowHelp() {
  // The library is loaded on the first request and kept for later ones. A failed load leaves the
  // handle null, so the next request tries again.
  if (help_library == nullptr) {
    help_library = LoadLibraryA("hhctrl.ocx");
    if (help_library == nullptr) {
      ShowMessageBox(window, T(145, "Failed to load hhctrl.ocx."), T(6, "Error"), MB_ICONERROR);
      return;
    }
  }
  auto help = reinterpret_cast<HtmlHelpFn>(reinterpret_cast<void*>(GetProcAddress(help_library, "HtmlHelpA")));
  if (help == nullptr) return;
  std::string file = std::string(AppContext.program_folder.c_str()) + "\\Halvex.chm";
  // The viewer is initialised once, before its first command. The cookie it stores is what the
  // destructor hands back.
  if (!help_initialised) {
    help(nullptr, nullptr, kHelpInitialize, reinterpret_cast<DWORD_PTR>(&help_cookie));
    help_initialised = true;
  }
  if (help(nullptr, file.c_str(), kHelpDisplayToc, 0) == nullptr)
    ShowMessageBox(window, T(146, "The Help file is missing.\nThere will be no help facilities available."),
                   T(6, "Error"), MB_ICONERROR);
}

// ---- clock -------------------------------------------------------------------------------

RECT CMainWnd::ClockRect() const {
  // Gives the right end of the menu bar in window coordinates, as a window DC uses them. The bar
  // is reported in screen coordinates: with the window at x = 100, a right edge of 1380 becomes
  // 1280, and left is kClockWidth less. Without menu bar information the rectangle is empty.
  MENUBARINFO info = {};
  info.cbSize = sizeof(info);
  RECT r = {};
  if (!GetMenuBarInfo(window, OBJID_MENU, 0, &info)) return r;
  RECT w;
  GetWindowRect(window, &w);
  r = info.rcBar;
  OffsetRect(&r, -w.left, -w.top);
  r.left = r.right - kClockWidth;
  return r;
}

void CMainWnd::InvalidateClock(bool now) {
  RECT r = ClockRect();
  // Window coordinates to client coordinates, as RedrawWindow takes them.
  POINT origin = {0, 0};
  ::ClientToScreen(window, &origin);
  RECT w;
  GetWindowRect(window, &w);
  // With the window at (100, 50) and its client area at (108, 101), the shift is (-8, -51), so a
  // clock top of 31 becomes -20. The clock lies above the client area, which is why RDW_FRAME is
  // needed below: it brings WM_NCPAINT, where the clock is drawn.
  OffsetRect(&r, w.left - origin.x, w.top - origin.y);
  RedrawWindow(window, &r, nullptr, RDW_INVALIDATE | RDW_FRAME | (now ? RDW_UPDATENOW : 0));
}

void CMainWnd::UpdateClock() {
  SYSTEMTIME now;
  if (AppContext.utc) GetSystemTime(&now);
  else GetLocalTime(&now);
  // Ticks within the same second end here without a repaint. A change between UTC and local time
  // normally alters the hour and shows at the next tick.
  if (now.wHour == clock_time.wHour && now.wMinute == clock_time.wMinute && now.wSecond == clock_time.wSecond)
    return;
  // Stored before the repaint is asked for, because DrawClock formats clock_time and does not read
  // the time itself.
  clock_time = now;
  InvalidateClock(false);
}

void CMainWnd::DrawClock(HDC dc) {
  // The system's menu font is fetched on the first drawing and kept until the destructor.
  if (clock_font == nullptr) {
    NONCLIENTMETRICSA metrics = {};
    metrics.cbSize = sizeof(metrics);
    SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    clock_font = CreateFontIndirectA(&metrics.lfMenuFont);
  }
  wchar_t date[64] = {}, time[64] = {};
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &clock_time, nullptr, date, 64);
  FormatTimeW(time, clock_time);
  // Room enough: two strings of at most 63 characters, two spaces and the UTC suffix come to 132.
  wchar_t text[160];
  if (AppContext.utc) swprintf(text, 160, L"%ls  %ls UTC", date, time);
  else swprintf(text, 160, L"%ls  %ls", date, time);
  RECT r = ClockRect();
  r.right -= 2;
  HGDIOBJ old_font = SelectObject(dc, clock_font);
  int old_mode = SetBkMode(dc, TRANSPARENT);
  COLORREF old_colour = ::SetTextColor(dc, GetSysColor(active ? COLOR_MENUTEXT : COLOR_GRAYTEXT));
  DrawTextW(dc, text, -1, &r, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
  ::SetTextColor(dc, old_colour);
  SetBkMode(dc, old_mode);
  // The old font goes back into the DC, as a font still selected could not be deleted later.
  SelectObject(dc, old_font);
}

void CMainWnd::OnTimer(uint32_t timer_id) {
  if (timer_id == kClockTimer) UpdateClock();
  else CtbFrameWindow::OnTimer(timer_id);
}

// ---- messages ----------------------------------------------------------------------------

void CMainWnd::OnSize() {
  CtbFrameWindow::OnSize();
  // The panel is null while the window is being made and again after WM_DESTROY.
  if (receiver_panel != nullptr) {
    RECT client;
    GetClientRect(&client);
    receiver_panel->SetBounds(0, 0, client.right, client.bottom);
  }
}

void CMainWnd::OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) {
  if (receiver_panel != nullptr) receiver_panel->HandleKey(reporter, key, flags);
}

LRESULT CMainWnd::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      RECT client;
      ::GetClientRect(window, &client);
      // A minimised window has an empty client area, from which no frame size can be worked out.
      if (client.right > 0 && client.bottom > 0) {
        RECT outer;
        GetWindowRect(window, &outer);
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        // Outer size less client size is the frame. An outer width of 1301 around a client width
        // of 1285 gives 16, which is added to the smallest client width; the height is treated
        // likewise and so includes the menu bar.
        info->ptMinTrackSize.x = (outer.right - outer.left) - client.right + kMinClientWidth;
        info->ptMinTrackSize.y = (outer.bottom - outer.top) - client.bottom + kMinClientHeight;
      }
      return 0;
    }
    case WM_ERASEBKGND:
      // Reports the background as erased; the panel is sized to cover the whole client area.
      return 1;
    case WM_NCPAINT: {
      // The base class paints the frame and the menu bar first; the clock drawn before that would
      // be painted over.
      LRESULT r = CtbFrameWindow::WndProc(message, wparam, lparam);
      HDC dc = GetWindowDC(window);
      // A value of 1 stands for the whole frame, anything else is a region handle. The region is
      // copied, since shifting the system's own would alter it, and the copy can be deleted at
      // once because the DC keeps its own.
      if (wparam != 1) {
        // Clipped to the region being painted (window coordinates of a screen region).
        HRGN region = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(region, HRGN(wparam), nullptr, RGN_COPY);
        RECT w;
        GetWindowRect(window, &w);
        OffsetRgn(region, -w.left, -w.top);
        SelectClipRgn(dc, region);
        DeleteObject(region);
      }
      DrawClock(dc);
      ::ReleaseDC(window, dc);
      return r;
    }
    case WM_ACTIVATE: {
      LRESULT r = CtbFrameWindow::WndProc(message, wparam, lparam);
      // The clock's colour follows the activation at once.
      active = LOWORD(wparam) != WA_INACTIVE;
      InvalidateClock(true);
      return r;
    }
    case WM_DESTROY: {
      // The settings are saved while the receiver panel still exists; it goes with the
      // child windows right after.
      DebugPrint(this, 0, "Exit: main window closing");
      if (!settings_saved) SaveSettings();
      // Set before the base class runs, so that the destructor does not save again when the panel
      // is gone.
      settings_saved = true;
      DebugPrint(this, 0, "Exit: settings saved");
      LRESULT r = CtbFrameWindow::WndProc(message, wparam, lparam);
      // The panel went with the child windows. Clearing the pointer makes OnSize, OnChildKeyDown
      // and SaveSettings pass over it.
      receiver_panel = nullptr;
      DebugPrint(this, 0, "Exit: receiver panel gone");
      return r;
    }
    case WM_INITMENUPOPUP:
      // Other popups are left alone. Refreshing when Options opens is early enough, as the time
      // and scheme menus are reached through it.
      if (HMENU(wparam) == MenuOf(items.options)) UpdateTimeMenu();
      break;
    default:
      break;
  }
  return CtbFrameWindow::WndProc(message, wparam, lparam);
}


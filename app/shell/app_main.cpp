/*
 * Runs the program from first window to last cleanup. AppMain prepares the services, loads both
 * libraries and hands a new receiver to OpenReceiverAtStartup, which either opens a card or
 * reports that none was chosen. With a receiver open, the main window is built and the message
 * loop holds control until the program ends. The teardown afterwards keeps one order on both
 * paths: sound outputs, receiver, context services, then Winsock.
 */
#include "shell/app_main.h"

#include <objbase.h>
#include <winsock2.h>

#include "controls/ctb_color_scheme_manager.h"
#include "dsp/dsp_cpu.h"
#include "receiver/audio_output.h"
#include "receiver/channel_recorder.h"
#include "receiver/receiver.h"
#include "receiver/receiver_range.h"
#include "services/app_context.h"
#include "services/memory.h"
#include "services/printer.h"
#include "services/shortcuts.h"
#include "services/translation.h"
#include "shell/main_window.h"
#include "shell/print_windows.h"
#include "shell/select_receiver.h"
#include "shell/splash.h"
#include "src/myApplication.h"

bool OpenReceiverAtStartup(HWND owner, CtbReceiver* receiver) {
  // Without an entry point or an enumerator object there is nothing to choose from, so false is
  // returned before any window appears. Once the enumerator exists, both ways out have to release
  // it.
  ReceiverApiCreateInstanceFn create = ReceiverApiEntry();
  if (create == nullptr) return false;
  void* object = nullptr;
  if (!create(halvex_id_device_enumerator, &object) || object == nullptr) return false;
  auto* enumerator = static_cast<IHalvexDeviceEnumerator*>(object);
  enumerator->Enumerate();
  // Exactly one device skips the selection window. With none, with several, or when reading or
  // opening the only one fails, control falls through to the window and the user decides.
  if (enumerator->GetCount() == 1) {
    device_info info = {};
    if (enumerator->GetDeviceInfo(0, &info) && receiver->Open(info.path)) {
      enumerator->Release();
      return true;
    }
  }
  auto* selection = new CtbSelectReceiverWindow(owner, receiver);
  // Where no window can be made the selection cannot come up: the start ends as after a
  // cancel.
  const int result = selection->Window() != nullptr ? selection->ShowModal() : 0;
  // The owner can be null here, because AppMain passes the splash window's handle even when that
  // window could not be made.
  if (owner != nullptr) SetForegroundWindow(owner);
  delete selection;
  enumerator->Release();
  return result == 1;
}

namespace {

// Shows a start-up failure over the splash window and ends the start-up: the threads that
// already run are stopped before the body returns.
int FailStartup(TSplashWindow* splash, TextId text) {
  // The splash has to outlive ShowError, which displays the text over it. It is deleted here, so a
  // caller must return at once and not touch its pointer again.
  splash->ShowError(TranslatedText(text));
  delete splash;
  AppContext.Shutdown();
  return 0;
}

}  // namespace

int AppMain() {
  auto* splash = new TSplashWindow;
  LoadLibraryA("quorvel.dll");  // optional; nothing in it is called
  splash->Start();
  // Skipped when Start has already marked the window as shown, or when there is no window.
  if (splash->Window() != nullptr && !splash->shown) {
    splash->shown = true;
    ShowWindow(splash->Window(), SW_SHOWNORMAL);
  }
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return FailStartup(splash, TextId{43, "Failed to initialize Winsock."});
  InitDsp();
  AppContext.Init();
  LoadLanguageFile(ReadLanguageSetting().c_str());
  InitShortcutActions();

  CtbColorSchemeManager& schemes = ColorSchemeManager();
  schemes.SetUiFont(AppContext.ui_font);
  schemes.ClearSchemes();
  schemes.LoadSchemeFolder(AppContext.builtin_scheme_folder.c_str(), 1);
  schemes.LoadSchemeFolder(AppContext.user_scheme_folder.c_str(), 0);
  schemes.SortSchemes();

  // Codes 1 and 2 both end the start and differ only in the message; any other code lets it go on.
  switch (LoadReceiverApi()) {
    case 1:
      WSACleanup();
      return FailStartup(splash, TextId{41, "Unable to load HalvexAPI.dll."});
    case 2:
      WSACleanup();
      return FailStartup(splash, TextId{42, "Unable to load valid HalvexAPI.dll"});
    default:
      break;
  }
  switch (LoadWaveApi()) {
    case 1:
      WSACleanup();
      return FailStartup(splash, TextId{45, "Unable to load mlvwave.dll."});
    case 2:
      WSACleanup();
      return FailStartup(splash, TextId{46, "Unable to load valid mlvwave.dll."});
    default:
      break;
  }

  Application.main_component = nullptr;
  auto* receiver = new CtbReceiver;
  if (OpenReceiverAtStartup(splash->Window(), receiver)) {
    AppContext.receiver = receiver;
    FrequencyMemory.SetRangeBand(ReceiverRangeBand);
    SetPrintJobRunner(RunPrintSetupAndProgress);
    AppContext.memory = &FrequencyMemory;
    AudioOutputManager = new TAudioOutputManager;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    auto* main_window = new CMainWnd(receiver);
    if (main_window->window == nullptr) {
      // Not made: nothing was shown or loaded, and the object is ours to delete.
      delete main_window;
      main_window = nullptr;
      delete splash;
      splash = nullptr;
      delete AudioOutputManager;
      AudioOutputManager = nullptr;
      receiver->Close();
      AppContext.receiver = nullptr;
      delete receiver;
      AppContext.Shutdown();
      WSACleanup();
      return 0;
    }
    Application.main_component = main_window;
    ShowWindow(main_window->window, SW_SHOW);
    SetForegroundWindow(main_window->window);
    SetActiveWindow(main_window->window);
    // The splash goes only after the main window is visible and in front, so a window of the
    // program stays on screen throughout the change.
    delete splash;
    splash = nullptr;
    RedrawWindow(main_window->window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    RunMessageLoop();
    // Traced with /l, each stage with the milliseconds since the one before.
    DebugPrint(&Application, 0, "Exit: message loop ended");
    // The sound outputs are ended before the receiver is closed, as on the path above where no
    // main window could be made.
    delete AudioOutputManager;
    AudioOutputManager = nullptr;
    DebugPrint(&Application, 0, "Exit: sound outputs closed");
  } else {
    delete splash;
    splash = nullptr;
  }
  // Also reached after a cancelled selection, so Close can be called on a receiver that was not
  // opened.
  receiver->Close();
  AppContext.receiver = nullptr;
  delete receiver;
  DebugPrint(&Application, 0, "Exit: receiver closed");
  AppContext.Shutdown();
  DebugPrint(&Application, 0, "Exit: threads and services stopped");
  WSACleanup();
  return 0;
}

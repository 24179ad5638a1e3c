// A service that runs until it is told to stop: what a running driver service is to the
// installer, in a form Wine can start.
#include <windows.h>

namespace {

SERVICE_STATUS_HANDLE status_handle;
HANDLE stop_event;

void report(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  SetServiceStatus(status_handle, &status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
  if (code == SERVICE_CONTROL_STOP) {
    report(SERVICE_STOP_PENDING);
    SetEvent(stop_event);
  }
  return NO_ERROR;
}

void WINAPI service_main(DWORD, char**) {
  status_handle = RegisterServiceCtrlHandlerExA("", control, nullptr);
  if (!status_handle) return;
  report(SERVICE_RUNNING);
  // Never outlives a test run that forgot it.
  WaitForSingleObject(stop_event, 120000);
  report(SERVICE_STOPPED);
}

}  // namespace

int main() {
  stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char name[] = "";
  SERVICE_TABLE_ENTRYA table[] = {{name, service_main}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table) ? 0 : int(GetLastError());
}

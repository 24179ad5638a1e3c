// What the installer's tests take from the system itself: processes run with piped input
// and output, the system's error texts, Wine's own reg tool, folders and files.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace drvsetup_test {

struct process_result {
  bool started = false;
  DWORD start_error = 0;  // CreateProcess's error when it did not start
  DWORD exit_code = 0;
  std::string output;  // standard output and standard error, as bytes
};

// Runs a command line with `input` on its standard input, closed after it.
inline process_result run_process(const std::string& command_line, const std::string& input) {
  process_result result;
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  if (!CreatePipe(&in_read, &in_write, &inherit, 1 << 16)) return result;
  if (!CreatePipe(&out_read, &out_write, &inherit, 1 << 16)) {
    CloseHandle(in_read);
    CloseHandle(in_write);
    return result;
  }
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = out_write;
  PROCESS_INFORMATION process{};
  std::vector<char> line(command_line.begin(), command_line.end());
  line.push_back(0);
  result.started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                  nullptr, nullptr, &startup, &process);
  if (!result.started) result.start_error = GetLastError();
  CloseHandle(in_read);
  CloseHandle(out_write);
  if (result.started) {
    // A reader thread keeps the child from blocking on a full output pipe while the
    // input is still being written.
    struct drain {
      HANDLE pipe;
      std::string bytes;
    } reader{out_read, {}};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* arg) -> DWORD {
          auto* d = static_cast<drain*>(arg);
          char chunk[4096];
          DWORD got = 0;
          while (ReadFile(d->pipe, chunk, sizeof(chunk), &got, nullptr) && got > 0)
            d->bytes.append(chunk, got);
          return 0;
        },
        &reader, 0, nullptr);
    for (size_t at = 0; at < input.size();) {
      DWORD put = 0;
      if (!WriteFile(in_write, input.data() + at, DWORD(input.size() - at), &put, nullptr)) break;
      at += put;
    }
    CloseHandle(in_write);
    in_write = nullptr;
    WaitForSingleObject(process.hProcess, 60000);
    GetExitCodeProcess(process.hProcess, &result.exit_code);
    WaitForSingleObject(thread, 60000);
    CloseHandle(thread);
    result.output = reader.bytes;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  if (in_write) CloseHandle(in_write);
  CloseHandle(out_read);
  return result;
}

// The system's text for a code exactly as FormatMessageA gives it (empty when it has none).
inline std::string system_text(DWORD code) {
  char* text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text),
      0, nullptr);
  std::string result(text ? text : "", length);
  if (text) LocalFree(text);
  return result;
}

// An error report as the installer must print it.
inline std::string error_report(const std::string& message, DWORD code) {
  return message + "\n" + system_text(code) + "\n";
}

// The values of a key as Wine's reg tool lists them: name to data, as reg prints it
// (numbers as "0x..."); empty when reg finds no key.
using reg_values = std::map<std::string, std::string>;
inline reg_values reg_query(const std::string& key) {
  process_result r = run_process("reg.exe query \"" + key + "\"", "");
  reg_values values;
  if (!r.started || r.exit_code != 0) return values;
  // "    <name>    <type>    <data>" on a line of its own.
  const std::string gap = "    ";
  for (size_t start = 0; start < r.output.size();) {
    size_t end = r.output.find('\n', start);
    if (end == std::string::npos) end = r.output.size();
    std::string line = r.output.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, gap.size(), gap) != 0) continue;
    size_t type_at = line.find(gap, gap.size());
    if (type_at == std::string::npos) continue;
    size_t data_at = line.find(gap, type_at + gap.size());
    std::string name = line.substr(gap.size(), type_at - gap.size());
    values[name] = data_at == std::string::npos ? "" : line.substr(data_at + gap.size());
  }
  return values;
}

inline std::string windows_folder() {
  char path[MAX_PATH];
  GetWindowsDirectoryA(path, MAX_PATH);
  return path;
}
inline std::string system_folder() {
  char path[MAX_PATH];
  GetSystemDirectoryA(path, MAX_PATH);
  return path;
}
inline std::string drivers_folder() { return system_folder() + "\\drivers"; }
inline std::string inf_folder() { return windows_folder() + "\\inf"; }

inline std::string read_file(const std::string& path, bool* found = nullptr) {
  std::string bytes;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (found) *found = file != INVALID_HANDLE_VALUE;
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
}

inline bool write_file(const std::string& path, const std::string& bytes) {
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool ok = bytes.empty() || WriteFile(file, bytes.data(), DWORD(bytes.size()), &put, nullptr);
  CloseHandle(file);
  return ok && put == bytes.size();
}

inline bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void remove_file(const std::string& path) {
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(path.c_str());
}

// A fresh folder of the test's own under the temporary folder.
inline std::string fresh_folder(const std::string& name) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string folder = std::string(temp) + name;
  CreateDirectoryA(folder.c_str(), nullptr);
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        remove_file(folder + "\\" + found.cFileName);
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }
  return folder;
}

// A demand-start service (a kernel driver unless said otherwise), replacing one left by an
// earlier run.
inline bool create_driver_service(const std::string& name, const std::string& image_path,
                                  DWORD type = SERVICE_KERNEL_DRIVER) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return false;
  SC_HANDLE old = OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS);
  if (old) {
    DeleteService(old);
    CloseServiceHandle(old);
  }
  SC_HANDLE service = CreateServiceA(
      manager, name.c_str(), (name + " display").c_str(), SERVICE_ALL_ACCESS,
      type, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image_path.c_str(),
      nullptr, nullptr, nullptr, nullptr, nullptr);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

// Starts a service and waits until it runs.
// 0 once the service runs, else the error of the step that failed (ERROR_TIMEOUT when it
// never reached SERVICE_RUNNING).
inline DWORD start_service_error(const std::string& name) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return GetLastError();
  SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS);
  DWORD error = service ? 0 : GetLastError();
  if (service && !StartServiceA(service, 0, nullptr)) error = GetLastError();
  if (service && !error) {
    SERVICE_STATUS status{};
    error = ERROR_TIMEOUT;
    for (int i = 0; i < 200 && error; ++i) {
      if (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING)
        error = 0;
      else
        Sleep(50);
    }
  }
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return error;
}

// 0 when the service exists, else the error of opening it.
inline DWORD open_service_error(const std::string& name) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return GetLastError();
  SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_QUERY_STATUS);
  DWORD error = service ? 0 : GetLastError();
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return error;
}

inline void delete_service(const std::string& name) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return;
  SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS);
  if (service) {
    DeleteService(service);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

inline std::string services_key(const std::string& name) {
  return "HKLM\\System\\CurrentControlSet\\Services\\" + name;
}

}  // namespace drvsetup_test

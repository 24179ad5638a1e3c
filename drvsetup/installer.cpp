/*
 * Reads a command word and its parameters from the session, then installs or removes a driver
 * through the driver store, the service control manager and the file system. RunInstallerCommand
 * picks the command; the command reads its lines in a fixed order, checks them and only then
 * changes the system. The session's line_too_long mark is shared by the readers and is never
 * cleared here, so one test after the last line covers the whole input. Failures travel as codes:
 * loops and multi-step commands keep the first one, which becomes the exit code.
 */
#include "installer.h"

#include <objbase.h>
#include <shlobj.h>

#include <istream>
#include <ostream>

namespace {

// InstallDriverPackage waits this long after its updates.
constexpr DWORD kSettleMilliseconds = 1000;
constexpr DWORD kReinstallFlag = 0x20;  // CONFIGFLAG_REINSTALL

const char kInstallFailed[] = "Driver installation failed.";
const char kUninstallFailed[] = "Driver uninstallation failed.";

// Bytes outside A to Z, including those above 127, come back unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Device IDs and GUID texts are ASCII; the C library's case folding follows the locale.
bool equal_without_case(const char* a, const char* b, size_t length) {
  // Both texts must hold at least this many bytes; the callers check the sizes first.
  for (size_t i = 0; i < length; ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool equal_without_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && equal_without_case(a.data(), b.data(), a.size());
}

// Tells whether a field of a device ID goes on at this character. DEV_5678 ends before an
// ampersand or a quote, but not before another digit.
bool continues_id(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         c == '_';
}

// An empty list passes: the install commands then store the INF and update no device.
bool any_invalid_id(const std::vector<std::string>& ids) {
  for (const auto& id : ids)
    if (!IsValidHardwareId(id)) return true;
  return false;
}

bool matches_any(const std::string& device_id, const std::vector<std::string>& ids) {
  for (const auto& id : ids)
    if (DeviceIdMatches(device_id, id)) return true;
  return false;
}

// A shell folder with a trailing backslash; 0 or the shell's HRESULT.
uint32_t shell_folder(int csidl, std::string* folder) {
  char path[MAX_PATH] = {};
  HRESULT hr = SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  if (FAILED(hr)) return uint32_t(hr);
  *folder = path;
  // A drive root already ends in a backslash; after this line callers can append a name without a
  // check.
  if (folder->empty() || folder->back() != '\\') *folder += '\\';
  return 0;
}

// Deletes a file, read-only or not; one that is already gone counts as deleted.
uint32_t delete_file(const std::string& path) {
  // DeleteFileA refuses a read-only file, so the attributes are replaced first. A failure here is
  // ignored because the deletion reports its own error.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_ARCHIVE);
  if (DeleteFileA(path.c_str())) return 0;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
}

bool read_whole_file(const std::string& path, std::string* text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  text->clear();
  char chunk[4096];
  DWORD got = 0;
  bool ok = true;
  // A successful read of 0 bytes is the end of the file. A failed read also ends the loop but
  // leaves ok false, so a partly read text is not reported as whole.
  while ((ok = ReadFile(file, chunk, sizeof(chunk), &got, nullptr)) && got > 0)
    text->append(chunk, got);
  CloseHandle(file);
  return ok;
}

// Stored INFs are named oem<n>.inf; nothing else in the folder is ours to remove.
bool is_oem_inf_name(const std::string& name) {
  // "oem.inf" alone has seven characters, so at least one more must stand in between. The size
  // test also keeps both comparisons inside the name.
  return name.size() > 7 && equal_without_case(name.data(), "oem", 3) &&
         equal_without_case(name.data() + name.size() - 4, ".inf", 4);
}

// Updates the devices of every ID, all of them even after a failure. No device of the ID
// yet is no failure: the driver is in place for when the card arrives.
uint32_t update_devices(driver_store& store, const std::vector<std::string>& ids,
                        const std::string& inf_path, bool* restart) {
  // The caller sets the restart flag to false first, as it is only raised here. Results of 5,
  // ERROR_NO_SUCH_DEVINST and 0 for three IDs return 5, and a restart wanted by the third still
  // counts.
  uint32_t first_failure = 0;
  for (const auto& id : ids) {
    bool needs_restart = false;
    uint32_t error = store.update_driver(id.c_str(), inf_path.c_str(), &needs_restart);
    if (error == 0)
      *restart |= needs_restart;
    else if (error != ERROR_NO_SUCH_DEVINST && first_failure == 0)
      first_failure = error;
  }
  return first_failure;
}

// The GUID text in braces, or CO_E_CLASSSTRING. Other forms are refused before the
// conversion, which would look them up as program IDs.
HRESULT parse_class_guid(const std::string& text, GUID* guid) {
  wchar_t wide[kUninstallFieldCapacity] = {};
  int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide,
                                   int(kUninstallFieldCapacity));
  // The length includes the terminator: 32 digits, 4 hyphens and 2 braces make 38 characters,
  // hence 39, with the closing brace at index 37. A failed conversion gives 0 and is refused here
  // too.
  if (length != 39 || wide[0] != L'{' || wide[37] != L'}') return CO_E_CLASSSTRING;
  return CLSIDFromString(wide, guid);
}

// Stops and deletes the service; one that is gone or not running counts as such.
uint32_t remove_service(const std::string& service_name) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return GetLastError();
  uint32_t failure = 0;
  SC_HANDLE service = OpenServiceA(manager, service_name.c_str(), SERVICE_ALL_ACCESS);
  if (!service) {
    DWORD error = GetLastError();
    if (error != ERROR_SERVICE_DOES_NOT_EXIST) failure = error;
  } else {
    SERVICE_STATUS status{};
    // The stop comes before the deletion because a running service stays in place until it stops.
    // A refused stop is noted, and the deletion is tried all the same.
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
      DWORD error = GetLastError();
      if (error != ERROR_SERVICE_NOT_ACTIVE) failure = error;
    }
    if (!DeleteService(service)) {
      DWORD error = GetLastError();
      // A service already marked goes away once it has stopped and its handles are closed, so
      // nothing is left to do. An earlier stop failure keeps its place as the result.
      if (error != ERROR_SERVICE_MARKED_FOR_DELETE && failure == 0) failure = error;
    }
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return failure;
}

void write_result(std::ostream& output, const char* word) { output << word << "\n\n"; }

}  // namespace

// Reads on to the line feed even when the line is too long, so that the next call starts at the
// next line. A carriage return is dropped only directly before a line feed; at end of input it
// stays in the text.
bool installer_session::read_line(size_t capacity, std::string* line) {
  line->clear();
  bool overflow = false;
  for (;;) {
    int c = input.get();
    if (c == std::char_traits<char>::eof()) break;
    if (c == '\n') {
      if (!line->empty() && line->back() == '\r') line->pop_back();
      break;
    }
    // One byte beyond the capacity's text is kept, for a carriage return that may come
    // before the line feed.
    if (line->size() < capacity)
      line->push_back(char(c));
    else
      overflow = true;
  }
  // With a capacity of 128, 127 bytes and a carriage return fill the line to 128 and shrink to
  // 127, which passes. A text of 128 bytes stays at 128 and is refused, and a 129th byte sets the
  // overflow.
  if (overflow || line->size() > capacity - 1) {
    line->clear();
    return false;
  }
  return true;
}

std::string installer_session::ReadLine(size_t capacity) {
  std::string line;
  // The returned line is empty in this case, so the mark is what tells it from a truly empty one.
  if (!read_line(capacity, &line)) line_too_long = true;
  return line;
}

std::vector<std::string> installer_session::ReadHardwareIds() {
  std::vector<std::string> ids;
  std::string id;
  while (ids.size() < kMaxHardwareIds) {
    // An overlong ID is no empty line: it counts as an ID of the refused command.
    if (!read_line(kHardwareIdCapacity, &id))
      line_too_long = true;
    else if (id.empty())
      return ids;
    // After an overlong line this adds an empty string, which keeps the count right and lets
    // reading go on to the end of the list.
    ids.push_back(id);
  }
  // After 32 IDs the closing empty line is still unread, and this takes it. An overlong line here
  // marks the input as refused as well.
  ReadLine(kHardwareIdCapacity);
  return ids;
}

void PrintSystemError(std::ostream& output, const char* message, uint32_t code) {
  // Read before the other calls, which could change the thread's last error.
  if (code == 0) code = GetLastError();
  char* text = nullptr;
  // The system allocates the buffer and stores its address in text, hence the cast and the
  // LocalFree below. Inserts are ignored because no arguments are passed. A code without a text
  // gives length 0, and the message is then followed by an empty line.
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text),
      0, nullptr);
  output << message << '\n';
  if (length > 0) output.write(text, length);
  output << '\n';
  if (text) LocalFree(text);
}

bool IsValidHardwareId(const std::string& id) {
  size_t slash = id.find('\\');
  if (slash == std::string::npos || slash == 0) return false;
  size_t fields = 0;
  // The count goes up after each field that ends at an ampersand. In PCI\VEN_1234&DEV_5678 the
  // first field ends at 12 and the second at the end of the text with one counted, so 1 + 1
  // reaches the required 2. PCI\VEN_1234 stops at 1, and a trailing or doubled ampersand makes an
  // empty field.
  for (size_t start = slash + 1;; ++fields) {
    size_t end = id.find('&', start);
    if (end == std::string::npos) end = id.size();
    if (end == start) return false;
    if (end == id.size()) return fields + 1 >= 2;
    start = end + 1;
  }
}

bool DeviceIdMatches(const std::string& device_id, const std::string& id) {
  // The size test comes first because it guards both the comparison and the look at the next
  // character. An ID ending in DEV_5678 matches a device that goes on with &SUBSYS, but not one
  // with DEV_56789.
  return device_id.size() >= id.size() &&
         equal_without_case(device_id.data(), id.data(), id.size()) &&
         (device_id.size() == id.size() || !continues_id(device_id[id.size()]));
}

bool InfTextNamesId(const std::string& text, const std::string& id) {
  // An empty ID would be found in any text.
  if (id.empty()) return false;
  // A hit that goes on is passed over, not taken as the answer: if DEV_56789 stands before
  // DEV_5678 in the text, the first hit is followed by 9 and the search continues to the second.
  for (size_t at = text.find(id); at != std::string::npos; at = text.find(id, at + 1)) {
    size_t end = at + id.size();
    if (end == text.size() || !continues_id(text[end])) return true;
  }
  return false;
}

std::string FileNamePart(const std::string& path) {
  // The colon separates too, so C:card.sys gives card.sys and no drive gets into a joined path.
  size_t cut = path.find_last_of("\\/:");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  // The system drops trailing dots and blanks from a name: "." and ".." name no file.
  size_t end = name.find_last_not_of(". ");
  return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

bool IsUsableDriverName(const std::string& name) { return !FileNamePart(name).empty(); }

uint32_t RunInstallerCommand(installer_session& session) {
  std::string word = session.ReadLine(kCommandWordCapacity);
  if (!session.line_too_long) {
    // Lengths must agree as well, so Install_2 is not taken for Install.
    if (equal_without_case(word, "Install")) return CmdInstall(session);
    if (equal_without_case(word, "Uninstall")) return CmdUninstall(session);
    if (equal_without_case(word, "InstallWinUsb")) return CmdInstallWinUsb(session);
    if (equal_without_case(word, "Install_2")) return CmdInstall2(session);
  }
  // A caller that misspells the command must not read success.
  PrintSystemError(session.output, "Unknown command.", ERROR_INVALID_FUNCTION);
  return ERROR_INVALID_FUNCTION;
}

uint32_t CmdInstall(installer_session& session) {
  std::string inf_path = session.ReadLine(kInstallPathCapacity);
  std::string driver_path = session.ReadLine(kInstallPathCapacity);
  std::string service_name = session.ReadLine(kInstallServiceCapacity);
  std::vector<std::string> ids = session.ReadHardwareIds();
  if (session.line_too_long || any_invalid_id(ids)) {
    PrintSystemError(session.output, kInstallFailed, ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  return InstallDriverPackage(session, inf_path, driver_path, ids, service_name);
}

uint32_t InstallDriverPackage(installer_session& session, const std::string& inf_path,
                              const std::string& driver_path,
                              const std::vector<std::string>& hardware_ids,
                              const std::string& service_name) {
  std::string system_folder;
  uint32_t error = shell_folder(CSIDL_SYSTEM, &system_folder);
  std::string drivers_folder = system_folder + "Drivers";
  if (error == 0) {
    std::string destination = drivers_folder + "\\" + FileNamePart(driver_path);
    // CopyFileA cannot overwrite a read-only file. When no file is there yet, this call fails
    // without consequence.
    SetFileAttributesA(destination.c_str(), FILE_ATTRIBUTE_ARCHIVE);
    if (!CopyFileA(driver_path.c_str(), destination.c_str(), FALSE)) error = GetLastError();
  }
  if (error) {
    PrintSystemError(session.output, "Failed to copy driver binary file.", error);
    return error;
  }

  std::string stored_inf;
  // The driver file has to be in place by now, as its folder is recorded as the INF's source. The
  // updates below use the path of the stored copy, not the caller's INF.
  error = session.store.copy_oem_inf(inf_path.c_str(), drivers_folder.c_str(), &stored_inf);
  if (error) {
    PrintSystemError(session.output, kInstallFailed, error);
    return error;
  }

  // Done before the updates, which can start the driver through this service.
  FixServiceImagePath(driver_path, service_name);

  bool restart = false;
  error = update_devices(session.store, hardware_ids, stored_inf, &restart);
  // The wait follows a failure too, since devices of other IDs may have been updated.
  session.store.wait(kSettleMilliseconds);
  if (error) {
    PrintSystemError(session.output, kInstallFailed, error);
    return error;
  }
  write_result(session.output, restart ? "Restart required" : "No restart required");
  return 0;
}

// Points an existing service that is not running at the copied driver file. This is best effort:
// if the manager, the service or its configuration cannot be opened or read, it returns without a
// report and the installation goes on.
void FixServiceImagePath(const std::string& driver_path, const std::string& service_name) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return;
  SC_HANDLE service = OpenServiceA(manager, service_name.c_str(), SERVICE_ALL_ACCESS);
  SERVICE_STATUS status{};
  if (service && QueryServiceStatus(service, &status) &&
      status.dwCurrentState != SERVICE_RUNNING) {
    DWORD needed = 0;
    // Called without a buffer, the query only tells the size. The structure's strings lie in the
    // same buffer, which must therefore live until the image name is taken.
    QueryServiceConfigA(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (needed > 0 && QueryServiceConfigA(service, config, needed, &needed)) {
      std::string driver_name = FileNamePart(driver_path);
      std::string image_name =
          FileNamePart(config->lpBinaryPathName ? config->lpBinaryPathName : "");
      // Only file names are compared, so the same file under another spelling of the folder is
      // left as it is. With old.sys configured and C:\new\card.sys given, the path becomes
      // System32\Drivers\card.sys, which the system takes relative to the Windows folder.
      if (!equal_without_case(driver_name, image_name)) {
        std::string image_path = "System32\\Drivers\\" + driver_name;
        // SERVICE_NO_CHANGE and the null pointers keep the service's other settings.
        ChangeServiceConfigA(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                             image_path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr);
      }
    }
  }
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

uint32_t CmdUninstall(installer_session& session) {
  std::string class_guid = session.ReadLine(kUninstallFieldCapacity);
  std::string service_name = session.ReadLine(kUninstallFieldCapacity);
  std::string driver_name = session.ReadLine(kUninstallFieldCapacity);
  std::vector<std::string> ids = session.ReadHardwareIds();
  // Without a file-name part, the path to delete later would be the Drivers folder itself.
  if (session.line_too_long || any_invalid_id(ids) || !IsUsableDriverName(driver_name)) {
    PrintSystemError(session.output, kUninstallFailed, ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  return UninstallDriverPackage(session, ids, class_guid, service_name, driver_name);
}

uint32_t UninstallDriverPackage(installer_session& session,
                                const std::vector<std::string>& hardware_ids,
                                const std::string& class_guid, const std::string& service_name,
                                const std::string& driver_name) {
  GUID setup_class{};
  // Parsed before anything is removed; a bad GUID is the one failure that ends the uninstallation
  // early.
  HRESULT hr = parse_class_guid(class_guid, &setup_class);
  if (FAILED(hr)) {
    PrintSystemError(session.output, kUninstallFailed, uint32_t(hr));
    return uint32_t(hr);
  }

  // Every step runs even after one failed, so as much as possible is gone; the first
  // failure is the one reported.
  uint32_t first_failure = 0;
  // A 0 changes nothing, so results can be passed in without a test.
  auto note = [&](uint32_t error) {
    if (first_failure == 0) first_failure = error;
  };

  HDEVINFO devices = INVALID_HANDLE_VALUE;
  if (session.store.open_devices(&setup_class, &devices) != 0) {
    // The report uses this code whatever error the store gave.
    note(ERROR_INVALID_HANDLE);
  } else {
    SP_DEVINFO_DATA device{};
    for (DWORD index = 0; session.store.next_device(devices, index, &device); ++index) {
      std::string device_id;
      // A device whose ID cannot be read is left alone.
      if (session.store.first_hardware_id(devices, &device, &device_id) == 0 &&
          matches_any(device_id, hardware_ids))
        note(session.store.remove_device(devices, &device));
    }
    session.store.close_devices(devices);
  }

  // The devices are gone by now, the INFs follow, and the service is told to stop before its
  // driver file is deleted, because a loaded driver keeps its file in use.
  note(DeleteOemInfsForClass(session.store, class_guid, hardware_ids));
  note(remove_service(service_name));

  std::string system_folder;
  uint32_t error = shell_folder(CSIDL_SYSTEM, &system_folder);
  if (error == 0) error = delete_file(system_folder + "Drivers\\" + FileNamePart(driver_name));
  note(error);

  if (first_failure) {
    PrintSystemError(session.output, kUninstallFailed, first_failure);
    return first_failure;
  }
  // Success is a single line feed, without a result word.
  session.output << '\n';
  return 0;
}

// An INF is removed only if its name, its class GUID and an ID in its text all fit. With no IDs
// given, none is removed.
uint32_t DeleteOemInfsForClass(driver_store& store, const std::string& class_guid,
                               const std::vector<std::string>& hardware_ids) {
  std::string inf_folder;
  if (uint32_t error = shell_folder(CSIDL_WINDOWS, &inf_folder)) return error;
  inf_folder += "Inf\\";

  // The names first: the folder changes under the deletions.
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((inf_folder + "*.inf").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && is_oem_inf_name(found.cFileName))
      names.push_back(found.cFileName);
  } while (FindNextFileA(find, &found));
  FindClose(find);

  uint32_t first_failure = 0;
  auto note = [&](uint32_t error) {
    if (first_failure == 0) first_failure = error;
  };
  for (const auto& name : names) {
    std::string path = inf_folder + name;
    char inf_class[1024] = {};
    GetPrivateProfileStringA("Version", "ClassGuid", "", inf_class, sizeof(inf_class),
                             path.c_str());
    // The braces are part of the compared text, and only the case of the letters may differ.
    if (!equal_without_case(inf_class, class_guid)) continue;
    std::string text;
    if (!read_whole_file(path, &text)) continue;
    bool named = false;
    for (const auto& id : hardware_ids) named = named || InfTextNamesId(text, id);
    if (!named) continue;
    // A store that refused to let go keeps its files: deleting them would orphan its record.
    uint32_t error = store.uninstall_oem_inf(name.c_str());
    if (error) {
      note(error);
      continue;
    }
    // The store may have deleted the INF already, which delete_file accepts. The PNF is the
    // system's precompiled form of it: oem12.inf loses its last three characters and becomes
    // oem12.PNF.
    note(delete_file(path));
    note(delete_file(path.substr(0, path.size() - 3) + "PNF"));
  }
  return first_failure;
}

uint32_t CmdInstallWinUsb(installer_session& session) {
  std::string inf_path = session.ReadLine(kInstallPathCapacity);
  std::string media_path = session.ReadLine(kInstallPathCapacity);
  std::vector<std::string> ids = session.ReadHardwareIds();
  // One variable carries the error through the steps, and each runs only while it is 0: refused
  // input never reaches the store, and a failed copy updates no device.
  uint32_t error = session.line_too_long || any_invalid_id(ids) ? ERROR_INVALID_PARAMETER : 0;

  std::string stored_inf;
  if (error == 0) error = session.store.copy_oem_inf(inf_path.c_str(), media_path.c_str(),
                                                     &stored_inf);
  bool restart = false;
  if (error == 0) error = update_devices(session.store, ids, stored_inf, &restart);
  if (error) {
    // A failure leaves the result word empty but keeps both line feeds.
    session.output << "\n\n";
    return error;
  }
  write_result(session.output, restart ? "Restart" : "Done");
  return 0;
}

uint32_t CmdInstall2(installer_session& session) {
  std::string inf_path = session.ReadLine(kInstallPathCapacity);
  std::string media_path = session.ReadLine(kInstallPathCapacity);
  std::vector<std::string> ids = session.ReadHardwareIds();
  if (session.line_too_long || any_invalid_id(ids)) {
    write_result(session.output, "Failed");
    return ERROR_INVALID_PARAMETER;
  }

  bool restart = false;
  // The devices are updated straight from the caller's INF, before it is stored. A failure here
  // does not stop the steps that follow, while a failed copy ends the command.
  uint32_t first_failure = update_devices(session.store, ids, inf_path, &restart);
  uint32_t error = session.store.copy_oem_inf(inf_path.c_str(), media_path.c_str(), nullptr);
  if (error) {
    write_result(session.output, "Failed");
    // The earlier failure wins: 5 from an update and 2 from the copy return 5.
    return first_failure ? first_failure : error;
  }

  // Absent devices get the driver when they next arrive.
  HDEVINFO devices = INVALID_HANDLE_VALUE;
  // IDs do not tell their setup class, so devices of all classes are searched. Failures in this
  // block do not change the command's result.
  if (session.store.open_devices(nullptr, &devices) == 0) {
    SP_DEVINFO_DATA device{};
    for (DWORD index = 0; session.store.next_device(devices, index, &device); ++index) {
      std::string device_id;
      DWORD flags = 0;
      // The tests run from left to right, so flags are written only after they were read. The OR
      // keeps the other bits: 0x4 becomes 0x24, and a second run changes nothing.
      if (session.store.first_hardware_id(devices, &device, &device_id) == 0 &&
          matches_any(device_id, ids) && !session.store.node_exists(device.DevInst) &&
          session.store.read_config_flags(devices, &device, &flags) == 0)
        session.store.write_config_flags(devices, &device, flags | kReinstallFlag);
    }
    session.store.close_devices(devices);
  }

  // An update failure is reported only now, after the absent devices were marked.
  if (first_failure) {
    write_result(session.output, "Failed");
    return first_failure;
  }
  write_result(session.output, restart ? "Restart" : "Done");
  return 0;
}

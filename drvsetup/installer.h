// The installer's commands: a command word and its parameters come one per line on the
// input stream, results go to the output stream as exact bytes, and each command returns
// the process's exit code (0, a Windows error code or an HRESULT).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <iosfwd>
#include <string>
#include <vector>

#include "driver_store.h"

// Capacities of the input lines, terminator included: a line takes one byte less.
constexpr size_t kCommandWordCapacity = 128;
constexpr size_t kInstallPathCapacity = 528;
constexpr size_t kInstallServiceCapacity = 272;
constexpr size_t kUninstallFieldCapacity = 128;
constexpr size_t kHardwareIdCapacity = 2048;
constexpr size_t kMaxHardwareIds = 32;

class installer_session {
 public:
  installer_session(std::istream& input, std::ostream& output, driver_store& store)
      : input(input), output(output), store(store) {}

  // One line without its line feed (and the carriage return before it). A line that does
  // not fit `capacity` is consumed to its end and marks the session's input as refused.
  // Empty at end of input.
  std::string ReadLine(size_t capacity);
  // Up to 32 IDs, ending at an empty line or at end of input; after the 32nd one more
  // line is read and dropped.
  std::vector<std::string> ReadHardwareIds();

  std::istream& input;
  std::ostream& output;
  driver_store& store;
  bool line_too_long = false;

 private:
  // False, with the line consumed and left empty, when it does not fit.
  bool read_line(size_t capacity, std::string* line);
};

uint32_t RunInstallerCommand(installer_session& session);
uint32_t CmdInstall(installer_session& session);
uint32_t CmdUninstall(installer_session& session);
uint32_t CmdInstallWinUsb(installer_session& session);
uint32_t CmdInstall2(installer_session& session);

uint32_t InstallDriverPackage(installer_session& session, const std::string& inf_path,
                              const std::string& driver_path,
                              const std::vector<std::string>& hardware_ids,
                              const std::string& service_name);
void FixServiceImagePath(const std::string& driver_path, const std::string& service_name);
uint32_t UninstallDriverPackage(installer_session& session,
                                const std::vector<std::string>& hardware_ids,
                                const std::string& class_guid, const std::string& service_name,
                                const std::string& driver_name);
// Uninstalls and deletes the OEM INFs of the class that name one of the IDs; 0 or the
// first failure.
uint32_t DeleteOemInfsForClass(driver_store& store, const std::string& class_guid,
                               const std::vector<std::string>& hardware_ids);
// The message, a line feed, the system's text for the code (the thread's last error when
// the code is 0) and a line feed.
void PrintSystemError(std::ostream& output, const char* message, uint32_t code);

// An enumerator, a backslash and at least two non-empty fields joined by "&"
// ("PCI\VEN_xxxx&DEV_xxxx"): anything shorter would match foreign devices.
bool IsValidHardwareId(const std::string& id);
// The device's ID begins with `id` in any case and does not go on with a letter, digit or
// underscore there.
bool DeviceIdMatches(const std::string& device_id, const std::string& id);
// `id` occurs in the INF's text with its case, ending where a device ID could not go on.
bool InfTextNamesId(const std::string& text, const std::string& id);
// The path's last component without the trailing dots and blanks the system ignores;
// empty when the path names a folder ("", ".", "..", "dir\\"). Taken from the text alone,
// so its result is the same in any working folder.
std::string FileNamePart(const std::string& path);
// A driver file name with a file-name part, which then stays inside the folder it is
// joined to.
bool IsUsableDriverName(const std::string& name);

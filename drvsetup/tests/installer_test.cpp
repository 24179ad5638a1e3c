// The installer's commands run in-process on scripts over a fake driver store; files,
// folders, INFs and services are the test prefix's real ones.
#include <gtest/gtest.h>
#include <objbase.h>

#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "fake_driver_store.h"
#include "installer.h"
#include "windows_side.h"

using namespace drvsetup_test;

namespace {

// The class of the devices and INFs this executable makes; the smoke tests use another.
const char kClass[] = "{6B1D0A2E-7C3F-4E59-9A84-2D5C0B17E3A1}";
// For devices and INFs that match in everything but the class, to show whether a command looks at
// the class at all.
const char kOtherClass[] = "{0E3A52C4-1B7D-4F26-8C90-A4D3E6F71B25}";
const char kId[] = "PCI\\VEN_1A2B&DEV_0C3D";
// No service of this name is created, so commands that use it take the path on which the service
// is missing, and that must not count as a failure.
const char kNoService[] = "HalvexInprocNoService";

// The length -1 converts the terminating zero too, which CLSIDFromString needs. A GUID with braces
// has 38 characters and fits the buffer; the conversion's result is not checked, so pass
// well-formed text only.
GUID guid_of(const char* text) {
  wchar_t wide[64];
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 64);
  GUID guid{};
  CLSIDFromString(wide, &guid);
  return guid;
}

// The HRESULT the system's own conversion gives for a text.
uint32_t conversion_result(const std::string& text) {
  std::wstring wide(text.begin(), text.end());
  GUID guid{};
  return uint32_t(CLSIDFromString(wide.c_str(), &guid));
}

// The last line gets its line end as well. A final "" therefore becomes the empty line that closes
// the hardware IDs, and leaving it out lets the input end instead.
std::string script(std::initializer_list<std::string> lines, const char* eol = "\n") {
  std::string text;
  for (const auto& line : lines) text += line + eol;
  return text;
}

// Four upper-case hex digits, so 9 gives DEV_0009 and 32 gives DEV_0020. All results have the same
// length, so none is the beginning of another.
std::string id_number(int n) {
  char id[64];
  snprintf(id, sizeof(id), "PCI\\VEN_1A2B&DEV_%04X", n);
  return id;
}

struct outcome {
  uint32_t exit_code = 0;
  std::string output;
  std::string rest;  // the input the command left unread
};

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fresh_folder("drvsetup_inproc");
    driver_path = folder + "\\hvxinproc.sys";
    inf_path = folder + "\\hvxinproc.inf";
    ASSERT_TRUE(write_file(driver_path, "driver image\x01\x02"));
    // The class line is enough, because the fake store never parses the INF it is asked to copy.
    ASSERT_TRUE(write_file(inf_path, "[Version]\r\nClassGuid=" + std::string(kClass) + "\r\n"));
    installed_driver = drivers_folder() + "\\hvxinproc.sys";
    media = system_folder() + "\\Drivers";  // the store's source media: the folder as named
  }
  void TearDown() override {
    remove_file(installed_driver);
    for (const auto& path : made) remove_file(path);
  }

  // Each call gets a new session, but the store is the fixture's, so log, devices and errors carry
  // over from one run to the next. A test that loops over cases has to clear the log or replace
  // the store itself.
  outcome run(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    installer_session session(in, out, store);
    outcome result;
    result.exit_code = RunInstallerCommand(session);
    result.output = out.str();
    // Reads what the command left in the same stream, so it must come after the command. The
    // stream buffer iterator keeps white space, which a formatted read would skip, so left-over
    // empty lines show.
    result.rest.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(store.open_lists, 0) << "every device list is closed";
    return result;
  }

  // The last eol is the empty line that ends the IDs. With no IDs it follows the service name
  // directly and the list is empty.
  std::string install(std::initializer_list<std::string> ids, const char* eol = "\n") {
    std::string text = script({"Install", inf_path, driver_path, kNoService}, eol);
    for (const auto& id : ids) text += id + eol;
    return text + eol;
  }
  // The class and service are fixed; tests that need a real service or another class write out the
  // lines with script.
  std::string uninstall(const std::string& driver_name, std::initializer_list<std::string> ids) {
    std::string text = script({"Uninstall", kClass, kNoService, driver_name});
    for (const auto& id : ids) text += id + "\n";
    return text + "\n";
  }

  std::string made_file(const std::string& path, const std::string& bytes) {
    EXPECT_TRUE(write_file(path, bytes)) << path;
    // Noted even if the write failed, so TearDown also tries to remove a half-written file.
    made.push_back(path);
    return path;
  }

  fake_driver_store store;
  std::string folder, driver_path, inf_path, installed_driver, media;
  std::vector<std::string> made;
};

TEST_F(Installer, CommandWordsAreComparedWholeWithoutCase) {
  const std::string unknown = error_report("Unknown command.", ERROR_INVALID_FUNCTION);
  const std::string copy = "copy " + inf_path + " from " + media;
  // The cases replace only the command word of a complete script. substr(8) cuts "Install" and its
  // line feed, so the new word brings its own; substr(9) cuts "Uninstall" alone and keeps the line
  // feed that follows.
  struct {
    const char* name;
    std::string input;
    uint32_t exit_code;
    std::string output;
    // Compared as a whole, so order and extra calls count. The wait belongs to Install alone, and
    // "unnamed" shows that Install_2 does not ask for the stored name, while InstallWinUsb does.
    // For a refused word the log must be empty.
    std::vector<std::string> log;
  } cases[] = {
      {"upper case runs Install", "INSTALL\n" + install({}).substr(8), 0,
       "No restart required\n\n", {copy, "wait 1000"}},
      {"CRLF lines lose their carriage returns", install({kId}, "\r\n"), 0,
       "No restart required\n\n",
       {copy, "update " + std::string(kId) + " from " + store.stored_inf, "wait 1000"}},
      {"lower case runs Uninstall", "uninstall" + uninstall("hvxinproc.sys", {}).substr(9), 0,
       "\n", {}},
      {"mixed case runs InstallWinUsb", script({"installWINUSB", inf_path, folder, ""}), 0,
       "Done\n\n", {"copy " + inf_path + " from " + folder}},
      {"mixed case runs Install_2", script({"INSTALL_2", inf_path, folder, ""}), 0, "Done\n\n",
       {"copy " + inf_path + " from " + folder + " unnamed"}},
      {"a trailing blank is another word", "Install \n" + install({}).substr(8),
       ERROR_INVALID_FUNCTION, unknown, {}},
      {"an unknown word", "Setup\n", ERROR_INVALID_FUNCTION, unknown, {}},
      {"an empty word", "\n" + install({}).substr(8), ERROR_INVALID_FUNCTION, unknown, {}},
      {"end of input before the first line", "", ERROR_INVALID_FUNCTION, unknown, {}},
      {"a word too long for its line", std::string(200, 'I') + "\n", ERROR_INVALID_FUNCTION,
       unknown, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.log.clear();
    outcome r = run(c.input);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(store.log, c.log);
  }
}

TEST_F(Installer, InstallCopiesTheDriverFileOverAReadOnlyOne) {
  ASSERT_TRUE(write_file(installed_driver, "an older image"));
  // CopyFile cannot overwrite a read-only file and fails with access denied, so Install has to
  // take the attribute off first.
  ASSERT_TRUE(SetFileAttributesA(installed_driver.c_str(), FILE_ATTRIBUTE_READONLY));
  outcome r = run(install({}));
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(read_file(installed_driver), read_file(driver_path));
  // Equality, not a bit test: neither the read-only attribute of the old file nor any other may
  // remain beside the archive one.
  EXPECT_EQ(GetFileAttributesA(installed_driver.c_str()), DWORD(FILE_ATTRIBUTE_ARCHIVE));
}

TEST_F(Installer, ResultsAndReportsAreExactBytes) {
  const std::string copy_failed = "Failed to copy driver binary file.";
  const std::string install_failed = "Driver installation failed.";
  const std::string uninstall_failed = "Driver uninstallation failed.";
  const std::string no_braces = "6B1D0A2E-7C3F-4E59-9A84-2D5C0B17E3A1";
  // The commands word their results differently. Install and Uninstall print a report with the
  // error, InstallWinUsb prints only two line feeds on failure, and Install_2 prints "Failed". A
  // caller reading the pipe depends on these bytes.
  struct {
    const char* name;
    // Runs after the store has been replaced and sets up what is special about the case. In {0,
    // true} the update succeeds and asks for a restart.
    std::function<void(fake_driver_store&)> arrange;
    std::string input;
    // Mostly the store's own error, passed on unchanged. The exception is the device list: the
    // store fails with ERROR_INVALID_DATA, yet Uninstall must report ERROR_INVALID_HANDLE.
    uint32_t exit_code;
    std::string output;
  } cases[] = {
      {"Install, an update asks for a restart",
       [](fake_driver_store& s) { s.updates[kId] = {0, true}; }, install({kId}), 0,
       "Restart required\n\n"},
      {"Install, no restart", [](fake_driver_store&) {}, install({kId}), 0,
       "No restart required\n\n"},
      {"Install, the driver file is missing", [](fake_driver_store&) {},
       script({"Install", inf_path, folder + "\\missing.sys", kNoService, ""}),
       ERROR_FILE_NOT_FOUND, error_report(copy_failed, ERROR_FILE_NOT_FOUND)},
      {"Install, the store refuses the INF",
       [](fake_driver_store& s) { s.copy_error = ERROR_ACCESS_DENIED; }, install({kId}),
       ERROR_ACCESS_DENIED, error_report(install_failed, ERROR_ACCESS_DENIED)},
      {"InstallWinUsb, restart",
       [](fake_driver_store& s) { s.updates[kId] = {0, true}; },
       script({"InstallWinUsb", inf_path, folder, kId, ""}), 0, "Restart\n\n"},
      {"InstallWinUsb, done", [](fake_driver_store&) {},
       script({"InstallWinUsb", inf_path, folder, kId, ""}), 0, "Done\n\n"},
      {"InstallWinUsb, the store refuses the INF",
       [](fake_driver_store& s) { s.copy_error = ERROR_FILE_NOT_FOUND; },
       script({"InstallWinUsb", inf_path, folder, kId, ""}), ERROR_FILE_NOT_FOUND, "\n\n"},
      {"Install_2, restart", [](fake_driver_store& s) { s.updates[kId] = {0, true}; },
       script({"Install_2", inf_path, folder, kId, ""}), 0, "Restart\n\n"},
      {"Install_2, the store refuses the INF",
       [](fake_driver_store& s) { s.copy_error = ERROR_FILE_NOT_FOUND; },
       script({"Install_2", inf_path, folder, kId, ""}), ERROR_FILE_NOT_FOUND, "Failed\n\n"},
      {"Uninstall, done", [](fake_driver_store&) {}, uninstall("hvxinproc.sys", {kId}), 0,
       "\n"},
      {"Uninstall, a GUID without braces", [](fake_driver_store&) {},
       script({"Uninstall", no_braces, kNoService, "hvxinproc.sys", ""}),
       conversion_result(no_braces), error_report(uninstall_failed, conversion_result(no_braces))},
      {"Uninstall, the class's device list does not open",
       [](fake_driver_store& s) { s.open_error = ERROR_INVALID_DATA; },
       uninstall("hvxinproc.sys", {kId}), ERROR_INVALID_HANDLE,
       error_report(uninstall_failed, ERROR_INVALID_HANDLE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store drops the errors and updates of the case before, which clearing the log alone
    // would leave in force.
    store = fake_driver_store{};
    c.arrange(store);
    outcome r = run(c.input);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.output, c.output);
  }
  // The table takes its expected value from the same conversion call, so this pins that value to a
  // known number.
  EXPECT_EQ(conversion_result(no_braces), 0x800401F3u) << "the conversion's own HRESULT";
}

TEST_F(Installer, HardwareIdsEndAtAnEmptyLineAtEndOfInputOrAfterTheThirtySecond) {
  // Numbered from 0, so the expected updates can be rebuilt from the count alone: ids(33) ends
  // with number 32, DEV_0020, which must not be updated.
  auto ids = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += id_number(i) + "\n";
    return text;
  };
  struct {
    const char* name;
    std::string ids;
    int updated;
    // Shows how far the command read. After 32 IDs one more line is taken whatever it holds: with
    // 33 IDs it is the 33rd, with 32 it is the empty line, and both times "next" is left. An
    // earlier empty line ends the list, and nothing after it is read.
    std::string rest;
  } cases[] = {
      {"an empty line ends the list", ids(2) + "\n" + id_number(9) + "\n", 2,
       id_number(9) + "\n"},
      {"a carriage return alone is an empty line", ids(2) + "\r\n" + "next\n", 2, "next\n"},
      {"end of input ends the list", ids(3), 3, ""},
      {"a last line without its line feed", ids(1) + id_number(1), 2, ""},
      {"the 33rd line is read and dropped", ids(33) + "next\n", 32, "next\n"},
      {"the line after the 32nd is dropped even when empty", ids(32) + "\nnext\n", 32,
       "next\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.log.clear();
    // The script stops after the media path without an empty line, so the text of the case decides
    // how the list ends.
    outcome r = run(script({"InstallWinUsb", inf_path, folder}) + c.ids);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.rest, c.rest);
    std::vector<std::string> expected{"copy " + inf_path + " from " + folder};
    for (int i = 0; i < c.updated; ++i)
      expected.push_back("update " + id_number(i) + " from " + store.stored_inf);
    // The exact log shows three things: the IDs are updated in the order they were read, none
    // twice, and from the stored INF rather than the one given.
    EXPECT_EQ(store.log, expected);
  }
}

TEST_F(Installer, LinesUpToTheirCapacityAreTakenWholeLongerOnesRefuseTheCommand) {
  const std::string refused_install = error_report("Driver installation failed.", 87);
  const std::string refused_uninstall = error_report("Driver uninstallation failed.", 87);
  // Fills with x between head and tail up to exactly the given length: "{" and "}" at 127 get 125
  // of them. The length must be at least that of head and tail together, since the unsigned
  // subtraction would wrap otherwise.
  auto padded = [](std::string head, size_t length, std::string tail = "") {
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
  };
  using input_fn = std::function<std::string(const std::string& value, const char* eol)>;
  using check_fn = std::function<void(const outcome&, const std::string& value)>;
  const std::string stored = store.stored_inf;
  // Builds a check that the first logged call equals the given text with the value in place of
  // "@". The text needs an "@", or replace throws. It is captured by copy because the check is
  // kept in the table after this call has returned.
  auto logged = [this](std::string line) {
    return [this, line](const outcome& r, const std::string& value) {
      EXPECT_EQ(r.exit_code, 0u);
      std::string expected = line;
      expected.replace(expected.find('@'), 1, value);
      EXPECT_EQ(store.log.at(0), expected);
    };
  };
  struct {
    const char* line;
    // Room for the line with its terminator: a capacity of 528 takes 527 characters whole and
    // refuses 528.
    size_t capacity;
    std::function<std::string(size_t length)> value;
    input_fn input;
    // The output when the line is one character too long. The exit code is 87 for all commands,
    // but each prints the failure in its own way.
    std::string refusal;
    // Has to prove that the whole value arrived, not merely that the command ran, so a shortened
    // value must fail it where the value can be seen at all.
    check_fn accepted;
  } cases[] = {
      {"Install INF path", 528, [&](size_t n) { return padded("C:\\", n, ".inf"); },
       [&](const std::string& v, const char* eol) {
         // The INF does not exist. That does no harm, because the fake store takes any path and
         // logs it.
         return script({"Install", v, driver_path, kNoService, kId, ""}, eol);
       },
       refused_install, logged("copy @ from " + media)},
      {"Install driver path", 528, [&](size_t n) { return padded(folder + "\\", n, ".sys"); },
       [&](const std::string& v, const char* eol) {
         return script({"Install", inf_path, v, kNoService, ""}, eol);
       },
       refused_install,
       [&](const outcome& r, const std::string& v) {
         // The copy itself meets the long path: its own error is the report's.
         EXPECT_FALSE(CopyFileA(v.c_str(), (folder + "\\probe.sys").c_str(), FALSE));
         // Reads the error of the probe just made with the same long path. Whether such a path is
         // too long or simply not found is left to the system; Install must report the same code.
         DWORD error = GetLastError();
         EXPECT_EQ(r.exit_code, error);
         EXPECT_EQ(r.output, error_report("Failed to copy driver binary file.", error));
       }},
      {"Install service name", 272, [&](size_t n) { return padded("HalvexInproc", n); },
       [&](const std::string& v, const char* eol) {
         // No service has this name, so the expected result is an ordinary success with nothing
         // changed on the service.
         return script({"Install", inf_path, driver_path, v, ""}, eol);
       },
       refused_install,
       [](const outcome& r, const std::string&) {
         EXPECT_EQ(r.exit_code, 0u);
         EXPECT_EQ(r.output, "No restart required\n\n");
       }},
      {"Uninstall GUID", 128, [&](size_t n) { return padded("{", n, "}"); },
       [&](const std::string& v, const char* eol) {
         return script({"Uninstall", v, kNoService, "hvxinproc.sys", ""}, eol);
       },
       refused_uninstall,
       [](const outcome& r, const std::string& v) {
         // The conversion's own error, not 87, tells that the line was taken and went on to the
         // GUID conversion.
         EXPECT_EQ(r.exit_code, conversion_result(v));
       }},
      {"Uninstall service name", 128, [&](size_t n) { return padded("HalvexInproc", n); },
       [&](const std::string& v, const char* eol) {
         return script({"Uninstall", kClass, v, "hvxinproc.sys", ""}, eol);
       },
       refused_uninstall,
       [](const outcome& r, const std::string&) {
         EXPECT_EQ(r.exit_code, 0u);
         EXPECT_EQ(r.output, "\n");
       }},
      {"Uninstall driver file name", 128, [&](size_t n) { return padded("hvx", n, ".sys"); },
       [&](const std::string& v, const char* eol) {
         // Building the input also creates the file that Uninstall is to delete, once per run. For
         // the name that is too long the command refuses and the file stays, so it is TearDown
         // that removes it.
         made_file(drivers_folder() + "\\" + v, "old image");
         return script({"Uninstall", kClass, kNoService, v, ""}, eol);
       },
       refused_uninstall,
       [&](const outcome& r, const std::string& v) {
         EXPECT_EQ(r.exit_code, 0u);
         EXPECT_FALSE(exists(drivers_folder() + "\\" + v));
       }},
      {"InstallWinUsb INF path", 528, [&](size_t n) { return padded("C:\\", n, ".inf"); },
       [&](const std::string& v, const char* eol) {
         return script({"InstallWinUsb", v, folder, ""}, eol);
       },
       "\n\n", logged("copy @ from " + folder)},
      {"InstallWinUsb media path", 528, [&](size_t n) { return padded("C:\\", n); },
       [&](const std::string& v, const char* eol) {
         return script({"InstallWinUsb", inf_path, v, ""}, eol);
       },
       "\n\n", logged("copy " + inf_path + " from @")},
      {"Install_2 INF path", 528, [&](size_t n) { return padded("C:\\", n, ".inf"); },
       [&](const std::string& v, const char* eol) {
         // With an ID present, the first logged call of Install_2 is the update from the given
         // INF, so the check looks at that line. The media path case below sends no ID, and the
         // copy comes first.
         return script({"Install_2", v, folder, kId, ""}, eol);
       },
       "Failed\n\n", logged("update " + std::string(kId) + " from @")},
      {"Install_2 media path", 528, [&](size_t n) { return padded("C:\\", n); },
       [&](const std::string& v, const char* eol) {
         return script({"Install_2", inf_path, v, ""}, eol);
       },
       "Failed\n\n", logged("copy " + inf_path + " from @ unnamed")},
      {"hardware ID", 2048, [&](size_t n) { return padded("PCI\\VEN_1A2B&DEV_", n); },
       [&](const std::string& v, const char* eol) {
         return script({"InstallWinUsb", inf_path, folder, v, ""}, eol);
       },
       "\n\n",
       [&](const outcome& r, const std::string& v) {
         EXPECT_EQ(r.exit_code, 0u);
         // Entry 0 is the copy of the INF; the update with the 2047-character ID follows it.
         EXPECT_EQ(store.log.at(1), "update " + v + " from " + stored);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // With CRLF the line on the pipe is one character longer, yet must still be accepted: the
    // carriage return does not count against the capacity.
    for (const char* eol : {"\n", "\r\n"}) {
      SCOPED_TRACE(eol[0] == '\r' ? "CRLF" : "LF");
      store.log.clear();
      std::string whole = c.value(c.capacity - 1);
      ASSERT_EQ(whole.size(), c.capacity - 1);
      c.accepted(run(c.input(whole, eol)), whole);
    }
    store.log.clear();
    // One character more than the accepted value, and the whole command is refused rather than run
    // with a shortened line.
    outcome r = run(c.input(c.value(c.capacity), "\n"));
    EXPECT_EQ(r.exit_code, 87u);
    EXPECT_EQ(r.output, c.refusal);
    // The message is evaluated only if the check fails, and then the log has a first entry, so
    // front() is never called on an empty log.
    EXPECT_TRUE(store.log.empty()) << "no step runs: " << store.log.front();
  }
}

TEST_F(Installer, AnOverlongLineIsConsumedToItsEnd) {
  // Three lines: one of 600 characters over the limit of 528, a short one, and one of exactly 527
  // with a carriage return on top.
  std::istringstream in(std::string(600, 'a') + "\r\nnext\n" + std::string(527, 'b') + "\r\n");
  std::ostringstream out;
  installer_session session(in, out, store);
  EXPECT_EQ(session.ReadLine(528), "");
  // ReadLine returns an empty string for an overlong line, for an empty one and at end of input.
  // This flag is what sets the first apart.
  EXPECT_TRUE(session.line_too_long);
  // The rest of the 600 characters is gone. If it stayed in the stream, the tail of the long line
  // would be read as the next argument.
  EXPECT_EQ(session.ReadLine(528), "next");
  EXPECT_EQ(session.ReadLine(528), std::string(527, 'b'));
  EXPECT_EQ(session.ReadLine(528), "") << "end of input";
}

TEST_F(Installer, HardwareIdsWithoutEnumeratorAndTwoFieldsAreRefusedBeforeAnyStep) {
  // In turn: a single field, no enumerator, an empty enumerator, an empty last, first and middle
  // field, no backslash, and nothing after the backslash. Such IDs could match far more devices
  // than one model.
  const char* refused[] = {"PCI\\VEN_1A2B", "VEN_1A2B&DEV_0C3D", "\\VEN_1A2B&DEV_0C3D",
                           "PCI\\VEN_1A2B&", "PCI\\&DEV_0C3D", "PCI\\VEN_1A2B&&DEV_0C3D",
                           "PCI", "PCI\\"};
  for (const char* id : refused) {
    SCOPED_TRACE(id);
    // Install gets a good ID before the bad one, so a single bad ID must refuse the command before
    // the good one is acted on.
    struct {
      std::string input;
      std::string refusal;
    } commands[] = {
        {install({kId, id}), error_report("Driver installation failed.", 87)},
        {uninstall("hvxinproc.sys", {id}), error_report("Driver uninstallation failed.", 87)},
        {script({"InstallWinUsb", inf_path, folder, id, ""}), "\n\n"},
        {script({"Install_2", inf_path, folder, id, ""}), "Failed\n\n"},
    };
    for (const auto& c : commands) {
      store = fake_driver_store{};
      // A device that an ID cut down to its vendor would match. Without the refusal Uninstall
      // would remove it, and the log would show that.
      store.devices.push_back({guid_of(kClass), "PCI\\VEN_1A2B&DEV_0C3D"});
      outcome r = run(c.input);
      EXPECT_EQ(r.exit_code, 87u);
      EXPECT_EQ(r.output, c.refusal);
      EXPECT_TRUE(store.log.empty());
    }
    // The check function itself must agree with what the four commands just did.
    EXPECT_FALSE(IsValidHardwareId(id));
  }
  // Two fields are the minimum, not a fixed number, and neither the enumerator nor the field names
  // are limited to PCI ones.
  for (const char* id : {"PCI\\VEN_1A2B&DEV_0C3D", "USB\\VID_1A2B&PID_0C3D&REV_0100",
                         "ROOT\\A&B"})
    EXPECT_TRUE(IsValidHardwareId(id)) << id;
}

TEST_F(Installer, DevicesMatchWhereTheIdEnds) {
  // An ID matches without regard to case if the device's ID ends there or goes on with "&" or a
  // backslash. DEV_0C3D must not take DEV_0C3D0 or DEV_0C3D_2, which are other models, and a
  // device ID shorter than the one asked for does not match either.
  struct {
    const char* device_id;
    GUID setup_class;
    bool removed;
  } devices[] = {
      {"PCI\\VEN_1A2B&DEV_0C3D", guid_of(kClass), true},
      {"pci\\ven_1a2b&dev_0c3d&SUBSYS_00011A2B&REV_01", guid_of(kClass), true},
      {"PCI\\VEN_1A2B&DEV_0C3D\\3&11583659&0&10", guid_of(kClass), true},
      {"PCI\\VEN_1A2B&DEV_0C3D0", guid_of(kClass), false},
      {"PCI\\VEN_1A2B&DEV_0C3DE", guid_of(kClass), false},
      {"PCI\\VEN_1A2B&DEV_0C3D_2", guid_of(kClass), false},
      {"PCI\\VEN_1A2B&DEV_0C", guid_of(kClass), false},
      {"PCI\\VEN_1A2B&DEV_0C3D", guid_of(kOtherClass), false},
      {"", guid_of(kClass), false},
  };
  for (const auto& d : devices) store.devices.push_back({d.setup_class, d.device_id});
  outcome r = run(uninstall("hvxinproc.sys", {kId}));
  // The device with the empty ID makes first_hardware_id fail. Uninstall has to pass over it, not
  // report an error.
  EXPECT_EQ(r.exit_code, 0u);
  // The store got the devices in the order of the table, so one index serves both. Their count is
  // fixed by the array, not by what the command removed.
  for (size_t i = 0; i < std::size(devices); ++i)
    EXPECT_EQ(store.devices[i].removed, devices[i].removed) << devices[i].device_id;
}

TEST_F(Installer, InfTextNamesAnIdWithItsCaseWhereTheIdEnds) {
  // Unlike the match against devices, this one minds the case. In the fourth text the first place
  // is followed by "0" and does not count, so the search has to go on to the second, which ends at
  // the semicolon.
  struct {
    const char* text;
    bool named;
  } cases[] = {
      {"%Card%=Install, PCI\\VEN_1A2B&DEV_0C3D\r\n", true},
      {"%Card%=Install,PCI\\VEN_1A2B&DEV_0C3D&SUBSYS_00011A2B", true},
      {"ends the text PCI\\VEN_1A2B&DEV_0C3D", true},
      {"PCI\\VEN_1A2B&DEV_0C3D0 then PCI\\VEN_1A2B&DEV_0C3D;", true},
      {"pci\\ven_1a2b&dev_0c3d", false},
      {"PCI\\VEN_1A2B&DEV_0C3D0", false},
      {"PCI\\VEN_1A2B&DEV_0C3D_X", false},
      {"PCI\\VEN_1A2B&DEV_0C", false},
  };
  for (const auto& c : cases) EXPECT_EQ(InfTextNamesId(c.text, kId), c.named) << c.text;
}

TEST_F(Installer, Install2MarksOnlyAbsentMatchingDevicesWithReadableFlags) {
  // The marking looks at all classes, since Install_2 is given none: the second device is of the
  // other class and is marked too. Present devices, unreadable flags and longer model numbers are
  // passed over without failing the command.
  struct {
    const char* device_id;
    GUID setup_class;
    bool present, flags_readable;
    bool marked;
  } devices[] = {
      {"PCI\\VEN_1A2B&DEV_0C3D", guid_of(kClass), false, true, true},
      {"pci\\ven_1a2b&dev_0c3d&SUBSYS_00011A2B", guid_of(kOtherClass), false, true, true},
      {"PCI\\VEN_1A2B&DEV_0C3D&REV_01", guid_of(kClass), true, true, false},
      {"PCI\\VEN_1A2B&DEV_0C3D&REV_02", guid_of(kClass), false, false, false},
      {"PCI\\VEN_1A2B&DEV_0C3D0", guid_of(kClass), false, true, false},
  };
  for (const auto& d : devices) {
    fake_device device{d.setup_class, d.device_id, d.present, d.flags_readable};
    // A bit that is already set, to show that marking adds to the flags: 0x1 has to become 0x21,
    // not 0x20.
    device.config_flags = 0x1;
    store.devices.push_back(device);
  }
  outcome r = run(script({"Install_2", inf_path, folder, kId, ""}));
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.output, "Done\n\n");
  // Install_2 works in another order than InstallWinUsb: first the update from the INF as given,
  // then the copy into the store, last the flags.
  std::vector<std::string> expected{"update " + std::string(kId) + " from " + inf_path,
                                    "copy " + inf_path + " from " + folder + " unnamed"};
  // Flags are expected in the order of the devices; a device wrongly marked would add a line and
  // fail the comparison.
  for (const auto& d : devices)
    if (d.marked) expected.push_back("flags " + std::string(d.device_id) + " 0x21");
  EXPECT_EQ(store.log, expected);
}

// OEM INFs of the test's own class in the prefix's INF folder, and the sweep over them.
TEST_F(Installer, UninstallSweepsOnlyOemInfsOfTheClassThatNameAnId) {
  // The model line ends in CRLF right after the ID, so whatever a case appends to the ID decides
  // whether the INF names it.
  auto inf = [](const char* setup_class, const std::string& model) {
    return "[Version]\r\nSignature=\"$WINDOWS NT$\"\r\nClassGuid=" + std::string(setup_class) +
           "\r\n\r\n[Models.NTamd64]\r\n%Card%=Install, " + model + "\r\n";
  };
  // The class in the first INF is in lower case and must still match, while the third INF shows
  // that the ID's case does matter.
  std::string lower_class = kClass;
  for (auto& ch : lower_class) ch = char(tolower(ch));
  struct {
    const char* name;
    std::string text;
    // Whether the INF and its PNF are gone afterwards. Each INF that stays differs from a matching
    // one in a single point: the ID's case, the file name, the class, a longer ID, or a failing
    // uninstall.
    bool goes;
  } infs[] = {
      {"oem7301.inf", inf(lower_class.c_str(), kId), true},
      {"OEM7302.INF", inf(kClass, std::string(kId) + "&SUBSYS_00011A2B"), true},
      {"oem7303.inf", inf(kClass, "pci\\ven_1a2b&dev_0c3d"), false},
      {"hvx7304.inf", inf(kClass, kId), false},
      {"oem7305.inf", inf(kOtherClass, kId), false},
      {"oem7306.inf", inf(kClass, std::string(kId) + "0"), false},
      {"oem7307.inf", inf(kClass, kId), false},  // its uninstall fails
  };
  for (const auto& f : infs) {
    std::string path = inf_folder() + "\\" + f.name;
    made_file(path, f.text);
    made_file(path.substr(0, path.size() - 3) + "PNF", "precompiled");
  }
  // The failing INF comes last in the table, but its error must become the exit code although the
  // others went well.
  store.uninstall_errors["oem7307.inf"] = ERROR_ACCESS_DENIED;

  // No INF names the first ID, so those that go do so on the second: one match out of the list is
  // enough.
  outcome r = run(uninstall("hvxinproc.sys", {id_number(0x7777), kId}));
  EXPECT_EQ(r.exit_code, DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(r.output, error_report("Driver uninstallation failed.", ERROR_ACCESS_DENIED));
  for (const auto& f : infs) {
    SCOPED_TRACE(f.name);
    std::string path = inf_folder() + "\\" + f.name;
    // The fake store only logs its uninstall call. That the files are gone is therefore the work
    // of Uninstall itself, and it must leave them alone when the store reports an error.
    EXPECT_EQ(exists(path), !f.goes);
    EXPECT_EQ(exists(path.substr(0, path.size() - 3) + "PNF"), !f.goes);
    const std::string call = "uninstall " + std::string(f.name);
    bool uninstalled = false;
    // Compared without case, since one file is named in capitals and the case in which the name
    // reaches the store is not what is tested.
    for (const auto& line : store.log) uninstalled |= _stricmp(line.c_str(), call.c_str()) == 0;
    // The store must have been asked about oem7307.inf too, although it stays; for the other INFs
    // that stay no call may be made.
    EXPECT_EQ(uninstalled, f.goes || std::string(f.name) == "oem7307.inf");
  }
}

TEST_F(Installer, UninstallDeletesNothingOutsideTheDriversFolder) {
  // The first three characters of the Windows folder are its drive root, such as C:\, which is
  // where the names with three steps up would lead from the drivers folder.
  const std::string sentinel = windows_folder().substr(0, 3) + "victim.txt";
  const std::string inside = drivers_folder() + "\\victim.txt";
  // Only the last part of a name is used, and always inside the drivers folder; Windows drops
  // trailing dots and blanks, so "victim.txt. ." is victim.txt there. Names whose last part is
  // empty or only dots are refused, as the path would then mean a folder.
  struct {
    std::string name;
    bool refused;
  } cases[] = {
      {"..\\..\\..\\victim.txt", false}, {"C:\\victim.txt", false}, {"../../../victim.txt", false},
      {"..\\victim.txt. .", false},
      {"", true}, {".", true}, {"..", true}, {"sub\\..", true}, {"...", true}, {"C:", true},
      {"drivers\\", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("driver file name \"" + c.name + "\"");
    // Both files are written again for each case, because an accepted name deletes the one inside.
    made_file(sentinel, "keep me");
    made_file(inside, "an old image");
    store = fake_driver_store{};
    // A matching device gives the command something to remove, so an empty log really means that
    // it was refused before its first step.
    store.devices.push_back({guid_of(kClass), kId});
    outcome r = run(uninstall(c.name, {kId}));
    EXPECT_TRUE(exists(sentinel));
    if (c.refused) {
      EXPECT_EQ(r.exit_code, 87u);
      EXPECT_EQ(r.output, error_report("Driver uninstallation failed.", 87));
      EXPECT_TRUE(store.log.empty()) << "no step runs";
      EXPECT_TRUE(exists(inside));
    } else {
      EXPECT_EQ(r.exit_code, 0u);
      EXPECT_EQ(r.output, "\n");
      EXPECT_FALSE(exists(inside)) << "the file-name part is deleted from the drivers folder";
    }
  }
}

TEST_F(Installer, FailedUpdatesAreReportedAfterEveryIdIsTried) {
  const std::string a = id_number(1), b = id_number(2);
  const std::string install_failed = "Driver installation failed.";
  struct {
    const char* name;
    std::string input;
    // ERROR_NO_SUCH_DEVINST means that no such device is there yet and counts as success. Any
    // other error fails the command, and with two of them the first is reported:
    // ERROR_ACCESS_DENIED of a, not ERROR_GEN_FAILURE of b.
    std::map<std::string, fake_update> updates;
    uint32_t exit_code;
    std::string output;
  } cases[] = {
      {"Install, no such device yet", install({a, b}),
       {{a, {ERROR_NO_SUCH_DEVINST}}, {b, {0, true}}}, 0, "Restart required\n\n"},
      {"Install, a failing update", install({a, b}),
       {{a, {ERROR_ACCESS_DENIED}}, {b, {ERROR_GEN_FAILURE}}}, ERROR_ACCESS_DENIED,
       error_report(install_failed, ERROR_ACCESS_DENIED)},
      {"InstallWinUsb, no such device yet", script({"InstallWinUsb", inf_path, folder, a, b, ""}),
       {{a, {ERROR_NO_SUCH_DEVINST}}}, 0, "Done\n\n"},
      {"InstallWinUsb, a failing update", script({"InstallWinUsb", inf_path, folder, a, b, ""}),
       {{b, {ERROR_GEN_FAILURE}}}, ERROR_GEN_FAILURE, "\n\n"},
      {"Install_2, no such device yet", script({"Install_2", inf_path, folder, a, b, ""}),
       {{a, {ERROR_NO_SUCH_DEVINST}}, {b, {0, true}}}, 0, "Restart\n\n"},
      {"Install_2, a failing update", script({"Install_2", inf_path, folder, a, b, ""}),
       {{a, {ERROR_ACCESS_DENIED}}}, ERROR_ACCESS_DENIED, "Failed\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store = fake_driver_store{};
    store.updates = c.updates;
    outcome r = run(c.input);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.output, c.output);
    int updated = 0;
    // rfind with position 0 tests only the beginning of the line, so this counts the update calls
    // and nothing else.
    for (const auto& line : store.log) updated += line.rfind("update ", 0) == 0;
    EXPECT_EQ(updated, 2) << "both IDs";
  }
  // Install waits for the devices after the last update, failed or not.
  store = fake_driver_store{};
  store.updates[a] = {ERROR_ACCESS_DENIED};
  run(install({a}));
  ASSERT_FALSE(store.log.empty());
  EXPECT_EQ(store.log.back(), "wait 1000");
}

TEST_F(Installer, UninstallRunsEveryStepAndReportsTheFirstFailure) {
  const std::string service = "HalvexInprocRemoval";
  ASSERT_TRUE(create_driver_service(service, "System32\\Drivers\\hvxinproc.sys"));
  made_file(installed_driver, "an installed image");
  std::string stored = inf_folder() + "\\oem7311.inf";
  // Not a complete INF, but it has what the sweep looks for: the class under Version and the ID
  // somewhere in the text.
  made_file(stored, "[Version]\r\nClassGuid=" + std::string(kClass) + "\r\n" + kId + "\r\n");
  store.devices.push_back({guid_of(kClass), kId});
  // Two removals fail with different errors, so the exit code tells whether the first is kept or a
  // later one replaces it. The third device succeeds and shows that the loop went on.
  store.devices.back().remove_error = ERROR_ACCESS_DENIED;
  store.devices.push_back({guid_of(kClass), std::string(kId) + "&REV_01"});
  store.devices.back().remove_error = ERROR_GEN_FAILURE;
  store.devices.push_back({guid_of(kClass), std::string(kId) + "&REV_02"});

  outcome r = run(script({"Uninstall", kClass, service, "hvxinproc.sys", kId, ""}));
  EXPECT_EQ(r.exit_code, DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(r.output, error_report("Driver uninstallation failed.", ERROR_ACCESS_DENIED));
  EXPECT_TRUE(store.devices[2].removed) << "devices after a failed removal";
  EXPECT_FALSE(exists(stored)) << "the INF sweep";
  EXPECT_EQ(open_service_error(service), DWORD(ERROR_SERVICE_DOES_NOT_EXIST)) << "the service";
  EXPECT_FALSE(exists(installed_driver)) << "the driver file";
  // Removes the service if the check above failed; otherwise it is gone already.
  delete_service(service);
}

TEST_F(Installer, ARunningServiceKeepsItsImagePathAndUninstallStopsIt) {
  const std::string service = "HalvexInprocRunning";
  char program[MAX_PATH];
  GetModuleFileNameA(nullptr, program, MAX_PATH);
  std::string image = program;
  // The helper service is expected beside the test executable. The quotes belong to the stored
  // ImagePath and keep a path with blanks whole.
  image = "\"" + image.substr(0, image.find_last_of('\\') + 1) + "drvsetup_test_service.exe\"";
  // A service that is an ordinary program, so it can really be started here, which the made-up
  // driver images of the other tests cannot.
  ASSERT_TRUE(create_driver_service(service, image, SERVICE_WIN32_OWN_PROCESS));
  ASSERT_EQ(start_service_error(service), 0u) << "the service starts";

  // The image names another file than driver_path, so a stopped service would be changed. Because
  // this one runs, its path has to stay.
  FixServiceImagePath(driver_path, service);
  EXPECT_EQ(reg_query(services_key(service))["ImagePath"], image);

  outcome r = run(script({"Uninstall", kClass, service, "hvxinproc.sys", ""}));
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.output, "\n");
  // Marked for deletion, the service goes once it has stopped.
  DWORD error = 0;
  // Up to 100 tries 50 ms apart, about five seconds. 0 means the service can still be opened; the
  // first error ends the loop, and the check after it accepts just the one that says the service
  // is gone.
  for (int i = 0; i < 100 && (error = open_service_error(service)) == 0; ++i) Sleep(50);
  EXPECT_EQ(error, DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
  delete_service(service);
}

// The service's image path as Wine's reg tool reads it back, before and after.
TEST_F(Installer, ServiceImagePathFollowsTheDriverFileName) {
  const std::string service = "HalvexInprocImage";
  // Only the file-name part of driver_path counts. If the image already ends in that name, in
  // whatever case, its text stays as it is; otherwise it becomes the name under System32\Drivers,
  // whatever folder it named before.
  struct {
    std::string image, driver_path, expected;
  } cases[] = {
      {"System32\\Drivers\\old.sys", driver_path, "System32\\Drivers\\hvxinproc.sys"},
      {"system32\\DRIVERS\\HVXINPROC.SYS", driver_path, "system32\\DRIVERS\\HVXINPROC.SYS"},
      {"\\SystemRoot\\System32\\drivers\\hvxinproc.sys", "..\\hvxinproc.sys",
       "\\SystemRoot\\System32\\drivers\\hvxinproc.sys"},
      {"C:\\elsewhere\\other.sys", "hvxinproc.sys", "System32\\Drivers\\hvxinproc.sys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    ASSERT_TRUE(create_driver_service(service, c.image));
    reg_values before = reg_query(services_key(service));
    // The rounds share one service name, so this makes sure that the service now has this round's
    // image and not the one of the round before.
    ASSERT_EQ(before["ImagePath"], c.image);
    FixServiceImagePath(c.driver_path, service);
    reg_values after = reg_query(services_key(service));
    EXPECT_EQ(after["ImagePath"], c.expected);
    // Evens out the one value that may differ, so comparing the whole maps covers all the others,
    // including any added or lost.
    after["ImagePath"] = before["ImagePath"];
    EXPECT_EQ(after, before) << "nothing else changes";
    // Checked on the values from before the call; as the two maps have just been compared, they
    // hold for those after it as well.
    EXPECT_EQ(before["Start"], "0x3");
    EXPECT_EQ(before["Type"], "0x1");
    EXPECT_EQ(before["ErrorControl"], "0x1");
    EXPECT_EQ(before["DisplayName"], service + " display");
  }
  delete_service(service);
  FixServiceImagePath(driver_path, service);  // a missing service: nothing to do
  EXPECT_EQ(open_service_error(service), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
}

}  // namespace

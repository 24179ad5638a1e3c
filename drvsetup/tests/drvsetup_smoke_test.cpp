// The real drvsetup.exe on the platform's own driver store, run as a setup program runs
// it: commands on a pipe, the output's bytes and the whole exit code read back here.
#include <gtest/gtest.h>
#include <objbase.h>
#include <setupapi.h>

#include <set>

#include "windows_side.h"

using namespace drvsetup_test;

namespace {

// stored_infs_of_class finds the test's INFs by this GUID and clean_up deletes all it finds, so
// the class must belong to this test alone. With another driver's class here, that driver's stored
// INFs would be deleted too.
const char kClass[] = "{3F9C6E1B-58A2-4D07-B6E3-91C0F4A25D86}";
// An enumerator and two fields, the form Install accepts; FailuresExitWithTheirWholeCode sends the
// same ID without its second field and expects a refusal.
const char kId[] = "PCI\\VEN_1A2B&DEV_5E6F";
const char kService[] = "HalvexSmokeDriver";
const char kDriverName[] = "hvxsmoke.sys";

// The stored copy is later compared byte for byte with this text, so the CRLF line ends count as
// well. Class, ID and driver name come from the constants above, which keeps the INF in step with
// the commands that name them.
std::string fixture_inf() {
  return std::string("[Version]\r\nSignature=\"$WINDOWS NT$\"\r\nClass=HalvexSmoke\r\n") +
         "ClassGuid=" + kClass + "\r\nProvider=%Maker%\r\nDriverVer=01/02/2024,1.0.0.0\r\n\r\n" +
         "[Manufacturer]\r\n%Maker%=Models,NTamd64\r\n\r\n[Models.NTamd64]\r\n" +
         "%Card%=Install, " + kId + "\r\n\r\n[Install.NTamd64]\r\nCopyFiles=Files\r\n\r\n" +
         "[Files]\r\n" + kDriverName + "\r\n\r\n[Strings]\r\nMaker=\"Halvex test\"\r\n" +
         "Card=\"Halvex smoke card\"\r\n";
}

// The stored INFs of the test's class: their paths.
std::set<std::string> stored_infs_of_class() {
  std::set<std::string> paths;
  WIN32_FIND_DATAA found;
  // Only names of the form oem*.inf are looked at. An INF stored under its own name would go
  // unseen, which is why SetUp occupies hvxsmoke.inf.
  HANDLE find = FindFirstFileA((inf_folder() + "\\oem*.inf").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return paths;
  do {
    std::string path = inf_folder() + "\\" + found.cFileName;
    // A file without the section or key gives the empty default, which never equals kClass, so
    // unrelated INFs drop out here without an error.
    char setup_class[128] = {};
    GetPrivateProfileStringA("Version", "ClassGuid", "", setup_class, sizeof(setup_class),
                             path.c_str());
    // GUID text may come back in either case of its hex digits, hence the comparison without case.
    if (_stricmp(setup_class, kClass) == 0) paths.insert(path);
  } while (FindNextFileA(find, &found));
  FindClose(find);
  return paths;
}

// Swaps the last three characters, so oem7.inf becomes oem7.PNF. The path must end in a
// three-letter extension.
std::string pnf_of(const std::string& inf_path) {
  return inf_path.substr(0, inf_path.size() - 3) + "PNF";
}

class Drvsetup : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    exe = path;
    // The program under test is expected beside the test executable: the cut keeps the last
    // backslash and the name is put after it.
    exe = exe.substr(0, exe.find_last_of('\\') + 1) + "drvsetup.exe";
    ASSERT_TRUE(exists(exe)) << exe;
    folder = fresh_folder("drvsetup_smoke");
    inf_path = folder + "\\hvxsmoke.inf";
    driver_path = folder + "\\" + kDriverName;
    installed_driver = drivers_folder() + "\\" + kDriverName;
    ASSERT_TRUE(write_file(inf_path, fixture_inf()));
    std::string image;
    // The cast keeps the low byte, and since 7 is odd, 256 steps pass through all byte values: i =
    // 1 gives 10, a line feed, and i = 219 gives 1536, a zero byte. A copy that treated the image
    // as text or stopped at a zero would differ.
    for (int i = 0; i < 4096; ++i) image += char(i * 7 + 3);
    ASSERT_TRUE(write_file(driver_path, image));
    clean_up();
    // Wine stores an INF under its own name while that is free, Windows always as
    // oem<n>.inf: with the name taken, Wine too picks an oem name.
    placeholder = inf_folder() + "\\hvxsmoke.inf";
    // Without a ClassGuid and without an oem name, the placeholder is never counted by
    // stored_infs_of_class. For the same reason clean_up does not reach it, and TearDown removes
    // it and its PNF by name.
    ASSERT_TRUE(write_file(placeholder, "[Version]\r\nSignature=\"$WINDOWS NT$\"\r\n"));
  }
  void TearDown() override {
    clean_up();
    remove_file(placeholder);
    remove_file(pnf_of(placeholder));
  }

  // What an earlier, killed run may have left.
  void clean_up() {
    // The set is complete before the first deletion, so removing files does not disturb a running
    // FindNextFile search.
    for (const auto& path : stored_infs_of_class()) {
      remove_file(path);
      remove_file(pnf_of(path));
    }
    delete_service(kService);
    remove_file(installed_driver);
  }

  process_result run(const std::string& input) {
    // The quotes keep a path with blanks in one piece on the command line.
    process_result r = run_process("\"" + exe + "\"", input);
    // An ASSERT cannot stand in a function that returns a value, so a failed start is recorded
    // here and the caller goes on with the result it got.
    EXPECT_TRUE(r.started) << "drvsetup.exe starts (error " << r.start_error << ")";
    return r;
  }

  std::string exe, folder, inf_path, driver_path, installed_driver, placeholder;
};

TEST_F(Drvsetup, InstallAndUninstallRoundTrip) {
  // The service exists beforehand with another image, so the ImagePath check after Install can
  // pass only if Install rewrote it.
  ASSERT_TRUE(create_driver_service(kService, "System32\\Drivers\\old.sys"));
  ASSERT_TRUE(stored_infs_of_class().empty());

  // Install gets CRLF lines and Uninstall below plain line feeds, so both line ends pass through
  // the real pipe. The empty line closes the list of hardware IDs.
  process_result r = run("Install\r\n" + inf_path + "\r\n" + driver_path + "\r\n" + kService +
                         "\r\n" + kId + "\r\n\r\n");
  EXPECT_EQ(r.output, "No restart required\n\n");
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(read_file(installed_driver), read_file(driver_path));
  std::set<std::string> stored = stored_infs_of_class();
  // This has to stop the test on failure, because the next line dereferences begin(), which an
  // empty set does not allow.
  ASSERT_EQ(stored.size(), 1u) << "one stored copy of the INF";
  const std::string oem = *stored.begin();
  EXPECT_EQ(read_file(oem), fixture_inf());
  EXPECT_TRUE(exists(pnf_of(oem))) << pnf_of(oem);
  EXPECT_EQ(reg_query(services_key(kService))["ImagePath"],
            std::string("System32\\Drivers\\") + kDriverName);

  r = run(std::string("Uninstall\n") + kClass + "\n" + kService + "\n" + kDriverName + "\n" +
          kId + "\n\n");
  EXPECT_EQ(r.output, "\n");
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_FALSE(exists(oem));
  EXPECT_FALSE(exists(pnf_of(oem)));
  // Two separate views must agree: the service manager no longer opens the service, and the
  // registry has no key left for it.
  EXPECT_EQ(open_service_error(kService), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_TRUE(reg_query(services_key(kService)).empty()) << "reg finds no service key";
  EXPECT_FALSE(exists(installed_driver));
}

TEST_F(Drvsetup, InstallWinUsbAndInstall2PutTheInfIntoTheStore) {
  process_result r = run("InstallWinUsb\n" + inf_path + "\n" + folder + "\n" + kId + "\n\n");
  EXPECT_EQ(r.output, "Done\n\n");
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(stored_infs_of_class().size(), 1u);

  r = run("Install_2\n" + inf_path + "\n" + folder + "\n" + kId + "\n\n");
  EXPECT_EQ(r.output, "Done\n\n");
  EXPECT_EQ(r.exit_code, 0u);
  // How many copies a second store of the same INF leaves is not fixed here: one or more will do,
  // as long as each has the fixture's bytes.
  std::set<std::string> stored = stored_infs_of_class();
  ASSERT_FALSE(stored.empty());
  for (const auto& path : stored) EXPECT_EQ(read_file(path), fixture_inf()) << path;

  // Uninstall with neither service nor driver file: both count as gone.
  r = run(std::string("Uninstall\n") + kClass + "\n" + kService + "\n" + kDriverName + "\n" +
          kId + "\n\n");
  EXPECT_EQ(r.output, "\n");
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_TRUE(stored_infs_of_class().empty());
}

TEST_F(Drvsetup, FailuresExitWithTheirWholeCode) {
  // The braced text has 38 characters; 36 from index 1 are the hex digits and hyphens without
  // either brace.
  const std::string no_braces = std::string(kClass).substr(1, 36);
  GUID guid{};
  std::wstring wide(no_braces.begin(), no_braces.end());
  const DWORD conversion = DWORD(CLSIDFromString(wide.c_str(), &guid));
  const std::string missing_inf = folder + "\\missing.inf";
  // The expected code is measured, not written down, by making the same kind of failing copy in
  // this process. Clearing the last error first means that a call which sets none leaves 0, and
  // the check at the end of the test catches that.
  SetLastError(0);
  EXPECT_FALSE(SetupCopyOEMInfA(missing_inf.c_str(), folder.c_str(), SPOST_PATH, 0, nullptr, 0,
                                nullptr, nullptr));
  const DWORD copy_error = GetLastError();
  struct {
    const char* name;
    std::string input;
    DWORD exit_code;
    std::string output;
  } cases[] = {
      {"a missing driver file",
       "Install\n" + inf_path + "\n" + folder + "\\missing.sys\n" + kService + "\n\n",
       ERROR_FILE_NOT_FOUND,
       error_report("Failed to copy driver binary file.", ERROR_FILE_NOT_FOUND)},
      {"a GUID without braces",
       "Uninstall\n" + no_braces + "\n" + kService + "\n" + kDriverName + "\n\n", conversion,
       error_report("Driver uninstallation failed.", conversion)},
      {"an ID that would match every device of the vendor",
       "Install\n" + inf_path + "\n" + driver_path + "\n" + kService + "\nPCI\\VEN_1A2B\n\n",
       ERROR_INVALID_PARAMETER, error_report("Driver installation failed.", 87)},
      {"an INF that cannot be stored", "InstallWinUsb\n" + missing_inf + "\n" + folder + "\n\n",
       copy_error, "\n\n"},
      {"an unknown command", "Setup\n", ERROR_INVALID_FUNCTION,
       error_report("Unknown command.", ERROR_INVALID_FUNCTION)},
      {"no input at all", "", ERROR_INVALID_FUNCTION,
       error_report("Unknown command.", ERROR_INVALID_FUNCTION)},
  };
  // The cases share one SetUp, so each must leave nothing behind for the next; the check on
  // installed_driver in every round guards that. It matters most for the vendor-wide ID, where the
  // driver file does exist and the refusal has to come before the copy.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    process_result r = run(c.input);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.output, c.output);
    EXPECT_FALSE(exists(installed_driver)) << "no file was copied";
  }
  // A shell would see only the low byte of it.
  EXPECT_EQ(conversion, 0x800401F3u);
  EXPECT_NE(copy_error, 0u);
}

}  // namespace

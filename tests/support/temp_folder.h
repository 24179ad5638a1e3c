// A fresh, empty folder under the temporary folder for one test, removed with everything
// in it when the test ends.
#pragma once
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace halvex_test {

class TempFolder {
 public:
  explicit TempFolder(const char* tag = "t") {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    static LONG counter = 0;
    path_ = std::string(temp) + "halvex_" + tag + "_" + std::to_string(GetCurrentProcessId()) +
            "_" + std::to_string(InterlockedIncrement(&counter)) + "\\";
    Remove();
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~TempFolder() { Remove(); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Ends with a backslash.
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

  // Names of the entries in the folder (files and folders, without "." and "..").
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((path_ + "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      std::string name = data.cFileName;
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return names;
  }

 private:
  void Remove() {
    std::string from = path_.substr(0, path_.size() - 1);
    from.push_back(0);
    from.push_back(0);
    SHFILEOPSTRUCTA op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
    SHFileOperationA(&op);
  }

  std::string path_;
};

}  // namespace halvex_test

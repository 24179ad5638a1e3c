// INI document loading: the time to read a scheme-like file of many distinct sections, and
// of one section with many distinct keys, for growing sizes. Linear loading keeps the time
// per entry flat as the file grows.
#include <windows.h>

#include <stdio.h>

#include <chrono>
#include <string>

#include "services/ini_file.h"

namespace {

std::string TempPath() {
  char folder[MAX_PATH], path[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  GetTempFileNameA(folder, "ini", 0, path);
  return path;
}

void Write(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

double LoadSeconds(const std::string& path, size_t* entries) {
  TIniFile ini;
  const auto t0 = std::chrono::steady_clock::now();
  ini.Load(path.c_str());
  const auto t1 = std::chrono::steady_clock::now();
  *entries = ini.sections.size() + (ini.sections.empty() ? 0 : ini.sections.front()->keys.size());
  return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main() {
  const std::string path = TempPath();
  printf("%-10s %10s %12s %14s\n", "shape", "entries", "load s", "us per entry");
  for (int n : {1000, 10000, 30000, 100000}) {
    std::string sections, keys = "[Window]\n";
    for (int i = 0; i < n; ++i) {
      sections += "[Section" + std::to_string(i) + "]\nColor=#102030\n";
      keys += "Key" + std::to_string(i) + "=#102030\n";
    }
    for (int shape = 0; shape < 2; ++shape) {
      Write(path, shape == 0 ? sections : keys);
      size_t entries = 0;
      const double s = LoadSeconds(path, &entries);
      printf("%-10s %10d %12.3f %14.2f\n", shape == 0 ? "sections" : "keys", n, s, s * 1e6 / n);
      fflush(stdout);
    }
  }
  DeleteFileA(path.c_str());
  return 0;
}

// Binds a library by name and its "CreateInstance" entry, once: 0 bound (or already), 1 the
// library is missing, 2 the entry is. A library without the entry is let go again.
#pragma once
#include <windows.h>

template <class Entry>
int BindCreateInstance(const char* library, HMODULE& module, Entry& entry) {
  if (module && entry) return 0;
  HMODULE m = LoadLibraryA(library);
  if (!m) return 1;
  Entry e = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(m, "CreateInstance")));
  if (!e) {
    FreeLibrary(m);
    return 2;
  }
  module = m;
  entry = e;
  return 0;
}

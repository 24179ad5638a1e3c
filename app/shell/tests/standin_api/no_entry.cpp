// A library that loads but has no "CreateInstance": the start-up must refuse it.
#include <windows.h>

extern "C" __declspec(dllexport) int HalvexNoEntry() { return 1; }

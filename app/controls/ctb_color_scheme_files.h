// The main window's two scheme-file commands: a file dialog, then the scheme written from
// or read into the manager. `folder` (MAX_PATH characters, may be empty) is where the
// dialog starts; it becomes the folder of the chosen file.
#pragma once
#include <windows.h>
#include <commdlg.h>

// "Save Color Scheme": writes the current scheme; a failed write is reported with
// "Failed to write file." and the file that was there stays. False when cancelled or failed.
bool SaveColorSchemeCommand(HWND owner, char* folder);
// "Load Color Scheme": the chosen file becomes the current scheme.
bool LoadColorSchemeCommand(HWND owner, char* folder);

// The file dialogs, replaceable for tests; null restores the system's.
using SchemeFileDialog = BOOL(WINAPI*)(OPENFILENAMEA* ofn);
void SetSchemeFileDialogs(SchemeFileDialog save, SchemeFileDialog open);

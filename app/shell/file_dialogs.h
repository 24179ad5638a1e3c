// The common file dialogs of the shell, reached through one seam each so that tests can
// answer them with prepared paths.
#pragma once
#include <windows.h>
#include <commdlg.h>

using FileDialogFn = BOOL(WINAPI*)(OPENFILENAMEA*);
extern FileDialogFn OpenFileDialogSeam;
extern FileDialogFn SaveFileDialogSeam;

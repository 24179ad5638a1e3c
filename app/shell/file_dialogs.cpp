/*
 * Points both dialog seams at the system's own file dialogs.
 */
#include "shell/file_dialogs.h"

FileDialogFn OpenFileDialogSeam = GetOpenFileNameA;
FileDialogFn SaveFileDialogSeam = GetSaveFileNameA;

// The displays' repaint requests from the data threads, through the deferred-post ring.
#pragma once
#include <windows.h>

// Queues the message; false when the ring had no free record and dropped it, so that the
// caller keeps nothing marked pending that will never arrive.
bool PostDisplayMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

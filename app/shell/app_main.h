// The program body: start-up in order (splash, networking, signal tables, context, texts,
// shortcuts, schemes, the two libraries, the receiver), the main window and the message
// loop, then shutdown in order. The result is always 0.
#pragma once
#include <windows.h>
#include <stdint.h>

class CtbReceiver;

int AppMain();

// Opens a card or the demo receiver for the receiver object: the only card directly,
// otherwise through the selection window owned by `owner`. True when one is open.
bool OpenReceiverAtStartup(HWND owner, CtbReceiver* receiver);

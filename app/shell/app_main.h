// The program body: start-up in order (splash, networking, signal tables, context, texts,
// shortcuts, schemes, the two libraries, the receiver), the main window and the message
// loop, then shutdown in order. The result is always 0.
#pragma once
#include <windows.h>
#include <stdint.h>

class CtbReceiver;
class TAudioOutputManager;

int AppMain();

// Opens a card or the demo receiver for the receiver object: the only card directly,
// otherwise through the selection window owned by `owner`. True when one is open.
bool OpenReceiverAtStartup(HWND owner, CtbReceiver* receiver);

// The process's one audio output manager while the main window runs.
extern TAudioOutputManager* AudioOutputManager;

// Where the open receiver's ranges lie, for the frequency memory's range index.
bool ReceiverRangeBand(int range, uint64_t* low, uint64_t* high);

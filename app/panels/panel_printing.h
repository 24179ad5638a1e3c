// Printouts of the panels' displays: the snapshot of a spectrum display and the header
// fields the range and channel panels fill.
#pragma once
#include "displays/spectrum_display.h"
#include "displays/spectrum_printout.h"

class CtbReceiver;

// The print snapshot of a spectrum display, made under its data lock.
CtbSpectrumPrintContent* CreateDisplayPrintContent(CtbSpectrumDisplay* display);
// Serial number, attenuator, preamplifier and clipping of the receiver; the first three
// only while a device is open.
void FillReceiverPrintFields(TPrintContent* content, CtbReceiver* receiver);

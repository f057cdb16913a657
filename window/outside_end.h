// The end asked from outside: where the Linux programs run the Windows window
// under Wine, a termination signal there must end the window as it ends the
// Linux window, with the closing exchange and no question. The launcher
// names a folder in the environment (TW_END_FOLDER) and makes a file in it
// to ask. Without that variable nothing of this runs.
#pragma once

#include "platform.h"

// On creation: watches the named folder when there is one. end_now is
// called, once, for the window when the end is asked, also while a box is
// shown.
void outside_end_start(HWND window, void (*end_now)(HWND window));

// Stops watching (the window is going).
void outside_end_stop();

// The end was asked from outside (and end_now called for it).
bool outside_end_came();

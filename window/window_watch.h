// The Windows window's watch (tarnwhistle.exe --watch): the module reloaded
// when its folder changes, and on F5. Without --watch none of it runs and
// the window behaves as it always has.
#pragma once

#include "platform.h"

// The command line's one word that turns the watch on.
inline constexpr char WATCH_WORD[] = "--watch";

// The message that asks the window to reload once the folder has been quiet.
const UINT WM_TW_RELOAD = WM_APP + 0x10;

// Set by WinMain when the command line is exactly WATCH_WORD.
extern bool g_watch_requested;

// On creation under --watch: the program's directory, its folder watched, a
// fresh copy of korvel.dll loaded. Without a watchable folder, the plain
// start-up exchange.
void watch_startup(HWND window);

// The watch is running.
bool watching();

// Reloads the module: the shut-down exchange, then the start-up exchange
// with a fresh copy.
void watch_reload();

// Before the shut-down exchange of a confirmed close: nothing pending any
// more; after it, the watch ended and its copies removed.
void watch_before_close();
void watch_after_close();

// The message loop under --watch: it also wakes on the folder's notices and
// asks the window to reload once the folder has been quiet. Ends, as the
// plain loop does, with the quit message's value.
int watch_message_loop();

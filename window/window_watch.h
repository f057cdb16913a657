// The Windows window's watch (tarnwhistle.exe --watch): the module reloaded
// when its folder changes, and on F5. Without --watch none of it runs and
// the window behaves as it always has.
#pragma once

#include "platform.h"

#include <string>

// The message that asks the window to reload once the folder has been quiet.
const UINT WM_TW_RELOAD = WM_APP + 0x10;

// On creation under --watch: the module's folder watched, a fresh copy of
// the module loaded (both paths as os_services.h has them). False, with
// nothing loaded, when the folder cannot be watched.
bool watch_startup(HWND window, const std::string& module_file, const std::string& dir);

// The watch is running.
bool watching();

// The watch waits for the module file to be whole before it loads it.
bool watch_waiting();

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

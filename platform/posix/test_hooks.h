// Hooks of the POSIX kernel layer that let a test see or steer what the real
// system would do on its own.
#pragma once

#include "platform.h"

#include <cstddef>

// Called by ExitProcess with the exit code, right before the process ends
// without running any exit procedures.
extern void (*g_exit_hook)(UINT exit_code);

// While nonzero, each GlobalAlloc fails (answers null) and counts it down:
// memory that cannot be had.
extern int g_global_alloc_failures;

// How many blocks GlobalFree has released.
extern unsigned long g_global_frees;

// The most folders one walk of the folder watch takes (a tree with more is
// watched only in part, and says so).
extern std::size_t g_most_watched_folders;

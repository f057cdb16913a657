// SIGINT, SIGTERM and SIGHUP (Ctrl+C in the terminal, the terminal closed,
// the session ending) end the program as a confirmed close does.
#pragma once

// From now on the three signals are only noted when they come; the main loop
// then calls on_signal, never in the middle of other work such as a call
// into the module.
void watch_termination_signals(void (*on_signal)());

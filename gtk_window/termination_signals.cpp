#include "termination_signals.h"

#include <glib-unix.h>

#include <csignal>
#include <initializer_list>

namespace {

void (*g_on_termination_signal)() = nullptr;

gboolean termination_signal_came(gpointer)
{
    if (g_on_termination_signal != nullptr) {
        g_on_termination_signal();
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

void watch_termination_signals(void (*on_signal)())
{
    g_on_termination_signal = on_signal;
    // GLib's handler only notes the signal and wakes the main loop, which
    // dispatches it between its other sources.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        g_unix_signal_add(signal_number, termination_signal_came, nullptr);
    }
}

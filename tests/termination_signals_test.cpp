// SIGINT, SIGTERM and SIGHUP are only noted when they come; the work runs
// later, in the main loop.
#include "termination_signals.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <csignal>

namespace {

int g_calls = 0;

void count_call()
{
    ++g_calls;
}

gboolean give_up(gpointer flag)
{
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

// Runs the main loop until the handler has run once more, or 5 s have passed.
bool main_loop_runs_the_handler(int calls_before)
{
    bool gave_up = false;
    guint bound = g_timeout_add(5000, give_up, &gave_up);
    while (g_calls == calls_before && !gave_up) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!gave_up) {
        g_source_remove(bound);
    }
    return g_calls == calls_before + 1;
}

class Termination : public ::testing::TestWithParam<int> {};

TEST_P(Termination, SignalIsNotedAndHandledInTheMainLoop)
{
    watch_termination_signals(count_call);
    int before = g_calls;
    std::raise(GetParam());
    EXPECT_EQ(g_calls, before) << "the handler ran inside the signal";
    EXPECT_TRUE(main_loop_runs_the_handler(before));

    // It stays watched: a second one is handled the same way.
    std::raise(GetParam());
    EXPECT_TRUE(main_loop_runs_the_handler(before + 1));
}

INSTANTIATE_TEST_SUITE_P(Signals, Termination, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT    ? "SIGINT"
                                                : info.param == SIGTERM ? "SIGTERM"
                                                                        : "SIGHUP");
                         });

} // namespace

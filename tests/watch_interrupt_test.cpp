// Ctrl+C during the checker's watch: one interrupt ends the wait for a
// change, however late in the wait's set-up it comes.
#include "os_services.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The wait runs in a child process of its own, bounded by an alarm whose
// default action ends it: a wait that never ends shows as that, not as a
// test that hangs.
int child_status(void (*work)())
{
    pid_t child = fork();
    if (child == 0) {
        alarm(10);
        work();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

char g_folder[] = "/tmp/tw-watch-XXXXXX";

TEST(Watch_Interrupt, AnInterruptThatCameBeforeTheWaitEndsItAtOnce)
{
    ASSERT_NE(mkdtemp(g_folder), nullptr);
    int status = child_status([] {
        std::string error;
        catch_interrupt();
        if (!folder_watch_start(g_folder, error)) {
            _exit(2);
        }
        std::raise(SIGINT);
        _exit(folder_watch_wait(-1) ? 3 : 0);
    });
    rmdir(g_folder);
    ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        << "the wait for a change did not end after 10 s, though Ctrl+C had come";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the folder could not be watched; 3: the wait did not say it was interrupted";
}

} // namespace

// The watch: the conversation, then again after every change in the
// module's directory, each run in a fresh process of this program, so that
// the module is loaded anew and a crash or a hang ends only that run.

#include "call_record.h"
#include "check_run.h"
#include "check_support.h"
#include "exchanges.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Changes that come together (an editor saving several files, a build
// writing the module) start one run once the directory is this quiet.
const unsigned long QUIET_MS = 300;

std::string local_time()
{
    std::time_t now = std::time(nullptr);
    char text[32] = "";
    const std::tm* local = std::localtime(&now);
    if (local != nullptr) {
        std::strftime(text, sizeof text, "%H:%M:%S", local);
    }
    return text;
}

std::string run_head(const Check_Options& options, int run, const std::vector<std::string>& changed)
{
    if (options.json) {
        std::string names = "[";
        for (const std::string& name : changed) {
            names += (names.size() > 1 ? "," : "") + json_string(name);
        }
        return "{\"type\":\"watch\",\"run\":" + std::to_string(run) + ",\"time\":\"" + local_time() +
               "\",\"changed\":" + names + "]}\n";
    }
    std::string head = "== " + local_time() + " run " + std::to_string(run);
    if (changed.empty()) {
        return head + ": the first\n";
    }
    head += ", changed:";
    for (const std::string& name : changed) {
        head += " " + name;
    }
    return head + "\n";
}

} // namespace

int run_watch(const Check_Options& options, int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--watch") != 0) {
            arguments.push_back(argv[index]);
        }
    }
    std::string dir = directory_of(absolute_path(options.module.c_str()));
    std::string error;
    catch_interrupt();
    if (!watch_directory(dir.empty() ? "." : dir, error)) {
        std::fprintf(stderr, "tarnwhistle-check: cannot watch \"%s\": %s\n", dir.c_str(), error.c_str());
        return 2;
    }
    bool terminal = output_is_terminal();
    int last = -1;
    std::vector<std::string> changed;
    for (int run = 1;; ++run) {
        if (terminal && !options.json) {
            clear_terminal();
        }
        std::fputs(run_head(options, run, changed).c_str(), stdout);
        Run_End end = run_self(arguments);
        // What the run wrote itself (a module saving its state) starts no
        // other run.
        watch_forget();
        if (interrupted() || end.kind == RUN_INTERRUPTED) {
            break;
        }
        std::string how;
        if (end.kind == RUN_EXITED) {
            last = end.code;
            how = "with exit code " + std::to_string(end.code);
        } else if (end.kind == RUN_SIGNALLED) {
            // As a shell counts it.
            last = 128 + end.code;
            how = "by the signal " + signal_name(end.code);
        } else {
            last = 2;
            how = "before it began: this program could not be started again";
        }
        if (!options.json) {
            std::printf("== run %d ended %s; watching %s (Ctrl+C ends)\n", run, how.c_str(), dir.c_str());
        }
        std::fflush(stdout);
        if (!watch_next(QUIET_MS, changed)) {
            break;
        }
    }
    std::fflush(stdout);
    return last < 0 ? 130 : last;
}

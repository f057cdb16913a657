// tarnwhistle-check: the program's conversation with a module, without the
// window, reported call by call for module authors and their builds.

#include "check_options.h"
#include "check_run.h"
#include "os_services.h"
#include "long_run.h"
#include "messages.h"

#include <cstdio>

#ifndef TW_VERSION
#define TW_VERSION "0"
#endif

namespace {

// --help: the options, then how the language and the output are chosen.
const char HELP_TEXT[] =
    N_("\n"
       "Runs the Tarnwhistle conversation with one SHIORI module, without the window:\n"
       "load, the version request, OnTwOpen, N OnSecondChange, OnTwClose, unload.\n"
       "Every call is reported whole, with what the module breaks of its contract.\n"
       "\n"
       "  --ticks N       the number of OnSecondChange requests (3)\n"
       "  --interval MS   the wait between them (0; 1000 is the program's pace)\n"
       "  --dir TEXT      the text handed to load (the module's directory)\n"
       "  --json          one JSON object per call, then a summary (JSON Lines)\n"
       "  --slow MS       a call slower than this is reported (100)\n"
       "  --timeout MS    a call not returned after this ends the run (10000)\n"
       "  --junit FILE    also a JUnit XML report for CI, one test case a call, in\n"
       "                  FILE (with --watch, the last run's)\n"
       "  --watch         run again after every change in the module's directory\n"
       "                  (until Ctrl+C; the exit code is the last run's)\n"
       "  --soak N        N OnSecondChange requests at full speed (or --interval):\n"
       "                  call times, memory growth, each finding counted once;\n"
       "                  memory growth is judged from %s ticks on\n"
       "  --reload N      N cycles in one process of load, the conversation with\n"
       "                  one OnSecondChange, unload and release; memory growth\n"
       "                  is judged from %s cycles on\n"
       "  --help, --version\n"
       "\n"
       "Exit code: 0 no breach, 1 a breach found, 2 bad usage, 3 the module crashed,\n"
       "4 a call did not return in time.\n"
       "\n"
       "Language: Japanese when the first of LC_ALL, LC_MESSAGES and LANG that is set\n"
       "names a Japanese locale (ja_JP.UTF-8), or LANGUAGE begins with ja; English\n"
       "otherwise. On Windows, where none of them is set, the language of Windows.\n"
       "The --json report, exit codes and finding codes are the same in every\n"
       "language. Output to a Windows console is Unicode; output to a file or a\n"
       "pipe is UTF-8 on Windows, in the locale's encoding elsewhere.\n");

} // namespace

int main(int argc, char** argv)
{
    Check_Options options;
    std::string error;
    if (!parse_check_options(argc, argv, options, error)) {
        write_for_people(stderr, "tarnwhistle-check: " + error + tr("; ") + fill(tr("usage: %s"), {CHECK_USAGE}) + "\n");
        return 2;
    }
    if (options.help) {
        write_for_people(stdout, fill(tr("usage: %s"), {CHECK_USAGE}) + "\n" +
                                     fill(tr(HELP_TEXT), {std::to_string(SOAK_MEASURED_TICKS),
                                                          std::to_string(RELOAD_MEASURED_CYCLES)}));
        return 0;
    }
    if (options.version) {
        write_for_people(stdout, fill(tr("tarnwhistle-check %s\n"), {TW_VERSION}));
        return 0;
    }
    check_platform_start();
    if (options.watch) {
        return run_watch(options, argc, argv);
    }
    if (options.soak > 0) {
        return run_soak(options);
    }
    if (options.reload > 0) {
        return run_reload(options);
    }
    return run_check(options);
}

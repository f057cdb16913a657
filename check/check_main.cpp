// tarnwhistle-check: the program's conversation with a module, without the
// window, reported call by call for module authors and their builds.

#include "check_options.h"
#include "check_run.h"
#include "exchanges.h"
#include "os_services.h"
#include "long_run.h"
#include "messages.h"
#ifndef _WIN32
#include "wine_run.h"
#endif

#include <cstdio>
#include <string>
#include <vector>

#ifndef TW_VERSION
// Without a TW_VERSION from the build, --version prints "0".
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
       "A Windows DLL runs through Wine, in the Windows checker (on Linux).\n"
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

// Without --dir, load gets the module's folder in the local form: a folder
// that the system's code page cannot name is refused rather than handed
// over wrong.
bool module_folder_nameable(const Check_Options& options, std::string& error)
{
    // Receives the converted text, which is then discarded: only whether the conversion succeeds
    // matters here.
    std::string local;
    // The folder is taken from the module's absolute path, so a bare file name still yields a full
    // folder.
    std::string dir = directory_of(absolute_path(options.module.c_str()));
    // With --dir the folder is never converted, so any folder passes. Otherwise it passes only
    // when the conversion is exact.
    if (options.dir_given || path_to_local_exactly(dir, local)) {
        return true;
    }
    // The message names the folder and points to --dir as the way round.
    error = fill(tr("the module's folder \"%s\" has characters that the system's code page cannot write, "
                    "and load gets its folder in that code page (give load's text with --dir)"),
                 {dir});
    return false;
}

} // namespace

// Parses the arguments, answers --help and --version, hands a Windows module to Wine on other
// systems, and otherwise starts the platform and runs exactly one mode. Usage errors exit with 2
// before anything is loaded.
int main(int argc, char** argv)
{
    // Read as UTF-16 on Windows: a module named in any script comes whole.
    const std::vector<std::string> arguments = program_arguments(argc, argv);
    // Rebuilds an argv in which argv[0] stays the program's name and the rest point into
    // arguments. Those strings live until main returns, so the pointers stay valid through the
    // parse.
    std::vector<const char*> argument_texts = {argc > 0 ? argv[0] : "tarnwhistle-check"};
    for (const std::string& argument : arguments) {
        argument_texts.push_back(argument.c_str());
    }
    Check_Options options;
    std::string error;
    // The folder check is skipped for --help and --version, which return from the parse before the
    // module check runs.
    if (!parse_check_options(static_cast<int>(argument_texts.size()), argument_texts.data(), options, error) ||
        (!options.help && !options.version && !module_folder_nameable(options, error))) {
        // One line on standard error: the program's name, the problem, then the usage.
        write_for_people(stderr, "tarnwhistle-check: " + error + tr("; ") + fill(tr("usage: %s"), {CHECK_USAGE}) + "\n");
        return 2;
    }
    if (options.help) {
        // The help text's two %s are filled in order, with the soak's measured ticks and then the
        // reload's measured cycles.
        write_for_people(stdout, fill(tr("usage: %s"), {CHECK_USAGE}) + "\n" +
                                     fill(tr(HELP_TEXT), {std::to_string(SOAK_MEASURED_TICKS),
                                                          std::to_string(RELOAD_MEASURED_CYCLES)}));
        return 0;
    }
    if (options.version) {
        write_for_people(stdout, fill(tr("tarnwhistle-check %s\n"), {TW_VERSION}));
        return 0;
    }
#ifndef _WIN32
    // A Windows DLL runs through Wine, in the Windows checker built for it.
    Windows_Machine machine = windows_module_machine(options.module);
    // The module and the JUnit file are passed as positions among the arguments: index and first
    // character. The module's name starts at character 0; the JUnit name starts after "--junit="
    // when it was written that way.
    if (machine != NOT_WINDOWS_MODULE) {
        std::vector<Path_Argument> paths = {{options.module_at, 0}};
        if (!options.junit.empty()) {
            paths.push_back({options.junit_at, options.junit_from});
        }
        return run_through_wine(WINDOWS_CHECKER, machine, options.module, argc, argv, paths, options.watch);
    }
#endif
    // Runs before any mode.
    check_platform_start();
    // The parse lets at most one of watch, soak and reload through; with none of them, the plain
    // check runs.
    if (options.watch) {
        return run_watch(options, arguments);
    }
    if (options.soak > 0) {
        return run_soak(options);
    }
    if (options.reload > 0) {
        return run_reload(options);
    }
    return run_check(options);
}

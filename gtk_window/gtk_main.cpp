// tarnwhistle: the program's window on Linux desktops, over GTK, running a
// SHIORI module built as a shared object.

#include "gtk_main_window.h"
#include "messages.h"
#include "os_services.h"
#include "program_options.h"
#include "wine_run.h"

#include <gtk/gtk.h>

#include <cstdio>

#ifndef TW_VERSION
// A build given no version reports "0".
#define TW_VERSION "0"
#endif

namespace {

// N_ only marks the text; tr translates it at print time, so it follows the language chosen when
// the program runs.
const char HELP[] =
    N_("\n"
       "Shows a SHIORI module's answers live: a window with the date and time and\n"
       "the module's latest sentence, once a second. Closing the window (or\n"
       "SIGINT, SIGTERM, SIGHUP) sends OnTwClose and unloads the module.\n"
       "\n"
       "  MODULE          the module file to run, a shared object; its directory\n"
       "                  is handed to load (without it: korvel.dll beside the\n"
       "                  program, which is handed the program's directory).\n"
       "                  A Windows DLL runs through Wine, in the Windows program\n"
       "  --watch         reload the module when a file in its directory (or the\n"
       "                  directories under it) changes, once they have been\n"
       "                  quiet for 300 ms, and on F5; each load is of a fresh\n"
       "                  copy, and what the module writes there itself while it\n"
       "                  is called reloads nothing\n"
       "  --help, --version\n"
       "\n"
       "Exit code: 0 closed, 1 no display, 2 bad usage or a MODULE that cannot be\n"
       "loaded, 3 the program could not go on (memory ran out).\n"
       "\n"
       "Language of these messages: Japanese when the first of LC_ALL, LC_MESSAGES\n"
       "and LANG that is set names a Japanese locale (ja_JP.UTF-8), or LANGUAGE\n"
       "begins with ja; English otherwise. The window's own texts are always\n"
       "Japanese.\n");

} // namespace

int main(int argc, char** argv)
{
    // The toolkit's own options (--display and the like) first; no display
    // is opened yet, so --help works without one.
    gtk_parse_args(&argc, &argv);
    Program_Options options;
    std::string error;
    // Bad usage gives the error and the usage line on one line of standard error, then exit code
    // 2.
    if (!parse_program_options(argc, argv, options, error)) {
        write_for_people(stderr, "tarnwhistle: " + error + tr("; ") + fill(tr("usage: %s"), {PROGRAM_USAGE}) + "\n");
        return 2;
    }
    // Help and version are answered before any module is looked at.
    if (options.help) {
        write_for_people(stdout, fill(tr("usage: %s"), {PROGRAM_USAGE}) + "\n" + tr(HELP));
        return 0;
    }
    if (options.version) {
        write_for_people(stdout, fill(tr("tarnwhistle %s\n"), {TW_VERSION}));
        return 0;
    }
    // A Windows DLL runs through Wine, in the Windows window built for it,
    // on the display named by --display or DISPLAY (Wine draws on X).
    Windows_Machine machine = windows_module_machine(options.module);
    // Only a module recognized as a Windows DLL goes to Wine, and this comes before
    // gtk_init_check, so no display is opened here for it.
    if (machine != NOT_WINDOWS_MODULE) {
        const char* display = gdk_get_display_arg_name();
        // A --display given is set as DISPLAY; with neither, there is no display to name and the
        // run ends with 1.
        if (display != nullptr) {
            set_environment("DISPLAY", display);
        } else if (g_getenv("DISPLAY") == nullptr) {
            write_for_people(stderr, tr("tarnwhistle: cannot open the display (DISPLAY is not set)\n"));
            return 1;
        }
        // main returns whatever the Wine run returns.
        return run_through_wine(WINDOWS_WINDOW, machine, options.module, argc, argv, {{options.module_at, 0}},
                                options.watch);
    }
    // gtk_init_check opens the display; on failure the message names DISPLAY when it is set, and
    // the exit code is 1, as on the Wine path.
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = g_getenv("DISPLAY");
        write_for_people(stderr, display != nullptr ? fill(tr("tarnwhistle: cannot open the display %s\n"), {display})
                                                    : std::string(tr("tarnwhistle: cannot open the display (DISPLAY is not set)\n")));
        return 1;
    }
    // The window's run gives the exit code: 0 on a close, 2 when the module given cannot be
    // loaded.
    return run_main_window(options);
}

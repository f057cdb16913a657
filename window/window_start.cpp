#include "window_start.h"

#include "charsets.h"
#include "exchanges.h"
#include "messages.h"
#include "os_services.h"
#include "shiori_module.h"
#include "window_look.h"
#include "window_watch.h"

#include <string>

const char WINDOW_USAGE[] = "tarnwhistle.exe [--watch] [MODULE]";

Window_Options g_window_options;

namespace {

// The module given, made absolute; its folder; the text its load gets.
struct Given_Module {
    std::string file;
    std::string dir;
    std::string load_text;
    bool refused = false;
};

Given_Module g_given;

// A box of the program's own, before its window shows: the text in UTF-8.
void tell_user(const std::string& text)
{
    MessageBoxW(nullptr, wide_text(utf16_of_text(CHARSET_UTF8, text)),
                wide_text(utf16_of_text(CHARSET_UTF8, PROGRAM_NAME)), MB_OK | MB_ICONSTOP);
}

std::vector<std::string> command_line_arguments()
{
    const char16_t* line = reinterpret_cast<const char16_t*>(GetCommandLineW());
    std::vector<std::string> arguments;
    if (line == nullptr) {
        return arguments;
    }
    for (const std::u16string& argument : split_command_line(line)) {
        arguments.push_back(utf8_of_utf16(argument));
    }
    return arguments;
}

// korvel.dll by the platform's library search, load getting the program's
// folder: the start as it always was.
void start_beside_program(HWND window)
{
    if (g_window_options.watch) {
        get_module_dir(g_initdata.module_dir);
        std::string dir = path_from_local(g_initdata.module_dir);
        if (watch_startup(window, dir + MODULE_FILE_NAME, dir)) {
            return;
        }
    }
    startup_exchange();
}

// Nothing of the module has been called: its library is released, the
// watch, if any, ends with its copies, and the run ends before the window
// shows.
void refuse_module(const std::string& text)
{
    g_shiori.unload();
    if (watching()) {
        watch_after_close();
    }
    g_given.refused = true;
    tell_user(text);
}

} // namespace

bool parse_window_options(const std::vector<std::string>& arguments, Window_Options& options,
                          std::string& error)
{
    return parse_window_arguments(arguments, false, options, error);
}

bool read_command_line()
{
    g_given = Given_Module();
    std::string error;
    if (parse_window_options(command_line_arguments(), g_window_options, error)) {
        return true;
    }
    tell_user(error + "\n\n" + fill(tr("usage: %s"), {WINDOW_USAGE}));
    return false;
}

bool prepare_given_module()
{
    if (g_window_options.module.empty()) {
        return true;
    }
    g_given.file = absolute_path(g_window_options.module.c_str());
    g_given.dir = directory_of(g_given.file);
    if (path_to_local_exactly(g_given.dir, g_given.load_text)) {
        return true;
    }
    tell_user(fill(tr("The module's folder cannot be handed to the module:\n%s\n\n"
                      "Its name has characters that the system's code page cannot write, and a module "
                      "gets its folder in that code page. Put the module in a folder whose name has "
                      "none of them."),
                   {g_given.dir}));
    return false;
}

bool start_conversation(HWND window)
{
    if (g_window_options.module.empty()) {
        start_beside_program(window);
        return true;
    }
    if (!g_window_options.watch || !watch_startup(window, g_given.file, g_given.dir)) {
        open_conversation(g_given.file.c_str(), g_given.load_text.c_str());
    } else if (watch_waiting()) {
        // Still being written: loaded once it is whole.
        return true;
    }
    if (g_shiori.instance == nullptr) {
        refuse_module(fill(tr("The module cannot be loaded:\n%s\n\n%s"), {g_given.file, g_shiori.library_error}));
        return false;
    }
    // A library that is no SHIORI module was named by mistake: nothing of it
    // has been called.
    std::string missing = missing_entry_points(g_shiori.instance);
    if (!missing.empty()) {
        refuse_module(fill(tr("%s is no SHIORI module: it does not export %s."), {g_given.file, missing}));
        return false;
    }
    return true;
}

bool module_refused()
{
    return g_given.refused;
}

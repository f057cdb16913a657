#include "wine_run.h"

#include "messages.h"
#include "os_services.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

const char* program_name(Windows_Program program)
{
    return program == WINDOWS_WINDOW ? "tarnwhistle" : "tarnwhistle-check";
}

const char* machine_folder(Windows_Machine machine)
{
    return machine == WINDOWS_32 ? "win32" : "win64";
}

void say(Windows_Program program, const std::string& text)
{
    write_for_people(stderr, std::string(program_name(program)) + ": " + text + "\n");
}

std::string folder_of(const std::string& path)
{
    std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

// The Windows program beside this one: in a folder "windows" beside the
// program (the GTK window in its private folder; a build tree), or in the
// package's private folder seen from /usr/bin (the checker).
std::string windows_program_file(Windows_Program program, Windows_Machine machine)
{
    std::string own = own_executable_path();
    if (own.empty()) {
        return std::string();
    }
    const std::string dir = folder_of(own);
    const std::string tail = std::string("windows/") + machine_folder(machine) + "/" + program_name(program) + ".exe";
    for (const std::string& candidate : {dir + "/" + tail, dir + "/../libexec/tarnwhistle/" + tail}) {
        std::string bytes;
        if (read_file(candidate, bytes) && windows_machine_of(bytes) == machine) {
            return candidate;
        }
    }
    return std::string();
}

// Wine's own work before the run (making the prefix, asking it about
// 32-bit programs): a termination signal ends it at once, and then this
// program, as the signal ends it.
void stop_helper(long pid, int)
{
    send_signal(-pid, SIGKILL);
}

Program_End run_helper(const std::string& wine, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment, long limit_ms)
{
    Program_End end = run_program(wine, arguments, environment, stop_helper, true, limit_ms);
    if (end.first_signal != 0) {
        end_by_signal(end.first_signal);
    }
    return end;
}

// How long Wine may take to make a prefix, and to answer a question.
const long PREPARE_LIMIT_MS = 300000;
const long PROBE_LIMIT_MS = 60000;

std::vector<std::string> wine_environment(const std::string& prefix)
{
    std::vector<std::string> environment = {"WINEPREFIX=" + prefix};
    // Wine's own diagnostics are not the run's output; the runtime's
    // installers for .NET and HTML are not needed.
    if (std::getenv("WINEDEBUG") == nullptr) {
        environment.push_back("WINEDEBUG=-all");
    }
    if (std::getenv("WINEDLLOVERRIDES") == nullptr) {
        environment.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    }
    return environment;
}

// The prefix, made on the first run; false, said, when it cannot be.
bool prefix_ready(Windows_Program program, const std::string& wine, const std::string& prefix)
{
    const std::string mark = prefix + "/.tarnwhistle-ready";
    std::string bytes;
    if (read_file(mark, bytes)) {
        return true;
    }
    const std::string data = folder_of(prefix);
    if (!make_folders(data)) {
        say(program, fill(tr("cannot make the folder %s for Wine"), {data}));
        return false;
    }
    // Two first runs at once prepare it once.
    int lock = lock_file(data + "/wine.lock");
    if (read_file(mark, bytes)) {
        unlock_file(lock);
        return true;
    }
    say(program, fill(tr("preparing Wine for Windows modules in %s (once; this first run takes a while)"), {prefix}));
    Program_End end = run_helper(wine, {"wineboot", "--init"}, wine_environment(prefix), PREPARE_LIMIT_MS);
    bool made = !end.timed_out && end.end.kind == RUN_EXITED && end.end.code == 0 && write_file(mark, "");
    unlock_file(lock);
    if (!made) {
        say(program, fill(tr("Wine could not prepare %s; run \"WINEPREFIX=%s wine wineboot\" to see why"),
                          {prefix, prefix}));
    }
    return made;
}

// Whether this Wine runs 32-bit Windows programs: asked of the 32-bit
// checker (which answers --version without a window), once per prefix.
bool runs_32_bit(const std::string& wine, const std::string& prefix, const std::string& checker)
{
    const std::string mark = prefix + "/.tarnwhistle-win32";
    std::string bytes;
    if (read_file(mark, bytes)) {
        return true;
    }
    Program_End end = run_helper(wine, {windows_path_of(checker), "--version"}, wine_environment(prefix),
                                 PROBE_LIMIT_MS);
    return !end.timed_out && end.end.kind == RUN_EXITED && end.end.code == 0 && write_file(mark, "");
}

// Whether a path can be named under Wine: Windows allows no quote, no
// wildcard, no bar, no angle bracket, no colon and no control character in
// a name, and a backslash in a Unix name would split it.
bool nameable_under_wine(const std::string& path)
{
    for (char byte : path) {
        if (static_cast<unsigned char>(byte) < 0x20 || std::string("\\\"<>|*?:").find(byte) != std::string::npos) {
            return false;
        }
    }
    return true;
}

// The loader of 64-bit programs where Wine has one of its own (Debian's
// wine runs its 32-bit loader first when it is there, which hands a 64-bit
// program on to another process that signals do not reach), else wine.
std::string wine_64(const std::string& wine)
{
    std::string own = find_on_path("wine64");
    if (!own.empty()) {
        return own;
    }
    const std::string debian = "/usr/lib/wine/wine64";
    std::string bytes;
    return folder_of(wine) == "/usr/bin" && read_file(debian, bytes) ? debian : wine;
}

// Where the window is asked to end: a file made in this folder.
std::string g_end_folder;

void ask_window_to_end(long, int)
{
    write_file(g_end_folder + "/end", "");
}

void pass_interrupt(long pid, int)
{
    // The Windows program ends on Ctrl+C as it does on Windows; a
    // termination signal is one more way of saying the same.
    send_signal(pid, SIGINT);
}

} // namespace

std::string windows_path_of(const std::string& path)
{
    std::string windows = "Z:" + absolute_path(path.c_str());
    for (char& byte : windows) {
        if (byte == '/') {
            byte = '\\';
        }
    }
    return windows;
}

int run_through_wine(Windows_Program program, Windows_Machine machine, const std::string& module, int argc,
                     char** argv, const std::vector<Path_Argument>& paths, bool watch)
{
    if (machine == WINDOWS_OTHER) {
        say(program, fill(tr("%s is a Windows module for another machine (%s); only modules built for x86 or x86-64 run here"),
                          {module, windows_machine_number(module)}));
        return 2;
    }
    const bool small = machine == WINDOWS_32;
    const std::string install_64 = "sudo apt install wine wine64";
    const std::string install_32 =
        "sudo dpkg --add-architecture i386 && sudo apt update && sudo apt install wine wine32:i386";
    std::string wine = find_on_path("wine");
    if (wine.empty()) {
        say(program, fill(tr("%s is a Windows module; running it needs Wine, which is not installed (not on PATH): %s"),
                          {module, small ? install_32 : install_64}));
        return 2;
    }
    if (!small) {
        wine = wine_64(wine);
    }
    std::string windows_program = windows_program_file(program, machine);
    if (windows_program.empty()) {
        say(program, fill(tr("%s is a Windows module, but the Windows program for it (%s) is missing; it comes "
                             "with the Debian package"),
                          {module, std::string(machine_folder(machine)) + "/" + program_name(program) + ".exe"}));
        return 2;
    }
    std::string data = user_data_folder();
    if (data.empty()) {
        say(program, tr("neither XDG_DATA_HOME nor HOME is set: there is no folder for Wine's prefix"));
        return 2;
    }
    const std::string prefix = data + "/tarnwhistle/wine";
    if (!prefix_ready(program, wine, prefix)) {
        return 2;
    }
    if (small && !runs_32_bit(wine, prefix, windows_program_file(WINDOWS_CHECKER, machine))) {
        say(program, fill(tr("%s is a 32-bit Windows module; running it needs Wine's 32-bit part, which is not "
                             "installed: %s"),
                          {module, install_32}));
        return 2;
    }

    // Named by its Windows path, the program runs in Wine's own process:
    // named by a Unix path, Wine would start it through a helper of its own
    // that signals do not pass.
    std::vector<std::string> arguments = {windows_path_of(windows_program)};
    for (int index = 1; index < argc; ++index) {
        std::string argument = argv[index];
        for (const Path_Argument& path : paths) {
            if (path.index == index && path.from <= argument.size()) {
                std::string named = absolute_path(argument.substr(path.from).c_str());
                if (!nameable_under_wine(named)) {
                    say(program, fill(tr("%s cannot be named under Wine: it holds a character that Windows does not "
                                         "allow in names"),
                                      {named}));
                    return 2;
                }
                argument = argument.substr(0, path.from) + windows_path_of(named);
            }
        }
        arguments.push_back(argument);
    }
    std::vector<std::string> environment = wine_environment(prefix);
    void (*on_signal)(long, int) = pass_interrupt;
    if (program == WINDOWS_WINDOW) {
        g_end_folder = make_moment_folder("tarnwhistle-end-");
        if (!g_end_folder.empty()) {
            environment.push_back("TW_END_FOLDER=" + windows_path_of(g_end_folder));
            on_signal = ask_window_to_end;
        }
    }
    Program_End end = run_program(wine, arguments, environment, on_signal);
    if (!g_end_folder.empty()) {
        remove_tree(g_end_folder);
    }
    if (end.end.kind == RUN_NOT_STARTED) {
        say(program, fill(tr("Wine (%s) could not be started"), {wine}));
        return 2;
    }
    if (end.end.kind == RUN_SIGNALLED) {
        end_by_signal(end.end.code);
    }
    // A checker's run that Ctrl+C cut short ends as the Linux checker's
    // does, by the signal; its watch ends with the last run's exit code.
    if (program == WINDOWS_CHECKER && !watch && end.first_signal != 0) {
        end_by_signal(end.first_signal);
    }
    return end.end.code;
}

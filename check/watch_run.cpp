// The watch: the conversation, then again after every change that the
// author makes in the module's folder (or the folders under it), each run in
// a fresh process of this program, so that the module is loaded anew and a
// crash or a hang ends only that run.

#include "activity_record.h"
#include "call_record.h"
#include "check_run.h"
#include "messages.h"
#include "os_services.h"
#include "exchanges.h"
#include "junit_report.h"
#include "module_watch.h"
#include "platform.h"
#include "readable_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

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
            names += (names.size() > 1 ? "," : "") + json_utf8(name);
        }
        return "{\"type\":\"watch\",\"run\":" + std::to_string(run) + ",\"time\":\"" + local_time() +
               "\",\"changed\":" + names + "]}\n";
    }
    if (changed.empty()) {
        return fill(tr("== %s run %s: the first\n"), {local_time(), std::to_string(run)});
    }
    std::string names;
    for (const std::string& name : changed) {
        names += " " + readable_utf8(name);
    }
    return fill(tr("== %s run %s, changed:%s\n"), {local_time(), std::to_string(run), names});
}

// What the watch waits for, said once.
void say_waiting(const Check_Options& options)
{
    std::string waiting;
    if (module_watch_tell_waiting(waiting) && !options.json) {
        write_for_people(stdout, fill(tr("== %s; the run starts once it is whole\n"), {waiting}));
        std::fflush(stdout);
    }
}

bool wait_for_change(const Check_Options& options, const std::string& shown_dir);

// Waits for an author's change and then for the quiet time; false when
// interrupted. The folder going and coming back is told once each.
bool wait_for_change(const Check_Options& options, const std::string& shown_dir)
{
    for (;;) {
        int event = module_watch_take();
        if (event == FOLDER_GONE && !options.json) {
            write_for_people(stdout, fill(tr("== %s is gone; waiting for it to come back (Ctrl+C ends)\n"), {shown_dir}));
            std::fflush(stdout);
        } else if (event == FOLDER_BACK && !options.json) {
            write_for_people(stdout, fill(tr("== %s is back; watching it again\n"), {shown_dir}));
            std::fflush(stdout);
        }
        unsigned long long now = monotonic_ms();
        if (module_watch_due(now)) {
            std::string waiting;
            if (module_watch_files_whole(waiting)) {
                return true;
            }
            // Not whole yet: no run on a file that is still being written.
            module_watch_wait_until_whole(waiting);
            say_waiting(options);
            continue;
        }
        if (!folder_watch_wait(module_watch_wait_ms(now))) {
            return false;
        }
    }
}

} // namespace

int run_watch(const Check_Options& options, const std::vector<std::string>& program_arguments)
{
    std::vector<std::string> arguments;
    for (const std::string& argument : program_arguments) {
        if (argument != "--watch") {
            arguments.push_back(argument);
        }
    }
    std::string module = absolute_path(options.module.c_str());
    std::string dir = directory_of(module);
    std::string error;
    if (!options.junit.empty()) {
        // Each run writes the report anew; that it can be written is known
        // before the first.
        std::intptr_t report = open_junit_file(options.junit);
        if (report == -1) {
            return 2;
        }
        close_report_file(report);
    }
    catch_interrupt();
    if (!module_watch_start(module, dir.empty() ? "." : dir, error)) {
        write_for_people(stderr, fill(tr("tarnwhistle-check: cannot watch \"%s\": %s\n"),
                                      {readable_utf8(dir), error}));
        return 2;
    }
    if (!options.junit.empty()) {
        // The report may lie in the module's folder: the runs' writes to it
        // start no run.
        module_watch_ignore(absolute_path(options.junit.c_str()));
    }
    // The folder as the watch names it, for people.
    const std::string shown_dir = readable_utf8(g_module_watch.dir);
    if (folder_watch_incomplete()) {
        write_for_people(stderr, fill(tr("tarnwhistle-check: not every folder under %s can be watched (too "
                                         "many folders, or the system's limit on watches): changes there start "
                                         "no run\n"),
                                      {shown_dir}));
    }
    bool terminal = output_is_terminal();
    int last = -1;
    std::vector<std::string> changed;
    for (int run = 1;; ++run) {
        if (terminal && !options.json) {
            clear_terminal();
        }
        // The run loads a copy, checked to be whole, never the module file,
        // which a writer may be making anew at this moment.
        std::string copy_dir;
        std::string file;
        std::string waiting;
        if (!module_watch_copy(copy_dir, file, waiting)) {
            // The copy was not whole (the module file changed as it was
            // copied): the quiet time and the files whole again first.
            module_watch_wait_until_whole(waiting);
            say_waiting(options);
            if (!wait_for_change(options, shown_dir)) {
                break;
            }
            --run;
            continue;
        }
        set_environment(WATCH_LOAD_VARIABLE, file);
        // Each run writes the spans of its calls to a record of its own,
        // which every run of this program that watches the folder reads:
        // what the module writes in its folder during a call, or as its
        // process ends, is its own and starts no other run; what the author
        // changes meanwhile does.
        std::string record = activity_record_new_file();
        std::intptr_t kept = activity_record_keep(record);
        set_environment(WATCH_CALLS_VARIABLE, record);
        if (options.json) {
            write_for_programs(stdout, run_head(options, run, changed));
        } else {
            write_for_people(stdout, run_head(options, run, changed));
        }
        std::fflush(stdout);
        g_module_watch.since_load.clear();
        g_module_watch.waiting.clear();
        Run_End end = run_self(arguments);
        if (!copy_dir.empty()) {
            remove_tree(copy_dir);
        }
        // The run's process has ended: so has whatever span it left open (a
        // call that crashed or hung, the process's end).
        activity_record_close(record, kept);
        module_watch_take();
        if (!NOTICES_COME_LATE) {
            // Every notice of the run's time has been taken: what comes
            // from now on is the author's, whatever its write time.
            activity_record_set_aside(record);
        }
        if (interrupted() || end.kind == RUN_INTERRUPTED) {
            break;
        }
        std::string how;
        if (end.kind == RUN_EXITED) {
            last = end.code;
            how = fill(tr("== run %s ended with exit code %s; watching %s (Ctrl+C ends)\n"),
                       {std::to_string(run), std::to_string(end.code), shown_dir});
        } else if (end.kind == RUN_SIGNALLED) {
            // As a shell counts it.
            last = 128 + end.code;
            how = fill(tr("== run %s ended by the signal %s; watching %s (Ctrl+C ends)\n"),
                       {std::to_string(run), signal_name(end.code), shown_dir});
        } else {
            last = 2;
            how = fill(tr("== run %s ended before it began: this program could not be started again; "
                          "watching %s (Ctrl+C ends)\n"),
                       {std::to_string(run), shown_dir});
        }
        if (!options.json) {
            write_for_people(stdout, how);
        }
        std::fflush(stdout);
        if (!wait_for_change(options, shown_dir)) {
            break;
        }
        changed = module_watch_take_reload();
    }
    module_watch_end();
    std::fflush(stdout);
    return last < 0 ? 130 : last;
}

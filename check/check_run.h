// The checker's run: the program's conversation with one module, watched
// call by call.
#pragma once

#include "call_record.h"
#include "check_options.h"
#include "shiori_module.h"

#include <string>
#include <vector>

// The environment variable through which the watch hands each run the file
// of the watch's record that the run writes the spans of its calls to.
extern const char WATCH_CALLS_VARIABLE[];
// Under the watch: the file a run loads, a checked copy of the module.
extern const char WATCH_LOAD_VARIABLE[];

// Runs the conversation and writes the report to standard output. The exit
// code: 0 with no breach, 1 with one or more. A call that faults or does not
// return ends the process from inside it, with 3 or 4.
int run_check(const Check_Options& options);

// A new record for the call that the watcher is about to see.
void start_call_record(const Shiori_Call& step, int index, Call_Record& call);

// What the guard writes should a call fault or hang: the call's report, then
// the summary that ends the run. Kept until the guard is disarmed.
struct Guard_Texts {
    std::string crash_head;
    std::string crash_tail;
    std::string timeout_text;
};

// Fills the texts for the call and arms the guard with them. text_prefix
// goes before the call in the transcript ("cycle 2, "), json_fields at the
// head of its JSON object ("\"cycle\":2,"); ending gives the summary that
// ends the run with the exit code 3 (a crash) or 4 (a hang).
void arm_call_guard(Guard_Texts& texts, const Call_Record& call, const Check_Options& options,
                    const std::string& text_prefix, const std::string& json_fields,
                    std::string (*ending)(const Call_Record& call, int exit_code));

// The findings of a call, from what the watcher saw right after it.
// load_error is the system's reason when the library did not load.
void examine_call(const Shiori_Call& step, Call_Record& call, const std::string& load_error);

// The event a request is for, from its own text ("GET Version" for the
// version request).
std::string request_label(const std::string& request);

// Fills in the module's absolute path and the directory text handed to
// load, and writes the transcript's head unless the output is JSON.
void begin_report(const Check_Options& options, Check_Summary& summary);


// The long modes: the soak, the reload cycles, and the watch, which runs the
// program again (with the other arguments) for every change.
int run_soak(const Check_Options& options);
int run_reload(const Check_Options& options);
// arguments: the program's own, its name not among them.
int run_watch(const Check_Options& options, const std::vector<std::string>& arguments);

#include "check_run.h"
#include "activity_record.h"

#include "answer_rules.h"
#include "call_record.h"
#include "junit_report.h"
#include "os_services.h"
#include "clock.h"
#include "exchanges.h"
#include "platform.h"
#include "readable_text.h"
#include "shiori_event.h"
#include "shiori_module.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

struct Check_Run {
    Check_Options options;
    Check_Summary summary;
    Call_Record call;
    std::chrono::steady_clock::time_point started;
    Guard_Texts guard;
    // Under the watch: the spans of the calls go to the watch's record.
    bool recording;
    // --junit: the report for CI.
    Junit_Report junit;
};

Check_Run g_run;

void write_text(const std::string& text)
{
    if (g_run.options.json) {
        write_for_programs(stdout, text);
    } else {
        write_for_people(stdout, text);
    }
}

} // namespace

// The event a request is for, from its own text.
std::string request_label(const std::string& request)
{
    const std::string event = std::string("\r\n") + EVENT_HEADER;
    std::size_t at = request.find(event);
    if (at != std::string::npos) {
        std::size_t start = at + event.size();
        return request.substr(start, request.find("\r\n", start) - start);
    }
    std::size_t line_end = request.find(" SHIORI/");
    return request.substr(0, line_end);
}

namespace {

std::string run_ending(const Call_Record& call, int exit_code)
{
    Check_Summary counted = g_run.summary;
    counted.calls = call.index;
    std::string number = std::to_string(call.index);
    Both_Texts end = exit_code == 3 ? both("the module crashed in call #%s", {number})
                                    : both("the module hung in call #%s", {number});
    return g_run.options.json ? json_summary(counted, exit_code, end.english)
                              : text_summary(counted, exit_code, end.local);
}

void before_call(const Shiori_Call& step)
{
    Call_Record& call = g_run.call;
    start_call_record(step, g_run.summary.calls + 1, call);
    if (step.step == STEP_LIBRARY) {
        call.label = g_run.summary.module; // also when a copy of it is loaded
    }
    arm_call_guard(g_run.guard, call, g_run.options, std::string(), std::string(), run_ending);
    junit_arm(g_run.junit, call, g_run.options.timeout_ms);
    // The blocks the module makes in this call, with the sizes it asks for:
    // its answer among them.
    block_sizes_keep(true);
    if (g_run.recording) {
        // The call's start is on disk before the module runs: a call that
        // crashes or hangs still has its span, open until the watch ends it
        // with the run.
        activity_began();
    }
    g_run.started = std::chrono::steady_clock::now();
}

void read_answer_block(const Shiori_Call& step, Call_Record& call)
{
    call.length = step.length;
    if (step.answer == nullptr) {
        call.answer_null = true;
        add_finding(call.findings, "null-answer", SEVERITY_BREACH,
                    both("The module answered with a null handle."));
        return;
    }
    // An answer in a block the module freed in the call (the request's): the
    // program's release of it frees it twice, which the C library ends with
    // SIGABRT. It ends the same way here, whatever has become of the memory
    // since.
    if (block_freed_in_call(step.answer)) {
        std::abort();
    }
    // The size the module asked for where it is known; else the block's size
    // as the heap tells it, which can be more.
    std::size_t asked = 0;
    bool exact = block_size_asked(step.answer, asked);
    call.block_size = exact ? asked : GlobalSize(step.answer);
    if (step.length < 0) {
        add_finding(call.findings, "negative-length", SEVERITY_BREACH,
                    both("The module reported a negative length, %s.", {std::to_string(step.length)}));
        return;
    }
    std::size_t count = static_cast<std::size_t>(step.length);
    if (count > call.block_size) {
        add_finding(call.findings, "length-beyond-block", SEVERITY_BREACH,
                    both("The module reported %s bytes but its block holds %s; the program reads only the block.",
                         {std::to_string(step.length), std::to_string(call.block_size)}));
        count = call.block_size;
    }
    const char* bytes = static_cast<const char*>(GlobalLock(step.answer));
    if (bytes != nullptr && count > 0) {
        call.answer.assign(bytes, count);
    }
    // Where only the allocator's usable size is known, a length beyond the
    // block the module made can hide inside it: an answer ends at its first
    // empty line, and what the length reports after that may be stale heap
    // bytes, or the module's own. Which cannot be told: a warning.
    std::size_t text_end = call.answer.find("\r\n\r\n");
    if (!exact && count == static_cast<std::size_t>(step.length) && text_end != std::string::npos &&
        text_end + 4 < count) {
        add_finding(call.findings, "length-past-answer", SEVERITY_WARNING,
                    both("The module reported %s bytes but its answer ends with its empty line after %s; "
                         "the block's size here (%s) is the allocator's usable size, so whether the bytes "
                         "after the answer are the module's cannot be told.",
                         {std::to_string(step.length), std::to_string(text_end + 4),
                          std::to_string(call.block_size)}));
    }
    check_answer(call.answer, call.sentence_request, call.findings);
}

void check_library(const Shiori_Call& step, Call_Record& call, const std::string& load_error)
{
    if (step.result != 1) {
        add_finding(call.findings, "cannot-load", SEVERITY_BREACH,
                    both("The file cannot be loaded: %s", {load_error}));
        return;
    }
    for (const char* name : SHIORI_ENTRY_POINT_NAMES) {
        if (GetProcAddress(g_shiori.instance, name) == nullptr) {
            add_finding(call.findings, "missing-export", SEVERITY_BREACH,
                        both("The module does not export \"%s\"; the program loads no module without all three exports.",
                             {name}));
        }
    }
}

} // namespace

void arm_call_guard(Guard_Texts& texts, const Call_Record& call, const Check_Options& options,
                    const std::string& text_prefix, const std::string& json_fields,
                    std::string (*ending)(const Call_Record& call, int exit_code))
{
    if (options.json) {
        // Each JSON text starts with "{": the fields go right after it.
        texts.crash_head = "{" + json_fields + json_crash_head(call).substr(1);
        texts.crash_tail = json_crash_tail(call) + ending(call, 3);
        texts.timeout_text = "{" + json_fields + json_timeout(call, options.timeout_ms).substr(1) +
                             ending(call, 4);
    } else {
        texts.crash_head = in_people_encoding(text_prefix + text_crash_head(call));
        texts.crash_tail = in_people_encoding(".\n" + ending(call, 3));
        texts.timeout_text = in_people_encoding(text_prefix + text_timeout(call, options.timeout_ms) + ending(call, 4));
    }
    guard_fault_names(options.json ? nullptr : tr);
    guard_arm(texts.crash_head, texts.crash_tail, texts.timeout_text, options.timeout_ms);
}

void examine_call(const Shiori_Call& step, Call_Record& call, const std::string& load_error)
{
    call.result = step.result;
    if (step.step == STEP_LIBRARY) {
        check_library(step, call, load_error);
    } else if (step.step == STEP_LOAD && step.result != 1) {
        add_finding(call.findings, "load-not-1", SEVERITY_BREACH,
                    both("load answered %s instead of 1; the program goes on, but the module said it failed.",
                         {std::to_string(step.result)}));
    } else if (step.step == STEP_REQUEST) {
        read_answer_block(step, call);
    }
}

void start_call_record(const Shiori_Call& step, int index, Call_Record& call)
{
    call = Call_Record();
    call.index = index;
    call.step = step.step;
    if (step.text != nullptr) {
        call.sent.assign(step.text, step.text_length);
    }
    if (step.step == STEP_LIBRARY) {
        call.label = call.sent;
    } else if (step.step == STEP_REQUEST) {
        call.label = request_label(call.sent);
        const std::string sentence_request = SENTENCE_REQUEST;
        call.sentence_request = call.sent.compare(0, sentence_request.size(), sentence_request) == 0;
    }
}

namespace {

// Right after the module's code: the call is timed and its answer examined
// (sized and copied) while the guard is still armed.
void after_call(const Shiori_Call& step)
{
    auto ended = std::chrono::steady_clock::now();
    std::string load_error;
    if (step.step == STEP_LIBRARY && step.result != 1) {
        load_error = g_shiori.library_error;
    }
    Call_Record& call = g_run.call;
    call.microseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(ended - g_run.started).count();
    examine_call(step, call, load_error);
    block_sizes_keep(false);
    const unsigned long long slow_us = g_run.options.slow_ms * 1000ull;
    if (call.microseconds > 0 && static_cast<unsigned long long>(call.microseconds) > slow_us) {
        add_finding(call.findings, "slow-call", SEVERITY_WARNING,
                    both("The call took %s ms, more than %s ms.",
                         {std::to_string(call.microseconds / 1000), std::to_string(g_run.options.slow_ms)}));
    }
}

// The program is done with the module's answer (released): the call is
// reported.
void done_call(const Shiori_Call&)
{
    guard_disarm();
    if (g_run.recording) {
        activity_ended();
    }
    Call_Record& call = g_run.call;
    g_run.summary.calls = call.index;
    for (const Finding& finding : call.findings) {
        ++(finding.severity == SEVERITY_BREACH ? g_run.summary.breaches : g_run.summary.warnings);
    }
    junit_add(g_run.junit, call);
    // Each call shows as soon as it is done: a run is watched as it goes.
    write_text(g_run.options.json ? json_call(call) : text_call(call));
    std::fflush(stdout);
}

} // namespace

void begin_report(const Check_Options& options, Check_Summary& summary)
{
    // The module's path as the program keeps paths; load's text in the local
    // form, as modules expect it.
    summary.module = absolute_path(options.module.c_str());
    summary.dir = path_to_local(options.dir_given ? options.dir : directory_of(summary.module));
    if (!options.json) {
        write_text(text_header(summary));
    }
}

const char WATCH_CALLS_VARIABLE[] = "TW_WATCH_CALLS";
const char WATCH_LOAD_VARIABLE[] = "TW_WATCH_LOAD";

int run_check(const Check_Options& options)
{
    g_run.options = options;
    if (!options.junit.empty()) {
        // Before anything is said or called: a report that cannot be written
        // is bad usage.
        g_run.junit.file = open_junit_file(options.junit);
        if (g_run.junit.file == -1) {
            return 2;
        }
    }
    const std::string record = environment_path(WATCH_CALLS_VARIABLE);
    g_run.recording = !record.empty();
    if (g_run.recording) {
        activity_record_use(record);
    }
    begin_report(options, g_run.summary);
    junit_begin(g_run.junit, g_run.summary);

    g_shiori_watcher = Shiori_Watcher{before_call, after_call, done_call};
    std::string sentence;
    // Under the watch the run loads the watch's checked copy of the module.
    const std::string copy = environment_path(WATCH_LOAD_VARIABLE);
    const std::string file = !copy.empty() ? copy : g_run.summary.module;
    open_conversation(file.c_str(), g_run.summary.dir.c_str());
    for (unsigned long tick = 0; tick < options.ticks; ++tick) {
        if (tick > 0 && options.interval_ms > 0) {
            wait_milliseconds(options.interval_ms);
        }
        second_change(sentence);
    }
    shutdown_exchange();
    g_shiori_watcher = Shiori_Watcher{nullptr, nullptr, nullptr};
    if (g_run.recording && library_still_loaded(file)) {
        // The library stays mapped after its release: what the module does
        // at the process's end (its destructors) is its own too, and the
        // span ends with the process.
        activity_began();
    }

    int exit_code = g_run.summary.breaches > 0 ? 1 : 0;
    if (!junit_finish(g_run.junit)) {
        write_for_people(stderr, fill(tr("tarnwhistle-check: the JUnit report \"%s\" could not be written whole\n"),
                                      {readable_utf8(options.junit)}));
        exit_code = 2;
    }
    Both_Texts end = g_run.summary.breaches == 0 ? both("no breach") : both("the module breaks the contract");
    write_text(options.json ? json_summary(g_run.summary, exit_code, end.english)
                            : text_summary(g_run.summary, exit_code, end.local));
    std::fflush(stdout);
    return exit_code;
}

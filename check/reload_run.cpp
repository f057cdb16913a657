// The reload cycles: in one process, again and again, load the library, the
// start of the conversation, one OnSecondChange, its end and the release;
// then whether later cycles answer in another kind than the first, and
// whether memory keeps growing from cycle to cycle.

#include "call_record.h"
#include "check_run.h"
#include "os_services.h"
#include "clock.h"
#include "exchanges.h"
#include "long_run.h"
#include "platform.h"
#include "shiori_event.h"

#include <cstdio>

namespace {

// Memory keeps growing when a cycle adds more than 1 KiB (and 64 KiB over
// the cycles fitted): what a module loses on every load.
const double GROWTH_THRESHOLD_PER_CYCLE = 1024;

// The run's state lives in one global because the watcher's callbacks receive only the step.
// run_reload sets options and drives cycle. For each call, before_call, after_call and done_call
// work in that order on call, guard, tally and kinds.
struct Reload {
    Check_Options options;
    Check_Summary summary;
    // Counts from 1. compare_with_first takes cycle 1 as the reference.
    unsigned long cycle;
    Call_Record call;
    Guard_Texts guard;
    Finding_Tally tally;
    // The kind of each answer in the cycle: its status and whether it
    // carries a sentence, one text per request.
    std::vector<Both_Texts> kinds;
    // The kinds of cycle 1, which every later cycle is compared with.
    std::vector<Both_Texts> first_kinds;
    // Set by the first difference. After that no cycle is compared again, so there is at most one
    // reload-differs finding.
    bool differs_seen;
    // One sample per cycle, at the cycle number, taken after that cycle's release.
    std::vector<Memory_Sample> samples;
};

Reload g_reload;

// The JSON line the guard prints when a call ends the run. Exit code 3 is reported as a crash and
// any other code as a hang.
std::string json_end(int exit_code, unsigned long cycle)
{
    return "{\"type\":\"summary\",\"mode\":\"reload\",\"cycle\":" + std::to_string(cycle) +
           ",\"exit_code\":" + std::to_string(exit_code) + ",\"end\":\"the module " +
           (exit_code == 3 ? "crashed" : "hung") + " in cycle " + std::to_string(cycle) + "\"}\n";
}

// Handed to the guard as the run's ending. The call in progress has index summary.calls + 1 and is
// not counted yet, so setting calls to its index includes it in the text summary.
std::string reload_ending(const Call_Record& call, int exit_code)
{
    if (g_reload.options.json) {
        return json_end(exit_code, g_reload.cycle);
    }
    Check_Summary counted = g_reload.summary;
    counted.calls = call.index;
    std::string cycle = std::to_string(g_reload.cycle);
    return text_summary(counted, exit_code,
                        exit_code == 3 ? fill(tr("the module crashed in cycle %s"), {cycle})
                                       : fill(tr("the module hung in cycle %s"), {cycle}));
}

void before_call(const Shiori_Call& step)
{
    // The index is one past the calls done, because done_call raises the count only after a call.
    start_call_record(step, g_reload.summary.calls + 1, g_reload.call);
    std::string cycle = std::to_string(g_reload.cycle);
    // The guard gets the cycle twice: as a prefix for the text report and as a field fragment for
    // JSON.
    arm_call_guard(g_reload.guard, g_reload.call, g_reload.options, fill(tr("cycle %s, "), {cycle}),
                   "\"cycle\":" + cycle + ",", reload_ending);
}

// "OnTwOpen: 200, a sentence": what a later cycle must answer alike.
Both_Texts kind_of(const Call_Record& call)
{
    // A null handle is a kind of its own and is checked before any answer text is read.
    if (call.answer_null) {
        return both("%s: a null handle", {call.label});
    }
    // The status line is the answer up to the first CRLF. The code is the three characters after
    // its first space, so "SHIORI/3.0 200 OK" gives 200.
    std::string status = call.answer.substr(0, call.answer.find("\r\n"));
    std::size_t space = status.find(' ');
    if (space == std::string::npos) {
        return sentence_of(call.answer).empty() ? both("%s: no status, no sentence", {call.label})
                                                : both("%s: no status, a sentence", {call.label});
    }
    std::string code = status.substr(space + 1, 3);
    return sentence_of(call.answer).empty() ? both("%s: %s, no sentence", {call.label, code})
                                            : both("%s: %s, a sentence", {call.label, code});
}

// The answer is examined while the guard is still armed; the call counts
// once the program is done with it.
void after_call(const Shiori_Call& step)
{
    std::string load_error;
    // Only a library step that did not return 1 passes the library's error on to examine_call.
    if (step.step == STEP_LIBRARY && step.result != 1) {
        load_error = g_shiori.library_error;
    }
    examine_call(step, g_reload.call, load_error);
}

void done_call(const Shiori_Call& step)
{
    // The guard is disarmed first, so the bookkeeping below is not watched as part of the call.
    guard_disarm();
    Call_Record& call = g_reload.call;
    std::string head = "#" + std::to_string(call.index) + " " + step_name(call.step);
    if (!call.label.empty()) {
        head += " " + call.label;
    }
    // The tally keeps this as the first call: the cycle, then "#" with the index, the step name
    // and the label, if there is one.
    g_reload.tally.add(call.findings, both("cycle %s, %s", {std::to_string(g_reload.cycle), head}));
    // Requests are recorded through kind_of, and load and library steps by their numeric result,
    // with the same text in both languages. Other steps add no kind and are not compared.
    if (step.step == STEP_REQUEST) {
        g_reload.kinds.push_back(kind_of(call));
    } else if (step.step == STEP_LOAD || step.step == STEP_LIBRARY) {
        std::string kind = std::string(step_name(step.step)) + ": " + std::to_string(step.result);
        g_reload.kinds.push_back(Both_Texts{kind, kind});
    }
    // Counting last keeps summary.calls equal to the calls finished, which before_call and
    // reload_ending depend on.
    ++g_reload.summary.calls;
}

void compare_with_first()
{
    if (g_reload.cycle == 1) {
        g_reload.first_kinds = g_reload.kinds;
        return;
    }
    if (g_reload.differs_seen) {
        return;
    }
    // The first answer whose kind differs from the first cycle's.
    const std::vector<Both_Texts>& was = g_reload.first_kinds;
    const std::vector<Both_Texts>& is = g_reload.kinds;
    const Both_Texts nothing = both("nothing");
    // Walks the longer of the two lists, and a missing entry reads as "nothing". A cycle with
    // fewer answers therefore differs at the first one it lacks. Only the English texts are
    // compared, so the user's language plays no part.
    for (std::size_t i = 0; i < is.size() || i < was.size(); ++i) {
        const Both_Texts& first = i < was.size() ? was[i] : nothing;
        const Both_Texts& now = i < is.size() ? is[i] : nothing;
        if (first.english == now.english) {
            continue;
        }
        g_reload.differs_seen = true;
        std::string number = std::to_string(g_reload.cycle);
        Both_Texts cycle{number, number};
        g_reload.tally.add_one(make_finding("reload-differs", SEVERITY_BREACH,
                                            both_of("Cycle %s answers in another kind than the first: %s where the "
                                                    "first cycle had %s.",
                                                    {cycle, now, first})),
                               both("cycle %s", {number}));
        return;
    }
}

} // namespace

int run_reload(const Check_Options& options)
{
    g_reload.options = options;
    begin_report(options, g_reload.summary);
    g_shiori_watcher = Shiori_Watcher{before_call, after_call, done_call};
    std::string sentence;
    // options.reload is the number of cycles. At 0 no cycle runs, the samples stay empty and both
    // memory figures report 0.
    for (g_reload.cycle = 1; g_reload.cycle <= options.reload; ++g_reload.cycle) {
        g_reload.kinds.clear();
        // Module and event state are reset at the start of each cycle, so no cycle starts from the
        // previous cycle's state.
        g_shiori = Shiori_Module();
        g_event = Shiori_Event();
        open_conversation(g_reload.summary.module.c_str(), g_reload.summary.dir.c_str());
        second_change(sentence);
        shutdown_exchange();
        // Compared after the release, once the cycle's whole list of kinds is known.
        compare_with_first();
        // Memory is read after the module's release, so whatever a cycle does not give back builds
        // up across the samples.
        g_reload.samples.push_back(Memory_Sample{static_cast<double>(g_reload.cycle),
                                                 static_cast<double>(process_memory_bytes())});
    }
    g_shiori_watcher = Shiori_Watcher{nullptr, nullptr, nullptr};

    unsigned long cycles = options.reload;
    // The first cycles are left out of the fit: the loader's and the C
    // runtime's own first-time work settle there. With too few cycles after
    // them, one step of the allocator's would pass for a trend.
    double from = static_cast<double>(RELOAD_SETTLING_CYCLES + 1);
    // The fit starts at cycle 4, and at least 11 cycles are needed, which leaves 8 samples to fit.
    // With fewer cycles, growth stays 0 and the report says it was not measured.
    bool measured = cycles >= RELOAD_MEASURED_CYCLES;
    double growth = measured ? fitted_growth(g_reload.samples, from) : 0;
    // At 11 cycles the span is 7, so growth under about 9363 bytes a cycle stays below the 64 KiB
    // floor even though it is above 1 KiB.
    if (measured &&
        keeps_growing(g_reload.samples, from, static_cast<double>(cycles), GROWTH_THRESHOLD_PER_CYCLE)) {
        // The finding has an empty call, so the text report shows no "first in" for it.
        g_reload.tally.add_one(make_finding("reload-growth", SEVERITY_BREACH,
                                            both_of("The process's memory kept growing from cycle to cycle, by %s "
                                                    "a cycle (a breach above 1 KiB a cycle).",
                                                    {bytes_both(growth)})),
                               Both_Texts());
    }
    g_reload.summary.breaches = g_reload.tally.breaches();
    g_reload.summary.warnings = g_reload.tally.warnings();
    // Breaches give 1 and warnings alone give 0. Crashes and hangs end the run through
    // reload_ending instead.
    int exit_code = g_reload.summary.breaches > 0 ? 1 : 0;
    Both_Texts end = exit_code == 0 ? both("no breach") : both("the module breaks the contract");
    // The first sample is taken after cycle 1, which is why the reports say "after the first
    // cycle".
    double first = g_reload.samples.empty() ? 0 : g_reload.samples.front().bytes;
    double last = g_reload.samples.empty() ? 0 : g_reload.samples.back().bytes;
    if (options.json) {
        // The memory object holds either the measured growth or the not-measured fragment. Both
        // are written without braces so that they sit inside it.
        std::string json = "{\"type\":\"summary\",\"mode\":\"reload\",\"module\":" +
                           json_path(g_reload.summary.module) + ",\"cycles\":" + std::to_string(cycles) +
                           ",\"calls\":" + std::to_string(g_reload.summary.calls) +
                           ",\"memory\":{\"kind\":\"" + PROCESS_MEMORY_KIND +
                           "\",\"after_first_cycle\":" + json_number(first) + ",\"end\":" + json_number(last) +
                           "," + (measured ? "\"measured\":true,\"growth_per_cycle\":" + json_number(growth)
                                           : json_not_measured(cycles, RELOAD_MEASURED_CYCLES, true)) +
                           ",\"settling_cycles\":" + std::to_string(RELOAD_SETTLING_CYCLES) + "}" +
                           ",\"findings\":" + json_findings(g_reload.tally) +
                           ",\"breaches\":" + std::to_string(g_reload.summary.breaches) +
                           ",\"warnings\":" + std::to_string(g_reload.summary.warnings) +
                           ",\"exit_code\":" + std::to_string(exit_code) + ",\"end\":\"" + end.english + "\"}\n";
        write_for_programs(stdout, json);
    } else {
        std::string report = fill(tr("reload: %s cycles of load, GET Version, OnTwOpen, OnSecondChange, OnTwClose, "
                                     "unload and release\n"),
                                  {std::to_string(cycles)});
        if (measured) {
            report += fill(tr("memory (%s): after the first cycle %s, at the end %s; growth per cycle after the "
                              "first %s %s\n"),
                           {tr(PROCESS_MEMORY_KIND), bytes_text(first), bytes_text(last),
                            std::to_string(RELOAD_SETTLING_CYCLES), bytes_text(growth)});
        } else {
            report += fill(tr("memory (%s): after the first cycle %s, at the end %s; growth %s\n"),
                           {tr(PROCESS_MEMORY_KIND), bytes_text(first), bytes_text(last),
                            not_measured(cycles, RELOAD_MEASURED_CYCLES, true).local});
        }
        report += text_findings(g_reload.tally);
        report += text_summary(g_reload.summary, exit_code, end.local);
        write_for_people(stdout, report);
    }
    std::fflush(stdout);
    return exit_code;
}

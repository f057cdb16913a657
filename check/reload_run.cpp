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

struct Reload {
    Check_Options options;
    Check_Summary summary;
    unsigned long cycle;
    Call_Record call;
    Guard_Texts guard;
    Finding_Tally tally;
    // The kind of each answer in the cycle: its status and whether it
    // carries a sentence, one text per request.
    std::vector<std::string> kinds;
    std::vector<std::string> first_kinds;
    bool differs_seen;
    std::vector<Memory_Sample> samples;
};

Reload g_reload;

std::string json_end(int exit_code, unsigned long cycle)
{
    return "{\"type\":\"summary\",\"mode\":\"reload\",\"cycle\":" + std::to_string(cycle) +
           ",\"exit_code\":" + std::to_string(exit_code) + ",\"end\":\"the module " +
           (exit_code == 3 ? "crashed" : "hung") + " in cycle " + std::to_string(cycle) + "\"}\n";
}

std::string reload_ending(const Call_Record& call, int exit_code)
{
    if (g_reload.options.json) {
        return json_end(exit_code, g_reload.cycle);
    }
    Check_Summary counted = g_reload.summary;
    counted.calls = call.index;
    return text_summary(counted, exit_code,
                        std::string(exit_code == 3 ? "the module crashed" : "the module hung") +
                            " in cycle " + std::to_string(g_reload.cycle));
}

void before_call(const Shiori_Call& step)
{
    start_call_record(step, g_reload.summary.calls + 1, g_reload.call);
    std::string cycle = std::to_string(g_reload.cycle);
    arm_call_guard(g_reload.guard, g_reload.call, g_reload.options, "cycle " + cycle + ", ",
                   "\"cycle\":" + cycle + ",", reload_ending);
}

// "200 with a sentence": what a later cycle must answer alike.
std::string kind_of(const Call_Record& call)
{
    if (call.answer_null) {
        return call.label + ": a null handle";
    }
    std::string status = call.answer.substr(0, call.answer.find("\r\n"));
    std::size_t space = status.find(' ');
    std::string code = space == std::string::npos ? std::string("no status") : status.substr(space + 1, 3);
    return call.label + ": " + code + (sentence_of(call.answer).empty() ? ", no sentence" : ", a sentence");
}

// The answer is examined while the guard is still armed; the call counts
// once the program is done with it.
void after_call(const Shiori_Call& step)
{
    std::string load_error;
    if (step.step == STEP_LIBRARY && step.result != 1) {
        load_error = library_load_error();
    }
    examine_call(step, g_reload.call, load_error);
}

void done_call(const Shiori_Call& step)
{
    guard_disarm();
    Call_Record& call = g_reload.call;
    std::string head = "cycle " + std::to_string(g_reload.cycle) + ", #" + std::to_string(call.index) +
                       " " + step_name(call.step);
    if (!call.label.empty()) {
        head += " " + call.label;
    }
    g_reload.tally.add(call.findings, head);
    if (step.step == STEP_REQUEST) {
        g_reload.kinds.push_back(kind_of(call));
    } else if (step.step == STEP_LOAD || step.step == STEP_LIBRARY) {
        g_reload.kinds.push_back(std::string(step_name(step.step)) + ": " + std::to_string(step.result));
    }
    ++g_reload.summary.calls;
}

void compare_with_first()
{
    if (g_reload.cycle == 1) {
        g_reload.first_kinds = g_reload.kinds;
        return;
    }
    if (g_reload.differs_seen || g_reload.kinds == g_reload.first_kinds) {
        return;
    }
    g_reload.differs_seen = true;
    std::string first;
    std::string now;
    for (std::size_t i = 0; i < g_reload.kinds.size() || i < g_reload.first_kinds.size(); ++i) {
        std::string a = i < g_reload.first_kinds.size() ? g_reload.first_kinds[i] : "nothing";
        std::string b = i < g_reload.kinds.size() ? g_reload.kinds[i] : "nothing";
        if (a != b) {
            first = a;
            now = b;
            break;
        }
    }
    g_reload.tally.add_one(Finding{"reload-differs", SEVERITY_BREACH,
                                   "Cycle " + std::to_string(g_reload.cycle) +
                                       " answers in another kind than the first: " + now +
                                       " where the first cycle had " + first + "."},
                           "cycle " + std::to_string(g_reload.cycle));
}

} // namespace

int run_reload(const Check_Options& options)
{
    g_reload.options = options;
    begin_report(options, g_reload.summary);
    g_shiori_watcher = Shiori_Watcher{before_call, after_call, done_call};
    std::string sentence;
    for (g_reload.cycle = 1; g_reload.cycle <= options.reload; ++g_reload.cycle) {
        g_reload.kinds.clear();
        g_shiori = Shiori_Module();
        g_event = Shiori_Event();
        open_conversation(g_reload.summary.module.c_str(), g_reload.summary.dir.c_str());
        second_change(sentence);
        shutdown_exchange();
        compare_with_first();
        g_reload.samples.push_back(Memory_Sample{static_cast<double>(g_reload.cycle),
                                                 static_cast<double>(process_memory_bytes())});
    }
    g_shiori_watcher = Shiori_Watcher{nullptr, nullptr, nullptr};

    unsigned long cycles = options.reload;
    // The first cycles are left out of the fit: the loader's and the C
    // runtime's own first-time work settle there. With too few cycles after
    // them, one step of the allocator's would pass for a trend.
    double from = static_cast<double>(RELOAD_SETTLING_CYCLES + 1);
    bool measured = cycles >= RELOAD_MEASURED_CYCLES;
    double growth = measured ? fitted_growth(g_reload.samples, from) : 0;
    if (measured &&
        keeps_growing(g_reload.samples, from, static_cast<double>(cycles), GROWTH_THRESHOLD_PER_CYCLE)) {
        g_reload.tally.add_one(Finding{"reload-growth", SEVERITY_BREACH,
                                       "The process's memory kept growing from cycle to cycle, by " +
                                           bytes_text(growth) +
                                           " a cycle (a breach above 1 KiB a cycle)."},
                               std::string());
    }
    g_reload.summary.breaches = g_reload.tally.breaches();
    g_reload.summary.warnings = g_reload.tally.warnings();
    int exit_code = g_reload.summary.breaches > 0 ? 1 : 0;
    std::string end = exit_code == 0 ? "no breach" : "the module breaks the contract";
    double first = g_reload.samples.empty() ? 0 : g_reload.samples.front().bytes;
    double last = g_reload.samples.empty() ? 0 : g_reload.samples.back().bytes;
    if (options.json) {
        std::string json = "{\"type\":\"summary\",\"mode\":\"reload\",\"module\":" +
                           json_string(g_reload.summary.module) + ",\"cycles\":" + std::to_string(cycles) +
                           ",\"calls\":" + std::to_string(g_reload.summary.calls) +
                           ",\"memory\":{\"kind\":\"" + PROCESS_MEMORY_KIND +
                           "\",\"after_first_cycle\":" + json_number(first) + ",\"end\":" + json_number(last) +
                           "," + (measured ? "\"measured\":true,\"growth_per_cycle\":" + json_number(growth)
                                           : json_not_measured(cycles, RELOAD_MEASURED_CYCLES, "cycles")) +
                           ",\"settling_cycles\":" + std::to_string(RELOAD_SETTLING_CYCLES) + "}" +
                           ",\"findings\":" + json_findings(g_reload.tally) +
                           ",\"breaches\":" + std::to_string(g_reload.summary.breaches) +
                           ",\"warnings\":" + std::to_string(g_reload.summary.warnings) +
                           ",\"exit_code\":" + std::to_string(exit_code) + ",\"end\":\"" + end + "\"}\n";
        std::fputs(json.c_str(), stdout);
    } else {
        std::string report = "reload: " + std::to_string(cycles) + " cycles of load, GET Version, OnTwOpen, "
                             "OnSecondChange, OnTwClose, unload and release\n";
        report += "memory (" + std::string(PROCESS_MEMORY_KIND) + "): after the first cycle " +
                  bytes_text(first) + ", at the end " + bytes_text(last) + "; growth " +
                  (measured ? "per cycle after the first " + std::to_string(RELOAD_SETTLING_CYCLES) + " " + bytes_text(growth)
                            : not_measured_text(cycles, RELOAD_MEASURED_CYCLES, "cycles")) +
                  "\n";
        report += text_findings(g_reload.tally);
        report += text_summary(g_reload.summary, exit_code, end);
        std::fputs(report.c_str(), stdout);
    }
    std::fflush(stdout);
    return exit_code;
}

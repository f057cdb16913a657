// The soak: the conversation with many OnSecondChange requests at full
// speed, every call timed, the process's memory sampled all along, and the
// ordinary findings counted once each.

#include "call_record.h"
#include "check_run.h"
#include "os_services.h"
#include "clock.h"
#include "exchanges.h"
#include "long_run.h"
#include "platform.h"
#include "shiori_event.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// A steady clock, so call times and the calls-a-second rate do not jump when the wall clock is
// set.
typedef std::chrono::steady_clock Clock;

// Samples are taken every ticks / SAMPLES ticks, at least every tick: 50000 ticks sample every
// 50th, 500 ticks sample each one.
const unsigned long SAMPLES = 1000;
// The progress line is considered only every 1024 ticks, and written only when 250 ms have passed
// since the last, so most ticks read no extra clock.
const unsigned long PROGRESS_EVERY_TICKS = 1024;
// Memory keeps growing when it grows by more than a byte a tick over the
// second half: 1 KiB per 1000 ticks, about 86 KiB a day at the program's
// pace; a module that loses a block of a few hundred bytes a tick lies far
// above it, a module whose cache has filled lies at 0.
const double GROWTH_THRESHOLD_PER_TICK = 1.0;

// The whole state of one soak, in one global because the watcher callbacks receive only the step.
struct Soak {
    Check_Options options;
    Check_Summary summary;
    // True only inside the tick loop; it switches before_call, after_call and done_call between
    // the per-tick path and the per-call path with its own guard.
    bool in_ticks;
    // Raised by before_call and handed by address to the ticks' guard, which puts it into its
    // crash and timeout texts; volatile so every increment is stored where that address points.
    volatile unsigned long tick;
    // Set last in before_call and read first in after_call, so the timed span holds the module's
    // call and not the bookkeeping.
    Clock::time_point call_started;
    // Holds tick durations in nanoseconds; calls outside the ticks are not timed here.
    Call_Times times;
    Finding_Tally tally;
    // The answer of the latest tick that was examined and what it gave: the
    // same bytes in a block of the same size give the same findings.
    bool have_last;
    // Compared with step.length, which can be negative; a negative length never reuses the last
    // findings.
    long last_length;
    std::size_t last_block;
    std::string last_answer;
    Findings last_findings;
    // The calls around the ticks, each under the guard of its own.
    Call_Record call;
    Guard_Texts guard;
    // The ticks' one guard: its texts go around the number of the tick.
    std::string tick_crash_head;
    std::string tick_crash_middle;
    std::string tick_crash_tail;
    std::string tick_timeout_head;
    std::string tick_timeout_tail;
    // Appended in increasing tick order inside tick_all; memory_at relies on that order.
    std::vector<Memory_Sample> samples;
};

Soak g_soak;

// Any code but 3 is written as a hang; the ticks' guard pairs this with 3 for a crash and 4 for a
// timeout.
std::string json_end(int exit_code)
{
    return "{\"type\":\"summary\",\"mode\":\"soak\",\"exit_code\":" + std::to_string(exit_code) +
           ",\"end\":\"" + (exit_code == 3 ? "the module crashed" : "the module hung") + "\"}\n";
}

// The ending handed to each non-tick call's own guard. The count comes from call.index because
// done_call has not yet raised summary.calls for the call that ended the soak.
std::string soak_ending(const Call_Record& call, int exit_code)
{
    if (g_soak.options.json) {
        return json_end(exit_code);
    }
    Check_Summary counted = g_soak.summary;
    counted.calls = call.index;
    return text_summary(counted, exit_code,
                        exit_code == 3 ? tr("the module crashed in the soak") : tr("the module hung in the soak"));
}

// A tick only raises the counter the one armed guard reads; any other call gets a fresh record
// numbered summary.calls + 1 and a guard of its own.
void before_call(const Shiori_Call& step)
{
    if (g_soak.in_ticks) {
        g_soak.tick = g_soak.tick + 1;
    } else {
        start_call_record(step, g_soak.summary.calls + 1, g_soak.call);
        arm_call_guard(g_soak.guard, g_soak.call, g_soak.options, std::string(), std::string(),
                       soak_ending);
    }
    g_soak.call_started = Clock::now();
}

Both_Texts tick_name(unsigned long tick)
{
    return both("tick %s", {std::to_string(tick)});
}

// A tick whose answer matches the last examined one (same length, same block size, same bytes)
// repeats its findings without examining again; anything else is examined in full and becomes the
// new reference.
void examine_tick(const Shiori_Call& step)
{
    if (step.answer != nullptr && g_soak.have_last && step.length == g_soak.last_length &&
        step.length >= 0) {
        std::size_t block = GlobalSize(step.answer);
        // The length clipped to the block, so the comparison never reads past what was allocated:
        // length 200 in a block of 128 compares 128 bytes.
        std::size_t count = static_cast<std::size_t>(step.length) < block ? static_cast<std::size_t>(step.length) : block;
        // Checking the size against last_answer first keeps memcmp inside that string too; a count
        // of 0 matches without locking the block.
        if (block == g_soak.last_block && count == g_soak.last_answer.size() &&
            (count == 0 ||
             std::memcmp(GlobalLock(step.answer), g_soak.last_answer.data(), count) == 0)) {
            // Repeats are added with no tick name, so only the tick that was examined in full
            // names the findings.
            for (const Finding& finding : g_soak.last_findings) {
                g_soak.tally.add_one(finding, Both_Texts());
            }
            return;
        }
    }
    Call_Record call;
    call.step = STEP_REQUEST;
    call.sentence_request = true;
    examine_call(step, call, std::string());
    g_soak.tally.add(call.findings, tick_name(g_soak.tick));
    // A null answer leaves have_last false, so the next tick is examined in full.
    g_soak.have_last = step.answer != nullptr;
    g_soak.last_length = step.length;
    g_soak.last_block = call.block_size;
    g_soak.last_answer = call.answer;
    g_soak.last_findings = call.findings;
}

// A tick is examined under the ticks' one guard. Any other call's answer is
// examined while its own guard is still armed; the call counts once the
// program is done with it.
void after_call(const Shiori_Call& step)
{
    // Read before anything else so the tick's time excludes the examination.
    Clock::time_point ended = Clock::now();
    if (g_soak.in_ticks) {
        g_soak.times.add(static_cast<unsigned long long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(ended - g_soak.call_started).count()));
        examine_tick(step);
        ++g_soak.summary.calls;
        return;
    }
    std::string load_error;
    // A load error is passed only for a library step that did not return 1.
    if (step.step == STEP_LIBRARY && step.result != 1) {
        load_error = g_shiori.library_error;
    }
    examine_call(step, g_soak.call, load_error);
}

// Ticks were counted in after_call. For other calls the guard is disarmed only now, after the
// answer has been examined, and the call is counted last.
void done_call(const Shiori_Call&)
{
    if (g_soak.in_ticks) {
        return;
    }
    guard_disarm();
    Call_Record& call = g_soak.call;
    // The head reads like "#7 <step name> <label>" and serves as both the English and the local
    // text.
    std::string head = "#" + std::to_string(call.index) + " " + step_name(call.step);
    if (!call.label.empty()) {
        head += " " + call.label;
    }
    g_soak.tally.add(call.findings, Both_Texts{head, head});
    ++g_soak.summary.calls;
}

void write_progress(unsigned long done, unsigned long total, Clock::time_point started)
{
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    char rate[32];
    // A rate of 0 when no time has passed avoids dividing by zero.
    std::snprintf(rate, sizeof rate, "%.0f", seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
    // The carriage return rewrites the same line; the trailing spaces cover a longer line written
    // before.
    write_for_people(stdout, "\r" + fill(tr("%s of %s ticks, %s calls a second, memory %s   "),
                                  {std::to_string(done), std::to_string(total), rate,
                                   bytes_text(static_cast<double>(process_memory_bytes()))}));
    std::fflush(stdout);
}

// The texts are built, and converted for people, before the guard is armed; the guard places the
// tick number between the head and the middle or the tail.
void set_tick_guard_texts(bool json)
{
    std::string timeout = std::to_string(g_soak.options.timeout_ms);
    if (json) {
        g_soak.tick_crash_head = "{\"type\":\"crash\",\"id\":\"crash\",\"tick\":";
        g_soak.tick_crash_middle = ",\"label\":\"OnSecondChange\",\"message\":\"The module faulted "
                                   "inside the call.\",\"fault\":\"";
        // The crash record is closed and followed by the soak's end record with code 3; a timeout
        // gets code 4.
        g_soak.tick_crash_tail = "\"}\n" + json_end(3);
        g_soak.tick_timeout_head = "{\"type\":\"timeout\",\"id\":\"timeout\",\"tick\":";
        g_soak.tick_timeout_tail = ",\"label\":\"OnSecondChange\",\"message\":\"The call had not "
                                   "returned after " + timeout + " ms.\"}\n" + json_end(4);
    } else {
        // The tick's number goes between head and middle (or tail).
        g_soak.tick_crash_head = in_people_encoding(tr("tick "));
        g_soak.tick_crash_middle = in_people_encoding(tr(": CRASH crash: the module faulted inside OnSecondChange: "));
        g_soak.tick_crash_tail = in_people_encoding(tr(".\nsoak ended: the module crashed; exit code 3\n"));
        g_soak.tick_timeout_head = g_soak.tick_crash_head;
        g_soak.tick_timeout_tail = in_people_encoding(
            fill(tr(": TIMEOUT timeout: an OnSecondChange call had not returned after %s ms.\n"
                    "soak ended: the module hung; exit code 4\n"),
                 {timeout}));
    }
    guard_fault_names(json ? nullptr : tr);
}

// The guard is armed once for all ticks, with the tick counter's address, so a crash or hang
// reports the tick being made.
void tick_all(unsigned long ticks, unsigned long warmup, Clock::time_point& started, double& seconds)
{
    bool json = g_soak.options.json;
    set_tick_guard_texts(json);
    unsigned long sample_every = ticks / SAMPLES > 0 ? ticks / SAMPLES : 1;
    // One slot per multiple of sample_every plus room for the warm-up tick's extra sample: 50000
    // ticks reserve 1002.
    g_soak.samples.reserve(ticks / sample_every + 2);
    bool terminal = output_is_terminal() && !json;
    Clock::time_point last_progress = Clock::now();
    // Kept outside the loop so each tick's sentence is assigned into the memory of the tick
    // before.
    std::string sentence;

    g_soak.in_ticks = true;
    g_soak.tick = 0;
    guard_arm_counted(g_soak.tick_crash_head, g_soak.tick_crash_middle, g_soak.tick_crash_tail,
                      g_soak.tick_timeout_head, g_soak.tick_timeout_tail, &g_soak.tick,
                      g_soak.options.timeout_ms);
    started = Clock::now();
    // Counting from 1 makes done the number of ticks made so far and skips the pause before the
    // first.
    for (unsigned long done = 1; done <= ticks; ++done) {
        if (done > 1 && g_soak.options.interval_ms > 0) {
            // The pause between ticks is the checker's, not the module's.
            guard_pause();
            wait_milliseconds(g_soak.options.interval_ms);
            guard_resume();
        }
        second_change(sentence);
        // The warm-up tick is always sampled, so memory_at finds a sample exactly there.
        if (done % sample_every == 0 || done == warmup) {
            g_soak.samples.push_back(
                Memory_Sample{static_cast<double>(done), static_cast<double>(process_memory_bytes())});
        }
        if (terminal && done % PROGRESS_EVERY_TICKS == 0) {
            Clock::time_point now = Clock::now();
            if (now - last_progress >= std::chrono::milliseconds(250)) {
                last_progress = now;
                write_progress(done, ticks, started);
            }
        }
    }
    // This span includes the pauses, so calls a second falls when an interval is set.
    seconds = std::chrono::duration<double>(Clock::now() - started).count();
    guard_disarm();
    // Cleared only after the guard is disarmed; the shutdown calls that follow then take the
    // per-call path.
    g_soak.in_ticks = false;
    if (terminal) {
        write_for_people(stdout, "\r" + std::string(79, ' ') + "\r");
    }
}

// The first sample at or after the tick: with samples every 50 ticks, tick 120 reads the sample at
// 150. Past the last sample it gives the last, and 0 with none.
double memory_at(double tick)
{
    for (const Memory_Sample& sample : g_soak.samples) {
        if (sample.at >= tick) {
            return sample.bytes;
        }
    }
    return g_soak.samples.empty() ? 0 : g_soak.samples.back().bytes;
}

std::string one_decimal(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string no_decimal(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

} // namespace

int run_soak(const Check_Options& options)
{
    g_soak.options = options;
    begin_report(options, g_soak.summary);
    unsigned long ticks = options.soak;
    // The warm-up is the larger of a hundredth of the ticks and SOAK_MIN_WARMUP_TICKS, clipped to
    // the ticks.
    unsigned long warmup = ticks / 100 > SOAK_MIN_WARMUP_TICKS ? ticks / 100 : SOAK_MIN_WARMUP_TICKS;
    if (warmup > ticks) {
        warmup = ticks;
    }

    // Installed before the conversation opens, so loading, the version request and OnTwOpen are
    // each examined under their own guard; removed after shutdown.
    g_shiori_watcher = Shiori_Watcher{before_call, after_call, done_call};
    open_conversation(g_soak.summary.module.c_str(), g_soak.summary.dir.c_str());
    Clock::time_point started;
    double seconds = 0;
    tick_all(ticks, warmup, started, seconds);
    shutdown_exchange();
    g_shiori_watcher = Shiori_Watcher{nullptr, nullptr, nullptr};

    double per_second = seconds > 0 ? static_cast<double>(ticks) / seconds : 0;
    // fitted_growth is scaled from per tick to per 1000 ticks; growth starts at the warm-up,
    // late_growth at the halfway tick.
    double growth = fitted_growth(g_soak.samples, static_cast<double>(warmup)) * 1000;
    double half = static_cast<double>(ticks) / 2;
    double late_growth = fitted_growth(g_soak.samples, half) * 1000;
    // Below SOAK_MEASURED_TICKS no memory-growth finding is made and memory is reported as not
    // measured.
    bool measured = ticks >= SOAK_MEASURED_TICKS;
    if (measured && keeps_growing(g_soak.samples, half, static_cast<double>(ticks), GROWTH_THRESHOLD_PER_TICK)) {
        g_soak.tally.add_one(
            make_finding("memory-growth", SEVERITY_BREACH,
                         both_of("The process's memory kept growing over the second half of the soak, by %s "
                                 "per 1000 ticks (a breach above 1 KiB per 1000 ticks).",
                                 {bytes_both(late_growth)})),
            Both_Texts());
    }
    // In nanoseconds; slow_ms is scaled in unsigned long long. The message divides by a million,
    // so 2.7 ms shows as 2.
    unsigned long long p99 = g_soak.times.percentile(0.99);
    if (p99 > options.slow_ms * 1000000ull) {
        g_soak.tally.add_one(make_finding("slow-call", SEVERITY_WARNING,
                                          both("The 99th percentile of the OnSecondChange calls took %s ms, "
                                               "more than %s ms.",
                                               {std::to_string(p99 / 1000000), std::to_string(options.slow_ms)})),
                             Both_Texts());
    }
    g_soak.summary.breaches = g_soak.tally.breaches();
    g_soak.summary.warnings = g_soak.tally.warnings();
    // Only breaches make exit code 1; warnings such as slow-call leave 0.
    int exit_code = g_soak.summary.breaches > 0 ? 1 : 0;
    Both_Texts end = exit_code == 0 ? both("no breach") : both("the module breaks the contract");

    double after_warmup = memory_at(static_cast<double>(warmup));
    double at_end = g_soak.samples.empty() ? 0 : g_soak.samples.back().bytes;
    double median_us = static_cast<double>(g_soak.times.percentile(0.5)) / 1000;
    double p99_us = static_cast<double>(p99) / 1000;
    double max_us = static_cast<double>(g_soak.times.max_ns) / 1000;
    // Used only to format the call times in JSON.
    char text[1024];
    if (options.json) {
        std::string json = "{\"type\":\"summary\",\"mode\":\"soak\",\"module\":" +
                           json_path(g_soak.summary.module) + ",\"ticks\":" + std::to_string(ticks) +
                           ",\"seconds\":" + json_number(seconds) +
                           ",\"calls\":" + std::to_string(g_soak.summary.calls) +
                           ",\"calls_per_second\":" + json_number(per_second);
        std::snprintf(text, sizeof text,
                      ",\"call_us\":{\"median\":%.3f,\"p99\":%.3f,\"max\":%.3f}", median_us, p99_us,
                      max_us);
        json += text;
        json += ",\"memory\":{\"kind\":\"" + std::string(PROCESS_MEMORY_KIND) + "\",";
        if (measured) {
            json += "\"measured\":true,\"warmup_ticks\":" + std::to_string(warmup) +
                    ",\"after_warmup\":" + json_number(after_warmup) + ",\"end\":" + json_number(at_end) +
                    ",\"growth_per_1000_ticks\":" + json_number(growth) +
                    ",\"second_half_growth_per_1000_ticks\":" + json_number(late_growth);
        } else {
            json += json_not_measured(ticks, SOAK_MEASURED_TICKS, false) + ",\"end\":" + json_number(at_end);
        }
        json += ",\"samples\":" + std::to_string(g_soak.samples.size()) + "}";
        json += ",\"findings\":" + json_findings(g_soak.tally) +
                ",\"breaches\":" + std::to_string(g_soak.summary.breaches) +
                ",\"warnings\":" + std::to_string(g_soak.summary.warnings) +
                ",\"exit_code\":" + std::to_string(exit_code) + ",\"end\":\"" + end.english + "\"}\n";
        write_for_programs(stdout, json);
    } else {
        std::string report = fill(tr("soak: %s ticks in %s s, %s calls a second\n"),
                                  {std::to_string(ticks), one_decimal(seconds), no_decimal(per_second)});
        report += fill(tr("call time: median %s us, 99th percentile %s us, maximum %s us\n"),
                       {one_decimal(median_us), one_decimal(p99_us), one_decimal(max_us)});
        if (measured) {
            report += fill(tr("memory (%s): after the warm-up of %s ticks %s, at the end %s; growth per 1000 ticks "
                              "%s after the warm-up, %s over the second half (%s samples)\n"),
                           {tr(PROCESS_MEMORY_KIND), std::to_string(warmup), bytes_text(after_warmup),
                            bytes_text(at_end), bytes_text(growth), bytes_text(late_growth),
                            std::to_string(g_soak.samples.size())});
        } else {
            report += fill(tr("memory (%s): at the end %s; growth %s\n"),
                           {tr(PROCESS_MEMORY_KIND), bytes_text(at_end),
                            not_measured(ticks, SOAK_MEASURED_TICKS, false).local});
        }
        report += text_findings(g_soak.tally);
        report += text_summary(g_soak.summary, exit_code, end.local);
        write_for_people(stdout, report);
    }
    std::fflush(stdout);
    return exit_code;
}

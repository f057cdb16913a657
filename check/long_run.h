// What the long runs share: the memory samples and the growth fitted to them,
// call times kept in a histogram of fixed size, and findings counted once
// each with the first call that showed them.
#pragma once

#include "findings.h"

#include <string>
#include <vector>

struct Memory_Sample {
    double at;    // the tick or cycle after which it was taken
    double bytes;
};

// Bytes per unit of at: the least-squares slope of the samples whose at is
// not below from; 0 with fewer than two of them.
double fitted_growth(const std::vector<Memory_Sample>& samples, double from);

// Memory keeps growing when the fitted growth over the samples from "from"
// on is more than min_per_unit bytes per unit and adds up to at least
// GROWTH_FLOOR_BYTES over that stretch: a few pages of the allocator's own
// come and go never count.
const double GROWTH_FLOOR_BYTES = 64 * 1024;
bool keeps_growing(const std::vector<Memory_Sample>& samples, double from, double to,
                   double min_per_unit);

// The least a long run needs for a verdict on memory: the soak's ticks (its
// warm-up of at least 1000 ticks, and a second half after it) and the reload
// cycles (3 that settle, then 8 to fit).
const unsigned long SOAK_MIN_WARMUP_TICKS = 1000;
const unsigned long SOAK_MEASURED_TICKS = 2 * SOAK_MIN_WARMUP_TICKS;
const unsigned long RELOAD_SETTLING_CYCLES = 3;
const unsigned long RELOAD_MEASURED_CYCLES = RELOAD_SETTLING_CYCLES + 8;

// Too few samples for a fit: what the report says instead of a growth
// ("not measured: 4 cycles, at least 11 needed"), for text and for JSON.
// cycles tells the unit: cycles, or ticks.
Both_Texts not_measured(unsigned long done, unsigned long needed, bool cycles);
std::string json_not_measured(unsigned long done, unsigned long needed, bool cycles);

// Call times in nanoseconds: buckets of one sixteenth of a power of two, so
// a percentile is within about 6% of the truth, in fixed memory.
struct Call_Times {
    static const int BUCKETS = 64 * 16;
    unsigned long long counts[BUCKETS];
    unsigned long long total;
    unsigned long long max_ns;

    Call_Times();
    void add(unsigned long long ns);
    // The time below which the given share of the calls lie.
    unsigned long long percentile(double share) const;
};

struct Seen_Finding {
    Finding finding;
    Both_Texts call;         // the first call that showed it ("tick 12", "cycle 2, #5 ...")
    unsigned long count;
};

struct Finding_Tally {
    std::vector<Seen_Finding> seen;

    void add(const Findings& findings, const Both_Texts& call);
    void add_one(const Finding& finding, const Both_Texts& call);
    int breaches() const;
    int warnings() const;
};

// The findings as report lines, and as a JSON array.
std::string text_findings(const Finding_Tally& tally);
std::string json_findings(const Finding_Tally& tally);

// A byte count for people: "7812 KiB", "-12 KiB", "512 bytes" (in their
// language).
std::string bytes_text(double bytes);
// The same in English and in the user's language.
Both_Texts bytes_both(double bytes);
// A number for JSON with at most one decimal.
std::string json_number(double value);

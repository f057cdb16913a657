/*
 * Fits memory growth by least squares, keeps call times in a histogram of fixed size, and tallies
 * findings by id with the first call that showed each. It also gives the text and JSON forms that
 * the long runs print for these. fitted_growth gives the slope that keeps_growing tests.
 * Call_Times::add fills the buckets that percentile walks in order. Every finding passes through
 * Finding_Tally::add_one, and text_findings and json_findings print the findings in the order they
 * were first seen.
 */
#include "long_run.h"

#include "call_record.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Two passes: the first gets the count and the means of the samples from "from" on, and the second
// sums the deviations about those means. Example: samples at 4, 5 and 6 with 1000, 2000 and 3000
// bytes give covariance 2000 and variance 2, so a slope of 1000.
double fitted_growth(const std::vector<Memory_Sample>& samples, double from)
{
    double n = 0;
    double sum_x = 0;
    double sum_y = 0;
    for (const Memory_Sample& sample : samples) {
        if (sample.at >= from) {
            n += 1;
            sum_x += sample.at;
            sum_y += sample.bytes;
        }
    }
    if (n < 2) {
        return 0;
    }
    double mean_x = sum_x / n;
    double mean_y = sum_y / n;
    double covariance = 0;
    double variance = 0;
    for (const Memory_Sample& sample : samples) {
        if (sample.at >= from) {
            covariance += (sample.at - mean_x) * (sample.bytes - mean_y);
            variance += (sample.at - mean_x) * (sample.at - mean_x);
        }
    }
    // Samples that all share one at leave variance 0, and the result is 0 instead of a division by
    // zero.
    return variance > 0 ? covariance / variance : 0;
}

bool keeps_growing(const std::vector<Memory_Sample>& samples, double from, double to,
                   double min_per_unit)
{
    double slope = fitted_growth(samples, from);
    // Both tests must pass. With from 4 and to 11, a slope of 2048 is above a 1024 threshold but
    // adds only 14336 bytes, which is under the floor.
    return slope > min_per_unit && slope * (to - from) >= GROWTH_FLOOR_BYTES;
}

Both_Texts not_measured(unsigned long done, unsigned long needed, bool cycles)
{
    std::initializer_list<std::string> values = {std::to_string(done), std::to_string(needed)};
    return cycles ? both("not measured: %s cycles, at least %s needed", values)
                  : both("not measured: %s ticks, at least %s needed", values);
}

std::string json_not_measured(unsigned long done, unsigned long needed, bool cycles)
{
    return "\"measured\":false,\"not_measured\":" + json_string(not_measured(done, needed, cycles).english) +
           ",\"needed\":" + std::to_string(needed);
}

Call_Times::Call_Times() : total(0), max_ns(0)
{
    std::memset(counts, 0, sizeof counts);
}

namespace {

// Times below 16 get one bucket each. Above that, the bucket is 16 times the top bit's position
// plus the next four bits. Example: 100 has its top bit at 6, and 100 >> 2 is 25, whose low four
// bits are 9, so the bucket is 105. The largest value lands in 1023, the last bucket.
int bucket_of(unsigned long long ns)
{
    if (ns < 16) {
        return static_cast<int>(ns);
    }
    int power = 63 - __builtin_clzll(ns);
    int fraction = static_cast<int>((ns >> (power - 4)) & 15);
    return power * 16 + fraction;
}

// The upper end of a bucket's times.
unsigned long long bucket_top(int bucket)
{
    // Buckets 16 to 63 never get a count from bucket_of. For bucket 105, (16 + 9 + 1) << 2, minus
    // 1, is 103, so that bucket spans 100 to 103.
    if (bucket < 64) {
        return static_cast<unsigned long long>(bucket);
    }
    int power = bucket / 16;
    unsigned long long fraction = static_cast<unsigned long long>(bucket % 16);
    return ((16 + fraction + 1) << (power - 4)) - 1;
}

} // namespace

void Call_Times::add(unsigned long long ns)
{
    ++counts[bucket_of(ns)];
    ++total;
    if (ns > max_ns) {
        max_ns = ns;
    }
}

unsigned long long Call_Times::percentile(double share) const
{
    if (total == 0) {
        return 0;
    }
    // The rank wanted, rounded up: share 0.9 of 10 calls is the 9th. Share 0 stops at the first
    // bucket that holds any calls.
    unsigned long long wanted = static_cast<unsigned long long>(std::ceil(share * static_cast<double>(total)));
    unsigned long long seen = 0;
    for (int bucket = 0; bucket < BUCKETS; ++bucket) {
        seen += counts[bucket];
        if (seen >= wanted && counts[bucket] > 0) {
            unsigned long long top = bucket_top(bucket);
            // Clamping to max_ns keeps a percentile from exceeding the slowest call seen.
            return top < max_ns ? top : max_ns;
        }
    }
    return max_ns;
}

void Finding_Tally::add_one(const Finding& finding, const Both_Texts& call)
{
    // Findings with the same id merge whatever their message. Only the first finding and its call
    // are kept; later ones only raise the count.
    for (Seen_Finding& known : seen) {
        if (known.finding.id == finding.id) {
            ++known.count;
            return;
        }
    }
    seen.push_back(Seen_Finding{finding, call, 1});
}

void Finding_Tally::add(const Findings& findings, const Both_Texts& call)
{
    for (const Finding& finding : findings) {
        add_one(finding, call);
    }
}

int Finding_Tally::breaches() const
{
    int count = 0;
    for (const Seen_Finding& known : seen) {
        // Counts distinct ids, not occurrences.
        count += known.finding.severity == SEVERITY_BREACH ? 1 : 0;
    }
    return count;
}

int Finding_Tally::warnings() const
{
    return static_cast<int>(seen.size()) - breaches();
}

std::string text_findings(const Finding_Tally& tally)
{
    if (tally.seen.empty()) {
        return tr("findings: none\n");
    }
    std::string text = tr("findings:\n");
    for (const Seen_Finding& known : tally.seen) {
        text += "    " + finding_line(known.finding);
        // A finding recorded with an empty call, such as one about the whole run, gets no "first
        // in" note.
        if (!known.call.local.empty()) {
            text += fill(known.count == 1 ? tr(" (first in %s, %s time)") : tr(" (first in %s, %s times)"),
                         {known.call.local, std::to_string(known.count)});
        }
        text += "\n";
    }
    return text;
}

std::string json_findings(const Finding_Tally& tally)
{
    std::string json = "[";
    for (const Seen_Finding& known : tally.seen) {
        if (json.size() > 1) {
            json += ",";
        }
        json += "{\"id\":\"" + known.finding.id + "\",\"severity\":\"" +
                severity_name(known.finding.severity) + "\",\"message\":" +
                json_string(known.finding.message) + ",\"first\":" + json_string(known.call.english) +
                ",\"count\":" + std::to_string(known.count) + "}";
    }
    return json + "]";
}

Both_Texts bytes_both(double bytes)
{
    char text[64];
    // The magnitude decides, so losses print like gains: -12288 gives -12 KiB, 20480 gives 20 KiB,
    // and 10239 stays 10239 bytes.
    if (std::fabs(bytes) >= 10 * 1024) {
        std::snprintf(text, sizeof text, "%.0f", bytes / 1024);
        return both("%s KiB", {text});
    }
    std::snprintf(text, sizeof text, "%.0f", bytes);
    return both("%s bytes", {text});
}

std::string bytes_text(double bytes)
{
    return bytes_both(bytes).local;
}

std::string json_number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// One call into the module as the checker saw it, the run's totals, and the
// two ways of writing them: a transcript for people and JSON Lines for tools.
#pragma once

#include "findings.h"
#include "shiori_module.h"

#include <cstddef>
#include <string>
#include <vector>

struct Call_Record {
    int index;
    Shiori_Step step;
    // The event of a request ("GET Version" for the version request), the
    // library's file name, or empty.
    std::string label;
    bool sentence_request;
    // The bytes handed over: the directory text of load, the whole request.
    std::string sent;
    // load's and unload's answer; 1 or 0 for loading and releasing the library.
    int result;
    bool answer_null;
    long length;
    std::size_t block_size;
    // The answer's bytes: the length reported, cut to the block.
    std::string answer;
    long long microseconds;
    Findings findings;

    Call_Record();
};

struct Check_Summary {
    std::string module;
    std::string dir;
    int calls;
    int breaches;
    int warnings;

    Check_Summary();
};

const char* step_name(Shiori_Step step);

// The call as the transcript heads it, the same in every language:
// "#3 request GET Version".
std::string call_head(const Call_Record& call);

// A request's answer as the reports show it: its lines readable in the
// charset the answer names (without their line ends, the final empty line
// left out), and a sentence request's sentence. Empty for the other calls
// and for an answer that was not read.
struct Readable_Answer {
    std::vector<std::string> lines;
    bool has_sentence;
    std::string sentence;
};
Readable_Answer readable_answer(const Call_Record& call);

std::string text_header(const Check_Summary& summary);
std::string text_call(const Call_Record& call);
// A finding for people: "BREACH id: message" in the user's language (the
// id as it is).
std::string finding_line(const Finding& finding);
std::string text_summary(const Check_Summary& summary, int exit_code, const std::string& end);
// What is written when the call faults: the fault's name goes between the two.
std::string text_crash_head(const Call_Record& call);
std::string text_timeout(const Call_Record& call, unsigned long timeout_ms);

std::string json_call(const Call_Record& call);
std::string json_summary(const Check_Summary& summary, int exit_code, const std::string& end);
std::string json_crash_head(const Call_Record& call);
std::string json_crash_tail(const Call_Record& call);
std::string json_timeout(const Call_Record& call, unsigned long timeout_ms);

// Bytes as a readable JSON string (Shift_JIS as UTF-8, other bytes as \xNN).
std::string json_string(const std::string& bytes);
// A path as the program keeps paths (UTF-8 on Windows, the system's bytes
// elsewhere) as a readable JSON string.
std::string json_path(const std::string& bytes);
// UTF-8 text (a name the folder watch gave) as a readable JSON string.
std::string json_utf8(const std::string& utf8);

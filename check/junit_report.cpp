/*
 * Builds a JUnit XML report of a run, one test case per call. junit_begin sets the suite's names
 * and points the guard's pieces at the report's own strings. Before each call, junit_arm prepares
 * the texts the guard would write should the call crash or hang: a suite head that counts one more
 * test, the finished cases, and an error case. junit_add appends each finished case and updates
 * the counts. junit_finish unhooks the guard and writes the head with the final counts, the cases
 * and the end in one piece. Because the guard holds pointers into the report, the report must not
 * move between begin and finish. With no file (-1), arm, add and finish do nothing.
 */
#include "junit_report.h"

#include "messages.h"
#include "readable_text.h"

#include <cstdio>

// A file of -1 means no report was asked for; the guard starts without a file too.
Junit_Report::Junit_Report() : file(-1), tests(0), failures(0), microseconds(0), guard{-1, {}, {}, {}}
{
}

// After readable_utf8, escapes the five XML special characters. U+FFFE and U+FFFF are not allowed
// in XML, so they become visible backslash text: the bytes EF BF BE become the twelve characters
// \xEF\xBF\xBE. The mask 0xFE matches both BE and BF.
std::string xml_text(std::string_view bytes)
{
    const std::string readable = readable_utf8(bytes);
    std::string out;
    out.reserve(readable.size());
    for (std::size_t at = 0; at < readable.size(); ++at) {
        char byte = readable[at];
        switch (byte) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: {
            // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
            bool noncharacter = static_cast<unsigned char>(byte) == 0xEF && at + 2 < readable.size() &&
                                static_cast<unsigned char>(readable[at + 1]) == 0xBF &&
                                (static_cast<unsigned char>(readable[at + 2]) & 0xFE) == 0xBE;
            if (noncharacter) {
                out += readable[at + 2] == '\xBE' ? "\\xEF\\xBF\\xBE" : "\\xEF\\xBF\\xBF";
                at += 2;
            } else {
                out += byte;
            }
        }
        }
    }
    return out;
}

std::string junit_classname(const std::string& module_path)
{
    // Keeps the last path part after '/' or '\', drops the last extension unless the dot leads,
    // and turns the remaining dots into '_'. For example, "dir/my.shiori.dll" becomes "my_shiori",
    // and ".hidden" becomes "_hidden".
    std::size_t cut = module_path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? module_path : module_path.substr(cut + 1);
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    for (char& byte : name) {
        if (byte == '.') {
            byte = '_';
        }
    }
    return readable_utf8(name);
}

namespace {

// Microseconds as seconds, as JUnit gives times: "0.000061".
std::string seconds(long long microseconds)
{
    char text[40];
    // 61 gives "0.000061" and 1234567 gives "1.234567".
    std::snprintf(text, sizeof text, "%lld.%06lld", microseconds / 1000000, microseconds % 1000000);
    return text;
}

std::string attribute(const char* name, const std::string& value)
{
    return std::string(" ") + name + "=\"" + xml_text(value) + "\"";
}

// The counts are passed in rather than read from the report, so the crash and timeout heads can
// count the pending call as an extra test with one error.
std::string suite_head(const Junit_Report& report, int tests, int failures, int errors, long long microseconds)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite" + attribute("name", report.classname) +
           attribute("tests", std::to_string(tests)) + attribute("failures", std::to_string(failures)) +
           attribute("errors", std::to_string(errors)) + attribute("skipped", "0") +
           attribute("time", seconds(microseconds)) + ">\n  <properties>\n    <property" +
           attribute("name", "module") + attribute("value", report.module) + "/>\n    <property" +
           attribute("name", "directory") + attribute("value", report.directory) + "/>\n  </properties>\n";
}

const char SUITE_END[] = "</testsuite>\n";

// The tag is left open so that the caller closes it, either with "/>" or with ">" and children.
std::string case_head(const Call_Record& call, const std::string& classname, long long microseconds)
{
    return "  <testcase" + attribute("name", call_head(call)) + attribute("classname", classname) +
           attribute("time", seconds(microseconds));
}

// Lines of text as one element's content, each line made XML text.
std::string lines_text(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i > 0 ? "\n" : "") + xml_text(lines[i]);
    }
    return text;
}

} // namespace

// Breaches go into one failure element, whose type holds their ids separated by spaces and whose
// message joins them. The answer's lines, its sentence and any warnings go to system-out. A call
// with neither gives a self-closed case.
std::string junit_case(const Call_Record& call, const std::string& classname)
{
    std::string codes;
    std::string message;
    std::vector<std::string> breaches;
    std::vector<std::string> out;
    Readable_Answer answer = readable_answer(call);
    for (const std::string& line : answer.lines) {
        out.push_back("| " + line);
    }
    if (answer.has_sentence) {
        out.push_back("sentence: " + answer.sentence);
    }
    for (const Finding& finding : call.findings) {
        if (finding.severity == SEVERITY_BREACH) {
            codes += (codes.empty() ? "" : " ") + finding.id;
            // Messages are sentences, mostly with their full stop.
            if (!message.empty()) {
                // After a message ending in '.' only a space is added; otherwise "; " separates it
                // from the next.
                message += message.back() == '.' ? " " : "; ";
            }
            message += finding.id + ": " + finding.message;
            breaches.push_back("BREACH " + finding.id + ": " + finding.message);
        } else {
            out.push_back("WARNING " + finding.id + ": " + finding.message);
        }
    }
    std::string text = case_head(call, classname, call.microseconds);
    if (breaches.empty() && out.empty()) {
        return text + "/>\n";
    }
    text += ">\n";
    if (!breaches.empty()) {
        text += "    <failure" + attribute("type", codes) + attribute("message", message) + ">" +
                lines_text(breaches) + "</failure>\n";
    }
    if (!out.empty()) {
        text += "    <system-out>" + lines_text(out) + "</system-out>\n";
    }
    return text + "  </testcase>\n";
}

std::intptr_t open_junit_file(const std::string& path)
{
    std::string error;
    std::intptr_t file = open_report_file(path, error);
    if (file == -1) {
        write_for_people(stderr, fill(tr("tarnwhistle-check: cannot write the JUnit report \"%s\": %s\n"),
                                      {readable_utf8(path), error}));
    }
    return file;
}

void junit_begin(Junit_Report& report, const Check_Summary& summary)
{
    report.classname = junit_classname(summary.module);
    report.module = readable_utf8(summary.module);
    report.directory = readable_system_text(summary.dir);
    report.guard = Guard_Report{report.file,
                                {&report.crash_head, &report.cases, &report.crash_case},
                                {&report.crash_end},
                                {&report.timeout_head, &report.cases, &report.timeout_end}};
}

void junit_arm(Junit_Report& report, const Call_Record& call, unsigned long timeout_ms)
{
    if (report.file == -1) {
        return;
    }
    // A crash's call has no time of its own: it never returned.
    report.crash_head = suite_head(report, report.tests + 1, report.failures, 1, report.microseconds);
    // Ends inside the message attribute's open quote. crash_end, which starts with the closing
    // quote, finishes the case and the suite.
    report.crash_case = case_head(call, report.classname, 0) +
                        ">\n    <error type=\"crash\" message=\"The module faulted inside the call: ";
    report.crash_end = std::string("\"/>\n  </testcase>\n") + SUITE_END;
    // A hung call took the timeout at least.
    long long timeout_us = static_cast<long long>(timeout_ms) * 1000;
    report.timeout_head = suite_head(report, report.tests + 1, report.failures, 1, report.microseconds + timeout_us);
    report.timeout_end = case_head(call, report.classname, timeout_us) +
                         ">\n    <error type=\"timeout\"" +
                         attribute("message", "The call had not returned after " + std::to_string(timeout_ms) + " ms.") +
                         "/>\n  </testcase>\n" + SUITE_END;
    // Re-registered before every call, since the counts and the pending case change from call to
    // call.
    guard_report(&report.guard);
}

void junit_add(Junit_Report& report, const Call_Record& call)
{
    if (report.file == -1) {
        return;
    }
    // failures counts a call once however many breaches it has; tests counts every call.
    report.cases += junit_case(call, report.classname);
    ++report.tests;
    report.microseconds += call.microseconds;
    for (const Finding& finding : call.findings) {
        if (finding.severity == SEVERITY_BREACH) {
            ++report.failures;
            break;
        }
    }
}

bool junit_finish(Junit_Report& report)
{
    if (report.file == -1) {
        return true;
    }
    // Unhooked first, so the guard no longer holds this report's texts once the report is written.
    guard_report(nullptr);
    // The file is closed and set to -1 whether or not the write succeeded, so a second call
    // returns true without writing.
    bool written = write_report_file(report.file,
                                     suite_head(report, report.tests, report.failures, 0, report.microseconds) +
                                         report.cases + SUITE_END);
    close_report_file(report.file);
    report.file = -1;
    return written;
}

/*
 * Turns a Call_Record and the run's Check_Summary into two kinds of output: a transcript built
 * through tr and fill, and JSON Lines objects that keep fixed English messages and add a hex copy
 * of each byte field. Shared helpers here name steps, split an answer into lines, hex-encode bytes
 * and escape JSON strings. Library and load calls carry the system's text, and requests carry the
 * module's bytes; every writer chooses its reading by the step. A crash is written in two pieces,
 * a head and a tail, with the fault's name written between them by the caller.
 */
#include "call_record.h"

#include "messages.h"
#include "os_services.h"
#include "readable_text.h"
#include "shiori_event.h"

#include <cstdio>
#include <vector>

Call_Record::Call_Record()
    : index(0), step(STEP_LIBRARY), sentence_request(false), result(0), answer_null(false),
      length(0), block_size(0), microseconds(0)
{
}

Check_Summary::Check_Summary() : calls(0), breaches(0), warnings(0)
{
}

// The switch covers the five steps; any other value falls out to "?".
const char* step_name(Shiori_Step step)
{
    switch (step) {
    case STEP_LIBRARY: return "library";
    case STEP_LOAD: return "load";
    case STEP_REQUEST: return "request";
    case STEP_UNLOAD: return "unload";
    case STEP_RELEASE: return "release";
    }
    return "?";
}

namespace {

// The answer's lines without their line ends, the final empty line left out.
std::vector<std::string> answer_lines(const std::string& answer)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < answer.size()) {
        std::size_t end = answer.find('\n', start);
        std::size_t next = end == std::string::npos ? answer.size() : end + 1;
        std::string line = answer.substr(start, next - start);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
        }
        lines.push_back(line);
        start = next;
    }
    // A line can only be empty here if it held just a line end, so this drops the empty line that
    // closes the answer. An answer of a single LF is shorter than 2 and keeps its one empty line.
    if (!lines.empty() && lines.back().empty() && answer.size() >= 2 &&
        answer[answer.size() - 1] == '\n') {
        lines.pop_back();
    }
    return lines;
}

// The library's path (a path as the program keeps them: UTF-8 on Windows)
// and the directory text load gets (the system's local text) are shown as
// the system's texts; requests and answers are the module's Shift_JIS.
bool sends_system_text(const Call_Record& call)
{
    return call.step == STEP_LIBRARY || call.step == STEP_LOAD;
}

// Of the two system-text steps, the library's path is read as UTF-8, and load's directory as the
// system's local text.
std::string readable_system_sent(const Call_Record& call, const std::string& bytes)
{
    return call.step == STEP_LIBRARY ? readable_utf8(bytes) : readable_system_text(bytes);
}

std::string quoted_system_text(const std::string& bytes)
{
    return "\"" + readable_system_text(bytes) + "\"";
}

// A one-phrase outcome for the transcript. For library and release, a result of 1 means success,
// and any other value means failure. Load shows the quoted directory, its byte count and load's
// answer. A request shows its length, with the block size only when the handle was not null.
std::string outcome(const Call_Record& call)
{
    switch (call.step) {
    case STEP_LIBRARY: return call.result == 1 ? tr("loaded") : tr("could not be loaded");
    case STEP_LOAD:
        return fill(tr("%s (%s bytes), answered %s"),
                    {quoted_system_text(call.sent), std::to_string(call.sent.size()), std::to_string(call.result)});
    case STEP_UNLOAD: return fill(tr("answered %s"), {std::to_string(call.result)});
    case STEP_RELEASE: return call.result == 1 ? tr("released") : tr("could not be released");
    case STEP_REQUEST:
        if (call.answer_null) {
            return fill(tr("a null handle, length %s"), {std::to_string(call.length)});
        }
        return fill(tr("length %s in a block of %s"),
                    {std::to_string(call.length), std::to_string(call.block_size)});
    }
    // Reached only for a step outside the five, and then the transcript shows nothing after the
    // head.
    return std::string();
}

const char HEX_DIGITS[] = "0123456789abcdef";

// Lowercase, two digits a byte, high nibble first, so 0x82 gives "82" and CR gives "0d". The cast
// to unsigned char keeps high bytes from making a negative index.
std::string hex(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char byte : bytes) {
        unsigned char value = static_cast<unsigned char>(byte);
        out += HEX_DIGITS[value >> 4];
        out += HEX_DIGITS[value & 0x0F];
    }
    return out;
}

// A JSON string of UTF-8 text.
std::string json_text(const std::string& utf8)
{
    std::string out = "\"";
    for (char byte : utf8) {
        unsigned char value = static_cast<unsigned char>(byte);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += byte;
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (value < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", value);
            out += escape;
        } else {
            out += byte;
        }
    }
    return out + "\"";
}

// Bytes as a readable JSON string.
std::string json_bytes(const std::string& bytes, Text_Charset charset = CHARSET_SHIFT_JIS)
{
    return json_text(readable_text(bytes, true, charset));
}

// The charset in which the answer says it is written.
Text_Charset answer_charset(const std::string& answer)
{
    return charset_named(charset_value_of(answer)).charset;
}

// The system's text as a readable JSON string.
std::string json_system_text(const std::string& bytes)
{
    return json_text(readable_system_text(bytes));
}

// The fields every JSON object of a call begins with, written with no braces: json_call,
// json_crash_head and json_timeout each open the object with their own type and append after it.
std::string json_fields(const Call_Record& call)
{
    return "\"index\":" + std::to_string(call.index) + ",\"step\":\"" + step_name(call.step) +
           "\",\"label\":" + (sends_system_text(call) ? json_text(readable_system_sent(call, call.label))
                                                      : json_bytes(call.label));
}

} // namespace

// The label and its space are left out when the label is empty, so the head never ends in a space.
std::string call_head(const Call_Record& call)
{
    std::string head = "#" + std::to_string(call.index) + " " + step_name(call.step);
    if (!call.label.empty()) {
        head += " " + (sends_system_text(call) ? readable_system_sent(call, call.label) : readable_text(call.label));
    }
    return head;
}

std::string finding_line(const Finding& finding)
{
    // Any severity other than a breach is written as a warning.
    return fill(finding.severity == SEVERITY_BREACH ? tr("BREACH %s: %s") : tr("WARNING %s: %s"),
                {finding.id, finding.local});
}

std::string text_header(const Check_Summary& summary)
{
    std::string header = fill(tr("module: %s\ndirectory: %s\n"),
                              {readable_utf8(summary.module), quoted_system_text(summary.dir)});
    // BLOCK_SIZE_KIND goes through std::string so that the texts are compared, not their
    // addresses.
    if (std::string(BLOCK_SIZE_KIND) == "usable") {
        header += tr("block sizes: the allocator's usable size, which can be more than the module asked for\n");
    }
    return header + "\n";
}

// Readable_Answer has no constructor, so has_sentence is set at once and stays false for every
// call this skips. The skipped calls are any step but a request, a null handle and a negative
// length.
Readable_Answer readable_answer(const Call_Record& call)
{
    Readable_Answer readable;
    readable.has_sentence = false;
    if (call.step == STEP_REQUEST && !call.answer_null && call.length >= 0) {
        // The charset comes from the answer's own header and is used for every line and for the
        // sentence alike.
        Text_Charset charset = answer_charset(call.answer);
        for (const std::string& line : answer_lines(call.answer)) {
            readable.lines.push_back(readable_text(line, false, charset));
        }
        if (call.sentence_request) {
            readable.has_sentence = true;
            readable.sentence = readable_text(get_sentence(call.answer), false, charset);
        }
    }
    return readable;
}

// The head line with outcome and time, then each answer line after "    | ", the sentence, and
// each finding indented four spaces.
std::string text_call(const Call_Record& call)
{
    std::string text = fill(tr("%s: %s, %s us\n"), {call_head(call), outcome(call), std::to_string(call.microseconds)});
    Readable_Answer answer = readable_answer(call);
    for (const std::string& line : answer.lines) {
        text += "    | " + line + "\n";
    }
    if (answer.has_sentence) {
        text += fill(tr("    sentence: %s\n"), {answer.sentence});
    }
    for (const Finding& finding : call.findings) {
        text += "    " + finding_line(finding) + "\n";
    }
    return text;
}

std::string text_summary(const Check_Summary& summary, int exit_code, const std::string& end)
{
    // The singular is chosen only for a count of exactly 1, so 1, 0 and 2 give "1 call, 0
    // breaches, 2 warnings".
    std::string text = "\n" + fill(summary.calls == 1 ? tr("%s call") : tr("%s calls"), {std::to_string(summary.calls)}) +
                       tr(", ") +
                       fill(summary.breaches == 1 ? tr("%s breach") : tr("%s breaches"), {std::to_string(summary.breaches)}) +
                       tr(", ") +
                       fill(summary.warnings == 1 ? tr("%s warning") : tr("%s warnings"), {std::to_string(summary.warnings)});
    // end is added after "; " only when it is not empty; the exit code always comes last.
    if (!end.empty()) {
        text += tr("; ") + end;
    }
    return text + fill(tr("; exit code %s\n"), {std::to_string(exit_code)});
}

std::string text_crash_head(const Call_Record& call)
{
    // Ends in ": " with no line end, so the fault's name can follow on the same line.
    return fill(tr("%s: CRASH crash: the module faulted inside the call: "), {call_head(call)});
}

std::string text_timeout(const Call_Record& call, unsigned long timeout_ms)
{
    return fill(tr("%s: TIMEOUT timeout: the call had not returned after %s ms.\n"),
                {call_head(call), std::to_string(timeout_ms)});
}

std::string json_call(const Call_Record& call)
{
    std::string json = "{\"type\":\"call\"," + json_fields(call);
    // sent_hex keeps the exact bytes beside the readable form, which may have had to stand in for
    // bytes that do not read as text.
    json += ",\"sent\":" + (sends_system_text(call) ? json_text(readable_system_sent(call, call.sent))
                                                    : json_bytes(call.sent)) +
            ",\"sent_hex\":\"" + hex(call.sent) + "\"";
    // Requests report their handle, length and block instead of result, and the other steps report
    // only result.
    if (call.step != STEP_REQUEST) {
        json += ",\"result\":" + std::to_string(call.result);
    } else {
        json += std::string(",\"answer_null\":") + (call.answer_null ? "true" : "false");
        json += ",\"length\":" + std::to_string(call.length) +
                ",\"block_size\":" + std::to_string(call.block_size);
        // The answer in the charset it names (its header's value as written
        // beside it, null when it names none).
        Text_Charset charset = answer_charset(call.answer);
        std::string_view named = charset_value_of(call.answer);
        json += std::string(",\"charset\":\"") + charset_name(charset) + "\",\"charset_header\":" +
                (named.empty() ? std::string("null") : json_text(readable_utf8(named))) +
                ",\"charset_header_hex\":" + (named.empty() ? std::string("null") : "\"" + hex(std::string(named)) + "\"");
        json += ",\"answer\":" + json_bytes(call.answer, charset) + ",\"answer_hex\":\"" +
                hex(call.answer) + "\"";
        if (call.sentence_request) {
            json += ",\"sentence\":" + json_bytes(get_sentence(call.answer), charset);
        }
    }
    // Each finding after the first is preceded by a comma, and the array and object are closed at
    // the end.
    json += ",\"microseconds\":" + std::to_string(call.microseconds) + ",\"findings\":[";
    for (std::size_t i = 0; i < call.findings.size(); ++i) {
        const Finding& finding = call.findings[i];
        json += (i > 0 ? "," : "");
        json += "{\"id\":" + json_text(finding.id) + ",\"severity\":\"" +
                severity_name(finding.severity) + "\",\"message\":" + json_text(finding.message) +
                "}";
    }
    return json + "]}\n";
}

std::string json_summary(const Check_Summary& summary, int exit_code, const std::string& end)
{
    return "{\"type\":\"summary\",\"module\":" + json_path(summary.module) +
           ",\"directory\":" + json_system_text(summary.dir) + ",\"directory_hex\":\"" +
           hex(summary.dir) + "\",\"calls\":" + std::to_string(summary.calls) +
           ",\"breaches\":" + std::to_string(summary.breaches) +
           ",\"warnings\":" + std::to_string(summary.warnings) + ",\"block_size_kind\":\"" +
           BLOCK_SIZE_KIND + "\",\"end\":" + json_text(end) +
           ",\"exit_code\":" + std::to_string(exit_code) + "}\n";
}

std::string json_crash_head(const Call_Record& call)
{
    // The object is left open inside the "fault" string, and json_crash_tail closes it. What the
    // caller writes between lands inside a JSON string, so it must be escaped for the line to
    // parse.
    return "{\"type\":\"crash\",\"id\":\"crash\"," + json_fields(call) +
           ",\"message\":\"The module faulted inside the call.\",\"fault\":\"";
}

std::string json_crash_tail(const Call_Record&)
{
    return "\"}\n";
}

std::string json_timeout(const Call_Record& call, unsigned long timeout_ms)
{
    return "{\"type\":\"timeout\",\"id\":\"timeout\"," + json_fields(call) +
           ",\"message\":\"The call had not returned after " + std::to_string(timeout_ms) +
           " ms.\",\"timeout_ms\":" + std::to_string(timeout_ms) + "}\n";
}

std::string json_string(const std::string& bytes)
{
    // Reads the bytes as Shift_JIS, json_bytes' default charset.
    return json_bytes(bytes);
}

std::string json_path(const std::string& bytes)
{
    // Both this and json_utf8 read their bytes as UTF-8 before escaping.
    return json_text(readable_utf8(bytes));
}

std::string json_utf8(const std::string& utf8)
{
    return json_text(readable_utf8(utf8));
}

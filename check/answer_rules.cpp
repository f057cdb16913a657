/*
 * Checks one answer from the module against the SHIORI/2.x answer rules and adds each breach or
 * warning it finds to findings. status_code reads the status line on its own, and check_answer
 * takes its code from it. check_answer then runs its checks in a fixed order (status, line ends,
 * final empty line, NUL, charset, sentence bytes, missing sentence), so one answer can gather
 * several findings. Only an empty answer stops after a single finding.
 */
#include "answer_rules.h"

#include "readable_text.h"
#include "shiori_event.h"

namespace {

// The codes that pass the unknown-status check; that finding's message spells out the same six, so
// the two must change together.
const int KNOWN_STATUS_CODES[] = {200, 204, 311, 312, 400, 500};

// Compares with '0' to '9' directly, so bytes above 0x7F (negative as char) need no cast and the
// locale plays no part.
bool is_digit(char byte)
{
    return byte >= '0' && byte <= '9';
}

bool is_known_status(int code)
{
    for (int known : KNOWN_STATUS_CODES) {
        if (code == known) {
            return true;
        }
    }
    return false;
}

// The first line that does not end in CR LF, counted from 1, or 0 when every
// line does; a last line with no line end at all counts too. how is the
// finding's message for it, with the line's number left to fill.
int first_bad_line_end(std::string_view answer, const char*& how)
{
    // Starts at 1 and goes up only after each well-formed CR LF, so it is always the number of the
    // line that holds offset.
    int line = 1;
    for (std::size_t offset = 0; offset < answer.size(); ++offset) {
        char byte = answer[offset];
        if (byte == '\n') {
            if (offset == 0 || answer[offset - 1] != '\r') {
                how = N_("Line %s of the answer ends with a bare LF; every line must end in CR LF.");
                return line;
            }
            ++line;
        } else if (byte == '\r' && (offset + 1 >= answer.size() || answer[offset + 1] != '\n')) {
            how = offset + 1 >= answer.size()
                      ? N_("Line %s of the answer ends with a CR and no LF; every line must end in CR LF.")
                      : N_("Line %s of the answer holds a CR without an LF; every line must end in CR LF.");
            return line;
        }
    }
    // Once the loop is done, every LF had its CR and every CR had its LF, so a last byte other
    // than LF means the last line has no end: "A\r\nB" gives 2.
    if (!answer.empty() && answer.back() != '\n') {
        how = N_("Line %s of the answer has no line end; every line must end in CR LF.");
        return line;
    }
    return 0;
}

} // namespace

// Gives the three-digit code, 0 to 999, or -1 when the first line is not a well-formed status
// line.
int status_code(std::string_view answer)
{
    const std::string_view protocol = "SHIORI/2.";
    // An answer with no CR LF anywhere has no status line at all.
    std::size_t line_end = answer.find("\r\n");
    if (line_end == std::string_view::npos) {
        return -1;
    }
    std::string_view line = answer.substr(0, line_end);
    // "SHIORI/2." digit, space, three digits, space, a reason.
    const std::size_t reason_at = protocol.size() + 6;
    // For "SHIORI/2.2 200 OK" the protocol is 9 bytes, the code sits at 11 to 13, a space at 14
    // and the reason from 15. The size test needs at least one reason byte, so "SHIORI/2.2 200 "
    // gives -1.
    if (line.size() <= reason_at || line.substr(0, protocol.size()) != protocol ||
        !is_digit(line[protocol.size()]) || line[protocol.size() + 1] != ' ' ||
        !is_digit(line[protocol.size() + 2]) || !is_digit(line[protocol.size() + 3]) ||
        !is_digit(line[protocol.size() + 4]) || line[protocol.size() + 5] != ' ') {
        return -1;
    }
    // The line stops at the first CR LF, but a lone CR, a lone LF or a NUL can still sit inside
    // the reason.
    for (char byte : line.substr(reason_at)) {
        if (byte == '\r' || byte == '\n' || byte == '\0') {
            return -1;
        }
    }
    return (line[protocol.size() + 2] - '0') * 100 + (line[protocol.size() + 3] - '0') * 10 +
           (line[protocol.size() + 4] - '0');
}

void check_answer(std::string_view answer, bool sentence_request, Findings& findings)
{
    // The early return keeps every later check from reporting the same empty answer again.
    if (answer.empty()) {
        add_finding(findings, "bad-status-line", SEVERITY_BREACH,
                    both("The answer is empty; it must start with a status line \"SHIORI/2.x NNN "
                         "reason\" ended by CR LF."));
        return;
    }
    // A bad status line leaves code at -1. That skips the unknown-status check here and the
    // no-sentence check below, but the other checks still run.
    int code = status_code(answer);
    if (code < 0) {
        add_finding(findings, "bad-status-line", SEVERITY_BREACH,
                    both("The answer does not start with a status line \"SHIORI/2.x NNN reason\" "
                         "ended by CR LF."));
    } else if (!is_known_status(code)) {
        add_finding(findings, "unknown-status", SEVERITY_BREACH,
                    both("The status code %s is none of 200, 204, 311, 312, 400 and 500.",
                         {std::to_string(code)}));
    }

    const char* how = nullptr;
    // Only the first bad line end is reported. how is set only when bad_line is above 0, and it is
    // read only then.
    int bad_line = first_bad_line_end(answer, how);
    if (bad_line > 0) {
        add_finding(findings, "line-not-crlf", SEVERITY_BREACH, both(how, {std::to_string(bad_line)}));
    }
    // The last line is empty and ends in CR LF; how the line before it ends
    // is the line rule's to say.
    std::string_view end = "\n\r\n";
    // The size test comes first so that substr is never given a start before the answer.
    // "\r\n\r\n" passes on its last three bytes; "\n\r\n" passes too, and its bare LF is left to
    // the line rule.
    if (answer.size() < end.size() || answer.substr(answer.size() - end.size()) != end) {
        add_finding(findings, "no-final-empty-line", SEVERITY_BREACH,
                    both("The answer does not end with an empty line (CR LF CR LF)."));
    }
    std::size_t nul = answer.find('\0');
    if (nul != std::string_view::npos) {
        // The byte's number counts from 0.
        add_finding(findings, "nul-in-answer", SEVERITY_BREACH,
                    both("Byte %s of the answer is a NUL; the program reads no further than it.",
                         {std::to_string(nul)}));
    }

    std::string_view charset_value = charset_value_of(answer);
    Charset_Reading charset = charset_named(charset_value);
    if (!charset.known) {
        add_finding(findings, "unknown-charset", SEVERITY_WARNING,
                    both("The answer names the charset \"%s\", which the program does not know; its "
                         "sentence is shown as Shift_JIS. Name UTF-8 or Shift_JIS.",
                         {readable_utf8(charset_value)}));
    }
    // As the windows show it: up to its first NUL.
    std::string sentence = get_sentence(std::string(answer));
    std::size_t invalid = first_not_text(charset.charset, std::string_view(sentence).substr(0, sentence.find('\0')));
    // Only UTF-8 gets its own message; a sentence under any other charset is reported as not
    // Shift_JIS.
    if (invalid != std::string_view::npos && charset.charset == CHARSET_UTF8) {
        add_finding(findings, "sentence-not-utf-8", SEVERITY_BREACH,
                    both("The answer says it is UTF-8, but its Sentence value is not valid UTF-8 from "
                         "its byte %s on.",
                         {std::to_string(invalid)}));
    } else if (invalid != std::string_view::npos) {
        add_finding(findings, "sentence-not-shift-jis", SEVERITY_BREACH,
                    both("The Sentence value is not valid Shift_JIS from its byte %s on.",
                         {std::to_string(invalid)}));
    }
    // When there is no NUL, nul is npos and substr keeps the whole answer.
    std::string_view readable_part = answer.substr(0, nul);
    // The header is looked for only before the first NUL, the part the program reads.
    if (sentence_request && code == 200 &&
        readable_part.find(SENTENCE_HEADER) == std::string_view::npos) {
        add_finding(findings, "no-sentence", SEVERITY_WARNING,
                    both("The answer is 200 but has no \"Sentence: \" header: the window would go "
                         "blank."));
    }
}

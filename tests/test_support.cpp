/*
 * Gives each Program_Test a reset program state and a private temporary folder through which it
 * talks to the recording module. SetUp clears the globals, makes the folder and points
 * TW_MODULE_LOG and TW_MODULE_SCRIPT at two files in it. script() writes a Module_Script's text to
 * the script file. module_calls() parses the log back into Module_Call records. TearDown unsets
 * both variables and removes the files and the folder. The free functions build the exact request
 * and answer texts the tests compare against, and Time_Zone_Setting sets TZ for as long as it
 * lives.
 */
#include "test_support.h"

#include "clock.h"
#include "exchanges.h"
#include "main_window.h"
#include "window_start.h"
#include "messages.h"
#include "posix/test_hooks.h"
#include "posix/window_double.h"
#include "shiori_event.h"
#include "shiori_module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

std::string module_path(const std::string& file_name)
{
    // TW_TEST_MODULE_DIR is pasted in front as it stands, so it must end in a path separator.
    return std::string(TW_TEST_MODULE_DIR) + file_name;
}

Module_Script& Module_Script::load_answers(int result)
{
    // Each builder appends one instruction line to text and returns *this so calls chain, e.g.
    // Module_Script().load_answers(5).answer("v").
    text += "load " + std::to_string(result) + "\n";
    return *this;
}

Module_Script& Module_Script::answer(const std::string& bytes)
{
    return answer_block(bytes, static_cast<long>(bytes.size()));
}

Module_Script& Module_Script::answer_block(const std::string& block, long reported_length)
{
    // The header carries the reported length, then the real byte count, so the two may differ. For
    // example, answer_block("abc", 10) writes "answer 10 3\nabc\n".
    text += "answer " + std::to_string(reported_length) + " " + std::to_string(block.size()) + "\n";
    text += block;
    text += "\n";
    return *this;
}

Module_Script& Module_Script::answer_null(long reported_length)
{
    text += "answer-null " + std::to_string(reported_length) + "\n";
    return *this;
}

Module_Script& Module_Script::read_to_nul()
{
    text += "read-to-nul\n";
    return *this;
}

void Program_Test::SetUp()
{
    // Every global the program reads is put back to its initial value, so no test sees what the
    // last one left.
    g_shiori = Shiori_Module();
    g_shiori_watcher = Shiori_Watcher{nullptr, nullptr, nullptr};
    g_event = Shiori_Event();
    g_initdata = Initdata();
    g_window_options = Window_Options();
    g_sentence.clear();
    std::memset(g_clock_text, 0, sizeof g_clock_text);
    g_sentence_charset = CHARSET_SHIFT_JIS;
    // The painting keeps its frame between paints: each test starts with none.
    release_display();
    reset_window_double();
    g_exit_hook = nullptr;
    g_global_alloc_failures = 0;

    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer rather
    // than the string's own data.
    std::string pattern = ::testing::TempDir() + "tarnwhistle-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name.data();
    log_path_ = dir_ + "/module.log";
    script_path_ = dir_ + "/module.script";
    // The third argument 1 overwrites values left over from an earlier test.
    setenv("TW_MODULE_LOG", log_path_.c_str(), 1);
    setenv("TW_MODULE_SCRIPT", script_path_.c_str(), 1);
}

void Program_Test::TearDown()
{
    unsetenv("TW_MODULE_LOG");
    unsetenv("TW_MODULE_SCRIPT");
    // Removing a file that was never written just fails. rmdir succeeds only once the folder is
    // empty.
    std::remove(log_path_.c_str());
    std::remove(script_path_.c_str());
    rmdir(dir_.c_str());
}

void Program_Test::script(const Module_Script& script)
{
    // Binary mode writes the bytes unchanged. The file is flushed and closed when it leaves scope,
    // before any caller reads it.
    std::ofstream file(script_path_, std::ios::binary);
    file << script.text;
}

std::vector<Module_Call> Program_Test::module_calls() const
{
    std::ifstream file(log_path_, std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<Module_Call> calls;
    std::size_t at = 0;
    // Each record is a header line "name length block after ms", then length raw bytes, then a
    // newline. With length 5, at moves past the header, 1 + 5 + 1 bytes further.
    while (at < log.size()) {
        std::size_t line_end = log.find('\n', at);
        // A header with no newline means the log ends mid-record: the test fails, and the calls
        // parsed so far are still returned.
        if (line_end == std::string::npos) {
            ADD_FAILURE() << "module log cut short";
            break;
        }
        std::istringstream header(log.substr(at, line_end - at));
        Module_Call call;
        header >> call.name >> call.length >> call.block >> call.after >> call.ms;
        // A zero or negative length reads no bytes, and the cursor then skips only the trailing
        // newline.
        std::size_t count = call.length > 0 ? static_cast<std::size_t>(call.length) : 0;
        call.bytes = log.substr(line_end + 1, count);
        at = line_end + 1 + count + 1;
        calls.push_back(call);
    }
    return calls;
}

std::vector<std::string> Program_Test::module_requests() const
{
    std::vector<std::string> requests;
    for (const Module_Call& call : module_calls()) {
        if (call.name == "request") {
            requests.push_back(call.bytes);
        }
    }
    return requests;
}

std::string version_request()
{
    return "GET Version SHIORI/2.0\r\nSender: tarnwhistle\r\nCharset: Shift_JIS\r\n\r\n";
}

std::string sentence_request(const std::string& event_name)
{
    std::string text = "GET Sentence SHIORI/2.2\r\nSender: tarnwhistle\r\n";
    // An empty event name leaves out the Event line altogether.
    if (!event_name.empty()) {
        text += "Event: " + event_name + "\r\n";
    }
    return text + "Charset: Shift_JIS\r\n\r\n";
}

std::string answer_with_sentence(const std::string& sentence)
{
    return "SHIORI/2.0 200 OK\r\nSender: korvel\r\nSentence: " + sentence + "\r\n\r\n";
}

bool exact_block_sizes()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

Time_Zone_Setting::Time_Zone_Setting(const char* zone)
{
    // The text getenv returns may change once setenv runs, so it is copied into old_zone_ first.
    const char* tz = std::getenv("TZ");
    had_zone_ = tz != nullptr;
    old_zone_ = had_zone_ ? tz : "";
    setenv("TZ", zone, 1);
    // tzset makes the C time functions read TZ again. Without it they could keep the old zone.
    tzset();
}

Time_Zone_Setting::~Time_Zone_Setting()
{
    // A TZ that was unset is unset again rather than set to an empty text, since an empty TZ is
    // not the same as none.
    if (had_zone_) {
        setenv("TZ", old_zone_.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

namespace {

// The tests read the English texts, whatever the machine's locale.
const bool g_english_chosen = (set_language(LANGUAGE_ENGLISH), true);

} // namespace

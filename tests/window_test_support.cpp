/*
 * Supplies the window tests' fixture on top of Program_Test. SetUp points the window double at
 * main_window_proc and marks it live, visible and timing. send drives that procedure directly, and
 * the other helpers read back what the recording module and the call log captured.
 */
#include "window_test_support.h"

#include "shiori_module.h"

const std::string EXPECTED_TIMER_FAILED_TEXT = "タイマー失敗！";
const std::string EXPECTED_TIMER_FAILED_CAPTION = "失敗";
const std::string EXPECTED_CLOSE_QUESTION_TEXT = "終了してもよいですか";
const std::string EXPECTED_CLOSE_QUESTION_CAPTION = "終了確認";

long long handle(HWND window)
{
    // Goes through uintptr_t so the pointer becomes an integer before it is widened to a signed
    // 64-bit value.
    return static_cast<long long>(reinterpret_cast<std::uintptr_t>(window));
}

void Window_Test::SetUp()
{
    Program_Test::SetUp();
    g_window_double.proc = main_window_proc;
    g_window_double.window_alive = true;
    g_window_double.visible = true;
    g_window_double.timer_running = true;
}

LRESULT Window_Test::send(UINT message, WPARAM wparam, LPARAM lparam)
{
    return main_window_proc(double_window(), message, wparam, lparam);
}

void Window_Test::bind_module(const Module_Script& answers)
{
    script(answers);
    // ASSERT_EQ only returns from this helper on failure, so the calling test goes on unless it
    // checks for a fatal failure itself.
    ASSERT_EQ(g_shiori.load(module_path("korvel.dll").c_str(), "dir"), 1);
}

int Window_Test::requests_for(const std::string& event_name) const
{
    int count = 0;
    for (const std::string& request : module_requests()) {
        // Compares whole request texts, so only requests equal to the sentence request built for
        // this event are counted.
        if (request == sentence_request(event_name)) {
            ++count;
        }
    }
    return count;
}

bool Window_Test::module_unloaded() const
{
    for (const Module_Call& call : module_calls()) {
        if (call.name == "unload") {
            return true;
        }
    }
    return false;
}

std::vector<std::string> Window_Test::calls() const
{
    return call_names_without({"GetMessageA", "TranslateMessage", "DispatchMessageA"});
}

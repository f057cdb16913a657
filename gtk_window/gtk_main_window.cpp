#include "gtk_main_window.h"

#include "messages.h"

#include "os_services.h"
#include "clock.h"
#include "charsets.h"
#include "exchanges.h"
#include "module_watch.h"
#include "shiori_module.h"
#include "termination_signals.h"
#include "window_look.h"

#include <gdk/gdkkeysyms.h>
#include <glib-unix.h>

#include <cstdio>
#include <ctime>

std::string g_sentence;

namespace {

// A message for the user, on standard error.
void say(const std::string& text)
{
    write_for_people(stderr, text);
}

GtkWidget* g_window = nullptr;
GtkWidget* g_display = nullptr;
GtkWidget* g_close_question = nullptr;
guint g_tick_source = 0;
bool g_closed = false;
int g_exit_code = 0;
// Under --watch: the folder's notices, and a reload waiting for the quiet
// time.
bool g_watching = false;
guint g_notice_source = 0;
guint g_reload_source = 0;

// No failure may pass through the toolkit, which would let the program go on
// broken: a failure in any handler ends the run here.
template <typename Work>
void guarded(Work work)
{
    if (abnormal_end_begun()) {
        return;
    }
    bool failed = false;
    try {
        work();
    } catch (...) {
        failed = true;
    }
    if (failed) {
        abnormal_end(GTK_WINDOW(g_window));
    }
}

gboolean on_tick(gpointer);

void start_timer()
{
    g_tick_source = g_timeout_add(TIMER_PERIOD_MS, on_tick, nullptr);
    if (g_tick_source == 0) {
        GtkWidget* box = new_message_box(GTK_WINDOW(g_window), TIMER_FAILED_TEXT, TIMER_FAILED_CAPTION,
                                         GTK_MESSAGE_WARNING, GTK_BUTTONS_OK);
        gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
    }
}

void stop_timer()
{
    if (g_tick_source != 0) {
        g_source_remove(g_tick_source);
        g_tick_source = 0;
    }
}

// The next tick is set only when this one's work has ended, so ticks never
// overlap and the next one comes a whole period after this one.
gboolean on_tick(gpointer)
{
    g_tick_source = 0;
    guarded([] {
        update_clock();
        second_change(g_sentence);
        gtk_widget_queue_draw(g_display);
        start_timer();
    });
    return G_SOURCE_REMOVE;
}

#ifdef TW_BENCH_FIRST_PAINT
// The benchmark build tells when the window's first drawing is done.
void mark_first_paint()
{
    static bool painted = false;
    if (!painted) {
        painted = true;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(stderr, "first-paint %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    }
}
#else
void mark_first_paint()
{
}
#endif

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer)
{
    guarded([widget, cr] {
        draw_display(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget),
                     clock_line(), g_sentence, g_sentence_charset);
    });
    mark_first_paint();
    return TRUE;
}

// ---- the watch: the module reloaded when its folder changes -------------

gboolean on_reload_due(gpointer);

void stop_reload_wait()
{
    if (g_reload_source != 0) {
        g_source_remove(g_reload_source);
        g_reload_source = 0;
    }
}

// A reload waits until the folder has been quiet long enough: each change
// sets the wait anew.
void wait_for_quiet()
{
    stop_reload_wait();
    long wait = module_watch_wait_ms(monotonic_ms());
    if (wait >= 0) {
        g_reload_source = g_timeout_add(static_cast<guint>(wait), on_reload_due, nullptr);
    }
}


// A module file that is not whole yet is said once, on one line.
void tell_waiting()
{
    std::string text;
    if (module_watch_tell_waiting(text)) {
        say(fill(tr("tarnwhistle: %s; it is loaded once it is whole\n"), {text}));
    }
}

// Reloads, or, while something the author changed is not whole, says so
// and tries again after the quiet time.
void reload_when_whole()
{
    if (!module_watch_reload()) {
        tell_waiting();
        wait_for_quiet();
    }
}

gboolean on_reload_due(gpointer)
{
    g_reload_source = 0;
    guarded([] {
        if (module_watch_due(monotonic_ms())) {
            reload_when_whole();
        } else {
            wait_for_quiet();
        }
    });
    return G_SOURCE_REMOVE;
}

gboolean on_folder_notices(gint, GIOCondition, gpointer)
{
    guarded([] {
        int event = module_watch_take();
        if (event == FOLDER_GONE) {
            say(fill(tr("tarnwhistle: %s is gone; waiting for it to come back\n"), {g_module_watch.dir}));
        } else if (event == FOLDER_BACK) {
            say(fill(tr("tarnwhistle: %s is back\n"), {g_module_watch.dir}));
        }
        wait_for_quiet();
    });
    return G_SOURCE_CONTINUE;
}

// F5 reloads at once.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer)
{
    if (!g_watching || event->keyval != GDK_KEY_F5) {
        return FALSE;
    }
    guarded([] {
        stop_reload_wait();
        reload_when_whole();
    });
    return TRUE;
}

// The start under --watch: the module's folder watched, a fresh copy of the
// module loaded. False when the folder cannot be watched (said on one line;
// the window then runs without the watch).
bool start_watch(const std::string& module_file, const std::string& dir)
{
    std::string error;
    if (!module_watch_start(module_file, dir, error)) {
        say(fill(tr("tarnwhistle: cannot watch %s (%s); the window runs without the watch\n"), {dir, error}));
        return false;
    }
    g_watching = true;
    if (folder_watch_incomplete()) {
        say(fill(tr("tarnwhistle: not every folder under %s can be watched (too many folders, or the system's "
                    "limit on watches): changes there do not reload the module\n"),
                 {dir}));
    }
    std::intptr_t handles[2] = {};
    if (folder_watch_handles(handles) > 0) {
        g_notice_source = g_unix_fd_add(static_cast<gint>(handles[0]), G_IO_IN, on_folder_notices, nullptr);
    }
    if (!module_watch_open()) {
        tell_waiting();
        wait_for_quiet();
    }
    return true;
}

void stop_watch()
{
    if (!g_watching) {
        return;
    }
    stop_reload_wait();
    if (g_notice_source != 0) {
        g_source_remove(g_notice_source);
        g_notice_source = 0;
    }
    module_watch_cancel();
}

// The run ends before its window shows: no copy is left behind.
void abandon_watch()
{
    stop_watch();
    if (g_watching) {
        module_watch_end();
    }
}

void close_confirmed()
{
    if (g_closed) {
        return;
    }
    g_closed = true;
    stop_timer();
    stop_watch();
    shutdown_exchange();
    if (g_watching) {
        module_watch_end();
    }
    g_exit_code = 0;
    gtk_main_quit();
}

void drop_close_question()
{
    if (g_close_question != nullptr) {
        gtk_widget_destroy(g_close_question);
        g_close_question = nullptr;
    }
}

void on_close_answered(GtkDialog*, gint response, gpointer)
{
    drop_close_question();
    if (response == GTK_RESPONSE_YES) {
        guarded(close_confirmed);
    }
}

// Yes is the default (Enter); Escape and the question's own close are No.
void ask_close_question()
{
    if (g_close_question != nullptr || g_closed) {
        return;
    }
    g_close_question = new_message_box(GTK_WINDOW(g_window), CLOSE_QUESTION_TEXT, CLOSE_QUESTION_CAPTION,
                                       GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO);
    gtk_dialog_set_default_response(GTK_DIALOG(g_close_question), GTK_RESPONSE_YES);
    g_signal_connect(g_close_question, "response", G_CALLBACK(on_close_answered), nullptr);
    gtk_widget_show_all(g_close_question);
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(g_close_question), GTK_RESPONSE_YES));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer)
{
    guarded(ask_close_question);
    return TRUE;
}

// A termination signal is a confirmed close without the question.
void on_termination_signal()
{
    if (abnormal_end_begun()) {
        ExitProcess(ABNORMAL_END_EXIT_CODE);
    }
    drop_close_question();
    guarded(close_confirmed);
}

void build_window()
{
    g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(g_window), PROGRAM_NAME);
    gtk_window_set_default_size(GTK_WINDOW(g_window), WINDOW_WIDTH, WINDOW_HEIGHT);
    g_display = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(g_window), g_display);
    prepare_display(g_display);
    g_signal_connect(g_display, "draw", G_CALLBACK(on_draw), nullptr);
    g_signal_connect(g_window, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(g_window, "key-press-event", G_CALLBACK(on_key), nullptr);
}

// The file whose load failed: under the watch a copy of the module, named
// with the module it copies; the module itself when there was nothing to
// copy.
std::string file_loaded(const std::string& module)
{
    const std::string& loaded = g_module_watch.loaded_file;
    if (!g_watching || loaded.empty() || loaded == module || g_module_watch.copy_dir.empty()) {
        return module;
    }
    return fill(tr("%s (the copy of %s)"), {loaded, module});
}

// The same start as the Windows window's: the timer, then the module loaded
// and greeted. False when the module given cannot be loaded.
bool start_conversation(const Program_Options& options)
{
    start_timer();
    if (options.module.empty()) {
        if (options.watch) {
            get_module_dir(g_initdata.module_dir);
        }
        if (!options.watch || !start_watch(g_initdata.module_dir + MODULE_FILE_NAME, g_initdata.module_dir)) {
            startup_exchange();
        }
        if (g_shiori.instance == nullptr && g_module_watch.waiting.empty()) {
            std::string what = file_loaded(g_initdata.module_dir + MODULE_FILE_NAME);
            say(fill(tr("tarnwhistle: no module: %s cannot be loaded (%s); the window runs without one\n"),
                     {what, g_shiori.library_error}));
        }
        return true;
    }
    std::string module = absolute_path(options.module.c_str());
    if (!options.watch || !start_watch(module, directory_of(module))) {
        open_conversation(module.c_str(), directory_of(module).c_str());
    } else if (!g_module_watch.waiting.empty()) {
        // Still being written: loaded once it is whole.
        return true;
    }
    if (g_shiori.instance == nullptr) {
        std::string what = file_loaded(module);
        say(fill(tr("tarnwhistle: cannot load %s: %s\n"), {what, g_shiori.library_error}));
        stop_timer();
        abandon_watch();
        return false;
    }
    // A library that is no SHIORI module was named by mistake: nothing of it
    // has been called, and the user hears which entry points it lacks.
    std::string missing = missing_entry_points(g_shiori.instance);
    if (!missing.empty()) {
        say(fill(tr("tarnwhistle: %s is no SHIORI module: it does not export %s\n"), {module, missing}));
        stop_timer();
        abandon_watch();
        return false;
    }
    return true;
}

} // namespace

GtkWidget* new_message_box(GtkWindow* owner, const char* text, const char* caption, GtkMessageType type,
                           GtkButtonsType buttons)
{
    GtkWidget* box = gtk_message_dialog_new(owner, owner != nullptr ? GTK_DIALOG_MODAL : GtkDialogFlags(0), type,
                                            buttons, "%s", utf8_of_text(CHARSET_SHIFT_JIS, text).c_str());
    gtk_window_set_title(GTK_WINDOW(box), utf8_of_text(CHARSET_SHIFT_JIS, caption).c_str());
    return box;
}

int run_main_window(const Program_Options& options)
{
    watch_termination_signals(on_termination_signal);
    build_window();
    bool started = false;
    guarded([&options, &started] { started = start_conversation(options); });
    if (!started) {
        return 2;
    }
    gtk_widget_show_all(g_window);
    gtk_main();
    return g_exit_code;
}

/*
 * Ends the process after an unrecoverable failure with one modal error box, setting a flag first
 * so that abnormal_end_begun stops further work.
 */
#include "gtk_main_window.h"
#include "platform.h"
#include "window_look.h"

#include <cstring>

namespace {

bool g_abnormal_end_begun = false;

} // namespace

bool abnormal_end_begun()
{
    return g_abnormal_end_begun;
}

// Memory may be what ran out: the box is the one thing built, from texts
// that need no conversion.
void abnormal_end(GtkWindow* owner)
{
    // Set before anything else, so handlers that check abnormal_end_begun do nothing while the box
    // runs.
    g_abnormal_end_begun = true;

    char path[PATH_QUERY_CAPACITY];
    DWORD copied = GetModuleFileNameA(nullptr, path, PATH_QUERY_CAPACITY);
    // A failed or possibly cut query empties the path, giving an empty caption rather than a wrong
    // name.
    if (copied == 0 || copied >= PATH_QUERY_CAPACITY) {
        path[0] = '\0';
    }
    const char* slash = std::strrchr(path, PATH_SEPARATOR);
    const char* file_name = slash == nullptr ? path : slash + 1;
    // A title must be UTF-8, so a name that is not gets a fixed one.
    if (!g_utf8_validate(file_name, -1, nullptr)) {
        file_name = "tarnwhistle";
    }

    GtkWidget* box = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                            "%s", ABNORMAL_END_TEXT);
    gtk_window_set_title(GTK_WINDOW(box), file_name);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    gtk_dialog_run(GTK_DIALOG(box));
    ExitProcess(ABNORMAL_END_EXIT_CODE);
}

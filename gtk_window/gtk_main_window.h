// The GTK window: the same conversation with the module as the Windows
// window, on Linux desktops, for modules built as shared objects.
#pragma once

#include "charsets.h"
#include "program_options.h"

#include <gtk/gtk.h>

#include <string>
#include <string_view>

// The sentence on display; only the tick writes it, only drawing reads it.
extern std::string g_sentence;

// Builds the window, starts the conversation and runs until the window is
// closed or a termination signal comes: the program's exit code. 2, with no
// window shown, when the module given cannot be loaded.
int run_main_window(const Program_Options& options);

// Makes the drawing area ready for draw_display: its font options and the
// layouts of the two lines.
void prepare_display(GtkWidget* widget);

// Draws the clock line and the sentence, read in its charset, on a white
// client area of the size.
void draw_display(cairo_t* cr, int width, int height, std::string_view clock, const std::string& sentence,
                  Text_Charset charset);

// A message box of Shift_JIS texts; modal to owner when there is one.
GtkWidget* new_message_box(GtkWindow* owner, const char* text, const char* caption,
                           GtkMessageType type, GtkButtonsType buttons);

// Ends the run after a failure that left the program unable to go on: tells
// the user in a box captioned with the program's file name, then ends the
// process with exit code 3 without unloading the module.
[[noreturn]] void abnormal_end(GtkWindow* owner);

// True once abnormal_end has begun: nothing of the program runs any more.
bool abnormal_end_begun();

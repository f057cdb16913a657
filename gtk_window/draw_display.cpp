#include "charsets.h"
#include "gtk_main_window.h"
#include "window_look.h"

#include <pango/pangocairo.h>

namespace {

// The two lines' layouts, made once, and the texts they hold as they came
// (bytes and charset): a text is converted and laid out again only when it
// has changed.
struct Text_Line {
    PangoLayout* layout;
    std::string shown;
    Text_Charset charset;
};

Text_Line g_clock_line = {nullptr, std::string(), CHARSET_SHIFT_JIS};
Text_Line g_sentence_line = {nullptr, std::string(), CHARSET_SHIFT_JIS};

void set_colour(cairo_t* cr, Text_Colour colour)
{
    cairo_set_source_rgb(cr, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0);
}

// A layout in the widget's font, its Japanese glyphs preferred.
PangoLayout* new_text_layout(GtkWidget* widget)
{
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, nullptr);
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_language_new(pango_language_from_string("ja")));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    return layout;
}

void show_text(Text_Line& line, std::string_view text, Text_Charset charset)
{
    if (line.shown == text && line.charset == charset) {
        return;
    }
    line.shown.assign(text.data(), text.size());
    line.charset = charset;
    std::string utf8 = utf8_of_text(charset, text);
    pango_layout_set_text(line.layout, utf8.c_str(), static_cast<int>(utf8.size()));
}

void draw_clock(cairo_t* cr, std::string_view clock)
{
    show_text(g_clock_line, clock, CHARSET_SHIFT_JIS);
    if (g_clock_line.shown.empty()) {
        return;
    }
    set_colour(cr, CLOCK_COLOUR);
    cairo_move_to(cr, CLOCK_X, CLOCK_Y);
    pango_cairo_show_layout(cr, g_clock_line.layout);
}

// Broken between words at the right edge (inside a word longer than the
// line), cut off at the bottom.
void draw_sentence(cairo_t* cr, int width, int height, const std::string& sentence, Text_Charset charset)
{
    // Up to its first 0 byte, as on Windows.
    show_text(g_sentence_line, std::string_view(sentence.c_str()), charset);
    int room_width = width - SENTENCE_LEFT;
    int room_height = height - SENTENCE_TOP;
    if (g_sentence_line.shown.empty() || room_width <= 0 || room_height <= 0) {
        return;
    }
    cairo_save(cr);
    cairo_rectangle(cr, SENTENCE_LEFT, SENTENCE_TOP, room_width, room_height);
    cairo_clip(cr);
    pango_layout_set_width(g_sentence_line.layout, room_width * PANGO_SCALE);
    set_colour(cr, SENTENCE_COLOUR);
    cairo_move_to(cr, SENTENCE_LEFT, SENTENCE_TOP);
    pango_cairo_show_layout(cr, g_sentence_line.layout);
    cairo_restore(cr);
}

} // namespace

void prepare_display(GtkWidget* widget)
{
    // Grey smoothing only, so that every pixel of a text lies between the
    // background and the text's own colour.
    cairo_font_options_t* font_options = cairo_font_options_create();
    cairo_font_options_set_antialias(font_options, CAIRO_ANTIALIAS_GRAY);
    gtk_widget_set_font_options(widget, font_options);
    cairo_font_options_destroy(font_options);

    g_clock_line.layout = new_text_layout(widget);
    pango_layout_set_single_paragraph_mode(g_clock_line.layout, TRUE);
    g_sentence_line.layout = new_text_layout(widget);
    pango_layout_set_wrap(g_sentence_line.layout, PANGO_WRAP_WORD_CHAR);
}

void draw_display(cairo_t* cr, int width, int height, std::string_view clock, const std::string& sentence,
                  Text_Charset charset)
{
    set_colour(cr, BACKGROUND_COLOUR);
    cairo_paint(cr);
    draw_clock(cr, clock);
    draw_sentence(cr, width, height, sentence, charset);
}

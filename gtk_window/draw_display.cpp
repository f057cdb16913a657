#include "drawing_text.h"
#include "gtk_main_window.h"
#include "window_look.h"

#include <pango/pangocairo.h>

namespace {

void set_colour(cairo_t* cr, Text_Colour colour)
{
    cairo_set_source_rgb(cr, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0);
}

// A layout in the desktop's font, its Japanese glyphs preferred. Grey smoothing only, so that every
// pixel of a text lies between the background and the text's own colour.
PangoLayout* new_text_layout(cairo_t* cr, const PangoFontDescription* font, const std::string& utf8)
{
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, font);
    PangoContext* context = pango_layout_get_context(layout);
    cairo_font_options_t* font_options = cairo_font_options_create();
    cairo_font_options_set_antialias(font_options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, font_options);
    cairo_font_options_destroy(font_options);
    pango_context_set_language(context, pango_language_from_string("ja"));
    pango_layout_context_changed(layout);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    return layout;
}

void draw_clock(cairo_t* cr, const PangoFontDescription* font, const char* clock_text, std::size_t clock_capacity)
{
    std::string text = shift_jis_for_drawing(up_to_nul(clock_text, clock_capacity));
    if (text.empty()) {
        return;
    }
    PangoLayout* layout = new_text_layout(cr, font, text);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    set_colour(cr, CLOCK_COLOUR);
    cairo_move_to(cr, CLOCK_X, CLOCK_Y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Broken between words at the right edge (inside a word longer than the
// line), cut off at the bottom.
void draw_sentence(cairo_t* cr, const PangoFontDescription* font, int width, int height,
                   const std::string& sentence)
{
    std::string text = shift_jis_for_drawing(up_to_nul(sentence.data(), sentence.size()));
    int room_width = width - SENTENCE_LEFT;
    int room_height = height - SENTENCE_TOP;
    if (text.empty() || room_width <= 0 || room_height <= 0) {
        return;
    }
    cairo_save(cr);
    cairo_rectangle(cr, SENTENCE_LEFT, SENTENCE_TOP, room_width, room_height);
    cairo_clip(cr);
    PangoLayout* layout = new_text_layout(cr, font, text);
    pango_layout_set_width(layout, room_width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    set_colour(cr, SENTENCE_COLOUR);
    cairo_move_to(cr, SENTENCE_LEFT, SENTENCE_TOP);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_restore(cr);
}

} // namespace

void draw_display(cairo_t* cr, const PangoFontDescription* font, int width, int height,
                  const char* clock_text, std::size_t clock_capacity, const std::string& sentence)
{
    set_colour(cr, BACKGROUND_COLOUR);
    cairo_paint(cr);
    draw_clock(cr, font, clock_text, clock_capacity);
    draw_sentence(cr, font, width, height, sentence);
}

// The least a GTK window that shows a line once a second can do: the
// baseline for the native program's CPU time and start time. One timer a
// second marks the window for drawing; the drawing paints one line.
// Built with TW_BENCH_FIRST_PAINT, it writes "first-paint NS" (the monotonic
// clock) to standard error when its first drawing is done, as the benchmark
// build of the program does.
#include <gtk/gtk.h>

#include <cstdio>
#include <ctime>

namespace {

GtkWidget* g_area = nullptr;
char g_line[64] = "Minimal";
bool g_painted = false;

gboolean on_tick(gpointer)
{
    std::time_t now = std::time(nullptr);
    std::strftime(g_line, sizeof g_line, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    gtk_widget_queue_draw(g_area);
    return G_SOURCE_CONTINUE;
}

void mark_first_paint()
{
#ifdef TW_BENCH_FIRST_PAINT
    if (!g_painted) {
        g_painted = true;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(stderr, "first-paint %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    }
#endif
}

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer)
{
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_text(layout, g_line, -1);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, 10, 10);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    mark_first_paint();
    return TRUE;
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "MinimalGtk");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
    g_area = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(window), g_area);
    g_signal_connect(g_area, "draw", G_CALLBACK(on_draw), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_timeout_add(1000, on_tick, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

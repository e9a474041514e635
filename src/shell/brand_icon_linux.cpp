#include "shell/brand_icon_linux.hpp"

#include <cairo.h>
#include <cmath>
#include <initializer_list>

namespace vt::shell {

namespace {
constexpr double viewBox = 64.0;
constexpr double centre = viewBox / 2;
constexpr double armLength = 29.0;

void setColour(cairo_t* cr, unsigned rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

void line(cairo_t* cr, double x1, double y1, double x2, double y2) {
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_stroke(cr);
}

// Drawn on the 64 by 64 view box of the page's mark: three strokes crossing at the centre (a six-armed
// star), a dark disc over the centre, and three level-meter bars inside it.
void drawMark(cairo_t* cr) {
    constexpr unsigned accent = 0x4fd1ff;
    constexpr unsigned background = 0x06090f;

    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    setColour(cr, accent);
    cairo_set_line_width(cr, 3.4);
    for (double degrees : {90.0, 30.0, 150.0}) {
        double angle = degrees * M_PI / 180.0;
        double dx = armLength * std::cos(angle);
        double dy = armLength * std::sin(angle);
        line(cr, centre - dx, centre - dy, centre + dx, centre + dy);
    }

    setColour(cr, background);
    cairo_arc(cr, centre, centre, 12.5, 0, 2 * M_PI);
    cairo_fill(cr);

    // A round-capped stroke reaches half its width beyond each end, so the ends are pulled in by that much.
    constexpr double barWidth = 2.6;
    setColour(cr, accent);
    cairo_set_line_width(cr, barWidth);
    const double xs[] = {centre - 5, centre, centre + 5};
    const double heights[] = {8, 15, 10};
    for (int i = 0; i < 3; ++i) {
        double half = heights[i] / 2 - barWidth / 2;
        line(cr, xs[i], centre - half, xs[i], centre + half);
    }
}

GdkPixbuf* drawAt(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, size / viewBox, size / viewBox);
    drawMark(cr);
    cairo_destroy(cr);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    cairo_surface_destroy(surface);
    return pixbuf;
}
} // namespace

GList* brandIconList() {
    GList* list = nullptr;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        if (GdkPixbuf* pixbuf = drawAt(size)) list = g_list_append(list, pixbuf);
    }
    return list;
}

} // namespace vt::shell

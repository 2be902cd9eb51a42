// Draws the editor's skin images into PNG files at build time:
//   SkinGenerator <output folder>
// background.png  frame background, tiled with a 16-pixel border
// panel.png       container background, tiled with a 12-pixel border
// knob.png        knob film strip, 32 frames of 40 x 40
// button.png      button film strip, off and on, 2 frames of 40 x 20
// Everything is drawn with plain shapes, so the pictures are the same on
// every build.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;

[[nodiscard]] bool Save(cairo_surface_t* surface, const std::string& folder, const char* name)
{
    const std::string path = folder + "/" + name;
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    if (!ok)
        std::fprintf(stderr, "SkinGenerator: cannot write %s\n", path.c_str());
    cairo_surface_destroy(surface);
    return ok;
}

// A bordered plate: the border in one colour, the inside in another.
cairo_surface_t* Plate(int size, int border, double r1, double g1, double b1, double r2, double g2, double b2)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, r1, g1, b1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, r2, g2, b2);
    cairo_rectangle(cr, border / 2.0, border / 2.0, size - border, size - border);
    cairo_fill(cr);
    cairo_destroy(cr);
    return surface;
}

cairo_surface_t* KnobStrip(int frames, int size)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size * frames);
    cairo_t* cr = cairo_create(surface);
    for (int frame = 0; frame < frames; ++frame) {
        const double cx = size / 2.0, cy = frame * size + size / 2.0, radius = size / 2.0 - 3;
        cairo_set_source_rgb(cr, 0.22, 0.24, 0.28);
        cairo_arc(cr, cx, cy, radius, 0, 2 * kPi);
        cairo_fill(cr);
        // The pointer turns through 300 degrees from lower left to lower right.
        const double angle = (0.75 + (300.0 / 360.0) * frame / (frames - 1)) * 2 * kPi - kPi / 2 + kPi / 3;
        cairo_set_source_rgb(cr, 0.95, 0.75, 0.2);
        cairo_set_line_width(cr, 3);
        cairo_move_to(cr, cx, cy);
        cairo_line_to(cr, cx + radius * std::cos(angle), cy + radius * std::sin(angle));
        cairo_stroke(cr);
    }
    cairo_destroy(cr);
    return surface;
}

cairo_surface_t* ButtonStrip(int width, int height)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height * 2);
    cairo_t* cr = cairo_create(surface);
    for (int state = 0; state < 2; ++state) {
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.34);
        cairo_rectangle(cr, 0, state * height, width, height);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, state ? 0.3 : 0.1, state ? 0.9 : 0.2, state ? 0.4 : 0.1);
        cairo_rectangle(cr, 4, state * height + 4, width - 8, height - 8);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    return surface;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: SkinGenerator <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = Save(Plate(64, 32, 0.45, 0.52, 0.62, 0.71, 0.78, 0.89), folder, "background.png");
    ok = Save(Plate(48, 24, 0.25, 0.27, 0.31, 0.36, 0.39, 0.44), folder, "panel.png") && ok;
    ok = Save(KnobStrip(32, 40), folder, "knob.png") && ok;
    ok = Save(ButtonStrip(40, 20), folder, "button.png") && ok;
    return ok ? 0 : 1;
}

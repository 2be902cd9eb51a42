// Draws the Control Center window's pictures and its bitmap fonts into a
// folder: talvo_cc_bitmaps <folder>. Run once and the output committed in
// the application's resources; the layout numbers here follow Editor.xml,
// and every frame strip has one frame per value of the parameter its
// controls show, as the folder's Engine.xml and Editor.xml give it (a strip
// of pictures drawn one by one fails when the descriptions ask for another
// count). With --check it writes nothing and fails when a picture in the
// folder differs from what it draws.
#include "Descriptions.h"
#include "PixelFont.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace ccbitmaps;

namespace {

// The window's colours.
constexpr Rgba kWindow{0.11, 0.12, 0.14, 1};
constexpr Rgba kPanel{0.17, 0.19, 0.22, 1};
constexpr Rgba kPanelEdge{0.30, 0.33, 0.38, 1};
constexpr Rgba kAccent{0.88, 0.48, 0.12, 1};
constexpr Rgba kText{0.91, 0.91, 0.91, 1};
constexpr Rgba kDimText{0.60, 0.63, 0.68, 1};
constexpr Rgba kGood{0.30, 0.75, 0.35, 1};
constexpr Rgba kBad{0.85, 0.22, 0.20, 1};

const PixelFont kSmall(1);
const PixelFont kLarge(2);

std::string gFolder;
int gFailures = 0;
Descriptions gDescriptions;

// The frames the descriptions ask of the picture; with designs > 0 the
// picture is drawn from that many designs, and another count is a failure
// (the designs then cover what they can).
int Frames(const char* name, int designs = 0)
{
    int frames = gDescriptions.Frames(name);
    if (frames < 1) {
        std::fprintf(stderr, "talvo_cc_bitmaps: %s\n", gDescriptions.Error().c_str());
        ++gFailures;
        frames = designs > 0 ? designs : 1;
    } else if (designs > 0 && frames != designs) {
        std::fprintf(stderr, "talvo_cc_bitmaps: the descriptions give %s %d frames; it has %d designs\n", name,
                     frames, designs);
        ++gFailures;
    }
    return frames;
}

void Source(cairo_t* cr, const Rgba& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

bool gCheck = false;

// True when the picture file holds exactly the surface's pixels.
bool SamePixels(cairo_surface_t* surface, const std::string& path)
{
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    bool same = cairo_surface_status(png) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_width(png) == width &&
                cairo_image_surface_get_height(png) == height;
    // An opaque picture is stored without alpha and read back as RGB24:
    // compared as ARGB32.
    cairo_surface_t* file = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(file);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, png, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(png);
    cairo_surface_flush(file);
    cairo_surface_flush(surface);
    for (int y = 0; same && y < height; ++y)
        same = std::memcmp(cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface),
                           cairo_image_surface_get_data(file) + y * cairo_image_surface_get_stride(file),
                           static_cast<size_t>(width) * 4) == 0;
    cairo_surface_destroy(file);
    return same;
}

// Writes the picture, or with --check compares it with the file there.
void Save(cairo_surface_t* surface, const char* name)
{
    const std::string path = gFolder + "/" + name;
    if (gCheck) {
        if (!SamePixels(surface, path)) {
            std::fprintf(stderr, "talvo_cc_bitmaps: %s differs from what this program draws\n", path.c_str());
            ++gFailures;
        }
    } else if (cairo_surface_write_to_png(surface, path.c_str()) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "talvo_cc_bitmaps: cannot write %s\n", path.c_str());
        ++gFailures;
    }
    cairo_surface_destroy(surface);
}

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// A framed panel box.
void Box(cairo_t* cr, double x, double y, double w, double h, const Rgba& fill, const Rgba& edge)
{
    RoundRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, 4);
    Source(cr, fill);
    cairo_fill_preserve(cr);
    Source(cr, edge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void CentredText(cairo_t* cr, const PixelFont& font, const std::string& text, double x, double y, double w, double h,
                 const Rgba& colour)
{
    font.Draw(cr, text, static_cast<int>(x + (w - font.TextWidth(text)) / 2),
              static_cast<int>(y + (h - 7 * (font.Height() / PixelFont::kRows)) / 2), colour);
}

struct Picture {
    cairo_surface_t* surface;
    cairo_t* cr;
    Picture(int w, int h) : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(surface)) {}
    void Save(const char* name)
    {
        cairo_destroy(cr);
        ::Save(surface, name);
    }
};

void Fonts()
{
    Save(kSmall.NewStrip(kText), "Font.png");
    Save(kLarge.NewStrip(kText), "FontLarge.png");
}

// The window: header band with the product's name, content, footer.
void Background()
{
    Picture p(640, 420);
    cairo_pattern_t* fade = cairo_pattern_create_linear(0, 0, 0, 420);
    cairo_pattern_add_color_stop_rgb(fade, 0, 0.15, 0.16, 0.19);
    cairo_pattern_add_color_stop_rgb(fade, 1, kWindow.r, kWindow.g, kWindow.b);
    cairo_set_source(p.cr, fade);
    cairo_paint(p.cr);
    cairo_pattern_destroy(fade);
    Source(p.cr, kAccent);
    cairo_rectangle(p.cr, 0, 46, 640, 2);
    cairo_rectangle(p.cr, 0, 386, 640, 1);
    cairo_fill(p.cr);
    kSmall.Draw(p.cr, "Talvo Control Center", 16, 36, kDimText);
    p.Save("Background.png");
}

// A two-state strip (state 0 above state 1) with a label.
void TwoState(const char* name, int w, int h, const std::string& label, bool tab)
{
    Frames(name, 2);
    Picture p(w, 2 * h);
    for (int state = 0; state < 2; ++state) {
        const double y = state * h;
        if (tab) {
            Box(p.cr, 0, y, w, h, state ? kPanel : kWindow, kPanelEdge);
            if (state) {
                Source(p.cr, kAccent);
                cairo_rectangle(p.cr, 3, y + h - 3, w - 6, 2);
                cairo_fill(p.cr);
            }
        } else {
            Box(p.cr, 0, y, w, h, state ? kAccent : kPanel, state ? kText : kPanelEdge);
        }
        CentredText(p.cr, kSmall, label, 0, y, w, h, state || !tab ? kText : kDimText);
    }
    p.Save(name);
}

// The chooser row: clear, or chosen (a translucent accent band).
void RowSelect()
{
    Frames("RowSelect.png", 2);
    Picture p(420, 48);
    Source(p.cr, Rgba{1, 1, 1, 0.06});
    cairo_rectangle(p.cr, 0, 23, 420, 1);
    cairo_fill(p.cr);
    Source(p.cr, Rgba{kAccent.r, kAccent.g, kAccent.b, 0.35});
    cairo_rectangle(p.cr, 0, 24, 420, 24);
    cairo_fill(p.cr);
    Source(p.cr, kAccent);
    cairo_rectangle(p.cr, 0, 24, 3, 24);
    cairo_fill(p.cr);
    p.Save("RowSelect.png");
}

// The row status icons, one 16 x 16 frame per status: none, ready, update
// available, needs service, boot loader needs service, not read yet.
void StatusIcons()
{
    const int frames = Frames("StatusIcons.png", 6);
    Picture p(16, 16 * frames);
    cairo_t* cr = p.cr;
    cairo_arc(cr, 8, 16 + 8, 5, 0, 2 * M_PI);
    Source(cr, kGood);
    cairo_fill(cr);
    cairo_move_to(cr, 8, 32 + 2);
    cairo_line_to(cr, 14, 32 + 9);
    cairo_line_to(cr, 10, 32 + 9);
    cairo_line_to(cr, 10, 32 + 14);
    cairo_line_to(cr, 6, 32 + 14);
    cairo_line_to(cr, 6, 32 + 9);
    cairo_line_to(cr, 2, 32 + 9);
    cairo_close_path(cr);
    Source(cr, kAccent);
    cairo_fill(cr);
    for (int frame = 3; frame < 5 && frame < frames; ++frame) {
        const double y = frame * 16;
        cairo_move_to(cr, 8, y + 2);
        cairo_line_to(cr, 14.5, y + 14);
        cairo_line_to(cr, 1.5, y + 14);
        cairo_close_path(cr);
        Source(cr, kBad);
        cairo_fill(cr);
        kSmall.Draw(cr, frame == 3 ? "!" : "B", frame == 3 ? 7 : 6, static_cast<int>(y) + 6, kText);
    }
    // Not read yet: three dim dots, waiting.
    for (int dot = 0; dot < 3 && frames > 5; ++dot) {
        cairo_arc(cr, 3.5 + 4.5 * dot, 5 * 16 + 8, 1.5, 0, 2 * M_PI);
        Source(cr, kDimText);
        cairo_fill(cr);
    }
    p.Save("StatusIcons.png");
}

// The chooser's confirm button and its pulse (two frames each).
void Confirm()
{
    TwoState("ConfirmButton.png", 172, 28, "Use this Talvo ZN", false);
    const int frames = Frames("ConfirmPulse.png", 2);
    Picture p(172, 28 * frames);
    for (int frame = 0; frame < frames; ++frame) {
        Box(p.cr, 0, frame * 28, 172, 28, frame ? Rgba{0.95, 0.58, 0.22, 1} : kAccent, kText);
        CentredText(p.cr, kSmall, "Use this Talvo ZN", 0, frame * 28, 172, 28, kText);
    }
    p.Save("ConfirmPulse.png");
}

// Backup or restore: nothing, to the file, from the file (32 x 32 frames).
void BackupMode()
{
    const int frames = Frames("BackupMode.png", 3);
    Picture p(32, 32 * frames);
    for (int frame = 1; frame < 3 && frame < frames; ++frame) {
        const double y = frame * 32;
        Box(p.cr, 2, y + 2, 28, 28, kPanel, kPanelEdge);
        const double tip = frame == 1 ? y + 26 : y + 6, tail = frame == 1 ? y + 6 : y + 26;
        Source(p.cr, frame == 1 ? kGood : kAccent);
        cairo_set_line_width(p.cr, 3);
        cairo_move_to(p.cr, 16, tail);
        cairo_line_to(p.cr, 16, tip);
        cairo_stroke(p.cr);
        cairo_move_to(p.cr, 9, tip + (frame == 1 ? -7 : 7));
        cairo_line_to(p.cr, 16, tip);
        cairo_line_to(p.cr, 23, tip + (frame == 1 ? -7 : 7));
        cairo_stroke(p.cr);
    }
    p.Save("BackupMode.png");
}

// The closed menu's box with its arrow.
void MenuBox(cairo_t* cr, double x, double y)
{
    Box(cr, x, y, 200, 20, kWindow, kPanelEdge);
    cairo_move_to(cr, x + 184, y + 8);
    cairo_line_to(cr, x + 194, y + 8);
    cairo_line_to(cr, x + 189, y + 14);
    cairo_close_path(cr);
    Source(cr, kAccent);
    cairo_fill(cr);
}

void MenuBack()
{
    Picture p(200, 20);
    MenuBox(p.cr, 0, 0);
    p.Save("MenuBack.png");
}

// The bank knob: a square frame per value of its parameter (no target, then
// the ROM banks), the pointer from -135 to +135 degrees.
void Knob()
{
    constexpr int kSize = 32;
    const int kFrames = Frames("Knob.png");
    Picture p(kSize, kSize * kFrames);
    for (int frame = 0; frame < kFrames; ++frame) {
        const double cx = kSize / 2.0, cy = frame * kSize + kSize / 2.0;
        cairo_arc(p.cr, cx, cy, 13, 0, 2 * M_PI);
        Source(p.cr, kPanel);
        cairo_fill_preserve(p.cr);
        Source(p.cr, kPanelEdge);
        cairo_set_line_width(p.cr, 2);
        cairo_stroke(p.cr);
        const double angle = (-135.0 + 270.0 * frame / (kFrames > 1 ? kFrames - 1 : 1) - 90.0) * M_PI / 180.0;
        cairo_move_to(p.cr, cx, cy);
        cairo_line_to(p.cr, cx + 11 * std::cos(angle), cy + 11 * std::sin(angle));
        Source(p.cr, kAccent);
        cairo_set_line_width(p.cr, 3);
        cairo_stroke(p.cr);
    }
    p.Save("Knob.png");
}

// A ROM bank's flag: off, or holding user patches (12 x 12 frames).
void BankFlag()
{
    const int frames = Frames("BankFlag.png", 2);
    Picture p(12, 12 * frames);
    for (int frame = 0; frame < frames; ++frame) {
        cairo_arc(p.cr, 6, frame * 12 + 6, 4.5, 0, 2 * M_PI);
        Source(p.cr, frame ? kAccent : kPanelEdge);
        cairo_fill(p.cr);
    }
    p.Save("BankFlag.png");
}

void Progress()
{
    Picture back(400, 10);
    Box(back.cr, 0, 0, 400, 10, kWindow, kPanelEdge);
    back.Save("ProgressBack.png");
    Picture bar(400, 10);
    cairo_pattern_t* fade = cairo_pattern_create_linear(0, 0, 0, 10);
    cairo_pattern_add_color_stop_rgb(fade, 0, 0.98, 0.62, 0.28);
    cairo_pattern_add_color_stop_rgb(fade, 1, kAccent.r * 0.8, kAccent.g * 0.8, kAccent.b * 0.8);
    RoundRect(bar.cr, 0, 0, 400, 10, 3);
    cairo_set_source(bar.cr, fade);
    cairo_fill(bar.cr);
    cairo_pattern_destroy(fade);
    bar.Save("ProgressBar.png");
}

// A tab's content panel (640 x 332) with its fixed headings.
struct Heading {
    int x, y;
    const char* text;
};
struct Frame {
    int x, y, w, h;
};

void Panel(const char* name, const std::vector<Frame>& boxes, const std::vector<Heading>& headings,
           const std::vector<Frame>& menus = {})
{
    Picture p(640, 332);
    for (const Frame& box : boxes)
        Box(p.cr, box.x, box.y, box.w, box.h, kPanel, kPanelEdge);
    // A menu with a font draws only its text: its box is the panel's.
    for (const Frame& menu : menus)
        MenuBox(p.cr, menu.x, menu.y);
    for (const Heading& heading : headings)
        kSmall.Draw(p.cr, heading.text, heading.x, heading.y, kDimText);
    p.Save(name);
}

void Panels()
{
    Panel("ChooserPanel.png", {{16, 8, 420, 196}, {452, 8, 172, 196}},
          {{48, 14, "Name"}, {182, 14, "Model"}, {276, 14, "Status"}, {464, 14, "Synthesizer"},
           {464, 36, "Name"}, {464, 76, "System"}, {464, 116, "Status"},
           {16, 224, "Choose your Talvo ZN in the list and confirm."}});
    Panel("BackupPanel.png", {{8, 80, 624, 48}},
          {{16, 12, "Back up all of the synthesizer's patches to a file, or restore them from one."},
           {56, 86, "File"}});
    Panel("ROMPanel.png", {{8, 72, 624, 192}},
          {{16, 8, "Source bank"}, {232, 8, "Target ROM bank"}, {16, 60, "Patches in the target bank"}},
          {{16, 24, 200, 20}, {232, 24, 200, 20}});
    Panel("InstallPanel.png", {{8, 16, 624, 124}}, {{16, 4, "Firmware installation"}});
    std::vector<Heading> settings{{16, 8, "Device name"}, {16, 64, "ROM banks holding user patches"},
                                  {16, 140, "About"}};
    static char letters[26][2];
    for (int bank = 0; bank < 26; ++bank) {
        letters[bank][0] = static_cast<char>('A' + bank);
        settings.push_back({16 + 22 * bank + 3, 96, letters[bank]});
    }
    Panel("SettingsPanel.png", {{8, 74, 580, 36}}, settings);
}

} // namespace

int main(int argc, char** argv)
{
    gCheck = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 && !gCheck) {
        std::fprintf(stderr, "usage: talvo_cc_bitmaps [--check] <folder>\n");
        return 2;
    }
    gFolder = argv[argc - 1];
    if (!gDescriptions.Load(gFolder)) {
        std::fprintf(stderr, "talvo_cc_bitmaps: %s\n", gDescriptions.Error().c_str());
        return 1;
    }
    Fonts();
    Background();
    TwoState("TabBackup.png", 84, 24, "Backup", true);
    TwoState("TabROM.png", 84, 24, "ROM Banks", true);
    TwoState("TabInstall.png", 84, 24, "Install", true);
    TwoState("TabSettings.png", 84, 24, "Settings", true);
    TwoState("ButtonBackup.png", 120, 28, "Back up...", false);
    TwoState("ButtonRestore.png", 120, 28, "Restore...", false);
    TwoState("ButtonStart.png", 120, 28, "Start", false);
    TwoState("ButtonBurn.png", 120, 28, "Burn ROM", false);
    TwoState("ButtonInstall.png", 120, 28, "Install", false);
    RowSelect();
    StatusIcons();
    Confirm();
    BackupMode();
    MenuBack();
    Knob();
    BankFlag();
    Progress();
    Panels();
    return gFailures ? 1 : 0;
}

// The application's committed window description, pictures and bitmap
// fonts: loaded by the real start-up without an error line, a control of
// every type bound where it belongs, and each tab's container drawn in the
// real window with the font's text where its labels are.
#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/app/tests/AppBundle.h"
#include "controlcenter/app/tests/ScriptedWindowApp.h"
#include "controlcenter/app/Window.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"
#include "controlcenter/gui/AnimButton.h"
#include "controlcenter/gui/Animation.h"
#include "controlcenter/gui/Bitmap.h"
#include "controlcenter/gui/BitmapFont.h"
#include "controlcenter/gui/Button.h"
#include "controlcenter/gui/Container.h"
#include "controlcenter/gui/Knob.h"
#include "controlcenter/gui/Manager.h"
#include "controlcenter/gui/Menu.h"
#include "controlcenter/gui/PatchBrowser.h"
#include "controlcenter/gui/ProgressBar.h"
#include "controlcenter/gui/RadioButton.h"
#include "controlcenter/gui/TextLabel.h"
#include "platform/carbon/MacWindows.h"
#include "platform/system/HostClock.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>

namespace {

using namespace apptest;
using namespace platform::clock;
using Morvex::GUI::ControlEx;

class EditorDescription : public AppBundle {
protected:
    void SetUp() override
    {
        AppBundle::SetUp();
        ASSERT_TRUE(root.WriteFile(kPayload, GoodPackage()));
    }
    Morvex::GUI::Manager* Gui() { return app.GetMainWindow()->GetManager(); }


    ScopedVirtual clock{1'000'000'000, /*sleepAdvances=*/true};
    ScriptedWindowApp app;
};

// Every view below a container, depth first.
void Collect(CViewContainer* container, std::vector<CView*>& views)
{
    for (int i = 0; i < container->getNbViews(); ++i) {
        CView* view = container->getView(i);
        views.push_back(view);
        if (auto* inner = dynamic_cast<CViewContainer*>(view))
            Collect(inner, views);
    }
}

const char* BoundPath(CView* view)
{
    auto* control = dynamic_cast<ControlEx*>(view);
    return control && control->GetParameter() ? control->GetParameter()->GetName() : "";
}

TEST_F(EditorDescription, LoadsWithoutAnErrorLineAndEveryPictureLoads)
{
    ASSERT_TRUE(app.Bootup(true)) << log.Text();
    for (const char* fault : {"not found", "Unknown control type", "XML Parser Error", "ERROR"})
        EXPECT_FALSE(log.Contains(fault)) << fault << "\n" << log.Text();

    const std::string description = Source("Contents/Resources/Editor.xml");
    const std::regex picture(R"re((bitmap|background)="([^"]+)")re");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(description.begin(), description.end(), picture); it != std::sregex_iterator();
         ++it)
        names.insert((*it)[2]);
    EXPECT_GE(names.size(), 20u);
    for (const std::string& name : names)
        EXPECT_TRUE(Gui()->GetBitmap(name.c_str())->isLoaded()) << name;

    // The fonts as the application measures them: 96 bands of 10 (19) rows,
    // "A" five columns of ink and one blank.
    struct Font {
        const char* name;
        int lineHeight, widthA, widthSpace;
    } fonts[] = {{"PNG/Font.png", 10, 6, 3}, {"PNG/FontLarge.png", 19, 12, 6}};
    for (const Font& f : fonts) {
        Morvex::GUI::BitmapFont font(Gui()->GetBitmap(f.name));
        EXPECT_EQ(font.getLineHeight(), f.lineHeight) << f.name;
        EXPECT_EQ(font.getStringWidth("A"), f.widthA) << f.name;
        EXPECT_EQ(font.getStringWidth("A A"), 2 * f.widthA + f.widthSpace) << f.name;
    }
    EXPECT_TRUE(app.Shutdown());
}

TEST_F(EditorDescription, HasAControlOfEveryTypeBoundToItsParameter)
{
    ASSERT_TRUE(app.Bootup(true)) << log.Text();
    std::vector<CView*> views;
    Collect(Gui()->GetRootContainer(), views);

    using Is = bool (*)(CView*);
    struct Case {
        const char* type;
        Is is;
        const char* parameter;
    } cases[] = {
        {"button", [](CView* v) { return dynamic_cast<Morvex::GUI::Button*>(v) && !dynamic_cast<Morvex::GUI::RadioButton*>(v); }, "TriggerBackup"},
        {"radio", [](CView* v) { return dynamic_cast<Morvex::GUI::RadioButton*>(v) != nullptr; }, "SelectedRow"},
        {"knob", [](CView* v) { return dynamic_cast<Morvex::GUI::Knob*>(v) != nullptr; }, "ROMTarget"},
        {"animation", [](CView* v) { return dynamic_cast<Morvex::GUI::Animation*>(v) != nullptr; }, "ROMUserBank25"},
        {"animbutton", [](CView* v) { return dynamic_cast<Morvex::GUI::AnimButton*>(v) != nullptr; }, "SelectTalvoOK"},
        {"progressbar", [](CView* v) { return dynamic_cast<Morvex::GUI::ProgressBar*>(v) != nullptr; }, "Progress"},
        {"menu", [](CView* v) { return dynamic_cast<Morvex::GUI::Menu*>(v) != nullptr; }, "ROMSource"},
        {"textlabel", [](CView* v) { return dynamic_cast<Morvex::GUI::TextLabel*>(v) != nullptr; }, "VersionText"},
        {"patchbrowser", [](CView* v) { return dynamic_cast<Morvex::GUI::PatchBrowser*>(v) != nullptr; }, "ROMTargetPatchSelect"},
    };
    for (const Case& c : cases) {
        int found = 0;
        for (CView* view : views)
            found += c.is(view) && std::string(BoundPath(view)) == c.parameter;
        EXPECT_GE(found, 1) << c.type << " on " << c.parameter;
    }

    // The window's container, the tab buttons', a container per tab and one
    // per chooser row; exactly one tab's container is shown for each tab.
    std::vector<Morvex::GUI::Container*> tabs;
    int containers = 0;
    for (CView* view : views)
        if (auto* container = dynamic_cast<Morvex::GUI::Container*>(view)) {
            ++containers;
            if (view->getViewSize().width() == 640 && view->getViewSize().height() == 332)
                tabs.push_back(container);
        }
    EXPECT_EQ(containers, 1 + 1 + 5 + 7);
    ASSERT_EQ(tabs.size(), 5u);
    for (int tab = 0; tab <= 4; ++tab) {
        app.P("ControlCenter/Tabs/ActiveTab")->SetValue(0, tab, 0);
        int shown = 0;
        for (auto* container : tabs)
            shown += container->IsVisible();
        EXPECT_EQ(shown, 1) << "tab " << tab;
    }
    for (CView* view : views)
        if (auto* menu = dynamic_cast<Morvex::GUI::Menu*>(view); menu && std::string(BoundPath(view)) == "ROMTarget") {
            EXPECT_EQ(menu->getNbEntries(), 27);
        }
    // The last ROM bank, Z, is a target as every other.
    Morvex::LogicEngine::Parameter* target = app.P("ControlCenter/TalvoZN/ROMTarget");
    target->SetValue(0, 26, 0);
    EXPECT_EQ(target->GetValue(0), 26);
    EXPECT_STREQ(target->GetValueText(0), "ROM Z");
    EXPECT_TRUE(app.Shutdown());
}

// Every frame strip the window shows has one frame per value of the
// parameter its control shows, each as tall as the control: a knob's square
// frames from the parameter's minimum to its maximum, an animation's (and an
// animated button's) from 0 to the maximum, a button's, radio's or animated
// button's still picture two states. (Before, the ROM target's knob had 26
// frames for 27 values: ROM M and ROM N showed the same knob.)
TEST_F(EditorDescription, EveryPictureHasOneFramePerValueOfItsParameter)
{
    ASSERT_TRUE(app.Bootup(true)) << log.Text();
    const std::string description = Source("Contents/Resources/Editor.xml");
    const std::regex control(R"re(<control\s([^>]*)/>)re"), attribute(R"re((\w+)="([^"]*)")re");
    int strips = 0;
    for (auto it = std::sregex_iterator(description.begin(), description.end(), control); it != std::sregex_iterator();
         ++it) {
        std::map<std::string, std::string> a;
        const std::string attributes = (*it)[1];
        for (auto at = std::sregex_iterator(attributes.begin(), attributes.end(), attribute);
             at != std::sregex_iterator(); ++at)
            a[(*at)[1]] = (*at)[2];
        const std::string& type = a["type"];
        SCOPED_TRACE(a["id"] + " (" + type + ")");
        const int height = std::stoi(a["height"]);
        struct Strip {
            std::string picture;
            long long frames;
        };
        std::vector<Strip> shown;
        Morvex::LogicEngine::Parameter* parameter = app.P(a["parameter"].c_str());
        if (type == "button" || type == "radio")
            shown.push_back({a["bitmap"], 2});
        else if (type == "animbutton")
            shown.push_back({a["background"], 2});
        if (type == "knob" || type == "animation" || type == "animbutton") {
            ASSERT_NE(parameter, nullptr);
            shown.push_back({a["bitmap"], type == "knob" ? 1LL + parameter->GetMaximum() - parameter->GetMinimum()
                                                         : 1LL + parameter->GetMaximum()});
        }
        for (const Strip& strip : shown) {
            CBitmap* picture = Gui()->GetBitmap(strip.picture.c_str());
            ASSERT_TRUE(picture->isLoaded()) << strip.picture;
            const CCoord frame = type == "knob" ? picture->getWidth() : height;
            EXPECT_EQ(picture->getHeight(), strip.frames * frame) << strip.picture;
            ++strips;
        }
    }
    EXPECT_GE(strips, 40);
    EXPECT_TRUE(app.Shutdown());
}

// A window picture read back: ARGB pixels in window coordinates.
class Png {
public:
    explicit Png(const std::string& hostPath) : mSurface(cairo_image_surface_create_from_png(hostPath.c_str())) {}
    ~Png() { cairo_surface_destroy(mSurface); }
    bool Ok() const { return cairo_surface_status(mSurface) == CAIRO_STATUS_SUCCESS; }
    int Width() const { return cairo_image_surface_get_width(mSurface); }
    int Height() const { return cairo_image_surface_get_height(mSurface); }
    uint32_t At(int x, int y) const
    {
        const unsigned char* row = cairo_image_surface_get_data(mSurface) + y * cairo_image_surface_get_stride(mSurface);
        return reinterpret_cast<const uint32_t*>(row)[x];
    }
    // Pixels of the font's glyph colour (light grey, brighter than every
    // heading and panel) inside the rectangle.
    int GlyphPixels(int left, int top, int width, int height) const
    {
        int count = 0;
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x) {
                const uint32_t p = At(x, y);
                count += ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200;
            }
        return count;
    }
    std::set<uint32_t> Colours(int left, int top, int width, int height) const
    {
        std::set<uint32_t> colours;
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x)
                colours.insert(At(x, y));
        return colours;
    }

private:
    cairo_surface_t* mSurface;
};

TEST_F(EditorDescription, EachTabDrawsItsContainerWithTheFontsText)
{
    // The tabs in the order drawn, the label of each that must show text
    // (window coordinates) and the text given to it.
    struct Tab {
        int value;
        const char* labelPath;
        const char* text;
        int left, top, width, height;
    } tabs[] = {
        {4, "ControlCenter/SelectTalvo/Row0TalvoName", "Studio ZN", 48, 90, 130, 12},
        {0, "ControlCenter/TalvoZN/BackupRestorePath", nullptr, 56, 156, 568, 12}, // "No File Selected"
        {1, "ControlCenter/TalvoZN/ROMTarget", nullptr, 238, 76, 160, 20},         // "Select Target Bank"
        {2, "ControlCenter/TalvoZN/InstallText", "Your Talvo ZN is up to date.", 16, 76, 608, 64},
        {3, "ControlCenter/TalvoZN/VersionText", nullptr, 16, 208, 608, 40},
    };
    constexpr int kTabs = sizeof tabs / sizeof tabs[0];
    bool written[kTabs] = {};
    int rowAfterClick = -1;
    app.script = [&](uint64_t ms) {
        const uint64_t step = ms / 200, phase = ms % 200;
        if (step == 1 && phase == 0)
            rowAfterClick = app.P("ControlCenter/SelectTalvo/SelectedRow")->GetValue(0);
        if (step < kTabs && phase == 0) {
            app.P("ControlCenter/SelectTalvo/NumTalvoes")->SetValue(0, 2, 0);
            app.P("ControlCenter/SelectTalvo/Row0NeedsUpdate")->SetValue(0, 1, 0);
            app.P("ControlCenter/Tabs/ActiveTab")->SetValue(0, tabs[step].value, 0);
            if (tabs[step].text)
                app.P(tabs[step].labelPath)->SetValue(0, tabs[step].text, 0);
            if (step == kTabs - 1) { // the progress bar half way
                app.P("ControlCenter/SelectTalvo/TalvoBooting")->SetValue(0, 1, 0);
                app.P("ControlCenter/TalvoZN/Progress")->SetValue(0, 50, 0);
            }
        } else if (step < kTabs && phase == 100) {
            const std::string path = "/Users/Shared/tab" + std::to_string(step) + ".png";
            written[step] = platform::carbon::WriteWindowPNG(app.Window(), path.c_str());
        } else if (step == 0 && phase == 150) {
            // A click on the second row's name (its text label above the
            // row's radio) chooses the row.
            EXPECT_EQ(platform::carbon::PostMouseEvent(app.Window(), kEventMouseDown, 100, 52 + 54 + 12), noErr);
            EXPECT_EQ(platform::carbon::PostMouseEvent(app.Window(), kEventMouseUp, 100, 52 + 54 + 12), noErr);
        } else if (step == kTabs && phase == 0) {
            app.P("ControlCenter/SelectTalvo/TalvoBooting")->SetValue(0, 0, 0);
            EXPECT_EQ(platform::carbon::PostWindowCommand(app.Window(), kHICommandQuit), noErr);
        }
    };
    ASSERT_TRUE(root.WriteFile("/Users/Shared/.keep", ""));
    EXPECT_EQ(app.Run(0, nullptr), 0);
    for (const char* fault : {"not found", "Unknown control type", "XML Parser Error", "Editor description:"})
        EXPECT_FALSE(log.Contains(fault)) << fault;

    std::vector<std::unique_ptr<Png>> pictures;
    for (int i = 0; i < kTabs; ++i) {
        ASSERT_TRUE(written[i]) << "tab " << tabs[i].value;
        pictures.push_back(std::make_unique<Png>(root.Host("/Users/Shared/tab" + std::to_string(i) + ".png")));
        const Png& png = *pictures.back();
        ASSERT_TRUE(png.Ok());
        ASSERT_GE(png.Width(), 639);
        ASSERT_GE(png.Height(), 419);
        EXPECT_GT(png.Colours(0, 52, 639, 332).size(), 8u) << "tab " << tabs[i].value << " is blank";
        EXPECT_GT(png.GlyphPixels(tabs[i].left, tabs[i].top, tabs[i].width, tabs[i].height), 20)
            << "no text in " << tabs[i].labelPath;
        EXPECT_GT(png.GlyphPixels(16, 12, 250, 20), 40) << "no tab title on tab " << tabs[i].value;
    }
    // Each tab's content is its own: another tab's label shows no text
    // where this tab has none, and the pictures differ.
    for (int i = 0; i < kTabs; ++i)
        for (int j = 0; j < kTabs; ++j)
            if (i != j) {
                const Tab& other = tabs[j];
                if (pictures[i]->GlyphPixels(other.left, other.top, other.width, other.height) == 0)
                    continue;
                int differing = 0;
                for (int y = other.top; y < other.top + other.height; ++y)
                    for (int x = other.left; x < other.left + other.width; ++x)
                        differing += pictures[i]->At(x, y) != pictures[j]->At(x, y);
                EXPECT_GT(differing, 20) << "tab " << tabs[i].value << " shows tab " << other.value << "'s label";
            }
    EXPECT_EQ(rowAfterClick, 1);
    // The chooser's second row is shown but has no name; the progress bar
    // is half full on the last picture and hidden on the first.
    EXPECT_EQ(pictures[0]->GlyphPixels(48, 114, 130, 12), 0);
    const auto orange = [](uint32_t p) { return ((p >> 16) & 0xFF) > 180 && ((p >> 16) & 0xFF) > (p & 0xFF) + 80; };
    EXPECT_TRUE(orange(pictures[kTabs - 1]->At(140, 401)));
    EXPECT_FALSE(orange(pictures[kTabs - 1]->At(500, 401)));
    EXPECT_FALSE(orange(pictures[0]->At(140, 401)));
}

} // namespace

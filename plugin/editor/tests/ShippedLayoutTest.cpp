/*
 * Opens the editor on the layouts and images from the resources directory and checks the result
 * against the XML and against rules of geometry. The fixture copies the files into a test bundle,
 * and each parameterized test names its layout before opening the editor in an image-backed
 * window. The tests then walk the registry of view objects to compare counts, classes and
 * rectangles, and one also reads drawn pixels. A separate test checks the table of layout types
 * against the rows that create controls.
 */
#include "cmake/BuildPaths.h"
#include "plugin/editor/CVSTEditor.h"
#include "plugin/editor/KControlRows.h"
#include "plugin/editor/KViewTypeRows.h"
#include "plugin/editor/EditorTables.h"
#include "plugin/editor/KBitmap.h"
#include "plugin/editor/KFrame.h"
#include "plugin/editor/tests/EditorTestPlugIn.h"
#include "plugin/editor/tests/SkinTestBundle.h"
#include "plugin/editor/tests/XmlTestDoc.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CImageParent.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

// Binary mode keeps the image bytes unchanged. A file that can't be opened gives an empty string
// rather than an error, which is why SetUp checks for one.
std::string ReadShipped(const std::string& name)
{
    std::ifstream in(std::string(TALVO_EDITOR_RESOURCES_DIR) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every view element below the element, and every skin image they name.
void Collect(xmlNodePtr element, size_t& views, std::set<std::string>& images)
{
    // Counts from the XML alone, so the total doesn't depend on the code that builds the views.
    for (xmlNodePtr node = element->children; node; node = node->next) {
        int64_t type = 0;
        // Text nodes and elements that aren't control types, such as Size, are skipped along with
        // everything below them, as the recursion comes after this test.
        if (node->type != XML_ELEMENT_NODE ||
            !ControlTypeTable().findValue(reinterpret_cast<const char*>(node->name), type))
            continue;
        ++views;
        const std::string back = edittest::Attr(node, "NormalBack");
        // "<absent>" stands for a missing attribute here, so a view without a background adds no
        // image.
        if (back != "<absent>")
            images.insert(back);
        Collect(node, views, images);
    }
}

// The parameter is the layout's file name. Members are destroyed in reverse order, the window
// first and the rows last, so the rows outlast the plug-in and its views.
class ShippedLayout : public skintest::SkinBundle, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        skintest::SkinBundle::SetUp();
        // Both layouts are added whichever one is being tested; setLayoutFileName makes the
        // choice. A failed ASSERT in SetUp keeps the test body from running, so a missing file is
        // reported here by name.
        for (const char* file : {"editor.xml", "editorMR.xml", "background.png", "panel.png", "knob.png", "button.png"}) {
            const std::string bytes = ReadShipped(file);
            ASSERT_FALSE(bytes.empty()) << file;
            AddFile(file, bytes);
        }
    }
    edittest::TestRows rows;
    edittest::TestPlugIn plugIn;
    CImageParent window;
};

TEST_P(ShippedLayout, BuildsAFrameOfItsSizeWithTheSkin)
{
    const std::string text = ReadShipped(GetParam());
    edittest::Doc doc = edittest::Parse(text);
    ASSERT_TRUE(doc);
    xmlNodePtr frameElement = findXMLChild(edittest::Root(doc), "Frame");
    ASSERT_NE(frameElement, nullptr);
    size_t views = 0;
    // Starts with the frame's own background, because Collect looks only at the elements below the
    // one it is given.
    std::set<std::string> images{edittest::Attr(frameElement, "background")};
    Collect(frameElement, views, images);

    auto* editor = new CVSTEditor(&plugIn);
    // The name has to be set before open, which builds the views from that layout.
    editor->setLayoutFileName(GetParam());
    EXPECT_TRUE(editor->open(window.handle()));
    EXPECT_EQ(plugIn.views.parameterRegistry().size(), views); // every element is a view object
    for (const std::string& image : images) {
        KBitmap* bitmap = plugIn.skin.getBitmap(image);
        ASSERT_NE(bitmap, nullptr) << image;
        EXPECT_TRUE(bitmap->isLoaded()) << image;
    }
    EXPECT_TRUE(plugIn.skin.getBitmap("background.png")->getTiled());
    EXPECT_TRUE(plugIn.skin.getBitmap("panel.png")->getTiled());

    editor->onTimer(); // the timer's idle draws and shows the frame
    // These are fatal because the pixel checks below rely on the size: (905, 511) is inside the
    // window only if it is that large.
    ASSERT_EQ(window.getWidth(), 907);
    ASSERT_EQ(window.getHeight(), 513);
    KBitmap* background = plugIn.skin.getBitmap("background.png");
    KBitmap* panel = plugIn.skin.getBitmap("panel.png");
    EXPECT_EQ(window.getPixel(3, 3), background->getPixel(CPoint(3, 3)));        // a corner, once
    // The point is one pixel in from the last column and row of the 907 x 513 window, so this also
    // shows that the background reaches the far corner.
    EXPECT_EQ(window.getPixel(905, 511), background->getPixel(CPoint(62, 62)));  // the opposite corner
    // The panel's top left corner is at (8, 8), so its own pixel (3, 3) appears at (11, 11) in the
    // window.
    EXPECT_EQ(window.getPixel(8 + 3, 8 + 3), panel->getPixel(CPoint(3, 3)));     // the header panel
    EXPECT_TRUE(window.writePNG("/Users/tester/editor.png"));
    // Reads the picture back through the fixture's root, so a write that reports success but
    // leaves nothing fails too.
    EXPECT_FALSE(root.ReadFile("/Users/tester/editor.png").empty());
    delete editor;
}

TEST_P(ShippedLayout, EveryControlGetsItsView)
{
    // Has to come before open, since the views are created from the rows in force at that moment.
    InstallControlRows(KViewTypeRows::shared()); // the real controls (the fixture restores the rows)
    // Maps a layout type to the class its view must report. Several types may share a class, as
    // the four filter responses and the envelope do, so the types are counted separately below.
    const std::map<std::string, const char*> classes = {
        {"Container", "KContainer"},         {"Knob", "KKnob"},
        {"MaskedKnob", "KKnob"},             {"VerticalKnob", "KVerticalKnob"},
        {"InverseVerticalKnob", "KInverseVerticalKnob"}, {"VerticalSlider", "KVerticalSlider"},
        {"HorizontalSlider", "KHorizontalSlider"},       {"VUSlider", "KVUSlider"},
        {"Button", "KButton"},               {"KickButton", "KKickButton"},
        {"DblClkButton", "KDblClkButton"},   {"IncButton", "KSpinButton"},
        {"DecButton", "KSpinButton"},        {"RadioButton", "KRadioButton"},
        {"URLButton", "KURLButton"},         {"StaticText", "KStaticText"},
        {"TextEdit", "KTextEdit"},           {"TextSlider", "KTextSlider"},
        {"NameEdit", "KNameEdit"},           {"SearchEdit", "KNameEdit"},
        {"Menu", "KMenu"},                   {"HierarchicMenu", "KHierarchicMenu"},
        {"PatchSaveMenu", "KPatchSaveMenu"}, {"PatchContainer", "KPatchContainer"},
        {"PatchBrowser", "KPatchTable"},     {"RemoteBrowser", "KRemoteTemplateTable"},
        {"ADSTREnvelope", "KEnvelope"},      {"LP4Response", "KEnvelope"},
        {"HP4Response", "KEnvelope"},        {"BP4Response", "KEnvelope"},
        {"BS4Response", "KEnvelope"},        {"ArpEdit", "KStepSequencer"},
        {"OscClassicShape", "KOscClassicShape"}, {"OscHypersawShape", "KOscHypersawShape"},
    };
    auto* editor = new CVSTEditor(&plugIn);
    editor->setLayoutFileName(GetParam());
    EXPECT_TRUE(editor->open(window.handle()));
    std::map<std::string, int> seen;
    for (const auto& entry : plugIn.views.parameterRegistry()) {
        const KViewObject& object = *entry.second;
        auto it = classes.find(object.getType());
        // A type that isn't in the table is passed over, so a new control type is checked only
        // once it has an entry there.
        if (it == classes.end())
            continue;
        ++seen[object.getType()];
        ASSERT_NE(object.getView(), nullptr) << object.getStringProperty("Name");
        EXPECT_TRUE(object.getView()->isTypeOf(it->second)) << object.getStringProperty("Name");
    }
    // Looking up a type that was never seen creates a count of 0, which fails. Each layout
    // therefore has to use every type in the table at least once.
    for (const auto& [type, name] : classes)
        EXPECT_GT(seen[type], 0) << type << " missing from " << GetParam();
    delete editor;
}

// The layout as the view manager reads it: every view lies inside its
// container (the frame for the top level), and no two views of one
// container overlap unless one contains the other (pages of one size
// shown in turn do). Views of different containers then cannot overlap
// either, except through such pages.
TEST_P(ShippedLayout, ViewsLieInsideTheirContainersAndOverlapNoSibling)
{
    auto* editor = new CVSTEditor(&plugIn);
    editor->setLayoutFileName(GetParam());
    EXPECT_TRUE(editor->open(window.handle()));
    const CRect frame = editor->getFrame()->getViewSize();
    struct Placed {
        std::string name;
        CRect rect;
    };
    // Groups the views by container. Top-level views have no parent view object, so they share the
    // null key, and the frame's size serves as their bounds.
    std::map<const KViewObject*, std::vector<Placed>> byContainer;
    for (const auto& entry : plugIn.views.parameterRegistry()) {
        const KViewObject& object = *entry.second;
        const KRect size = object.getRectProperty("Size");
        const CRect rect(CCoord(size.left), CCoord(size.top), CCoord(size.right), CCoord(size.bottom));
        const auto* parent = dynamic_cast<const KViewObject*>(object.getParent());
        const KRect outer = parent ? parent->getRectProperty("Size") : KRect{0, 0, double(frame.width()), double(frame.height())};
        // A Size is relative to its container, so only the container's width and height matter:
        // one placed at 100 to 164 gives its children 0 to 64.
        const CRect inside(0, 0, CCoord(outer.right - outer.left), CCoord(outer.bottom - outer.top));
        const std::string name = object.getStringProperty("Name");
        // Right and bottom are exclusive, so a view may end exactly at its container's edge. The
        // last two conditions reject rectangles that are empty or inside out.
        EXPECT_TRUE(rect.left >= 0 && rect.top >= 0 && rect.right <= inside.right && rect.bottom <= inside.bottom &&
                    rect.left < rect.right && rect.top < rect.bottom)
            << name << " (" << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom
            << ") is not inside " << (parent ? parent->getStringProperty("Name") : std::string("the frame")) << " (0, 0, "
            << inside.right << ", " << inside.bottom << ")";
        byContainer[parent].push_back({name, rect});
    }
    // Equal rectangles contain each other, which is what lets pages of the same size pass.
    auto contains = [](const CRect& a, const CRect& b) {
        return a.left <= b.left && a.top <= b.top && a.right >= b.right && a.bottom >= b.bottom;
    };
    for (const auto& [parent, views] : byContainer)
        for (size_t i = 0; i < views.size(); ++i)
            for (size_t j = i + 1; j < views.size(); ++j) {
                const CRect& a = views[i].rect;
                const CRect& b = views[j].rect;
                // The comparisons are strict, so views that only share an edge don't overlap: 0 to
                // 64 and 64 to 128 pass. Spans of 0 to 50 and 40 to 90 on the same rows overlap
                // with neither containing the other, and fail.
                const bool overlap = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
                EXPECT_FALSE(overlap && !contains(a, b) && !contains(b, a))
                    << views[i].name << " (" << a.left << ", " << a.top << ", " << a.right << ", " << a.bottom
                    << ") overlaps " << views[j].name << " (" << b.left << ", " << b.top << ", " << b.right << ", "
                    << b.bottom << ")";
            }
    delete editor;
}

// Every layout type but "WebDisplay" makes a control.
TEST(ControlTypeRows, EveryTypeButWebDisplayHasACreationRow)
{
    const CTextValueTable& types = ControlTypeTable();
    // Keeps the loop below from passing on an empty or badly shortened table.
    ASSERT_GT(types.size(), 30u);
    for (size_t i = 0; i < types.size(); ++i) {
        const std::string name = types.textAt(static_cast<int64_t>(i));
        const int64_t value = types.valueAt(static_cast<int64_t>(i));
        // Comparing two bools checks both ways: a type without a row fails, and so does a row for
        // "WebDisplay".
        EXPECT_EQ(KViewTypeRows::shared().create(value) != nullptr, name != "WebDisplay") << name;
    }
}

// Runs each of the three parameterized tests once for each layout, six runs in all. A further
// layout also has to be added to the files SetUp copies.
INSTANTIATE_TEST_SUITE_P(Variants, ShippedLayout, ::testing::Values("editor.xml", "editorMR.xml"));

} // namespace

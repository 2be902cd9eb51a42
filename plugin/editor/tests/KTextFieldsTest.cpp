/*
 * Drives the editor's text controls with scripted mouse, typing and drag input and checks what
 * reaches the controls, the model and the loader. The fixture makes its recording model the
 * editor's model, so a drop on a name field ends up as an entry in a list the test can compare.
 * Counters such as the opened text fields and started drags run on across cases, so tests take a
 * baseline first and compare differences. Cases that run in a loop remove their control again,
 * because the next one is placed at the same spot.
 */
#include "plugin/editor/KBitmapFont.h"
#include "plugin/editor/KTextFields.h"
#include "plugin/editor/tests/ControlTestSupport.h"
#include "plugin/editor/tests/EditorTestModel.h"
#include "plugin/editor/tests/SkinTestBundle.h"
#include "platform/vstgui/CDragContainer.h"
#include "platform/vstgui/ScriptedInput.h"

namespace {

using controltest::ControlFixture;

// The patch-loading parameter, recording the loads asked of it.
class LoadRecorder : public CParameter {
public:
    void automateValueFromString(int part, const std::string& text) override { loads.emplace_back(part, text); }
    std::vector<std::pair<int, std::string>> loads;
};

// A remote model that records the part copies asked of it and offers the
// patch-loading parameter once it is given one.
class CopyRecordingModel : public edittest::TestModel {
public:
    bool copyPartPatch(int sourcePart, int targetPart) override
    {
        // Source and target are kept in call order, so a test can tell a new copy from an earlier
        // one by size and last entry.
        copies.emplace_back(sourcePart, targetPart);
        return true;
    }
    CParameter* getParameter(const std::string& path) override
    {
        // While load is null the loading path gives null rather than falling back to the base
        // model, which is how a test plays an editor without a loader.
        return path == "Repository Actions/Current Patch" ? load : edittest::TestModel::getParameter(path);
    }
    std::vector<std::pair<int, int>> copies;
    LoadRecorder* load = nullptr;
};

class KTextFieldsTest : public ControlFixture {
public:
    KTextFieldsTest() { editor.model = &model; }
    template <class Field>
    Field* Make(const CRect& rect = CRect(10, 10, 60, 30), long style = 0)
    {
        // The control reports to the fixture's recorder. The frame takes it over in addView, so a
        // test doesn't release it itself.
        auto* field = new Field(rect, &recorder, 0, "", nullptr, style);
        EXPECT_TRUE(frame->addView(field));
        return field;
    }
    void Click(const CPoint& where, long buttons = kLButton) { platform::vstgui::Click(frame, where, buttons); }
    CopyRecordingModel model;
};

TEST_F(KTextFieldsTest, OnlyADoubleClickOpensTheFieldTwoPixelsTaller)
{
    for (bool nameField : {false, true}) {
        CTextEdit* field = nameField ? static_cast<CTextEdit*>(Make<KNameEdit>()) : Make<KTextEdit>();
        // Taken anew for both kinds of field, since the count goes on from the first pass to the
        // second.
        const int opened = platform::vstgui::TextFieldsOpened();
        Click(CPoint(20, 20));
        EXPECT_EQ(platform::vstgui::TextFieldsOpened(), opened) << nameField;
        // The typed text is queued before the double click, so it is ready when the field opens.
        // The text check below shows that it arrived in the control.
        platform::vstgui::TypeText("typed");
        Click(CPoint(20, 20), kLButton | kDoubleClick);
        EXPECT_EQ(platform::vstgui::TextFieldsOpened(), opened + 1) << nameField;
        // The opened field ends at 30 + 2 = 32, while the control's own rectangle must keep its
        // bottom at 30.
        EXPECT_EQ(platform::vstgui::LastTextField(), CRect(10, 10, 60, 32)) << nameField;
        EXPECT_EQ(field->getViewSize(), CRect(10, 10, 60, 30)) << nameField;
        EXPECT_STREQ(field->getText(), "typed");
        EXPECT_TRUE(frame->removeView(field));
    }
}

TEST_F(KTextFieldsTest, NameFieldStartsADragBeyondTwoPixels)
{
    // A move of 3 pixels starts a drag and one of exactly 2 does not. The last case moves far
    // enough but isn't a drag source.
    struct Case {
        bool source;
        CCoord moved;
        bool starts;
    } cases[] = {{true, 3, true}, {true, 2, false}, {false, 3, false}};
    for (const Case& c : cases) {
        auto* field = Make<KNameEdit>();
        field->setDragSource(c.source);
        field->setPart(3);
        field->setText("Warm Pad");
        const int started = platform::vstgui::DragsStarted();
        platform::vstgui::Drag(frame, CPoint(20, 20), CPoint(20, 20 + c.moved), 1);
        EXPECT_EQ(platform::vstgui::DragsStarted(), started + (c.starts ? 1 : 0)) << c.moved << c.source;
        if (c.starts) {
            using Items = std::vector<std::pair<int32_t, std::string>>;
            // The text is "E", the part, a tab and the name. That is 11 characters, and the length
            // of 12 includes the closing zero byte, which a plain literal would drop from the
            // comparison.
            EXPECT_EQ(platform::vstgui::LastDragItems(),
                      (Items{{CDragContainer::kUnicodeText, std::string("E3\tWarm Pad", 12)}}));
        }
        EXPECT_TRUE(frame->removeView(field));
    }
}

TEST_F(KTextFieldsTest, DroppedNameFieldCopiesItsPartAndOtherTextsChangeNothing)
{
    auto* source = Make<KNameEdit>(CRect(10, 10, 60, 30));
    source->setDragSource(true);
    source->setPart(3);
    auto* target = Make<KNameEdit>(CRect(10, 50, 60, 70));
    // With part -1 the target stands for the part the panel shows, so the copy below goes to 5 and
    // not to -1.
    target->setPart(-1);
    editor.panelPart = 5;
    // The drop point has to be set before the drag, because the drop is delivered while Drag runs.
    platform::vstgui::DropNextDragAt(CPoint(20, 60));
    platform::vstgui::Drag(frame, CPoint(20, 20), CPoint(20, 25), 1);
    EXPECT_EQ(model.copies, (std::vector<std::pair<int, int>>{{3, 5}}));
    EXPECT_EQ(frame->getCursor(), kCursorCopy);

    // These texts are accepted as drops but must not copy: no tab, a part out of range, no number,
    // a negative one, or characters after the number. The count of 1 is the copy made by the drag
    // above.
    for (const char* text : {"no tab", "E99\tName", "Ex\tName", "E\tName", "E-1\tName", "E3x\tName"}) {
        EXPECT_TRUE(platform::vstgui::DropText(frame, CPoint(20, 60), text)) << text;
        EXPECT_EQ(model.copies.size(), 1u) << text;
    }
    EXPECT_TRUE(platform::vstgui::DropText(frame, CPoint(20, 60), "E15\tLast"));
    EXPECT_EQ(model.copies.back(), (std::pair<int, int>{15, 5}));

    // A container holding a file instead of text is refused, unlike the malformed texts, which are
    // taken and ignored.
    CDragContainer files({{CDragContainer::kFile, "/tmp/a"}});
    EXPECT_FALSE(frame->deliverDrop(files, CPoint(20, 60)));
}

TEST_F(KTextFieldsTest, DroppedPatchReferenceLoadsIntoTheFieldsPart)
{
    auto* target = Make<KNameEdit>();
    target->setPart(7);
    EXPECT_TRUE(platform::vstgui::DropText(frame, CPoint(20, 20), "12\tFactory/Bass")); // no loader: logged
    LoadRecorder load;
    model.load = &load;
    EXPECT_TRUE(platform::vstgui::DropText(frame, CPoint(20, 20), "12\tFactory/Bass"));
    // The 7 is the field's own part. The number before the tab is not handed to the loader, and
    // without a leading "E" the text is not taken as a part copy.
    EXPECT_EQ(load.loads, (std::vector<std::pair<int, std::string>>{{7, "Factory/Bass"}}));
    EXPECT_TRUE(model.copies.empty());
    // The browser's drag ends each reference with a line feed, one line per
    // patch: the first patch is loaded, by its reference alone.
    load.loads.clear();
    EXPECT_TRUE(platform::vstgui::DropText(frame, CPoint(20, 20), "12\tFactory/Bass\n13\tFactory/Lead\n"));
    // A carriage return before the line feed must be cut off too, or it would become part of the
    // reference.
    EXPECT_TRUE(platform::vstgui::DropText(frame, CPoint(20, 20), "5\tUser/Pad\r\n"));
    EXPECT_EQ(load.loads, (std::vector<std::pair<int, std::string>>{{7, "Factory/Bass"}, {7, "User/Pad"}}));
}

TEST_F(KTextFieldsTest, TextSliderStepsPerFourPixelsAndFortyWithShift)
{
    struct Case {
        long buttons;
        CCoord up;
    } cases[] = {{kLButton, 4}, {kLButton | kShift, 40}};
    for (const Case& c : cases) {
        auto* slider = Make<KTextSlider>();
        slider->setWheelInc(1.f / 127.f);
        slider->setValue(0.5f);
        // Four pixels up, or forty with shift, both amount to one wheel increment: 0.5 + 1/127,
        // about 0.508. Dragging up lowers y, hence the subtraction.
        platform::vstgui::Drag(frame, CPoint(20, 20), CPoint(20, 20 - c.up), 4, c.buttons);
        EXPECT_NEAR(slider->getValue(), 0.5f + 1.f / 127.f, 1e-6f) << c.up;
        EXPECT_TRUE(frame->removeView(slider));
    }
}

TEST_F(KTextFieldsTest, TextSliderCutsItsTextToTheViewWithABitmapFont)
{
    // Widths are keyed by character code minus 32, so "." is entry 14 and "0" is entry 16. The
    // digits and the point are 10 pixels wide.
    std::map<int, int> widths;
    for (char c : std::string("0123456789."))
        widths[c - 32] = 10;
    auto* font = new KBitmapFont(Keep(skintest::FontPicture(20, 10, 96, widths)));
    auto* slider = Make<KTextSlider>(CRect(0, 0, 45, 10));
    slider->setValue(0.5f);
    // Without a bitmap font the text isn't cut, although the view is just as narrow.
    EXPECT_EQ(slider->fittedText(), "0.50000000");
    slider->setRoleFont(kRoleControlFont, font);
    // Four characters take 40 of the 45 pixels and a fifth would need 50, so "0.50" is what
    // remains.
    EXPECT_EQ(slider->fittedText(), "0.50");
    font->forget();
}

TEST_F(KTextFieldsTest, StaticTextTakesNoMouseAndAlignsByItsBits)
{
    auto* text = new KStaticText(CRect(0, 0, 50, 10), "Cutoff");
    EXPECT_TRUE(frame->addView(text));
    EXPECT_FALSE(text->getMouseEnabled());
    // Horizontal is 1 unless bit 0x8 is set. With it, 0x10 decides between 0 and 2. Vertical is 0
    // without 0x20, 32 with it, and 64 when 0x40 is set as well.
    struct Case {
        long flags;
        int horizontal, vertical;
    } cases[] = {{0, 1, 0}, {0x8, 0, 0}, {0x18, 2, 0}, {0x20, 1, 32}, {0x60, 1, 64}};
    for (const Case& c : cases) {
        text->setAlign(c.flags);
        EXPECT_EQ(text->getHorizontalAlign(), c.horizontal) << c.flags;
        EXPECT_EQ(text->getVerticalAlign(), c.vertical) << c.flags;
    }
    // The copy must own its text: clearing the original's text to null may not touch it. It is
    // never added to a frame, so the test releases it.
    auto* copy = dynamic_cast<KStaticText*>(text->newCopy());
    text->setText(nullptr);
    EXPECT_EQ(text->getText(), nullptr);
    EXPECT_STREQ(copy->getText(), "Cutoff");
    copy->forget();
}

} // namespace

/*
 * Drives the button classes with simulated mouse, wheel, key and timer input and checks what they
 * report, show and open. Buttons are built on the fixture's frame with its recorder as listener,
 * so the recorder's list is the exact sequence of reported values. Further tests cover the label
 * chosen for a state, the drawn rectangle, the addresses a URL button opens, and a radio button
 * built from XML.
 */
#include "plugin/editor/KButton.h"
#include "plugin/editor/KViewObject.h"
#include "plugin/editor/tests/ControlTestSupport.h"
#include "plugin/editor/tests/EditorTestModel.h"
#include "plugin/editor/tests/XmlTestDoc.h"
#include "plugin/model/ValueList.h"
#include "platform/launchservices/LaunchServices.h"
#include "platform/vstgui/CVSTGUITimer.h"
#include "platform/vstgui/ScriptedInput.h"

#include <functional>
#include <memory>

namespace {

using controltest::ControlFixture;

class KButtonTest : public ControlFixture {
public:
    // The button lives in the frame from here on, and a test that is done with it early calls
    // removeView. The default rectangle is what makes (15, 15) a hit and (50, 50) a miss in the
    // tests below.
    template <class Button>
    Button* Make(const CRect& rect = CRect(10, 10, 30, 30))
    {
        auto* button = new Button(rect, &recorder, 0, nullptr);
        EXPECT_TRUE(frame->addView(button));
        return button;
    }
    void Press(CCoord x, CCoord y, long buttons = kLButton) { platform::vstgui::Click(frame, CPoint(x, y), buttons); }
    // Takes two points because a kick button decides at the release: let go inside it reports 1
    // and then 0, outside only 0. The press alone reports nothing.
    void PressAndRelease(const CPoint& down, const CPoint& up)
    {
        platform::vstgui::Drag(frame, down, up, 1, kLButton);
    }
};

// What a click does to each kind of button: the values reported, in order.
TEST_F(KButtonTest, ClicksByKindOfButton)
{
    // One row is one button: make builds it and sets its starting state, act sends the input, and
    // reported lists everything the recorder must hold afterwards, in order. An empty list means
    // that nothing may be reported.
    struct Case {
        const char* name;
        std::function<KButton*(KButtonTest&)> make;
        std::function<void(KButtonTest&)> act;
        std::vector<float> reported;
    } cases[] = {
        {"plain toggles", [](KButtonTest& t) { return t.Make<KButton>(); },
         [](KButtonTest& t) { t.Press(15, 15); }, {1.f}},
        {"hidden ignores",
         [](KButtonTest& t) {
             KButton* b = t.Make<KButton>();
             // The cast selects the mix-in's setVisible, whose flag is kept apart from the one the
             // kit's view has under the same name.
             static_cast<KControlEx*>(b)->setVisible(false);
             return b;
         },
         [](KButtonTest& t) {
             CPoint where(15, 15);
             // The event goes straight to the button, not through the frame, so that the button's
             // own return value can be checked. It is view 0 because each row removes its button
             // at the end.
             EXPECT_EQ(t.frame->getView(0)->onMouseDown(where, kLButton), kMouseEventNotHandled);
         },
         {}},
        {"right click has no effect", [](KButtonTest& t) { return t.Make<KButton>(); },
         [](KButtonTest& t) {
             CPoint where(15, 15);
             // The button claims the right press but asks for no moves and no release, so it does
             // not get into a pressed state.
             EXPECT_EQ(t.frame->getView(0)->onMouseDown(where, kRButton), kMouseEventHandledDontNeedMovedOrUpEvents);
         },
         {}},
        {"kick released inside", [](KButtonTest& t) { return t.Make<KKickButton>(); },
         [](KButtonTest& t) { t.PressAndRelease(CPoint(15, 15), CPoint(16, 16)); }, {1.f, 0.f}},
        {"kick released outside", [](KButtonTest& t) { return t.Make<KKickButton>(); },
         [](KButtonTest& t) { t.PressAndRelease(CPoint(15, 15), CPoint(50, 50)); }, {0.f}},
        {"double-click button, single click", [](KButtonTest& t) { return t.Make<KDblClkButton>(); },
         [](KButtonTest& t) { t.Press(15, 15); }, {}},
        {"double-click button, double click", [](KButtonTest& t) { return t.Make<KDblClkButton>(); },
         [](KButtonTest& t) { t.Press(15, 15, kLButton | kDoubleClick); }, {1.f}},
        {"spin at its maximum, up",
         [](KButtonTest& t) {
             KButton* b = t.Make<KSpinButton>();
             // Already at the top of the range, so a step up changes nothing and nothing is
             // reported. Setting the value here is not reported either, or the list would not be
             // empty.
             b->setValue(1.f);
             return b;
         },
         [](KButtonTest& t) { t.Press(15, 15); }, {}},
        {"spin down, one step",
         [](KButtonTest& t) {
             auto* b = t.Make<KSpinButton>();
             // Only the sign of the direction counts. With -3 the step is still one increment: 1 -
             // 0.25 = 0.75.
             b->setDirection(-3.f);
             b->setWheelInc(0.25f);
             b->setValue(1.f);
             return b;
         },
         [](KButtonTest& t) { t.Press(15, 15); }, {0.75f}},
        {"spin with Shift and a timer message",
         [](KButtonTest& t) {
             auto* b = t.Make<KSpinButton>();
             // With Shift held the step is 0.3 for an increment of 0.2, so the press gives 0.3 and
             // the timer message 0.6.
             b->setWheelInc(0.2f);
             return b;
         },
         [](KButtonTest& t) {
             // While held (inside its edit) the message steps once more;
             // after the release it steps nothing (a value outside any edit).
             CPoint where(15, 15);
             t.frame->onMouseDown(where, kLButton | kShift);
             // Sending the message by hand takes the place of waiting for the repeat timer.
             t.frame->getView(0)->notify(nullptr, CVSTGUITimer::kMsgTimer);
             t.frame->onMouseUp(where, kLButton | kShift);
             t.frame->getView(0)->notify(nullptr, CVSTGUITimer::kMsgTimer);
         },
         {0.3f, 0.6f}},
        {"spin wheel and keys",
         [](KButtonTest& t) {
             auto* b = t.Make<KSpinButton>();
             b->setWheelInc(0.1f);
             return b;
         },
         [](KButtonTest& t) {
             CView* view = t.frame->getView(0);
             // Two wheel notches give 2 * 0.1 = 0.2, and the down key then takes one increment
             // off, leaving 0.1.
             view->onWheel(CPoint(15, 15), 2.f, 0);
             CKeyCode down;
             down.virt = kVKeyDown;
             view->onKeyDown(down);
             CKeyCode letter;
             letter.character = 'x';
             // -1 tells the kit that the key was not used. The value stays as it was, so no third
             // entry is recorded.
             EXPECT_EQ(view->onKeyDown(letter), -1);
         },
         {0.2f, 0.1f}},
    };
    for (Case& c : cases) {
        // Cleared before make, so anything reported while the button is being set up would show in
        // the comparison too.
        recorder.values.clear();
        KButton* button = c.make(*this);
        c.act(*this);
        // Has to be fatal: the loop below indexes the recorded values by the expected count and
        // would read past the end of a shorter list.
        ASSERT_EQ(recorder.values.size(), c.reported.size()) << c.name;
        for (size_t i = 0; i < c.reported.size(); ++i)
            EXPECT_NEAR(recorder.values[i], c.reported[i], 1e-6f) << c.name;
        EXPECT_FALSE(button->isPressed()) << c.name;
        EXPECT_TRUE(frame->removeView(button));
    }
}

TEST_F(KButtonTest, LabelShowsTheTextOfTheState)
{
    // The fallback works in one direction only. A button without an off text shows its on text in
    // both states, while one without an on text shows nothing when on. kButtonNoLabel suppresses
    // the text whatever is set.
    struct Case {
        const char* off;
        const char* on;
        unsigned long style;
        float value;
        const char* shown;
    } cases[] = {{"", "On", 0, 0.f, "On"},  {"", "On", 0, 1.f, "On"},    {"Off", "", 0, 0.f, "Off"},
                 {"Off", "", 0, 1.f, ""},   {"Off", "On", 0, 1.f, "On"}, {"Off", "On", kButtonNoLabel, 0.f, ""}};
    for (const Case& c : cases) {
        KButton* button = Make<KButton>();
        button->setOffText(c.off);
        button->setOnText(c.on);
        button->setStyle(c.style);
        button->setValue(c.value);
        EXPECT_EQ(button->labelText(), c.shown) << c.off << "/" << c.on << " " << c.value;
        EXPECT_TRUE(frame->removeView(button));
    }
}

TEST_F(KButtonTest, DrawnRectangleFillsWhileTheValueIsNotZero)
{
    KButton* button = Make<KButton>();
    button->setFillColor(CColor{0, 0, 255, 255});
    button->setFrameColor(CColor{255, 0, 0, 255});
    EXPECT_EQ(At(20, 20), kWhiteCColor);
    button->setValue(1.f);
    EXPECT_EQ(At(20, 20), (CColor{0, 0, 255, 255}));
    EXPECT_EQ(At(10, 10), (CColor{255, 0, 0, 255}));
    // The value is still 1, so it is the style alone that stops the drawing and lets the black
    // behind the button through.
    button->setStyle(kButtonInvisible);
    EXPECT_EQ(At(20, 20), kBlackCColor);
}

TEST_F(KButtonTest, URLButtonOpensItsAddress)
{
    // The list of opened addresses is shared by the whole process, so entries from earlier tests
    // must go first.
    platform::launchservices::ClearOpenedURLs();
    // Declared before the parameter that is given its address, so it is destroyed after it.
    CValueList addresses;
    addresses.addEntry(0, "https://example.org/manual", 0, nullptr);
    CParameter parameter;
    parameter.init("Common/Site", 0, 0, 0, true, -1);
    parameter.setValueList(&addresses);
    CParameter* site = &parameter;
    auto* withParameter = Make<KURLButton>();
    withParameter->setParameter(site);
    // An address from the parameter's value list wins over the button's texts, so this one must
    // not turn up in the opened list.
    withParameter->setOnText("https://ignored.example");
    PressAndRelease(CPoint(15, 15), CPoint(15, 15));
    EXPECT_EQ(recorder.values, (std::vector<float>{1.f, 0.f}));

    // Neither a parameter nor a text: the click opens nothing. The four buttons stay in the frame
    // together, so their rectangles must not overlap.
    auto* bare = Make<KURLButton>(CRect(40, 40, 60, 60));
    PressAndRelease(CPoint(45, 45), CPoint(45, 45));
    auto* bad = Make<KURLButton>(CRect(70, 70, 90, 90));
    bad->setOffText("not a url");
    PressAndRelease(CPoint(75, 75), CPoint(75, 75));
    auto* byText = Make<KURLButton>(CRect(100, 100, 120, 120));
    byText->setOffText("mailto:team@example.org");
    PressAndRelease(CPoint(105, 105), CPoint(105, 105));
    // Four clicks but two entries, in click order: the button without an address and the one whose
    // text is no URL add none.
    EXPECT_EQ(platform::launchservices::OpenedURLs(),
              (std::vector<std::string>{"https://example.org/manual", "mailto:team@example.org"}));
    (void)bare;
}

TEST_F(KButtonTest, RadioButtonWithOnValueZeroShowsItsStateAtIndexZero)
{
    edittest::Doc doc = edittest::Parse("<RadioButton OnValue='0'><Size left='0' top='0' width='20' height='20'/>"
                                        "</RadioButton>");
    KViewPrototype object;
    ASSERT_TRUE(object.readFromXML(edittest::Root(doc)));
    edittest::TestModel model;
    edittest::TestEditor services;
    CView* view = object.createView(frame, &recorder, &model, nullptr, &services.skin);
    auto* radio = dynamic_cast<KRadioButton*>(view);
    ASSERT_NE(radio, nullptr);
    // The on value is stored as the maximum and the other state as the minimum, so an on value of
    // 0 gives a reversed range from 1 to 0. Code that assumes min < max would break such a button.
    EXPECT_EQ(radio->getMin(), 1.f);
    EXPECT_EQ(radio->getMax(), 0.f);
    radio->setValue(0.f);
    EXPECT_EQ(radio->labelText(), "");
    radio->setOnText("selected");
    radio->setOffText("other");
    EXPECT_EQ(radio->labelText(), "selected");
    radio->setValue(2.f); // a list index beyond the range is kept
    EXPECT_EQ(radio->getValue(), 2.f);
    EXPECT_EQ(radio->labelText(), "other");
    // The test itself adds no view to the frame, so it does not use removeView. The prototype lets
    // go of its view first, then the test gives back its own reference.
    object.destroyView();
    view->forget();
}

} // namespace

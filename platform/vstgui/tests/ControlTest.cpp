/*
 * Drives the kit's controls with scripted clicks, drags, menu picks, typing and file choices, then
 * checks their values, what they told their listeners and, for the bitmap controls, the pixels
 * shown. An answer is queued before the control opens its pop-up, field or dialog, which takes the
 * next one in order. The queues belong to the process and not to a test, so an answer left over
 * would reach a later test. The bitmap controls are checked through strips whose frames differ in
 * grey, so one pixel tells which frame was drawn.
 */
#include "platform/vstgui/CAnimKnob.h"
#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CImageParent.h"
#include "platform/vstgui/CMovieBitmap.h"
#include "platform/vstgui/CMovieButton.h"
#include "platform/vstgui/CNewFileSelector.h"
#include "platform/vstgui/COptionMenu.h"
#include "platform/vstgui/CTextEdit.h"
#include "platform/vstgui/ScriptedInput.h"
#include "platform/vstgui/testing/TestPictures.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/corefoundation/CFRunLoop.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using platform::vstgui::test::Picture;

// Keeps the values in the order they were told, so a test can check how often the listener was
// called as well as with what.
struct Listener : CControlListener {
    void valueChanged(CControl* control) override { values.push_back(control->getValue()); }
    std::vector<float> values;
};

// A strip of 10x10 frames stacked downwards, frame k filled with grey k*20.
CBitmap* Strip(int frames)
{
    // The picture is saved under the file root, so a temporary root must be in place before the
    // call.
    Picture picture(10, 10 * frames);
    for (int k = 0; k < frames; ++k) {
        // The grey has to fit in a byte: frame 12 gives 240, so 13 frames are the most that stay
        // distinct in this way.
        const auto grey = static_cast<uint8_t>(k * 20);
        picture.Fill(CRect(0, 10 * k, 10, 10 * k + 10), CColor{grey, grey, grey, 255});
    }
    EXPECT_TRUE(picture.Save("/strip.png"));
    // The caller gets the reference made here and gives it up with forget() at the end of the
    // test.
    auto* bitmap = new CBitmap;
    EXPECT_TRUE(bitmap->loadFromPath("/strip.png"));
    return bitmap;
}

// The order of the members matters: they are destroyed in reverse, so the frame goes first, while
// the listener its controls point to and the file root still exist.
class Controls : public ::testing::Test {
protected:
    platform::test::TempRoot root;
    Listener listener;
    CFrame frame{CRect(0, 0, 50, 50), nullptr, nullptr};
    uint8_t GreyAt(CCoord x, CCoord y)
    {
        // The idle pass lets the frame redraw what changed; without it the pixel could be from
        // before the last input. Red stands for the grey, since the strips use equal channels.
        frame.idle();
        return frame.getContext()->getPoint(CPoint(x, y)).red;
    }
};

TEST_F(Controls, MovieButtonTogglesAndShowsItsState)
{
    // Frame 0 (grey 0) is the button's off state, frame 1 (grey 20) its on state.
    CBitmap* strip = Strip(2);
    auto* button = new CMovieButton(CRect(10, 10, 20, 20), &listener, 0, strip);
    EXPECT_TRUE(frame.addView(button));
    EXPECT_EQ(GreyAt(15, 15), 0);
    platform::vstgui::Click(&frame, CPoint(15, 15));
    // One click gives exactly one notification, made with the new value.
    EXPECT_EQ(listener.values, std::vector<float>({1.f}));
    EXPECT_EQ(GreyAt(15, 15), 20);
    platform::vstgui::Click(&frame, CPoint(15, 15));
    EXPECT_EQ(button->getValue(), 0.f);
    // Dragged off the button before release: back to the value it had.
    platform::vstgui::Drag(&frame, CPoint(15, 15), CPoint(40, 40), 1);
    EXPECT_EQ(button->getValue(), 0.f);
    // The right button must not toggle: the value stays at 0.
    platform::vstgui::Click(&frame, CPoint(15, 15), kRButton);
    EXPECT_EQ(button->getValue(), 0.f);
    strip->forget();
}

TEST_F(Controls, KnobFollowsAVerticalDrag)
{
    CBitmap* strip = Strip(5);
    auto* knob = new CAnimKnob(CRect(0, 0, 10, 10), &listener, 0, 5, 10, strip);
    EXPECT_TRUE(frame.addView(knob));
    // Dragging 100 pixels up from 0 gives 0.5, so 200 cover the whole range and 500 stop at 1.
    // Going down 50 from 0.25 takes off 50/200 and ends at 0. The strip has frames 0 to 4, so 0.5
    // shows frame 2 (grey 40) and 1 shows frame 4 (grey 80).
    struct Step {
        CCoord toY;
        float value;
        uint8_t grey;
    } steps[] = {{5 - 100, 0.5f, 40}, {5 - 200, 1.f, 80}, {5 - 500, 1.f, 80}, {5 + 50, 0.f, 0}};
    for (const Step& s : steps) {
        // The downward drag starts at 0.25, because from 0 it would have no way to go and would
        // prove nothing.
        knob->setValue(s.toY == 5 + 50 ? 0.25f : 0.f);
        // The upward targets, y -95 to -495, lie outside the frame, so the knob has to keep
        // following the mouse after it leaves.
        platform::vstgui::Drag(&frame, CPoint(5, 5), CPoint(5, s.toY));
        EXPECT_FLOAT_EQ(knob->getValue(), s.value) << s.toY;
        EXPECT_EQ(GreyAt(5, 5), s.grey) << s.toY;
    }
    strip->forget();
}

TEST_F(Controls, MovieBitmapShowsTheFrameNearestTheValue)
{
    CBitmap* strip = Strip(5);
    auto* movie = new CMovieBitmap(CRect(0, 0, 10, 10), nullptr, 0, 5, 10, strip);
    EXPECT_TRUE(frame.addView(movie));
    // The frame is the value times 4, rounded: 0.3 gives 1.2 and shows frame 1 (grey 20), 0.4
    // gives 1.6 and shows frame 2 (grey 40). Cutting off the fraction would show frame 1 for both.
    for (auto [value, grey] : std::vector<std::pair<float, uint8_t>>{{0.f, 0}, {0.3f, 20}, {0.4f, 40}, {1.f, 80}}) {
        movie->setValue(value);
        EXPECT_EQ(GreyAt(5, 5), grey) << value;
    }
    platform::vstgui::Click(&frame, CPoint(5, 5));
    EXPECT_TRUE(listener.values.empty());
    strip->forget();
}

TEST_F(Controls, OptionMenuAnswersScriptedChoices)
{
    auto* menu = new COptionMenu(CRect(0, 0, 20, 10), &listener, 0);
    EXPECT_TRUE(frame.addView(menu));
    auto* sub = new COptionMenu(CRect(0, 0, 20, 10), &listener, 0);
    // Index 5 lies past the end of the empty menu, so the entry goes last; index 0 then puts "a"
    // in front of it, and the submenu lands at 2.
    ASSERT_TRUE(menu->addEntry("b", 5));  // appended
    ASSERT_TRUE(menu->addEntry("a", 0));  // inserted
    ASSERT_TRUE(sub->addEntry("x"));
    ASSERT_TRUE(sub->addEntry("y"));
    ASSERT_TRUE(menu->addEntry(sub, "Sub"));
    EXPECT_STREQ(menu->getEntry(0), "a");
    EXPECT_STREQ(menu->getEntry(1), "b");
    EXPECT_EQ(menu->getSubMenu(2), sub);

    // The menu that holds the picked entry is the one that answers: "y" is entry 1 of sub, not of
    // the menu that was clicked. A path that stops at a submenu's title, or names no entry, counts
    // as a dismissed pop-up.
    struct Case {
        std::vector<std::string> titles; // empty: dismissed
        COptionMenu* menu;
        long index;
    } cases[] = {{{"Sub", "y"}, sub, 1}, {{"b"}, menu, 1}, {{}, nullptr, -1}, {{"Sub"}, nullptr, -1},
                 {{"none"}, nullptr, -1}};
    for (const Case& c : cases) {
        // The listener is shared by the cases, so what the one before left has to go first.
        listener.values.clear();
        if (c.titles.empty())
            platform::vstgui::DismissMenu();
        else
            platform::vstgui::ChooseMenuItem(c.titles);
        platform::vstgui::Click(&frame, CPoint(5, 5));
        // 7 is no expected answer, so a call that left the index alone would be caught, also where
        // -1 is expected.
        long index = 7;
        EXPECT_EQ(menu->getLastItemMenu(index), c.menu);
        EXPECT_EQ(index, c.index);
        if (c.menu) {
            EXPECT_EQ(c.menu->getValue(), static_cast<float>(c.index));
            // Both menus have the same listener, so a single value shows that the parent does not
            // report a pick made in its submenu.
            EXPECT_EQ(listener.values, std::vector<float>({static_cast<float>(c.index)}));
        } else {
            EXPECT_TRUE(listener.values.empty());
        }
    }
    menu->takeFocus(); // nothing queued: dismissed
    long index = 0;
    EXPECT_EQ(menu->getLastItemMenu(index), nullptr);

    // The submenu is released with its item, so sub must not be used from here on.
    menu->removeAllEntry();
    for (long i = 0; i < COptionMenu::kMaxEntries; ++i)
        ASSERT_TRUE(menu->addEntry("e"));
    // The limit holds for plain entries and submenus alike.
    EXPECT_FALSE(menu->addEntry("one too many"));
    EXPECT_FALSE(menu->addEntry(new COptionMenu(CRect(), nullptr, 0), "sub"));
}

} // namespace

namespace {

// One string for the three callbacks keeps their order, which separate counters would lose.
// std::to_string prints six decimals, so 0.25 is logged as 0.250000.
struct EditLog : CControlListener {
    void valueChanged(CControl* control) override { log += "changed(" + std::to_string(control->getValue()) + ") "; }
    void controlBeginEdit(CControl*) override { log += "begin "; }
    void controlEndEdit(CControl*) override { log += "end "; }
    std::string log;
};

TEST(TextControls, DisplaysShowTheirValueThroughTheirProcedure)
{
    CParamDisplay display(CRect(0, 0, 40, 10));
    display.setValue(0.5f);
    // Without a procedure the value is shown with two decimals.
    EXPECT_EQ(display.getDisplayText(), "0.50");
    int calls = 0;
    display.setValueToStringProc(
        [](float value, char text[256], void* data) {
            // The data pointer given with the procedure comes back here, which lets a lambda
            // without captures count its calls.
            ++*static_cast<int*>(data);
            std::snprintf(text, 256, "%d%%", static_cast<int>(value * 100));
            return true;
        },
        &calls);
    EXPECT_EQ(display.getDisplayText(), "50%");
    // One call for one text read: installing the procedure does not run it.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(display.getFont(), kNormalFontSmall);
    EXPECT_EQ(kNormalFontSmall->getSize(), 11);
    EXPECT_TRUE(display.isTypeOf("CParamDisplay") && display.isTypeOf("CControl"));
}

TEST(TextControls, TextEditsTakeTypedTextInOneGesture)
{
    EditLog listener;
    CTextEdit edit(CRect(0, 0, 40, 10), &listener, 3, "old");
    edit.setStringToValueProc([](const char* text, float& value, void*) {
        value = static_cast<float>(std::atof(text)) / 100.f;
        return true;
    });
    // Two answers for three presses: the first takes "25", the second is cancelled and the third
    // finds the queue empty.
    platform::vstgui::TypeText("25");
    platform::vstgui::CancelTextEdit();
    CPoint where(5, 5);
    edit.onMouseDown(where, kLButton);
    EXPECT_STREQ(edit.getText(), "25");
    EXPECT_FLOAT_EQ(edit.getValue(), 0.25f);
    edit.onMouseDown(where, kLButton); // cancelled
    edit.onMouseDown(where, kLButton); // nothing typed
    EXPECT_STREQ(edit.getText(), "25");
    // The log covers the three presses, so the cancelled and the unanswered one did not even open
    // an edit gesture.
    EXPECT_EQ(listener.log, "begin changed(0.250000) end ");
    EXPECT_TRUE(edit.isTypeOf("CTextEdit") && edit.isTypeOf("CTextLabel") && edit.isTypeOf("CParamDisplay"));
}

// A text the field's procedure refuses changes nothing: the field keeps its
// value and text and tells its listener nothing (no edit gesture).
TEST(TextControls, ATextTheProcedureRefusesChangesNothing)
{
    EditLog listener;
    CTextEdit edit(CRect(0, 0, 40, 10), &listener, 3, "old");
    edit.setValue(0.5f);
    edit.setStringToValueProc([](const char* text, float& value, void*) {
        char* end = nullptr;
        // For "abc" strtof reads nothing and leaves end at text, yet value has already been
        // overwritten with 0. The field must therefore drop that value when the procedure returns
        // false, or the 0.5 checked below would be lost.
        value = std::strtof(text, &end) / 100.f;
        // Text left after the number is refused too: "25x" would stop at the x.
        return end != text && *end == '\0';
    });
    platform::vstgui::TypeText("abc");
    CPoint where(5, 5);
    edit.onMouseDown(where, kLButton);
    EXPECT_STREQ(edit.getText(), "old");
    EXPECT_FLOAT_EQ(edit.getValue(), 0.5f);
    EXPECT_EQ(listener.log, "");
}

// Typing held for later ends with nothing when the field's window closes:
// the platform's field goes with the window.
TEST(TextControls, ATypingEndsWithNothingWhenItsWindowCloses)
{
    CImageParent window;
    EditLog listener;
    auto* frame = new CFrame(CRect(0, 0, 50, 50), window.handle(), nullptr);
    auto* edit = new CTextEdit(CRect(0, 0, 40, 10), &listener, 3, "old");
    ASSERT_TRUE(frame->addView(edit));
    // Has to come before the press: the field asks for its typing as it opens, and this makes it
    // stay open.
    platform::vstgui::TypeLater();
    CPoint where(5, 5);
    edit->onMouseDown(where, kLButton);
    frame->close();
    // Closing the frame ended the held typing, so no field is waiting for the text.
    EXPECT_FALSE(platform::vstgui::FinishTyping("new"));
    EXPECT_STREQ(edit->getText(), "old");
    EXPECT_EQ(listener.log, "");
    // Released last, since the edit belongs to the frame and is still read above.
    frame->forget();
}

TEST(TextControls, MenuItemsThatCannotBePickedAreSkipped)
{
    EditLog listener;
    auto* menu = new COptionMenu(CRect(0, 0, 60, 12), &listener, 0);
    auto* sub = new COptionMenu(CRect(), &listener, 0);
    EXPECT_TRUE(sub->addEntry("Deep"));
    // The entries come to lie at 0 "Off", 1 the separator, 2 "On" and 3 "More"; the index checks
    // below count on this order.
    EXPECT_TRUE(menu->addEntry("Off", -1, CMenuItem::kDisabled));
    EXPECT_TRUE(menu->addSeparator());
    EXPECT_TRUE(menu->addEntry("On", -1, CMenuItem::kChecked));
    EXPECT_TRUE(menu->addEntry(sub, "More"));
    EXPECT_TRUE(menu->getItem(2)->isChecked());
    // Being disabled only keeps an entry from being picked; it can still carry a check mark.
    EXPECT_TRUE(menu->checkEntry(0, true));
    EXPECT_FALSE(menu->checkEntry(1, true)); // a separator
    // The title exists but its entry is disabled, so the pop-up ends like a dismissed one, with no
    // menu to report.
    platform::vstgui::ChooseMenuItem({"Off"});
    menu->takeFocus();
    long index = 0;
    EXPECT_EQ(menu->getLastItemMenu(index), nullptr);
    platform::vstgui::ChooseMenuItem({"More", "Deep"});
    menu->takeFocus();
    EXPECT_EQ(menu->getLastItemMenu(index), sub);
    // The index is counted within sub, where "Deep" is the first entry.
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(menu->isTypeOf("COptionMenu") && menu->isTypeOf("CParamDisplay"));
    menu->forget(); // releases the submenu with its item
}

TEST(TextControls, MenuCurrentEntryCountsSeparatorsOrNot)
{
    auto* menu = new COptionMenu(CRect(0, 0, 60, 12), nullptr, 0);
    for (const char* text : {"A", "B"}) {
        EXPECT_TRUE(menu->addEntry(text));
    }
    // Goes in between, giving "A", separator, "B" at 0, 1 and 2.
    EXPECT_TRUE(menu->addSeparator(1));
    // With false separators are left out of the count: "A" is 0 and "B" is 1, which is index 2 in
    // the whole list.
    menu->setCurrent(1, false); // "B", the second entry that is no separator
    EXPECT_EQ(menu->getCurrentIndex(), 2);
    menu->setCurrent(1, true); // the separator itself
    EXPECT_EQ(menu->getCurrentIndex(), 1);
    menu->setCurrent(7, false); // nothing there: unchanged
    EXPECT_EQ(menu->getCurrentIndex(), 1);
    EXPECT_TRUE(menu->checkEntry(0, true));
    // Checks "B" and takes the mark off "A", which the line above had set.
    EXPECT_TRUE(menu->checkEntryAlone(2));
    EXPECT_FALSE(menu->getItem(0)->isChecked());
    EXPECT_TRUE(menu->getItem(2)->isChecked());
    platform::vstgui::DismissMenu();
    CPoint where(1, 1);
    EXPECT_EQ(menu->onMouseDown(where, kRButton), kMouseEventHandled); // a right press pops it up too
    // The pop-up is told the current entry as an index that counts separators, still 1 from the
    // calls above.
    EXPECT_EQ(platform::vstgui::LastMenuCurrent(), 1);
    menu->forget();
}

// Tells what the file selector reported.
struct SelectorDelegate : CBaseObject {
    CMessageResult notify(CBaseObject* sender, const char* message) override
    {
        auto* selector = dynamic_cast<CNewFileSelector*>(sender);
        // Other senders and other messages are answered as unknown and leave no trace in ends.
        if (!selector || std::string(message) != CNewFileSelector::kSelectEndMessage)
            return kMessageUnknown;
        std::vector<std::string> paths;
        for (int i = 0; i < selector->getNumSelectedFiles(); ++i)
            paths.push_back(selector->getSelectedFile(i));
        // A cancelled dialog adds an empty list, so it still counts as one end.
        ends.push_back(paths);
        return kMessageNotified;
    }
    std::vector<std::vector<std::string>> ends;
};

TEST(FileSelector, EndsOnTheRunLoopWithTheScriptedPaths)
{
    SelectorDelegate delegate;
    // An empty list in the middle shows that a cancel uses up its place in the queue and does not
    // shift the later answers.
    const std::vector<std::vector<std::string>> answers = {{"/Users/a/x.mid"}, {}, {"/a", "/b"}};
    for (const auto& answer : answers)
        platform::vstgui::ChooseFiles(answer);
    // The counter runs for the whole process, so the test compares against its start and not
    // against zero.
    const int runs = platform::vstgui::FileSelectorsRun();
    // Runs once more than there are answers, so that the last dialog finds the queue empty.
    for (size_t i = 0; i <= answers.size(); ++i) {
        CNewFileSelector* selector = CNewFileSelector::create(nullptr, CNewFileSelector::kSelectSaveFile);
        selector->setTitle("Save as");
        selector->setInitialDirectory("/Users/a/");
        selector->setDefaultSaveName("New.mid");
        selector->addFileExtension(CFileExtension("Libraries", "mid"));
        ASSERT_TRUE(selector->run(&delegate));
        selector->forget(); // the running dialog keeps itself
        // Only the ends of the i earlier dialogs are in yet: run() returns before this one
        // reports.
        EXPECT_EQ(delegate.ends.size(), i);
        // With a timeout of 0 the run loop makes one pass over what is ready and returns without
        // waiting; the dialog's end is delivered in it.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    }
    // The fourth dialog had no answer queued: cancelled.
    EXPECT_EQ(delegate.ends, (std::vector<std::vector<std::string>>{{"/Users/a/x.mid"}, {}, {"/a", "/b"}, {}}));
    EXPECT_EQ(platform::vstgui::FileSelectorsRun(), runs + 4);
    const platform::vstgui::FileSelectorRun last = platform::vstgui::LastFileSelector();
    EXPECT_EQ(last.title, "Save as");
    EXPECT_EQ(last.initialDirectory, "/Users/a/");
    EXPECT_EQ(last.defaultSaveName, "New.mid");
    EXPECT_EQ(last.style, CNewFileSelector::kSelectSaveFile);
}

} // namespace

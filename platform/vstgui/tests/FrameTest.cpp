/*
 * Drives a timer, frames, controls and stand-alone parent windows from scripted time and input,
 * then checks what each side was told. Recorder appends one word per event to a string the test
 * owns, so a single comparison checks both which events came and in what order. Its press and
 * release also open and close an edit, which EditListener writes to a log of its own. The logs,
 * listeners and parents are declared before the frames that use them are made, because views write
 * through plain pointers for as long as they live.
 */
#include "platform/vstgui/CControl.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CImageParent.h"
#include "platform/vstgui/CVSTGUITimer.h"
#include "platform/vstgui/ScriptedInput.h"
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A control that records what reaches it.
class Recorder : public CControl {
public:
    // The log is borrowed and must outlive the control. Without a listener the edits are still
    // begun and ended, with nobody told.
    Recorder(const CRect& size, std::string* log, CControlListener* listener = nullptr)
        : CControl(size, listener), mLog(log)
    {
    }
    void draw(CDrawContext* context) override
    {
        context->setFillColor(kRedCColor);
        context->drawRect(mSize, kDrawFilled);
    }
    // A press begins an edit, its release or cancel ends it.
    CMouseEventResult onMouseDown(CPoint&, const long&) override
    {
        beginEdit();
        return note("down");
    }
    CMouseEventResult onMouseUp(CPoint&, const long&) override
    {
        endEdit();
        return note("up");
    }
    CMouseEventResult onMouseCancel() override
    {
        // Noted before the base class runs. The base call must stay: it ends the edit that the
        // press began, and without it the listener would see a begin with no end.
        note("cancel");
        return CControl::onMouseCancel();
    }
    CMouseEventResult onMouseEntered(CPoint&, const long&) override { return note("enter"); }
    CMouseEventResult onMouseExited(CPoint&, const long&) override { return note("exit"); }
    int32_t onKeyDown(CKeyCode& key) override
    {
        // The character is written as its number, so 'k' becomes "key107 ". Returning 1 reports
        // the key as used, and the frame hands that answer back to its caller.
        note(("key" + std::to_string(key.character)).c_str());
        return 1;
    }

private:
    // The space after each word separates the events, so every expected string that isn't empty
    // ends with one too.
    CMouseEventResult note(const char* what)
    {
        *mLog += std::string(what) + " ";
        return kMouseEventHandled;
    }
    std::string* mLog;
};

// Counts timer messages only. Any other message is answered as unknown and leaves the count alone.
struct Ticks : CBaseObject {
    CMessageResult notify(CBaseObject*, const char* message) override
    {
        if (std::strcmp(message, CVSTGUITimer::kMsgTimer) != 0)
            return kMessageUnknown;
        ++count;
        return kMessageNotified;
    }
    int count = 0;
};

TEST(Timer, NotifiesEveryPeriodOnVirtualTime)
{
    platform::clock::ScopedVirtual clock;
    // Declared before the timer, so the timer is destroyed first and cannot outlive its target.
    Ticks target;
    CVSTGUITimer timer(&target, 20);
    // With zero seconds the run loop makes one pass and returns without waiting, so the test
    // depends on the virtual clock and not on real time.
    auto pump = [] { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false); };
    ASSERT_TRUE(timer.start());
    EXPECT_FALSE(timer.start()); // already running
    // The period is in milliseconds and the clock advances in nanoseconds: 19 ms falls short of
    // the 20 ms period, and the 1 ms added below completes it.
    platform::clock::Advance(19'000'000);
    pump();
    EXPECT_EQ(target.count, 0);
    platform::clock::Advance(1'000'000);
    pump();
    EXPECT_EQ(target.count, 1);
    platform::clock::Advance(20'000'000);
    pump();
    EXPECT_EQ(target.count, 2);
    EXPECT_TRUE(timer.stop());
    // Five periods pass after the stop, and the count must stay at 2.
    platform::clock::Advance(100'000'000);
    pump();
    EXPECT_EQ(target.count, 2);
}

TEST(FrameInput, FocusModalViewAndHover)
{
    std::string log;
    CFrame frame(CRect(0, 0, 100, 50), nullptr, nullptr);
    // Both recorders share one log, so the order of events across the two views shows as well.
    // addView takes over the creation reference, so the test does not release them.
    auto* left = new Recorder(CRect(0, 0, 40, 40), &log);
    auto* right = new Recorder(CRect(50, 0, 90, 40), &log);
    EXPECT_TRUE(frame.addView(left));
    EXPECT_TRUE(frame.addView(right));

    platform::vstgui::Click(&frame, CPoint(10, 10));
    EXPECT_EQ(frame.getFocusView(), left); // controls take the focus with a press
    // The mouse handlers take the point by non-const reference, so each position needs a named
    // variable.
    CPoint where(60, 10);
    frame.onMouseMoved(where, 0);
    EXPECT_EQ(frame.getMouseOverView(), right);
    CPoint back(10, 10);
    frame.onMouseMoved(back, kLButton);
    CPoint current;
    frame.getCurrentMouseLocation(current);
    EXPECT_EQ(current, back);
    EXPECT_EQ(frame.getCurrentMouseButtons(), kLButton);
    // The click gives "down up", moving to (60,10) enters right, and moving back to (10,10) first
    // exits right and then enters left. The click by itself produced no enter.
    EXPECT_EQ(log, "down up enter exit enter ");

    CKeyCode key{'k', 0, 0};
    EXPECT_EQ(frame.onKeyDown(key), 1); // to the focus view
    log.clear();
    EXPECT_TRUE(frame.setModalView(right));
    // Refused while another view is modal; right keeps the role, as the click below relies on.
    EXPECT_FALSE(frame.setModalView(left));
    platform::vstgui::Click(&frame, CPoint(10, 10)); // over left, taken by the modal view
    frame.onKeyDown(key);
    EXPECT_EQ(log, "down up key107 ");
    EXPECT_TRUE(frame.removeView(right)); // a removed view is no longer modal, focused or hovered
    EXPECT_EQ(frame.getModalView(), nullptr);
    frame.setCursor(kCursorCopy);
    EXPECT_EQ(frame.getCursor(), kCursorCopy);
}

// Keeps only the starts and ends of edits; a value change leaves no trace in the log.
struct EditListener : CControlListener {
    void valueChanged(CControl*) override {}
    void controlBeginEdit(CControl*) override { log += "begin "; }
    void controlEndEdit(CControl*) override { log += "end "; }
    std::string log;
};

TEST(FrameInput, EditsAreReportedOnce)
{
    EditListener listener;
    std::string unused;
    Recorder control(CRect(0, 0, 10, 10), &unused, &listener);
    // Two begins and three ends reach the listener as one of each, so calls beyond the first begin
    // and the matching end are silent. The control needs no frame for this.
    control.beginEdit();
    control.beginEdit();
    EXPECT_TRUE(control.isEditing());
    control.endEdit();
    control.endEdit();
    control.endEdit();
    EXPECT_EQ(listener.log, "begin end ");
    control.setWheelInc(0.25f);
    control.setDefaultValue(0.75f);
    EXPECT_EQ(control.getWheelInc(), 0.25f);
    EXPECT_EQ(control.getDefaultValue(), 0.75f);
}

// A held press ends whatever ends it: the window's close, its view hidden,
// disabled or removed, the container holding it hidden, a second press.
// The view is told once (onMouseCancel: a control ends its edit), and the
// release that follows goes nowhere.
TEST(FrameInput, AHeldPressEndsWhateverEndsIt)
{
    enum End { kClose, kHidden, kDisabled, kRemoved, kContainerHidden, kSecondPress };
    const std::pair<End, const char*> ends[] = {{kClose, "the window closes"},
                                                {kHidden, "the view is hidden"},
                                                {kDisabled, "the view takes no mouse input"},
                                                {kRemoved, "the view leaves its container"},
                                                {kContainerHidden, "its container is hidden"},
                                                {kSecondPress, "another button is pressed"}};
    for (const auto& [end, name] : ends) {
        SCOPED_TRACE(name);
        // Parent, listener, logs and views are made anew for each way of ending, so no state
        // carries over from one case to the next.
        CImageParent window;
        EditListener listener;
        std::string log, other;
        auto* frame = new CFrame(CRect(0, 0, 60, 60), window.handle(), nullptr);
        // The box starts at the frame's origin, so (15,15) means the same point in both and lies
        // inside the held view's 10 to 20 square.
        auto* box = new CViewContainer(CRect(0, 0, 40, 40), frame);
        auto* held = new Recorder(CRect(10, 10, 20, 20), &log, &listener);
        // The count goes to 2: one reference goes to the box with addView, the other stays with
        // the test. Without it, the kRemoved case would destroy the view before the calls below
        // were done with it.
        held->remember(); // past its removal
        ASSERT_TRUE(box->addView(held));
        ASSERT_TRUE(frame->addView(box));
        // Lies outside the box and writes to its own log, so the second press cannot mix its words
        // with those of the held view.
        ASSERT_TRUE(frame->addView(new Recorder(CRect(45, 45, 55, 55), &other)));
        CPoint where(15, 15);
        frame->onMouseDown(where, kLButton);
        switch (end) {
        case kClose: frame->close(); break;
        case kHidden: held->setVisible(false); break;
        case kDisabled: held->setMouseEnabled(false); break;
        case kRemoved: EXPECT_TRUE(box->removeView(held)); break;
        case kContainerHidden: box->setVisible(false); break;
        case kSecondPress: {
            CPoint second(50, 50);
            frame->onMouseDown(second, kMButton);
            // The press that cancels the first one is itself delivered, to the view under it.
            EXPECT_EQ(other, "down ");
            break;
        }
        }
        // One cancel and no "up", whichever way the press ended.
        EXPECT_EQ(log, "down cancel ");
        EXPECT_EQ(listener.log, "begin end ");
        // The frame object still exists in every case, even after close(), because its reference
        // is released only below.
        frame->onMouseUp(where, kLButton);
        EXPECT_EQ(log, "down cancel ") << "the release reached the view";
        // Both references go while the logs, the listener and the parent are still alive.
        held->forget();
        frame->forget();
    }
}

TEST(FrameParents, ReopeningAttachesTheSameFrame)
{
    CImageParent first, second;
    std::string log;
    // A frame given a parent's handle opens in it at construction, so no open() call is needed
    // here.
    auto* frame = new CFrame(CRect(0, 0, 40, 30), first.handle(), nullptr);
    EXPECT_TRUE(frame->addView(new Recorder(CRect(10, 10, 20, 20), &log)));
    EXPECT_TRUE(frame->isOpen());
    EXPECT_EQ(first.getAttachedFrame(), frame);
    frame->idle();
    EXPECT_EQ(first.getWidth(), 40);
    EXPECT_EQ(first.getPixel(15, 15), kRedCColor);

    // Closing detaches the frame from its parent but keeps the frame and its views, which makes
    // the open() below possible.
    frame->close();
    EXPECT_EQ(first.getAttachedFrame(), nullptr);
    ASSERT_TRUE(frame->open(second.handle()));
    EXPECT_EQ(second.getAttachedFrame(), frame);
    // Marks the frame for redraw so that idle has something to paint into the second parent.
    frame->setDirty(true);
    frame->idle();
    EXPECT_EQ(second.getPixel(15, 15), kRedCColor);
    // Drops the last reference without a close(): the frame detaches itself as it ends. Only the
    // parent may be asked about it afterwards.
    frame->forget();
    EXPECT_EQ(second.getAttachedFrame(), nullptr);
}

TEST(FrameParents, UnknownHandlesAreRefused)
{
    platform::log::Capture log;
    CFrame frame(CRect(0, 0, 40, 30), nullptr, nullptr);
    // Its address is not the handle of any parent, so open() must return false, leave the frame
    // closed and write a log line.
    int notAWindow = 0;
    EXPECT_FALSE(frame.open(&notAWindow)); // never dereferenced
    EXPECT_FALSE(frame.isOpen());
    EXPECT_TRUE(log.Contains("CFrame:"));
    {
        // The inner scope destroys the parent before the frame, the reverse of the usual order.
        CImageParent gone;
        ASSERT_TRUE(frame.open(gone.handle()));
    } // the parent went away: the frame was closed
    EXPECT_FALSE(frame.isOpen());
}

} // namespace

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
    Recorder(const CRect& size, std::string* log, CControlListener* listener = nullptr)
        : CControl(size, listener), mLog(log)
    {
    }
    void draw(CDrawContext* context) override
    {
        context->setFillColor(kRedCColor);
        context->drawRect(mSize, kDrawFilled);
    }
    CMouseEventResult onMouseDown(CPoint&, const long&) override { return note("down"); }
    CMouseEventResult onMouseUp(CPoint&, const long&) override { return note("up"); }
    CMouseEventResult onMouseEntered(CPoint&, const long&) override { return note("enter"); }
    CMouseEventResult onMouseExited(CPoint&, const long&) override { return note("exit"); }
    int32_t onKeyDown(CKeyCode& key) override
    {
        note(("key" + std::to_string(key.character)).c_str());
        return 1;
    }

private:
    CMouseEventResult note(const char* what)
    {
        *mLog += std::string(what) + " ";
        return kMouseEventHandled;
    }
    std::string* mLog;
};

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
    Ticks target;
    CVSTGUITimer timer(&target, 20);
    auto pump = [] { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false); };
    ASSERT_TRUE(timer.start());
    EXPECT_FALSE(timer.start()); // already running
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
    platform::clock::Advance(100'000'000);
    pump();
    EXPECT_EQ(target.count, 2);
}

TEST(FrameInput, FocusModalViewAndHover)
{
    std::string log;
    CFrame frame(CRect(0, 0, 100, 50), nullptr, nullptr);
    auto* left = new Recorder(CRect(0, 0, 40, 40), &log);
    auto* right = new Recorder(CRect(50, 0, 90, 40), &log);
    EXPECT_TRUE(frame.addView(left));
    EXPECT_TRUE(frame.addView(right));

    platform::vstgui::Click(&frame, CPoint(10, 10));
    EXPECT_EQ(frame.getFocusView(), left); // controls take the focus with a press
    CPoint where(60, 10);
    frame.onMouseMoved(where, 0);
    EXPECT_EQ(frame.getMouseOverView(), right);
    CPoint back(10, 10);
    frame.onMouseMoved(back, kLButton);
    CPoint current;
    frame.getCurrentMouseLocation(current);
    EXPECT_EQ(current, back);
    EXPECT_EQ(frame.getCurrentMouseButtons(), kLButton);
    EXPECT_EQ(log, "down up enter exit enter ");

    CKeyCode key{'k', 0, 0};
    EXPECT_EQ(frame.onKeyDown(key), 1); // to the focus view
    log.clear();
    EXPECT_TRUE(frame.setModalView(right));
    EXPECT_FALSE(frame.setModalView(left));
    platform::vstgui::Click(&frame, CPoint(10, 10)); // over left, taken by the modal view
    frame.onKeyDown(key);
    EXPECT_EQ(log, "down up key107 ");
    EXPECT_TRUE(frame.removeView(right)); // a removed view is no longer modal, focused or hovered
    EXPECT_EQ(frame.getModalView(), nullptr);
    frame.setCursor(kCursorCopy);
    EXPECT_EQ(frame.getCursor(), kCursorCopy);
}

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

TEST(FrameParents, ReopeningAttachesTheSameFrame)
{
    CImageParent first, second;
    std::string log;
    auto* frame = new CFrame(CRect(0, 0, 40, 30), first.handle(), nullptr);
    EXPECT_TRUE(frame->addView(new Recorder(CRect(10, 10, 20, 20), &log)));
    EXPECT_TRUE(frame->isOpen());
    EXPECT_EQ(first.getAttachedFrame(), frame);
    frame->idle();
    EXPECT_EQ(first.getWidth(), 40);
    EXPECT_EQ(first.getPixel(15, 15), kRedCColor);

    frame->close();
    EXPECT_EQ(first.getAttachedFrame(), nullptr);
    ASSERT_TRUE(frame->open(second.handle()));
    EXPECT_EQ(second.getAttachedFrame(), frame);
    frame->setDirty(true);
    frame->idle();
    EXPECT_EQ(second.getPixel(15, 15), kRedCColor);
    frame->forget();
    EXPECT_EQ(second.getAttachedFrame(), nullptr);
}

TEST(FrameParents, UnknownHandlesAreRefused)
{
    platform::log::Capture log;
    CFrame frame(CRect(0, 0, 40, 30), nullptr, nullptr);
    int notAWindow = 0;
    EXPECT_FALSE(frame.open(&notAWindow)); // never dereferenced
    EXPECT_FALSE(frame.isOpen());
    EXPECT_TRUE(log.Contains("CFrame:"));
    {
        CImageParent gone;
        ASSERT_TRUE(frame.open(gone.handle()));
    } // the parent went away: the frame was closed
    EXPECT_FALSE(frame.isOpen());
}

} // namespace

/*
 * Clicks buttons from code and checks their state and the sender their target receives, then
 * checks the main bundle's path. The click cases come from a table, each with a fresh button and
 * receiver, so exactly one sender is expected. The bundle test writes an Info.plist under a
 * temporary root and sets the main bundle path before asking NSBundle for it.
 */
#include "platform/cocoa/Cocoa.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

namespace {

struct Receiver : NSObject {
    std::vector<NSObject*> senders;
    void clicked(NSObject* sender) { senders.push_back(sender); }
};

TEST(CocoaControls, ClickSendsTheActionAndTogglesOnlyCheckBoxes)
{
    struct Case {
        NSButtonType type;
        NSInteger before;
        NSInteger after;
    } cases[] = {
        {NSMomentaryPushInButton, NSOffState, NSOffState},
        {NSSwitchButton, NSOffState, NSOnState},
        {NSSwitchButton, NSOnState, NSOffState},
    };
    for (const Case& c : cases) {
        Receiver receiver;
        NSButton button;
        button.setButtonType(c.type);
        button.setState(c.before);
        button.setTarget(&receiver);
        // SEL points to a method of NSObject, so a Receiver method needs this cast; calling it is
        // valid because the target really is a Receiver.
        button.setAction(static_cast<SEL>(&Receiver::clicked));
        // performClick ignores its argument: the target receives the button, not this null.
        button.performClick(nullptr);
        EXPECT_EQ(button.state(), c.after);
        ASSERT_EQ(receiver.senders.size(), 1u);
        EXPECT_EQ(receiver.senders[0], &button);
    }
}

TEST(CocoaControls, UnconnectedButtonClicksHarmlesslyAndKeepsItsTitle)
{
    NSButton button;
    button.setTitle("Uninstall");
    // With no target or action, performClick hands the false from sendAction to LogIfFailed and
    // returns normally.
    button.performClick(nullptr);
    EXPECT_FALSE(button.sendAction());
    EXPECT_EQ(button.title(), "Uninstall");
}

TEST(CocoaBundle, BundlePathIsTheMainBundlesMacPath)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/Applications/Tool.app/Contents/Info.plist", ""));
    platform::cf::SetMainBundlePath("/Applications/Tool.app");
    EXPECT_EQ(NSBundle::mainBundle()->bundlePath(), "/Applications/Tool.app");
}

} // namespace

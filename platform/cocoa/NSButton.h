#pragma once
// Push buttons and check boxes.
#include "platform/cocoa/NSControl.h"

#include <string>

enum NSButtonType {
    NSMomentaryPushInButton,
    NSSwitchButton, // a check box
};

enum : NSInteger { NSOffState = 0, NSOnState = 1 };

class NSButton : public NSControl {
public:
    void setButtonType(NSButtonType type) { mType = type; }
    void setTitle(const std::string& title) { mTitle = title; }
    const std::string& title() const { return mTitle; }
    void setState(NSInteger state) { mState = state; }
    NSInteger state() const { return mState; }
    // The user's click: a check box toggles its state, then the action is
    // sent.
    void performClick(NSObject* sender);

private:
    NSButtonType mType = NSMomentaryPushInButton;
    std::string mTitle;
    NSInteger mState = NSOffState;
};

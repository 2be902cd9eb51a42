#pragma once
// Views and controls. There are no real windows: a control keeps its state
// and sends its action when clicked, so tests script the user's clicks.
#include "platform/cocoa/NSObject.h"

class NSView : public NSObject {};

class NSControl : public NSView {
public:
    void setTarget(NSObject* target) { mTarget = target; }
    void setAction(SEL action) { mAction = action; }
    NSObject* target() const { return mTarget; }
    SEL action() const { return mAction; }
    // Sends the action to the target, if both are set.
    bool sendAction();

private:
    NSObject* mTarget = nullptr;
    SEL mAction = nullptr;
};

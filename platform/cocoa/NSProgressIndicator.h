#pragma once
// The progress indicator, here as a spinner whose animation runs or not.
#include "platform/cocoa/NSControl.h"

class NSProgressIndicator : public NSView {
public:
    void startAnimation(NSObject*) { mAnimating = true; }
    void stopAnimation(NSObject*) { mAnimating = false; }
    // Whether the spinner turns (read by tests; nothing is drawn).
    bool animating() const { return mAnimating; }

private:
    bool mAnimating = false;
};

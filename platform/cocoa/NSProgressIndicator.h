#pragma once
// The progress indicator: a spinner whose animation runs or not, or, when
// determinate, a bar with a value from 0 to 100. Nothing is drawn; tests
// read the state back. Any thread may set it.
#include "platform/cocoa/NSControl.h"
#include "platform/cocoa/NSPanel.h"

#include <atomic>

class NSProgressIndicator : public NSView {
public:
    void startAnimation(NSObject*) { mAnimating = true; }
    void stopAnimation(NSObject*) { mAnimating = false; }
    // Whether the spinner turns (read by tests; nothing is drawn).
    bool animating() const { return mAnimating; }

    void setIndeterminate(bool indeterminate) { mIndeterminate = indeterminate; }
    bool isIndeterminate() const { return mIndeterminate; }
    void setDoubleValue(double value) { mValue = value; }
    double doubleValue() const { return mValue; }
    void setUsesThreadedAnimation(bool threaded) { mThreaded = threaded; }
    bool usesThreadedAnimation() const { return mThreaded; }

    // The window the indicator is in (sheets attach to it); null when none.
    NSWindow* window() const { return mWindow; }
    void setWindow(NSWindow* window) { mWindow = window; }

private:
    std::atomic<bool> mAnimating{false};
    std::atomic<bool> mIndeterminate{true};
    std::atomic<double> mValue{0};
    std::atomic<bool> mThreaded{false};
    NSWindow* mWindow = nullptr;
};

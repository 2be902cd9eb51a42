#pragma once
// Views and controls. There are no real windows: a control keeps its state
// and sends its action when clicked, so tests script the user's clicks.
#include "platform/cocoa/NSGeometry.h"
#include "platform/cocoa/NSObject.h"

#include <string>
#include <vector>

class NSView : public NSObject {
public:
    // Sets the frame; a view that cannot be made answers false (the
    // caller's nil).
    [[nodiscard]] virtual bool initWithFrame(NSRect frame)
    {
        mFrame = frame;
        return true;
    }
    virtual void setFrame(NSRect frame) { mFrame = frame; }
    NSRect frame() const { return mFrame; }
    virtual BOOL isFlipped() { return NO; }
    virtual void viewDidMoveToSuperview() {}
    // Writes what the view shows as a PNG file (a macOS path); false for a
    // view that keeps no picture.
    [[nodiscard]] virtual bool writePNG(const char* /*path*/) const { return false; }
    // The views inside this one, not owned, in the order added.
    void addSubview(NSView* view) { mSubviews.push_back(view); }
    const std::vector<NSView*>& subviews() const { return mSubviews; }
    // The name the view is found by (an interface file's outlet name).
    void setIdentifier(const std::string& identifier) { mIdentifier = identifier; }
    const std::string& identifier() const { return mIdentifier; }
    // The text the view shows; empty for views that show none.
    virtual std::string stringValue() const { return {}; }

private:
    NSRect mFrame{};
    std::vector<NSView*> mSubviews;
    std::string mIdentifier;
};

class NSControl : public NSView {
public:
    void setTarget(NSObject* target) { mTarget = target; }
    void setAction(SEL action) { mAction = action; }
    NSObject* target() const { return mTarget; }
    SEL action() const { return mAction; }
    // Sends the action to the target, if both are set.
    [[nodiscard]] bool sendAction();

private:
    NSObject* mTarget = nullptr;
    SEL mAction = nullptr;
};

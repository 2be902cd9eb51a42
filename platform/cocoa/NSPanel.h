#pragma once
// Windows and panels: the objects an interface file connects to its
// controls, a title, a default button, and the end of a sheet attached to
// the window.
#include "platform/cocoa/NSObject.h"

#include <functional>
#include <string>
#include <utility>

class NSButton;

class NSWindow : public NSObject {
public:
    void setTitle(const std::string& title) { mTitle = title; }
    const std::string& title() const { return mTitle; }
    // The button that Return presses.
    void setDefaultButtonCell(NSButton* button) { mDefaultButton = button; }
    NSButton* defaultButtonCell() const { return mDefaultButton; }

    // While this window runs as a sheet: what ends it (called by
    // NSApplication::endSheet with the return code). Cleared when it ran.
    void setSheetEndHandler(std::function<void(NSInteger)> handler) { mSheetEnd = std::move(handler); }
    bool isSheet() const { return static_cast<bool>(mSheetEnd); }
    void endSheet(NSInteger returnCode)
    {
        auto handler = std::move(mSheetEnd);
        mSheetEnd = nullptr;
        if (handler)
            handler(returnCode);
    }

private:
    std::string mTitle;
    NSButton* mDefaultButton = nullptr;
    std::function<void(NSInteger)> mSheetEnd;
};

class NSPanel : public NSWindow {};

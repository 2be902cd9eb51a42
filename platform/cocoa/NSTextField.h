#pragma once
// A text field: it keeps the text it shows (read back by tests).
#include "platform/cocoa/NSControl.h"

#include <mutex>
#include <string>

class NSTextField : public NSControl {
public:
    void setStringValue(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mLock);
        mText = text;
    }
    std::string stringValue() const override
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mText;
    }

private:
    mutable std::mutex mLock;
    std::string mText;
};

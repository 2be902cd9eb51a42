/*
 * Runs a file dialog as a timer on the main run loop: run takes the references and schedules the
 * timer, ended disposes of it, and finish collects the paths and notifies the delegate. A set
 * mDelegate marks a running dialog, so a second run before the end returns false.
 */
#include "platform/vstgui/CNewFileSelector.h"

#include "platform/cocoa/ModalWindows.h"
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/vstgui/ScriptedInput.h"

#include <cstring>

const char* const CNewFileSelector::kSelectEndMessage = "CNewFileSelector Select End Message";

CNewFileSelector::CNewFileSelector(CFrame* frame, Style style) : mFrame(frame), mStyle(style) {}

CNewFileSelector* CNewFileSelector::create(CFrame* frame, Style style)
{
    return new CNewFileSelector(frame, style);
}

bool CNewFileSelector::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "CNewFileSelector") == 0) || CBaseObject::isTypeOf(type);
}

const char* CNewFileSelector::getSelectedFile(int index) const
{
    return index >= 0 && index < getNumSelectedFiles() ? mResult[static_cast<size_t>(index)].c_str() : nullptr;
}

void CNewFileSelector::ended(CFRunLoopTimerRef timer, void* info)
{
    CFRunLoopTimerInvalidate(timer);
    CFRelease(timer);
    static_cast<CNewFileSelector*>(info)->finish();
}

bool CNewFileSelector::run(CBaseObject* delegate)
{
    if (mDelegate || !delegate)
        return false;
    CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
    // The zero interval makes the timer fire once. It is created before any reference is taken, so
    // a failure here has nothing to undo.
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent(), 0, 0, 0, ended, &context);
    if (!timer)
        return false;
    mDelegate = delegate;
    mDelegate->remember();
    remember();
    platform::cocoa::NoteModalWindowOpened();
    platform::vstgui::NoteFileSelectorRun(*this);
    CFRunLoopAddTimer(CFRunLoopGetMain(), timer, kCFRunLoopCommonModes);
    return true;
}

void CNewFileSelector::finish()
{
    mResult.clear();
    platform::vstgui::TakeFileChoice(mResult);
    CBaseObject* delegate = mDelegate;
    // Cleared before the notification, so that the delegate can call run again from inside it. The
    // final forget may delete this object, so no member may be touched after it.
    mDelegate = nullptr;
    delegate->notify(this, kSelectEndMessage);
    delegate->forget();
    forget();
}

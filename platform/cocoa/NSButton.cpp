/*
 * A click flips a check box before sending the action, so the target already sees the new state.
 */
#include "platform/cocoa/NSButton.h"
#include "platform/system/Log.h"

void NSButton::performClick(NSObject*)
{
    if (mType == NSSwitchButton)
        mState = mState == NSOnState ? NSOffState : NSOnState;
    platform::log::LogIfFailed(sendAction(), "sendAction");
}

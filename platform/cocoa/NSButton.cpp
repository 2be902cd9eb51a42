#include "platform/cocoa/NSButton.h"

void NSButton::performClick(NSObject*)
{
    if (mType == NSSwitchButton)
        mState = mState == NSOnState ? NSOffState : NSOnState;
    sendAction();
}

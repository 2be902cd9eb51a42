/*
 * Calls the action on the target with the control as sender, or answers false when either is
 * unset.
 */
#include "platform/cocoa/NSControl.h"

bool NSControl::sendAction()
{
    if (!mTarget || !mAction)
        return false;
    (mTarget->*mAction)(this);
    return true;
}

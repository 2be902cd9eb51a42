#pragma once
// The host-automation record of the slot that holds a parameter instance, as
// the instance sees it: the instance reports values through `touch` and asks
// for the slot's index. The automation table's records implement it.
#include "plugin/model/NotificationCaster.h"

class CVSTAutomationObject : public CNotificationCaster {
public:
    // A value (normalised to 0..1) is to be reported to the host; `first`
    // marks the start of a gesture.
    virtual void touch(bool first, float value) = 0;
    virtual int getIndex() const = 0;
};

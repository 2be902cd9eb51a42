#pragma once
// What the regression clock's fetcher needs of a device: its copy of the
// kernel's recent (host time, sample time) pairs, fetched again on each call.
#include "drivers/common/records/AudioRing.h"

class JvTimeStampSource {
public:
    virtual ~JvTimeStampSource() = default;
    // Asks the kernel for its time stamps and answers the device's copy.
    virtual const JV_TimeStampsBufferData& _HW_GetTimeStamps() = 0;
};

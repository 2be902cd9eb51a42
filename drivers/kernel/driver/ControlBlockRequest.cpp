// What a client's control block may ask for (the rule and its table are in
// ControlBlockRequest.h).
#include "drivers/kernel/driver/ControlBlockRequest.h"

#include "drivers/kernel/driver/DeviceControls.h"

TALVO_KERNEL_BEGIN

XsEndpoint requestedEndpoint(const XsEndpoint& inForce, const XsEndpoint& asked)
{
    XsEndpoint request = inForce;
    if (inForce.bHasMute)
        request.iMute = asked.iMute;
    if (inForce.bHasVolume)
        for (unsigned i = 0; i < usbVolumeEntries(inForce); ++i)
            request.cVolume[i].cur = asked.cVolume[i].cur;
    return request;
}

XsControlGroup requestedGroup(const XsControlGroup& inForce, const XsControlGroup& asked)
{
    XsControlGroup request = inForce;
    const unsigned count = inForce.endpointCount();
    if (count == 0)
        return request; // no group: nothing to ask
    request.iSelector = asked.iSelector;
    if (inForce.iMode == 1) {
        for (unsigned i = 0; i < count; ++i)
            request.cEndpoints[i] = requestedEndpoint(inForce.cEndpoints[i], asked.cEndpoints[i]);
        return request;
    }
    // One endpoint chosen: that endpoint's request (the one in force when
    // the choice names none); the others are not applied, so their values
    // stay.
    int chosen = chosenEndpoint(asked.iSelector, count);
    if (chosen < 0)
        chosen = chosenEndpoint(inForce.iSelector, count);
    if (chosen >= 0)
        request.cEndpoints[chosen] = requestedEndpoint(inForce.cEndpoints[chosen], asked.cEndpoints[chosen]);
    return request;
}

XsDeviceControls requestedControls(const XsDeviceControls& inForce, const XsDeviceControls& asked)
{
    XsDeviceControls request = inForce;
    request.cOut = requestedGroup(inForce.cOut, asked.cOut);
    request.cIn = requestedGroup(inForce.cIn, asked.cIn);
    request.cMonitor = requestedGroup(inForce.cMonitor, asked.cMonitor);
    request.cSync.iCurrent = asked.cSync.iCurrent;
    if (inForce.bCanMonitor)
        request.iMonitor = asked.iMonitor;
    return request;
}

int chosenEndpoint(uint8_t selector, unsigned count)
{
    for (unsigned k = 0; k < count && k < 8; ++k)
        if (selector == (1u << k))
            return int(k);
    return -1;
}

bool monitorValueAllowed(ControlLayout layout, uint32_t value)
{
    if (layout == ControlLayout::L6)
        return value == 0 || value == 1 || value == 12 || value == 34;
    return value == 0 || value == 1;
}

TALVO_KERNEL_END

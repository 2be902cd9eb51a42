#pragma once
// Test and demo support: the driver lets go of its devices and of the host
// before the host and the rig go, as at the plug-in's deactivation: discovery
// stops, every device is retired and destroyed, pending answers are given.
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/coreaudio/testing/PlugInHost.h"

namespace audioserver::test {

inline void UnloadDriver(platform::coreaudio::test::PlugInHost& host)
{
    if (JvASPlugInPlugIn* plugIn = JvASPlugInPlugIn::GetInstance()) {
        plugIn->Deactivate();
        plugIn->GetDispatchQueue().Dispatch(true, [] {});
    }
    for (int i = 0; i < 2; ++i) // the retirement, then the destruction it queues
        CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
    host.Settle();
    JvASPlugInPlugIn::SetHost(nullptr);
}

} // namespace audioserver::test

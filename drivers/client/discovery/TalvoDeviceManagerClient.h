#pragma once
// The discovery client of the client API: turns arrivals, removals, three
// kinds of kernel event and a stream the device could not resume into the
// callbacks of the program's client object.
// `Client` offers the client API's callbacks talvoAttached, talvoDetached and
// usbMessage, and closeIfOpen (closes the device when it is the open one, in
// one step, so a program thread cannot open or close in between). A device
// ID is the address of its device object as the discovery lists it.
//
// Nothing is told of a device outside its arrival and removal reports: a
// kernel event (usbMessage) is passed on only for a device told attached
// and not yet detached, and the reports and events are told under one lock,
// so a message never runs beside or after its device's talvoDetached.
// Events come on the main run loop's thread, the removal report on the
// device's ending IO thread: without the lock a message that found the
// device still listed reached the program after it had been told the
// device was gone.
#include "drivers/client/discovery/DeviceManagerClient.h"
#include "drivers/tools/QvIOTrace.h"
#include "platform/system/Mutex.h"

#include <algorithm>
#include <mutex>
#include <vector>

template <class Client>
class TalvoDeviceManagerClient : public DeviceManagerClient {
public:
    // usbMessage kinds.
    static constexpr long kOtherClientAttached = 1;
    static constexpr long kOtherClientDetached = 2;
    static constexpr long kStreamResumedAfterWake = 3;
    static constexpr long kStreamStopped = 4;

    explicit TalvoDeviceManagerClient(Client* client) : m_pClient(client) {}

    void deviceAdded(OSXManagedDevice* device) override
    {
        QvIOTrace t("TalvoDeviceManagerClient::deviceAdded", static_cast<void*>(device));
        if (!m_pClient || !device) {
            t.trace("m_pClient or pDevice is null");
            return;
        }
        t.trace("call talvoAttached");
        std::lock_guard events(mEvents);
        mTold.push_back(device);
        m_pClient->talvoAttached(static_cast<void*>(device));
    }
    void deviceRemoved(OSXManagedDevice* device) override
    {
        if (!m_pClient || !device)
            return;
        // The program's open device is closed before it hears of the removal.
        m_pClient->closeIfOpen(static_cast<void*>(device));
        std::lock_guard events(mEvents);
        mTold.erase(std::remove(mTold.begin(), mTold.end(), device), mTold.end());
        m_pClient->talvoDetached(static_cast<void*>(device));
    }
    void onOtherClientAttached(OSXManagedDevice* device, int attachedClients, int blockFrames) override
    {
        message(device, kOtherClientAttached, attachedClients, blockFrames);
    }
    void onOtherClientDetached(OSXManagedDevice* device, int attachedClients) override
    {
        message(device, kOtherClientDetached, attachedClients, 0);
    }
    // The device's stream stopped and could not be resumed.
    void onDeviceStopped(OSXManagedDevice* device) override { message(device, kStreamStopped, 0, 0); }
    void onJV_StateChange(OSXManagedDevice* device, const JV_StateChange* change) override
    {
        if (change && change->code == STC_StreamResumedAfterWake)
            message(device, kStreamResumedAfterWake, 0, 0);
    }

    Client* m_pClient;

private:
    void message(OSXManagedDevice* device, long kind, long a, long b)
    {
        if (!m_pClient || !device)
            return;
        std::lock_guard events(mEvents);
        if (std::find(mTold.begin(), mTold.end(), device) != mTold.end())
            m_pClient->usbMessage(static_cast<void*>(device), kind, a, b);
    }

    // Held across each report and event told; the devices told attached and
    // not detached.
    platform::Mutex mEvents;
    std::vector<OSXManagedDevice*> mTold;
};

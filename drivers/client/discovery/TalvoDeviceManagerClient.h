#pragma once
// The discovery client of the client API: turns arrivals, removals and three
// kinds of kernel event into the callbacks of the program's client object.
// `Client` offers the client API's callbacks talvoAttached, talvoDetached and
// usbMessage, and closeIfOpen (closes the device when it is the open one, in
// one step, so a program thread cannot open or close in between). A device
// ID is the address of its device object as the discovery lists it.
#include "drivers/client/discovery/DeviceManagerClient.h"
#include "drivers/tools/QvIOTrace.h"

template <class Client>
class TalvoDeviceManagerClient : public DeviceManagerClient {
public:
    // usbMessage kinds.
    static constexpr long kOtherClientAttached = 1;
    static constexpr long kOtherClientDetached = 2;
    static constexpr long kStreamResumedAfterWake = 3;

    explicit TalvoDeviceManagerClient(Client* client) : m_pClient(client) {}

    void deviceAdded(OSXManagedDevice* device) override
    {
        QvIOTrace t("TalvoDeviceManagerClient::deviceAdded", static_cast<void*>(device));
        if (!m_pClient || !device) {
            t.trace("m_pClient or pDevice is null");
            return;
        }
        t.trace("call talvoAttached");
        m_pClient->talvoAttached(static_cast<void*>(device));
    }
    void deviceRemoved(OSXManagedDevice* device) override
    {
        if (!m_pClient || !device)
            return;
        // The program's open device is closed before it hears of the removal.
        m_pClient->closeIfOpen(static_cast<void*>(device));
        m_pClient->talvoDetached(static_cast<void*>(device));
    }
    void onOtherClientAttached(OSXManagedDevice* device, int attachedClients, int blockFrames) override
    {
        if (m_pClient)
            m_pClient->usbMessage(static_cast<void*>(device), kOtherClientAttached, attachedClients, blockFrames);
    }
    void onOtherClientDetached(OSXManagedDevice* device, int attachedClients) override
    {
        if (m_pClient)
            m_pClient->usbMessage(static_cast<void*>(device), kOtherClientDetached, attachedClients, 0);
    }
    void onJV_StateChange(OSXManagedDevice* device, const JV_StateChange* change) override
    {
        if (m_pClient && change && change->code == STC_StreamResumedAfterWake)
            m_pClient->usbMessage(static_cast<void*>(device), kStreamResumedAfterWake, 0, 0);
    }

    Client* m_pClient;
};

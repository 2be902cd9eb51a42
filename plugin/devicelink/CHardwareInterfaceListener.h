#pragma once
// How the remote model hears that the synthesizer behind a hardware link
// came or went. Every notification does nothing by default.

class CHardwareInterface;

class CHardwareInterfaceListener {
public:
    virtual void deviceConnected(CHardwareInterface* link);
    virtual void deviceDisconnected(CHardwareInterface* link);
    // Kept for the listener's table layout; no link sends it.
    virtual void deviceChanged(CHardwareInterface* link);
    virtual ~CHardwareInterfaceListener() = default;
};

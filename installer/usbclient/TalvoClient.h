#pragma once
// The installer pane's own client of the synthesizer: the device client
// library's operations (tc_init ... tc_term) and callbacks, over the watcher
// TZN instead of the kernel driver. It keeps the list of synthesizers found,
// hands out device IDs and information records, and holds the current
// device to which requests go. Everything runs on the thread that called
// tc_init; arrivals and removals come when that thread runs its run loop.
#include "installer/usbclient/TZN.h"

#include <deque>

class TalvoClient : public TZN {
public:
    TalvoClient() = default;
    ~TalvoClient() override;

    bool AddDevice(const KTZN_DeviceInfo& entry) override;
    void RemoveDevice(io_service_t service) override;
    // Callbacks for derived classes; here they do nothing.
    virtual void talvoAttached(TalvoDeviceID device);
    virtual void talvoDetached(TalvoDeviceID device);

    bool tc_init();
    void tc_term();
    int tc_getNumDevices() const;
    bool tc_getDeviceInfo(int index, TC_DeviceInfo* info) const;
    TalvoDeviceID tc_getDeviceID(int index) const;
    bool tc_open(TalvoDeviceID device);
    void tc_close();
    bool tc_isOpen() const;
    bool tc_request(EReqDirection direction, EReqLevel level, EReqRecipient recipient, EReqRequest request,
                    uint16_t value, uint16_t index, void* buffer, uint16_t length);
    uint32_t tc_getAudioDriverVersion() const;
    uint32_t tc_getLibraryVersion() const;

    void PurgeDeviceList();

private:
    bool IsListed(TalvoDeviceID device) const;
    static void ReleaseEntry(KTZN_DeviceInfo* entry);

    bool mClientInitialized = false;
    TalvoDeviceID mCurrent = nullptr;
    std::deque<KTZN_DeviceInfo*> mDevices; // owned
};

#pragma once
// The installer pane's own client of the synthesizer: the device client
// library's operations (tc_init ... tc_term) and callbacks, over the watcher
// TZN instead of the kernel driver. It keeps the list of synthesizers found,
// hands out device IDs and information records, and holds the current
// device to which requests go. Everything runs on the thread that called
// tc_init; arrivals and removals come when that thread runs its run loop.
#include "installer/usbclient/TZN.h"

#include <deque>

namespace installer {

class TalvoClient : public TZN {
public:
    TalvoClient() = default;
    ~TalvoClient() override;

    [[nodiscard]] bool AddDevice(const KTZN_DeviceInfo& entry) override;
    void RemoveDevice(io_service_t service) override;
    // The version word both version queries answer.
    static constexpr unsigned long kClientVersion = 0x1000000;

    // Callbacks for derived classes; here they do nothing. The operations
    // and callbacks have the device client library's shapes, so the device
    // layer's one source builds over either client. This client never calls
    // usbMessage or usbIOProc (it streams no audio).
    virtual void talvoAttached(void* device);
    virtual void talvoDetached(void* device);
    virtual void usbMessage(void* device, long kind, long a, long b);
    virtual void usbIOProc(unsigned long frames, unsigned long inChannels, unsigned long inBytes, int* inData,
                           unsigned long outChannels, unsigned long outBytes, int* outData, unsigned long sampleTime);

    [[nodiscard]] bool tc_init();
    void tc_term();
    unsigned long tc_getNumDevices() const;
    [[nodiscard]] bool tc_getDeviceInfo(unsigned long index, TC_DeviceInfo& info) const;
    [[nodiscard]] void* tc_getDeviceID(unsigned long index) const;
    [[nodiscard]] bool tc_open(void* device);
    void tc_close();
    bool tc_isOpen() const;
    [[nodiscard]] bool tc_request(EReqDirection direction, EReqLevel level, EReqRecipient recipient,
                                  EReqRequest request, uint16_t value, uint16_t index, void* buffer, uint16_t length);
    // The same, telling how many bytes moved (a device may answer an IN
    // request with fewer than asked for).
    [[nodiscard]] bool tc_request(EReqDirection direction, EReqLevel level, EReqRecipient recipient,
                                  EReqRequest request, uint16_t value, uint16_t index, void* buffer, uint16_t length,
                                  uint16_t& lengthDone);
    unsigned long tc_getAudioDriverVersion() const;
    unsigned long tc_getLibraryVersion() const;

    void PurgeDeviceList();

private:
    bool IsListed(const void* device) const;
    // Closes the entry if current, reports it detached, unlists and frees it.
    void RemoveEntry(std::deque<KTZN_DeviceInfo*>::iterator it);
    static void ReleaseEntry(KTZN_DeviceInfo* entry);

    bool mClientInitialized = false;
    TalvoDeviceID mCurrent = nullptr;
    std::deque<KTZN_DeviceInfo*> mDevices; // owned
};

} // namespace installer

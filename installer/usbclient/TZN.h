#pragma once
// The watcher of USB devices under the installer pane's client: it finds the
// synthesizers through IOKit's matching notifications (on the run loop of the
// thread that called tzn_init), builds one list entry per synthesizer with
// its USB device interface, descriptor and strings, and sends control
// requests straight to a device on endpoint 0.
#include "installer/usbclient/TalvoClientTypes.h"

namespace installer {

class TZN {
public:
    TZN() = default;
    virtual ~TZN();
    TZN(const TZN&) = delete;
    TZN& operator=(const TZN&) = delete;

    // A synthesizer was found; true when the callee kept the entry (it then
    // owns the entry's retain and reference). Here: keeps nothing.
    [[nodiscard]] virtual bool AddDevice(const KTZN_DeviceInfo& entry);
    // A USB device left. Here: nothing.
    virtual void RemoveDevice(io_service_t service);

    void tzn_init();
    void tzn_term();
    // `lengthDone`, when given, receives the bytes that moved.
    [[nodiscard]] bool tzn_request(KTZN_DeviceInfo* entry, EReqDirection direction, EReqLevel level,
                                   EReqRecipient recipient, EReqRequest request, uint16_t value, uint16_t index,
                                   void* buffer, uint16_t length, uint16_t* lengthDone = nullptr);

protected:
    void scanServices();
    static void ServicePublishCallback(void* refcon, io_iterator_t iterator);
    static void ServiceTerminateCallback(void* refcon, io_iterator_t iterator);
    void ServicesPublished(io_iterator_t iterator);
    void ServicesTerminated(io_iterator_t iterator);
    void ServicePublished(io_service_t service);
    void ServiceTerminated(io_service_t service);
    [[nodiscard]] bool GetDeviceDescriptor(KTZN_DeviceInfo& entry);
    [[nodiscard]] bool GetString(KTZN_DeviceInfo& entry, uint8_t stringIndex, char* buffer, size_t size);
    // For tests: called where the bus may change between the watcher's
    // steps (after the arrivals' settling wait, before each arrival and each
    // removal is taken); here nothing.
    virtual void BetweenNotices() {}
    [[nodiscard]] static int LoadDescriptor(IOUSBDeviceInterface245** device, uint8_t type, uint8_t index,
                                            uint16_t language, void* buffer, uint16_t length);

private:
    CFMutableDictionaryRef mMatching = nullptr;
    CFRunLoopRef mRunLoop = nullptr;
    CFRunLoopSourceRef mRunLoopSource = nullptr;
    mach_port_t mMasterPort = 0;
    bool mHaveMasterPort = false;
    IONotificationPortRef mNotifyPort = nullptr;
    io_iterator_t mArrivalIterator = 0;
    io_iterator_t mRemovalIterator = 0;
    bool mArmed = false;
    bool mInitialized = false;
};

} // namespace installer

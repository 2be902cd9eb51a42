#pragma once
// The link of one device object to its kernel service: the driver's user
// client of type 0, the mapped device state block and the one request record
// through which every driver request of the device travels.
#include "drivers/common/SharedRecords.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/mach/MachTypes.h"

#include "platform/system/Mutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// The fields of one link to the kernel service: the request record, this
// connection's identity (the value of Req_getDriverClientID), the mapped state
// block and the client-table slot of the streaming attach (-1 when detached).
// A device object that keeps them itself hands them to its connection, so the
// link exists once.
struct DriverLinkFields {
    OSXDispatch& mDispatch;
    uint64_t& mClientID;
    DriverSM*& m_pDriverSM;
    std::atomic<int>& mAttachIndex;
};

class DriverConnection {
public:
    // Retains the service and opens the connection; callers test ioIsOpen.
    explicit DriverConnection(io_service_t service);
    // The same over link fields that the caller owns and that outlive the connection.
    DriverConnection(io_service_t service, DriverLinkFields link);
    virtual ~DriverConnection();
    DriverConnection(const DriverConnection&) = delete;
    DriverConnection& operator=(const DriverConnection&) = delete;

    // Opens the user client and maps the state block; true when already open.
    [[nodiscard]] bool ioOpenConnection();
    void ioCloseConnection();
    bool ioIsOpen() const { return mConnection != 0; }
    io_service_t ioGetService() const { return mService; }

    // Sends the request record with `request` as its code; the caller fills
    // the value and body first and reads the results afterwards, holding a
    // DispatchScope across the three steps when other threads may send too.
    [[nodiscard]] bool callDriver(uint32_t request);
    // Attaches as streaming client with the IO buffer size in frames; the
    // caller has written its process id into body word 0.
    [[nodiscard]] bool callAttach(unsigned frameSize);
    [[nodiscard]] bool callDetach();
    // Starts an asynchronous vendor transfer; the completion arrives on
    // mAsyncPort's run loop with `refcon`.
    [[nodiscard]] bool callDriverAsync(bool read, void* buffer, int length, IOAsyncCallback callback, void* refcon);

    // Keeps one request and the reading of its reply together.
    class DispatchScope {
    public:
        explicit DispatchScope(DriverConnection& connection) : mLock(connection.mDispatchLock) {}

    private:
        std::lock_guard<platform::RecursiveMutex> mLock;
    };
    // The lock a DispatchScope holds (recursive), for the device commons,
    // which hold it around each request of theirs.
    platform::RecursiveMutex& dispatchLock() { return mDispatchLock; }

private:
    // The link fields of a connection that stands alone.
    struct OwnLink {
        OSXDispatch mDispatch{};
        uint64_t mClientID = 0;
        DriverSM* m_pDriverSM = nullptr;
        std::atomic<int> mAttachIndex{-1};
    };
    std::unique_ptr<OwnLink> mOwnLink;

public:
    OSXDispatch& mDispatch;
    uint64_t& mClientID;
    DriverSM*& m_pDriverSM;
    std::atomic<int>& mAttachIndex;
    io_connect_t mConnection = 0;
    io_service_t mService = 0;
    IONotificationPortRef mAsyncPort = nullptr;

    // The name of a direction's one data source when the kernel names none
    // (its selector group is empty): "<display name>: Output"/"Input", or
    // the plain word on Darwin releases before 12; empty before the open.
    const char* defaultStreamName(bool isInput) const { return mDefaultNames[isInput ? 1 : 0]; }

private:
    // Makes the default names at the open. They stay on this side: the
    // kernel's block is its record, which it writes again at each
    // configuration and each control request (a name written there was
    // lost at the first, and the group's count with it).
    void nameDefaultStreams();

    char mDefaultNames[2][sizeof(XsEndpoint::szName)] = {};

    platform::RecursiveMutex mDispatchLock;
};

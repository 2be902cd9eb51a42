#pragma once
// Test support: what the Core Audio server driver's activation does to the
// kernel driver, standing in for it where the server driver is not running.
// For every service of the driver's class that appears (at construction and
// later, re-enumerations included) it opens an audio-server user client
// (type 3), writes the wanted settings into the state block and sends
// Req_ConfigureDevice. It keeps each connection open until the service
// terminates or the object ends. Notifications arrive on the run loop of the
// thread that made it. Never linked by a deliverable.
#include "drivers/common/SharedRecords.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/mach/MachTypes.h"

#include <cstdint>
#include <vector>

namespace sim::rig {

class AudioServerActivation {
public:
    explicit AudioServerActivation(const JvChannelSettings& settings);
    ~AudioServerActivation();
    AudioServerActivation(const AudioServerActivation&) = delete;
    AudioServerActivation& operator=(const AudioServerActivation&) = delete;

    // The settings the next configuration asks for.
    void setSettings(const JvChannelSettings& settings) { mSettings = settings; }
    // Configurations sent, and the kernel's answer to the last one.
    int configurations() const { return mConfigurations; }
    [[nodiscard]] kern_return_t lastResult() const { return mLastResult; }

private:
    struct Link {
        io_service_t service;
        io_connect_t connection;
        DriverSM* block;
    };
    static void Published(void* refCon, io_iterator_t iterator);
    static void Terminated(void* refCon, io_iterator_t iterator);
    void activate(io_service_t service);
    void close(Link& link);

    JvChannelSettings mSettings;
    IONotificationPortRef mPort = nullptr;
    io_iterator_t mPublished = 0;
    io_iterator_t mTerminated = 0;
    std::vector<Link> mLinks;
    int mConfigurations = 0;
    kern_return_t mLastResult = kIOReturnSuccess;
};

} // namespace sim::rig

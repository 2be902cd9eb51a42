#pragma once
// Another streaming client of the first driver service on the full-stack
// rig: the kernel's own audio user client, its output ring mapped,
// attached, so that it holds one of the kernel's client slots (the client
// API's and the HAL plug-in's tests fill the slots with these).
#include "drivers/client/discovery/DriverConnection.h"

#include <cstdint>
#include <memory>

namespace clienttest {

class OtherClient {
public:
    OtherClient();
    ~OtherClient();
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;
    bool attached() const { return mAttached; }

private:
    std::unique_ptr<DriverConnection> mConnection;
    uint64_t mRing = 0;
    bool mAttached = false;
};

} // namespace clienttest

#pragma once
// The driver request switch (OSXDispatch) shared by the audio client and the
// audio-server client; the two answer a few requests differently, which the
// client tells through DriverRequestClient.
#include "drivers/common/SharedRecords.h"
#include "drivers/kernel/support/KernelNamespace.h"
#include "platform/iokit/IOReturn.h"

#include <cstdint>

class QvKernelDeviceTalvo;
TALVO_KERNEL_BEGIN
class QvDevice;
TALVO_KERNEL_END

class DriverRequestClient {
public:
    virtual bool isAudioServer() const = 0;
    virtual uint64_t requestClientID() const = 0;
    [[nodiscard]] virtual IOReturn attach(uint32_t processID, int& slot, uint32_t bufferFrames) = 0;
    [[nodiscard]] virtual IOReturn detach() = 0;
    virtual void setProcessID(int32_t pid) = 0;

protected:
    ~DriverRequestClient() = default;
};

// Runs one request; the caller holds the service's dispatch lock. `out`
// starts as a copy of the request.
[[nodiscard]] IOReturn runDriverRequest(DriverRequestClient& client, QvKernelDeviceTalvo& service, QvDevice& device,
                          const OSXDispatch& request, OSXDispatch& out);

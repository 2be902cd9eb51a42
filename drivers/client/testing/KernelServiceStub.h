#pragma once
// Test support: services of the synthesizer driver's class published in the
// IOKit stand-in, each with a user client of type 0 that answers the device
// client library's requests and maps a device state block. Driven through
// plain functions, so user-side tests need no kernel header.
#include "drivers/common/SharedRecords.h"
#include "platform/iokit/IOReturn.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace clienttest {

struct ServiceSetup {
    const char* displayName = "Morvex Talvo ZN";
    // The device is in firmware-update mode: type 0 is refused.
    bool firmwareUpdateMode = false;
    // Memory type 1 answers kIOReturnNoMemory.
    bool refuseStateBlock = false;
    // Size of the mapped state block.
    size_t stateBlockSize = sizeof(DriverSM);
    // Data sources the kernel already named in the output and input groups.
    uint32_t outputSources = 0;
    uint32_t inputSources = 0;
    // Names and flag the kernel writes into the state block.
    const char* vendorName = "Morvex";
    const char* productName = "Talvo ZN";
    const char* deviceUID = "VID_7E4D_PID_0101_BUS_00000001";
    bool configured = true;
    // The description Req_GetAPIDeviceInfo serves in chunks (null: zeros);
    // chunkLimit > 0 makes every chunk answer at most that many bytes.
    const APIDeviceInfo* deviceInfo = nullptr;
    uint32_t chunkLimit = 0;
    // Bytes a device-to-host control request reports back.
    uint32_t controlReplyLength = 0;
    // The mixer mode Req_UserConfigChanged answers.
    uint8_t mixerMode = 0;
    // The status word Req_getConfigStatus answers. The stub never configures
    // a stream, so by default it is the kernel's "not configured yet".
    uint32_t configStatus = uint32_t(kIOReturnInvalid);
};

// Publishes one more service; returns its handle.
int PublishService(const ServiceSetup& setup = {});
// Terminates one service (its user clients stay until closed).
void TerminateService(int service);
// Terminates and drops every service.
void RemoveAllServices();

// Driver request codes the service's user clients received, in order.
std::vector<uint32_t> Requests(int service);
// From now on, requests of this code fail with kIOReturnError.
void FailRequest(int service, uint32_t code);
// User clients of the service that are open now.
int OpenClients(int service);
// The identity the newest user client reports for Req_getDriverClientID.
uint64_t ClientIdentity(int service);
// The process id the newest user client was told by Req_ConnectClient.
uint32_t ConnectedProcess(int service);
// The kernel's state block, or null when its size is not DriverSM's.
DriverSM* StateBlock(int service);
// The last request record of that code the service received (zeros: none).
OSXDispatch LastRecord(int service, uint32_t code);
// From now on, device commands of this code (through Req_Dispatch) fail.
void FailCommand(int service, uint32_t command);
// The routing value the kernel answers for (bus, index): 100 + 10 * bus + index.
constexpr uint32_t RoutingAnswer(uint32_t bus, uint32_t index) { return 100 + 10 * bus + index; }
// The device UID the kernel answers for EJV_GetVarnakUID.
constexpr uint64_t kStubVarnakUID = 0x1122334455667788ull;

// Sends a state change to the service's interest notifications.
void Announce(int service, uint32_t code, uint32_t value = 0);

} // namespace clienttest

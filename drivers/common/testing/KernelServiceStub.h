#pragma once
// Test support: services of the kernel driver's class published in the
// IOKit stand-in, for what the real driver on the rig cannot be made to do
// (a reply of the wrong size, a refused n-th call, a hostile state record,
// a registry entry of any shape). Each service carries the registry
// properties a test gives it, maps a state block and audio rings, and opens
// user clients of the device library's type (0) and the audio server
// driver's type (3), both answered by the service's KernelRequestStub.
// Driven through plain functions, so user-side tests need no kernel header.
// README.md beside this file says when to use it and when the rig.
#include "drivers/common/testing/KernelRequestStub.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kernelstub {

struct ServiceSetup : AnswerSetup {
    // --- Registry ---------------------------------------------------------
    // "Name" (none when null) and "ChannelSettings" (48 kHz, 2 x 24 bits
    // each way; none unless asked).
    const char* name = nullptr;
    bool channelSettings = false;
    // setProperties from user space is accepted (else kIOReturnNotPrivileged).
    bool writable = true;

    // --- User clients -----------------------------------------------------
    // The device is in firmware-update mode: every user client is refused.
    bool firmwareUpdateMode = false;
    // Setting a notification port answers kIOReturnNotPrivileged.
    bool refusePort = false;
    // The slot kAudioServerMethodStartHardware answers.
    uint32_t hardwareSlot = 0;

    // --- State block and rings ----------------------------------------------
    // Memory type 1 answers kIOReturnNoMemory.
    bool refuseStateBlock = false;
    // The library's audio rings (memory types 4 and 5) answer kIOReturnNoMemory.
    bool refuseRings = false;
    // Size of the mapped state block; filled in below only when it is
    // DriverSM's.
    size_t stateBlockSize = sizeof(DriverSM);
    const char* displayName = "Morvex Talvo ZN";
    const char* vendorName = "Morvex";
    const char* productName = "Talvo ZN";
    const char* deviceUID = "VID_7E4D_PID_0101_BUS_00000001";
    bool configured = true;
    // Data sources the kernel already named in the output and input groups.
    uint32_t outputSources = 0;
    uint32_t inputSources = 0;
};

// Publishes one more service; returns its handle (-1 when it could not).
int PublishService(const ServiceSetup& setup = {});
// Terminates one service (its user clients stay until closed).
void TerminateService(int service);
// Terminates and drops every service and child; call at the end of a test.
void RemoveAllServices();

// --- Registry ---------------------------------------------------------------
void SetNumber(int service, const char* key, uint32_t value);
void SetText(int service, const char* key, const char* value);
// Attaches a plain child service with two numbers.
void AddChild(int service, const char* key1, uint32_t value1, const char* key2, uint32_t value2);
// The device-specific feature dictionary "JvSpecific": the feature record
// "kConfigurationData" (when given), the channel name arrays
// "kInChannelNames"/"kOutChannelNames" (when not empty) and
// "kLowBuffFWVersion" (when not 0).
struct SpecificProperties {
    const void* configurationData = nullptr;
    unsigned configurationLength = 0;
    std::vector<const char*> inputNames;
    std::vector<const char*> outputNames;
    uint32_t lowBufferFirmware = 0;
};
void SetSpecific(int service, const SpecificProperties& specific);

// --- Requests -----------------------------------------------------------------
// Driver request codes the service's user clients sent, in order.
std::vector<uint32_t> Requests(int service);
// From now on, requests of this code fail with kIOReturnError.
void FailRequest(int service, uint32_t code);
// From now on, device commands of this code (through Req_Dispatch) fail.
void FailCommand(int service, uint32_t command);
// Any other change of the service's answers, made under the stub's lock.
void ChangeAnswers(int service, const std::function<void(KernelRequestStub&)>& change);
// The last request record of that code the service received (zeros: none).
OSXDispatch LastRecord(int service, uint32_t code);
// The identity the last Req_getDriverClientID reported (its user client's).
uint64_t ClientIdentity(int service);
// The process id the last Req_ConnectClient told.
uint32_t ConnectedProcess(int service);

// --- User clients and memory ------------------------------------------------------
// User clients of the service that are open now.
int OpenClients(int service);
// The IO buffer size the last kAudioServerMethodStartHardware asked for.
uint32_t HardwareFrames(int service);
// Live user-side mappings of the state block and the server's rings.
int Mappings(int service);
// The port and reference the newest user client was last given (0 when
// cleared).
uint32_t NotificationPort(int service);
uint64_t NotificationReference(int service);
// The state block, or null when its size is not DriverSM's.
DriverSM* StateBlock(int service);
// Sends a state change to the service's interest notifications.
void Announce(int service, uint32_t code, uint32_t value = 0);

} // namespace kernelstub

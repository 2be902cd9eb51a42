#pragma once
// Test support: the kernel driver's answers to driver requests and device
// commands, as one stub gives them to every test that cannot use the real
// driver on the rig. The published kernel service stub
// (KernelServiceStub.h) answers its user clients with it; the commons'
// test device calls it directly. It logs every call and can be told to
// answer otherwise or to refuse. Not locked: the service stub serialises
// its calls.
#include "drivers/common/SharedRecords.h"
#include "platform/iokit/IOReturn.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kernelstub {

// What the stub's answers depend on.
struct AnswerSetup {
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

// The routing value the stub answers for (bus, index): 100 + 10 * bus + index.
constexpr uint32_t RoutingAnswer(uint32_t bus, uint32_t index) { return 100 + 10 * bus + index; }
// The device UID the stub answers for EJV_GetVarnakUID.
constexpr uint64_t kStubVarnakUID = 0x1122334455667788ull;

class KernelRequestStub {
public:
    // A handler answers in the record; false refuses the call.
    using Handler = std::function<bool(OSXDispatch&)>;

    // `block` is the state block requests write into (null: none).
    explicit KernelRequestStub(DriverSM* block, const AnswerSetup& setup = {});

    // Answers record.iReq in place; `client` is the calling user client's
    // identity (what Req_getDriverClientID reports). Codes outside the
    // driver's range are refused with kIOReturnBadArgument, refusals of a
    // handler or a failing code with kIOReturnError.
    IOReturn serve(OSXDispatch& record, uint64_t client = 0);

    void on(uint32_t request, Handler handler) { mRequests[request] = std::move(handler); }
    void onCommand(uint32_t command, Handler handler) { mCommands[command] = std::move(handler); }
    void fail(uint32_t request);
    void failCommand(uint32_t command);
    // Replies with word 1 of the command record.
    void replyWord1(uint32_t command, uint32_t value);
    // Replies with the plain request's reply word.
    void replyWord(uint32_t request, uint32_t value);

    // Request codes in order (a device command counts as Req_Dispatch).
    std::vector<uint32_t> requests;
    // Each request as "R<code>", each command as "C<code>", in order.
    std::vector<std::string> calls;
    size_t count(uint32_t request) const;
    size_t countCommand(uint32_t command) const;
    // The record as it was sent with the last call of that request/command.
    std::map<uint32_t, OSXDispatch> lastSent;
    std::map<uint32_t, OSXDispatch> lastSentCommand;
    // The saved and wanted control records of the last control update.
    XsDeviceControls savedAtRequest{};
    XsDeviceControls wantedAtRequest{};
    // The identity reported to the last Req_getDriverClientID and the
    // process id told by the last Req_ConnectClient.
    uint64_t clientIdentity = 0;
    uint32_t connectedProcess = 0;

private:
    bool answerRequest(OSXDispatch& record, uint64_t client);
    bool answerCommand(OSXDispatch& record);

    DriverSM* mBlock;
    AnswerSetup mSetup;
    std::map<uint32_t, Handler> mRequests;
    std::map<uint32_t, Handler> mCommands;
};

} // namespace kernelstub

/*
 * Serves driver requests from a table of default answers that tests can override with handlers.
 * serve() is the entry point: it logs the call, keeps a copy of the record as sent, then runs the
 * handler for that code if there is one, else answerRequest or answerCommand. Answers are written
 * into the same record, so the copies in lastSent and lastSentCommand must be taken first. A false
 * from a handler or a default answer becomes kIOReturnError.
 */
#include "drivers/common/testing/KernelRequestStub.h"

#include "platform/iokit/kernel/IOLib.h"

#include <algorithm>
#include <cstring>

namespace kernelstub {

namespace {

// "R<code>" or "C<code>" (built in place: GCC 12 misreads a character +
// temporary string in Release builds).
std::string Call(char kind, uint32_t code)
{
    std::string text(1, kind);
    text += std::to_string(code);
    return text;
}

// Device commands this system's kernel driver refuses.
bool Refused(uint32_t command)
{
    // These fail by default only: serve() looks for a handler first, so a test can still make one
    // of them succeed with onCommand or replyWord1.
    switch (command) {
    case EJV_SetFootSwitchMode:
    case EJV_SetFootSwitchProtocol:
    case EJV_SetMixerFractions:
    case EJV_SetRoutingMatrix:
    case EJV_GetRoutingMatrix:
    case EJV_ReadOutputLevelInfo:
    case EJV_GetSerialNumberString:
    case EJV_GetPrivateDataClient:
    case EJV_SetPrivateDataClient:
        return true;
    default:
        return false;
    }
}

} // namespace

// The setup is copied, but deviceInfo inside it stays a borrowed pointer, as does the block; both
// must outlive the stub.
KernelRequestStub::KernelRequestStub(DriverSM* block, const AnswerSetup& setup) : mBlock(block), mSetup(setup) {}

// The refused call still shows in the logs and in lastSent, which serve() fills before it runs a
// handler. Failing Req_Dispatch refuses every device command, including those with a handler of
// their own.
void KernelRequestStub::fail(uint32_t request)
{
    on(request, [](OSXDispatch&) { return false; });
}

void KernelRequestStub::failCommand(uint32_t command)
{
    onCommand(command, [](OSXDispatch&) { return false; });
}

// The handler replaces the default answer completely and stays until another is set for the same
// command, so a later failCommand wins over it.
void KernelRequestStub::replyWord1(uint32_t command, uint32_t value)
{
    onCommand(command, [value](OSXDispatch& d) {
        d.body.dispatch.words[1] = value;
        return true;
    });
}

void KernelRequestStub::replyWord(uint32_t request, uint32_t value)
{
    on(request, [value](OSXDispatch& d) {
        d.body.words[0] = value;
        return true;
    });
}

// Counts "R" entries, so Req_Dispatch gives 0 here: device commands are logged under "C" with
// their own code. A code outside the driver's range gives 0 too, though it does appear in
// requests.
size_t KernelRequestStub::count(uint32_t request) const
{
    return size_t(std::count(calls.begin(), calls.end(), Call('R', request)));
}

size_t KernelRequestStub::countCommand(uint32_t command) const
{
    return size_t(std::count(calls.begin(), calls.end(), Call('C', command)));
}

IOReturn KernelRequestStub::serve(OSXDispatch& record, uint64_t client)
{
    // Kept in a local because an answer may overwrite record.iReq with a byte count.
    const uint32_t request = record.iReq;
    requests.push_back(request);
    if (request < kFirstDriverRequest || request > kLastDriverRequest) {
        IOLog("unhandled inStruct->iReq %d\n", int(request));
        return kIOReturnBadArgument;
    }
    // Stored ahead of any answer, so tests see what the caller sent and not the reply.
    lastSent[request] = record;
    auto handler = mRequests.find(request);
    if (request == Req_Dispatch) {
        const uint32_t command = record.body.dispatch.command();
        calls.push_back(Call('C', command));
        lastSentCommand[command] = record;
        // A handler on Req_Dispatch takes precedence over the command's own handler and over the
        // default answers.
        if (handler != mRequests.end())
            return handler->second(record) ? kIOReturnSuccess : kIOReturnError;
        auto commandHandler = mCommands.find(command);
        if (commandHandler != mCommands.end())
            return commandHandler->second(record) ? kIOReturnSuccess : kIOReturnError;
        return answerCommand(record) ? kIOReturnSuccess : kIOReturnError;
    }
    calls.push_back(Call('R', request));
    if ((request == Req_UpdateMuteStatus || request == Req_UpdateVolumeStatus ||
         request == Req_UpdateDataSourceSelector) &&
        mBlock) {
        // Both control records are copied before the handler runs, so a test can inspect them even
        // when the update is then refused.
        savedAtRequest = mBlock->mSavedControls;
        wantedAtRequest = mBlock->mControls;
    }
    if (handler != mRequests.end())
        return handler->second(record) ? kIOReturnSuccess : kIOReturnError;
    return answerRequest(record, client) ? kIOReturnSuccess : kIOReturnError;
}

bool KernelRequestStub::answerRequest(OSXDispatch& record, uint64_t client)
{
    switch (record.iReq) {
    case Req_PrepareNewConfigRegular:
        if (mBlock)
            mBlock->mChannelSettings = record.body.settings;
        break;
    case Req_GetAllocatedBandWidth:
        record.body.words[0] = 0;
        break;
    case Req_GetFreeBandWidth:
        record.body.words[0] = 1000;
        break;
    case Req_GetAPIDeviceInfo: {
        // Word 0 is a chunk index. With a description of 600 bytes, index 2 gives offset 512 and
        // 88 bytes, and index 3 gives 768 and is refused. Multiplying in 64 bits keeps a huge
        // index from wrapping back to a small offset. A chunkLimit shortens the reply but leaves
        // the offsets at multiples of 256.
        const uint64_t offset = uint64_t(record.body.words[0]) * 256;
        if (offset >= sizeof(APIDeviceInfo)) {
            record.iReq = 0;
            return false;
        }
        uint64_t count = std::min<uint64_t>(sizeof(APIDeviceInfo) - offset, 256);
        if (mSetup.chunkLimit)
            count = std::min<uint64_t>(count, mSetup.chunkLimit);
        if (mSetup.deviceInfo)
            std::memcpy(record.body.bytes, reinterpret_cast<const uint8_t*>(mSetup.deviceInfo) + offset, count);
        else
            std::memset(record.body.bytes, 0, count);
        // The request code field doubles as the reply's byte count; a refused chunk reports 0
        // there.
        record.iReq = uint32_t(count);
        break;
    }
    case Req_getConfigStatus:
        // Answered from the setup, never left as the record came in: the
        // record's first word is whatever the connection's previous request
        // left there (its IO thread's attach writes 0).
        record.body.words[0] = mSetup.configStatus;
        break;
    case Req_UserConfigChanged:
        record.body.bytes[2] = mSetup.mixerMode; // record offset 10
        break;
    case Req_stdOrVendorRequest:
        if (record.body.control.direction == 0x80) {
            record.body.control.length = mSetup.controlReplyLength;
            std::memset(record.body.control.data, 0xA5, sizeof record.body.control.data);
        }
        break;
    case Req_ConnectClient:
        connectedProcess = record.body.words[0];
        break;
    case Req_getDriverClientID:
        clientIdentity = client;
        // The identity is split low word first: 0x123456789 gives word 0 = 0x23456789 and word 1 =
        // 1.
        record.body.words[0] = uint32_t(client);
        record.body.words[1] = uint32_t(client >> 32);
        break;
    case Reg_GetUSBversion:
        record.body.words[0] = kDriverVersionWord;
        break;
    case Req_AttachClient:
        record.body.words[0] = 0;
        break;
    default:
        break;
    }
    return true;
}

bool KernelRequestStub::answerCommand(OSXDispatch& record)
{
    JV_Dispatch& d = record.body.dispatch;
    if (Refused(d.command()))
        return false;
    // Bus 2 and index 3 answer 123 in word 3. A command with no branch here succeeds with its
    // record unchanged.
    if (d.command() == EJV_GetRouting)
        d.words[3] = RoutingAnswer(d.words[1], d.words[2]);
    else if (d.command() == EJV_GetVarnakUID)
        std::memcpy(&d.bytes[4], &kStubVarnakUID, sizeof kStubVarnakUID);
    else if (d.command() == EJV_GetHogID)
        d.words[1] = uint32_t(-1);
    return true;
}

} // namespace kernelstub

#pragma once
// User space's side of the driver's user clients, for the kernel driver's
// tests: connections of a type opened for a task on the first service of the
// driver's class, driver requests through a client's request method and
// device commands through the control client's.
#include "drivers/common/SharedRecords.h"
#include "platform/iokit/testing/IOKitTesting.h"
#include "platform/iokit/user/IOKitLib.h"
#include <gtest/gtest.h>

namespace kerneldrivertest {

// The request method's selector of a client type (the MIDI client's index
// method is 0 as well).
inline uint32_t RequestSelector(uint32_t type)
{
    return type == UCT_AUDIOSERVER ? uint32_t(kAudioServerMethodCallDriver) : uint32_t(kAudioMethodCallDriver);
}

inline OSXDispatch Request(uint32_t code, uint32_t word = 0)
{
    OSXDispatch r{};
    r.iReq = code;
    r.body.words[0] = word;
    return r;
}

inline OSXDispatch DispatchRequest(uint32_t command, uint32_t word1 = 0)
{
    OSXDispatch r = Request(Req_Dispatch);
    r.body.dispatch.command() = command;
    r.body.dispatch.words[1] = word1;
    return r;
}

// One driver request through the request method; the reply replaces it.
inline IOReturn Call(io_connect_t connect, uint32_t type, OSXDispatch& record)
{
    OSXDispatch reply = record;
    size_t outSize = sizeof reply;
    const IOReturn r = IOConnectCallStructMethod(connect, RequestSelector(type), &record, sizeof record, &reply,
                                                 &outSize);
    record = reply;
    return r;
}

// One device command through the control client's method.
inline IOReturn Command(io_connect_t control, JV_Dispatch& command)
{
    JV_Dispatch reply = command;
    IOByteCount outSize = sizeof reply;
    const IOReturn r = IOConnectMethodStructureIStructureO(control, 0, sizeof command, &outSize, &command, &reply);
    command = reply;
    return r;
}

// A connection of `type` for `task` to the first service of the driver's
// class; 0 when there is none or it refused.
inline io_connect_t OpenConnection(uint32_t type, task_t task, IOReturn* result = nullptr)
{
    io_connect_t connect = 0;
    IOReturn r = kIOReturnNoDevice;
    const io_service_t entry =
        IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(kDriverServiceClass));
    if (entry) {
        r = IOServiceOpen(entry, platform::iokit::test::TaskPort(task), type, &connect);
        EXPECT_EQ(IOObjectRelease(entry), KERN_SUCCESS);
    }
    if (result)
        *result = r;
    return connect;
}

// The client's identity (Req_getDriverClientID), 0 when the call failed.
inline uint64_t ClientID(io_connect_t connect, uint32_t type)
{
    OSXDispatch r = Request(Req_getDriverClientID);
    return Call(connect, type, r) == kIOReturnSuccess ? r.result64() : 0;
}

} // namespace kerneldrivertest

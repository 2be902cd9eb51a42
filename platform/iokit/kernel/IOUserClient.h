#pragma once
// User clients: the kernel end of a user-space connection (IOServiceOpen).
// Methods are reached by selector, either through a dispatch table whose
// entries check the argument counts and sizes, or through the older
// index-method form; asynchronous methods complete through sendAsyncResult64.
#include "platform/iokit/kernel/IOMemoryDescriptor.h"
#include "platform/iokit/kernel/IOService.h"

typedef io_user_reference_t OSAsyncReference64[kOSAsyncRef64Count];

struct IOExternalMethodArguments {
    UInt32 version;
    UInt32 selector;
    mach_port_t asyncWakePort;
    io_user_reference_t* asyncReference;
    UInt32 asyncReferenceCount;
    const UInt64* scalarInput;
    UInt32 scalarInputCount;
    const void* structureInput;
    UInt32 structureInputSize;
    IOMemoryDescriptor* structureInputDescriptor;
    UInt64* scalarOutput;
    UInt32 scalarOutputCount;
    void* structureOutput;
    UInt32 structureOutputSize;
    IOMemoryDescriptor* structureOutputDescriptor;
    UInt32 structureOutputDescriptorSize;
};

typedef IOReturn (*IOExternalMethodAction)(OSObject* target, void* reference, IOExternalMethodArguments* arguments);

struct IOExternalMethodDispatch {
    IOExternalMethodAction function;
    UInt32 checkScalarInputCount;
    UInt32 checkStructureInputSize;
    UInt32 checkScalarOutputCount;
    UInt32 checkStructureOutputSize;
};

// Older form: one member function with up to six arguments.
typedef IOReturn (IOService::*IOMethod)(void* p1, void* p2, void* p3, void* p4, void* p5, void* p6);
struct IOExternalMethod {
    IOService* object;
    IOMethod func;
    IOOptionBits flags;
    IOByteCount count0;
    IOByteCount count1;
};

class IOUserClient : public IOService {
    OSDeclareDefaultStructors(IOUserClient)
public:
    [[nodiscard]] virtual bool initWithTask(task_t owningTask, void* securityToken, UInt32 type);
    [[nodiscard]] virtual bool initWithTask(task_t owningTask, void* securityToken, UInt32 type, OSDictionary* properties);
    void free() override;

    // Called when the user closes the connection; the default answers
    // kIOReturnUnsupported.
    [[nodiscard]] virtual IOReturn clientClose();
    // Called when the owning task dies; the default closes the client.
    [[nodiscard]] virtual IOReturn clientDied();
    [[nodiscard]] virtual IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options, IOMemoryDescriptor** memory);
    [[nodiscard]] virtual IOReturn registerNotificationPort(mach_port_t port, UInt32 type, io_user_reference_t refCon);

    // With a dispatch entry: checks the counts and sizes it names (the
    // variable marker skips a size check) and calls its function. Without
    // one: the index-method form for structure-in/structure-out calls.
    [[nodiscard]] virtual IOReturn externalMethod(UInt32 selector, IOExternalMethodArguments* arguments,
                                    IOExternalMethodDispatch* dispatch = nullptr, OSObject* target = nullptr,
                                    void* reference = nullptr);
    virtual IOExternalMethod* getTargetAndMethodForIndex(IOService** targetP, UInt32 index);

    // Completes an asynchronous method: the result and arguments go to the
    // user's notification port and its callback runs on the user's run loop.
    [[nodiscard]] static IOReturn sendAsyncResult64(OSAsyncReference64 reference, IOReturn result, io_user_reference_t args[],
                                      UInt32 numArgs);
    static void setAsyncReference64(OSAsyncReference64 asyncRef, mach_port_t wakePort,
                                    mach_vm_address_t callback, io_user_reference_t refcon);

    // Stand-in only: the task that opened the connection.
    task_t owningTask() const { return mOwningTask; }

private:
    task_t mOwningTask = nullptr;
};

namespace platform::iokit {
// Delivery of asynchronous results to user space; the user side installs it.
typedef void (*AsyncResultSink)(mach_port_t port, io_user_reference_t callback, io_user_reference_t refcon,
                                IOReturn result, const io_user_reference_t* args, UInt32 numArgs);
void SetAsyncResultSink(AsyncResultSink sink);
} // namespace platform::iokit

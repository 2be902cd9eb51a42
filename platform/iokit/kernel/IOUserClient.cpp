/*
 * Implements the default behaviour of a user-space connection: recording its owning task, running
 * calls by selector and sending asynchronous results back. externalMethod takes the dispatch entry
 * when it gets one and otherwise asks getTargetAndMethodForIndex, whose default of null makes the
 * call unsupported. setAsyncReference64 fills the slots that sendAsyncResult64 later reads, and
 * results leave through one process-wide sink, which must be installed before the first
 * completion.
 */
#include "platform/iokit/kernel/IOUserClient.h"

#include "platform/iokit/kernel/Task.h"

#include <atomic>

OSDefineMetaClassAndStructors(IOUserClient, IOService)

namespace {
std::atomic<platform::iokit::AsyncResultSink> gAsyncSink{nullptr};

// Scalar count and structure size checks of one dispatch entry.
bool ArgumentsFit(const IOExternalMethodDispatch& d, const IOExternalMethodArguments& a)
{
    // Counts and sizes must be equal, not merely large enough: an entry that names 2 scalars
    // refuses both 1 and 3. The variable marker works for scalar counts as well as structure
    // sizes.
    if (d.checkScalarInputCount != kIOUCVariableStructureSize && d.checkScalarInputCount != a.scalarInputCount)
        return false;
    if (d.checkStructureInputSize != kIOUCVariableStructureSize &&
        d.checkStructureInputSize != a.structureInputSize)
        return false;
    if (d.checkScalarOutputCount != kIOUCVariableStructureSize && d.checkScalarOutputCount != a.scalarOutputCount)
        return false;
    if (d.checkStructureOutputSize != kIOUCVariableStructureSize &&
        d.checkStructureOutputSize != a.structureOutputSize)
        return false;
    return true;
}
} // namespace

namespace platform::iokit {
void SetAsyncResultSink(AsyncResultSink sink)
{
    gAsyncSink = sink;
}
} // namespace platform::iokit

bool IOUserClient::initWithTask(task_t owningTask, void*, UInt32)
{
    if (!IOService::init())
        return false;
    // Once a non-null owner is recorded, a repeated init keeps it and does not register the client
    // again.
    if (!mOwningTask) {
        mOwningTask = owningTask;
        platform::iokit::detail::RegisterUserClient(this);
    }
    return true;
}

bool IOUserClient::initWithTask(task_t owningTask, void* securityToken, UInt32 type, OSDictionary*)
{
    // The properties are dropped here. The call is virtual, so a subclass that overrides only the
    // shorter form is still reached.
    return initWithTask(owningTask, securityToken, type);
}

void IOUserClient::free()
{
    platform::iokit::detail::UnregisterUserClient(this);
    IOService::free();
}

IOReturn IOUserClient::clientClose()
{
    return kIOReturnUnsupported;
}

IOReturn IOUserClient::clientDied()
{
    // Virtual call, so a subclass's clientClose also handles the death of the task.
    return clientClose();
}

IOReturn IOUserClient::clientMemoryForType(UInt32, IOOptionBits*, IOMemoryDescriptor**)
{
    return kIOReturnUnsupported;
}

IOReturn IOUserClient::registerNotificationPort(mach_port_t, UInt32, io_user_reference_t)
{
    return kIOReturnUnsupported;
}

IOExternalMethod* IOUserClient::getTargetAndMethodForIndex(IOService**, UInt32)
{
    return nullptr;
}

IOReturn IOUserClient::externalMethod(UInt32 selector, IOExternalMethodArguments* args,
                                      IOExternalMethodDispatch* dispatch, OSObject* target, void* reference)
{
    if (!args)
        return kIOReturnBadArgument;
    if (dispatch) {
        if (!dispatch->function)
            return kIOReturnUnsupported;
        if (!ArgumentsFit(*dispatch, *args))
            return kIOReturnBadArgument;
        return dispatch->function(target ? target : this, reference, args);
    }
    // Older form: structure in, structure out, sizes passed to the method.
    IOService* object = nullptr;
    IOExternalMethod* method = getTargetAndMethodForIndex(&object, selector);
    if (!method || !object || !method->func)
        return kIOReturnUnsupported;
    // The low two flag bits select the call form. Scalars are refused because this form has no
    // parameter to carry them.
    if ((method->flags & 3) != kIOUCStructIStructO || args->scalarInputCount || args->scalarOutputCount)
        return kIOReturnBadArgument;
    IOByteCount inSize = args->structureInputSize;
    IOByteCount outSize = args->structureOutputSize;
    // The input size travels by value inside a pointer argument, while the output size goes by
    // address so the method can change it.
    IOReturn r = (object->*(method->func))(const_cast<void*>(args->structureInput), args->structureOutput,
                                          (void*)(uintptr_t)inSize, &outSize, nullptr, nullptr);
    // The reported size can only shrink: with room for 64 bytes, a method that sets 16 reports 16,
    // and one that sets 80 leaves 64.
    if (outSize < args->structureOutputSize)
        args->structureOutputSize = UInt32(outSize);
    return r;
}

IOReturn IOUserClient::sendAsyncResult64(OSAsyncReference64 reference, IOReturn result, io_user_reference_t args[],
                                         UInt32 numArgs)
{
    if (!reference || numArgs > kMaxAsyncArgs)
        return kIOReturnBadArgument;
    // Loaded once, so the null check and the call use the same pointer even if the sink is
    // replaced meanwhile.
    auto sink = gAsyncSink.load();
    if (!sink)
        return kIOReturnNotReady;
    sink(mach_port_t(reference[kIOAsyncReservedIndex]), reference[kIOAsyncCalloutFuncIndex],
         reference[kIOAsyncCalloutRefconIndex], result, args, numArgs);
    return kIOReturnSuccess;
}

void IOUserClient::setAsyncReference64(OSAsyncReference64 asyncRef, mach_port_t wakePort, mach_vm_address_t callback,
                                       io_user_reference_t refcon)
{
    asyncRef[kIOAsyncReservedIndex] = wakePort;
    asyncRef[kIOAsyncCalloutFuncIndex] = callback;
    asyncRef[kIOAsyncCalloutRefconIndex] = refcon;
}

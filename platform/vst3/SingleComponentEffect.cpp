/*
 * Implements the shared parts of a plug-in that is component, processor and controller in one
 * object. Bus calls work on one vector, in which an index counts only the entries of the asked
 * media type and direction. The host context and component handler are held by reference count:
 * the context until terminate or destruction, the handler until it is replaced or the object dies.
 * Edit calls go straight to that handler.
 */
#include "platform/vst3/SingleComponentEffect.h"

#include "platform/vst3/VstStrings.h"

#include <bit>

namespace Steinberg::Vst {

SingleComponentEffect::~SingleComponentEffect()
{
    if (mComponentHandler)
        mComponentHandler->release();
    if (mHostContext)
        mHostContext->release();
}

tresult SingleComponentEffect::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    // IPluginBase is a base of both IComponent and IEditController, so converting this directly
    // would be ambiguous; the cast picks the IComponent path. Identifiers not listed here go on to
    // FObject.
    if (answerInterface<IComponent>(iid, this, obj) ||
        answerInterface<IPluginBase>(iid, static_cast<IComponent*>(this), obj) ||
        answerInterface<IAudioProcessor>(iid, this, obj) || answerInterface<IEditController>(iid, this, obj) ||
        answerInterface<IEditController2>(iid, this, obj))
        return kResultOk;
    return FObject::queryInterface(iid, obj);
}

tresult SingleComponentEffect::initialize(FUnknown* context)
{
    // A second call while a context is held is refused, so its reference is not overwritten and
    // leaked.
    if (mHostContext)
        return kResultFalse;
    mHostContext = context;
    if (mHostContext)
        mHostContext->addRef();
    return kResultOk;
}

tresult SingleComponentEffect::terminate()
{
    removeAllBusses();
    if (mHostContext) {
        mHostContext->release();
        mHostContext = nullptr;
    }
    return kResultOk;
}

void SingleComponentEffect::addBus(const char* name, MediaType type, BusDirection dir, int32 channels,
                                   BusType busType, uint32 flags, SpeakerArrangement arr)
{
    mBuses.push_back({name ? name : "", type, dir, channels, busType, flags, arr,
                      (flags & BusInfo::kDefaultActive) != 0});
}

void SingleComponentEffect::addAudioInput(const char* name, SpeakerArrangement arr, BusType type, uint32 flags)
{
    // One bit per speaker, so the stereo mask 3 gives two channels.
    addBus(name, kAudio, kInput, std::popcount(arr), type, flags, arr);
}

void SingleComponentEffect::addAudioOutput(const char* name, SpeakerArrangement arr, BusType type, uint32 flags)
{
    addBus(name, kAudio, kOutput, std::popcount(arr), type, flags, arr);
}

void SingleComponentEffect::addEventInput(const char* name, int32 channels, BusType type, uint32 flags)
{
    addBus(name, kEvent, kInput, channels, type, flags, SpeakerArr::kEmpty);
}

void SingleComponentEffect::removeAllBusses()
{
    mBuses.clear();
}

SingleComponentEffect::Bus* SingleComponentEffect::findBus(MediaType type, BusDirection dir, int32 index)
{
    // index drops only on a match, since && stops earlier otherwise. For index 1 among audio in,
    // event in, audio in, the first lowers it to 0, the second is skipped and the third is
    // returned. A negative index never meets 0 and ends in nullptr. A later addBus may move the
    // vector's elements, so the pointer is for immediate use.
    for (Bus& bus : mBuses)
        if (bus.mediaType == type && bus.direction == dir && index-- == 0)
            return &bus;
    return nullptr;
}

int32 SingleComponentEffect::getBusCount(MediaType type, BusDirection dir)
{
    int32 count = 0;
    for (const Bus& bus : mBuses)
        count += bus.mediaType == type && bus.direction == dir;
    return count;
}

tresult SingleComponentEffect::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info)
{
    const Bus* bus = findBus(type, dir, index);
    if (!bus)
        return kInvalidArgument;
    info.mediaType = bus->mediaType;
    info.direction = bus->direction;
    info.channelCount = bus->channelCount;
    toUtf16(bus->name, info.name);
    info.busType = bus->busType;
    info.flags = bus->flags;
    return kResultOk;
}

tresult SingleComponentEffect::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
    Bus* bus = findBus(type, dir, index);
    if (!bus)
        return kInvalidArgument;
    bus->active = state != 0;
    return kResultOk;
}

tresult SingleComponentEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    const Bus* bus = findBus(kAudio, dir, index);
    if (!bus)
        return kResultFalse;
    arr = bus->arrangement;
    return kResultOk;
}

tresult SingleComponentEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

tresult SingleComponentEffect::setupProcessing(ProcessSetup& setup)
{
    // Asked through the virtual method, so a subclass that overrides it to accept more sizes is
    // honoured here too.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
        return kResultFalse;
    mProcessSetup = setup;
    return kResultOk;
}

tresult SingleComponentEffect::setComponentHandler(IComponentHandler* handler)
{
    // Without this test, setting the same handler again could release its last reference before
    // addRef.
    if (handler == mComponentHandler)
        return kResultTrue;
    if (mComponentHandler)
        mComponentHandler->release();
    mComponentHandler = handler;
    if (mComponentHandler)
        mComponentHandler->addRef();
    return kResultTrue;
}

tresult SingleComponentEffect::beginEdit(ParamID id)
{
    return mComponentHandler ? mComponentHandler->beginEdit(id) : kResultFalse;
}

tresult SingleComponentEffect::performEdit(ParamID id, ParamValue valueNormalized)
{
    return mComponentHandler ? mComponentHandler->performEdit(id, valueNormalized) : kResultFalse;
}

tresult SingleComponentEffect::endEdit(ParamID id)
{
    return mComponentHandler ? mComponentHandler->endEdit(id) : kResultFalse;
}

} // namespace Steinberg::Vst

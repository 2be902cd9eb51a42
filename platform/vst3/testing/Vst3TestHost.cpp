/*
 * Loads a plug-in module into the test process and plays the host's part towards it, from module
 * entry to teardown. The host object owns the library handle, the factory and the context; create
 * hands an instance's only component reference to a Vst3Instance, which queries the other
 * interfaces from it. Calls are expected in the order initialize, setup, shapeBuses, activate,
 * process. Parameter values travel both ways through a record guarded by mHostValuesLock: the
 * handler's callback and hostEdit fill it from any thread, and process drains the queued changes
 * into the next call.
 */
#include "platform/vst3/testing/Vst3TestHost.h"
#include "platform/system/testing/SetupStep.h"

#include "platform/cocoa/ModalWindows.h"
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/system/Thread.h"
#include "platform/system/FileRoot.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CImageParent.h"

#include <dlfcn.h>
#include <atomic>
#include <thread>

namespace vst3test {

namespace {
// A successful queryInterface adds a reference, so the caller owns the result and gives it back
// with releaseFace or release. A null object or a refused interface yields null.
template <typename Face>
Face* query(FUnknown* object)
{
    void* face = nullptr;
    if (object && object->queryInterface(Face::iid, &face) == kResultOk)
        return static_cast<Face*>(face);
    return nullptr;
}

// Takes the pointer by reference and nulls it, so a second call on the same member does nothing.
template <typename Face>
void releaseFace(Face*& face)
{
    if (face)
        face->release();
    face = nullptr;
}

// The span of a state transfer (a preset load or save), during which the host
// holds its lock.
class HostCall {
public:
    explicit HostCall(RecordingComponentHandler* handler) : mHandler(handler)
    {
        if (mHandler)
            mHandler->enterHostCall();
    }
    // Leaving in the destructor ends the span even when the call inside throws. A null handler, as
    // before initialize, makes both ends do nothing.
    ~HostCall()
    {
        if (mHandler)
            mHandler->leaveHostCall();
    }
    // A copy would leave the same host call twice.
    HostCall(const HostCall&) = delete;
    HostCall& operator=(const HostCall&) = delete;

private:
    RecordingComponentHandler* mHandler;
};
} // namespace

Vst3TestHost::Vst3TestHost(std::string hostName)
    : mHostName(std::move(hostName)), mContext(new HostApplication(mHostName))
{
}

// The order matters: the factory's code lives in the module, so it is released before ModuleExit,
// and the handle is closed after that. Instances must be gone by now, since their code must not
// run after the module's exit. The context goes last, so it outlives everything the module does on
// its way out.
Vst3TestHost::~Vst3TestHost()
{
    if (mFactory)
        mFactory->release();
    if (mLibrary) {
        if (auto exit = reinterpret_cast<bool (*)()>(dlsym(mLibrary, "ModuleExit")))
            exit();
        dlclose(mLibrary);
    }
    mContext->release();
}

// The name serves twice, for the bundle folder and for the library file in it, so the two must
// match.
std::string Vst3TestHost::modulePath(const std::string& name)
{
    return platform::fs::Host(std::string(kVst3Folder) + name + ".vst3/Contents/x86_64-linux/" + name + ".so");
}

bool Vst3TestHost::load(const std::string& name)
{
    return loadFile(modulePath(name));
}

// RTLD_NOW makes an unresolved symbol fail here instead of at its first call, and RTLD_LOCAL keeps
// the entry points, which have the same names in each module, from being mixed up. On a later
// failure mLibrary stays set, so hasSymbol still answers and the destructor closes the handle.
bool Vst3TestHost::loadFile(const std::string& hostPath)
{
    // Modules stay mapped after their exit, as in hosts that keep them: the
    // module's process-wide objects stay reachable.
    mLibrary = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!mLibrary) {
        // dlerror clears its message when read and may return null, so it is called once and its
        // result kept.
        const char* error = dlerror();
        mError = error ? error : "dlopen failed";
        return false;
    }
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(mLibrary, "ModuleEntry"));
    if (!entry || !entry(mLibrary)) {
        mError = "ModuleEntry missing or failed";
        return false;
    }
    auto getFactory = reinterpret_cast<GetFactoryProc>(dlsym(mLibrary, "GetPluginFactory"));
    mFactory = getFactory ? getFactory() : nullptr;
    if (!mFactory) {
        mError = "no factory";
        return false;
    }
    return true;
}

bool Vst3TestHost::hasSymbol(const char* name) const
{
    return mLibrary && dlsym(mLibrary, name) != nullptr;
}

// Without a loaded factory the record comes back zeroed; a factory that refuses the call fails the
// test step.
PFactoryInfo Vst3TestHost::factoryInfo() const
{
    PFactoryInfo info{};
    if (mFactory)
        platform::test::RequireStep(mFactory->getFactoryInfo(&info) == 0, "getFactoryInfo");
    return info;
}

// Needs the second factory interface and returns an empty list without it. A class whose record is
// refused is skipped, so positions can differ from the factory's indices: if index 1 of 3 is
// refused, out[1] describes class 2, while create still expects 2.
std::vector<PClassInfo2> Vst3TestHost::classes() const
{
    std::vector<PClassInfo2> out;
    IPluginFactory2* factory2 = query<IPluginFactory2>(mFactory);
    if (!factory2)
        return out;
    for (int32 i = 0; i < factory2->countClasses(); ++i) {
        PClassInfo2 info{};
        if (factory2->getClassInfo2(i, &info) == kResultOk)
            out.push_back(info);
    }
    factory2->release();
    return out;
}

std::unique_ptr<Vst3Instance> Vst3TestHost::create(int32 classIndex)
{
    PClassInfo info{};
    if (!mFactory || mFactory->getClassInfo(classIndex, &info) != kResultOk)
        return nullptr;
    void* component = nullptr;
    if (mFactory->createInstance(info.cid, IComponent::iid, &component) != kResultOk || !component)
        return nullptr;
    // The reference from createInstance passes to the instance here; nothing is released in this
    // function.
    return std::make_unique<Vst3Instance>(static_cast<IComponent*>(component));
}

// Every interface is asked of the component itself, so a plug-in that keeps its controller in a
// separate class leaves mController null. Each non-null member holds its own reference.
Vst3Instance::Vst3Instance(IComponent* component)
    : mComponent(component),
      mProcessor(query<IAudioProcessor>(component)),
      mController(query<IEditController>(component)),
      mController2(query<IEditController2>(component)),
      mUnits(query<IUnitInfo>(component)),
      mMidiMapping(query<IMidiMapping>(component)),
      mLatency(query<IAudioPresentationLatency>(component))
{
}

// Deactivation precedes termination, and the handler stays connected through both, so what the
// plug-in reports meanwhile is still recorded. The component is released last.
Vst3Instance::~Vst3Instance()
{
    if (mActive)
        activate(false);
    if (mInitialized)
        terminate();
    if (mController)
        (void)mController->setComponentHandler(nullptr); // the instance ends: nothing to undo
    // The callback captures this instance, and the plug-in may keep the handler alive past the
    // release below, so the link is cut first.
    if (mHandler)
        mHandler->onAccepted = nullptr;
    releaseFace(mHandler);
    releaseFace(mLatency);
    releaseFace(mMidiMapping);
    releaseFace(mUnits);
    releaseFace(mController2);
    releaseFace(mController);
    releaseFace(mProcessor);
    releaseFace(mComponent);
}

tresult Vst3Instance::initialize(FUnknown* context)
{
    // The plain object lives only for this call unless the component keeps a reference of its own.
    FObject* plain = nullptr;
    if (!context)
        context = plain = new FObject();
    const tresult result = mComponent->initialize(context);
    if (plain)
        plain->release();
    // Set whatever the result, so the destructor calls terminate after a refused initialize as
    // well.
    mInitialized = true;
    if (result == kResultOk)
        takeHostDefaults();
    // A handler chosen with useHandler before initialize is kept.
    if (mController && !mHandler)
        useHandler(true);
    return result;
}

// The old handler's callback is cleared before its release, because the controller still holds
// that handler until setComponentHandler replaces it.
void Vst3Instance::useHandler(bool withUnitHandler)
{
    if (mHandler)
        mHandler->onAccepted = nullptr;
    releaseFace(mHandler);
    mHandler = new RecordingComponentHandler(withUnitHandler);
    mHandler->onAccepted = [this](const HandlerCall& call) { hostHeard(call); };
    if (mController)
        platform::test::RequireStep(mController->setComponentHandler(mHandler) == kResultOk, "the component handler");
}

// Builds the map without the lock and swaps it in whole, so the plug-in is never called while
// mHostValuesLock is held. Values recorded earlier are dropped.
void Vst3Instance::takeHostDefaults()
{
    if (!mController)
        return;
    std::map<ParamID, ParamValue> values;
    for (int32 i = 0; i < mController->getParameterCount(); ++i) {
        ParameterInfo info{};
        if (mController->getParameterInfo(i, info) == kResultOk)
            values[info.id] = info.defaultNormalizedValue;
    }
    std::lock_guard lock(mHostValuesLock);
    mHostValues = std::move(values);
}

void Vst3Instance::hostHeard(const HandlerCall& call)
{
    if (call.kind == HandlerCall::kPerformEdit) {
        std::lock_guard lock(mHostValuesLock);
        mHostValues[ParamID(call.id)] = call.value;
        if (mHandEditsBack)
            mHandedBack.emplace_back(ParamID(call.id), call.value);
    } else if (call.kind == HandlerCall::kRestart && (call.id & kParamValuesChanged)) {
        readHostValuesBack();
    }
}

// Works in three steps: copy the IDs under the lock, ask the controller without it, store under it
// again. The mutex is not recursive, so a controller that called performEdit from
// getParamNormalized would deadlock in hostHeard if the lock were held throughout.
void Vst3Instance::readHostValuesBack()
{
    if (!mController)
        return;
    std::vector<ParamID> ids;
    {
        std::lock_guard lock(mHostValuesLock);
        for (const auto& [id, value] : mHostValues)
            ids.push_back(id);
    }
    std::vector<ParamValue> values;
    for (ParamID id : ids)
        values.push_back(mController->getParamNormalized(id));
    std::lock_guard lock(mHostValuesLock);
    for (size_t i = 0; i < ids.size(); ++i)
        mHostValues[ids[i]] = values[i];
}

ParamValue Vst3Instance::hostValue(ParamID id) const
{
    std::lock_guard lock(mHostValuesLock);
    const auto found = mHostValues.find(id);
    return found == mHostValues.end() ? 0.0 : found->second;
}

// The record keeps only the latest value, but the queue keeps every edit: 0.2 and then 0.7 for one
// ID leave the record at 0.7 and send both with the next process call.
void Vst3Instance::hostEdit(ParamID id, ParamValue value)
{
    std::lock_guard lock(mHostValuesLock);
    mHostValues[id] = value;
    mPendingEdits.emplace_back(id, value);
}

tresult Vst3Instance::setup(int32 processMode, int32 maxBlock, double rate, int32 sampleSize)
{
    mProcessMode = processMode;
    mSampleSize = sampleSize;
    ProcessSetup setup{processMode, sampleSize, maxBlock, rate};
    return mProcessor ? mProcessor->setupProcessing(setup) : kNoInterface;
}

tresult Vst3Instance::activate(bool on)
{
    mActive = on;
    return mComponent->setActive(on);
}

// The flag is cleared first, so the destructor does not terminate a second time after an explicit
// call.
tresult Vst3Instance::terminate()
{
    mInitialized = false;
    return mComponent->terminate();
}

// The direction indexes the array, inputs at 0 and outputs at 1. A plug-in with a stereo main
// input, a mono side input and a stereo output gives {2, 1} and {2}.
void Vst3Instance::shapeBuses(int32 frames)
{
    std::vector<int32> shapes[2];
    for (BusDirection dir : {kInput, kOutput})
        for (int32 i = 0; i < mComponent->getBusCount(kAudio, dir); ++i) {
            BusInfo info{};
            platform::test::RequireStep(mComponent->getBusInfo(kAudio, dir, i, info) == 0, "getBusInfo");
            shapes[dir].push_back(info.channelCount);
        }
    shapeBuses(shapes[kInput], shapes[kOutput], frames);
}

void Vst3Instance::shapeBuses(const std::vector<int32>& inputs, const std::vector<int32>& outputs, int32 frames)
{
    mInputs.shape(inputs, frames, mSampleSize);
    mOutputs.shape(outputs, frames, mSampleSize);
}

// Call shapeBuses first, since the bus counts and buffers come from it. Queued edits are added to
// the caller's own change list when there is one, so that list is modified; otherwise the local
// one is used, and only if there is something to send.
tresult Vst3Instance::process(int32 frames, ParameterChanges* changes, EventList* events, ProcessContext* context)
{
    ProcessData data;
    data.processMode = mProcessMode;
    data.symbolicSampleSize = mSampleSize;
    data.numSamples = frames;
    data.numInputs = mInputs.count();
    data.numOutputs = mOutputs.count();
    data.inputs = mInputs.buffers();
    data.outputs = mOutputs.buffers();
    // The host's edits since the last call go with this one, and the
    // plug-in's reports the host hands back.
    ParameterChanges edits;
    std::vector<std::pair<ParamID, ParamValue>> handedBack;
    {
        // Swapping the list out lets the controller calls below run without the lock, so a report
        // made during them is queued for the following call.
        std::lock_guard lock(mHostValuesLock);
        handedBack.swap(mHandedBack);
    }
    if (mHandEditsBack == 2 && mController)
        for (const auto& [id, value] : handedBack)
            (void)mController->setParamNormalized(id, value); // a refusal shows in the values the test reads
    {
        std::lock_guard lock(mHostValuesLock);
        // Reports come first and the host's own edits after them, so for one ID the host's edit is
        // added last. All of them go in at sample offset 0.
        handedBack.insert(handedBack.end(), mPendingEdits.begin(), mPendingEdits.end());
        if (!handedBack.empty() && !changes)
            changes = &edits;
        for (const auto& [id, value] : handedBack)
            changes->add(id, 0, value);
        mPendingEdits.clear();
    }
    data.inputParameterChanges = changes;
    data.inputEvents = events;
    data.processContext = context;
    // The exchange empties the member before the action runs, so the action may set up another one
    // for the next call.
    if (std::function<void()> action = std::exchange(mBetweenGatheringAndCall, nullptr))
        action();
    return mProcessor ? mProcessor->process(data) : kNoInterface;
}

// The thread works on this function's arguments and result by reference, which the join before the
// return keeps valid.
tresult Vst3Instance::processOnAudioThread(int32 frames, ParameterChanges* changes, EventList* events,
                                           ProcessContext* context)
{
    tresult result = kInternalError;
    platform::Thread audio([&] { result = process(frames, changes, events, context); });
    audio.join();
    return result;
}

// Changes and events are emptied before each block, but the context carries over, so the script
// must advance or reset its fields itself. With count 2 the order is before(0), process, after(0),
// before(1), process, after(1). The results of process are not passed on.
void Vst3Instance::processBlocksOnAudioThread(int count, int32 frames, const BlockScript& before,
                                              const std::function<void(int block)>& after)
{
    platform::cf::RunWhileServingRunLoop([&] {
        ParameterChanges changes;
        EventList events;
        ProcessContext context{};
        for (int block = 0; block < count; ++block) {
            changes.clear();
            events.clear();
            if (before)
                before(block, changes, events, context);
            process(frames, &changes, &events, &context);
            if (after)
                after(block);
        }
    });
}

tresult Vst3Instance::saveState(MemoryStream& stream)
{
    tresult result = kResultFalse;
    hostCall([&] { result = mComponent->getState(&stream); });
    return result;
}

// Rewinding first lets a stream that saveState just filled be loaded directly.
tresult Vst3Instance::loadState(MemoryStream& stream)
{
    stream.rewind();
    tresult result = kResultFalse;
    hostCall([&] { result = mComponent->setState(&stream); });
    return result;
}

// The window counter belongs to the calling thread, so calls on other threads do not disturb the
// difference: 3 before and 5 after add 2. Only the atomic total is shared.
void Vst3Instance::hostCall(const std::function<void()>& call)
{
    const uint64_t windowsBefore = platform::cocoa::ModalWindowsOpenedOnThisThread();
    {
        HostCall inside(mHandler);
        call();
    }
    mModalWindowsInside += platform::cocoa::ModalWindowsOpenedOnThisThread() - windowsBefore;
}

IPlugView* Vst3Instance::createView(FIDString name)
{
    return mController ? mController->createView(name) : nullptr;
}

// The frame is set before attach, so the view can already ask for a resize while it is being
// attached. A null view is accepted, and attach and remove then answer kNoInterface.
ViewSession::ViewSession(IPlugView* view)
    : mView(view), mFrame(new RecordingPlugFrame()), mParent(std::make_unique<CImageParent>())
{
    if (mView)
        platform::test::RequireStep(mView->setFrame(mFrame) == kResultOk, "the view's frame");
}

// The view is removed while its parent still exists, since mParent is destroyed only after this
// body. The frame is released after the view that may refer to it.
ViewSession::~ViewSession()
{
    if (mAttached)
        remove();
    if (mView) {
        (void)mView->setFrame(nullptr); // the session ends: nothing to undo
        mView->release();
    }
    mFrame->release();
}

tresult ViewSession::attach(FIDString platformType)
{
    if (!mView)
        return kNoInterface;
    // Set before the call and kept on a refusal, so the destructor calls removed in that case too.
    mAttached = true;
    return mView->attached(mParent->handle(), platformType);
}

tresult ViewSession::remove()
{
    mAttached = false;
    return mView ? mView->removed() : kNoInterface;
}

bool ViewSession::writePNG(const char* path)
{
    // Idling first gives the frame a chance to draw pending changes; with no attached frame the
    // parent is written as it is.
    if (CFrame* frame = mParent->getAttachedFrame())
        frame->idle();
    return mParent->writePNG(path);
}

} // namespace vst3test

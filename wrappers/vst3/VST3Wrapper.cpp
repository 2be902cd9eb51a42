#include "wrappers/vst3/VST3Wrapper.h"

#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFURL.h"
#include "platform/vst3/IComponent.h"
#include "platform/vst3/IEditController.h"
#include "platform/vst3/VstStrings.h"
#include "plugin/shell/VSTPlugIn.h"
#include "plugin/shell/VendorSpecificCall.h"
#include "wrappers/common/CoreBundle.h"
#include "wrappers/common/HostIdentity.h"
#include "wrappers/vst3/HostRunLoopTimer.h"
#include "wrappers/vst3/HostState.h"
#include "wrappers/vst3/VST3Identity.h"

#include <syslog.h>

#include <cstring>
#include <string>
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace vst3wrapper {
char* directory()
{
    static char text[kDirectorySize] = {};
    return text;
}
} // namespace vst3wrapper

namespace {
constexpr VstIntPtr kHostVersion = 0x2400;
constexpr VstIntPtr kLanguageEnglish = 1;
constexpr VstIntPtr kAutomatableParameters = 16384;

// The host can-do table: exact, case-sensitive texts.
VstIntPtr hostCanDo(const char* text)
{
    static const char* const kTexts[] = {"sendVstTimeInfo", "sendVstMidiEventFlagIsRealtime", "acceptIOChanges"};
    if (!text)
        return 0;
    for (const char* known : kTexts)
        if (std::strcmp(text, known) == 0)
            return 1;
    return 0;
}

// A look of terminate's at the process call under way, between its pauses
// (logged each second it still waits).
void corePause(uint64_t ms, int pauses)
{
    if (pauses % CAudioReaders::kPausesLogged == 0)
        platform::log::Writef(platform::log::Channel::System, LOG_WARNING,
                              "VST3 wrapper: terminate still waits for a process call after %d s",
                              pauses / CAudioReaders::kPausesLogged);
    platform::SleepMs(ms);
}

// The wrapper bundle's URL text into the directory buffer; null when the
// bundle or its URL is not found.
[[nodiscard]] char* wrapperDirectory()
{
    CFStringRef identifier = CFStringCreateWithCString(nullptr, vst3wrapper::kBundleIdentifier, kCFStringEncodingUTF8);
    CFBundleRef bundle = identifier ? CFBundleGetBundleWithIdentifier(identifier) : nullptr;
    if (identifier)
        CFRelease(identifier);
    CFURLRef url = bundle ? CFBundleCopyBundleURL(bundle) : nullptr;
    if (!url)
        return nullptr;
    char* text = vst3wrapper::directory();
    CFStringRef urlText = CFURLGetString(url);
    if (!urlText || !CFStringGetCString(urlText, text, CFIndex(vst3wrapper::kDirectorySize), kCFStringEncodingUTF8))
        text[0] = 0;
    CFRelease(url);
    return text;
}
} // namespace

namespace {
// The wrapper whose initialize makes its core on this thread: the core asks
// for the host's name before its effect record carries the wrapper.
thread_local const VST3Wrapper* tInitializing = nullptr;
} // namespace

VST3Wrapper::VST3Wrapper(uint32 variant)
    : mVariant(variant), mEventList(std::make_unique<Vst2EventList>(kEventCapacity)),
      mRunLoopTimer(new HostRunLoopTimer)
{
    for (int channel = 0; channel < 16; ++channel) {
        mAftertouch[channel] = 0.0f;
        mPitchBend[channel] = 0.5f;
    }
}

VST3Wrapper::~VST3Wrapper()
{
    mRunLoopTimer->stop();
    mRunLoopTimer->release();
}

FUnknown* VST3Wrapper::createInstance(void*)
{
    return static_cast<IComponent*>(new VST3Wrapper(0));
}

FUnknown* VST3Wrapper::createInstanceVariant1(void*)
{
    return static_cast<IComponent*>(new VST3Wrapper(1));
}

tresult VST3Wrapper::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (answerInterface<IUnitInfo>(iid, this, obj) || answerInterface<IMidiMapping>(iid, this, obj) ||
        answerInterface<ILegacyEvent>(iid, this, obj) || answerInterface<IAudioPresentationLatency>(iid, this, obj))
        return kResultOk;
    return SingleComponentEffect::queryInterface(iid, obj);
}

tresult VST3Wrapper::initialize(FUnknown* context)
{
    if (mState >= 1)
        return kResultOk;

    // This instance's host: each instance keeps the name its own context
    // gave (empty without one); no other instance changes it.
    mHostName[0] = 0;
    void* face = nullptr;
    if (context && context->queryInterface(IHostApplication::iid, &face) == kResultOk && face) {
        auto* host = static_cast<IHostApplication*>(face);
        String128 name = {};
        if (host->getName(name) == kResultOk)
            copyText(fromUtf16(name), mHostName, sizeof mHostName);
        host->release();
    }

    if (wrappers::CreateCVSTPlugInExProc create = wrappers::FindCoreFactory()) {
        tInitializing = this;
        mCore = create(&VST3Wrapper::hostCallback, int(mVariant));
        tInitializing = nullptr;
    }
    if (!mCore)
        return kNotInitialized;
    ++mCoreNumber;
    // A new core: nothing sounds there yet.
    mCoreEvents.Reset();

    mEffect = mCore->getAeffect();
    if (mEffect)
        mEffect->user = this;

    const VstInt32 outputs = mEffect ? mEffect->numOutputs : 0;
    const VstInt32 inputs = mEffect ? mEffect->numInputs : 0;
    addAudioOutput("Out 1", SpeakerArr::kStereo);
    if (outputs > 3)
        addAudioOutput("Out 2", SpeakerArr::kStereo);
    if (outputs > 5)
        addAudioOutput("Out 3", SpeakerArr::kStereo);
    if (inputs > 1) {
        addAudioInput("Dummy In", SpeakerArr::kStereo);
        addAudioInput("Sidechain", SpeakerArr::kStereo, kAux);
    }
    addEventInput("Midi In", 16);

    mCore->open();
    passKnobModeToEditor();
    // A host may take the parameters' values from their defaults when it
    // makes the instance, before anything could change them: the defaults
    // are the values the core starts with.
    mStartingValues.resize(size_t(coreParameterCount()));
    for (size_t i = 0; i < mStartingValues.size(); ++i)
        mStartingValues[i] = mCore->getParameter(VstInt32(i));
    mAnnouncer.start();
    // From now on process calls reach the core.
    CAudioReaders::Rebuild(mCoreUse, corePause).Built();
    mState = 1;
    mProcessingOff = false;
    // Not active yet: the host hands no report back until it activates.
    tellCoreSwitched(false);
    offerHostRunLoop(context);
    offerHostRunLoop(getComponentHandler());
    return kResultOk;
}

tresult VST3Wrapper::setComponentHandler(IComponentHandler* handler)
{
    const tresult result = SingleComponentEffect::setComponentHandler(handler);
    offerHostRunLoop(handler);
    return result;
}

namespace {

const char* resultName(tresult result)
{
    switch (result) {
    case kNoInterface: return "kNoInterface";
    case kResultOk: return "kResultOk";
    case kResultFalse: return "kResultFalse";
    case kInvalidArgument: return "kInvalidArgument";
    case kNotImplemented: return "kNotImplemented";
    case kInternalError: return "kInternalError";
    case kNotInitialized: return "kNotInitialized";
    case kOutOfMemory: return "kOutOfMemory";
    default: return "an unknown result";
    }
}

} // namespace

// What each offer of a host object comes to (only while a core is open: its
// idle timer is what the host's timer serves):
//
// | offer                                   | done                         | log                        |
// |-----------------------------------------|------------------------------|----------------------------|
// | a run loop holds the timer already, or  | nothing more                 | nothing                    |
// | the object's run loop takes it          |                              |                            |
// | no Linux run loop (the usual case)      | waits for the next object    | nothing                    |
// | a run loop that refuses registerTimer   | waits for the next object    | an error naming the answer,|
// |                                         |                              | once until terminate       |
//
// Tests: LifecycleTest.AHostRunLoopThatRefusesTheTimerIsToldAndTheNextOneTakesIt,
// RealCoreTest.TheHostsRunLoopCarriesTheCoresIdleStep.
void VST3Wrapper::offerHostRunLoop(FUnknown* hostObject)
{
    if (mState < 1)
        return;
    const HostRunLoopTimer::Offer offer = mRunLoopTimer->offer(hostObject);
    if (offer.outcome != HostRunLoopTimer::Offer::Outcome::Refused || mRunLoopRefusalTold)
        return;
    mRunLoopRefusalTold = true;
    platform::log::Writef(platform::log::Channel::System, LOG_ERR,
                          "VST3 wrapper: the host's run loop refused the wrapper's timer (registerTimer answered %s, "
                          "%d): the core's idle does not run until another host object's run loop takes it",
                          resultName(offer.refusal), int(offer.refusal));
}

tresult VST3Wrapper::terminate()
{
    // A process call under way on the audio thread ends against the core it
    // began with; calls from now on find none and write silence.
    CAudioReaders::Rebuild outOfReach(mCoreUse, corePause);
    outOfReach.Emptied();
    if (mState == 2) {
        mCore->suspend();
        platform::log::LogIfRefused(SingleComponentEffect::setActive(false), "setActive");
        mState = 1;
    }
    if (mState != 1)
        return kResultOk;
    // What the audio thread left since the announcer's last tick.
    reportAudioThread(this);
    mAnnouncer.stop();
    mRunLoopTimer->stop();
    mRunLoopRefusalTold = false;
    mCore->close();
    mState = 0;
    delete mCore;
    mCore = nullptr;
    ++mCoreNumber;
    mEffect = nullptr;
    mStartingValues.clear();
    return SingleComponentEffect::terminate();
}

tresult VST3Wrapper::setActive(TBool state)
{
    if (state && mState == 1) {
        // Nothing is announced here: the host's values are the core's (the
        // defaults are the starting values), and an edit the host holds for
        // the next process call must not be overwritten by a read-back.
        mCore->resume();
        const tresult result = SingleComponentEffect::setActive(state);
        mState = 2;
        // On unless the host switched processing off before it deactivated
        // the plug-in: it calls no process until it switches it on again.
        if (!mProcessingOff.load())
            tellCoreSwitched(true);
        return result;
    }
    if (!state && mState == 2) {
        tellCoreSwitched(false);
        mCore->suspend();
        const tresult result = SingleComponentEffect::setActive(state);
        mState = 1;
        return result;
    }
    return kResultOk;
}

void VST3Wrapper::passKnobModeToEditor()
{
    if (AEffEditor* editor = mCore ? mCore->getEditor() : nullptr)
        editor->setKnobMode(mKnobMode);
}

bool VST3Wrapper::tellHost(void* wrapper, int32 flags)
{
    IComponentHandler* handler = static_cast<VST3Wrapper*>(wrapper)->getComponentHandler();
    if (!handler)
        return false;
    platform::log::LogIfRefused(handler->restartComponent(flags), "restartComponent");
    return true;
}

namespace {
// The count the log has not been told yet, told in one line (main thread).
void TellNew(uint64_t now, uint64_t& told, const char* what)
{
    if (now == told)
        return;
    platform::log::Writef(platform::log::Channel::System, LOG_ERR, "VST3 wrapper: %llu %s",
                          static_cast<unsigned long long>(now - told), what);
    told = now;
}
} // namespace

void VST3Wrapper::reportAudioThread(void* wrapper)
{
    auto& self = *static_cast<VST3Wrapper*>(wrapper);
    TellNew(self.mRefusedHostEvents.load(std::memory_order_relaxed), self.mRefusedHostEventsTold,
            "host events refused: a channel, key or value outside MIDI's would not reach the core as sent");
    TellNew(self.mSilentBlocks.load(std::memory_order_relaxed), self.mSilentBlocksTold,
            "process calls rendered as silence: before any set-up, longer than the set-up's largest block, or in "
            "64-bit samples");
    TellNew(self.mMovedEventsTold + self.mCoreEvents.TakeMoved(), self.mMovedEventsTold,
            "host events with an offset outside their block were moved into it");
    char dropped[160];
    std::snprintf(dropped, sizeof dropped,
                  "events dropped: a block brought more than the %d events, parameter changes and main-thread "
                  "values the core takes at once",
                  int(self.mEventList->capacity()));
    TellNew(self.mEventList->droppedWhenFull(), self.mDroppedEventsTold, dropped);
}

VstIntPtr VST3Wrapper::hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                    float opt)
{
    auto* wrapper = effect ? static_cast<VST3Wrapper*>(effect->user) : nullptr;
    switch (opcode) {
    case audioMasterVersion:
        return kHostVersion;
    case audioMasterGetNumAutomatableParameters:
        return kAutomatableParameters;
    case audioMasterGetVendorString:
        return ptr ? wrappers::HostVendorString(static_cast<char*>(ptr)) : 0;
    case audioMasterGetProductString: {
        if (!ptr)
            return 0;
        const VST3Wrapper* named = wrapper ? wrapper : tInitializing;
        copyText(named ? named->mHostName : "", static_cast<char*>(ptr), vst3wrapper::kProductStringSize);
        return 1;
    }
    case audioMasterGetVendorVersion:
        return wrappers::HostVendorVersion();
    case audioMasterVendorSpecific:
        if (index != kMaker)
            return 0;
        if (value == kAskVst3Wrapper)
            return 1;
        if (value == kPanelPartChanged && wrapper)
            wrapper->notifyPartChange();
        return 0;
    case audioMasterGetLanguage:
        return kLanguageEnglish;
    case audioMasterGetDirectory:
        return reinterpret_cast<VstIntPtr>(wrapperDirectory());
    default:
        break;
    }
    return wrapper ? wrapper->answerHost(opcode, index, value, ptr, opt) : 0;
}

VstIntPtr VST3Wrapper::answerHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode) {
    case audioMasterAutomate:
        // Each report is an edit: the core reports no value its host has (the
        // starting values, what the host set, was told or restored) and
        // nothing from inside the host's setState.
        platform::log::LogIfRefused(performEdit(ParamID(index), double(opt)), "performEdit");
        return 0;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(getTimeInfo(VstInt32(value)));
    case audioMasterIOChanged:
        restartComponent(kLatencyChanged);
        return 0;
    case audioMasterNeedIdle:
        needIdle();
        return 0;
    case audioMasterGetOutputLatency:
        return getOutputLatency();
    case audioMasterGetCurrentProcessLevel:
        return getCurrentProcessLevel();
    case audioMasterCanDo:
        return hostCanDo(static_cast<const char*>(ptr));
    case audioMasterUpdateDisplay:
        restartComponent(kParamTitlesChanged);
        return 1;
    case audioMasterBeginEdit:
        return beginEdit(ParamID(index)) == kResultOk ? 1 : 0;
    case audioMasterEndEdit:
        return endEdit(ParamID(index)) == kResultOk ? 1 : 0;
    default:
        return 0;
    }
}

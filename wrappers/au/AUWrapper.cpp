// The Audio Unit's life cycle with its core, and the host callback that
// answers the core's requests.
#include "wrappers/au/AUWrapper.h"

#include "platform/carbon/Gestalt.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFString.h"
#include "plugin/shell/VSTPlugIn.h"
#include "plugin/util/DebugLog.h"
#include "wrappers/au/AUWrapperExports.h"
#include "wrappers/au/AUWrapperIdentity.h"
#include "wrappers/common/CoreBundle.h"
#include "wrappers/common/FourCharCode.h"

#include <atomic>
#include <cstring>
#include "plugin/util/StepLog.h"

namespace {

// Counts every construction and never falls, whereas gOpenInstances is lowered again by the
// destructor.
std::atomic<int> gComponentCalls{0};
std::atomic<int> gOpenInstances{0};

// The process-wide answer buffer of the directory request.
char gDirectory[256];

// The constructor fills the effect's user field only after the core's factory has returned, so a
// callback with a null effect or an unset user field yields null here. Callers check for that
// before using the wrapper.
AUWrapper* WrapperOf(AEffect* effect)
{
    return effect ? static_cast<AUWrapper*>(effect->user) : nullptr;
}

bool HasQuickTime7()
{
    // Gestalt reports the QuickTime version with the major number in the top byte, so 0x07000000
    // passes and 0x06528000 does not. A failed query counts as no QuickTime 7.
    SInt32 version = 0;
    return Gestalt(wrappers::MakeFourCC("qtim"), &version) == noErr && version > 0x06FFFFFF;
}

// Answers the bundle's location as URL text, not a plain file path. The result points at the
// shared buffer, so the next request overwrites it. It is null when the bundle is not found and an
// empty string when the text does not fit in 256 bytes.
[[nodiscard]] const char* Directory()
{
    CFStringRef identifier = CFStringCreateWithCString(nullptr, wrappers::au::kBundleIdentifier, kCFStringEncodingUTF8);
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(identifier);
    CFRelease(identifier);
    CFURLRef url = bundle ? CFBundleCopyBundleURL(bundle) : nullptr;
    if (!url)
        return nullptr;
    CFStringRef text = CFURLGetString(url);
    if (!text || !CFStringGetCString(text, gDirectory, sizeof gDirectory, kCFStringEncodingUTF8))
        gDirectory[0] = 0;
    // CFURLGetString hands out a string the caller does not own, so the URL is released only after
    // the text has been copied.
    CFRelease(url);
    return gDirectory;
}

} // namespace

// Brings the unit up in stages: base elements, core, sample rate, scheduling mode, open, channel
// lists, resume. Without a core it returns early with mPlugIn null, a state that Reset and the
// destructor check for.
AUWrapper::AUWrapper(ComponentInstance instance) : MusicDeviceBase(instance, 1, 3, 1)
{
    OpenLog(136);
    debug("COMPONENT_ENTRY call #%d\n", ++gComponentCalls);
    debug("Number of open instances: %d\n", ++gOpenInstances);
    mHasQuickTime7 = HasQuickTime7();
    AUBase::CreateElements();

    if (wrappers::CreateCVSTPlugInExProc create = wrappers::FindCoreFactory())
        mPlugIn = create(AUWrapperVSTCallback, 0);
    mHostReportsTransport = HostReportsTransportState();

    Float64 rate = 0.0;
    UInt32 size = sizeof rate;
    Boolean writable = false;
    if (DispatchGetPropertyInfo(kAudioUnitProperty_SampleRate, kAudioUnitScope_Global, 0, size, writable) !=
        kAudioUnitErr_InvalidProperty) {
        debugIfRefused(DispatchGetProperty(kAudioUnitProperty_SampleRate, kAudioUnitScope_Global, 0, &rate), "DispatchGetProperty");
        mSampleRate = rate;
    }
    debug("Address of new VST-Plug-In instance: $%p\n", static_cast<void*>(mPlugIn));
    if (!mPlugIn)
        return;

    mEffect = mPlugIn->getAeffect();
    if (mEffect) {
        // Set before the calls below, because the core may call the host back from any of them and
        // WrapperOf finds this object through the field.
        mEffect->user = this;
        debug("Address of me is %p\n", static_cast<void*>(this));
    }
    mPlugIn->setSampleRate(float(mSampleRate));
    mPlugIn->setBlockSize(VstInt32(mBlockSize));

    // Dual scheduling: the wrapper's own answer leaves it off; the host
    // sets it through the property.
    mDualScheduling = false;
    UInt32 dual = 0;
    // The mode is switched on only by a nonzero value read back; a successful call that leaves 0
    // keeps it off.
    const OSStatus probe = GetProperty(kMusicDeviceProperty_DualSchedulingMode, kAudioUnitScope_Global, 0, &dual);
    if (probe == kAudioUnitErr_InvalidProperty)
        debug("Dual Scheduling mode is unsupported!\n");
    else if (dual != 0) {
        mDualScheduling = true;
        debug("Dual Scheduling mode seems to be supported\n");
    } else
        debug("The host recognizes the dual scheduling mode flag, but not dual scheduling mode.  Returned: %d\n",
              int(probe));
    // The core is told the scheduling mode before it is opened and resumed.
    mPlugIn->setRealtimeMidiEvents(mDualScheduling);
    mPlugIn->open();

    const VstInt32 inputs = mEffect ? mEffect->numInputs : 0;
    const VstInt32 outputs = mEffect ? mEffect->numOutputs : 0;
    // A negative count is treated as zero; converted straight to size_t it would ask for an
    // enormous vector.
    mInputs.assign(size_t(inputs > 0 ? inputs : 0), nullptr);
    mInputConnected.assign(size_t(inputs > 0 ? inputs : 0), true);
    mOutputs.assign(size_t(outputs > 0 ? outputs : 0), nullptr);
    for (VstInt32 i = 0; i < inputs; ++i)
        mPlugIn->inputConnected(i, true);
    for (VstInt32 i = 0; i < outputs; ++i)
        mPlugIn->outputConnected(i, true);
    // Repeats the element creation now that the core is open and the channel lists have their
    // sizes, and before the core starts running.
    CreateElements();
    mPlugIn->resume();
}

// The timer goes first so that it cannot fire into a wrapper being torn down. The core is then
// suspended, closed and deleted, the reverse of the open and resume in the constructor.
AUWrapper::~AUWrapper()
{
    if (mReportTimer)
        debugIfRefused(RemoveEventLoopTimer(mReportTimer), "RemoveEventLoopTimer");
    ReportAudioThread();
    if (mPlugIn) {
        mPlugIn->suspend();
        mPlugIn->close();
        debug("Address of destroyed VST-Plug-In instance: %p\n", static_cast<void*>(mPlugIn));
        delete mPlugIn;
        mPlugIn = nullptr;
    }
    --gOpenInstances;
}

OSStatus AUWrapper::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    // Suspending and resuming restarts the core before the base class does its own reset.
    if (mPlugIn) {
        mPlugIn->suspend();
        mPlugIn->resume();
    }
    ReportAudioThread();
    return MusicDeviceBase::Reset(scope, element);
}

// Answers in VST 2 process levels: 4 is offline, 2 the real-time audio thread, 1 the user thread.
// Offline is tested first, so an offline render reports 4 even while mIsRendering is set.
VstInt32 AUWrapper::CurrentProcessLevel() const
{
    if (mOfflineRender)
        return 4;
    return mIsRendering ? 2 : 1;
}

// Decides from the host application's bundle identifier and version. Anything unreadable or
// unlisted counts as reporting its transport; only the hosts named below, at or under the given
// version, answer false.
bool AUWrapper::HostReportsTransportState()
{
    CFBundleRef main = CFBundleGetMainBundle();
    CFStringRef identifier = main ? CFBundleGetIdentifier(main) : nullptr;
    CFTypeRef version = main ? CFBundleGetValueForInfoDictionaryKey(main, CFSTR("CFBundleVersion")) : nullptr;
    // The Info.plist value may be of another type, so it is checked before the cast to a string
    // further down.
    if (!identifier || !version || CFGetTypeID(version) != CFStringGetTypeID())
        return true;
    char id[256] = {};
    char text[256] = {};
    if (!CFStringGetCString(identifier, id, sizeof id, kCFStringEncodingUTF8) ||
        !CFStringGetCString(static_cast<CFStringRef>(version), text, sizeof text, kCFStringEncodingUTF8))
        return true;
    // Character by character over the reference's length; a shorter text's
    // missing characters compare smaller.
    const auto newer = [&](const char* reference) {
        const size_t length = std::strlen(reference);
        const size_t have = std::strlen(text);
        for (size_t i = 0; i < length; ++i) {
            const int mine = i < have ? static_cast<unsigned char>(text[i]) : -1;
            const int theirs = static_cast<unsigned char>(reference[i]);
            if (mine != theirs)
                return mine > theirs;
        }
        return false;
    };
    if (strcasecmp(id, "info.emagic.Logic") == 0 || strcasecmp(id, "de.emagic.Logic") == 0)
        return newer("6.4.4");
    if (strcasecmp(id, "com.apple.garageband") == 0)
        return newer("1.0");
    return true;
}

// ---- exports

extern "C" {

// The null text ends the table: the canDo search in the callback stops there, so new entries
// belong above it.
const HostCanDo gHostCanDos[] = {
    {"sendVstTimeInfo", 1},
    {"sendVstMidiEventFlagIsrealtime", 1},
    {"acceptIOChanges", 1},
    {nullptr, 0},
};

ComponentResult AUWrapperEntry(ComponentParameters* params, AUWrapper* object)
{
    return ComponentEntryPoint<AUWrapper>::Dispatch(params, object);
}

// The core's single way back to its host. Requests needing an instance test the wrapper for null
// and answer 0 without one; the vendor, product, version and capability answers do not depend on
// an instance.
VstIntPtr AUWrapperVSTCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                               float opt)
{
    AUWrapper* wrapper = WrapperOf(effect);
    switch (opcode) {
    case audioMasterAutomate:
        if (wrapper)
            wrapper->Automate(opt, AudioUnitParameterID(index));
        return 0;
    case audioMasterIdle:
    case audioMasterWantMidi:
        return 0;
    case audioMasterGetTime:
        return wrapper ? reinterpret_cast<VstIntPtr>(wrapper->TimeInfo()) : 0;
    case audioMasterGetNumAutomatableParameters:
        return 16384;
    // A change in the core's I/O is passed on as a latency change, which tells listeners to read
    // the latency again.
    case audioMasterIOChanged:
        if (wrapper)
            wrapper->PropertyChanged(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0);
        return 0;
    case audioMasterNeedIdle:
        if (wrapper)
            wrapper->NeedIdle();
        return 0;
    case audioMasterGetOutputLatency:
        return wrapper ? wrapper->GetOutputLatency() : 0;
    case audioMasterGetCurrentProcessLevel:
        return wrapper ? wrapper->CurrentProcessLevel() : 0;
    case audioMasterGetVendorString:
        return ptr ? getBundleVendorString(static_cast<char*>(ptr)) : 0;
    case audioMasterGetProductString:
        return ptr ? getBundleProductString(static_cast<char*>(ptr)) : 0;
    case audioMasterGetVendorVersion:
        return getBundleVendorVersion();
    // A capability that is not in the table answers 0, which in VST 2 means "don't know" rather
    // than a refusal.
    case audioMasterCanDo:
        if (ptr)
            for (const HostCanDo* entry = gHostCanDos; entry->text; ++entry)
                if (std::strcmp(entry->text, static_cast<const char*>(ptr)) == 0)
                    return entry->value;
        return 0;
    // In VST 2, language 1 is English.
    case audioMasterGetLanguage:
        return 1;
    case audioMasterGetDirectory:
        return reinterpret_cast<VstIntPtr>(Directory());
    case audioMasterUpdateDisplay:
        return wrapper && wrapper->updateDisplay() ? 1 : 0;
    case audioMasterBeginEdit:
        return wrapper ? wrapper->BeginGesture(AudioUnitParameterID(index)) : 0;
    case audioMasterEndEdit:
        return wrapper ? wrapper->EndGesture(AudioUnitParameterID(index)) : 0;
    // An unhandled opcode is logged and answered with 0; the cast only marks the otherwise unused
    // parameter as used.
    default:
        (void)value;
        debug("UNIMPLEMENTED HOST CALLBACK!!! IMPLEMENT ME!!!\n");
        return 0;
    }
}

int getBundleVendorString(char* text)
{
    return wrappers::HostVendorString(text);
}

int getBundleProductString(char* text)
{
    return wrappers::HostProductString(text);
}

int getBundleVendorVersion()
{
    return wrappers::HostVendorVersion();
}

const char* MyAUPropertyStr(AudioUnitPropertyID)
{
    return "";
}

// The release balances the create. The entry survives it only if the dictionary retains its
// values, so it must be made with the CFType value callbacks.
void AddNumToDictionary(CFMutableDictionaryRef dictionary, CFStringRef key, SInt32 value)
{
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    CFDictionarySetValue(dictionary, key, number);
    CFRelease(number);
}

} // extern "C"

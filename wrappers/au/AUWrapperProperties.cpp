// Properties, parameters, state, latency, stream formats and the
// notifications the wrapper sends for the core's automation.
#include "wrappers/au/AUWrapper.h"

#include "platform/audiounit/AudioUnitCalls.h"
#include "platform/carbon/Gestalt.h"
#include "platform/cocoa/NSAutoreleasePool.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFString.h"
#include "plugin/shell/VSTPlugIn.h"
#include "plugin/util/DebugLog.h"
#include "wrappers/au/AUWrapperExports.h"
#include "wrappers/au/AUWrapperIdentity.h"
#include "wrappers/common/FourCharCode.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include "plugin/util/StepLog.h"

namespace {

// The sizes of the texts the core writes (each call's own buffer: two
// threads asking at once each get their own answer).
constexpr size_t kParameterNameBytes = 1024;
constexpr size_t kParameterLabelBytes = 64;
constexpr size_t kDisplayTextBytes = 256;

// An autorelease pool for the lifetime of a scope.
class CAutoreleasePoolScope {
public:
    CAutoreleasePoolScope() : mPool(NSAutoreleasePool::alloc()->init()) {}
    ~CAutoreleasePoolScope() { mPool->release(); }
    CAutoreleasePoolScope(const CAutoreleasePoolScope&) = delete;
    CAutoreleasePoolScope& operator=(const CAutoreleasePoolScope&) = delete;

private:
    NSAutoreleasePool* mPool;
};

bool SystemHasCocoaViews()
{
    SInt32 major = 0, minor = 0;
    if (Gestalt(wrappers::MakeFourCC("sys1"), &major) != noErr || Gestalt(wrappers::MakeFourCC("sys2"), &minor) != noErr)
        return true;
    return major > 10 || (major == 10 && minor >= 5);
}

// Replaces every "/" and tab with ":".
void Colons(char* text)
{
    for (; *text; ++text)
        if (*text == '/' || *text == '\t')
            *text = ':';
}

void CopyName(char* to, const char* from, size_t limit)
{
    // As strncpy: the rest of the field zeroed.
    const size_t length = strnlen(from, limit);
    std::memmove(to, from, length);
    std::memset(to + length, 0, limit + 1 - length);
}

uint32_t BigEndian(uint32_t value)
{
    return __builtin_bswap32(value);
}

// The text cut to at most `limit` UTF-8 bytes at a character boundary.
void CutUtf8(char* text, size_t limit)
{
    size_t length = std::strlen(text);
    if (length <= limit)
        return;
    length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    text[length] = 0;
}

} // namespace

VstInt32 AUWrapper::NumParameters() const
{
    return mEffect ? mEffect->numParams : 0;
}

bool AUWrapper::IsParameter(AudioUnitParameterID id) const
{
    // Unsigned: an ID of 2^31 or more is no parameter (not a negative index).
    return id < UInt32(std::max<VstInt32>(NumParameters(), 0));
}

bool AUWrapper::HasFlag(VstInt32 flag) const
{
    return mEffect && (mEffect->flags & flag);
}

// ---- properties

OSStatus AUWrapper::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                    UInt32& outDataSize, Boolean& outWritable)
{
    const auto answer = [&](UInt32 size, bool writable, bool scopeOk = true) -> OSStatus {
        if (!scopeOk)
            return kAudioUnitErr_InvalidScope;
        outDataSize = size;
        outWritable = writable;
        return noErr;
    };
    const bool global = scope == kAudioUnitScope_Global;
    switch (id) {
    case kAudioUnitProperty_GetUIComponentList:
        return answer(20, false);
    case kAudioUnitProperty_BypassEffect:
    case kAudioUnitProperty_RenderQuality:
    case kAudioUnitProperty_OfflineRender:
    case kMusicDeviceProperty_DualSchedulingMode:
    case kAudioProperty_IOBufferSize:
        return answer(4, true, global);
    case kAudioUnitProperty_CocoaUI:
        if (SystemHasCocoaViews())
            return answer(sizeof(AudioUnitCocoaViewInfo), false);
        break;
    case kAudioUnitProperty_ParameterStringFromValue:
        return answer(sizeof(AudioUnitParameterStringFromValue), false, global);
    case kAudioUnitProperty_ParameterClumpName:
        return answer(sizeof(AudioUnitParameterNameInfo), false);
    case kAudioUnitProperty_PresentationLatency:
        if (scope == kAudioUnitScope_Output || scope == kAudioUnitScope_Input)
            return answer(sizeof(Float64), true);
        break;
    case kAudioProperty_PlugInObject:
        return answer(sizeof(void*), false);
    case kAudioProperty_ClientPointer:
        return answer(sizeof(void*), true);
    case kAudioProperty_ClientPointerSet:
        return answer(4, true);
    case kAudioProperty_CocoaEditor:
        return answer(1, true);
    case kAudioProperty_PartSelect:
        return answer(sizeof mPartValues, true, scope == kAudioUnitScope_Group);
    default:
        break;
    }
    return MusicDeviceBase::GetPropertyInfo(id, scope, element, outDataSize, outWritable);
}

OSStatus AUWrapper::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData)
{
    switch (id) {
    case kAudioUnitProperty_BypassEffect:
        *static_cast<UInt32*>(outData) = mBypass;
        return noErr;
    case kAudioUnitProperty_RenderQuality:
        *static_cast<UInt32*>(outData) = mRenderQuality;
        return noErr;
    case kAudioUnitProperty_OfflineRender:
        *static_cast<UInt32*>(outData) = mOfflineRender;
        return noErr;
    case kAudioUnitProperty_CocoaUI: {
        if (!SystemHasCocoaViews())
            break;
        CAutoreleasePoolScope pool;
        CFStringRef identifier =
            CFStringCreateWithCString(nullptr, wrappers::au::kBundleIdentifier, kCFStringEncodingUTF8);
        CFBundleRef bundle = CFBundleGetBundleWithIdentifier(identifier);
        CFRelease(identifier);
        auto* info = static_cast<AudioUnitCocoaViewInfo*>(outData);
        info->mCocoaAUViewBundleLocation = bundle ? CFBundleCopyBundleURL(bundle) : nullptr;
        info->mCocoaAUViewClass[0] =
            CFStringCreateWithCString(nullptr, wrappers::au::kViewFactoryClass, kCFStringEncodingUTF8);
        return noErr;
    }
    case kAudioUnitProperty_ParameterStringFromValue: {
        auto* request = static_cast<AudioUnitParameterStringFromValue*>(outData);
        if (!IsParameter(request->inParamID) || !request->inValue)
            return kAudioUnitErr_InvalidParameter;
        char text[kDisplayTextBytes] = {};
        if (mPlugIn)
            mPlugIn->getParameterDisplayForValue(VstInt32(request->inParamID), text, *request->inValue);
        text[sizeof text - 1] = 0;
        request->outString = CFStringCreateWithCString(nullptr, text, kCFStringEncodingISOLatin1);
        return noErr;
    }
    case kAudioUnitProperty_ParameterClumpName: {
        auto* request = static_cast<AudioUnitParameterNameInfo*>(outData);
        std::lock_guard<platform::Mutex> hold(mClumpNamesLock);
        auto it = mClumpNames.find(request->inID);
        if (it == mClumpNames.end())
            return kAudioUnitErr_InvalidPropertyValue;
        request->outName = CFStringCreateWithCString(nullptr, it->second.c_str(), kCFStringEncodingISOLatin1);
        return noErr;
    }
    case kMusicDeviceProperty_DualSchedulingMode:
        return noErr; // answered without a value
    case kAudioProperty_Unnamed9000:
        *static_cast<UInt32*>(outData) = 0;
        return noErr;
    case kAudioProperty_PlugInObject:
        *static_cast<CVSTPlugIn**>(outData) = mPlugIn;
        return noErr;
    case kAudioProperty_ClientPointer:
        *static_cast<void**>(outData) = mClientPointer;
        return noErr;
    case kAudioProperty_ClientPointerSet:
        *static_cast<UInt32*>(outData) = mClientPointer ? 1 : 0;
        return noErr;
    case kAudioProperty_PartSelect:
        if (scope != kAudioUnitScope_Group)
            return kAudioUnitErr_InvalidScope;
        if (element >= 16)
            return kAudioUnitErr_InvalidElement;
        *static_cast<SInt32*>(outData) = mPartValues[element];
        return noErr;
    default:
        break;
    }
    return MusicDeviceBase::GetProperty(id, scope, element, outData);
}

OSStatus AUWrapper::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                const void* inData, UInt32 inDataSize)
{
    debug("AudioUnit::SetProperty '%s'\n", MyAUPropertyStr(id));
    bool handled = false;
    const OSStatus result = WriteProperty(id, scope, element, inData, inDataSize, handled);
    return handled ? result : MusicDeviceBase::SetProperty(id, scope, element, inData, inDataSize);
}

OSStatus AUWrapper::WriteProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                  const void* data, UInt32 size, bool& handled)
{
    handled = true;
    const bool global = scope == kAudioUnitScope_Global;
    const auto value32 = [&](UInt32& out) {
        if (!data || size < sizeof(UInt32))
            return false;
        std::memcpy(&out, data, sizeof out);
        return true;
    };
    UInt32 value = 0;
    // A global 32-bit setting: the scope checked, then the value read.
    const auto globalValue32 = [&]() -> OSStatus {
        if (!global)
            return kAudioUnitErr_InvalidScope;
        return value32(value) ? OSStatus(noErr) : OSStatus(kAudioUnitErr_InvalidPropertyValue);
    };
    switch (id) {
    case kAudioUnitProperty_SupportedNumChannels:
        return scope == kAudioUnitScope_Output ? OSStatus(kAudioUnitErr_PropertyNotWritable) : OSStatus(noErr);
    case kAudioUnitProperty_GetUIComponentList:
        return kAudioUnitErr_PropertyNotWritable;
    case kAudioUnitProperty_BypassEffect:
        if (OSStatus status = globalValue32(); status != noErr)
            return status;
        mBypass = value;
        if (mPlugIn)
            mPlugIn->setBypass(value != 0);
        return noErr;
    case kAudioUnitProperty_RenderQuality:
        if (OSStatus status = globalValue32(); status != noErr)
            return status;
        mRenderQuality = value;
        return noErr;
    case kAudioUnitProperty_OfflineRender:
        if (OSStatus status = globalValue32(); status != noErr)
            return status;
        mOfflineRender = value;
        debug("AudioUnit Offline Rendering\n");
        return noErr;
    case kAudioUnitProperty_PresentationLatency:
        if (scope == kAudioUnitScope_Output) {
            if (element >= 3)
                return kAudioUnitErr_InvalidElement;
            if (!data || size < sizeof(Float64))
                return kAudioUnitErr_InvalidPropertyValue;
            std::memcpy(&mPresentationLatency[element], data, sizeof(Float64));
            return noErr;
        }
        if (scope == kAudioUnitScope_Input) {
            debug("AudioUnit: presentation latency of input %u\n", unsigned(element));
            handled = false;
            return noErr;
        }
        return kAudioUnitErr_InvalidScope;
    case kMusicDeviceProperty_DualSchedulingMode:
        if (OSStatus status = globalValue32(); status != noErr)
            return status;
        mDualScheduling = value == 1;
        if (mPlugIn)
            mPlugIn->setRealtimeMidiEvents(mDualScheduling);
        return noErr;
    case kAudioProperty_ClientPointer:
        mClientPointer = const_cast<void*>(data);
        return noErr;
    case kAudioProperty_ClientPointerSet:
        if (!value32(value))
            return kAudioUnitErr_InvalidPropertyValue;
        if (value == 0)
            mClientPointer = nullptr;
        return noErr;
    case kAudioProperty_CocoaEditor:
        if (!data || size < 1)
            return kAudioUnitErr_InvalidPropertyValue;
        if (mPlugIn)
            mPlugIn->setCocoaEditor(*static_cast<const UInt8*>(data));
        return noErr;
    case kAudioProperty_IOBufferSize: {
        if (OSStatus status = globalValue32(); status != noErr)
            return status;
        int32_t copy = int32_t(value);
        debug("kAudioProperty_IOBufferSize: %d\n", copy);
        if (mPlugIn)
            mPlugIn->vendorSpecific(wrappers::MakeFourCC("mrvx"), wrappers::MakeFourCC("iosz"), &copy, 0.0f);
        return noErr;
    }
    case kAudioProperty_PartSelect:
        if (scope != kAudioUnitScope_Group)
            return kAudioUnitErr_InvalidScope;
        if (element >= 16)
            return kAudioUnitErr_InvalidElement;
        if (!value32(value))
            return kAudioUnitErr_InvalidPropertyValue;
        mPartValues[element] = SInt32(value);
        if (value == 1) {
            if (mPlugIn)
                mPlugIn->setPanelPart(VstInt32(element));
            return noErr;
        }
        handled = false;
        return noErr;
    default:
        handled = false;
        return noErr;
    }
}

// ---- parameters
//
// What the parameter and state entries verify before they answer noErr
// (anything else answers the failure named, having changed nothing), and
// the test of each row (Parameters, State on the test core; DamagedState and
// RealCore on the real one):
//
// | entry                          | noErr only when                                        | else | test |
// |--------------------------------|--------------------------------------------------------|------|------|
// | GetParameterInfo, property 33  | the ID names a core parameter (unsigned: 2^31 and on   | kAudioUnitErr_InvalidParameter | DescriptionsFollowTheCoresProperties, ValuesGoStraightToTheCore |
// |                                | are none), a core is there (33: a value given)         |      |      |
// | GetParameter, SetParameter     | the ID names a core parameter (global scope, element 0)| kAudioUnitErr_InvalidPropertyValue | ValuesGoStraightToTheCore |
// | SaveState                      | initialised, a core, a state from it                   | -10867, -1 | ClassInfoRoundTripWithTheCoresChunk, ASavedStateRestoresToTheSameState |
// | RestoreState                   | initialised, a core, a dictionary whose data the core  | -10867, -10851, -1 | AStateCutOrDamagedAtAnyItemBoundaryIsRefusedWholeAndChangesNothing, |
// |                                | took whole (answered its size) or a table that fits;   |      | AStateTheCoreRefusesIsAnsweredSoAndItsNameIsNotApplied, ShortOrInconsistentTablesAreRefused |
// |                                | only then the name is applied                          |      |      |

OSStatus AUWrapper::GetParameterList(AudioUnitScope scope, AudioUnitParameterID* outList, UInt32& outCount)
{
    if (scope != kAudioUnitScope_Global)
        return MusicDeviceBase::GetParameterList(scope, outList, outCount);
    outCount = UInt32(std::max<VstInt32>(NumParameters(), 0));
    if (outList)
        for (UInt32 i = 0; i < outCount; ++i)
            outList[i] = i;
    return noErr;
}

OSStatus AUWrapper::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info)
{
    if (scope != kAudioUnitScope_Global)
        return MusicDeviceBase::GetParameterInfo(scope, id, info);
    if (!IsParameter(id) || !mPlugIn)
        return kAudioUnitErr_InvalidParameter;
    const VstInt32 index = VstInt32(id);
    VstParameterProperties properties{};
    char name[kParameterNameBytes] = "-";
    std::memset(&info, 0, sizeof info);
    if (mPlugIn->getParameterProperties(index, &properties)) {
        info.flags = 0;
        CopyName(name, properties.label, 51);
        info.unit = (properties.flags & kVstParameterIsSwitch) ? kAudioUnitParameterUnit_Boolean
                                                               : kAudioUnitParameterUnit_Generic;
        if (properties.flags & kVstParameterUsesIntegerMinMax) {
            info.minValue = float(properties.minInteger);
            info.maxValue = float(properties.maxInteger);
        } else {
            info.minValue = 0.0f;
            info.maxValue = 1.0f;
        }
        info.defaultValue = 0.0f;
        const float range = info.maxValue - info.minValue;
        bool high;
        if (properties.flags & kVstParameterUsesFloatStep)
            high = range / properties.smallStepFloat > 100.0f;
        else if (properties.flags & kVstParameterUsesIntStep)
            high = properties.stepInteger != 0 && range / float(properties.stepInteger) > 100.0f;
        else
            high = info.maxValue <= 1.0f || range > 100.0f;
        if (high)
            info.flags |= kAudioUnitParameterFlag_IsHighResolution;
        if (!mPlugIn->canParameterBeAutomated(index)) {
            std::strcpy(name, "(free)");
            info.flags = 0;
        } else {
            info.flags |= kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
            info.clumpID = UInt32(SInt32(properties.category));
            if (properties.category > 0) {
                info.flags |= kAudioUnitParameterFlag_HasClump;
                char clumpName[sizeof properties.categoryLabel + 1] = {};
                std::memcpy(clumpName, properties.categoryLabel, sizeof properties.categoryLabel);
                std::lock_guard<platform::Mutex> hold(mClumpNamesLock);
                mClumpNames.emplace(info.clumpID, clumpName);
            }
            const size_t labelLength = strnlen(properties.categoryLabel, sizeof properties.categoryLabel);
            if (labelLength > 0 && std::strncmp(name, properties.categoryLabel, labelLength) == 0) {
                const size_t skip = std::min(std::strlen(name), labelLength + 1);
                std::memmove(name, name + skip, std::strlen(name + skip) + 1);
            }
            Colons(name);
        }
        CopyName(info.name, name, 51);
    } else {
        info.unit = kAudioUnitParameterUnit_Generic;
        info.minValue = 0.0f;
        info.maxValue = 1.0f;
        if (!mPlugIn->canParameterBeAutomated(index)) {
            std::strcpy(name, "(free)");
            info.flags = 0;
        } else {
            char coreName[256] = {};
            mPlugIn->getParameterName(index, coreName);
            CopyName(name, coreName, sizeof name - 1);
            info.flags = 0xC0900000;
            Colons(name);
            const char* colon = std::strchr(name, ':');
            if (std::strncmp(name, "Global", 6) == 0) {
                info.clumpID = 0;
            } else if (std::strncmp(name, "Part ", 5) == 0) {
                info.clumpID = UInt32(std::atoi(name + 5));
                if (info.clumpID == 0)
                    debug("Clump ID not parsed correctly: %s / %d, name: %s\n", name + 5, 0, name);
            } else {
                colon = nullptr;
                info.clumpID = 0;
            }
            if (colon)
                std::memmove(name, colon + 1, std::strlen(colon + 1) + 1);
        }
        CopyName(info.name, name, 51);
    }
    if (name[0] == 0) {
        info.unitName = nullptr;
        info.cfNameString = nullptr;
        return noErr;
    }
    char label[kParameterLabelBytes] = {};
    mPlugIn->getParameterLabel(index, label);
    label[sizeof label - 1] = 0;
    if (label[0])
        info.unit = kAudioUnitParameterUnit_CustomUnit;
    info.unitName = CFStringCreateWithCString(nullptr, label, kCFStringEncodingISOLatin1);
    info.cfNameString = CFStringCreateWithCString(nullptr, info.name, kCFStringEncodingISOLatin1);
    info.flags |= kAudioUnitParameterFlag_HasCFNameString | kAudioUnitParameterFlag_ValuesHaveStrings |
                  kAudioUnitParameterFlag_CFNameRelease;
    return noErr;
}

AudioUnitParameterValue AUWrapper::GetVSTParameter(AudioUnitParameterID id)
{
    return mPlugIn ? mPlugIn->getParameter(VstInt32(id)) : 0.0f;
}

void AUWrapper::SetVSTParameter(AudioUnitParameterID id, AudioUnitParameterValue value)
{
    if (mPlugIn)
        mPlugIn->setParameter(VstInt32(id), value);
}

OSStatus AUWrapper::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                 AudioUnitParameterValue& outValue)
{
    if (scope != kAudioUnitScope_Global || element != 0)
        return MusicDeviceBase::GetParameter(id, scope, element, outValue);
    if (!IsParameter(id))
        return kAudioUnitErr_InvalidPropertyValue;
    outValue = GetVSTParameter(id);
    return noErr;
}

OSStatus AUWrapper::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                 AudioUnitParameterValue value, UInt32 bufferOffset)
{
    if (scope != kAudioUnitScope_Global || element != 0)
        return MusicDeviceBase::SetParameter(id, scope, element, value, bufferOffset);
    if (!IsParameter(id))
        return kAudioUnitErr_InvalidPropertyValue;
    SetVSTParameter(id, value);
    return noErr;
}

// ---- state

CFDataRef AUWrapper::CopyTableState()
{
    const VstInt32 programs = mEffect->numPrograms;
    const VstInt32 parameters = mEffect->numParams;
    std::vector<uint32_t> words(3 + size_t(std::max(programs, 0)) * size_t(parameters));
    const VstInt32 current = mPlugIn->getProgram();
    words[0] = BigEndian(uint32_t(programs));
    words[1] = BigEndian(uint32_t(parameters));
    words[2] = BigEndian(uint32_t(current));
    size_t at = 3;
    for (VstInt32 program = 0; program < programs; ++program) {
        mPlugIn->setProgram(program);
        for (VstInt32 i = 0; i < parameters; ++i) {
            const float value = mPlugIn->getParameter(i);
            uint32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            words[at++] = BigEndian(bits);
        }
    }
    mPlugIn->setProgram(current);
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(words.data()), CFIndex(words.size() * 4));
}

// ---- the saved state
//
// The host saves, restores and asks for texts on any of its threads, several
// at once, while its audio thread renders. What one of them reads is never
// freed or rewritten under it (the rule of wrappers/common/CoreChunk.h):
//   shared object          written by               read by                 kept apart by                 test
//   the core's saved       each save (the core      the save's copy          the core's copy lock: the     RealCore.ASaveCopiesItsWholeStateWhileTheHostSavesAgainAsItMakesTheData,
//   block                  replaces and frees its                            call and the copy under it;   RealCore.EverySaveIsAStateWholeAcrossSavesAndLoadsOnTwoThreads
//                          last block)                                       the data object made from
//                                                                            the copy, outside it
//   the core's suspend     a table save, a restore  the render (a suspended  the state lock (one bracket   State.ARenderDuringASaveOrABlockSizeChangeIsTheCores
//   bracket (a parameter   (the host's suspend      core renders silence)    at a time); a chunk save and
//   table's program walk)  left to the restore's                             a block-size change while
//                          owner)                                            initialised do not suspend
//   the core's program     a restore (its name,     a save (its name beside  the state lock: a restore     State.ASaveBesideARestoreGetsOneStatesDataAndName,
//   name                   after its data)          its data)                sets data and name under it,  CoreProgramName.AReadBesideASetNeverReadsTheNameItReplaces
//                                                                            a save copies both under it;  (plugin/core)
//                                                                            the core copies the name
//                                                                            under its own lock and frees
//                                                                            a replaced one after it
//   texts of parameter     each request             the same request         each request's own buffers    Parameters.TwoThreadsAskingForTextsGetTheirOwn
//   names, labels, values
//   clump names            parameter descriptions   the clump-name request   their lock                    Parameters.ClumpNamesAskedWhileTheParametersAreDescribed
//   a slot's read-back     the host's value while   the host's read while    one atomic word; a waiting    RestoreWhilePlayingTest.ANaNTheHostSetWhileTheModelWasBusyIsNotReadBackEverAfter
//   (plugin/model)         the model is busy, its   the model is busy        value ends when its bits      (plugin/remote)
//                          application                                       are applied (a NaN too)
//
// A chunk save does not suspend the core: the core's save runs beside its
// processing (its model's gate), and a suspended core renders nothing (the
// host's blocks meanwhile kept whatever their buffers held). A table save
// walks the programs (setProgram), which the render must not hear: it
// suspends the core, under the state lock.

OSStatus AUWrapper::SaveState(CFPropertyListRef* outData)
{
    if (!outData)
        return kAudioUnitErr_InvalidParameter;
    if (!IsInitialized())
        return kAudioUnitErr_Uninitialized;
    if (!mPlugIn || !mEffect)
        return kAudioUnitErr_Uninitialized; // no core: no state
    CFDataRef data = nullptr;
    // The state's data and its name, from one state: no restore between
    // them. The data object is made after the lock (the host's allocator
    // may call back into the unit).
    char name[255] = {};
    if (HasFlag(effFlagsProgramChunks)) {
        std::vector<uint8_t> bytes;
        {
            std::lock_guard<platform::Mutex> whole(mStateLock);
            bytes = mChunk.Copy([this](void** chunk) { return mPlugIn->getChunk(chunk, false); });
            mPlugIn->getProgramName(name);
        }
        if (!bytes.empty())
            data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
    } else {
        if (mEffect->numParams <= 0)
            return noErr;
        std::lock_guard<platform::Mutex> bracket(mStateLock);
        mPlugIn->suspend();
        data = CopyTableState();
        mPlugIn->resume();
        mPlugIn->getProgramName(name);
    }
    name[sizeof name - 1] = 0;
    if (!data) {
        *outData = nullptr;
        return -1;
    }
    ComponentDescription description{};
    if (const OSStatus result = GetComponentDescription(description)) {
        CFRelease(data);
        return result;
    }
    CFMutableDictionaryRef dictionary =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    AddNumToDictionary(dictionary, CFSTR("version"), 0);
    AddNumToDictionary(dictionary, CFSTR("type"), SInt32(description.componentType));
    AddNumToDictionary(dictionary, CFSTR("subtype"), SInt32(description.componentSubType));
    AddNumToDictionary(dictionary, CFSTR("manufacturer"), SInt32(description.componentManufacturer));
    CFDictionarySetValue(dictionary, CFSTR("data"), data);
    CFRelease(data);
    if (CFStringRef text = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8)) {
        CFDictionarySetValue(dictionary, CFSTR("name"), text);
        CFRelease(text);
    }
    *outData = dictionary;
    return noErr;
}

OSStatus AUWrapper::RestoreTableState(const UInt8* bytes, CFIndex length)
{
    // The stored counts must agree with the data's length and the core's.
    if (length < 12)
        return kAudioUnitErr_InvalidPropertyValue;
    uint32_t header[3];
    std::memcpy(header, bytes, sizeof header);
    const int32_t programs = int32_t(BigEndian(header[0]));
    const int32_t parameters = int32_t(BigEndian(header[1]));
    const int32_t current = int32_t(BigEndian(header[2]));
    if (programs < 0 || parameters < 0 || programs > mEffect->numPrograms || parameters != mEffect->numParams ||
        (length - 12) / 4 != CFIndex(programs) * CFIndex(parameters) || (length - 12) % 4 != 0) {
        debug("ERROR: stored parameter table (%d programs, %d parameters, %ld bytes) does not fit the core\n",
              programs, parameters, long(length));
        return kAudioUnitErr_InvalidPropertyValue;
    }
    mPlugIn->suspend();
    const UInt8* at = bytes + 12;
    for (int32_t program = 0; program < programs; ++program) {
        mPlugIn->setProgram(program);
        for (int32_t i = 0; i < parameters; ++i, at += 4) {
            uint32_t bits;
            std::memcpy(&bits, at, sizeof bits);
            bits = BigEndian(bits);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            mPlugIn->setParameter(i, value);
        }
    }
    mPlugIn->setProgram(current);
    mPlugIn->resume();
    return noErr;
}

OSStatus AUWrapper::RestoreState(CFPropertyListRef data)
{
    if (!data)
        return kAudioUnitErr_InvalidParameter;
    if (!IsInitialized())
        return kAudioUnitErr_Uninitialized;
    if (!mPlugIn || !mEffect)
        return kAudioUnitErr_Uninitialized; // no core: no state
    if (CFGetTypeID(data) != CFDictionaryGetTypeID())
        return kAudioUnitErr_InvalidPropertyValue;
    const auto dictionary = static_cast<CFDictionaryRef>(data);
    // The name goes to the core with the data, under the state lock: a save
    // beside this restore copies both before it or both after it.
    char text[32] = {};
    const void* name = CFDictionaryGetValue(dictionary, CFSTR("name"));
    bool named = false;
    if (name && CFGetTypeID(name) == CFStringGetTypeID()) {
        char whole[1024] = {};
        if (CFStringGetCString(static_cast<CFStringRef>(name), whole, sizeof whole, kCFStringEncodingUTF8)) {
            CutUtf8(whole, 31);
            std::memcpy(text, whole, std::strlen(whole));
            named = true;
        }
    }
    std::lock_guard<platform::Mutex> bracket(mStateLock); // one suspend bracket at a time
    if (const void* stored = CFDictionaryGetValue(dictionary, CFSTR("data"))) {
        if (CFGetTypeID(stored) != CFDataGetTypeID())
            return -1;
        const auto bytes = static_cast<CFDataRef>(stored);
        const CFIndex length = CFDataGetLength(bytes);
        if (length > 0) {
            if (HasFlag(effFlagsProgramChunks)) {
                // The core takes the state whole or not at all and answers its
                // size when it did; a refused state leaves the name too.
                mPlugIn->suspend();
                const VstInt32 taken =
                    length <= CFIndex(INT32_MAX)
                        ? mPlugIn->setChunk(const_cast<UInt8*>(CFDataGetBytePtr(bytes)), VstInt32(length), false)
                        : 0;
                mPlugIn->resume();
                if (taken != length) {
                    debug("ERROR: AudioUnit::RestoreState: the core refused a state of %ld bytes; nothing restored\n",
                          long(length));
                    return kAudioUnitErr_InvalidPropertyValue;
                }
            } else if (const OSStatus result = RestoreTableState(CFDataGetBytePtr(bytes), length)) {
                return result;
            }
        }
    }
    if (named)
        mPlugIn->setProgramName(text);
    return noErr;
}

// ---- latency and formats

Float64 AUWrapper::GetLatency()
{
    const Float64 latency = mEffect ? Float64(mEffect->initialDelay) / mSampleRate : 0.0;
    debug("AudioUnit::GetLatency returns %5.5f\n", latency);
    return latency;
}

Float64 AUWrapper::GetTailTime()
{
    return mPlugIn ? Float64(mPlugIn->getGetTailSize()) / mSampleRate : 0.0;
}

VstInt32 AUWrapper::GetOutputLatency()
{
    double largest = 0.0;
    for (double latency : mPresentationLatency)
        largest = std::max(largest, latency);
    mOutputLatency = VstInt32(largest * mSampleRate);
    return mOutputLatency;
}

bool AUWrapper::StreamFormatWritable(AudioUnitScope, AudioUnitElement)
{
    return !IsInitialized();
}

UInt32 AUWrapper::SupportedNumChannels(const AUChannelInfo** outInfo)
{
    if (outInfo)
        *outInfo = &mChannelInfo;
    return 1;
}

bool AUWrapper::ValidFormat(AudioUnitScope scope, AudioUnitElement, const AudioStreamBasicDescription& format)
{
    if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
        return false;
    return format.mChannelsPerFrame == 2;
}

OSStatus AUWrapper::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                       const AudioStreamBasicDescription& oldFormat,
                                       const AudioStreamBasicDescription& newFormat)
{
    if (newFormat.mSampleRate != oldFormat.mSampleRate) {
        mSampleRate = newFormat.mSampleRate;
        debug("AudioUnit::ChangeStreamFormat SampleRate %5.2f\n", mSampleRate);
        if (mPlugIn)
            mPlugIn->setSampleRate(float(mSampleRate));
    }
    return MusicDeviceBase::ChangeStreamFormat(scope, element, oldFormat, newFormat);
}

OSStatus AUWrapper::SetBusCount(AudioUnitScope scope, UInt32 count)
{
    if ((scope == kAudioUnitScope_Input && count != 1) ||
        (scope == kAudioUnitScope_Output && count != 1 && count != 3))
        return kAudioUnitErr_InvalidPropertyValue;
    return MusicDeviceBase::SetBusCount(scope, count);
}

OSStatus AUWrapper::SetConnection(const AudioUnitConnection& connection)
{
    if (connection.destInputNumber < 2 && connection.destInputNumber < mInputConnected.size()) {
        const bool connected = connection.sourceAudioUnit != nullptr;
        mInputConnected[connection.destInputNumber] = connected;
        if (mPlugIn)
            mPlugIn->inputConnected(VstInt32(connection.destInputNumber), connected);
    }
    return MusicDeviceBase::SetConnection(connection);
}

void AUWrapper::SetMaxFramesPerSlice(UInt32 frames)
{
    MusicDeviceBase::SetMaxFramesPerSlice(frames);
    if (!mPlugIn)
        return;
    // Initialised, the unit may be rendering on the audio thread: the core
    // takes the new size running (its device link rebuilds its buffers after
    // the blocks under way), where a suspended core rendered nothing.
    if (IsInitialized()) {
        mPlugIn->setBlockSize(VstInt32(frames));
        return;
    }
    std::lock_guard<platform::Mutex> bracket(mStateLock);
    mPlugIn->suspend();
    mPlugIn->setBlockSize(VstInt32(frames));
    mPlugIn->resume();
}

void AUWrapper::ConfigureElements(AudioUnitScope scope, int channels, bool input)
{
    AUScope& elements = GetScope(scope);
    UInt32 element = 0;
    int pending = 0; // stereo channels already given to the current element
    for (int channel = 0; channel < channels; ++channel) {
        AUElement* current = elements.GetElement(element);
        if (!current) {
            debug("AudioUnit: no element %u for channel %d\n", unsigned(element), channel);
            return;
        }
        VstPinProperties pin{};
        const bool described = input ? mPlugIn->getInputPinProperties(channel, &pin)
                                     : mPlugIn->getOutputProperties(channel, &pin);
        AudioStreamBasicDescription format = current->GetStreamFormat();
        if (described && !(pin.flags & kVstPinIsStereo)) {
            current->SetStreamFormat(CanonicalFormat(format.mSampleRate, 1));
            ++element;
            pending = 0;
            continue;
        }
        current->SetStreamFormat(CanonicalFormat(format.mSampleRate, 2));
        if (++pending == 2) {
            ++element;
            pending = 0;
        }
    }
}

void AUWrapper::CreateElements()
{
    AUBase::CreateElements();
    if (!mPlugIn)
        return;
    ConfigureElements(kAudioUnitScope_Input, 2, true);
    ConfigureElements(kAudioUnitScope_Output, 6, false);
}

// ---- notifications

OSStatus AUWrapper::NotifyParameter(UInt32 eventType, AudioUnitParameterID id)
{
    AudioUnitEvent event{};
    event.mEventType = eventType;
    event.mArgument.mParameter = {GetComponentInstance(), id, kAudioUnitScope_Global, 0};
    const OSStatus status = AUEventListenerNotify(nullptr, nullptr, &event);
    debugIfRefused(status, "AUEventListenerNotify");
    return status;
}

OSStatus AUWrapper::SendPropertyEvent(AudioUnitPropertyID id, AudioUnitElement element)
{
    AudioUnitEvent event{};
    event.mEventType = kAudioUnitEvent_PropertyChange;
    event.mArgument.mProperty = {GetComponentInstance(), id, kAudioUnitScope_Global, element};
    const OSStatus status = AUEventListenerNotify(nullptr, nullptr, &event);
    debugIfRefused(status, "AUEventListenerNotify");
    return status;
}

void AUWrapper::Automate(float value, AudioUnitParameterID id)
{
    if (mHasQuickTime7) {
        // The core's automate request has no answer to give (0 either way);
        // a refusal is logged inside.
        (void)NotifyParameter(kAudioUnitEvent_ParameterValueChange, id);
        return;
    }
    const AudioUnitParameter parameter{GetComponentInstance(), id, kAudioUnitScope_Global, 0};
    debugIfRefused(AUParameterSet(nullptr, nullptr, &parameter, value, 0), "AUParameterSet");
}

VstIntPtr AUWrapper::BeginGesture(AudioUnitParameterID id)
{
    return Gesture(kAudioUnitEvent_BeginParameterChangeGesture, id);
}

VstIntPtr AUWrapper::EndGesture(AudioUnitParameterID id)
{
    return Gesture(kAudioUnitEvent_EndParameterChangeGesture, id);
}

// With QuickTime 7 the gesture is an event of its own; before it, listeners
// are only told that the parameter is touched. The core's begin or end edit
// is answered 1 only when the listeners were told (nothing in the core acts
// on a 0 but the answer itself; the host callback passes it on):
//
// | path        | notification                      | answer | test                                          |
// |-------------|-----------------------------------|--------|-----------------------------------------------|
// | QuickTime 7 | AUEventListenerNotify, noErr      | 1      | AutomationNotificationsWithQuickTime7         |
// | QuickTime 7 | AUEventListenerNotify, refused    | 0      | AGestureTheListenersWereNotToldOfIsAnsweredSo |
// | before 7    | AUParameterListenerNotify, noErr  | 1      | AutomationNotificationsWithoutQuickTime7      |
// | before 7    | AUParameterListenerNotify, refused | 0     | AGestureTheListenersWereNotToldOfIsAnsweredSo |
//
// A refusal is logged ("<call> refused (<status>)").
VstIntPtr AUWrapper::Gesture(UInt32 eventType, AudioUnitParameterID id)
{
    OSStatus status = noErr;
    if (mHasQuickTime7) {
        status = NotifyParameter(eventType, id);
    } else {
        const AudioUnitParameter parameter{GetComponentInstance(), id, kAudioUnitScope_Global, 0};
        status = AUParameterListenerNotify(nullptr, nullptr, &parameter);
        debugIfRefused(status, "AUParameterListenerNotify");
    }
    return status == noErr ? 1 : 0;
}

// The core's display update (audioMasterUpdateDisplay) is answered 1 only
// when the listeners were told: every property event reached them. A
// refused one is logged and the rest are still sent (the core logs a 0;
// its next display update tells them again):
//
// | the property events                    | answer | test                                                |
// |----------------------------------------|--------|-----------------------------------------------------|
// | every one taken (noErr)                | 1      | MidiRender.UpdateDisplayNotifiesTheParameters |
// | one refused (a unit not open, ...)     | 0      | MidiRender.ADisplayUpdateTheListenersWereNotToldOfIsAnsweredSo |
bool AUWrapper::updateDisplay()
{
    debug("AUWrapper::updateDisplay\n");
    PropertyChanged(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 0);
    PropertyChanged(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0);
    bool told = SendPropertyEvent(kAudioUnitProperty_ParameterList, 0) == noErr;
    if (!mPlugIn)
        return told;
    for (VstInt32 p = 0; p < NumParameters(); ++p)
        if (mPlugIn->canParameterBeAutomated(p)) {
            told &= SendPropertyEvent(kAudioUnitProperty_ParameterInfo, AudioUnitElement(p)) == noErr;
            told &= SendPropertyEvent(kAudioUnitProperty_ParameterValueStrings, AudioUnitElement(p)) == noErr;
        }
    return told;
}

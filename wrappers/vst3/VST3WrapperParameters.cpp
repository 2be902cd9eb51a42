// The VST 3 wrapper's edit-controller side: the core's automation table and
// the wrapper's per-channel aftertouch and pitch-bend parameters, units for
// the core's parts, the MIDI controller mapping and the component state.
//
// What each state and parameter entry verifies before it answers success
// (anything else answers the failure named, having changed nothing), and
// the test of each row (ParametersTest on the test core, RealCoreTest and
// DamagedStateTest on the real one):
//
// | entry                  | success (kResultOk) only when                           | else           | test |
// |------------------------|---------------------------------------------------------|----------------|------|
// | getParameterInfo       | the index lies in the list (0 to count - 1), a core     | kInvalidArgument | CoreParametersCarryTheCoresTextsUnitsAndFlags, WrapperParametersFollowTheCoresPerChannel |
// |                        | parameter's needing a core                              |                |      |
// | getParamStringByValue  | the ID is a core parameter (the core writes its text)   | kResultFalse   | CoreParametersCarryTheCoresTextsUnitsAndFlags |
// | getParamValueByString  | the ID is a core parameter, the text fits, and the      | kResultFalse, value untouched | EveryDisplayTextConvertsBackToItsValueAndNothingElseDoes, CoreParametersCarryTheCoresTextsUnitsAndFlags |
// |                        | model's own conversion names a value of it (nothing set)|                |      |
// | setParamNormalized     | the ID is a core parameter (handed to the core) or a    | kResultFalse   | AftertouchAndPitchbendQueueMidiForTheNextBlock |
// |                        | listed channel's aftertouch or pitch bend (queued)      |                |      |
// | getState               | the core has chunks and the stream took all its bytes   | kResultFalse   | StateIsTheCoresChunkWholeBothWays, EmptyChunkWritesNothingAndNoChunkFlagRefusesBoth |
// |                        | (an empty chunk writes nothing and answers kResultOk)   |                |      |
// | setState               | the core has chunks, the stream is within the bound and | kResultFalse, nothing applied | DamagedStateTest, StateIsTheCoresChunkWholeBothWays, AStateBeyondTheBoundIsRefused |
// |                        | not empty, and the core took it whole (answered its     |                |      |
// |                        | size); only then the values are announced               |                |      |
#include "wrappers/vst3/VST3Wrapper.h"

#include "platform/system/Log.h"
#include "platform/vst3/IEditController.h"
#include "platform/vst3/VstStrings.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/shell/VSTPlugIn.h"
#include "plugin/shell/VendorSpecificCall.h"
#include "wrappers/common/FourCharCode.h"
#include "wrappers/vst3/MidiControllerPaths.h"
#include "wrappers/vst3/MidiValues.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {
constexpr size_t kTextSize = 256;  // room for any text the core writes
constexpr int32 kAfterTouchController = kAfterTouch;
constexpr int32 kPitchBendController = kPitchBend;

struct MidiParameter {
    int32 channel;
    int32 controller;
};

// Channel and controller of a wrapper parameter ID (ID at or above the base).
MidiParameter splitMidiParameter(ParamID id)
{
    const ParamID v = id - VST3Wrapper::kMidiControllerParamBase;
    return {int32(v >> 12), int32(v & 0xFFF)};
}

std::string coreText(const char* text)
{
    return std::string(text, strnlen(text, kTextSize));
}
} // namespace

int32 VST3Wrapper::coreParameterCount() const
{
    return mEffect ? mEffect->numParams : 0;
}

int32 VST3Wrapper::getParameterCount()
{
    return coreParameterCount() + 2 * midiChannelCount();
}

tresult VST3Wrapper::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    // An index outside the list describes no parameter.
    if (paramIndex < 0 || paramIndex >= getParameterCount())
        return kInvalidArgument;
    const int32 n = coreParameterCount();
    info.id = ParamID(paramIndex);
    info.flags = ParameterInfo::kNoFlags;
    if (paramIndex >= n) {
        const int32 k = paramIndex - n;
        const int32 channel = k / 2;
        const int32 controller = 128 + k % 2;
        info.id = kMidiControllerParamBase + ParamID(channel * kChannelStride + controller);
        info.unitId = channel + 1;
        info.flags = ParameterInfo::kCanAutomate;
        info.stepCount = 0;
        info.units[0] = 0;
        const bool aftertouch = controller == kAfterTouchController;
        info.defaultNormalizedValue = aftertouch ? 0.0 : 0.5;
        toUtf16(aftertouch ? "Aftertouch" : "Pitchbend", info.title);
        toUtf16(aftertouch ? "Aftertouch" : "Pitchbend", info.shortTitle);
        return kResultOk;
    }
    if (!mCore)
        return kInvalidArgument;

    char label[kTextSize] = {};
    mCore->getParameterLabel(paramIndex, label);
    toUtf16(coreText(label), info.units);

    VstParameterProperties properties;
    std::memset(&properties, 0, sizeof properties);
    if (mCore->getParameterProperties(paramIndex, &properties)) {
        info.unitId = properties.category;
        char name[kTextSize] = {};
        mCore->getParameterName(paramIndex, name);
        std::string title = coreText(name);
        const size_t bracket = title.find('[');
        if (info.unitId > 0 && bracket != std::string::npos)
            title = title.substr(bracket);
        toUtf16(title, info.title);
        toUtf16(std::string(properties.shortLabel, strnlen(properties.shortLabel, sizeof properties.shortLabel)),
                info.shortTitle);
        info.stepCount = (properties.flags & kVstParameterIsSwitch) ? 1 : 0;
    }
    info.defaultNormalizedValue =
        size_t(paramIndex) < mStartingValues.size() ? double(mStartingValues[size_t(paramIndex)]) : 0.0;
    if (mCore->canParameterBeAutomated(paramIndex))
        info.flags |= ParameterInfo::kCanAutomate;
    return kResultOk;
}

tresult VST3Wrapper::getParamStringByValue(ParamID id, ParamValue value, String128 string)
{
    if (!mCore || id >= ParamID(coreParameterCount()))
        return kResultFalse;
    char text[kTextSize] = {};
    mCore->getParameterDisplayForValue(VstInt32(id), text, float(value));
    toUtf16(coreText(text), string);
    return kResultOk;
}

tresult VST3Wrapper::getParamValueByString(ParamID id, TChar* string, ParamValue& value)
{
    if (!mCore || !string || id >= ParamID(coreParameterCount()))
        return kResultFalse;
    // The text as the core's display gives it (8-bit); one that does not fit
    // is no text the core shows.
    const std::string typed = fromUtf16(string);
    char text[kTextSize] = {};
    if (typed.size() >= sizeof text)
        return kResultFalse;
    copyText(typed, text, sizeof text);
    // The core converts it with the model's own conversion, setting nothing:
    // every display text it gives converts back to its value. A text that
    // names no value of the parameter answers kResultFalse, the value
    // untouched.
    VendorTextValue record;
    record.index = VstInt32(id);
    record.text = text;
    if (mCore->vendorSpecific(kMaker, kValueOfText, &record, 0.0f) != 1)
        return kResultFalse;
    value = double(record.value);
    return kResultOk;
}

ParamValue VST3Wrapper::getParamNormalized(ParamID id)
{
    if (id < ParamID(coreParameterCount()))
        return double(mCore->getParameter(VstInt32(id)));
    if (id < kMidiControllerParamBase)
        return 0.0;
    const MidiParameter p = splitMidiParameter(id);
    if (p.channel < 16 && p.controller == kAfterTouchController)
        return mAftertouch[p.channel];
    if (p.channel < 16 && p.controller == kPitchBendController)
        return mPitchBend[p.channel];
    return 0.0;
}

tresult VST3Wrapper::setParamNormalized(ParamID id, ParamValue value)
{
    if (id < ParamID(coreParameterCount())) {
        mCore->setParameter(VstInt32(id), float(value));
        return kResultOk;
    }
    // An ID of no listed parameter sets nothing.
    if (id < kMidiControllerParamBase)
        return kResultFalse;
    const MidiParameter p = splitMidiParameter(id);
    if (p.channel >= midiChannelCount())
        return kResultFalse;
    int slot = 0;
    if (p.controller == kAfterTouchController)
        mAftertouch[p.channel] = float(value);
    else if (p.controller == kPitchBendController)
        mPitchBend[p.channel] = float(value), slot = 1;
    else
        return kResultFalse;
    // The next block sends the latest value; an earlier one not yet sent is
    // replaced.
    const uint32 data = uint32(midiParameterData(p.controller, value));
    mMainThreadMidi[p.channel][slot].store(kMainThreadValuePending | data, std::memory_order_release);
    return kResultOk;
}

void VST3Wrapper::addMainThreadMidiValues()
{
    // Channel by channel, aftertouch before pitch bend: each slot is a control
    // of its own, and all of them play at the block's start.
    for (int32 channel = 0; channel < 16; ++channel)
        for (int slot = 0; slot < 2; ++slot) {
            const uint32 taken = mMainThreadMidi[channel][slot].exchange(0, std::memory_order_acquire);
            if (taken)
                addMidiParameterData(channel, slot ? kPitchBendController : kAfterTouchController,
                                     int32(taken & ~kMainThreadValuePending), 0);
        }
}

int32 VST3Wrapper::midiParameterData(int32 controller, ParamValue value)
{
    return controller == kPitchBendController ? vst3wrapper::pitchBend14(value) : vst3wrapper::midiData7(value);
}

void VST3Wrapper::addMidiParameterEvent(int32 channel, int32 controller, ParamValue value, int32 offset)
{
    addMidiParameterData(channel, controller, midiParameterData(controller, value), offset);
}

void VST3Wrapper::addMidiParameterData(int32 channel, int32 controller, int32 data, int32 offset)
{
    uint8 bytes[3] = {};
    int32 length = 3;
    if (controller < 128) {
        bytes[0] = uint8(0xB0 + channel);
        bytes[1] = uint8(controller);
        bytes[2] = uint8(data);
    } else if (controller == kAfterTouchController) {
        bytes[0] = uint8(0xD0 + channel);
        bytes[1] = uint8(data);
        length = 2;
    } else if (controller == kPitchBendController) {
        bytes[0] = uint8(0xE0 + channel);
        bytes[1] = uint8(data & 0x7F);
        bytes[2] = uint8(data >> 7);
    } else {
        return;
    }
    addMidi(bytes, length, offset, 0, 0, 0);
}

tresult VST3Wrapper::setKnobMode(KnobMode mode)
{
    mKnobMode = mode;
    passKnobModeToEditor();
    return kResultOk;
}

// ---- MIDI mapping

tresult VST3Wrapper::getMidiControllerAssignment(int32, int16 channel, CtrlNumber controller, ParamID& id)
{
    // A channel outside 0-15 names no parameter.
    if (channel < 0 || channel >= midiChannelCount())
        return kResultFalse;
    if (controller == kAfterTouchController || controller == kPitchBendController) {
        id = kMidiControllerParamBase + ParamID(channel * kChannelStride + controller);
        return kResultOk;
    }
    if (controller < 0 || controller > 127 || !mCore)
        return kResultFalse;
    const char* path = vst3wrapper::definitionPathForController(controller);
    if (!path[0])
        return kResultFalse;
    auto* instance = reinterpret_cast<CParameterInstance*>(
        mCore->vendorSpecific(VstInt32(wrappers::MakeFourCC("mrvx")), VstIntPtr(wrappers::MakeFourCC("gpfs")),
                              const_cast<char*>(path), float(channel) + 0.1f));
    // A parameter without an automation slot is none the host can reach:
    // no mapping, rather than success with an ID no parameter has.
    const int index = instance ? instance->getAutomationIndex() : -1;
    if (index < 0 || index >= coreParameterCount())
        return kResultFalse;
    id = ParamID(index);
    return kResultOk;
}

// ---- units

int32 VST3Wrapper::getUnitCount()
{
    return midiChannelCount() + 1;
}

tresult VST3Wrapper::getUnitInfo(int32 unitIndex, UnitInfo& info)
{
    info.id = unitIndex;
    info.programListId = kNoProgramListId;
    if (unitIndex == 0) {
        info.parentUnitId = kNoParentUnitId;
        toUtf16("Global", info.name);
    } else {
        info.parentUnitId = kRootUnitId;
        char name[32];
        std::snprintf(name, sizeof name, "Part %d", int(unitIndex));
        toUtf16(name, info.name);
    }
    return kResultOk;
}

UnitID VST3Wrapper::getSelectedUnit()
{
    return mCore ? mCore->getPanelPart() + 1 : 0;
}

tresult VST3Wrapper::selectUnit(UnitID unitId)
{
    if (unitId == 0 || mReentryGuard || !mCore)
        return kResultOk;
    mReentryGuard = true;
    mCore->setPanelPart(unitId - 1);
    mSelectedPart = unitId - 1;
    mReentryGuard = false;
    return kResultOk;
}

tresult VST3Wrapper::getUnitByBus(MediaType type, BusDirection dir, int32, int32 channel, UnitID& unitId)
{
    if (type != kEvent || dir != kInput)
        return kResultFalse;
    unitId = channel + 1;
    return kResultOk;
}

void VST3Wrapper::notifyPartChange()
{
    if (!mCore || mReentryGuard)
        return;
    const int32 part = mCore->getPanelPart();
    if (part == mSelectedPart)
        return;
    mSelectedPart = part;
    IComponentHandler* handler = getComponentHandler();
    void* face = nullptr;
    if (!handler || handler->queryInterface(IUnitHandler::iid, &face) != kResultOk || !face)
        return;
    auto* unitHandler = static_cast<IUnitHandler*>(face);
    mReentryGuard = true;
    platform::log::LogIfRefused(unitHandler->notifyUnitSelection(part + 1), "notifyUnitSelection");
    unitHandler->release();
    mReentryGuard = false;
}

// ---- component state: the core's chunk, byte for byte
//
// The core stays resumed while its state moves: the host's audio thread
// goes on processing meanwhile, and the chunk calls are main-thread work of
// the core like its idle step, which runs beside processing too.
//
// What a save reads is never freed under it (the rule of
// wrappers/common/CoreChunk.h): the host saves and loads on any of its
// threads, several at once.
//   shared object        written by                 read by                 kept apart by               test
//   the core's saved     each save (the core        the save's copy         the core's copy lock: the   Vst3SavesAndLoads.ASaveWritesItsWholeStateWhileTheHostSavesAgainInItsWrite,
//   block                replaces and frees its     into this save's        call and the copy under     Vst3SavesAndLoads.EverySaveIsAStateWholeAcrossSavesAndLoadsOnTwoThreads
//                        last block)                stream                  it; the stream written
//                                                                           from the copy, outside it
//   the model's state    a load (setChunk)          a save (getChunk)       the core's gate and idle    Vst3SavesAndLoads.EverySaveIsAStateWholeAcrossSavesAndLoadsOnTwoThreads
//                                                                           lock: whole before or after
//   a slot's read-back   the host's value while     the host's read while   one atomic word; a waiting  RestoreWhilePlayingTest.ANaNTheHostSetWhileTheModelWasBusyIsNotReadBackEverAfter
//   (plugin/model)       the model is busy, its     the model is busy       value ends when its bits    (plugin/remote)
//                        application                                        are applied (a NaN too)

tresult VST3Wrapper::getState(IBStream* state)
{
    if (!mEffect || !(mEffect->flags & effFlagsProgramChunks))
        return kResultFalse;
    const std::vector<uint8_t> bytes = mChunk.Copy([this](void** data) { return mCore->getChunk(data, false); });
    if (bytes.empty())
        return kResultOk;
    const auto size = int32(bytes.size());
    int32 written = 0;
    if (!state || state->write(const_cast<uint8_t*>(bytes.data()), size, &written) != kResultOk || written != size)
        return kResultFalse;
    return kResultOk;
}

tresult VST3Wrapper::setState(IBStream* state)
{
    if (!mEffect || !(mEffect->flags & effFlagsProgramChunks))
        return kResultFalse;
    // The whole stream, read in pieces up to the bound.
    std::vector<uint8> bytes;
    constexpr int32 kPiece = 64 * 1024;
    bool tooLong = false;
    while (state) {
        const size_t at = bytes.size();
        bytes.resize(at + kPiece);
        int32 read = 0;
        if (state->read(bytes.data() + at, kPiece, &read) != kResultOk || read <= 0) {
            bytes.resize(at);
            break;
        }
        bytes.resize(at + size_t(read < kPiece ? read : kPiece));
        if (int64_t(bytes.size()) > kMaxStateBytes) {
            tooLong = true;
            break;
        }
    }
    if (tooLong) {
        platform::log::Writef(platform::log::Channel::System, LOG_ERR,
                              "VST3 wrapper: a state of more than %lld bytes is refused",
                              static_cast<long long>(kMaxStateBytes));
        return kResultFalse;
    }
    // The core takes the state whole or not at all and answers its size
    // when it did: a stream that is no whole state (none, cut short,
    // damaged) changes nothing and answers kResultFalse. The core reports
    // nothing of the restore as an edit, and its slots answer the restored
    // values and take them as what the host has.
    uint8 none = 0;
    const VstInt32 size = VstInt32(bytes.size());
    if (mCore->setChunk(bytes.empty() ? &none : bytes.data(), size, false) != size || size == 0) {
        platform::log::Writef(platform::log::Channel::System, LOG_ERR,
                              "VST3 wrapper: a state of %d bytes was refused by the core; nothing restored", int(size));
        return kResultFalse;
    }
    // Kept here: the core's own request to read the values again (its display
    // update at the next idle) reaches a VST 3 host as changed titles only.
    restartComponent(kParamValuesChanged);
    return kResultOk;
}

// The plug-in's state as the host keeps it with its song: the synthesizer's
// whole sound written as the MIDI messages that recreate it (automation
// block, multi dump, one single dump per part, the remote-state messages),
// stored as a "MIDI" blob. A restored state is decoded into the parameters
// at once and waits in the chunk queue for the idle steps' recall to a
// connected synthesizer.
#include "plugin/remote/RemoteDevice.h"
#include "plugin/util/StepLog.h"

#include "plugin/remote/RemoteDeviceProtocol.h"
#include "device/sysex/SysExHeader.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/util/MidiShape.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/SectionParameter.h"
#include "plugin/repository/PatchLevelUpdate.h"
#include "plugin/util/DebugLog.h"

#include <cstring>
#include <optional>
#include <vector>

namespace {
using remoteprotocol::kControlCable;
using remoteprotocol::kFromDeviceCable;
using remoteprotocol::kEditBufferBank;
using remoteprotocol::kCopiedDumpMarkByte;
using remoteprotocol::kCopiedDumpMark;
using remoteprotocol::kMultiDumpTemplate;
constexpr unsigned char kAutomationBlockMark = 0xFF;
constexpr unsigned long kParameterMessageLength = 11;
// Parameter messages of this page and number are never restored.
constexpr unsigned char kUnrestoredPage = 0x6F;
constexpr unsigned char kUnrestoredNumber = 0x7E;

bool IsUnrestoredParameter(const unsigned char* bytes, unsigned long length)
{
    return length == kParameterMessageLength && bytes[0] == talvo::sysex::kStart && bytes[6] == kUnrestoredPage &&
           bytes[8] == kUnrestoredNumber;
}
} // namespace

long CRemoteDevice::getChunk(void** out)
{
    if (out)
        *out = nullptr;
    if (!mInitialized) {
        debug("BAD HOST WARING: not initialized yet\n");
        return 0;
    }
    // The state is read whole inside the model's gate (after the idle lock,
    // the order every holder of both keeps): a host value that plays
    // meanwhile lands before or after it. The host's call may come on any
    // thread: what the reading owes the main thread waits for its idle.
    std::lock_guard<platform::RecursiveMutex> lock(mIdleLock);
    CModelGate::Hold gate(mGate, CModelGate::HoldKind::kInsideHostCall);
    // A restored state is in the parameters from its restore on, also while
    // its recall to the synthesizer is under way; what the synthesizer sent
    // is taken first, and what the changes the model has taken set through
    // a soft knob (a host value on the audio thread leaves it to the idle
    // step).
    processIncomingEvents();
    runDeferredSoftknobs();

    CMidiMemoryQueue items;
    const unsigned char* automationBlock = nullptr;
    const size_t automationSize = mAutomation.writeChunk(&automationBlock);
    items.SendMidiEvent(automationBlock, automationBlock ? automationSize : 0, 0, kControlCable);
    if (CMidiMessage* multi = mDefinitions.findMidiMessage(kMultiDumpTemplate))
        multi->sendDump(&items, 0, nullptr);
    else
        debug("warning: MIDI dump '%s' not found\n", kMultiDumpTemplate);
    const int parts = partCount();
    for (int part = 0; part < parts; ++part) {
        unsigned char dump[kLongDumpLength];
        if (!getSingleDump(part, dump))
            continue;
        debugIfFailed(CMidiMessage::changeTarget(dump, sizeof dump, kEditBufferBank, part), "changeTarget");
        items.SendMidiEvent(dump, sizeof dump, 0, kControlCable);
    }
    for (CParameterInstance* instance : mDefinitions.getPerformanceInstances())
        if (instance && instance->getPart() < parts)
            instance->sendToQueue(&items);

    const unsigned long size = items.getBlobSize();
    auto buffer = std::make_unique<unsigned char[]>(size);
    if (items.writeBlob(buffer.get(), size) < 0)
        return debug("ERROR: the state block could not be written\n");
    mChunkBuffer = std::move(buffer);
    if (out)
        *out = mChunkBuffer.get();
    return long(size);
}

void CRemoteDevice::decodeState(const CMidiMemoryQueue& items, bool tellHost)
{
    // The state's own items, decoded here as the synthesizer would send
    // them (nothing goes out: the recall sends them to a connected
    // synthesizer afterwards, from the model), not through the incoming
    // ring, whose reader stops at a message another thread is still
    // writing. They reach the model now, after everything already in the
    // ring: a message older than the load that is decoded later leaves
    // what the load set alone. The load's scope (`loadScope`) numbers them.
    const uint64_t order = CModelGate::Change::order(&mGate);
    for (int n = 0; n < items.size(); ++n) {
        const unsigned char* bytes = items.getItem(n);
        const unsigned long length = items.getItemSize(n);
        if (isDecoded(bytes, length))
            takeIncomingEvent(bytes, length, kFromDeviceCable, order);
    }
    mAutomation.takeRestoredValues(tellHost);
}

void CRemoteDevice::keepUnsentRecall(CMidiMemoryQueue& state) const
{
    // The parts' patches, the multi dump and the controller messages (each
    // built as the model has it when it goes), of which the new state does
    // not carry its own.
    using remoteprotocol::ControllerKey;
    bool replaced[kRecallMulti + 1] = {};
    std::vector<bool> controllers(remoteprotocol::kControllerKeys);
    for (int n = 0; n < state.size(); ++n) {
        const unsigned char* bytes = state.getItem(n);
        const unsigned long length = state.getItemSize(n);
        if (const int target = rebuiltByRecall(bytes, length); target >= 0)
            replaced[target] = true;
        if (const int key = ControllerKey(bytes, length); key >= 0)
            controllers[size_t(key)] = true;
    }
    for (int n = 0; n < mInitDumpQueue.size(); ++n) {
        const unsigned char* bytes = mInitDumpQueue.getItem(n);
        const unsigned long length = mInitDumpQueue.getItemSize(n);
        const int target = rebuiltByRecall(bytes, length);
        const int key = ControllerKey(bytes, length);
        bool keep = false;
        if (target >= 0 && !replaced[target])
            keep = replaced[target] = true;
        else if (key >= 0 && !controllers[size_t(key)])
            keep = controllers[size_t(key)] = true;
        if (keep)
            state.SendMidiEvent(bytes, length, 0, kControlCable);
    }
}

bool CRemoteDevice::isWholeState(const CMidiMemoryQueue& items) const
{
    // Every item is nothing (the automation item written with mapping off),
    // an intact automation block, or whole MIDI messages the recall can send
    // to the synthesizer as they are.
    for (int n = 0; n < items.size(); ++n) {
        const unsigned char* bytes = items.getItem(n);
        const unsigned long length = items.getItemSize(n);
        if (length == 0)
            continue;
        const bool whole = bytes[0] == kAutomationBlockMark ? mAutomation.isIntactChunk(bytes, length)
                                                             : midishape::IsWholeMidi(bytes, length);
        if (!whole) {
            debug("ERROR: item %d of the host's state (%lu bytes) is damaged\n", n, length);
            return false;
        }
    }
    return true;
}

long CRemoteDevice::setChunk(const void* data, long size)
{
    // A state is applied whole or not at all: the block is read and every
    // item checked before anything changes, and a block that is no whole
    // state (cut short, an item running past its end, an item that is no
    // whole message or automation block) is refused with 0, leaving the
    // model, the locks, the links, the slots and a recall under way as they
    // were. An accepted state answers its size.
    //
    // The restore rewrites the lock state, the links, the automation slots
    // and the parameters in one hold of the model's gate: the audio thread
    // meets the model before or after it, never half restored (its host
    // values wait for the hold's end; its patches meet the lock state the
    // hold published at its entry). The host may call from any thread and
    // reads back what it loaded as soon as the call returns: the state is
    // decoded here, and what the decoding owes the main thread (the
    // editor's views, the reactions that may call the host) waits for its
    // next idle, after the host's call.
    std::lock_guard<platform::RecursiveMutex> lock(mIdleLock);
    CModelGate::Hold gate(mGate, CModelGate::HoldKind::kInsideHostCall);
    CMidiMemoryQueue items;
    if (!data || size <= 0 || !items.readBlob(static_cast<const unsigned char*>(data), static_cast<unsigned long>(size))) {
        debug("ERROR: the host's state block is damaged or no state (%ld bytes); nothing restored\n", size);
        return 0;
    }
    if (!isWholeState(items)) {
        debug("ERROR: the host's state block (%ld bytes) is refused; nothing restored\n", size);
        return 0;
    }
    // What reached the model before the load, in its order; a message still
    // being written is decoded later and leaves what the load sets alone.
    processIncomingEvents();
    // Everything the load sets (the sections unlocked, the links off, the
    // state's items and what they set in turn) reaches the model now, after
    // everything already in the ring.
    const uint64_t loadedAt = mGate.nextArrival();
    const CModelGate::Change load(mGate, loadedAt);
    for (CSectionParameter* section : mDefinitions.getSections())
        for (int part = 0; part < kParts; ++part)
            section->setListIndex(part, 0, true);
    const int parts = partCount();
    for (int part = 0; part < parts; ++part)
        setLinksOff(part);
    mGate.pass(CModelGate::Point::kLocksReset);

    CMidiMemoryQueue kept;
    for (int n = 0; n < items.size(); ++n) {
        const unsigned char* bytes = items.getItem(n);
        const unsigned long length = items.getItemSize(n);
        if (length > 0 && bytes[0] == kAutomationBlockMark) {
            const bool mappingBefore = mAutomation.getUseParameterMapping();
            if (!mUseParameterMapping && mFullAutomationHost)
                mAutomation.setUseParameterMapping(true);
            if (mAutomation.readChunk(bytes, length) != 0)
                mUseParameterMapping = true;
            else
                mAutomation.setUseParameterMapping(mappingBefore);
            continue;
        }
        if (IsUnrestoredParameter(bytes, length))
            continue;
        if (length == unsigned(kLongDumpLength)) {
            std::vector<unsigned char> dump(bytes, bytes + length);
            if (remoteprotocol::IsOurSingleDump(dump.data(), dump.size()))
                dump[kCopiedDumpMarkByte] = kCopiedDumpMark;
            debugIfFailed(DoPatchUpdateInMemory(dump), "DoPatchUpdateInMemory");
            kept.SendMidiEvent(dump.data(), dump.size(), 0, kControlCable);
            continue;
        }
        kept.SendMidiEvent(bytes, length, 0, kControlCable);
    }

    decodeState(kept, true);
    // The recall that follows sends this state to the synthesizer; what a
    // recall under way has not sent it yet of the parts this state does not
    // carry stays, to go as the model has it.
    if (mHardwareConnected)
        keepUnsentRecall(kept);
    mInitDumpQueue.clear();
    kept.SendItemsToMidiQueue(&mInitDumpQueue, kControlCable);
    mRecallItemCount = mInitDumpQueue.getDataSize();
    mLoadedAt = loadedAt;
    return size;
}

bool CRemoteDevice::sentSinceLoad(const unsigned char* bytes, unsigned long length, unsigned char* out) const
{
    const std::optional<unsigned char> value = mLastSent.since(bytes, length, mLoadedAt);
    if (!value)
        return false;
    std::memcpy(out, bytes, length);
    out[CLastSentValues::valueByte(length)] = *value;
    return true;
}

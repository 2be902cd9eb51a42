// MIDI into the remote model, from the host and from the synthesizer: what
// goes on to the synthesizer, locked sections kept when a whole patch
// arrives, the activity meters and the offline warning, and the ring that
// carries every channel and system-exclusive message to the main thread,
// where processIncomingEvents decodes it into the parameters.
#include "plugin/remote/RemoteDevice.h"

#include "plugin/remote/RemoteDeviceProtocol.h"
#include "device/sysex/SysExHeader.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ValueList.h"
#include "plugin/remote/PatchParameters.h"
#include "plugin/remote/RemoteSets.h"
#include "plugin/repository/Repository.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>
#include <cstring>

namespace {
using remoteprotocol::kControlCable;
using remoteprotocol::IsEditBufferDump;
using remoteprotocol::IsSingleDump;
using remoteprotocol::kCopiedDumpMarkByte;
using remoteprotocol::kCopiedDumpMark;
using remoteprotocol::kEditBufferBank;
constexpr unsigned long kRepositoryMinimumLength = 101;
constexpr unsigned long kVersionReplyLength = 75;
constexpr unsigned long kTemplateRecordMinimumLength = 27;
constexpr unsigned char kTimingClock = 0xF8;
constexpr unsigned long kVersionFirstHalf = 32;
constexpr unsigned long kVersionSecondHalf = 64;
constexpr int kVersionTextOffset = 14;
constexpr int kVersionTextLength = 21;
const char* const kShortDumpTemplate = "TalvoC_Singledump";
const char* const kLongDumpTemplate = "TalvoZN_Singledump";

// What the repository takes: a single dump or a bank's CRC reply for a bank
// of the synthesizer (not the edit buffers, bank 0).
bool IsBankMessage(const unsigned char* bytes, unsigned long length)
{
    return (length == unsigned(kShortDumpLength) || length == unsigned(kLongDumpLength)) &&
           (bytes[6] == talvo::sysex::kSingleDump || bytes[6] == talvo::sysex::kBankCRCReply) && bytes[7] != 0;
}
} // namespace

void CRemoteDevice::processMidiEvent(const unsigned char* bytes, unsigned long length, long time, bool toDevice,
                                     int cable, bool decode)
{
    // An empty item (a state saved without automation block) is nothing.
    if (!bytes || !length)
        return;
    // A whole patch for an edit buffer keeps the part's locked sections and
    // goes to the synthesizer marked.
    unsigned char merged[kLongDumpLength];
    const bool editBuffer = IsEditBufferDump(bytes, length, partCount());
    // The synthesizer's answer to the part's edit-buffer request is its
    // edit buffer as the change that started the request left it: decoded
    // with that change's order, and not sent back as it is (with locked
    // sections, the part's patch as the model then has it is owed:
    // CEditBufferAnswers).
    if (uint64_t order = 0; editBuffer && !toDevice && mEditBufferAnswers.answered(bytes[8], order)) {
        const bool locked = mergeLocks(bytes[8], bytes, length, merged);
        if (locked)
            merged[kCopiedDumpMarkByte] = kCopiedDumpMark;
        handleMidiEvent(locked ? merged : bytes, length, time, false, cable, decode, order);
        if (locked)
            mEditBufferAnswers.owe(bytes[8], mEditBufferRequests.orderOf(bytes[8]));
        return;
    }
    if (editBuffer && mergeLocks(bytes[8], bytes, length, merged)) {
        merged[kCopiedDumpMarkByte] = kCopiedDumpMark;
        handleMidiEvent(merged, length, time, true, kControlCable, decode);
        return;
    }
    handleMidiEvent(bytes, length, time, toDevice, cable, decode);
}

bool CRemoteDevice::mergeLocks(int part, const unsigned char* bytes, unsigned long length, unsigned char* merged)
{
    std::memcpy(merged, bytes, length);
    // The lock state is the model's: read inside the gate when it is free;
    // while another thread is inside, the state last published (at a hold's
    // entry or end, at the end of a visit that changed the model), so
    // nothing waits behind that thread.
    CModelGate::Visit visit(mGate);
    if (!(visit ? mergePatchAndLocks(part, merged, length) : mLockedSections.overlay(part, merged, length)))
        return false;
    // The merged dump must still pass the synthesizer's checksum test.
    CMidiMessage::recalcChecksum(merged, length);
    return true;
}

void CRemoteDevice::handleMidiEvent(const unsigned char* bytes, unsigned long length, long time, bool toDevice,
                                    int cable, bool decode, std::optional<uint64_t> answer)
{
    const int parts = partCount();
    const unsigned char status = bytes[0];
    if (status >= 0x90 && status <= 0xEF && (status & 0x0F) >= parts)
        return;
    const bool editBufferDump = IsEditBufferDump(bytes, length, parts);

    const unsigned char kind = status & 0xF0;
    const bool decoded = decode && isDecoded(bytes, length);
    // A message both sent and decoded is on its way into the model from
    // here until its entry in the ring is written: the recall waits for it
    // (CRecallFence). The link is read once: `arrived` below runs only for a
    // message whose `setOut` ran, or the fence's counts would never agree
    // again (a link going while the host plays).
    bool fenced = false;
    if (TalvoDeviceObject* const device = mDeviceObject; toDevice && device) {
        fenced = decoded;
        if (fenced)
            mRecallFence.setOut();
        const bool note = kind == 0x80 || kind == 0x90 || status == kTimingClock;
        if (!(mQueuesBusy && note) && FilterControllerEvents(bytes, length, time, kControlCable))
            device->SendMidiEvent(bytes, length, time, kControlCable);
        if (fenced)
            mGate.pass(CModelGate::Point::kSentToSynthesizer);
    }
    // Dumps and CRC replies of the synthesizer's banks: the repository takes
    // them on its next idle, while the synthesizer's banks are there.
    if (length >= kRepositoryMinimumLength && IsBankMessage(bytes, length))
        handBankMessageOver(bytes, length, time, cable);
    if (cable == kControlCable && kind == 0x90) {
        if (mPlaying && mOfflineRendering && !mOfflineWarningPending)
            mOfflineWarningPending = true;
        if (mShowMidiActivity && length == 3) {
            std::atomic<int>& meter = mMidiActivity[status & 0x0F];
            int shown = meter.load(std::memory_order_relaxed);
            while (bytes[2] > shown && !meter.compare_exchange_weak(shown, bytes[2], std::memory_order_relaxed)) {
            }
        }
    }
    // A patch for a part's edit buffer sets what waits in the filter for
    // it: those values are older and are not sent after it. A dump for a
    // bank's program sets no part's values. A program change loads the
    // part's patch on the synthesizer the same way; the answer to the edit
    // buffer's request that follows it stands for that patch, and what
    // waits then is newer.
    if (editBufferDump && !answer)
        mFilter->dropChannel(bytes[8]);
    if (kind == 0xC0 && (status & 0x0F) < parts)
        mFilter->dropChannel(status & 0x0F);
    // An edit on the synthesizer's panel is newer than a host value the
    // filter still holds for the same parameter (taken before it, sent up
    // to a tick later): that value is not sent over it, so the
    // synthesizer keeps the edit the model takes as the newest.
    if (!toDevice && cable == remoteprotocol::kFromDeviceCable)
        mFilter->passedBy(bytes, length);
    // Decoded on the main thread (or in the host's call for the state),
    // with the order it reached the model in.
    if (decoded) {
        const uint64_t order = answer && *answer != 0 ? *answer : mGate.nextArrival();
        // Before `arrived`: the recall that finds the fence clear sees it.
        if (fenced)
            mLastSent.note(bytes, length, order);
        mIntermediateQueue.append(bytes, length, cable, order);
        if (fenced)
            mRecallFence.arrived();
    }
}

bool CRemoteDevice::isDecoded(const unsigned char* bytes, unsigned long length) const
{
    if (!bytes || !length)
        return false;
    const unsigned char status = bytes[0];
    if (status < 0xA0 || status > 0xF0)
        return false; // notes and system real-time messages change no parameter
    return status > 0xEF || (status & 0x0F) < partCount();
}

void CRemoteDevice::handBankMessageOver(const unsigned char* bytes, unsigned long length, long time, int cable)
{
    // Without the banks (no synthesizer) the message names no bank the
    // repository holds, and kept until one connects it would be replayed
    // over the synthesizer's newer content.
    if (!mRepository || !mDeviceBanksOpen.load(std::memory_order_acquire))
        return;
    // A dump cut on the wire is no bank slot's patch (the bank's CRC then
    // asks for it again).
    if (IsSingleDump(bytes, length) && !CMidiMessage::isWholeSingleDump(bytes, length)) {
        debug("ERROR: a bank dump of %lu bytes that is not whole (cut or damaged on its way) is not taken\n", length);
        return;
    }
    // The repository bounds what waits and counts what it refuses.
    (void)mRepository->SendMidiToFIFO(bytes, length, time, cable);
}

void CRemoteDevice::lookUpDumpTemplates()
{
    mShortDumpMessage = mDefinitions.findMidiMessage(kShortDumpTemplate);
    mLongDumpMessage = mDefinitions.findMidiMessage(kLongDumpTemplate);
    // The lock state is built from the sections and these templates, by
    // any thread inside the gate from now on.
    mLockedSections.prepare(mDefinitions.getSections(), mShortDumpMessage, mLongDumpMessage, partCount());
}

bool CRemoteDevice::mergePatchAndLocks(int part, unsigned char* bytes, unsigned long length)
{
    // The template looked up when the definitions were read: no look-up by
    // name (a string built) on the audio thread.
    CMidiMessage* message = length == unsigned(kShortDumpLength) ? mShortDumpMessage : mLongDumpMessage;
    if (!CLockedSections::write(mDefinitions.getSections(), part, bytes, message))
        return false;
    if (!message)
        debug("CRemoteDevice::mergePatchAndLocks(): Internal error!\n");
    mGate.pass(CModelGate::Point::kMergingLocks);
    return true;
}

bool CRemoteDevice::buildDump(const char* templateName, int part, const unsigned char* source, unsigned char* out,
                              unsigned long length)
{
    CMidiMessage* message = mDefinitions.findMidiMessage(templateName);
    if (!message)
        return debug("warning: MIDI dump '%s' not found\n", templateName);
    CMidiMemoryQueue built;
    message->sendDump(&built, part, source);
    if (built.size() != 1 || built.getItemSize(0) != length)
        return debug("ERROR: MIDI dump '%s' built %d messages\n", templateName, built.size());
    std::memcpy(out, built.getItem(0), length);
    return true;
}

bool CRemoteDevice::getSingleDump(int part, unsigned char* out)
{
    if (part < 0 || part >= kParts || !out)
        return false;
    const unsigned char* source = mPartDumpLengths[part] == unsigned(kLongDumpLength) ? mPartDumps[part] : nullptr;
    if (!buildDump(kLongDumpTemplate, part, source, out, kLongDumpLength))
        return false;
    // Whole, as the synthesizer and the decoding take dumps: the template
    // writes no checksum.
    CMidiMessage::recalcChecksum(out, kLongDumpLength);
    return true;
}

const unsigned char* CRemoteDevice::getCompareDump(int part) const
{
    return part >= 0 && part < kParts && mCompareDumpLengths[part] ? mCompareDumps[part] : nullptr;
}

void CRemoteDevice::processIncomingEvents()
{
    // The decoding rewrites the parameters: the audio thread's host values
    // wait meanwhile.
    CModelGate::Hold gate(mGate);
    std::vector<CParameterInstance*> due;
    {
        CResends resends(mGate);
        CIntermediateMIDIQueue::Event event;
        while (mIntermediateQueue.peek(event)) {
            takeIncomingEvent(event.bytes, event.length, event.cable, event.order);
            mIntermediateQueue.pop();
        }
        due = resends.take();
    }
    sendDecodedValues(due);
}

bool CRemoteDevice::replacedByAPatchChange(const CParameterInstance* instance) const
{
    const int part = instance->getPart();
    return part >= 0 && part < kParts && mEditBufferRequests.orderOf(part) > instance->getArrival() &&
           mLongDumpMessage && mLongDumpMessage->carries(instance->getParameter());
}

void CRemoteDevice::sendDecodedValues(const std::vector<CParameterInstance*>& decoded)
{
    // A value of a part's patch older than a bank or program change of the
    // part is not sent: the synthesizer took the change first and replaced
    // it, and the answer to the change's edit-buffer request brings the
    // patch into the model (CEditBufferAnswers); sent, it would undo the
    // change there.
    const auto replaced = [this](const CParameterInstance* instance) { return replacedByAPatchChange(instance); };
    std::vector<CParameterInstance*> due = decoded;
    std::erase_if(due, replaced);
    // Values a pass held back go now as the model has them.
    std::vector<CParameterInstance*> again = std::exchange(mHeldBackSends, {});
    std::erase_if(again, replaced);
    if (due.empty() && again.empty())
        return;
    // A message on its way into the model (a host's, already at the
    // synthesizer; one written into the ring after the decode) is newer
    // than what the pass sends: sent now, the pass's values would overtake
    // it on the synthesizer. They wait for the next pass, after it, as the
    // recall's items do (CRecallFence); and a host message that set out
    // while they went may have reached the synthesizer first: they go again.
    const std::optional<uint64_t> sentAt = mRecallFence.clear([this] { return mIntermediateQueue.pending(); });
    if (sentAt) {
        CResends::send(due, false);
        CResends::send(again, true);
        if (!mRecallFence.overtaken(*sentAt))
            return;
    }
    for (CParameterInstance* instance : due)
        if (std::find(again.begin(), again.end(), instance) == again.end())
            again.push_back(instance);
    mHeldBackSends = std::move(again);
}

bool CRemoteDevice::decodableDump(const unsigned char* bytes, unsigned long length)
{
    // A dump cut on the wire (its end lost, the next message's bytes after
    // it) or damaged is no patch: decoded, it would put another patch's
    // bytes into the part.
    if (!CMidiMessage::isWholeSingleDump(bytes, length))
        return debug("ERROR: a single dump of %lu bytes that is not whole (cut or damaged on its way, checksums "
                     "wrong) is not decoded\n",
                     length);
    // A part beyond the sixteen names no edit buffer: the templates would
    // decode it into the first part while it was kept as another's.
    if (bytes[7] == kEditBufferBank && bytes[8] >= kParts)
        return debug("ERROR: a single dump for the edit buffer of part %d (of %d) is not decoded\n", bytes[8] + 1,
                     kParts);
    return true;
}

void CRemoteDevice::takeIncomingEvent(const unsigned char* bytes, unsigned long length, int cable, uint64_t order)
{
    if (IsSingleDump(bytes, length) && !decodableDump(bytes, length))
        return;
    // A patch for a part's edit buffer is kept as the part's (a dump of a
    // bank's program sets no part).
    const bool dump = IsSingleDump(bytes, length) && bytes[7] == kEditBufferBank;
    const int part = dump ? bytes[8] : 0;
    // The patch as it was before the new dump is decoded.
    unsigned char before[kLongDumpLength];
    const bool haveBefore = dump && mPartDumpState[part] != 0 && getSingleDump(part, before);
    // Everything the message sets, through its parameters' listeners and
    // reactions too, carries the order it reached the model in.
    const CModelGate::Change change(mGate, order);

    for (const auto& entry : mDefinitions.getMidiMessages()) {
        if (!entry.second->receive(bytes, length, cable, order) || !dump)
            continue;
        std::memcpy(mPartDumps[part], bytes, length);
        mPartDumpLengths[part] = length;
        if (mPartDumpState[part] == 0) {
            mPartDumpState[part] = 1;
        } else {
            mPartDumpState[part] = 2;
            if (haveBefore) {
                std::memcpy(mCompareDumps[part], before, sizeof before);
                mCompareDumpLengths[part] = sizeof before;
            }
            // The patch before is the part's revert entry now.
            if (mCurrentPatch)
                mCurrentPatch->partChanged(part);
        }
    }
    // Read here rather than on the delivering thread: they change value
    // lists and parameters, and send.
    if (length == kVersionReplyLength)
        readDeviceVersion(bytes, length);
    if (length >= kTemplateRecordMinimumLength && mRemoteSets)
        mRemoteSets->SendMidiEvent(bytes, length, 0, cable);
}

void CRemoteDevice::readDeviceVersion(const unsigned char* bytes, unsigned long length)
{
    if (length != kVersionReplyLength || (bytes[6] != 0x15 && bytes[6] != 0x17))
        return;
    const unsigned long address = bytes[7] * 128ul + bytes[8] * 32ul;
    int half = -1;
    if (address == kVersionFirstHalf)
        half = 0;
    else if (address == kVersionSecondHalf)
        half = 1;
    if (half < 0)
        return;
    for (int i = 0; i < 32; ++i)
        mVersionHalves[half][i] = static_cast<unsigned char>((bytes[10 + 2 * i] << 4) | (bytes[9 + 2 * i] & 0x0F));
    mVersionHalfReceived[half] = true;
    if (half == 0 && !requestMemoryBlock(kVersionSecondHalf, true))
        debug("ERROR: memory block 2 can't be requested\n");
    if (!mVersionHalfReceived[0] || !mVersionHalfReceived[1])
        return;

    unsigned char whole[64];
    std::memcpy(whole, mVersionHalves[0], 32);
    std::memcpy(whole + 32, mVersionHalves[1], 32);
    mVersionText.assign(reinterpret_cast<const char*>(whole + kVersionTextOffset), kVersionTextLength);
    mVersionText.resize(std::strlen(mVersionText.c_str()));
    if (mFirmwareVersionStringParam) {
        if (CValueListInstance* list = mFirmwareVersionStringParam->getValueList(0))
            list->setEntry(1, mVersionText, 1);
        mFirmwareVersionStringParam->setListIndex(0, 1, true);
    }
    debug("Found Talvo ZN Version: %s\n", mVersionText.c_str());
}

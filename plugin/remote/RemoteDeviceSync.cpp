// The remote model's heartbeat on the main thread: claiming a synthesizer
// from the program's device registry, bringing a newly connected one into
// the plug-in's state, driving the repository's bank synchronisation and
// the chunk recall, re-requesting edit buffers after program changes, and
// switching the synthesizer back out of plug-in operation on close.
#include "plugin/remote/RemoteDevice.h"
#include "plugin/util/StepLog.h"

#include "plugin/remote/RemoteDeviceProtocol.h"
#include "plugin/remote/BrowserBank.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "device/registry/TalvoDeviceManager.h"
#include "device/sysex/SysExHeader.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/editor/KPreferenceObject.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/ValueList.h"
#include "plugin/remote/RemoteDeviceQueues.h"
#include "plugin/remote/RemoteDeviceUser.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/Tick.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {
using remoteprotocol::kControlCable;
using remoteprotocol::kEditBufferBank;
using remoteprotocol::kMultiDumpLength;
using remoteprotocol::kMultiDumpTemplate;
using remoteprotocol::kMultiDumpType;
constexpr int kMinimumDeviceState = 5; // normal operation
constexpr long kRepositoryLoadLimit = 543;
constexpr long kRecallLoadLimit = 70;
constexpr long kRiseMessageLoadLimit = 49;
constexpr unsigned long kRecallBytesPerTick = 523;
constexpr int kProgressDone = 127;
constexpr int kRecallProgressSpan = 63;
constexpr uint32_t kEditBufferRequestDelayMs = 150;
constexpr uint32_t kPluginModeSwitchPauseMs = 350;
constexpr int kRiseMessageValue = 7;
constexpr int kMessageTimerInit = 100;
constexpr int kMessageTimerDone = 1;
constexpr int kDetuneRow = 137;
constexpr int kOutputRow = 185;
constexpr unsigned char kEditBufferRequest = talvo::sysex::kPatchRequest; // of bank 0, the edit buffers
constexpr int32_t kFlightIdle = 1126; // flight-recorder event of the idle step (stage 1 and 2)

const char* const kCableParameters[] = {
    "Global USB/Output MIDI Data Cable Number",
    "Global USB/Output Sounddump Cable Number",
    "Global USB/Output Panel Data Cable Number",
};
// Performance controllers the synthesizer resets with a new patch.
const char* const kStandardControllers[] = {
    "01 Modulation Wheel", "02 Breath Controller", "03 Controller 03", "04 Foot Controller", "06 Data Slider",
    "08 Balance",          "09 Controller 09",     "11 Expression",     "12 Controller 12",   "13 Controller 13",
    "14 Controller 14",    "15 Controller 15",     "16 Controller 16",
};

// The multi dump every connection starts with; the Detune and output rows
// of the model's parts are filled in.
void BuildInitialMultiDump(unsigned char* dump)
{
    std::memset(dump, 0, kMultiDumpLength);
    const unsigned char head[] = {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, kMultiDumpType, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
    std::memcpy(dump, head, sizeof head);
    std::memcpy(dump + 13, "MultiCtrl!", 10);
    const unsigned char settings[] = {0x00, 0x39, 0x01, 0x3C, 0x00, 0x10, 0x00, 0x01, 0x01, 0x00};
    std::memcpy(dump + 23, settings, sizeof settings);
    std::memset(dump + 33, 0x40, 5);
    std::memset(dump + 39, 0x40, 2);
    for (int part = 0; part < 16; ++part)
        dump[73 + part] = static_cast<unsigned char>(part);
    std::memset(dump + 105, 0x7F, 16);
    std::memset(dump + 121, 0x40, 48);
    std::memset(dump + kOutputRow, 0x0A, 16);
    std::memset(dump + 249, 0x4F, 16);
    dump[265] = 0x26;
    dump[266] = talvo::sysex::kEnd;
}
} // namespace

void CRemoteDevice::setForced(CParameter* parameter, int part, int index)
{
    if (!parameter)
        return;
    parameter->markAllDirty();
    parameter->setListIndex(part, index, true);
}

void CRemoteDevice::idle()
{
    std::lock_guard<platform::RecursiveMutex> lock(mIdleLock);
    if (!mReadyForIdle)
        return;
    flightRecord(kFlightIdle, 1);
    if (mDeviceManager)
        mDeviceManager->Idle();

    // What may wait long stays outside the model's gate: claiming a device
    // may ask the user, and a reopen closes the device first.
    const bool stepLink = mDeviceObject && !mDeviceQuestionOpen;
    if (stepLink && !mHardwareConnected && !mDeviceRecord)
        debugIfFailed(claimDevice(), "claimDevice");
    const bool reopen = stepLink && mHardwareConnected && mReopenRequested;
    if (reopen) {
        mDeviceObject->closeDevice();
        mReopenRequested = false;
    }
    // The status parameters, the recall, the reactions the audio thread
    // left and the edit-buffer requests change the model: inside its gate
    // (after the idle lock, the order every holder of both keeps).
    CModelGate::Hold gate(mGate);
    if (stepLink) {
        if (mHardwareConnected)
            idleConnected(reopen);
        else
            idleUnconnected();
    }
    // A save that failed is tried again whether a synthesizer is there or not.
    if (mRepository)
        mRepository->retrySaves();
    mDeviceQuestionOpen = false;
    updateSystemStatus();

    const bool syncing = mRepository && mRepository->isSyncing();
    mInitialSyncActive = mInitialSyncActive && syncing;
    setNotesBlocked(syncing || mInitDumpQueue.size() > 0 || mOfflineRendering);

    runDeferredReactions();
    if (mHardwareConnected && mDeviceAccepted) {
        idleRecall();
        idleInitialSyncProgress();
        sendEditBufferRequests();
        sendOwedPatches();
    }
    if (mSyncProgressParam && mRepository && mSyncProgressParam->getListIndex(0) != mRepository->getSyncProgress()) {
        // The repository's progress, shown: no message sets it.
        const CModelGate::Refresh shown(mGate);
        mSyncProgressParam->setListIndex(0, mRepository->getSyncProgress(), true);
    }
    updateCommunicationStatus();
    mGate.pass(CModelGate::Point::kIdleStep);
    flightRecord(kFlightIdle, 2);
}

void CRemoteDevice::sendEditBufferRequests()
{
    for (uint32_t forced = mEditBufferRequests.takeForced(); forced != 0; forced &= forced - 1) {
        const int part = __builtin_ctz(forced);
        debug("Forcing request of edit buffer for part %d\n", part);
        requestEditBuffer(part);
    }
    const int due = mEditBufferRequests.takeDue(getTick(), kEditBufferRequestDelayMs);
    if (due >= 0)
        requestEditBuffer(due);
}

void CRemoteDevice::idleConnected(bool reopened)
{
    if (!reopened && mDeviceObject->isConnected(mDeviceRecord.get())) {
        if (mInitDumpQueue.size() == 0 && !mDeviceObject->IsInitializing() && mRepository &&
            mDeviceObject->getMidiQueueLoad() <= kRepositoryLoadLimit) {
            mRepository->idle(this); // takes the bank messages waiting
        }
        return;
    }
    storeBrowserPaths();
    removeDeviceBankLocation();
    // The browsers and the connection shown follow the synthesizer gone: no
    // message sets them.
    const CModelGate::Refresh shown(mGate);
    setBrowserPaths(0);
    releaseDeviceRecord();
    mHardwareConnected = false;
    mEditBufferAnswers.forget();
    if (CParameter* connected = lookUp("Hardware/Connected"))
        connected->setValue(0, 0, true);
}

void CRemoteDevice::idleUnconnected()
{
    if (mDeviceRecord && mDeviceAccepted && mFirmwareVersionStringParam) {
        if (CValueListInstance* list = mFirmwareVersionStringParam->getValueList(0)) {
            list->setEntry(0, static_cast<const char*>(mDeviceRecord->mFirmwareVersion), 0);
            list->setEntry(1, static_cast<const char*>(mDeviceRecord->mFirmwareVersion), 1);
        }
        if (mCheckComponentIntegrity) {
            // The claimed synthesizer's firmware text, shown; the version
            // reply sets it in its own change.
            const CModelGate::Refresh shown(mGate);
            mFirmwareVersionStringParam->setListIndex(0, 1, true);
        }
    }
    if (mDeviceRecord && mDeviceAccepted && mDeviceObject->isConnected(mDeviceRecord.get())) {
        connectDevice();
        if (!mDeviceObject->isConnected(mDeviceRecord.get()))
            debug("Opening the device failed in CRemoteDevice::idle()\n");
    } else {
        // No synthesizer to recall a restored (or the starting) state to:
        // the parameters took it when it was queued.
        mInitDumpQueue.clear();
    }
}

bool CRemoteDevice::claimDevice()
{
    if (!mDeviceManager)
        return false;
    auto record = std::make_unique<TalvoDeviceInstanceInfo>();
    bool claimed = false;
    if (mDeviceId && !mDeviceAccepted) {
        claimed = mDeviceManager->GetDevice(this, mDeviceId, record.get());
    } else {
        claimed = mDeviceManager->GetMatchingDevice(this, nullptr, nullptr, product(), kMinimumDeviceState,
                                                    record.get());
        // The ZN2 model also drives a ZN, the ZN a ZN of the older release.
        const int fallback = product() == 2 ? 0 : product() == 0 ? 2 : -1;
        if (!claimed && fallback >= 0)
            claimed = mDeviceManager->GetMatchingDevice(this, nullptr, nullptr, fallback, kMinimumDeviceState,
                                                        record.get());
    }
    if (!claimed)
        return false;
    mDeviceRecord = std::move(record);

    if (mDeviceRecord->mLocationID == mDeviceId)
        mDeviceAccepted = true;
    if (mDeviceId && mDeviceRecord->mLocationID != mDeviceId && mDeviceAccepted) {
        const char* name = mDeviceRecord->mHasName ? static_cast<const char*>(mDeviceRecord->mDeviceName)
                           : mDeviceDefinition ? mDeviceDefinition->mModelName
                                               : "";
        char text[512];
        std::snprintf(text, sizeof text,
                      "Talvo Control is scanning for suitable devices and has found a hardware called \"%s\". This "
                      "is not the Talvo ZN you were using before. Do you want to use this device instead?",
                      name);
        mDeviceQuestionOpen = true;
        const CRemoteDeviceUser::Answer answer = mUser ? mUser->askYesNo(text) : CRemoteDeviceUser::Answer::kYes;
        if (answer == CRemoteDeviceUser::Answer::kYes) {
            mDeviceId = mDeviceRecord->mLocationID;
            mDeviceAccepted = true;
        } else {
            // No: wait for the synthesizer used before. Not now: the device
            // goes back to the registry and is found and asked for again at
            // a later idle step.
            if (answer == CRemoteDeviceUser::Answer::kNo)
                mDeviceAccepted = false;
            releaseDeviceRecord();
            return false;
        }
    }
    return true;
}

void CRemoteDevice::releaseDeviceRecord()
{
    if (mDeviceRecord && mDeviceManager)
        mDeviceManager->ReturnDevice(this, *mDeviceRecord);
    mDeviceRecord.reset();
    mDevicePreferences.reset();
}

void CRemoteDevice::connectDevice()
{
    // The connection's settings (the initialisation, the IO configuration
    // stored for the synthesizer, what is shown of it) reach the model and
    // go to the synthesizer now: each value takes a number when it is set
    // and sent, newer than every message that arrived before.
    const CModelGate::OwnChange connection(mGate);
    debug("Hardware connected\n");
    mInitialSyncActive = true;
    mQueuesBusy = true;
    setParameterValue("Hardware/Connected", 0, 1, true);
    mDeviceInPluginMode = true;
    mHardwareConnected = true;
    mDeviceId = mDeviceRecord->mLocationID;
    mDeviceObject->clearMIDIQueue();

    openDevicePreferences();
    mInitialSyncProgressParam = lookUp("TalvoControl/InitialSyncProgress");
    if (mReopenRequested) {
        mDeviceObject->suspend();
        mDeviceObject->setNumInputs(mNumInputs);
        mDeviceObject->setNumOutputs(mNumOutputs);
        mDeviceObject->resume();
        mReopenRequested = false;
    }
    updateDriverInfo();
    updateCommunicationStatus();
    if (mInitialSyncProgressParam)
        mInitialSyncProgressParam->setListIndex(0, kProgressDone, true);
    sendInitializationToDevice();

    const bool build = mInitDumpQueue.size() == 0;
    debug("### Building up ChunkQueue: %s\n", build ? "Yes" : "No");
    if (build) {
        for (int part = 0; part < partCount(); ++part) {
            unsigned char dump[kLongDumpLength];
            if (mPartDumpLengths[part] && getSingleDump(part, dump))
                mInitDumpQueue.SendMidiEvent(dump, sizeof dump, 0, kControlCable);
        }
        for (CParameterInstance* instance : mDefinitions.getPerformanceInstances())
            if (instance)
                instance->sendToQueue(&mInitDumpQueue);
    }
    mRecallItemCount = mInitDumpQueue.getDataSize();
    updateDriverInfo();
    updateCommunicationStatus();

    addDeviceBankLocation();
    restoreBrowserPaths();
    if (!mSuspended) {
        mDeviceObject->setBlockSize(mBlockSize);
        mDeviceObject->setUSBBlockSize(mIOBlockSize);
        mDeviceObject->setSampleRate(mSampleRate);
        mDeviceObject->resume();
    }
    if (CParameter* connected = lookUp("Hardware/Connected"))
        connected->setValue(0, 1, true);
    if (mRepository)
        mRepository->requestCRCsForAllBanks();
    updateCommunicationStatus();
}

void CRemoteDevice::openDevicePreferences()
{
    mDevicePreferences.reset();
    // The serial becomes a preference domain: only letters and digits may.
    const std::string serial = static_cast<const char*>(mDeviceRecord->mSerialNumber);
    bool usable = !serial.empty();
    for (char c : serial)
        usable = usable && std::isalnum(static_cast<unsigned char>(c));
    if (!usable) {
        debug("ERROR: serial number '%s' refused as a preference domain\n", serial.c_str());
        return;
    }
    const std::string plugInDomain = mPreferences ? mPreferences->getDomain() : std::string("com.talvo.control");
    mDevicePreferences = std::make_unique<KPreferenceObject>(plugInDomain + "." + serial);
    mDevicePreferences->addLongProperty("IO Configuration", 0);
    mDevicePreferences->addStringProperty("Path0", "");
    mDevicePreferences->addStringProperty("Path1", "");
    mDevicePreferences->addStringProperty("FLSH", "");
    mDevicePreferences->readAll();
    if (mIOConfigurationParam) {
        mIOConfigurationParam->setValue(0, int(mDevicePreferences->getLongProperty("IO Configuration")), false);
        mDefinitions.setGlobalInitValue(mIOConfigurationParam, mIOConfigurationParam->getDisplayText(0));
    }
}

void CRemoteDevice::addDeviceBankLocation()
{
    if (!mRepository)
        return;
    const TalvoDeviceInstanceInfo& record = *mDeviceRecord;
    std::string url = "talvo://" + std::string(static_cast<const char*>(record.mSerialNumber)) + "/" +
                      std::to_string(record.mNumRAMBanks) + "/" + std::to_string(record.mNumROMBanks) + "/";
    const uint32_t letters = (uint32_t(record.mFlashSignature[18]) << 24 | uint32_t(record.mFlashSignature[19]) << 16 |
                              uint32_t(record.mFlashSignature[20]) << 8 | record.mFlashSignature[21]) >>
                             6;
    for (int bit = 0; bit < 26; ++bit)
        if (letters & (1u << bit))
            url += char('Z' - bit);
    char signature[19] = {};
    std::memcpy(signature, record.mFlashSignature, 18);
    if (mDevicePreferences) {
        if (mDevicePreferences->getStringProperty("FLSH") != signature)
            url += "/sync";
        mDevicePreferences->setStringProperty("FLSH", signature);
        debugIfFailed(mDevicePreferences->writeStringPreference("FLSH", signature), "writeStringPreference");
    } else {
        url += "/sync";
    }
    mDeviceBankLocationKey = std::string(mDeviceDefinition ? mDeviceDefinition->mModelName : "") + " (" +
                             static_cast<const char*>(record.mDeviceName) + ")";
    // Refused banks take no bank messages: nothing would ever drain them.
    if (!mRepository->addLocation(mDeviceBankLocationKey, url, 3)) {
        debug("ERROR: the repository refused the synthesizer's banks (%s); bank messages are ignored\n",
              url.c_str());
        mDeviceBankLocationKey.clear();
        return;
    }
    mDeviceBanksOpen.store(true, std::memory_order_release);
}

void CRemoteDevice::removeDeviceBankLocation()
{
    mDeviceBanksOpen.store(false, std::memory_order_release);
    if (mRepository && !mDeviceBankLocationKey.empty())
        debugIfFailed(mRepository->removeLocation(mDeviceBankLocationKey), "removeLocation");
    mDeviceBankLocationKey.clear();
}

// The browsers' paths (their display texts) per synthesizer, so that each
// shows again what it showed when this synthesizer comes back.
void CRemoteDevice::storeBrowserPaths()
{
    if (!mDevicePreferences)
        return;
    for (int browser = 0; browser < 2; ++browser) {
        if (!mBrowserBanks[browser])
            continue;
        const std::string path = mBrowserBanks[browser]->getDisplayText(0);
        const char* key = browser == 0 ? "Path0" : "Path1";
        mDevicePreferences->setStringProperty(key, path);
        debugIfFailed(mDevicePreferences->writeStringPreference(key, path), "writeStringPreference");
    }
}

void CRemoteDevice::restoreBrowserPaths()
{
    if (!mDevicePreferences)
        return;
    for (int browser = 0; browser < 2; ++browser) {
        const std::string path = mDevicePreferences->getStringProperty(browser == 0 ? "Path0" : "Path1");
        if (mBrowserBanks[browser] && !path.empty())
            mBrowserBanks[browser]->setValueFromString(0, path, true);
    }
}

void CRemoteDevice::setBrowserPaths(int index)
{
    // The browsers follow the synthesizer's banks going: no message sets
    // them.
    const CModelGate::Refresh shown(mGate);
    for (CParamCurrentBank* bank : mBrowserBanks)
        if (bank)
            bank->setListIndex(0, index < 0 ? bank->getMaximum(0) : index, true);
}

void CRemoteDevice::idleRecall()
{
    // The rise message and the message timer are the plug-in's own, sent
    // now; the progress is only shown (no message sets it).
    const CModelGate::OwnChange sent(mGate);
    if (mInitDumpQueue.size() > 0 && !mDeviceObject->IsInitializing()) {
        if (mDeviceObject->getMidiQueueLoad() <= kRiseMessageLoadLimit)
            setForced(mRiseMessageParam, 0, kRiseMessageValue);
        unsigned long moved = 0;
        while (mInitDumpQueue.size() > 0 && moved <= kRecallBytesPerTick &&
               mDeviceObject->getMidiQueueLoad() < kRecallLoadLimit) {
            const Recalled recalled =
                recallItem(mInitDumpQueue.getItem(0), mInitDumpQueue.getItemSize(0), Item::kLoaded);
            if (recalled == Recalled::kWaits)
                break;
            moved += mInitDumpQueue.getItemSize(0);
            // An item a host message may have overtaken goes again from
            // the next idle step, with that message's value.
            if (recalled == Recalled::kAgain)
                break;
            mInitDumpQueue.removeItem(0);
        }
        if (mRecallProgressParam && mRecallItemCount > 0) {
            const unsigned long left = mInitDumpQueue.getDataSize();
            const int progress = int((mRecallItemCount - std::min(left, mRecallItemCount)) * kRecallProgressSpan /
                                     mRecallItemCount);
            if (progress != mRecallProgressParam->getValue(0)) {
                const CModelGate::Refresh shown(mGate);
                mRecallProgressParam->setValue(0, progress, false);
            }
        }
    }
    if (mInitDumpQueue.size() == 0 && mRecallItemCount > 0 && mRecallProgressParam) {
        mRecallItemCount = 0;
        const int banks = mRepository ? mRepository->getNumBanksNeedingCRC() : 0;
        if (banks > 0) {
            const int userBanks = mDeviceRecord && mDeviceRecord->mNumRAMBanks ? int(mDeviceRecord->mNumRAMBanks) : 1;
            const CModelGate::Refresh shown(mGate);
            mRecallProgressParam->setValue(0, 126 - banks * (64 / userBanks), true);
            mRecallItemCount = 1;
        } else {
            {
                const CModelGate::Refresh shown(mGate);
                mRecallProgressParam->setValue(0, 0, false);
                mRecallProgressParam->setValue(0, kProgressDone, true);
            }
            debug("SYNC:: song recall finished\n");
            setForced(lookUp("Intern Display/Messagetimer"), 0, kMessageTimerDone);
        }
    }
}

int CRemoteDevice::rebuiltByRecall(const unsigned char* bytes, unsigned long length) const
{
    using namespace remoteprotocol;
    if (length == unsigned(kLongDumpLength) && IsOurSingleDump(bytes, length) &&
        IsEditBufferDump(bytes, length, partCount()))
        return bytes[8];
    return IsOurMultiDump(bytes, length) ? kRecallMulti : -1;
}

void CRemoteDevice::lookUpRecalledControllers()
{
    for (CParameterInstance* instance : mDefinitions.getPerformanceInstances()) {
        CMidiMemoryQueue message;
        if (instance)
            instance->sendToQueue(&message);
        if (message.size() != 1)
            continue;
        if (const int key = remoteprotocol::ControllerKey(message.getItem(0), message.getItemSize(0)); key >= 0)
            mRecalledControllers[key] = instance;
    }
}

CParameterInstance* CRemoteDevice::recalledController(const unsigned char* bytes, unsigned long length) const
{
    const auto found = mRecalledControllers.find(remoteprotocol::ControllerKey(bytes, length));
    return found != mRecalledControllers.end() ? found->second : nullptr;
}

CRemoteDevice::Recalled CRemoteDevice::recallItem(const unsigned char* bytes, unsigned long length, Item item)
{
    // The parameters took the state when it was queued, and a value the
    // host set since is theirs too: a patch for an edit buffer, the multi
    // dump and a remote-state controller go as the model has them now, so
    // that the recall puts no older value back on the synthesizer (the
    // host's controller message after the load reached it at once). What
    // reached the model since (the host's MIDI, which went to the
    // synthesizer at once, a panel edit) is decoded first, in this hold:
    // the message then carries it too. A host message already at the
    // synthesizer but not yet in the ring, or an entry of the ring not yet
    // written, is not in the model: the item waits for it (CRecallFence).
    // Another parameter message goes as loaded, or with the value of its
    // slot that went to the synthesizer after the load (CLastSentValues),
    // by the same fence.
    unsigned char rebuilt[kLongDumpLength];
    using namespace remoteprotocol;
    const int target = rebuiltByRecall(bytes, length);
    CParameterInstance* controller = recalledController(bytes, length);
    const bool parameterMessage = CControllerFilter::slotOf(bytes, length) >= 0;
    std::optional<uint64_t> builtAt;
    if (target >= 0 || controller || parameterMessage) {
        processIncomingEvents();
        builtAt = mRecallFence.clear([this] { return mIntermediateQueue.pending(); });
        if (!builtAt)
            return Recalled::kWaits;
    }
    // A part's patch of a load that a bank or program change of the part
    // replaced since (on the synthesizer first): the change is newer, and
    // the answer to its edit buffer's request brings the part's patch.
    if (item == Item::kLoaded && target >= 0 && target != kRecallMulti &&
        mEditBufferRequests.orderOf(target) > mLoadedAt) {
        debug("The recall leaves out part %d's patch: a program change of the part came after the load\n",
              target + 1);
        return Recalled::kSent;
    }
    if (target == kRecallMulti) {
        if (buildDump(kMultiDumpTemplate, 0, nullptr, rebuilt, length))
            bytes = rebuilt;
    } else if (target >= 0 && getSingleDump(target, rebuilt)) {
        debugIfFailed(CMidiMessage::changeTarget(rebuilt, length, kEditBufferBank, target), "changeTarget");
        rebuilt[kCopiedDumpMarkByte] = bytes[kCopiedDumpMarkByte];
        CMidiMessage::recalcChecksum(rebuilt, length);
        bytes = rebuilt;
    } else if (controller) {
        CMidiMemoryQueue message;
        controller->sendToQueue(&message);
        if (message.size() == 1 && message.getItemSize(0) == length) {
            std::memcpy(rebuilt, message.getItem(0), length);
            bytes = rebuilt;
        }
    } else if (parameterMessage && sentSinceLoad(bytes, length, rebuilt)) {
        bytes = rebuilt;
    }
    processMidiEvent(bytes, length, 0, true, kControlCable, false);
    return builtAt && mRecallFence.overtaken(*builtAt) ? Recalled::kAgain : Recalled::kSent;
}

void CRemoteDevice::idleInitialSyncProgress()
{
    if (!mInitialSyncProgressParam)
        return;
    // The repository's progress, shown: no message sets it.
    const CModelGate::Refresh shown(mGate);
    if (mInitialSyncActive) {
        if (mRepository)
            mInitialSyncProgressParam->setListIndex(0, mRepository->getSyncProgress(), true);
        return;
    }
    mInitialSyncProgressParam->setListIndex(0, 0, false);
    mInitialSyncProgressParam->setListIndex(0, kProgressDone, true);
    debug("SYNC:: inital sync finished\n");
    mInitialSyncProgressParam = nullptr;
}

void CRemoteDevice::sendInitializationToDevice()
{
    mDeviceObject->clearMIDIQueue();
    for (const auto& entry : mDefinitions.getParameters())
        entry.second->markAllDirty();
    mDeviceObject->setBlockSize(mBlockSize);
    mDeviceObject->setUSBBlockSize(mIOBlockSize);
    mDeviceObject->setSampleRate(mSampleRate);
    mDeviceObject->setUseTimeStamp(mUseTimeStamps);
    mDeviceObject->setUseLuxuryLatency(mUseLuxuryLatency);
    mDeviceObject->setLuxuryLatencyOffset(mLuxuryLatencyOffset);
    mDeviceObject->setUseSampleRateConverter(mUseSampleRateConverter);
    mDeviceObject->setReportHub(mReportHub);

    for (const InitEntry& entry : mDefinitions.getGlobalInit())
        setInitParameter(entry.name, entry.part, entry.value);
    setForced(mRiseMessageParam, 0, kRiseMessageValue);
    setForced(lookUp("Intern Display/Messagetimer"), 0, kMessageTimerInit);
    if (mIOConfigurationParam) {
        const int index = mIOConfigurationParam->getListIndex(0);
        mIOConfigurationParam->markAllDirty();
        mIOConfigurationParam->addListener(this);
        mIOConfigurationParam->setListIndex(0, index, true);
    }

    unsigned char multi[kMultiDumpLength];
    BuildInitialMultiDump(multi);
    CParameter* detune = lookUp("Multi Part Parameter/Detune");
    const bool secondOutputs = mIOConfigurationParam && mIOConfigurationParam->getListIndex(0) != 0;
    CParameter* output = lookUp(secondOutputs ? "Multi Part Parameter/Output Select Control3"
                                              : "Multi Part Parameter/Output Select Control2");
    for (int part = 0; part < partCount(); ++part) {
        if (detune)
            multi[kDetuneRow + part] = static_cast<unsigned char>(detune->getListIndex(part) & 0x7F);
        if (output)
            multi[kOutputRow + part] = static_cast<unsigned char>(output->getValue(part) & 0x7F);
    }
    processMidiEvent(multi, sizeof multi, 0, true, kControlCable);

    for (const InitEntry& entry : mDefinitions.getParamInit())
        setInitParameter(entry.name, entry.part, entry.value);
    mVersionHalfReceived[0] = mVersionHalfReceived[1] = false;
    mDeviceObject->setInitMark();
    setForced(lookUp("Intern Display/Messagetimer"), 0, kMessageTimerDone);
}

void CRemoteDevice::noteBankOrPatchChange(int part)
{
    // Any thread, the audio thread's host values too: nothing waits, the
    // idle step sends.
    mEditBufferRequests.note(part, getTick(), CModelGate::Change::order(&mGate));
}

void CRemoteDevice::requestEditBuffer(int part)
{
    mGate.pass(CModelGate::Point::kEditBufferRequest);
    const int program = mPartPatchParam ? mPartPatchParam->getListIndex(part) : 0;
    const int bank = (mPartBankParam ? mPartBankParam->getListIndex(part) : 0) + 1;
    // The answer is the part's edit buffer as its newest bank or program
    // change left it: it is older than that change (and than what the
    // change set itself: a load's patch beside its bank and program), and
    // newer than everything before it (CEditBufferAnswers).
    const uint64_t newest = mEditBufferRequests.orderOf(part);
    const uint64_t changed = newest > 1 ? newest - 1 : newest;
    CSinglePatchNode* patch = mRepository ? mRepository->getPatchByProgram(bank, program) : nullptr;
    // A bank slot not yet read from the synthesizer holds no patch.
    if (patch && patch->isInitialized()) {
        debug("Loading patch from bank cache\n");
        CMidiMemoryQueue cached;
        patch->sendToTargetQueue(&cached, 0, part, kControlCable, true, false, false);
        if (cached.size() == 1)
            answerFromCache(part, cached.getItem(0), cached.getItemSize(0), changed);
    } else {
        debug("Requesting single edit buffer for part %d\n", part);
        mEditBufferAnswers.expect(part, changed);
        const unsigned char* h = talvo::sysex::kHeader;
        const unsigned char request[] = {h[0], h[1], h[2], h[3], h[4], talvo::sysex::kDeviceId, kEditBufferRequest,
                                         0x00, static_cast<unsigned char>(part), talvo::sysex::kEnd};
        SendMidiEvent(request, sizeof request, 0, kControlCable);
    }
    // The synthesizer reset these with the program change: they take its
    // order, so that a controller the host sent after it stays and one from
    // before it does not come back.
    const CModelGate::Change reset(mGate, mEditBufferRequests.orderOf(part));
    for (const char* name : kStandardControllers)
        if (CParameter* parameter = lookUp(std::string("Internal MIDI Standard Parameters/") + name))
            parameter->setListIndex(part, parameter->getDefault(part), false);
}

void CRemoteDevice::answerFromCache(int part, const unsigned char* bytes, unsigned long length, uint64_t order)
{
    unsigned char merged[kLongDumpLength];
    if (length > sizeof merged || !remoteprotocol::IsEditBufferDump(bytes, length, partCount()))
        return;
    // The part's locked sections keep their values, as in any patch for it.
    if (!mergeLocks(part, bytes, length, merged))
        std::memcpy(merged, bytes, length);
    std::vector<CParameterInstance*> due;
    {
        CResends resends(mGate);
        takeIncomingEvent(merged, length, kControlCable, order != 0 ? order : mGate.nextArrival());
        due = resends.take();
    }
    sendDecodedValues(due);
    mEditBufferAnswers.owe(part, mEditBufferRequests.orderOf(part));
}

void CRemoteDevice::sendOwedPatches()
{
    const uint32_t owed = mEditBufferAnswers.takeOwed();
    for (uint32_t left = owed; left != 0; left &= left - 1) {
        const int part = __builtin_ctz(left);
        // A bank or program change of the part after the answer replaced
        // the patch on the synthesizer: its own answer owes it again.
        processIncomingEvents();
        if (mEditBufferRequests.orderOf(part) > mEditBufferAnswers.owedAt(part))
            continue;
        unsigned char dump[kLongDumpLength];
        if (!getSingleDump(part, dump) || !CMidiMessage::changeTarget(dump, sizeof dump, kEditBufferBank, part)) {
            debug("ERROR: the patch of part %d could not be rendered for the synthesizer\n", part);
            continue;
        }
        const Recalled sent = recallItem(dump, sizeof dump, Item::kOwed);
        if (sent == Recalled::kSent)
            continue;
        // Waits for a message on its way into the model, or goes again
        // (overtaken by a host message): from the next idle step, with the
        // parts not sent yet.
        for (uint32_t again = sent == Recalled::kWaits ? left : left & (~left + 1); again != 0; again &= again - 1)
            mEditBufferAnswers.owe(__builtin_ctz(again), mEditBufferAnswers.owedAt(__builtin_ctz(again)));
        if (sent == Recalled::kWaits)
            return;
    }
}

void CRemoteDevice::resendCableNumbers()
{
    // Sent again now: the plug-in's own change.
    const CModelGate::OwnChange sent(mGate);
    for (const char* path : kCableParameters)
        if (CParameter* parameter = lookUp(path))
            setForced(parameter, 0, parameter->getListIndex(0));
}

void CRemoteDevice::closeHardwareInterface()
{
    {
        std::lock_guard<platform::RecursiveMutex> lock(mIdleLock);
        if (!mDeviceObject)
            return;
        debug("Closing hardware interface\n");
        storeBrowserPaths();
        {
            CModelGate::Hold gate(mGate);
            setBrowserPaths(-1);
        }
        removeDeviceBankLocation();
        resetDeviceGlobals();
        mDeviceObject->removeListener(this);
        {
            CModelGate::Hold gate(mGate);
            const CModelGate::Refresh shown(mGate); // the connection, shown
            setParameterValue("Hardware/Connected", 0, 0, true);
        }
        mDeviceObject->closeDevice();
        releaseDeviceRecord();
        mDeviceObject->setDefaultMidiQueue(nullptr);
        mDeviceObject->setOwner(nullptr);
        mDeviceObject->terminate();
        delete mDeviceObject;
        mDeviceObject = nullptr;
        mHardwareConnected = false;
        mEditBufferAnswers.forget();
    }
    CModelGate::Hold gate(mGate);
    // The link gone, shown: no message sets these.
    const CModelGate::Refresh shown(mGate);
    for (const char* path : {"Internal System Info/Audio Communication", "Internal System Info/MIDI Communication",
                             "Internal System Info/USB Communication"})
        if (CParameter* parameter = lookUp(path))
            setForced(parameter, 0, 0);
    if (mFirmwareVersionStringParam)
        mFirmwareVersionStringParam->setListIndex(0, 0, true);
}

void CRemoteDevice::resetDeviceGlobals()
{
    if (!mDeviceObject)
        return;
    mDeviceObject->clearMIDIQueue();
    if (!mDeviceInPluginMode)
        return;
    debug("resetting Talvo global parameters to non-plugin-mode and clearing MIDI buffers\n");
    // The rule: the user's last change reaches the synthesizer while it is
    // still in plug-in mode, whether it waits in the link (a message not yet
    // packed; the clear above drops only packed backlog) or in the
    // controller filter (which the cleared link, initialising, would give
    // no budget): both go out before the cables and the mode that take it
    // out of plug-in mode.
    mDeviceObject->flushMIDIQueue();
    CParameter* mode = lookUp("Global Master/Mode");
    {
        // Not held across the pause: the audio thread's host values would
        // wait that long.
        CModelGate::Hold gate(mGate);
        // The plug-in's own settings, sent now.
        const CModelGate::OwnChange sent(mGate);
        for (const auto& entry : mDefinitions.getParameters())
            entry.second->markAllDirty();
        for (const char* path : kCableParameters)
            setForced(lookUp(path), 0, 1);
        setForced(mode, 0, 0);
    }
    mDeviceObject->flushMIDIQueue();
    Sleep(kPluginModeSwitchPauseMs);
    {
        CModelGate::Hold gate(mGate);
        const CModelGate::OwnChange sent(mGate);
        setForced(mode, 0, 0);
    }
    mDeviceObject->flushMIDIQueue();
    mDeviceInPluginMode = false;
}

// The state of the link to the synthesizer as the editor shows it: the
// status code, the audio, MIDI and USB communication states, the version
// parameters, the MIDI activity meters, and the warnings that reach the user
// (offline rendering, communication errors). Main thread only.
#include "plugin/remote/RemoteDevice.h"

#include "device/registry/TalvoDeviceDefinitions.h"
#include "device/registry/TalvoDeviceInstanceInfo.h"
#include "device/registry/TalvoDeviceManager.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ValueList.h"
#include "plugin/remote/InternalParameters.h"
#include "plugin/remote/RemoteDeviceUser.h"
#include "plugin/util/DebugLog.h"

#include <cstdio>

namespace {
constexpr const char* kPlugInVersion = "5.1.7.00";
// Lowest device state that updateSystemStatus counts as usable; records below it are left out of
// its totals.
constexpr int kNormalOperation = 5;
constexpr const char* kWarningTitle = "Talvo Control Warning";
// Each sync event adds this much to the trigger level, and each display update takes 1 away again.
constexpr int kSyncTriggerStep = 20;
// Three events reach at most 60 and never show the panel. A fourth lifts the level to 80, which
// stays at 61 or more for 19 updates, so only events close together get there.
constexpr int kSyncTriggerShowsPanel = 61;
constexpr unsigned long kLostTransfersShown = 65536;
// Flight-recorder events: the user-interface step (stage 1 and 2) and a
// sync information event (the events since play started).
constexpr int32_t kFlightUpdateUI = 1125;
constexpr int32_t kFlightSyncEvent = 1135;

// The values are list indexes of the "SystemStatus/Error" parameter, so their numbers must stay in
// step with that list. TalvoDeviceObject has a kStatusBandwidth of its own, which is why the
// hardware queries below spell out the class.
enum StatusCode {
    kStatusOk = 0,
    kStatusDriverMismatch = 1,
    kStatusOtherProcess = 2,
    kStatusNoDevice = 3,
    kStatusNoDeviceOfModel = 4,
    kStatusAllOwned = 5,
    kStatusFirmwareMismatch = 6,
    kStatusAudioProblem = 7,
    kStatusMidiProblem = 8,
    kStatusBandwidth = 9,
};

// Audio, MIDI and USB, in the order shared by the log formats below, mCommStatus and the readings
// in updateCommunicationStatus. A change of order has to be made in all of them.
const char* const kCommunicationParameters[3] = {
    "Internal System Info/Audio Communication",
    "Internal System Info/MIDI Communication",
    "Internal System Info/USB Communication",
};
const char* const kCommunicationLogs[3] = {"changed audio status: %d\n", "changed midi status: %d\n",
                                           "changed usb bw status: %d\n"};
} // namespace

// Writes only when the index differs, so repeated status updates cause no further changes of the
// parameter.
void CRemoteDevice::setIfPresent(const char* path, int index)
{
    // Status parameters the definitions lack are skipped.
    if (CParameter* parameter = lookUp(path))
        if (parameter->getListIndex(0) != index)
            parameter->setListIndex(0, index, true);
}

void CRemoteDevice::createSystemStatusParameters()
{
    InternalParameterContext context;
    context.definitions = &mDefinitions;
    CInternalParameters(context).buildSystemStatus();
}

// Without a user interface attached the warning goes to the debug log instead. With one, the call
// may wait for the user, so it must not be made while the model's gate is held.
void CRemoteDevice::warnUser(const char* text, const char* detail)
{
    if (mUser)
        mUser->warn(kWarningTitle, text, detail);
    else
        debug("%s: %s %s\n", kWarningTitle, text, detail);
}

// Picks one code by priority: a driver mismatch comes first, then the state of a claimed device,
// then another process holding the registry, and last a look through the listed devices. A case
// that decides nothing keeps the code already shown.
void CRemoteDevice::updateSystemStatus()
{
    CParameter* status = lookUp("SystemStatus/Error");
    if (!status)
        return;
    const int current = status->getListIndex(0);
    int code = current;
    if (mDeviceManager && !mDeviceManager->IsDriverMatching()) {
        code = kStatusDriverMismatch;
    } else if (mDeviceRecord) {
        // The firmware must match as text, character for character; a newer version counts as a
        // mismatch just as an older one does.
        if (mRequiredFirmwareVersion != static_cast<const char*>(mDeviceRecord->mFirmwareVersion)) {
            if (mCheckComponentIntegrity) {
                code = kStatusFirmwareMismatch;
            } else {
                code = kStatusOk;
                // Reported only when another code was shown before. Once the status is OK, later
                // passes stay silent.
                if (current != kStatusOk)
                    std::fprintf(stderr, "OVERRIDE ACTIVE: ZNOS version did not match, but CheckComponentIntegrity "
                                         "is set to false\n");
            }
        } else if (mHardwareConnected && mDeviceObject) {
            // Only the first problem found is shown: bandwidth hides an audio problem, and audio
            // hides a MIDI problem.
            if (mDeviceObject->getHardwareStatus(TalvoDeviceObject::kStatusBandwidth))
                code = kStatusBandwidth;
            else if (mDeviceObject->getHardwareStatus(TalvoDeviceObject::kStatusAudio))
                code = kStatusAudioProblem;
            else if (mDeviceObject->getHardwareStatus(TalvoDeviceObject::kStatusMidi))
                code = kStatusMidiProblem;
            else
                code = kStatusOk;
        }
    } else if (mDeviceManager && !mDeviceManager->IsMaster()) {
        code = kStatusOtherProcess;
    } else if (mDeviceManager) {
        const uint64_t change = mDeviceManager->GetChange();
        // The device list is walked again only when the registry's change count has moved or no
        // device is accepted; otherwise the last result stands.
        if (change != mListChange || !mDeviceAccepted) {
            mListChange = change;
            unsigned long listed = 0, ofModel = 0, free = 0;
            // The registry stays locked during the walk, because the records it returns are read
            // in place.
            mDeviceManager->Lock();
            listed = mDeviceManager->GetNumDevices();
            for (unsigned long n = 0; n < listed; ++n) {
                const TalvoDeviceInstanceInfo* record = mDeviceManager->GetInstance(n);
                if (!record || !record->mDefinition || record->mDefinition->mProduct != product() ||
                    record->mState < kNormalOperation)
                    continue;
                // With three devices listed, two of this model and both owned, ofModel ends at 2
                // and free at 0, which gives kStatusAllOwned below.
                ++ofModel;
                free += record->mOwner ? 0 : 1;
            }
            mDeviceManager->UnLock();
            // While no device is accepted, the code is kStatusNoDevice even if the registry lists
            // some.
            if (listed == 0 || !mDeviceAccepted)
                code = kStatusNoDevice;
            else if (ofModel == 0)
                code = kStatusNoDeviceOfModel;
            else if (free == 0)
                code = kStatusAllOwned;
        }
    }
    if (code != current) {
        // The status shown: no message sets it.
        const CModelGate::Refresh shown(mGate);
        status->setListIndex(0, code, true);
    }
}

void CRemoteDevice::updateCommunicationStatus()
{
    // 1 stands for a problem. The readings start there, so a device that is not opened counts as
    // failing on all three.
    int now[3] = {1, 1, 1};
    if (!mDeviceObject) {
        // Only the remembered values change here, not the parameters. When a later link reports 0,
        // that differs from the stored 1 and is written to the parameter.
        for (int& stored : mCommStatus)
            stored = 1;
        return;
    }
    if (mDeviceObject->isOpened()) {
        now[0] = mDeviceObject->getHardwareStatus(TalvoDeviceObject::kStatusAudio) ? 1 : 0;
        now[1] = mDeviceObject->getHardwareStatus(TalvoDeviceObject::kStatusMidi) ? 1 : 0;
        now[2] = mDeviceObject->getHardwareStatus(TalvoDeviceObject::kStatusBandwidth) ? 1 : 0;
    }
    // The link's state, shown: no message sets it.
    const CModelGate::Refresh shown(mGate);
    for (int n = 0; n < 3; ++n) {
        if (now[n] == mCommStatus[n])
            continue;
        debug(kCommunicationLogs[n], now[n]);
        // Forced, so the value is marked dirty before it is set. The new state is remembered even
        // if the parameter does not exist, which keeps the change from being logged on every pass.
        setForced(lookUp(kCommunicationParameters[n]), 0, now[n]);
        mCommStatus[n] = now[n];
    }
}

void CRemoteDevice::updateDriverInfo()
{
    if (!mDeviceObject)
        return;
    // Filled in the order audio driver, audio library, host interface, MIDI driver. The names
    // below follow that order, and the comparisons further down use entries 0 and 3.
    std::string texts[4];
    mDeviceObject->getDriverVersions(texts[0], texts[1], texts[2], texts[3]);
    const char* const names[4] = {"Internal System Info/Audio Driver Version String",
                                  "Internal System Info/Audio Library Version String",
                                  "Internal System Info/Audio Host Interface Version String",
                                  "Internal System Info/MIDI Driver Version String"};
    for (int n = 0; n < 4; ++n)
        if (CParameter* parameter = lookUp(names[n]))
            if (CValueListInstance* list = parameter->getValueList(0))
                list->setEntry(0, texts[n], 0);
    // The drivers' versions, shown: no message sets them.
    const CModelGate::Refresh shown(mGate);
    // Compared as text for equality, so "5.1" and "5.1.0" would count as different. The mismatch
    // flag and the flag that shows the required version get the same value.
    const bool audioMismatch = texts[0] != mRequiredAudioDriverVersion;
    setIfPresent("Internal System Info/Audio Driver Version Mismatch", audioMismatch ? 1 : 0);
    setIfPresent("Internal System Info/Audio Driver Version Required", audioMismatch ? 1 : 0);
    const bool midiMismatch = texts[3] != mRequiredMidiDriverVersion;
    setIfPresent("Internal System Info/MIDI Driver Version Mismatch", midiMismatch ? 1 : 0);
    setIfPresent("Internal System Info/MIDI Driver Version Required", midiMismatch ? 1 : 0);
}

void CRemoteDevice::updateVersionParameters()
{
    const std::string version = kPlugInVersion;
    auto set = [this](const char* name, int index) {
        if (CParameter* parameter = lookUp(std::string("Internal System Info/") + name))
            parameter->setListIndex(0, index, true);
    };
    set("Talvo ZN Control Version Major", 1);
    set("Talvo ZN Control Version Minor", 7);
    set("Talvo ZN Control Version Rev", 0);
    const int suffix = version.find("Dev") != std::string::npos     ? 0
                       : version.find("Alpha") != std::string::npos ? 1
                       : version.find("Beta") != std::string::npos  ? 2
                                                                    : 3;
    set("Talvo ZN Control Version Suffix", suffix);
    if (CParameter* text = lookUp("Internal System Info/Talvo ZN Control Version String"))
        if (CValueListInstance* list = text->getValueList(0))
            list->setEntry(0, version, 0);
}

// Works on the firmware text already stored in the parameter, which must exist when this is
// called. Index 0 or below means that no version is known, and no mismatch is shown then.
void CRemoteDevice::checkFirmwareVersion()
{
    const int index = mFirmwareVersionStringParam->getListIndex(0);
    if (index <= 0) {
        setIfPresent("Internal System Info/ZNOS Version Mismatch", 0);
        return;
    }
    // With the integrity check switched off the flags are left as they are.
    if (!mCheckComponentIntegrity)
        return;
    const bool mismatch = mFirmwareVersionStringParam->getDisplayTextForValue(0, index) != mRequiredFirmwareVersion;
    setIfPresent("Internal System Info/ZNOS Version Mismatch", mismatch ? 1 : 0);
    setIfPresent("Internal System Info/ZNOS Version Required", mismatch ? 1 : 0);
}

void CRemoteDevice::updateUI()
{
    // Before initialization nothing is shown or consumed: a pending warning waits for the first
    // update after it.
    if (!mInitialized)
        return;
    flightRecord(kFlightUpdateUI, 1);
    {
        // The displays are parameters: changed inside the model's gate (the
        // warnings below, which wait for the user, outside it). No message
        // sets them.
        CModelGate::Hold gate(mGate);
        const CModelGate::Refresh shown(mGate);
        updateLostTransfers();
        updateSyncEventDisplay();
        // Each update shows a part's level and then lowers it by one, so a note at level 3 shows
        // as 3, 2, 1 and 0 over four updates.
        for (int part = 0; part < kParts; ++part) {
            const int level = mMidiActivity[part].load(std::memory_order_relaxed);
            if (mMidiIndicatorParam && level != mMidiIndicatorParam->getListIndex(part))
                mMidiIndicatorParam->setListIndex(part, level, false);
            // Lowered only when no louder note came meanwhile.
            int expected = level;
            // If a note raises the level from 3 to 5 after it was read, the exchange still expects
            // 3, fails, and leaves the 5 for the next update.
            if (level > 0)
                mMidiActivity[part].compare_exchange_strong(expected, level - 1, std::memory_order_relaxed);
        }
    }
    if (mOfflineWarningPending) {
        // Cleared before the warning is shown, since the warning may wait for the user and another
        // update running meanwhile must not show it again.
        mOfflineWarningPending = false;
        mPlaying = false;
        warnUser("Offline rendering or freezing to disk of Talvo ZN tracks is not supported.",
                 "Please use the realtime rendering functionality provided by your host to avoid noise and crackle.");
    }
    // An error that arrives while the warning is open sets the pending flag again but opens no
    // second one; a later update shows it after the first is closed.
    if (mCommErrorWarningPending && !mCommErrorWarningShowing) {
        mCommErrorWarningPending = false;
        mCommErrorWarningShowing = true;
        warnUser("A communication error has occurred. The Talvo ZN does not respond to request messages or the "
                 "transmitted data is corrupt.",
                 "Please be aware that the RAM banks in the browser window will not correspond to the actual content "
                 "in the device! Please check your system setup.");
        mCommErrorWarningShowing = false;
    }
    {
        // The gate was released at the end of the block above. Where both are held, the idle lock
        // is taken before the gate, so taking it inside that block would reverse the order idle()
        // relies on and could deadlock.
        std::lock_guard<platform::RecursiveMutex> lock(mIdleLock);
        processIncomingEvents();
    }
    mAutomation.idle();
    flightRecord(kFlightUpdateUI, 2);
}

void CRemoteDevice::updateLostTransfers()
{
    if (!mLostUsbTransfersParam || !mDeviceObject)
        return;
    // A count of 12 shows as 12 and one of 70000 as 1. A count of 0 is not written, so the last
    // number shown stays.
    const unsigned long lost = mDeviceObject->getLostTransferCount();
    // Beyond the parameter's range the count shows as 1.
    const int shown = lost > kLostTransfersShown ? 1 : int(lost);
    if (lost != 0 && shown != mLostUsbTransfersParam->getListIndex(0))
        mLostUsbTransfersParam->setListIndex(0, shown, false);
}

void CRemoteDevice::updateSyncEventDisplay()
{
    bool levelChanged = false;
    // The exchange takes the start signal exactly once. The total event count survives a new
    // start; the count since play and the trigger level begin at 0 again, and the info panel
    // returns to page 0.
    if (mSyncPlayStarted.exchange(false)) {
        mSyncEventsAfterPlay = 0;
        mSyncTriggerLevel = 0;
        mSyncEventsChanged = true;
        if (mInfoPanelPageParam)
            mInfoPanelPageParam->setValue(0, 0, true);
    }
    // The level sinks by one per update until it reaches 0, which lets single events fade out
    // before they add up to the panel's threshold.
    if (mDebugSyncTriggerLevelParam && mSyncTriggerLevel > 0) {
        --mSyncTriggerLevel;
        levelChanged = true;
    }
    if (mSyncEventsChanged) {
        mSyncEventsChanged = false;
        if (mDebugSyncEventsParam)
            mDebugSyncEventsParam->setValue(0, mSyncEventCount, true);
        if (mDebugSyncEventsAfterPlayParam)
            mDebugSyncEventsAfterPlayParam->setValue(0, mSyncEventsAfterPlay, true);
        if (mDebugSyncTriggerLevelParam)
            mDebugSyncTriggerLevelParam->setValue(0, mSyncTriggerLevel, true);
    } else if (levelChanged) {
        // No null check is needed: levelChanged is set only where this parameter was found to
        // exist.
        mDebugSyncTriggerLevelParam->setValue(0, mSyncTriggerLevel, true);
    }
}

// The offline flag makes idle() block the notes. The direct call to updateUI brings the warning up
// at once instead of at the next update, provided the device is initialized.
void CRemoteDevice::warnOfflineRendering()
{
    mOfflineRendering = true;
    mOfflineWarningPending = true;
    updateUI();
}

void CRemoteDevice::sequencerTransportMessage(bool playing)
{
    if (mDeviceObject)
        mDeviceObject->sequencerTransportMessage(playing);
    mOfflineWarningPending = false;
    // Only the change from stopped to playing counts as a start; a repeated playing message leaves
    // the counts alone.
    const bool starts = playing && !mPlaying;
    mPlaying = playing;
    // Called on the audio thread: the counts are reset by the display
    // update on the main thread.
    if (starts && mDebugSyncEventsAfterPlayParam)
        mSyncPlayStarted = true;
}

// Only counts and marks the change; updateSyncEventDisplay carries the numbers to the parameters
// at the next update. Without the event parameter nothing is counted.
void CRemoteDevice::noteSyncInformationEvent()
{
    debug("Sync Info Event received from DSP\n");
    if (!mDebugSyncEventsParam)
        return;
    ++mSyncEventCount;
    ++mSyncEventsAfterPlay;
    mSyncTriggerLevel += kSyncTriggerStep;
    mSyncEventsChanged = true;
    flightRecord(kFlightSyncEvent, mSyncEventsAfterPlay);
}

void CRemoteDevice::noteSyncTriggerLevel()
{
    // The panel is never switched while the host is stopped or while live mode is on.
    if (!mPlaying || !mInfoPanelPageParam || (mLiveModeParam && mLiveModeParam->getValue(0) != 0))
        return;
    // Moves the info panel from page 0 to page 1 only, so another page that is already open stays
    // in view.
    if (mDebugSyncTriggerLevelParam->getValue(0) >= kSyncTriggerShowsPanel && mInfoPanelPageParam->getValue(0) == 0)
        mInfoPanelPageParam->setValue(0, 1, true);
}

/*
 * Keeps the link to one USB synthesizer: finds and opens it, runs its audio stream and MIDI, and
 * adapts the stream to the host's sample rate and block sizes. Repeated calls of isConnected drive
 * it: they close a vanished device, look for the wanted one, open and resume it, start MIDI and
 * drain incoming packets. A detach forgets the device ID and leaves the close to the next
 * isConnected. A changed rate or size is stored with mBuffersChanged set, and doResume then stops
 * the stream, rebuilds the buffers and starts again.
 */
#include "plugin/devicelink/TalvoDeviceObject.h"

#include "device/registry/TalvoDeviceManager.h"
#include "plugin/devicelink/DeviceLinkHooks.h"
#include "plugin/devicelink/DeviceLinkSizes.h"
#include "plugin/midilink/PluginMIDIConnection.h"
#include "plugin/util/DebugLog.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/Sleep.h"
#include "plugin/util/StepLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
constexpr const char* kMIDIDriverBundle = "/Library/Audio/MIDI Drivers/Talvo ZN MIDI Driver.plugin";
constexpr uint8_t kMonitorOn = 0x00;
constexpr uint8_t kMonitorOff = 0xC0;
constexpr unsigned short kMonitorControl = 32;
} // namespace

TalvoDeviceObject::TalvoDeviceObject()
    : mFast(std::make_unique<CMidiPacketRing>())
    , mSlow(std::make_unique<CMidiPacketRing>())
    , mDeferred(std::make_unique<CDeferredMidiBuffer>())
    , mReceiver(std::make_unique<CUsbMidiReceiver>())
{
    initializeControllers();
}

TalvoDeviceObject::~TalvoDeviceObject()
{
    // Nothing is freed under a holder of the MIDI role: a host block still
    // inside the link's MIDI (after a stop that could not take the role)
    // uses the packet buffers, the deferred buffer and the driver
    // connection. The role is held only inside the link's own calls, none
    // of which waits for anything outside the link, so the wait ends with
    // the holder's call. The owner closes the device before it deletes the
    // object; a MIDI connection left over is still released.
    claimMidiWithoutBound();
    if (mMidiConnection)
        stopMidi();
    releaseBuffers();
}

// ---- client callbacks

void TalvoDeviceObject::talvoAttached(void*)
{
    std::lock_guard lock(mLock);
    notifyConnected();
}

void TalvoDeviceObject::talvoDetached(void* deviceID)
{
    std::lock_guard lock(mLock);
    if (deviceID == mCurrentDeviceID)
        mCurrentDeviceID = nullptr;
    notifyDisconnected();
}

// Ignored while closed. After a wake it blocks the calling thread for a second and then asks the
// owner for a reopen; nothing is closed or opened here.
void TalvoDeviceObject::usbMessage(void*, long kind, long a, long b)
{
    if (!mOpened)
        return;
    switch (kind) {
    case kOtherClientAttached:
        debug("TalvoDeviceObject: another client attached (%ld clients, block %ld)\n", a, b);
        break;
    case kOtherClientDetached:
        debug("TalvoDeviceObject: another client detached (%ld clients)\n", a);
        break;
    case kStreamResumedAfterWake:
        if (mOwner) {
            // Give the stream time to settle before the owner reopens the link.
            platform::SleepMs(1000);
            mOwner->setReopenRequested();
        }
        break;
    default:
        break;
    }
}

// ---- set-up

bool TalvoDeviceObject::initialize()
{
    return tc_init();
}

void TalvoDeviceObject::terminate()
{
    tc_term();
}

// ---- connection

void* TalvoDeviceObject::findDevice(unsigned long locationID)
{
    const unsigned long count = tc_getNumDevices();
    for (unsigned long i = 0; i < count; ++i) {
        // Matches by location ID, the index being just a place in the current list. mDeviceInfo
        // serves as the buffer, so a miss leaves another device's entry in it.
        if (tc_getDeviceInfo(i, mDeviceInfo) && mDeviceInfo.uniqueLocationID == locationID)
            return tc_getDeviceID(i);
    }
    return nullptr;
}

// Returns whether the device is open after this round. A failed open keeps the device ID, so the
// next call tries again. With a null info a closed device stays closed, since openDevice needs the
// location ID.
bool TalvoDeviceObject::isConnected(TalvoDeviceInstanceInfo* info)
{
    std::lock_guard lock(mLock);
    if (mDeviceManager)
        mDeviceManager->Idle();

    if (!mCurrentDeviceID) {
        if (mOpened) {
            closeDevice(); // the device is gone
            mInstanceInfo = nullptr;
        } else if (info) {
            mCurrentDeviceID = findDevice(info->mLocationID);
        }
    }
    if (mCurrentDeviceID) {
        if (!mOpened) {
            if (openDevice(info)) {
                for (int p = 0; p < kParts; ++p) {
                    mPartValues[p] = 0;
                    mPartChanged[p] = 0;
                }
                // A definition with more parts than kParts is cut to kParts, the bound of the part
                // arrays; without a definition kParts is used.
                mPartCount = info && info->mDefinition ? std::min(int(info->mDefinition->mNumParts), kParts)
                                                       : kParts;
                mAnalogOutLatency = 0;
                mBuffersChanged = true;
                // A link the host has suspended stays so; the host's own resume starts the stream
                // later.
                if (!mHostSuspended)
                    doResume();
            }
        }
        // Tried again on each call until MIDI runs; a nonzero boot loader revision keeps it off.
        if (mOpened && !mMidiRunning && mBootLoaderRevision == 0)
            startMidi();
    }
    if (mAudioRunning && !mMidiRunning && mBootLoaderRevision == 0)
        startMidi();
    if (mOpened && mMidiRunning && mMidiConnection) {
        unsigned long event = 0;
        // Goes on until ReadMIDI returns false. The packet is the first four bytes of event as
        // they lie in memory.
        while (mMidiConnection->ReadMIDI(&event)) {
            unsigned char packet[4];
            std::memcpy(packet, &event, 4);
            ReceiveUSBMIDIEvent(packet);
        }
        idleMidiService();
    }
    return mOpened;
}

// Returns true when the device is open at the end, including when it already was. mInstanceInfo is
// replaced even if the open fails. isConnected calls this with mLock held; the global semaphore
// covers just tc_open.
bool TalvoDeviceObject::openDevice(TalvoDeviceInstanceInfo* info)
{
    mInstanceInfo = info;
    void* id = info ? findDevice(info->mLocationID) : nullptr;
    if (mOpened || !id)
        return mOpened;

    LockGlobalSemaphore();
    mOpened = tc_open(id);
    UnLockGlobalSemaphore();
    updateNoBandwidth();
    if (!mOpened)
        return false;
    mCurrentDeviceID = id;

    resetMidiBuffers();
    mBuffersChanged = true;

    std::string audio, library, host, midi;
    getDriverVersions(audio, library, host, midi);
    debug("TalvoDeviceObject: drivers %s, library %s, host interface %s, MIDI driver %s\n", audio.c_str(),
          library.c_str(), host.c_str(), midi.c_str());
    updateTalvoSampleRate();

    takeSettingsBlocks();
    // Read once per opening; doResume goes by this stored value when it decides whether a stream
    // may run.
    mInBIOSAtOpen = isInBIOSMode();
    // Choices made while the device was closed reach it here; in update mode they are not sent.
    if (!mInBIOSAtOpen) {
        debugIfFailed(tc_setIntParam(E_TC_INPUTS_EXCLUSIVE, mAllOutputs ? 1 : 0) >= 0, "tc_setIntParam inputs exclusive");
        debugIfFailed(tc_setIntParam(E_TC_OUTPUTS_EXCLUSIVE, mSendHostAudio ? 1 : 0) >= 0, "tc_setIntParam outputs exclusive");
    }
    return true;
}

// MIDI and the stream are stopped before tc_close, with the global semaphore held throughout.
// mCurrentDeviceID is kept, so a device still attached is opened again by the next isConnected
// that gets its info.
void TalvoDeviceObject::closeDevice()
{
    LockGlobalSemaphore();
    doSuspend();
    mSync.cancel();
    logUnsentMidi("closeDevice");
    if (mMidiRunning || mMidiConnection)
        stopMidi();
    if (mOpened) {
        if (mAudioRunning) {
            tc_stop();
            mAudioRunning = false;
        }
        tc_close();
    } else {
        debug("TalvoDeviceObject: closeDevice on a closed device\n");
    }
    mOpened = false;
    mOldBootLoader = false;
    mBootLoaderRevision = 0;
    UnLockGlobalSemaphore();
}

void TalvoDeviceObject::resume()
{
    mHostSuspended = false;
    doResume();
}

// mHostSuspended records the host's wish and outlives a close and reopen, while mSuspended is the
// link's own state, which closeDevice sets too.
void TalvoDeviceObject::suspend()
{
    mHostSuspended = true;
    doSuspend();
}

// Just marks the link. The stream goes on running, which lets doResume carry on without a restart
// when no rate or size has changed.
void TalvoDeviceObject::doSuspend()
{
    if (mSuspended)
        debug("TalvoDeviceObject: suspend while suspended\n");
    mSuspended = true;
}

// Takes one of several courses: no stream in update mode, a stop and restart when the buffers
// changed, a running stream left alone otherwise. A stopped stream with unchanged buffers is
// started with those it has.
void TalvoDeviceObject::doResume()
{
    if (!mOpened || !mSuspended) {
        debug("TalvoDeviceObject: resume ignored (%s)\n", mOpened ? "running" : "closed");
        return;
    }
    mResumedForSRC = true;
    mIOCallbacks = 0;
    mTimeStamperReset = true; // the MIDI role's holder resets it before its next stamp

    if (mUSBBlockSize == 0 || mDeviceSampleRate != tc_getSamplerate())
        mBuffersChanged = true;

    bool start = true;
    // A synthesizer in update mode (its boot loader, or a firmware write
    // begun) gets no stream: no sound engine runs there, and the stream would
    // load the bus under the write.
    if (mInBIOSAtOpen) {
        if (mAudioRunning) {
            tc_stop();
            mAudioRunning = false;
        }
        debug("TalvoDeviceObject: the synthesizer is in update mode: no audio stream\n");
        start = false;
    } else if (mBuffersChanged) {
        if (mAudioRunning) {
            tc_stop();
            mAudioRunning = false;
        }
    } else if (mAudioRunning) {
        start = false;
    }

    if (start) {
        mUSBBlockSize = CDeviceLinkSizes::USBBlockSize(tc_isPluginMaster(), mHostBlockSize.load(),
                                                       mIOBlockSize.load(), long(tc_getBuffersize()));
        // The rate comes first: the device may settle on another than the one asked for, and the
        // call sets up the controllers whose initial factors getInitialDelay reads.
        updateTalvoSampleRate();
        getInitialDelay();
        if (mBuffersChanged)
            reAllocateBuffers();
        // Set before tc_start, since callbacks may come as soon as the stream runs.
        mFirstCallbackPending = true;

        // tc_start reports success as 0, unlike tc_open and tc_setSamplerate, where a true result
        // means success.
        mAudioRunning = tc_start((unsigned long)mUSBBlockSize.load()) == 0;
        updateNoBandwidth();
        // The library may have settled on another size than the one requested.
        mUSBBlockSize = long(tc_getBuffersize());
        if (mAudioRunning && !mMidiRunning && mBootLoaderRevision == 0)
            startMidi();
        if (!mAudioRunning || !mMidiRunning) {
            mMidiInputSize = 0;
            mMidiOutputSize = 0;
        }
    }
    mPacingRestart = true; // the host thread's next pacing step counts anew
    mFirstBlock = true;
    // Cleared even when the start failed: getHardwareStatus then reports the missing stream, which
    // it does not do for a suspended link.
    mSuspended = false;
}

void TalvoDeviceObject::updateNoBandwidth()
{
    mNoBandwidth = tc_getConfigStatus() == kNoBandwidth;
}

// ---- sizes and rates

// The host's rate and block sizes reach the link on the host's threads; the
// connection check (open, close) and the unplug's callback run under mLock
// on others. A change of them suspends and resumes the link (the stream
// stopped and started, its buffers rebuilt): under mLock too, so it never
// meets an open or a close half done.
void TalvoDeviceObject::setSampleRate(float hostRate)
{
    std::lock_guard lock(mLock);
    // The negated comparison refuses NaN as well as zero and negative rates.
    if (hostRate == mHostSampleRate.load() || !(hostRate > 0))
        return;
    mHostSampleRate = hostRate;
    mDeviceSampleRate = CDeviceLinkSizes::DeviceRateForHost(hostRate);
    mSync.setHostRate(hostRate);
    mBuffersChanged = true;
    // A suspended link takes up the new rate at its next resume, through mBuffersChanged.
    if (!mSuspended) {
        debug("TalvoDeviceObject: host rate %.0f, device rate %lu\n", double(hostRate), mDeviceSampleRate);
        suspend();
        resume();
    }
}

void TalvoDeviceObject::setBlockSize(long frames)
{
    changeBlockSize(mHostBlockSize, frames);
}

void TalvoDeviceObject::setUSBBlockSize(long frames)
{
    changeBlockSize(mIOBlockSize, frames);
}

// Serves both the host's and the USB block size; stored is the one to change. It is written before
// resume, because doResume computes the stream's block size from both.
void TalvoDeviceObject::changeBlockSize(std::atomic<long>& stored, long frames)
{
    std::lock_guard lock(mLock);
    if (frames == stored || frames < 1)
        return;
    stored = frames;
    mBuffersChanged = true;
    if (!mSuspended) {
        suspend();
        resume();
    }
}

void TalvoDeviceObject::updateTalvoSampleRate()
{
    if (mOpened) {
        // The device needs a moment between a stream change and a rate change.
        platform::SleepMs(250);
        // If the rate is refused, the link adopts the device's own: with 96000 asked for and the
        // device staying at 48000, mDeviceSampleRate becomes 48000, and doResume sees no
        // difference next time.
        if (!tc_setSamplerate(mDeviceSampleRate))
            mDeviceSampleRate = tc_getSamplerate();
        updateNoBandwidth();
    }
    initializeControllers();
}

long TalvoDeviceObject::getInternalInitialDelay()
{
    // Before a stream has set a block size, the library's current one stands in and is stored.
    if (mUSBBlockSize == 0)
        mUSBBlockSize = long(tc_getBuffersize());
    return CDeviceLinkSizes::InternalInitialDelay(mHostBlockSize.load(), mIOBlockSize.load(),
                                                  mController1.getInitialFactor(), mUSBBlockSize.load());
}

// More than a getter: it refreshes mInternalInitialDelay and mLuxuryDelay first. An offset of 64
// and an internal delay of 512 give a luxury delay of 576.
long TalvoDeviceObject::getInitialDelay()
{
    mInternalInitialDelay = getInternalInitialDelay();
    mLuxuryDelay = mLuxuryLatencyOffset + mInternalInitialDelay;
    return CDeviceLinkSizes::ReportedDelay(mLuxuryLatencyOffset.load(), mLuxuryDelay.load(),
                                           mController2.getInitialFactor(), mUSBBlockSize.load());
}

// Keeps mLuxuryDelay equal to offset plus internal delay without a restart, using the internal
// delay last computed by getInitialDelay.
void TalvoDeviceObject::setLuxuryLatencyOffset(long samples)
{
    mLuxuryLatencyOffset = samples;
    mLuxuryDelay = samples + mInternalInitialDelay;
}

// ---- device controls

void TalvoDeviceObject::setUSBIOParam1(bool allOutputs)
{
    if (allOutputs == mAllOutputs)
        return;
    // Kept while closed, for openDevice to send. A failed call below does not undo it, so
    // repeating the same choice sends nothing.
    mAllOutputs = allOutputs;
    if (mOpened)
        debugIfFailed(tc_setIntParam(E_TC_INPUTS_EXCLUSIVE, allOutputs ? 1 : 0) >= 0, "tc_setIntParam inputs exclusive");
}

void TalvoDeviceObject::setUSBIOParam2(bool sendHostAudio)
{
    if (sendHostAudio == mSendHostAudio)
        return;
    mSendHostAudio = sendHostAudio;
    if (mOpened)
        debugIfFailed(tc_setIntParam(E_TC_OUTPUTS_EXCLUSIVE, sendHostAudio ? 1 : 0) >= 0, "tc_setIntParam outputs exclusive");
}

// Returns whether the request succeeded. The object keeps no record of the monitor state.
bool TalvoDeviceObject::monitorOn()
{
    char value = char(kMonitorOn);
    return tc_request(REQ_OUT, REQ_VENDOR, REQ_INTERFACE, REQ_SETCUR, 0, kMonitorControl, &value, 1);
}

bool TalvoDeviceObject::monitorOff()
{
    char value = char(kMonitorOff);
    return tc_request(REQ_OUT, REQ_VENDOR, REQ_INTERFACE, REQ_SETCUR, 0, kMonitorControl, &value, 1);
}

void TalvoDeviceObject::updateLatencies(int ms)
{
    if (ms == mAnalogOutLatency)
        return;
    // Parts that are on carry this latency as their value, so a new one marks the parts for
    // sendPartSettings to send again.
    mAnalogOutLatency = ms;
    for (auto& changed : mPartChanged)
        changed = 1;
}

void TalvoDeviceObject::setPartFlag(int part, bool on)
{
    if (part < 0 || part >= kParts)
        return;
    // The value goes in before the mark, so a sender that finds the mark reads the new value.
    mPartValues[part] = on ? 1 : 0;
    mPartChanged[part] = 1;
}

void TalvoDeviceObject::sendPartSettings()
{
    if (!mOpened)
        return;
    const int parts = mPartCount.load(std::memory_order_relaxed);
    for (int p = 0; p < parts; ++p) {
        // The mark is taken before the value is read, so a change made meanwhile marks the part
        // again and goes out with the next call.
        if (!mPartChanged[p].exchange(0))
            continue;
        // With a latency of 20, a part that is on sends 20 and one that is off sends 0. Data bytes
        // in a system exclusive message must stay below 0x80, hence the mask 0x7F further down.
        const unsigned char value = mPartValues[p] ? uint8_t(mAnalogOutLatency & 0xFF) : 0;
        const unsigned char message[11] = {talvo::sysex::kStart,
                                           talvo::sysex::kManufacturer[0],
                                           talvo::sysex::kManufacturer[1],
                                           talvo::sysex::kManufacturer[2],
                                           0x01,
                                           talvo::sysex::kDeviceId,
                                           0x6F,
                                           uint8_t(p),
                                           0x7F,
                                           uint8_t(value & 0x7F),
                                           talvo::sysex::kEnd};
        SendMidiEvent(message, sizeof message, 0, 2);
    }
}

// True means trouble. A closed device reports it for whatever kind is asked; a suspended link
// reports none for audio and MIDI, whose absence is then expected.
bool TalvoDeviceObject::getHardwareStatus(int kind)
{
    if (!mOpened)
        return true;
    switch (kind) {
    case kStatusAudio:
        return !mSuspended && !mAudioRunning;
    case kStatusMidi:
        return !mSuspended && !mMidiRunning;
    case kStatusBandwidth:
        return mNoBandwidth;
    default:
        return false;
    }
}

// ---- versions

std::string TalvoDeviceObject::convertVersionToString(unsigned long version)
{
    // One byte per field, from the top: 0x01020304 becomes 1.2.3.4.
    char text[48];
    std::snprintf(text, sizeof text, "%ld.%ld.%ld.%ld", long((version >> 24) & 0xFF), long((version >> 16) & 0xFF),
                  long((version >> 8) & 0xFF), long(version & 0xFF));
    return text;
}

// The result stays empty when the bundle cannot be opened, has no identifier or holds no string as
// its version.
std::string TalvoDeviceObject::getMIDIDriverVersion()
{
    CFStringRef path = CFStringCreateWithCString(nullptr, kMIDIDriverBundle, kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    CFRelease(path);
    CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
    // CFRelease must not be given null, hence the check.
    if (url)
        CFRelease(url);
    std::string version;
    if (bundle) {
        if (CFBundleGetIdentifier(bundle)) {
            CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleVersion"));
            char text[256] = {};
            // The value belongs to the bundle, so it is not released here, and its text is copied
            // out before the bundle goes. The type check comes before the cast to a string.
            if (value && CFGetTypeID(value) == CFStringGetTypeID() &&
                CFStringGetCString(CFStringRef(value), text, sizeof text, kCFStringEncodingUTF8))
                version = text;
        }
        CFRelease(bundle);
    }
    return version;
}

void TalvoDeviceObject::getDriverVersions(std::string& audioDriver, std::string& library, std::string& hostInterface,
                                          std::string& midiDriver)
{
    audioDriver = convertVersionToString(tc_getAudioDriverVersion());
    library = convertVersionToString(tc_getLibraryVersion());
    hostInterface = convertVersionToString(tc_getHostInterfaceVersion());
    if (hostInterface == "0.0.0.0")
        hostInterface = "n/a";
    midiDriver = getMIDIDriverVersion();
}

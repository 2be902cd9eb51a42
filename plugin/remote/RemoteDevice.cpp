/*
 * Builds the model of one synthesizer, opens and closes the link to it, and keeps each part's edit
 * buffer and patch history. A caller constructs the device, hands over definition, preferences and
 * channel counts, then calls init, which loads the definitions, caches parameter pointers, opens
 * the link, decodes a starting state into the parameters and only then reports itself ready for
 * idle steps. Settings live in members, so the model works with no link open; the setters pass a
 * new value on only when there is one. The destructor runs the other way: no more idle steps, link
 * closed, repository saved, gate detached.
 */
#include "plugin/remote/RemoteDevice.h"
#include "plugin/remote/PatchParameters.h"
#include "plugin/util/StepLog.h"

#include "plugin/remote/RemoteDeviceProtocol.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "device/registry/TalvoDeviceInstanceInfo.h"
#include "framework/resources/Resource.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/editor/KPreferenceObject.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/Softknob.h"
#include "plugin/remote/InitialState.h"
#include "plugin/remote/InternalParameters.h"
#include "plugin/remote/RemoteSets.h"
#include "plugin/remote/RemoteDeviceQueues.h"
#include "plugin/remote/RequiredVersion.h"
#include "plugin/repository/Repository.h"
#include "plugin/util/DebugLog.h"

#include <cstring>

namespace {
using remoteprotocol::kControlCable;
using remoteprotocol::kEditBufferBank;
using remoteprotocol::kCopiedDumpMarkByte;
using remoteprotocol::kCopiedDumpMark;
constexpr int kSoftknobCount = 3;
// List index that setInitialProgress forces. It runs after the link was opened, so it replaces the
// 1 or 0 that initHardwareInterface left in the same parameter.
constexpr int kInitialSyncStarted = 127;
// Repository lists the remote device follows: library files, template
// loads and template saves.
constexpr int kSubscribedLists[] = {0, 6, 7};

// setLinksOff walks this table, so a path added here is switched off for the model's parts at
// start and for the target part of each patch copy.
const char* const kLinkParameters[] = {
    "TalvoControl Links/Filter Link",
    "TalvoControl Links/Vocoder Link",
    "TalvoControl Links/LFO1 Mod Link",
    "TalvoControl Links/LFO2 Mod Link",
};
} // namespace

// The default factory. The object belongs to the remote device, which deletes it itself when it
// fails to initialize.
TalvoDeviceObject* CreateTalvoDeviceObject()
{
    return new TalvoDeviceObject();
}

CRemoteDevice::CRemoteDevice() : CRemoteDevice(std::make_unique<CRepository>()) {}

// Members are built in the order the class declares them, not in the order of this list.
// mDefinitions receives the soft-knob manager's pointer, so the manager has to stay declared ahead
// of it.
CRemoteDevice::CRemoteDevice(std::unique_ptr<CRepository> repository)
    : mRepository(std::move(repository)),
      mSoftknobManager(std::make_unique<CSoftknobManager>(kSoftknobCount)),
      mDefinitions(this, mSoftknobManager.get()),
      mAutomation(&mDefinitions, &mGate),
      mFromHostQueue(std::make_unique<CRemoteDeviceFromHostQueue>(this)),
      mFromDeviceQueue(std::make_unique<CRemoteDeviceFromDeviceQueue>(this)),
      mDeviceObjectFactory(CreateTalvoDeviceObject)
{
    // The class declares these with zeros, so the start value -1 has to be written here.
    for (int& bank : mPendingBank)
        bank = -1;
    // The result only goes to debugIfFailed; construction carries on either way. The size logged
    // next is a plain product, 32 x 25000 = 800000, not a figure asked from the queue.
    debugIfFailed(mIntermediateQueue.allocate(kIntermediateQueueEvents), "allocate");
    debug("Allocating %ld bytes for intermediate queue\n", 32L * kIntermediateQueueEvents);
    // The callback captures nothing and gets the device as an untyped pointer, so the gate holds a
    // bare reference to this object. The destructor has to take it back before the members go.
    mGate.setDrainer([](void* device) { static_cast<CRemoteDevice*>(device)->drainDeferred(); }, this);
    // A test may stop a producer inside its write of a message at the gate's
    // seam.
    mIntermediateQueue.setFillSeam(
        [](void* gate) { static_cast<CModelGate*>(gate)->pass(CModelGate::Point::kIncomingReserved); }, &mGate);
}

CRemoteDevice::~CRemoteDevice()
{
    removeSystemProfileBlock();
    // saveToFile answers with a problem text, empty when there is none. A problem is shown to the
    // user and the teardown goes on.
    if (mRemoteSets)
        if (const std::string problem = mRemoteSets->saveToFile(); !problem.empty())
            warnUser(problem.c_str(), "");
    {
        // The block ends the lock before the link is closed. From here on isReadyForIdle answers
        // false, so a caller that asks first starts no idle step on a device being taken apart.
        std::lock_guard<platform::RecursiveMutex> lock(mIdleLock);
        mReadyForIdle = false;
    }
    closeHardwareInterface();
    // The model's objects go with the definition set and the automation
    // table (members); the repository saves what the user has not saved,
    // its last try, told here while this device still hears list 0 (its
    // own close later makes no second one).
    if (mRepository)
        mRepository->saveBeforeClosing();
    // The members the drainer reads (the automation table, the sections)
    // go after this body; a hold while they go drains nothing.
    mGate.setDrainer(nullptr, nullptr);
}

// Defined here because converting to CMidiQueue* needs the complete queue class, which the header
// only forward-declares. The device keeps ownership.
CMidiQueue* CRemoteDevice::fromHostQueue() const
{
    return mFromHostQueue.get();
}

CMidiQueue* CRemoteDevice::fromDeviceQueue() const
{
    return mFromDeviceQueue.get();
}

// The flag is a plain bool; the lock orders this read against the writes in init and in the
// destructor.
bool CRemoteDevice::isReadyForIdle() const
{
    std::lock_guard<platform::RecursiveMutex> lock(mIdleLock);
    return mReadyForIdle;
}

// The answer is always 1 to 16, so it can bound loops over the arrays sized kParts. No definition,
// or one with 0 parts, counts as 16; 4 stays 4 and 24 becomes 16. The comparison is unsigned, so
// only a number below 16 is converted to int.
int CRemoteDevice::partCount() const
{
    if (!mDeviceDefinition || mDeviceDefinition->mNumParts == 0)
        return kParts;
    return mDeviceDefinition->mNumParts < unsigned(kParts) ? int(mDeviceDefinition->mNumParts) : kParts;
}

int CRemoteDevice::product() const
{
    return mDeviceDefinition ? mDeviceDefinition->mProduct : 0;
}

// The fallback counts only when there are no preferences or the key is missing; a stored false
// wins over a fallback of true.
bool CRemoteDevice::preferenceBool(const char* key, bool fallback) const
{
    return mPreferences && mPreferences->hasProperty(key) ? mPreferences->getBoolProperty(key) : fallback;
}

long CRemoteDevice::preferenceLong(const char* key, long fallback) const
{
    return mPreferences && mPreferences->hasProperty(key) ? long(mPreferences->getLongProperty(key)) : fallback;
}

// A null parameter is accepted. Callers that pass no path treat it as optional and nothing is
// logged; with a path its absence is reported.
void CRemoteDevice::listenTo(CParameter* parameter, const char* pathForError)
{
    if (parameter)
        parameter->addListener(this);
    else if (pathForError)
        debug("ERROR: The Parameter \"%s\" does not exist\n", pathForError);
}

void CRemoteDevice::setLinksOff(int part)
{
    for (const char* path : kLinkParameters)
        setParameterValue(path, part, 0, true);
}

// The order matters: definitions are loaded before any pointer is looked up, since an earlier
// look-up would leave null behind, and the starting state comes after the look-ups because it goes
// through the cached templates and controllers. Failures on the way are logged and do not stop the
// set-up, so the model can end up with no link or with undefined parameters, which is why cached
// pointers are tested for null.
void CRemoteDevice::init()
{
    debug("%s called\n", "void CRemoteDevice::init()");
    if (mInitialized) {
        debug("ERROR: CRemoteDevice::init() was called twice\n");
        return;
    }
    mDeviceObject = nullptr;
    if (mRepository)
        mRepository->Initialize(product());
    mCheckComponentIntegrity = preferenceBool("CheckComponentIntegrity", true);
    mSyncEventCount = mSyncEventsAfterPlay = mSyncTriggerLevel = 0;
    mInitializing = true;
    if (mRepository)
        for (int list : kSubscribedLists)
            mRepository->subscribeToList(list, this);

    debug("creating repository\n");
    debug("creating internal values before loading XML\n");
    createSystemStatusParameters();
    loadDataDefinition();

    setParameterValue("TalvoControl/SelectedPage", 0, 0, true);
    setParameterValue("TalvoControl/Selected Section", 0, 0, true);
    setParameterValue("TalvoControl/SelectedPage", 0, 0, true);
    lookUpCachedParameters();
    setParameterValue("Debug/Enabled", 0, preferenceBool("MIDIFriction", false) ? 1 : 0, true);

    debug("creating internal values after loading XML\n");
    buildInternalParameters();

    mFirmwareVersionStringParam = lookUp("Internal System Info/ZNOS Version String");
    if (mFirmwareVersionStringParam) {
        // Reset first, listen second, so this registration does not report the reset back to the
        // device.
        mFirmwareVersionStringParam->setListIndex(0, 0, true);
        mFirmwareVersionStringParam->addListener(this);
    } else {
        debug("ERROR: The Parameter \"ZNOS Version String\" does not exist\n");
    }
    // Raised before the link opens and not at the end. isInitialized therefore does not tell that
    // init is through; isReadyForIdle does.
    mInitialized = true;

    mLostUsbTransfersParam = lookUp("TalvoControl/LostUSBTransfers");
    const char* const programChanges[] = {"TalvoControlProgramChanges/BankMSB", "TalvoControlProgramChanges/BankLSB",
                                          "TalvoControlProgramChanges/Program"};
    for (int n = 0; n < 3; ++n) {
        mProgramChangeParams[n] = lookUp(programChanges[n]);
        listenTo(mProgramChangeParams[n]);
    }
    mPartBankParam = lookUp("Multi Part Parameter/Bank");
    listenTo(mPartBankParam, "Multi Part Parameter/Bank");
    mPartPatchParam = lookUp("Multi Part Parameter/Patch");
    listenTo(mPartPatchParam, "Multi Part Parameter/Patch");
    if (CParameter* name = lookUp("Single Patch Name/Name")) {
        name->setDisplayName("Patch Name");
        name->setShortName("Patch Name");
    }
    // Covers all 16 parts, also when the model has fewer.
    if (CParameter* delay = lookUp("Multi Parameters/Output Delay"))
        for (int part = 0; part < kParts; ++part)
            delay->setListIndex(part, 0, true);

    // A failed opening leaves mDeviceObject null, so a later initHardwareInterface call tries
    // again; the model is completed without a link.
    debugIfFailed(initHardwareInterface(), "initHardwareInterface");
    debug("CRemoteDevice::init() finished\n");
    debug("initiating 16 INIT dumps\n");
    // Queued after the link was opened, so the idle step run during the opening does not yet find
    // the starting state.
    queueInitialState();

    // Replaces the class's -1 and whatever the status update during the link's opening stored, to
    // agree with the three parameters set to 0 below.
    for (int& status : mCommStatus)
        status = 0;
    for (const char* path : {"Internal System Info/Audio Communication", "Internal System Info/MIDI Communication",
                             "Internal System Info/USB Communication"})
        setParameterValue(path, 0, 0, true);
    if (mInfoPanelPageParam)
        mInfoPanelPageParam->setValue(0, 0, true);
    mInitializing = false;
    setInitialProgress();
    mRecallItemCount = mInitDumpQueue.getDataSize();
    // The model is live from here: every value it holds takes the change
    // scopes of its own gate.
    mDefinitions.bindGate(&mGate);

    // Last step on purpose: a thread that reads the flag as true under this lock also sees
    // everything init wrote before it.
    std::lock_guard<platform::RecursiveMutex> lock(mIdleLock);
    mReadyForIdle = true;
}

// Runs once the definitions are read. A path the definitions lack leaves its pointer null, which
// listenTo skips.
void CRemoteDevice::lookUpCachedParameters()
{
    lookUpDumpTemplates();
    lookUpRecalledControllers();
    mRiseMessageParam = lookUp("Actions/Rise Message");
    mIOConfigurationParam = lookUp("Global USB/Talvo Control USB IO Configuration");
    listenTo(mIOConfigurationParam);
    mDebugSyncEventsParam = lookUp("Debug/Sync Events");
    mDebugSyncEventsAfterPlayParam = lookUp("Debug/Sync Events after Play");
    mDebugSyncTriggerLevelParam = lookUp("Debug/Sync Events Trigger Level");
    mInfoPanelPageParam = lookUp("Info Panel/Page");
    mLiveModeParam = lookUp("TalvoControl/Live Mode");
    // Ample room: the longest path here, "Arpeggiator User Pattern/Step 32 Velocity", takes 41
    // characters and the terminator.
    char path[96];
    // The names count from 1, the arrays from 0: "Step 1 Length" goes to index 0, "Step 32 Length"
    // to index 31.
    for (int step = 1; step <= 32; ++step) {
        std::snprintf(path, sizeof path, "Arpeggiator User Pattern/Step %d Length", step);
        mArpStepLengthParams[step - 1] = lookUp(path);
        std::snprintf(path, sizeof path, "Arpeggiator User Pattern/Step %d Velocity", step);
        mArpStepVelocityParams[step - 1] = lookUp(path);
        std::snprintf(path, sizeof path, "Arpeggiator User Pattern/Step %d Bitfield", step);
        mArpStepBitfieldParams[step - 1] = lookUp(path);
    }
    mArpPatternLengthParam = lookUp("Arpeggiator/UserPatternLength");
    // The order follows the command numbers arpCommandSignal takes, 0 for shift left up to 4 for
    // random lengths; keep both in step.
    const char* const actions[] = {"TalvoControl/ExecuteARPShiftLeft", "TalvoControl/ExecuteARPShiftRight",
                                   "TalvoControl/ExecuteARPRandomNote", "TalvoControl/ExecuteARPRandomVelo",
                                   "TalvoControl/ExecuteARPRandomLength"};
    for (int n = 0; n < 5; ++n) {
        mArpActionParams[n] = lookUp(actions[n]);
        listenTo(mArpActionParams[n]);
    }
    mSyncInfoEventParam = lookUp("Global USB/Sync Information Event");
    for (CParameter* watched : {mSyncInfoEventParam, mDebugSyncEventsParam, mDebugSyncEventsAfterPlayParam,
                                mDebugSyncTriggerLevelParam, mInfoPanelPageParam})
        listenTo(watched);
}

void CRemoteDevice::queueInitialState()
{
    // One hold spans building the queue and decoding it, so no other holder of the gate changes
    // the model between the two.
    CModelGate::Hold gate(mGate);
    for (int part = 0; part < partCount(); ++part)
        setLinksOff(part);
    CInitialState::queue(mInitDumpQueue, partCount(), mDefinitions.getPerformanceInstances());
    // The parameters start as the starting state; the queue waits for the
    // first idle step, which recalls it to a synthesizer found connected.
    {
        // The change takes a fresh arrival number, which places the starting state after
        // everything numbered so far. The host is not told to read its slots again, as this state
        // did not come from it.
        const CModelGate::Change start(mGate, mGate.nextArrival());
        decodeState(mInitDumpQueue, false);
    }
}

// With both parameters defined, the recall progress ends at 1 and the initial-sync progress at
// 127. Without the latter, the recall progress stands in for it: it is set to 1 first and then
// forced to 127.
void CRemoteDevice::setInitialProgress()
{
    mSyncProgressParam = lookUp("TalvoControl/SyncProgress");
    mRecallProgressParam = lookUp("TalvoControl/RecallProgress");
    if (mRecallProgressParam)
        mRecallProgressParam->setListIndex(0, 1, false);
    mInitialSyncProgressParam = lookUp("TalvoControl/InitialSyncProgress");
    CParameter* progress = mInitialSyncProgressParam ? mInitialSyncProgressParam : mRecallProgressParam;
    if (progress)
        progress->setListIndex(0, kInitialSyncStarted, true);
}

// The model's own file is read first, the optional editor file second. The bundle path appears
// only in the log lines; the loader gets the bare file name as the name of a resource. Without a
// definition nothing is loaded and init continues.
void CRemoteDevice::loadDataDefinition()
{
    if (!mDeviceDefinition || !mDeviceDefinition->mRemoteDeviceFile) {
        debug("ERROR: no model variant to load the definitions of\n");
        return;
    }
    debug("loading parameter file '%s%s'\n", mBundlePath.c_str(), mDeviceDefinition->mRemoteDeviceFile);
    debugIfFailed(loadDefinitionResource(mDeviceDefinition->mRemoteDeviceFile), "loadDefinitionResource");
    if (mDeviceDefinition->mEditorDeviceFile) {
        debug("loading editor file '%s%s'\n", mBundlePath.c_str(), mDeviceDefinition->mEditorDeviceFile);
        debugIfFailed(loadDefinitionResource(mDeviceDefinition->mEditorDeviceFile), "loadDefinitionResource");
    }
}

// The resource object lives until the return, so its memory is there for the whole parse; nothing
// may keep a pointer into it afterwards.
bool CRemoteDevice::loadDefinitionResource(const char* fileName)
{
    debug("using compiled parameter definition\n");
    Morvex::IO::Resource resource("XML", fileName);
    if (!resource.IsOpen() || !resource.GetMemory())
        return debug("ERROR: definition resource '%s' not found\n", fileName);
    return mDefinitions.readFromMemory(resource.GetMemory(), size_t(resource.GetMemorySize()));
}

std::string CRemoteDevice::getVersionString() const
{
    return requiredFirmwareVersion();
}

// Writes the text into instance 0 and does nothing when the parameter or that instance is missing.
void CRemoteDevice::setRequiredVersionText(const char* path, const std::string& version)
{
    CParameter* parameter = lookUp(path);
    if (CParameterInstance* instance = parameter ? parameter->getInstance(0) : nullptr)
        instance->setValueFromString(version, false);
}

// Creates the link, wires it to this device, gives it the settings and tries to start it. The
// answer tells whether the link object exists, not whether a synthesizer was found: that is
// mHardwareConnected. With a link already open the call changes nothing.
bool CRemoteDevice::initHardwareInterface()
{
    if (mDeviceObject)
        return true;
    mHardwareConnected = false;
    mDeviceInPluginMode = false;
    // An empty factory and one that returns null are treated alike: the status is updated and the
    // call fails.
    TalvoDeviceObject* device = mDeviceObjectFactory ? mDeviceObjectFactory() : nullptr;
    debug("Initializing hardware interface\n");
    if (!device) {
        debug("FAILED to initialize hardware interface\n");
        updateCommunicationStatus();
        return false;
    }
    // Listener, owner and queue are in place before the link starts, so a connection or MIDI it
    // reports while starting has somewhere to go.
    device->addListener(this);
    device->setOwner(this);
    device->setDefaultMidiQueue(mFromDeviceQueue.get());
    device->setNumInputs(mNumInputs);
    device->setNumOutputs(mNumOutputs);

    mRequiredAudioDriverVersion = "51.2.2.1";
    mRequiredMidiDriverVersion = "1.8.2.0";
    mRequiredFirmwareVersion = getVersionString();
    // Set ahead of the settings below: setReportHub reaches the link through this member and would
    // only store its value if it were still null.
    mDeviceObject = device;

    // Each setting is read with its own member as the fallback and written back. A stored
    // preference wins; without one, the value set earlier stays in force for this link and later
    // ones.
    mUseTimeStamps = preferenceBool("UseTimeStamps", mUseTimeStamps);
    device->setUseTimeStamp(mUseTimeStamps);
    mUseLuxuryLatency = preferenceBool("UseLuxuryLatency", mUseLuxuryLatency);
    device->setUseLuxuryLatency(mUseLuxuryLatency);
    mLuxuryLatencyOffset = preferenceLong("LuxuryLatencyOffset", mLuxuryLatencyOffset);
    device->setLuxuryLatencyOffset(mLuxuryLatencyOffset);
    mUseSampleRateConverter = preferenceBool("UseSampleRateConverter", mUseSampleRateConverter);
    device->setUseSampleRateConverter(mUseSampleRateConverter);
    setReportHub(preferenceBool("Axiomatics", mReportHub));

    device->suspend();
    device->setNumInputs(mNumInputs);
    device->setNumOutputs(mNumOutputs);
    device->resume();

    setRequiredVersionText("Internal System Info/Audio Driver Version Required", mRequiredAudioDriverVersion);
    setRequiredVersionText("Internal System Info/MIDI Driver Version Required", mRequiredMidiDriverVersion);
    setRequiredVersionText("Internal System Info/ZNOS Version Required", mRequiredFirmwareVersion);

    // Success here means the link runs. One idle step follows at once to give a synthesizer
    // already attached the chance to connect within this call; the progress goes to 1 before it
    // and back to 0 if mHardwareConnected is still false after it.
    if (device->initialize()) {
        debug("Hardware interface initialized, now opening hardware\n");
        setParameterValue("TalvoControl/InitialSyncProgress", 0, 1, true);
        idle();
        if (!mHardwareConnected)
            setParameterValue("TalvoControl/InitialSyncProgress", 0, 0, true);
    } else {
        setParameterValue("Hardware/Connected", 0, 0, true);
        debug("FAILED to initialize hardware interface\n");
        // The link is detached from this listener, then deleted, and the member cleared, so no
        // later call reaches a deleted object and the next attempt starts from the factory.
        device->removeListener(this);
        delete device;
        mDeviceObject = nullptr;
        mHardwareConnected = false;
    }
    updateCommunicationStatus();
    return mDeviceObject != nullptr;
}

void CRemoteDevice::setBlockSize(long frames)
{
    mBlockSize = frames;
    if (mDeviceObject)
        mDeviceObject->setBlockSize(frames);
}

void CRemoteDevice::setIOBlockSize(long frames)
{
    mIOBlockSize = frames;
    if (mDeviceObject)
        mDeviceObject->setUSBBlockSize(frames);
}

void CRemoteDevice::setSampleRate(float rate)
{
    mSampleRate = rate;
    if (mDeviceObject)
        mDeviceObject->setSampleRate(rate);
}

void CRemoteDevice::setLuxuryLatencyOffset(long samples)
{
    // Kept, so that every connection's initialisation hands the device link
    // this offset, not the preference's.
    mLuxuryLatencyOffset = samples;
    if (mDeviceObject)
        mDeviceObject->setLuxuryLatencyOffset(samples);
}

// The choice is kept without a link too and is the fallback when the next one is opened.
void CRemoteDevice::setReportHub(bool on)
{
    mReportHub = on;
    if (mDeviceObject)
        mDeviceObject->setReportHub(on);
}

// Asks the link and not the size kept by setIOBlockSize, so the answer is 0 while no link exists,
// whatever was set.
long CRemoteDevice::getUSBBlockSize()
{
    return mDeviceObject ? mDeviceObject->getUSBBlockSize() : 0;
}

// Copies the bytes, so the caller keeps its buffer. The length stored beside them also marks the
// part as filled: getPartDump treats 0 as nothing received.
bool CRemoteDevice::setPartDump(int part, const unsigned char* dump, unsigned long length)
{
    if (part < 0 || part >= kParts || !dump || length != unsigned(kLongDumpLength))
        return debug("ERROR: edit buffer of part %d refused (%lu bytes)\n", part, length);
    std::memcpy(mPartDumps[part], dump, length);
    mPartDumpLengths[part] = length;
    return true;
}

// Points into the device's own buffer, which the next setPartDump for the same part overwrites;
// copy the bytes to keep them.
const unsigned char* CRemoteDevice::getPartDump(int part) const
{
    return part >= 0 && part < kParts && mPartDumpLengths[part] ? mPartDumps[part] : nullptr;
}

int CRemoteDevice::getPatchHistoryCount(int part) const
{
    return part >= 0 && part < kParts ? mPatchHistoryCount[part] : 0;
}

// `length` is written only when an entry is found. The pointer names a place in the list and not a
// patch: after the next push the same address may hold another dump.
const unsigned char* CRemoteDevice::getPatchHistoryEntry(int part, int entry, unsigned long* length) const
{
    if (part < 0 || part >= kParts || entry < 0 || entry >= mPatchHistoryCount[part])
        return nullptr;
    if (length)
        *length = mPatchHistoryLengths[part][entry];
    return mPatchHistory[part][entry];
}

// Keeps the newest patch at index 0 and no dump twice. With A B C stored, pushing C finds it at 2,
// moves A and B down and gives C A B, still three entries. Pushing D to A B C makes the count 4
// and moves three rows. `dump` must not point into this part's history, because the rows move
// before it is copied. Unlike setPartDump, this takes shorter dumps too.
void CRemoteDevice::pushPatchHistory(int part, const unsigned char* dump, unsigned long length)
{
    if (part < 0 || part >= kParts || !dump || length == 0 || length > unsigned(kLongDumpLength)) {
        debug("ERROR: patch of %lu bytes not kept in the history of part %d\n", length, part);
        return;
    }
    int& count = mPatchHistoryCount[part];
    int found = -1;
    // The lengths are compared first, so a shorter dump is not taken for equal to a longer one
    // that begins with the same bytes.
    for (int i = 0; i < count && found < 0; ++i)
        if (mPatchHistoryLengths[part][i] == length && std::memcmp(mPatchHistory[part][i], dump, length) == 0)
            found = i;
    // Entries in front of the place that frees (the equal one, else the
    // oldest) move one down.
    int moved = found;
    if (found < 0) {
        // A full history stays at 10: moved becomes 9, rows 0 to 8 go to 1 to 9, and the oldest,
        // in row 9, is overwritten.
        count = count < kPatchHistoryDepth ? count + 1 : kPatchHistoryDepth;
        moved = count - 1;
    }
    // Nothing moves when the history was empty or the equal entry is already in front. Source and
    // target rows overlap, hence memmove; the lengths have to move by the same number of rows as
    // the dumps.
    if (moved > 0) {
        std::memmove(mPatchHistory[part][1], mPatchHistory[part][0], sizeof mPatchHistory[part][0] * size_t(moved));
        std::memmove(&mPatchHistoryLengths[part][1], &mPatchHistoryLengths[part][0],
                     sizeof mPatchHistoryLengths[part][0] * size_t(moved));
    }
    std::memcpy(mPatchHistory[part][0], dump, length);
    mPatchHistoryLengths[part][0] = length;
    // "Current Patch" counts the history among its entries.
    if (mCurrentPatch)
        mCurrentPatch->partChanged(part);
}

void CRemoteDevice::adoptParameter(const std::string& bankName, CParameter* parameter)
{
    InternalParameterContext context;
    context.definitions = &mDefinitions;
    CInternalParameters(context).adopt(bankName, parameter);
}

// Renders the source part as a dump, readdresses it to the target and sends it the way any patch
// for an edit buffer goes. True means the dump was handed on, not that the synthesizer has it or
// that the target's parameters have changed yet.
bool CRemoteDevice::copyPartPatch(int sourcePart, int targetPart)
{
    const int parts = partCount();
    // Equal parts are refused as well, without a log line, so copying a part onto itself leaves
    // its links and history alone.
    if (sourcePart < 0 || sourcePart >= parts || targetPart < 0 || targetPart >= parts || sourcePart == targetPart)
        return false;
    // The source part's edit buffer as it stands: its parameters over its
    // last dump, so a patch loaded or edited since that dump (or with none
    // received yet) is what goes.
    unsigned char dump[kLongDumpLength];
    if (!getSingleDump(sourcePart, dump))
        return debug("ERROR: the patch of part %d could not be rendered\n", sourcePart);
    // The rendered dump is the source part's; without this step it would be addressed to that part
    // again. The mark follows before anything takes the bytes, so history, stored edit buffer and
    // synthesizer all get the same dump.
    debugIfFailed(CMidiMessage::changeTarget(dump, sizeof dump, kEditBufferBank, targetPart), "changeTarget");
    dump[kCopiedDumpMarkByte] = kCopiedDumpMark;

    // The target's links go off before the new patch is on its way. This happens only after
    // rendering succeeded, so a failed copy leaves the target part as it was.
    setLinksOff(targetPart);
    pushPatchHistory(targetPart, dump, sizeof dump);
    debugIfFailed(setPartDump(targetPart, dump, sizeof dump), "setPartDump");
    // To the synthesizer, and into the target part's parameters at the next
    // idle, as every dump for an edit buffer.
    processMidiEvent(dump, sizeof dump, 0, true, kControlCable);
    return true;
}

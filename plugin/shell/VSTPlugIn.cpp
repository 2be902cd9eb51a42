/*
 * Connects the host's VST calls to the remote model, the audio processor, the device link and the
 * editor. Construction builds these objects and settles the modes that depend on the host; open()
 * initialises the model, looks up the parameters to listen to and starts a run-loop timer. The
 * timer drives idle(), which does the work that may not happen inside a host's call, until close()
 * or the destructor removes it. Calls in progress are marked through mHostCalls, and mGate holds
 * back a resume() that comes too early. Without a host callback hardly anything is built, so
 * methods test their pointers.
 */
#include "plugin/shell/VSTPlugIn.h"
#include "plugin/util/StepLog.h"

#include "device/registry/TalvoDeviceManager.h"
#include "drivers/common/DriverIdentifiers.h"
#include "plugin/editor/CVSTEditor.h"
#include "plugin/editor/KBitmapManager.h"
#include "plugin/editor/KPreferenceObject.h"
#include "plugin/editor/KViewManager.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/ValueList.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/shell/FlStudioStereoQuestion.h"
#include "plugin/shell/FlightRecorder.h"
#include "plugin/shell/HostIdentification.h"
#include "plugin/shell/HostTable.h"
#include "plugin/shell/IssueBlocks.h"
#include "plugin/shell/PlugInBundle.h"
#include "plugin/shell/PlugInPreferences.h"
#include "plugin/shell/PlugInProcessState.h"
#include "plugin/shell/SequencerInfo.h"
#include "plugin/shell/VendorSpecificCall.h"
#include "plugin/shell/WelcomePages.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/RealTimeLog.h"

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>

namespace {

// CCONST puts the first character in the highest byte, which gives 0x536E666F here. Registering
// and unregistering the block must use the same key.
constexpr int32_t kSequencerInfoKey = CCONST('S', 'n', 'f', 'o');
constexpr int kLogFlags = 136;
constexpr VstInt32 kStartBlockSize = 256;
// In seconds, as Core Foundation timers count: 0.01 gives at most 100 idle steps a second.
constexpr double kIdleInterval = 0.01;
constexpr const char kVendor[] = "Morvex Music Electronics GmbH";
constexpr VstInt32 kLinearKnobs = 2;

// One value for the whole process, so plugInDisableD2D() can answer without a plug-in object. Each
// initialize() that gets as far as the start preferences overwrites it, so the latest object
// decides.
std::atomic<bool> gDisableD2D{false};

// The format must hold exactly one conversion for a long, such as "%ld"; "setInitialDelay(%ld)"
// with 256 gives "setInitialDelay(256)". Longer results are cut to 95 characters plus the zero.
std::string formatLine(const char* format, long value)
{
    char line[96];
    std::snprintf(line, sizeof line, format, value);
    return line;
}

} // namespace

bool plugInDisableD2D()
{
    return gDisableD2D.load();
}

CVSTPlugIn::CVSTPlugIn(audioMasterCallback audioMaster, const TalvoDeviceDefinition* variant)
    : AudioEffectX(audioMaster, 1, kMappedParameterCount), mVariant(variant)
{
    // Only an object for which InitFlightRecorder() returns true registers the information block.
    // mOwnsSequencerInfo remembers that, so undoRegistration() removes the block only from the
    // object that registered it.
    if (Morvex::Issues::InitFlightRecorder(this)) {
        mOwnsSequencerInfo = true;
        Morvex::Issues::RegisterHandlerBlock(kSequencerInfoKey, "Sequencer Info", &CVSTPlugIn::sequencerInfoCallback,
                                             this);
    }
    try {
        initialize();
    } catch (...) {
        // The destructor does not run for an object that was never made:
        // give back what the process-wide state counted for it.
        undoRegistration();
        throw;
    }
    debug("------------------------------------- CREATE -------------------------\n");
}

// Shared by the constructor's failure path and the destructor, so whatever the constructor or
// initialize() registers for the process has to be given back here and not in the destructor
// alone.
void CVSTPlugIn::undoRegistration()
{
    // The block carries a raw pointer to this object as its user data, so it has to be gone before
    // the object's memory is.
    if (mOwnsSequencerInfo)
        Morvex::Issues::UnregisterBlock(kSequencerInfoKey);
    debugIfFailed(Morvex::Issues::ExitFlightRecorder(this), "ExitFlightRecorder");
    // The log is opened only when there is a host callback, so closing it depends on the same test
    // and the two calls stay paired.
    if (audioMaster)
        CloseLog();
    unregisterPlugInInstance();
}

void CVSTPlugIn::initialize()
{
    registerPlugInInstance();
    mIdleTimer = nullptr;
    mOpened = false;
    mSuspended = true;
    // Without a host callback the object stays a shell: no preferences, processor, model or
    // editor. This is why open(), resume(), idle() and the destructor test for them.
    if (!audioMaster)
        return;

    OpenLog(kLogFlags);
    addHostInfo(std::string("Plugin Version: ") + kPlugInVersionText);
    blockSize = kStartBlockSize;

    // Who the host is, and the synthesizer claimed under its name.
    HostReport report = identifyHost(*this);
    mHost = report.identity;
    mHostSendsTimeInfo = report.sendsTimeInfo;
    mHostInfo.insert(mHostInfo.end(), report.infoLines.begin(), report.infoLines.end());
    if (TalvoDeviceManager* manager = plugInDeviceManager())
        debugIfFailed(manager->Initialize(deviceClaimName(mHost).c_str(), kPlugInVersionText),
                      "Initialize (the device claim)");

    mPreferences = std::make_unique<KPreferenceObject>(kTalvoPlugInPreferenceDomain);
    registerPlugInPreferences(*mPreferences);

    mBitmapManager = std::make_unique<KBitmapManager>();
    mViewManager = std::make_unique<KViewManager>();

    mSyncToHost = mPreferences->getBoolProperty("SyncToHost");
    const char* syncLine = mSyncToHost ? "SyncToHost enabled, will generate Midiclock" : "SyncToHost disabled, no Midiclock!";
    debug("%s\n", syncLine);
    addHostInfo(syncLine);

    // The processor does not exist yet at this point, so the results only land in members; the
    // lines that create the processor below hand them over.
    detectHostLatencyCompensation(mHost.vendor.c_str(), mHost.product.c_str(), mHost.version);

    mProcessor = std::make_unique<CAudioProcessor>(*this, mLink, mGate, mWarnings,
                                                   mVariant ? static_cast<int32_t>(mVariant->mNumParts) : 16);
    mProcessor->clock().setHostFlags(mHostFlags);
    mProcessor->clock().setSyncToHost(mSyncToHost);
    mProcessor->events().setRealtimeMidiEvents(mRealtimeMidiEvents);
    const bool checkBufferTiming = mPreferences->getBoolProperty("CheckBufferTiming");
    const bool checkBufferSize = mPreferences->getBoolProperty("CheckBufferSize");

    applyHostRules();

    debug("Opening Remotedevice\n");
    // Created here but initialised only in open(), so parameters are looked up there and not
    // during construction.
    mRemoteDevice = std::make_unique<CRemoteDevice>();
    mRemoteDevice->setPreferences(mPreferences.get());
    mRemoteDevice->setFlightRecorderActive(mOwnsSequencerInfo);
    // The model claims its synthesizer from the process's device registry
    // and asks this object's user before it takes another one.
    mRemoteDevice->setDeviceManager(plugInDeviceManager());
    mRemoteDevice->setUser(&mUser);
    mLink.setRemoteDevice(mRemoteDevice.get());

    // Host automation mode and the parameter count the host sees.
    const bool vst3Wrapper = callHost(audioMasterVendorSpecific, kMaker, kAskVst3Wrapper) == 1;
    mAutomation = decideAutomationMode(mHost, mPreferences->getBoolProperty("UseParameterMapping"), checkBufferTiming,
                                       vst3Wrapper);
    // The base class keeps its own count beside the one in the effect structure the host reads, so
    // both are set together; open() does the same when it changes the count.
    numParams = cEffect.numParams = mAutomation.parameterCount;
    addHostInfo(mAutomation.useParameterMapping ? "Using Parameter Mapping" : "Not using Parameter Mapping");
    mRemoteDevice->setUseParameterMapping(mAutomation.useParameterMapping);
    mRemoteDevice->setHostIsRtasWrapper(mAutomation.rtasHost);
    // How long the host's copy of a report can come: inside the report
    // (this object's own setParameterAutomated, an Audio Unit host), in the
    // VST 3 host's next process call, through the RTAS control.
    mRemoteDevice->automation().setCopyWindow(vst3Wrapper          ? CReportCopies::Window::kNextProcessCall
                                              : mAutomation.rtasHost ? CReportCopies::Window::kThroughControl
                                                                     : CReportCopies::Window::kInsideReport);
    // A state saved under a mapping host keeps its automation assignment
    // when a full-automation host restores it.
    mRemoteDevice->setFullAutomationHost(mAutomation.fullAutomationHost);
    // The timing check is taken from the automation decision, which was given the preference as an
    // input, while the size check comes straight from the preference.
    mProcessor->setChecks(mAutomation.checkBufferTiming, checkBufferSize);

    setUniqueID(kUniqueID);

    const PlugInStartPreferences start = forcePlugInStartValues(*mPreferences);
    mLogMIDIData = start.logMIDIData;
    // The host and the processor's clock have to work with the same delay, so both get the start
    // value. applyDeviceDelay() later replaces the same pair once the device link reports a delay
    // of its own.
    setInitialDelay(static_cast<VstInt32>(start.initialDelay));
    mProcessor->clock().setInitialDelay(static_cast<int32_t>(start.initialDelay));
    const std::string delayLine = formatLine("setInitialDelay(%ld)", static_cast<long>(start.initialDelay));
    debug("%s\n", delayLine.c_str());
    addHostInfo(delayLine);

    isSynth();
    mDisableD2D = start.disableD2D;
    gDisableD2D.store(start.disableD2D);
    canProcessReplacing();
    // Makes the host save and restore the state as one opaque chunk instead of storing the
    // parameter values one by one.
    programsAreChunks();
    setRealtimeQualities(0);
    setOfflineQualities(0);

    if (isAbletonLive(mHost))
        tellLiveRealtimeFlags(*this);
    configureIO();

    // The editor registers itself as this effect's editor.
    auto* view = new CVSTEditor(this);
    if (mVariant && mVariant->mEditorFile)
        view->setLayoutFileName(mVariant->mEditorFile);
    view->setKnobMode(kLinearKnobs);
    if (mHost.product == "Fruity Wrapper")
        view->setKnobMode(kLinearKnobs);

    // Kept from the platform, where the editor's number texts depend on it;
    // an unknown locale name changes nothing here.
    std::setlocale(LC_ALL, "English");
}

void CVSTPlugIn::applyHostRules()
{
    if (usesOldLogicStereo(mHost)) {
        debug("Enabling Stereo compatibility mode\n");
        mStereoMode = kStereoModeOldLogic;
    }
    // The && order matters: decideFlStudioStereo() runs only for hosts that asksFlStudioStereo()
    // picks out. If both rules should match a host, this one wins, because it sets mStereoMode
    // last.
    if (asksFlStudioStereo(mHost) && decideFlStudioStereo(mHost, *mPreferences, this) == kStereoModeFlStudio) {
        debug("Enabling FL10 compatibility mode\n");
        mStereoMode = kStereoModeFlStudio;
    }
}

void CVSTPlugIn::detectHostLatencyCompensation(const char* vendor, const char* product, int64_t version)
{
    char realtimeFlag[] = "sendVstMidiEventFlagIsRealtime";
    // The leading :: picks the free function; without it the name would mean this member, which
    // hides it. canHostDo() answers 1 only for a definite yes, so an unknown (0) or a no (-1)
    // counts as no realtime flag.
    const HostLatencyFlags flags = ::detectHostLatencyCompensation(
        vendor, product, version, mPreferences->getBoolProperty("HostDoesTimeInfoLatencyCompensation"),
        mPreferences->getBoolProperty("HostDoesEventLatencyCompensation"), canHostDo(realtimeFlag) == 1);
    mHostFlags.timeInfoCompensation = flags.timeInfoCompensation;
    mHostFlags.eventCompensation = flags.eventCompensation;
    mHostFlags.checkJumpsAtFirstBlockOnly = flags.checkJumpsAtFirstBlockOnly;
    mBlockSizeMultiplier = flags.blockSizeMultiplier;
    mRealtimeMidiEvents = flags.realtimeMidi;
    // Null during initialize(), which passes the flags on itself. On a call made once the
    // processor exists, they reach its clock and events directly.
    if (mProcessor) {
        mProcessor->clock().setHostFlags(mHostFlags);
        mProcessor->events().setRealtimeMidiEvents(mRealtimeMidiEvents);
    }
}

// The order of the teardown matters. The timer goes first so that no idle step meets a
// half-dismantled object, then the processor's calls end, the editor goes while the model still
// exists, and the link lets go of the model before it is freed. The registrations go last, since
// the log is closed with them.
CVSTPlugIn::~CVSTPlugIn()
{

    debug("------------------------------------- DESTRUCT -------------------------\n");
    debug("HOST INFORMATION:\n");
    debug("Idle was called: %s\n", mIdleCalled ? "YES" : "NO");
    const bool processCalled = mProcessor && mProcessor->processCalled();
    const bool eventsCalled = mProcessor && mProcessor->processEventsCalled();
    debug("  process was called: %s\n", processCalled ? "YES" : "NO");
    debug("  processeventswas called: %s\n", eventsCalled ? "YES" : "NO");
    debug("  last delay compensation: %d\n", static_cast<int>(cEffect.initialDelay));
    debug("%s called\n", "virtual CVSTPlugIn::~CVSTPlugIn()");

    releaseIdleTimer();
    // A host that deletes without closing: the model goes too.
    if (mProcessor)
        mProcessor->endCalls();
    if (editor) {
        delete editor;
        // The base class deletes whatever editor is still set, so the pointer is cleared to keep
        // the editor from being deleted twice.
        editor = nullptr;
    }
    mLink.setRemoteDevice(nullptr);
    mRemoteDevice.reset();

    if (mPreferences) {
        // The preferences object has to be brought up to date before it is destroyed on the next
        // line. The delay passed is the one the host was last told.
        preparePlugInPreferencesForEnd(*mPreferences, gDisableD2D.load(), cEffect.initialDelay);
        mPreferences.reset();
    }
    mViewManager.reset();
    mBitmapManager.reset();
    undoRegistration();
}

// The text is kept in a member because the caller gets only a pointer and a size and reads the
// bytes after this returns. They hold until the next callback replaces the text or the object
// goes. The size includes the terminating zero.
void CVSTPlugIn::sequencerInfoCallback(int32_t, const char*, void* userData, const void** data, uint32_t* size)
{
    auto* plugIn = static_cast<CVSTPlugIn*>(userData);
    plugIn->mSequencerInfoText = buildSequencerInfo(plugIn->mHostInfo);
    *data = plugIn->mSequencerInfoText.data();
    *size = static_cast<uint32_t>(plugIn->mSequencerInfoText.size());
}

CParameter* CVSTPlugIn::findParameter(const char* path) const
{
    return mRemoteDevice ? mRemoteDevice->getParameter(path) : nullptr;
}

// A missing parameter or instance gives 0, the same as a real first entry. A caller for whom entry
// 0 means something has to test the pointer first, as resume() does.
int32_t CVSTPlugIn::listIndexOf(CParameter* parameter) const
{
    CParameterInstance* instance = parameter ? parameter->getInstance(0) : nullptr;
    return instance ? instance->getListIndex() : 0;
}

// ---- the host's calls

VstIntPtr CVSTPlugIn::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // The idle calls are where what the other calls noted is done.
    if (opcode == effIdle || opcode == effEditIdle)
        return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    // Lives until the dispatcher returns, so whatever the call sets off sees insideHostCall() as
    // true: message boxes stay shut and a device question is answered "not now".
    const DeferredHostCalls::InsideHostCall inside(mHostCalls);
    return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
}

// ---- open and close

void CVSTPlugIn::open()
{
    debug("------------------------------------- OPEN -------------------------\n");
    debug("%s called\n", "virtual void CVSTPlugIn::open()");
    if (mOpened || !mRemoteDevice)
        return;
    // The model's first idle step runs inside this call (the synthesizer
    // claimed, the status set): what it owes the host or the user waits for
    // the next idle. No device was accepted before it, so the question about
    // another synthesizer cannot come up here.
    const DeferredHostCalls::InsideHostCall inside(mHostCalls);
    mOpened = true;
    // From here to finishOpen() a resume() is only noted, because the model and the link are not
    // ready for it. finishOpen() returns true if one came meanwhile, and it is then made up for
    // below.
    mGate.beginOpen();

    char asyncProcessing[] = "asyncProcessing";
    const VstInt32 async = canHostDo(asyncProcessing);
    debug("Host supports async processing: %s\n", async < 0 ? "no" : async == 0 ? "probably not" : "yes");
    debug("Host supports %d Automation Parameters\n", static_cast<int>(getNumAutomatableParameters()));

    // Must come before the editor and the model are given the path.
    updateBundlePath();
    if (CVSTEditor* view = vstEditor()) {
        view->setLayoutSavePath(mBundlePath);
        view->setPreferences(mPreferences.get());
    }

    debug("mRemoteDevice::init start\n");
    mRemoteDevice->setDeviceDefinition(mVariant);
    mRemoteDevice->setBundlePath(mBundlePath);
    mRemoteDevice->setPreferences(mPreferences.get());
    mRemoteDevice->init();

    // Looked up after init(). A path the model does not know leaves a null pointer, which the
    // later uses test for.
    mClockTempoParam = findParameter("Multi Parameters/Clock Tempo");
    mLink.setClockTempoParameter(mClockTempoParam);
    mLiveModeParam = findParameter("TalvoControl/Live Mode");
    if (mLiveModeParam)
        mLiveModeParam->addListener(this);
    mLiveModeActive = false;
    // With an RTAS host and no mapping, the count comes from the model's own automation entries,
    // which are asked for only after init(). It replaces the count set during construction.
    if (!mAutomation.useParameterMapping && mAutomation.rtasHost)
        numParams = cEffect.numParams = mRemoteDevice->getAutomationEntryCount();
    mPluginLatencyParam = findParameter("TalvoControl/Plugin Latency");
    if (mPluginLatencyParam)
        mPluginLatencyParam->addListener(this);
    else
        debug("ERROR: parameter %s is missing\n", "TalvoControl/Plugin Latency");
    mPlayingParam = findParameter("Sequencerstate/Playing");

    debugIfFailed(mRemoteDevice->initHardwareInterface(), "initHardwareInterface");

    mIOConfigParam = findParameter("Global USB/Talvo Control USB IO Configuration");
    if (mIOConfigParam)
        mIOConfigParam->addListener(this);
    mWelcomePageParam = findParameter("Internal System Info/Display Welcome Page");
    mWelcomePageTypeParam = findParameter("Internal System Info/Display Welcome Page Type");
    mWelcomeDontShowParam = findParameter("Internal System Info/Welcome Page Dont Show Again");
    if (mWelcomePageParam && mWelcomePageTypeParam && mWelcomeDontShowParam)
        prepareWelcomePages();

    mPanelPartParam = findParameter("Multi Parameters/Panel Part");
    if (mPanelPartParam)
        mPanelPartParam->addListener(this);
    else
        debug("ERROR: parameter %s is missing\n", "Multi Parameters/Panel Part");
    mLink.addAutomationListener(this);
    mViewManager->setRemoteDevice(mRemoteDevice.get());

    debug("mRemoteDevice::init end\n");
    setRealtimeQualities(0);
    setOfflineQualities(0);

    if (mGate.finishOpen()) {
        debug("calling resume() due deferred call\n");
        resume();
    }

    // One step is run at once, so the model does not have to wait for the timer's first tick.
    mRemoteDevice->idle();
    createIdleTimer();
}

void CVSTPlugIn::prepareWelcomePages()
{
    mWelcomeDontShowParam->addListener(this);
    mWelcomePageTypeParam->addListener(this);
    applyWelcomePlan(::prepareWelcomePages(*mPreferences));
}

// Each part of the plan is optional: an unset page type or page leaves its parameter as it is, and
// an empty address leaves the list alone. The address replaces entry 0 of the page parameter's
// value list.
void CVSTPlugIn::applyWelcomePlan(const WelcomePagePlan& plan)
{
    if (plan.pageType)
        if (CParameterInstance* type = mWelcomePageTypeParam ? mWelcomePageTypeParam->getInstance(0) : nullptr)
            type->setListIndex(*plan.pageType, true);
    CParameterInstance* page = mWelcomePageParam ? mWelcomePageParam->getInstance(0) : nullptr;
    if (plan.page && page)
        page->setListIndex(*plan.page, true);
    if (!plan.address.empty() && page)
        if (CValueListInstance* list = page->getValueList())
            list->setEntry(0, plan.address, 0);
}

void CVSTPlugIn::createIdleTimer()
{
    // The context holds this object as a bare pointer with no retain or release functions, so the
    // timer does not keep it alive and has to be invalidated before the object goes.
    CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
    mIdleTimer = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + kIdleInterval, kIdleInterval,
                                      0, 0, &CVSTPlugIn::idleTimerCallback, &context);
    // The timer joins the run loop of the thread that called open(), so idle() runs there. The
    // common modes keep it ticking while the user drags a control or has a menu open.
    if (mIdleTimer)
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), mIdleTimer, kCFRunLoopCommonModes);
}

void CVSTPlugIn::releaseIdleTimer()
{
    if (!mIdleTimer)
        return;
    // Invalidating takes the timer off the run loop, and the release gives back the reference from
    // its creation. Clearing the pointer lets close() and the destructor both call this.
    CFRunLoopTimerInvalidate(mIdleTimer);
    CFRelease(mIdleTimer);
    mIdleTimer = nullptr;
}

void CVSTPlugIn::idleTimerCallback(CFRunLoopTimerRef, void* info)
{
    static_cast<CVSTPlugIn*>(info)->idle();
}

void CVSTPlugIn::close()
{
    debug("------------------------------------- CLOSE -------------------------\n");
    debug("%s called\n", "virtual void CVSTPlugIn::close()");
    if (!mOpened)
        return;
    const DeferredHostCalls::InsideHostCall inside(mHostCalls);
    for (CParameter* parameter : {mIOConfigParam, mWelcomeDontShowParam, mWelcomePageTypeParam})
        if (parameter)
            parameter->removeListener(this);
    // Once these are null, a second close() has no listener to remove again, and a later resume()
    // skips its output check.
    mIOConfigParam = mWelcomeDontShowParam = mWelcomePageTypeParam = nullptr;
    releaseIdleTimer();
    // The device link goes: no process call of the host's other threads
    // may be using it (a host that closes without suspending).
    if (mProcessor)
        mProcessor->endCalls();
    if (mRemoteDevice && mRemoteDevice->isInitialized())
        mRemoteDevice->closeHardwareInterface();
    // The timer that would have collected the audio thread's last log lines is gone, so they are
    // taken over here, after the processor's calls have ended.
    handOverRealTimeLines();
}

// ---- suspend and resume

void CVSTPlugIn::suspend()
{
    const DeferredHostCalls::InsideHostCall inside(mHostCalls);
    mSuspended = true;
    if (mProcessor)
        mProcessor->setSuspended(true);
    mLink.suspend();
}

void CVSTPlugIn::resume()
{
    const DeferredHostCalls::InsideHostCall inside(mHostCalls);
    mSuspended = false;
    if (!mProcessor)
        return;
    {
        // The gate's answer and the link's resume share one hold of the mutex, so nobody else who
        // takes it can change the gate between the two.
        std::lock_guard<platform::RecursiveMutex> hold(mGate.mutex());
        if (!mGate.resume()) {
            debug("deferring resume() call\n");
        } else {
            mLink.resume();
            applyDeviceDelay();
            debug("Output Latency: %ld\n", static_cast<long>(getOutputLatency()));
        }
    }
    // The heuristic is the opposite of the processor's realtime setting: it is on just when the
    // host's events are not treated as realtime.
    mLink.setRealtimeHeuristic(!mProcessor->events().realtimeMidiEvents());
    mProcessor->resume();
    wantEvents(1);
    // The pointer is tested first because listIndexOf() would also give 0 for a missing parameter
    // and start the check for all 16 parts.
    if (mIOConfigParam && listIndexOf(mIOConfigParam) == 0)
        for (int32_t part = 0; part < 16; ++part)
            checkOutputMapping(part);
}

void CVSTPlugIn::applyDeviceDelay()
{
    // 0 means the link has no delay to offer, so the host and the clock keep the earlier one, at
    // first the value from the start preferences.
    const int32_t delay = mLink.getInitialDelay();
    if (delay == 0) {
        debug("Initial Delay not changed because Talvodeviceobject delivered 0\n");
        return;
    }
    setInitialDelay(delay);
    // Live hears the two latencies from the next idle, after the host's call.
    if (isAbletonLive(mHost))
        mHostCalls.note(DeferredHostCalls::kLiveLatencies);
    mProcessor->clock().setInitialDelay(delay);
    debug("Initial Delay set to: %ld\n", static_cast<long>(delay));
}

// ---- idle

VstInt32 CVSTPlugIn::fxIdle()
{
    // Set only here, not by the timer, so the destructor's log tells whether the host itself ever
    // asked for idle time.
    mIdleCalled = true;
    return idle();
}

VstInt32 CVSTPlugIn::idle()
{
    // What the audio thread logged since the last idle step, and the host's
    // events it refused as malformed (counted there).
    handOverRealTimeLines();
    // The processor's count only grows, and the member holds what was already told. With 5 told
    // and 7 counted, the log says 2 and the member becomes 7; with no change nothing is logged.
    if (const uint32_t refused = mProcessor ? mProcessor->events().malformedEvents() : 0;
        refused != mMalformedToldCount) {
        debug("ERROR: %u malformed MIDI events from the host refused\n", unsigned(refused - mMalformedToldCount));
        mMalformedToldCount = refused;
    }
    if (!mRemoteDevice)
        return 1;
    reportKeptEdits();
    const bool playing = mProcessor->hostPlaying();
    // The parameter is touched only when the transport starts or stops, not at every tick of the
    // timer.
    if (playing != mLastPlayingSent) {
        mLastPlayingSent = playing;
        if (CParameterInstance* instance = mPlayingParam ? mPlayingParam->getInstance(0) : nullptr) {
            CModelGate::Hold gate(mRemoteDevice->modelGate());
            const CModelGate::Refresh shown(mRemoteDevice->modelGate()); // the host's transport: no message sets it
            instance->setListIndex(playing ? 1 : 0, true);
        }
    }
    mRemoteDevice->idle();
    // Status parameters, host gestures and the MIDI the synthesizer sent,
    // decoded into the parameters (with an offline bounce's warning, when
    // one was noted inside the host's process call).
    if (!mLink.showOfflineWarning())
        mRemoteDevice->updateUI();
    mUser.showWaiting();
    postEditorWarnings();
    // Comes last, so that what the steps above note for the host still goes out in this idle step.
    makeDeferredHostCalls();
    return 1;
}

CVSTEditor* CVSTPlugIn::vstEditor() const
{
    // The cast relies on initialize() making only a CVSTEditor; it gives null when there is no
    // editor.
    return static_cast<CVSTEditor*>(editor);
}

// The audio and reaction code posts set-up warnings; the editor shows them
// on its timer.
void CVSTPlugIn::postEditorWarnings()
{
    CVSTEditor* view = vstEditor();
    if (!view)
        return;
    // exchange() reads and clears in one step, so a warning posted by the audio thread at that
    // moment is either taken now or left for the next idle. Without an editor the return above
    // leaves everything pending.
    const int32_t kind = mWarnings.pendingBufferWarning.exchange(kNoSetupWarning);
    if (kind != kNoSetupWarning)
        view->postBufferWarning(kind);
    // One bit for each part: parts 0 and 3 together give 9.
    const uint32_t parts = mWarnings.outputMappedParts.exchange(0);
    const bool surround = mWarnings.surroundNeedsThirdOutput.exchange(false);
    if (parts != 0 || surround)
        view->postOutputMapping(parts, surround);
}

// ---- information

// The program's name is set and read on any of the host's threads (a
// wrapper's restore and save beside each other): it lives in the object's
// own buffer, copied in and out under its lock, and nothing is ever freed
// under a reader.
void CVSTPlugIn::setProgramName(char* name)
{
    std::lock_guard<platform::Mutex> hold(mProgramNameLock);
    // A null name is stored as an empty one.
    copyVstString(mProgramName, name ? name : "", sizeof mProgramName);
}

void CVSTPlugIn::getProgramName(char* name)
{
    std::lock_guard<platform::Mutex> hold(mProgramNameLock);
    copyVstString(name, mProgramName, kVstMaxProgNameLen + 1);
}

VstInt32 CVSTPlugIn::getNumMidiInputChannels()
{
    // The same fallback of 16 parts the processor was built with; the two have to agree.
    return mVariant ? static_cast<VstInt32>(mVariant->mNumParts) : 16;
}

VstInt32 CVSTPlugIn::getNumMidiOutputChannels()
{
    return getNumMidiInputChannels();
}

VstInt32 CVSTPlugIn::startProcess()
{
    debug("<<< START PROCESS\n");
    return 0;
}

VstInt32 CVSTPlugIn::stopProcess()
{
    debug("<<< STOP PROCESS\n");
    return 0;
}

bool CVSTPlugIn::getEffectName(char* name)
{
    copyVstString(name, mVariant ? mVariant->mModelName : "", kVstMaxEffectNameLen + 1);
    // Logged after the copy, so the line shows the name as the host receives it.
    debug("CVSTPlugIn::getEffectName('%s')\n", name);
    return true;
}

bool CVSTPlugIn::getProductString(char* text)
{
    copyVstString(text, mVariant ? mVariant->mModelName : "", kVstMaxProductStrLen + 1);
    debug("CVSTPlugIn::getProductString('%s')\n", text);
    return true;
}

bool CVSTPlugIn::getVendorString(char* text)
{
    copyVstString(text, kVendor, kVstMaxVendorStrLen + 1);
    debug("CVSTPlugIn::getVendorString('%s')\n", text);
    return true;
}

VstInt32 CVSTPlugIn::getVendorVersion()
{
    return kPlugInVendorVersion;
}

VstPlugCategory CVSTPlugIn::getPlugCategory()
{
    return static_cast<VstPlugCategory>(kPlugCategorySynth);
}

void CVSTPlugIn::updateBundlePath()
{
    // Without a variant the search is made for product 0. open() passes the result to the editor
    // as its layout save path and to the model as its bundle path.
    mBundlePath = findPlugInBundleFolder(mVariant ? mVariant->mProduct : 0);
}

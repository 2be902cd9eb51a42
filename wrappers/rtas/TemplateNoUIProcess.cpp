/*
 * Joins the host's process to the plug-in core: it loads the core, mirrors its parameters as
 * controls, opens its editor and applies rate and block size changes. After construction, such
 * changes run inside a CoreChange, which serialises the changing threads and waits for the block
 * under way. A new block size takes two steps: the render side stores it as pending and clears
 * mCoreReady, then ReinitCore applies it on an idle tick. Control 1 is the bypass, so core
 * parameter i is control i + 2 in both directions.
 */
#include "wrappers/rtas/TemplateNoUIProcess.h"

#include "platform/carbon/MacWindows.h"
#include "platform/rtas/HostMidi.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"
#include "wrappers/rtas/PlugInIdentity.h"
#include "wrappers/rtas/PluginControl_VST.h"
#include "wrappers/rtas/ViewResizeMessage.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <syslog.h>

namespace {

// A starting length only: ReinitCore replaces the buffers when the host's block is longer, say
// 8192 frames, and keeps them when it is shorter.
constexpr int32_t kScratchFrames = 4096;
// Three forms of one name, longest first and split by newlines, the same shape EffectInit builds
// for the core's parameters.
constexpr char kBypassName[] = "Master Bypass\nMstr Byp\nMBYP";
constexpr OSType kBypassID = RtasCode("bypa");

// Numbers the MIDI nodes of every process of the file.
std::atomic<int32_t> gMidiNodeCounter{0};

// A change's look at the blocks under way, between its pauses.
void ChangePause(uint64_t ms, int pauses)
{
    // Writes one line per kPausesLogged pauses, so a long wait shows up without flooding the log.
    if (pauses % CAudioReaders::kPausesLogged == 0)
        platform::log::Writef(platform::log::Channel::Console, LOG_WARNING,
                              "RTASW: a change of the core still waits for a block after %d s\n",
                              pauses / CAudioReaders::kPausesLogged);
    platform::SleepMs(ms);
}

} // namespace

CTemplateNoUIProcess::CoreChange::CoreChange(CTemplateNoUIProcess& process) : mProcess(process)
{
    // A nested change leaves both optionals empty, so its destructor and Ends do nothing and the
    // outer change stays in force. The test needs no lock: only this thread ever stores its own
    // id, so no other thread can make it match.
    if (process.mChangingOn.load() == std::this_thread::get_id())
        return;
    // The lock comes first so that one thread at a time waits for the blocks. The id is stored
    // last, once this thread really owns the change.
    mHold.emplace(*process.mLock);
    mChange.emplace(process.mCoreUse, ChangePause);
    process.mChangingOn.store(std::this_thread::get_id());
}

CTemplateNoUIProcess::CoreChange::~CoreChange()
{
    if (!mChange)
        return;
    // Undone in reverse. The id must be cleared while the lock is still held, or it could wipe out
    // the id of the next thread to take it.
    mProcess.mChangingOn.store(std::thread::id());
    mChange.reset();
    mHold.reset();
}

void CTemplateNoUIProcess::CoreChange::Ends()
{
    if (mChange)
        mChange->Emptied();
}

CTemplateNoUIProcess::CTemplateNoUIProcess()
{
    mLock = new VCriticalSectionLite;
    mWrapper = NewPluginWrapperLite_RTAS();
    mWrapper->SetCallback(this);
    // Without a core the process still runs: the bypass control and a dry render.
    platform::log::LogIfFailed(mWrapper->Load("STATIC LINKED.") != 0, "loading the plug-in core");
    mWrapper->GetChannelCount(&mChannelCount);
    // At least one channel, because MissingBuffer hands out scratch buffer 0 even when no core
    // loaded.
    mChannelCount = std::max(mChannelCount, 1);
    AllocateScratch(kScratchFrames);
    const double rate = GetSampleRate();
    mWrapper->SetSampleRate(float(rate > 0.0 ? rate : 44100.0));
    // Matches the initial mBlockSize of 0. The first block with a real size therefore differs,
    // marks the core not ready and leaves the setup to ReinitCore.
    mWrapper->SetBlockSize(0);
    // From now on blocks may reach the core (once it is ready).
    CAudioReaders::Rebuild(mCoreUse, ChangePause).Built();
    // Until this is set, UpdateControl and NotifyLatencyChanged return at once, so a callback made
    // while the core loads touches no control.
    mControlsReady = 1;
}

CTemplateNoUIProcess::~CTemplateNoUIProcess()
{
    {
        // A block the host renders from now on leaves the core alone.
        CoreChange change(*this);
        // Ends outlasts the scope, while the scope's end still gives back mLock, which has to be
        // free before it is deleted below. Only then can the buffers and the core go, as no block
        // can reach them.
        change.Ends();
    }
    if (mViewObject)
        mViewObject->Release();
    ReleaseHostMidi();
    mScratch.reset();
    platform::log::LogIfFailed(mWrapper->Unload() != 0, "unloading the plug-in core");
    mWrapper->Destroy();
    delete mLock;
}

void CTemplateNoUIProcess::AllocateScratch(int32_t frames)
{
    // Frees the old buffers, so a pointer taken earlier from MissingBuffer dangles afterwards.
    // Call it only before blocks can run or inside a CoreChange. The new buffers start zeroed,
    // since they stand in for missing inputs too.
    mScratch.reset(new std::unique_ptr<float[]>[size_t(mChannelCount)]);
    for (int32_t c = 0; c < mChannelCount; ++c)
        mScratch[size_t(c)].reset(new float[size_t(frames)]());
    mScratchFrames = frames;
}

void CTemplateNoUIProcess::EffectInit()
{
    // Must be added first: the index 1 given below and the offset of 2 used for core parameters
    // both rest on this order.
    AddControl(new CPluginControl_OnOff(kBypassID, kBypassName, false, true));
    DefineMasterBypassControlIndex(1);
    const int32_t params = mWrapper->GetNumParams();
    for (int32_t i = 0; i < params; ++i) {
        char name[64] = {};
        mWrapper->GetParameterName(i, name);
        // Ends the string even if the core filled all 64 bytes.
        name[sizeof name - 1] = '\0';
        char label[256];
        // Parameter 3 named "Cutoff" gives the lines "3: Cutoff", "Cutof" and "Cut".
        std::snprintf(label, sizeof label, "%d: %s\n%.5s\n%.3s", int(i), name, name, name);
        const bool isSwitch = mWrapper->IsParameterSwitch(i) != 0;
        const float value = mWrapper->GetParameter(i);
        const OSType id = kCoreControlBaseID + OSType(i);
        if (isSwitch)
            AddControl(new CPluginControl_OnOff(id, label, int32_t(value) != 0, true));
        else
            AddControl(new CPluginControl_VST(mWrapper, id, label, value));
    }
    ConnectMidiNode();
    // With 6 outputs this is 2, giving "Out 3+4" and "Out 5+6". With 2 outputs or fewer the loop
    // does not run.
    const int32_t stems = (PlugInIdentity().outputCount - 2) / 2;
    for (int32_t j = 0; j < stems; ++j) {
        char name[32];
        std::snprintf(name, sizeof name, "Out %d+%d", int(2 * j + 3), int(2 * j + 4));
        AddAOS(new CAOSInfo(1, 3 + 2 * j, name, 1));
    }
}

void CTemplateNoUIProcess::SetSampleRate(double rate)
{
    CEffectProcess::SetSampleRate(rate);
    // Not beside a block the core renders.
    const CoreChange change(*this);
    mWrapper->SetSampleRate(float(rate));
}

ComponentResult CTemplateNoUIProcess::SetViewPort(CGrafPtr port)
{
    // A repeated port must not open the editor a second time.
    if (port == mViewPort)
        return kRtasNoErr;
    mViewPort = port;
    platform::log::LogIfRefused(CEffectProcess::SetViewPort(port), "SetViewPort");
    platform::log::Write(platform::log::Channel::Console, LOG_INFO, "RTASW opening editor\n");
    if (!port) {
        platform::log::LogIfFailed(mWrapper->CloseEditor() != 0, "closing the core's editor");
        return kRtasNoErr;
    }
    int32_t width = 0, height = 0;
    platform::log::LogIfFailed(mWrapper->GetEditorRect(&width, &height) != 0, "reading the core's editor size");
    WindowRef window = GetWindowFromPort(port);
    Rect bounds{};
    platform::log::LogIfRefused(GetWindowBounds(window, kWindowGlobalPortRgn, &bounds), "GetWindowBounds");
    // The height left over beside the editor: a 600-pixel window and a 500-pixel editor give 100.
    const int32_t y = (bounds.bottom - bounds.top) - height;
    platform::log::LogIfFailed(mWrapper->OpenEditor(window, 0, y) != 0, "opening the core's editor");
    return kRtasNoErr;
}

void CTemplateNoUIProcess::GetViewRect(Rect* rect)
{
    if (!rect)
        return;
    int32_t width = 0, height = 0;
    platform::log::LogIfFailed(mWrapper->GetEditorRect(&width, &height) != 0, "reading the core's editor size");
    *rect = Rect{0, 0, int16_t(height), int16_t(width)};
}

int32_t CTemplateNoUIProcess::ViewObjectCall(int32_t a, int32_t b) { return mViewObject ? mViewObject->Call(a, b) : 0; }

void CTemplateNoUIProcess::ViewObjectPoint(int32_t packedPoint, int32_t* out)
{
    // Cleared first, so the caller reads 0 when no view object is attached.
    if (out)
        *out = 0;
    // The high half is passed first and both halves are signed: 0x0010FFFE becomes 16 and -2.
    if (mViewObject)
        mViewObject->PointQuery(int16_t(uint32_t(packedPoint) >> 16), int16_t(packedPoint & 0xFFFF), out);
}

void CTemplateNoUIProcess::EditorMouseDown(int32_t kind, int16_t h, int16_t v)
{
    if (kind == 1)
        mWrapper->EditorMouse(h, v);
}

void CTemplateNoUIProcess::DrawEditor(const Rect* rect)
{
    // A null rectangle still reaches the core, as an all-zero area.
    ERect area = rect ? ERect{rect->top, rect->left, rect->bottom, rect->right} : ERect{};
    mWrapper->EditDraw(&area);
}

void CTemplateNoUIProcess::ReleaseHostMidi()
{
    // Unregistering goes through mHostMidi, so it has to come before the interface is released.
    if (mMidiNode != 0)
        DisconnectMidiNode();
    ReleaseHostMidiInterface(mHostMidi);
    mHostMidi = nullptr;
}

void CTemplateNoUIProcess::SendMidiEvent(const uint8_t* packet)
{
    // The packet must hold at least 12 bytes, as the message is read from bytes 8 to 11. Its time
    // is given as 0.
    if (packet)
        mWrapper->QueueMidiEvent(packet[8], packet[9], packet[10], packet[11], 0);
}

void CTemplateNoUIProcess::ConnectMidiNode()
{
    if (!GetProcessType())
        return;
    if (!mHostMidi) {
        // Counts down from the newest version, 2 and then 1, and stops at the first the host
        // offers. This runs even without MIDI input, because ReadBlockTime takes tempo and
        // position from the same interface.
        for (int32_t version = mInterfaceVersionToTry; version >= 1 && !mHostMidi; --version) {
            mHostMidi = GetHostMidiInterface(version);
            if (mHostMidi)
                mInterfaceVersionFound = version;
        }
        if (!mHostMidi)
            mInterfaceVersionFound = 1;
    }
    if (!mHostMidi || mInterfaceVersionFound <= 0 || !(PlugInIdentity().flags & kIdentityMidiInput))
        return;
    char typeName[64] = {};
    platform::log::LogIfFailed(GetProcessTypeName(typeName, 63), "GetProcessTypeName");
    mMidiNode = ++gMidiNodeCounter;
    char name[80];
    // The counter is shared by all processes, so two of the same type still get different node
    // names.
    std::snprintf(name, sizeof name, "%s %d", typeName, int(mMidiNode));
    const int16_t status = mHostMidi->RegisterClientNode(0, name, mMidiChannelMask, 0);
    if (status == 0) {
        mMidiNodeRegistered = 1;
    } else {
        // A failed registration is silent: the process works without MIDI input.
        char error[128];
        std::snprintf(error, sizeof error, "Error: %d   ,  %s", int(status), typeName);
        mMidiNodeRegistered = 0;
    }
}

void CTemplateNoUIProcess::DisconnectMidiNode()
{
    // The flag is cleared below, so a second call unregisters nothing.
    if (mMidiNodeRegistered && mHostMidi && (PlugInIdentity().flags & kIdentityMidiInput))
        mHostMidi->UnregisterClientNode(0);
    mMidiNodeRegistered = 0;
}

void CTemplateNoUIProcess::RunIdle()
{
    DoPendingHostMessages();
    GroupIdle(0);
}

void CTemplateNoUIProcess::GroupIdle(int32_t a)
{
    if (CEffectGroup* group = GetProcessGroup())
        group->Idle(a);
}

void CTemplateNoUIProcess::UpdateControl(int32_t index, float value)
{
    // The index is the core's own, counted from 0: parameter 4 is control 6. The range check keeps
    // a bad index from landing on the bypass control.
    if (!mControlsReady || index < 0 || index >= mWrapper->GetNumParams())
        return;
    CPluginControl* control = GetControl(index + 2);
    if (!control)
        return;
    auto* continuous = dynamic_cast<CPluginControl_Continuous*>(control);
    // The cast truncates, so a switch is on from 1.0 and a value of 0.9 counts as off.
    const int32_t next = continuous ? continuous->ConvertContinuousToControl(value)
                                    : CPluginControl_OnOff::ConvertBoolToControl(int32_t(value) != 0);
    // A control that holds the value already is not reported again.
    int32_t current = 0;
    if (GetControlValue(index + 2, &current) == kRtasNoErr && current == next)
        return;
    platform::log::LogIfRefused(SetControlValue(index + 2, next), "SetControlValue");
}

void CTemplateNoUIProcess::EditParameter(int32_t index, int32_t begin)
{
    if (begin)
        platform::log::LogIfRefused(TouchControl(index + 2), "TouchControl");
    else
        platform::log::LogIfRefused(ReleaseControl(index + 2), "ReleaseControl");
}

void CTemplateNoUIProcess::NotifyLatencyChanged(int32_t)
{
    if (!mControlsReady)
        return;
    // Both toggles in one change: no block renders while bypass is on.
    const CoreChange change(*this);
    // Tells SwitchBypass not to end the sounding notes for this brief toggle. The flag is a plain
    // bool, so it is set and cleared while the change is held.
    mRefreshingLatency = true;
    const int32_t bypass = GetMasterBypassControlIndex();
    platform::log::LogIfRefused(SetControlValue(bypass, CPluginControl_OnOff::ConvertBoolToControl(true)), "SetControlValue");
    platform::log::LogIfRefused(SetControlValue(bypass, CPluginControl_OnOff::ConvertBoolToControl(false)), "SetControlValue");
    mRefreshingLatency = false;
}

void CTemplateNoUIProcess::RequestViewResize(int32_t, int32_t)
{
    SViewResizeMessage message{};
    // Sender and target are the same view. The wanted size is not sent along; GetViewRect reads it
    // from the core when asked.
    message.viewID = GetViewID();
    message.command = RtasCode("SETV");
    message.what = RtasCode("WNRS");
    message.maker = RtasCode("DGDN");
    message.target = RtasCode("Proc");
    message.targetViewID = GetViewID();
    message.flags = 0;
    message.length = sizeof message;
    platform::log::LogIfRefused(PostPlugInMessage(&message, sizeof message), "PostPlugInMessage");
}

void CTemplateNoUIProcess::ReinitCore()
{
    {
        const CoreChange change(*this);
        // Tested inside the change, where no block can be marking a new size at the same time. On
        // most ticks the core is ready and nothing happens.
        if (mCoreReady.load(std::memory_order_acquire) == 0) {
            platform::log::LogIfFailed(mWrapper->Suspend() != 0, "suspending the core");
            const int32_t size = mPendingBlockSize.load(std::memory_order_relaxed);
            mBlockSize.store(size, std::memory_order_relaxed);
            // No block uses the core during the change, and later ones output
            // silence until it is ready again: the buffers they would use
            // may be replaced here.
            if (size > mScratchFrames)
                AllocateScratch(size);
            // The size is set between Suspend and Resume, so the core never sees it change while
            // running.
            mWrapper->SetBlockSize(size);
            platform::log::LogIfFailed(mWrapper->Resume() != 0, "resuming the core");
            // Its own CoreChange is a nested one here and passes straight through.
            NotifyLatencyChanged(0);
            // Set last, so that no block is let in before size, buffers and latency are settled.
            mCoreReady.store(1, std::memory_order_release);
        }
    }
    // Reported after the change has ended, so slow log output does not keep blocks from the core.
    const int32_t overlong = mOverlongRender.load(std::memory_order_relaxed);
    if (overlong > 0 && !mOverlongLogged) {
        // Never reset, so the message appears once per process however many such blocks follow.
        mOverlongLogged = true;
        std::fprintf(stderr,
                     "RTASW: a block of %d frames without a host buffer is longer than the %d-frame scratch buffers; "
                     "it was rendered as silence\n",
                     int(overlong), int(mScratchFrames));
    }
    ReportDroppedEvents();
}

void CTemplateNoUIProcess::ReportDroppedEvents()
{
    // Runs on each idle tick, so a count of zero writes nothing.
    if (const uint64_t dropped = mWrapper->TakeDroppedEvents())
        platform::log::Writef(platform::log::Channel::Console, LOG_WARNING,
                              "RTASW: %llu host MIDI events dropped: their blocks did not reach the core "
                              "(re-initialising, or more than %d events in a block); the notes they ended were "
                              "ended\n",
                              static_cast<unsigned long long>(dropped), int(kWrapperEventsPerBlock));
    if (const uint64_t moved = mWrapper->TakeMovedEvents())
        platform::log::Writef(platform::log::Channel::Console, LOG_WARNING,
                              "RTASW: %llu host MIDI events stamped outside their block were moved into it\n",
                              static_cast<unsigned long long>(moved));
}

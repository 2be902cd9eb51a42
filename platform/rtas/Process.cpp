/*
 * Keeps the state of one plug-in instance and carries its reports to the host. The library stores
 * a Setup for the thread first, and the constructor of the next process on that thread takes it,
 * so type, group and host are known before any derived constructor runs. Control changes go from
 * the stored value to the algorithm and then to the host, while messages wait in a queue until
 * they are delivered. Host callbacks are optional, and a missing one is skipped. The effect
 * classes add channel counts, auxiliary stems and latency.
 */
#include "platform/rtas/Process.h"

#include "platform/carbon/MacWindows.h"
#include "platform/rtas/PlugInChunk.h"
#include "platform/rtas/PlugInHost.h"

#include <cstring>
#include <utility>

namespace {
thread_local CProcess::Setup tPendingSetup{nullptr, nullptr, nullptr, 0, 44100.0, 0};
}

void CProcess::SetPendingSetup(const Setup& setup) { tPendingSetup = setup; }

// Runs as the initializer of mSetup, which must stay declared before mSampleRate and mBlockSize,
// since they are initialized from it. Taking the setup also resets it, so a process constructed
// without a new one gets null pointers, number 0 and 44100.0 instead of its predecessor's values.
CProcess::Setup CProcess::TakePendingSetup()
{
    Setup setup = tPendingSetup;
    tPendingSetup = Setup{nullptr, nullptr, nullptr, 0, 44100.0, 0};
    return setup;
}

CProcess::~CProcess() = default;

int32_t CProcess::AddControl(CPluginControl* control)
{
    // mControls and mValues grow together, so index - 1 addresses both. A null control still uses
    // up an index, but GetControl returns null for it and the value calls refuse it.
    mControls.emplace_back(control);
    mValues.push_back(control ? control->GetDefaultValue() : 0);
    return int32_t(mControls.size());
}

CPluginControl* CProcess::GetControl(int32_t index) const
{
    return index >= 1 && index <= GetNumControls() ? mControls[size_t(index - 1)].get() : nullptr;
}

ComponentResult CProcess::SetControlValue(int32_t index, int32_t value)
{
    if (!GetControl(index))
        return kRtasBadIndexErr;
    // The value is stored before the notification, so an algorithm that reads it back through
    // GetControlValue sees the new one.
    mValues[size_t(index - 1)] = value;
    UpdateControlValueInAlgorithm(index);
    if (mSetup.host && mSetup.host->controlChanged)
        mSetup.host->controlChanged(mSetup.host->host, mSetup.number, index, value);
    return kRtasNoErr;
}

ComponentResult CProcess::GetControlValue(int32_t index, int32_t* value)
{
    if (!GetControl(index) || !value)
        return kRtasBadIndexErr;
    *value = mValues[size_t(index - 1)];
    return kRtasNoErr;
}

ComponentResult CProcess::TouchControl(int32_t index) { return ReportTouch(index, 1); }

ComponentResult CProcess::ReleaseControl(int32_t index) { return ReportTouch(index, 0); }

ComponentResult CProcess::ReportTouch(int32_t index, int32_t touched)
{
    if (!GetControl(index))
        return kRtasBadIndexErr;
    if (mSetup.host && mSetup.host->controlTouched)
        mSetup.host->controlTouched(mSetup.host->host, mSetup.number, index, touched);
    return kRtasNoErr;
}

OSType CProcess::GetProcessTypeID() const { return mSetup.type ? mSetup.type->GetTypeID() : 0; }

bool CProcess::GetProcessTypeName(char* name, int32_t maxLength) const
{
    if (!mSetup.type || !name || maxLength < 0)
        return false;
    const std::string& names = mSetup.type->GetTypeNames();
    // The name is cut to maxLength and the terminator follows it, so the buffer needs maxLength +
    // 1 bytes: "Delay" with maxLength 3 becomes "Del" and a zero in name[3].
    const size_t n = std::min(names.size(), size_t(maxLength));
    std::memcpy(name, names.data(), n);
    name[n] = '\0';
    return true;
}

CHostMidiInterface* CProcess::GetHostMidiInterface(int32_t version)
{
    if (!mSetup.host || !mSetup.host->getMidiInterface)
        return nullptr;
    return mSetup.host->getMidiInterface(mSetup.host->host, version);
}

void CProcess::ReleaseHostMidiInterface(CHostMidiInterface* midi)
{
    if (midi && mSetup.host && mSetup.host->releaseMidiInterface)
        mSetup.host->releaseMidiInterface(mSetup.host->host, midi);
}

ComponentResult CProcess::PostPlugInMessage(const void* record, int32_t size)
{
    if (!record || size <= 0)
        return kRtasBadArgumentErr;
    const auto* bytes = static_cast<const uint8_t*>(record);
    // The bytes are copied, so the caller may reuse its record at once.
    mMessages.emplace_back(bytes, bytes + size);
    return kRtasNoErr;
}

void CProcess::DoPendingHostMessages()
{
    // The queue is emptied before delivery, so a message posted from within the callback cannot
    // disturb the loop and waits for the next call. Without a callback the queued messages are
    // dropped.
    std::vector<std::vector<uint8_t>> messages;
    messages.swap(mMessages);
    if (!mSetup.host || !mSetup.host->messagePosted)
        return;
    for (const auto& message : messages)
        mSetup.host->messagePosted(mSetup.host->host, mSetup.number, message.data(), int32_t(message.size()));
}

ComponentResult CProcess::SetViewPort(CGrafPtr port)
{
    mPort = port;
    return kRtasNoErr;
}

void CProcess::GetViewRect(Rect* rect)
{
    if (rect)
        *rect = Rect{0, 0, 0, 0};
}

ComponentResult CProcess::GetNumChunks(int32_t* count)
{
    if (count)
        *count = 0;
    return kRtasNoErr;
}

// These defaults match the chunk count of 0; a process with chunks must override the whole group
// consistently.
ComponentResult CProcess::GetChunkID(int32_t, OSType*) { return kRtasBadIndexErr; }
ComponentResult CProcess::GetChunkName(OSType, char*) { return kRtasUnknownChunkErr; }
ComponentResult CProcess::GetChunkSize(OSType, int32_t*) { return kRtasUnknownChunkErr; }
ComponentResult CProcess::GetChunk(OSType, SFicPlugInChunk*) { return kRtasUnknownChunkErr; }
ComponentResult CProcess::SetChunk(OSType, SFicPlugInChunk*) { return kRtasUnknownChunkErr; }

ComponentResult CProcess::CompareActiveChunk(SFicPlugInChunk*) { return kRtasChunkMismatchErr; }

int32_t CEffectProcess::GetNumInputs() const
{
    // Without a type, two channels are assumed.
    return GetProcessType() ? RtasStemChannels(GetProcessType()->GetInputFormat()) : 2;
}

int32_t CEffectProcess::GetNumOutputs() const
{
    return GetProcessType() ? RtasStemChannels(GetProcessType()->GetOutputFormat()) : 2;
}

const CAOSInfo* CEffectProcess::GetAOS(int32_t index) const
{
    // Stems are numbered from 0, unlike controls.
    return index >= 0 && index < GetNumAOS() ? mStems[size_t(index)].get() : nullptr;
}

int32_t CEffectProcess::GetNumAuxOutputs() const
{
    // Counts channels, not stems: stems of two and one channels give 3. Each stem is dereferenced,
    // so AddAOS must be given a real one.
    int32_t channels = 0;
    for (const auto& stem : mStems)
        channels += stem->GetNumChannels();
    return channels;
}

ComponentResult CEffectProcessRTAS::GetLatency(int32_t* samples)
{
    if (samples)
        *samples = 0;
    return kRtasNoErr;
}

/*
 * Streams audio through two rings mapped from the kernel driver, each addressed by absolute frame
 * positions. Open prepares the input ring, configures the device, then maps the output ring and
 * attaches. After that the caller alternates Write and Read as time passes; neither waits, each
 * works from the position the ring shows at that moment.
 */
#include "sim/rig/RingClient.h"
#include "sim/rig/ReleaseHeld.h"

#include "sim/rig/FullStackRig.h"

#include "drivers/common/SampleConverters.h"
#include "platform/iokit/user/IOKitLib.h"

#include <algorithm>
#include <unistd.h>

namespace sim::rig {

bool RingClient::Open()
{
    io_service_t service = CopyFirstDriverService();
    if (!service)
        return false;
    mConnection = std::make_unique<DriverConnection>(service);
    sim::ReleaseHeld(service);
    if (!mConnection->ioIsOpen() || !mConnection->m_pDriverSM)
        return false;
    // The reader sets up the input ring before the device streams into it.
    mSettings = mConnection->m_pDriverSM->mChannelSettings;
    mIn = Map(SMT_AUDIO_IN);
    if (!mIn || mSettings.iInChannels == 0 || mSettings.iFrequency == 0)
        return false;
    mIn->init(mSettings.iInChannels, mSettings.iFrequency);
    // Reading starts at the ring's position right after init, so Read returns just the frames that
    // arrive from here on.
    mReadPos = mIn->getFramePos();
    if (!mConnection->callDriver(Req_ConfigureDevice))
        return false;
    // The settings are taken again because configuring the device may have changed them, and Write
    // relies on the output channel count.
    mSettings = mConnection->m_pDriverSM->mChannelSettings;
    // The output ring exists once mapped; attaching hands it to the device.
    mOut = Map(SMT_AUDIO_OUT);
    if (!mOut)
        return false;
    mConnection->mDispatch.body.words[0] = uint32_t(getpid());
    return mConnection->callAttach(kIOBufferFrames) && mConnection->mAttachIndex >= 0;
}

void RingClient::Close()
{
    if (!mConnection)
        return;
    // Both rings are unmapped first because Unmap needs the connection's handle, which goes away
    // with the reset.
    Unmap(SMT_AUDIO_OUT, mOut);
    Unmap(SMT_AUDIO_IN, mIn);
    mConnection.reset();
}

void RingClient::Read(std::vector<int32_t>& samples)
{
    if (!mIn)
        return;
    const unsigned channels = mSettings.iInChannels;
    // The end is taken once, so frames arriving during the loop wait for the next call. With 600
    // frames waiting, the reads are 256, 256 and 88; the loop relies on read to advance mReadPos.
    const uint64_t end = mIn->getFramePos();
    while (mReadPos < end) {
        const unsigned frames = unsigned(std::min<uint64_t>(end - mReadPos, kIOBufferFrames));
        const size_t at = samples.size();
        samples.resize(at + size_t(frames) * channels);
        uint64_t hostTime = 0;
        mIn->read(mReadPos, samples.data() + at, frames, hostTime, audioInt32CopySet);
    }
}

void RingClient::Write(uint64_t lead, const Generator& value)
{
    if (!mOut)
        return;
    const unsigned channels = mSettings.iOutChannels;
    const uint64_t kernelPos = mOut->mKernelOutputPos.load();
    const uint64_t until = kernelPos + lead;
    // A new stream (a new configuration) starts its output position again:
    // the writing follows it.
    if (mWritePos > until)
        mWritePos = kernelPos;
    // Positions the kernel has already passed are skipped. With a lead of 1024 and the kernel at
    // 5000, a writer at 4800 fills 5000 to 6023, and one at 7000 lies beyond 6024 and also starts
    // again at 5000.
    mWritePos = std::max(mWritePos, kernelPos);
    while (mWritePos < until) {
        const unsigned frames = unsigned(std::min<uint64_t>(until - mWritePos, kIOBufferFrames));
        mBlock.resize(size_t(frames) * channels);
        for (unsigned f = 0; f < frames; ++f)
            for (unsigned c = 0; c < channels; ++c)
                mBlock[size_t(f) * channels + c] = value(mWritePos + f, c);
        mOut->writeFramesToKernelAtPos(mBlock.data(), frames, mWritePos, 0, channels, audioInt32CopySet, 4);
        // The minimum keeps the lowest position ever written, even when a new stream starts lower.
        mFirstWritten = std::min(mFirstWritten, mWritePos);
        mWritePos += frames;
    }
}

AudioSM* RingClient::Map(uint32_t type)
{
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    if (IOConnectMapMemory(mConnection->mConnection, type, mach_task_self(), &address, &size, kIOMapAnywhere) !=
            kIOReturnSuccess ||
        size < sizeof(AudioSM))
        return nullptr;
    return reinterpret_cast<AudioSM*>(uintptr_t(address));
}

void RingClient::Unmap(uint32_t type, AudioSM*& ring)
{
    // The handle may already be gone; the caller's pointer is cleared in either case, so Read and
    // Write then return at once.
    if (ring && mConnection->mConnection)
        (void)IOConnectUnmapMemory(mConnection->mConnection, type, mach_task_self(), mach_vm_address_t(uintptr_t(ring))); // the test client ends: nothing left to undo
    ring = nullptr;
}

} // namespace sim::rig

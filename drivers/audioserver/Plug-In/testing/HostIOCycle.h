#pragma once
// Test and benchmark support: the host's IO cycles on a ring device through
// the driver's entries (the zero time stamp, the read of the input, the
// write of the mix), the kernel's side of each cycle played apart, so that a
// benchmark or a real-time check takes the host's side alone.
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/JvASPlugInObjectMap.h"
#include "drivers/audioserver/Plug-In/testing/RingDevice.h"

#include <vector>

namespace audioserver::test {

class HostIOCycle {
public:
    // Configures `device` with `channels` both ways, attached and active, and
    // maps it under its own ID (the map owns it from then on).
    HostIOCycle(RingDevice* device, unsigned channels, UInt32 frames)
        : mDevice(device), mFrames(frames), mInput(size_t(frames) * channels),
          mOutput(size_t(frames) * channels, 1 << 8)
    {
        mDevice->Configure(channels, channels, channels, channels);
        mDevice->MarkAttached();
        mDevice->JvASPlugInObject::Activate();
        mID = mDevice->GetObjectID();
        mMapped = JvASPlugInObjectMap::MapObject(mID, mDevice);
    }
    ~HostIOCycle()
    {
        if (mMapped)
            JvASPlugInObjectMap::ReleaseObject(mDevice);
        else
            delete mDevice;
    }
    HostIOCycle(const HostIOCycle&) = delete;
    HostIOCycle& operator=(const HostIOCycle&) = delete;

    bool Mapped() const { return mMapped; }
    RingDevice& Device() { return *mDevice; }
    // The host's output buffer of every cycle (frames x channels, exactly)
    // and the output sample time of the cycle PlayKernel set.
    std::vector<int32_t>& OutputBuffer() { return mOutput; }
    Float64 OutputSampleTime() const { return mCycle.mOutputTime.mSampleTime; }

    // The kernel's side of the next cycle: its input written, the output
    // taken up to the cycle's start; the host's times set for it.
    void PlayKernel()
    {
        mDevice->KernelWroteInput(mPosition + mFrames);
        mDevice->Output().mKernelOutputPos.store(mPosition);
        mCycle.mInputTime.mSampleTime = Float64(mPosition);
        mCycle.mOutputTime.mSampleTime = Float64(mPosition + 2 * mFrames);
        mPosition += mFrames;
    }

    // The host's side of the cycle PlayKernel set: the statuses of its three
    // calls or'ed together (0 when every one succeeded).
    OSStatus Run()
    {
        AudioServerPlugInDriverRef driver = gAudioServerPlugInDriverRef;
        AudioServerPlugInDriverInterface& calls = **driver;
        Float64 sample;
        UInt64 host, seed;
        return calls.GetZeroTimeStamp(driver, mID, 0, &sample, &host, &seed) |
               calls.DoIOOperation(driver, mID, 0, 0, kAudioServerPlugInIOOperationReadInput, mFrames, &mCycle,
                                   mInput.data(), nullptr) |
               calls.DoIOOperation(driver, mID, 0, 0, kAudioServerPlugInIOOperationWriteMix, mFrames, &mCycle,
                                   mOutput.data(), nullptr);
    }

private:
    RingDevice* mDevice;
    UInt32 mFrames;
    AudioObjectID mID = kAudioObjectUnknown;
    bool mMapped = false;
    std::vector<int32_t> mInput, mOutput;
    AudioServerPlugInIOCycleInfo mCycle{};
    uint64_t mPosition = 0;
};

} // namespace audioserver::test

#include "drivers/client/device/testing/StubCycleDevice.h"
#include "drivers/client/device/testing/StubServiceDevice.h"

#include "drivers/common/testing/KernelServiceStub.h"
#include "platform/iokit/user/IOKitLib.h"

namespace clienttest {

OSStatus StubCycleDevice::CopyFirstPair(UInt32 frames, const AudioTimeStamp*, const AudioBufferList* in,
                                        const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*, void*)
{
    const auto* source = static_cast<const int32_t*>(in->mBuffers[0].mData);
    auto* destination = static_cast<int32_t*>(out->mBuffers[0].mData);
    for (UInt32 f = 0; f < frames; ++f) {
        destination[f * kOut] = source[f * kIn];
        destination[f * kOut + 1] = source[f * kIn + 1];
    }
    return 0;
}

StubCycleDevice::StubCycleDevice(AudioDeviceIOProc proc, void* data) : mInfo(SynthesizerInfo(kIn, kOut))
{
    mDevice = OpenStubServiceDevice(mInfo, mClient, [](int service) {
                  kernelstub::StateBlock(service)->mChannelSettings = {44100, kIn, 24, kOut, 24, 0};
              }).device;
    if (!mDevice->init() || !mDevice->addIOProc(proc, data))
        return;
    // The caller runs the cycles, not the IO thread: the rings are mapped
    // as an attach would have them, without asking for one (the request
    // wakes the thread, which would attach and run cycles of its own). The
    // start is made as if attached already, for the same reason.
    auto* in = static_cast<AudioSM*>(mDevice->mapSharedMemory(commons::kInputRingType, commons::kRingBytes));
    auto* out = static_cast<AudioSM*>(mDevice->mapSharedMemory(commons::kOutputRingType, commons::kRingBytes));
    mDevice->mpAudioSM_In = in;
    mDevice->mpAudioSM_Out = out;
    if (!in || !out)
        return;
    mDevice->mAttachState = 2;
    mDevice->onDeviceStartProcOrID(reinterpret_cast<void*>(proc));
    mDevice->mAttachState = 0;
    input().init(kIn, 44100);
    output().init(kOut, 44100);
    output().mClientState = 1;
    int32_t value = 0;
    for (int32_t& sample : input().mBuffer)
        sample = value += 1000;
    mReady = true;
}

StubCycleDevice::~StubCycleDevice()
{
    mDevice->decReferences();
    kernelstub::RemoveAllServices();
}

} // namespace clienttest

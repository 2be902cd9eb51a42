#pragma once
// Test and benchmark support: a device of the library streaming against the
// kernel service stub, whose IO cycle (`onUSBProc`) the caller runs on its
// own thread: 6 inputs and 2 outputs at 44.1 kHz, 24-bit, one IOProc (by
// default one that copies the first input pair to the output), the rings
// laid out, the IO thread left asleep. The caller sets the file root first; the device and
// the stub's services go with the object.
#include "drivers/client/device/QvOSXDevice.h"
#include "drivers/client/testing/ClientTestSupport.h"

namespace clienttest {

class StubCycleDevice {
public:
    static constexpr unsigned kIn = 6;
    static constexpr unsigned kOut = 2;

    // `proc` with `data`: the device's one IOProc.
    explicit StubCycleDevice(AudioDeviceIOProc proc = CopyFirstPair, void* data = nullptr);
    ~StubCycleDevice();
    StubCycleDevice(const StubCycleDevice&) = delete;
    StubCycleDevice& operator=(const StubCycleDevice&) = delete;

    // False when the device could not be set up for streaming.
    bool ready() const { return mReady; }
    QvOSXDevice& device() { return *mDevice; }
    AudioSM& input() { return *mDevice->mpAudioSM_In; }
    AudioSM& output() { return *mDevice->mpAudioSM_Out; }
    // The kernel delivered `frames` more input frames.
    void deliver(unsigned frames) { input().mFramePos = input().mFramePos.load() + frames; }

    // The device's IOProc: the first input pair to the output pair.
    static OSStatus CopyFirstPair(UInt32 frames, const AudioTimeStamp* now, const AudioBufferList* in,
                                  const AudioTimeStamp* inTime, AudioBufferList* out, const AudioTimeStamp* outTime,
                                  void* data);

private:
    APIDeviceInfo mInfo{};
    NullDeviceManagerClient mClient;
    QvOSXDevice* mDevice = nullptr;
    bool mReady = false;
};

} // namespace clienttest

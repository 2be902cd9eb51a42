#pragma once
// Test and benchmark support: a device object whose audio buffers are built
// as the resume procedure builds them, opened and running in its own view,
// with no device behind it, so the IO cycle and the host block can be
// driven alone (both flags of the library clear, as after opening).
#include "plugin/devicelink/DeviceLinkSizes.h"
#include "plugin/devicelink/TalvoDeviceObject.h"

class UnattachedDeviceObject : public TalvoDeviceObject {
public:
    UnattachedDeviceObject(long frames, long outputs, long inputs, float hostRate = 48000.0f,
                           bool useConverter = true)
    {
        mHostSampleRate = hostRate;
        mDeviceSampleRate = CDeviceLinkSizes::DeviceRateForHost(hostRate);
        mController1.initialize(hostRate, double(mDeviceSampleRate));
        mController2.initialize(double(mDeviceSampleRate), hostRate);
        mSync.setHostRate(hostRate);
        setNumOutputs(outputs);
        setNumInputs(inputs);
        mUSBBlockSize = frames;
        mHostBlockSize = frames;
        mUseSampleRateConverter = useConverter;
        mInternalInitialDelay = 2 * frames + 256;
        reAllocateBuffers();
        mOpened = true;
        mSuspended = false;
    }
};

#pragma once
// Test and benchmark support: a device object whose audio buffers are built
// as the resume procedure builds them, opened and running in its own view,
// with no device behind it, so the IO cycle and the host block can be
// driven alone.
#include "plugin/devicelink/TalvoDeviceObject.h"

class UnattachedDeviceObject : public TalvoDeviceObject {
public:
    UnattachedDeviceObject(long frames, long outputs, long inputs)
    {
        mRequestedNumOutputs = outputs;
        mRequestedNumInputs = inputs;
        mUSBBlockSize = frames;
        mHostBlockSize = frames;
        mUseSampleRateConverter = true;
        mInternalInitialDelay = 2 * frames + 256;
        mAllOutputs = true;
        mSendHostAudio = true;
        reAllocateBuffers();
        mOpened = true;
        mSuspended = false;
    }
};

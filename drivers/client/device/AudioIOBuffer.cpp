/*
 * Allocates one direction's client and hardware buffers together, at full size, and replaces them
 * only when a channel count differs. init drops the pointers without freeing them, so buffers that
 * exist have to go through term.
 */
#include "drivers/client/device/AudioIOBuffer.h"

#include "drivers/tools/QvIOTrace.h"

#include <cstdlib>
#include <new>

void AudioIOBuffer::init()
{
    mBufferList = {};
    mBufferList.mNumberBuffers = 1;
    mHWBuffer = nullptr;
    mHWSamples = 0;
    mBufferChannels = 0;
}

void AudioIOBuffer::term()
{
    std::free(mBufferList.mBuffers[0].mData);
    delete[] mHWBuffer;
    init();
}

bool AudioIOBuffer::create(uint32_t hwChannels, uint32_t swChannels, uint32_t frames)
{
    QvIOTrace t("AudioIOBuffer::create", 0);
    t.trace("nHWChannels / nSWChannels", int(hwChannels), int(swChannels));
    if (frames > kMaxFrames)
        return false;
    if (hwChannels != mBufferChannels || swChannels != mBufferList.mBuffers[0].mNumberChannels ||
        !mBufferList.mBuffers[0].mData) {
        term();
        mBufferChannels = hwChannels;
        mBufferList.mBuffers[0].mNumberChannels = swChannels;
        // 4096 bytes per channel hold kMaxFrames frames of 4 bytes. The extra byte keeps the size
        // above zero for zero channels, where calloc may return null and look like a failed
        // allocation.
        mBufferList.mBuffers[0].mData = std::calloc(size_t(swChannels) * 4096 + 1, 1);
        mHWBuffer = new (std::nothrow) int32_t[size_t(hwChannels) * kMaxFrames + 1]();
        if (!mBufferList.mBuffers[0].mData || !mHWBuffer) {
            term();
            return false;
        }
    }
    return setFrames(frames);
}

bool AudioIOBuffer::setFrames(uint32_t frames)
{
    if (frames > kMaxFrames)
        return false;
    mBufferList.mBuffers[0].mDataByteSize = frames * 4 * mBufferList.mBuffers[0].mNumberChannels;
    mHWSamples = frames * mBufferChannels;
    return true;
}

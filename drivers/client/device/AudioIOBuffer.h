#pragma once
// One direction's IO buffers of the device object: the client-side buffer
// list (up to 1024 frames of the client's channels) and the hardware buffer
// of interleaved 32-bit samples in the device's channel layout. Built before
// streaming, rebuilt only on a frame-size or configuration change.
#include "platform/coreaudio/AudioHardware.h"

#include <cstdint>

struct AudioIOBuffer {
    static constexpr uint32_t kMaxFrames = 1024;

    void init();
    void term();
    // Sizes the buffers for the channel counts and frames; false when they cannot be allocated.
    [[nodiscard]] bool create(uint32_t hwChannels, uint32_t swChannels, uint32_t frames);
    // Rule: the buffers are always made for kMaxFrames, so a new frame size
    // with the same channels only changes the sizes in use: nothing is
    // allocated, traced or logged (the IO cycle takes a new frame size with
    // it). False, changing nothing, for more than kMaxFrames.
    [[nodiscard]] bool setFrames(uint32_t frames);

    AudioBufferList mBufferList{};
    int32_t* mHWBuffer = nullptr;
    uint32_t mHWSamples = 0; // frames x hardware channels
    uint32_t mBufferChannels = 0;
};

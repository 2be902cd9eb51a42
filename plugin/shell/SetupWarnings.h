#pragma once
// Set-up warnings the plug-in posts from its audio and idle code for the
// editor, which shows them on its timer and clears them. Each field is one
// atomic value: written on the audio thread, read on the main thread.
#include <atomic>
#include <cstdint>
#include <string>

enum SetupWarningKind : int32_t {
    kNoSetupWarning = 0,
    kProcessBufferRangeWarning = 1,  // the host asks for audio faster than real time (Logic's process buffer)
    kBufferTooLargeWarning = 2,      // block size and frames above 512
    kOddBufferSizeWarning = 3,       // block size not a power of two
};

struct SetupWarnings {
    std::atomic<int32_t> pendingBufferWarning{kNoSetupWarning};
    // The host block size the warning names (its text is the decimal number;
    // kind 1 names none).
    std::atomic<int32_t> bufferWarningBlockSize{0};
    // Bit p: part p's outputs were reset to the first USB pair.
    std::atomic<uint32_t> outputMappedParts{0};
    std::atomic<bool> surroundNeedsThirdOutput{false};

    void postBufferWarning(SetupWarningKind kind, int32_t blockSize)
    {
        bufferWarningBlockSize.store(blockSize, std::memory_order_relaxed);
        pendingBufferWarning.store(kind, std::memory_order_release);
    }
    // The warning's text: the block size in decimal, empty for kind 1.
    std::string bufferWarningText() const
    {
        if (pendingBufferWarning.load(std::memory_order_acquire) == kProcessBufferRangeWarning) {
            return {};
        }
        return std::to_string(bufferWarningBlockSize.load(std::memory_order_relaxed));
    }
};

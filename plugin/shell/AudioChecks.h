#pragma once
// Checks of the host's audio calls: the block size (too large, not a power
// of two), the pace of the calls (faster than real time, Logic's process
// buffer range) and the offline-rendering warning. Each warning is raised at
// most once per plug-in life (the offline one once per offline run). Audio
// thread: nothing here allocates or locks.
#include "plugin/shell/SetupWarnings.h"

#include <cstdint>

// The warning a process call of `frames` raises for the host block size:
// kind 2 when both are 513 or more, kind 3 when the block size is not a power
// of two, else none. A block size of 0 or less is not tested for a power of
// two (there is nothing to shift).
SetupWarningKind bufferSizeWarning(int32_t frames, int32_t blockSize);

// Whether the host asks for audio faster than real time: the frames asked
// for are added to a backlog from which the elapsed real time is paid off;
// a backlog of 768 frames or more counts as an overrun, and the 51st overrun
// raises the warning.
class CBufferTimingCheck {
public:
    static constexpr int32_t kOverrunFrames = 768;
    static constexpr int32_t kOverrunsToWarn = 51;

    // Restarts the measurement (resume).
    void restart(uint64_t nowNs);
    // One process call; true when this call raises the warning.
    bool check(int32_t frames, double sampleRate, uint64_t nowNs);

    int32_t backlog() const { return mBacklog; }
    int32_t overruns() const { return mOverruns; }

private:
    int32_t mBacklog = 0;
    int32_t mOverruns = 0;
    uint64_t mLastProcessTime = 0;
};

// The user is told once per offline run that the synthesizer cannot render
// offline; a real-time block arms the warning again.
class COfflineWarning {
public:
    // A block on the creating thread; true when the warning is due now.
    bool offlineBlock(bool hostIsOffline);

private:
    bool mArmed = true;
};

// Clears `count` output channels of `frames` samples (null channels skipped).
void silenceOutputs(float** outputs, int32_t count, int32_t frames);

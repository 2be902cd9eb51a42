#pragma once
// Work that keeps the synthesizer's processor busy for a number of bus frames
// (an erase, a block write, a restart). It finishes at the start of the first
// frame at or after its end, never within the request that started it.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

namespace sim {

class DeviceJob {
public:
    bool Busy() const { return static_cast<bool>(mFinish); }

    void Start(uint64_t frame, uint32_t frames, std::function<void()> finish)
    {
        mEnd = frame + std::max<uint32_t>(frames, 1);
        mFinish = std::move(finish);
    }

    void Tick(uint64_t frame)
    {
        if (mFinish && frame >= mEnd) {
            auto finish = std::move(mFinish);
            mFinish = nullptr;
            finish();
        }
    }

    void Cancel() { mFinish = nullptr; }

private:
    uint64_t mEnd = 0;
    std::function<void()> mFinish;
};

// How long the device's work takes, in 1 ms bus frames. The defaults are long
// enough that a host polls more than once for erases, writes, reads and CRCs.
struct VendorTimings {
    uint32_t restart = 100;      // from the restart request to leaving the bus
    uint32_t revision = 2;       // the boot-loader revision reply
    uint32_t blockRead = 3;      // one 32-byte block read in the boot loader
    uint32_t blockWrite = 7;     // one 32-byte block programmed
    uint32_t pairErase = 600;    // one bank pair erased
    uint32_t bankCrc = 200;      // one bank's CRC computed
    uint32_t displayRefresh = 50;
    uint32_t normalRead = 60;    // a 16-byte read in normal operation

    // One frame for everything: for tests that drive many blocks.
    static VendorTimings Fast() { return {1, 1, 1, 1, 1, 1, 1, 1}; }
};

} // namespace sim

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

} // namespace sim

#pragma once
// The value of each core parameter as the host last knew it: the starting
// value it was given as the parameter's default, what it set itself, what it
// was told. The core reports values the host already has (its first idle
// step announces the whole starting patch again); passed on, such a report
// would overwrite an edit the host holds for its next process call. Read and
// written from the host's main and audio threads.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class KnownHostValues {
public:
    // Main thread, while nothing processes (initialize).
    void reset(const std::vector<float>& values)
    {
        mCount = values.size();
        mValues = std::make_unique<std::atomic<float>[]>(mCount);
        for (size_t i = 0; i < mCount; ++i)
            mValues[i].store(values[i], std::memory_order_relaxed);
    }
    void clear()
    {
        mValues.reset();
        mCount = 0;
    }
    void note(int32_t index, float value)
    {
        if (index >= 0 && size_t(index) < mCount)
            mValues[size_t(index)].store(value, std::memory_order_relaxed);
    }
    bool knows(int32_t index, float value) const
    {
        return index >= 0 && size_t(index) < mCount &&
               mValues[size_t(index)].load(std::memory_order_relaxed) == value;
    }

private:
    std::unique_ptr<std::atomic<float>[]> mValues;
    size_t mCount = 0;
};

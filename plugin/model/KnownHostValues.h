#pragma once
// The value of each host parameter as the host last knew it: the starting
// value it was given, what it set itself, what it was told, what it asked
// for with a restored state. A report of a value the host already has is no
// edit: passed on, it would overwrite an edit the host holds for its next
// process call, or be recorded as one nobody made. Kept by the automation
// slots (plugin/model/VSTAutomation.h), which every host format's wrapper
// reaches. Read and written from the host's main and audio threads; `reset`
// allocates, the others do not.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class KnownHostValues {
public:
    // While nothing else uses the record (set-up).
    void reset(const std::vector<float>& values)
    {
        mCount = values.size();
        mValues = std::make_unique<std::atomic<float>[]>(mCount);
        for (size_t i = 0; i < mCount; ++i)
            mValues[i].store(values[i], std::memory_order_relaxed);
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

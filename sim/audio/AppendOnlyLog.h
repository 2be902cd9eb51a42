#pragma once
// Values appended one after another and kept, in blocks of a fixed size:
// appending never moves what is kept (a growing vector copies everything it
// holds each time it doubles), so a recording of minutes of audio costs the
// same per value at its end as at its start. Not locked: its owner locks.
#include <cstddef>
#include <memory>
#include <vector>

namespace sim {

template <class T, size_t BlockValues = 16384>
class AppendOnlyLog {
public:
    void Append(T value)
    {
        if (mFree == 0)
            NewBlock();
        mBlocks.back()[BlockValues - mFree] = value;
        --mFree;
        ++mSize;
    }

    size_t Size() const { return mSize; }
    const T& operator[](size_t i) const { return mBlocks[i / BlockValues][i % BlockValues]; }

    std::vector<T> Copy() const
    {
        std::vector<T> out;
        out.reserve(mSize);
        size_t left = mSize;
        for (const auto& block : mBlocks) {
            const size_t n = left < BlockValues ? left : BlockValues;
            out.insert(out.end(), block.get(), block.get() + n);
            left -= n;
        }
        return out;
    }

    void Clear()
    {
        mBlocks.clear();
        mFree = 0;
        mSize = 0;
    }

private:
    void NewBlock()
    {
        mBlocks.push_back(std::make_unique_for_overwrite<T[]>(BlockValues));
        mFree = BlockValues;
    }

    std::vector<std::unique_ptr<T[]>> mBlocks;
    size_t mFree = 0; // places left in the last block
    size_t mSize = 0;
};

} // namespace sim

#pragma once
// What every fuzz target that reads a file image does first: the log is
// silenced once (a fuzz run makes millions of calls), and the input is copied
// to a heap block of exactly its size, so that the address sanitizer catches
// a read past its end (libFuzzer's own buffer may be larger).
#include "platform/system/Log.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace platform::test {

// A call a fuzz target makes with made-up input, or in a state the input
// made up (a device gone, a process ended): the target looks for crashes,
// hangs and sanitizer reports, so the call's answer is not asked.
template <class Result>
void Fuzzed(const Result&)
{
}

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : mImage(new uint8_t[size ? size : 1]), mSize(size)
    {
        static const bool quiet = (platform::log::SetSink(platform::log::Sink::None), true);
        (void)quiet;
        if (size)
            std::memcpy(mImage.get(), data, size);
    }

    uint8_t* data() const { return mImage.get(); }
    size_t size() const { return mSize; }

private:
    std::unique_ptr<uint8_t[]> mImage;
    size_t mSize;
};

} // namespace platform::test

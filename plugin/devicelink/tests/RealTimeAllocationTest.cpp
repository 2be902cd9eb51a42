// The converters and the controller run on the host's audio thread and the
// device library's IO thread: after construction they must not allocate.
// This program counts every allocation made through operator new.
#include "plugin/devicelink/SampleRateConversionFactor.h"
#include "plugin/devicelink/SampleRateConverter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {
// Calls to the replaced operator new add to this total and frees never lower it, so a block
// allocated and released again within the measured stretch still shows.
std::atomic<long> gAllocations{0};
}

void* operator new(std::size_t n)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would turn a legal zero-size new into bad_alloc, so at
    // least one byte is requested.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

// Both forms must use free, since the memory comes from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(SampleRateConverterRealTime, ConvertingAllocatesNothing)
{
    auto out = std::make_unique<CSampleRateConverter>();
    auto in = std::make_unique<CSampleRateConverter>();
    CSampleRateConversionFactor controller;
    controller.initialize(44100, 48000);
    std::vector<float> hostBlock(4096, 0.25f);
    std::vector<int> usbBlock(20000, 1 << 20);
    out->setActive(true);
    out->setInitialDelay(2048);
    in->setInitialDelay(512);

    // The setup above allocates, so the count is taken only after it.
    const long before = gAllocations.load();
    for (int cycle = 0; cycle < 8; ++cycle) {
        // 20000 integers exceed the 8192-sample conversion buffer, so the write goes through in
        // parts.
        out->write(usbBlock.data(), long(usbBlock.size()));
        double correction;
        // setDelta fills in correction before nudge uses it.
        out->setRate(controller.setDelta(out->read(hostBlock.data(), long(hostBlock.size())), correction));
        out->nudge(correction);
        out->read(usbBlock.data(), 9000);
        in->write(hostBlock.data(), long(hostBlock.size()));
        in->writeZeroes(300);
        in->read(usbBlock.data(), 4000);
        in->fakeRead(100);
        in->fakeWrite(100);
        out->getLatency();
        out->resume();
    }
    // One sample more than the ring holds exercises the whole-ring case.
    out->writeZeroes(CSampleRateConverter::kSize + 1);
    out->clear();
    controller.clear();
    EXPECT_EQ(gAllocations.load(), before);
}

// The device commons' rate queries rebuild the capability record on every
// call (up to 3,584 alternate-setting searches per configuration): what that
// costs on the synthesizer's description and on a full one.
#include "drivers/common/commons/testing/TestDevice.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace commons::test;

namespace {

// Four configurations, each with input and output interfaces carrying
// alternates of 1 to 8 channels in four depths at discrete rates.
APIDeviceInfoBuilder fullDescription()
{
    APIDeviceInfoBuilder b(0x1234, 0x0100, 0x0100);
    for (uint8_t c = 1; c <= 4; ++c) {
        b.configuration(c);
        for (uint8_t direction = 0; direction < 2; ++direction) {
            b.interface(uint8_t(1 + direction));
            uint8_t setting = 1;
            for (uint8_t bits : {16, 20, 24, 32})
                for (uint8_t channels : {1, 2, 4, 8})
                    if (setting < kAPIMaxAlternates)
                        b.alternate(setting++, bits, channels)
                            .rates({44100, 48000, 88200, 96000})
                            .endpoint(direction ? 0x82 : 0x01, 1024);
        }
    }
    return b;
}

std::unique_ptr<TestDevice> makeDevice(const APIDeviceInfoBuilder& description)
{
    auto device = std::make_unique<TestDevice>();
    device->describe(description);
    device->connect(settings(44100, 2, 24, 2, 24), true);
    return device;
}

void BM_GetCaps(benchmark::State& state, APIDeviceInfoBuilder (*description)())
{
    auto device = makeDevice(description());
    auto caps = std::make_unique<XsDeviceCapabilitiesEx>();
    for (auto _ : state) {
        device->getCaps(*caps);
        benchmark::DoNotOptimize(caps->count);
    }
}

void BM_SetSampleRate(benchmark::State& state, APIDeviceInfoBuilder (*description)())
{
    auto device = makeDevice(description());
    for (auto _ : state) {
        bool changed = false;
        JvChannelSettings chosen{};
        benchmark::DoNotOptimize(device->setSampleRate(true, 48000, changed, chosen));
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_GetCaps, synthesizer, synthesizerDevice)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GetCaps, fourConfigurations, fullDescription)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SetSampleRate, synthesizer, synthesizerDevice)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SetSampleRate, fourConfigurations, fullDescription)->Unit(benchmark::kMicrosecond);

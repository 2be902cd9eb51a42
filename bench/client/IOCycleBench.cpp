// One IO cycle through the device library: onUSBProc with one IOProc, 256
// frames, 6 input and 2 output channels, the kernel's side of the rings
// played by the benchmark; beside it a memcpy of the cycle's bytes. The
// counter "share" is the cycle's part of the 5.8 ms buffer period at 44.1 kHz.
#include "drivers/client/device/QvOSXDevice.h"
#include "drivers/client/testing/ClientTestSupport.h"
#include "drivers/common/testing/KernelServiceStub.h"
#include "platform/system/FileRoot.h"
#include "platform/system/HostClock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned kFrames = 256;
constexpr unsigned kIn = 6;
constexpr unsigned kOut = 2;
constexpr double kBufferPeriodNs = 1e9 * kFrames / 44100;

OSStatus CopyProc(UInt32 frames, const AudioTimeStamp*, const AudioBufferList* in, const AudioTimeStamp*,
                  AudioBufferList* out, const AudioTimeStamp*, void*)
{
    const auto* source = static_cast<const int32_t*>(in->mBuffers[0].mData);
    auto* destination = static_cast<int32_t*>(out->mBuffers[0].mData);
    for (UInt32 f = 0; f < frames; ++f) {
        destination[f * kOut] = source[f * kIn];
        destination[f * kOut + 1] = source[f * kIn + 1];
    }
    return 0;
}

void BM_IOCycle(benchmark::State& state)
{
    char root[] = "/tmp/talvo-bench-XXXXXX";
    if (!mkdtemp(root)) {
        state.SkipWithError("no temporary root");
        return;
    }
    platform::fs::SetRoot(root);
    const APIDeviceInfo info = clienttest::SynthesizerInfo(kIn, kOut);
    kernelstub::ServiceSetup setup;
    setup.deviceInfo = &info;
    const int service = kernelstub::PublishService(setup);
    kernelstub::StateBlock(service)->mChannelSettings = {44100, kIn, 24, kOut, 24, 0};

    io_iterator_t it = 0;
    IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kDriverServiceClass), &it);
    const io_service_t io = IOIteratorNext(it);
    IOObjectRelease(it);
    clienttest::NullDeviceManagerClient client;
    auto* device = new QvOSXDevice(nullptr, &client, io, nullptr);
    device->incReferences();
    IOObjectRelease(io);
    if (!device->init() || !device->addIOProc(CopyProc, nullptr) || !device->prepareHardware()) {
        state.SkipWithError("device set-up failed");
        device->decReferences();
        return;
    }
    device->mAttachState = 0; // the benchmark runs the cycles, not the IO thread
    device->onDeviceStartProcOrID(reinterpret_cast<void*>(&CopyProc));
    device->mAttachState = 0;
    AudioSM* in = device->mpAudioSM_In;
    AudioSM* out = device->mpAudioSM_Out;
    in->init(kIn, 44100);
    out->init(kOut, 44100);
    out->mClientState = 1;
    for (unsigned i = 0; i < kFrames * kIn; ++i)
        in->mBuffer[i] = int32_t(i * 1000);

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        in->mFramePos = in->mFramePos.load() + kFrames; // the kernel delivered a buffer
        benchmark::DoNotOptimize(device->onUSBProc(true));
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (state.iterations() > 0)
        state.counters["share"] = ns / double(state.iterations()) / kBufferPeriodNs;
    state.SetLabel("onUSBProc, 256 frames, 6 in, 2 out");
    device->decReferences();
    kernelstub::RemoveAllServices();
    std::string command = std::string("rm -rf ") + root;
    std::system(command.c_str());
}
BENCHMARK(BM_IOCycle);

void BM_MemcpyOfTheCycleBytes(benchmark::State& state)
{
    const size_t bytes = size_t(kFrames) * (kIn + kOut) * 4;
    std::vector<char> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpyOfTheCycleBytes);

} // namespace

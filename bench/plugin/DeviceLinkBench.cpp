// The device link's real-time paths: one IO cycle and one host block of 256
// frames (six channels from the synthesizer, two to it) against the cycle's
// period at 48 kHz, packetising a 524-byte single-patch dump, and the
// deferred buffer: 64 messages from other threads queued and taken by the
// MIDI-processing thread.
#include "plugin/devicelink/DeferredMidiBuffer.h"
#include "plugin/devicelink/DeviceLinkHooks.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/devicelink/testing/UnattachedDeviceObject.h"
#include "plugin/devicelink/UsbMidiPacketizer.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

// Kept outside the unnamed namespace so that code in other translation units can link to them.
// They are empty, so callers get no mutual exclusion in this program.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

constexpr long kFrames = 256;
// 1e9 * 256 / 48000 is about 5,333,333 ns, the time one cycle may take.
constexpr double kPeriodNs = 1e9 * double(kFrames) / 48000.0;

void BM_DeviceLinkCycle(benchmark::State& state)
{
    auto link = std::make_unique<UnattachedDeviceObject>(kFrames, 6, 2);
    link->setUSBIOParam1(true);
    link->setUSBIOParam2(true);
    std::vector<int> in(kFrames * 6), out(kFrames * 2);
    // A repeatable spread of 16-bit values moved up by 8 bits: k = 1 gives 7919 * 256 = 2,027,264,
    // and the largest possible, 65535 * 256, still fits 24 bits without a sign.
    for (size_t k = 0; k < in.size(); ++k)
        in[k] = int((k * 7919) % 65536) << 8;
    std::vector<std::vector<float>> hostIn(2, std::vector<float>(kFrames, 0.25f));
    std::vector<std::vector<float>> hostOut(6, std::vector<float>(kFrames));
    float* inputs[2] = {hostIn[0].data(), hostIn[1].data()};
    float* outputs[6];
    for (int i = 0; i < 6; ++i)
        outputs[i] = hostOut[size_t(i)].data();
    unsigned long sampleTime = 0;
    for (auto _ : state) {
        // Buffer sizes go in as bytes: 256 * 6 * 4 = 6144 in and 256 * 2 * 4 = 2048 out. The
        // device side runs before the host block, on the same thread, and both count in the
        // iteration's time.
        link->usbIOProc(kFrames, 6, in.size() * 4, in.data(), 2, out.size() * 4, out.data(), sampleTime);
        link->audioProcessing(inputs, outputs, kFrames, false, false);
        // Moves on by one block per cycle, so the link sees an unbroken sample clock.
        sampleTime += kFrames;
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(hostOut[0].data());
    }
    state.counters["period_ns"] = kPeriodNs;
}
BENCHMARK(BM_DeviceLinkCycle);

void BM_PacketiseSingleDump(benchmark::State& state)
{
    auto fast = std::make_unique<CMidiPacketRing>();
    auto slow = std::make_unique<CMidiPacketRing>();
    // The filler 0x11 is below 0x80, so no status byte interrupts the SysEx between 0xF0 and 0xF7.
    std::vector<unsigned char> dump(524, 0x11);
    dump.front() = 0xF0;
    dump.back() = 0xF7;
    for (auto _ : state) {
        if (CUsbMidiPacketizer::Write(dump.data(), dump.size(), 2, false, *fast, *slow) !=
            CUsbMidiPacketizer::Result::Queued) {
            state.SkipWithError("the dump was not queued");
            break;
        }
        // Empties the ring so that each dump meets the same room; otherwise dumps would pile up
        // until one was refused. Only the slow ring is emptied, so the dump is expected there.
        slow->Discard();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dump.size()));
}
BENCHMARK(BM_PacketiseSingleDump);

// 64 parameter messages (11-byte SysEx) appended, then drained.
void BM_DeferredAppendAndDrain(benchmark::State& state)
{
    auto deferred = std::make_unique<CDeferredMidiBuffer>();
    unsigned char message[11] = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x6E, 0x00, 0x28, 0x40, 0xF7};
    size_t taken = 0;
    for (auto _ : state) {
        bool whole = true;
        for (int i = 0; i < 64; ++i) {
            message[9] = static_cast<unsigned char>(i);
            // Append stands left of && so that it still runs after an earlier refusal; the Drain
            // below is written the same way.
            whole = deferred->Append(message, sizeof message) && whole;
        }
        // Adding the size and the changing byte makes the result depend on the message contents. A
        // full round adds 64 * 11 + (0 + ... + 63) = 704 + 2016 = 2720. Appending and draining
        // share one thread here, so contention is not measured.
        whole = deferred->Drain([&](const CDeferredMidiBuffer::Message& m) { taken += m.size + m.bytes[9]; }) && whole;
        if (!whole) {
            state.SkipWithError("a message was refused or left waiting");
            break;
        }
    }
    benchmark::DoNotOptimize(taken);
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_DeferredAppendAndDrain);

} // namespace

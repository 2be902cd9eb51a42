// libFuzzer target: the shared blocks a process maps from the kernel driver
// (the state block, the audio rings, the MIDI and vendor blocks) written
// with fuzzed bytes while the driver uses them. The driver runs on the
// full-stack rig (stepped on the calling thread), on the synthesizer or on
// a device whose MIDI runs through the raw-MIDI transport, and streams to an
// attached audio client and the audio-server client; each input writes runs
// of bytes into the blocks' headers and bodies, lets the stream, the MIDI
// transport and the completions read them, makes the requests that read
// the blocks on the user's behalf, sends MIDI both ways (the client's
// output request, the device's packets) and brings the events of the
// program's and the device's life between the steps (LifeEvents). Nothing
// may make the driver read or write outside its buffers or divide by a
// count it took from a block (the sanitizers decide).
#include "drivers/kernel/driver/fuzz/LifeEvents.h"
#include "platform/system/testing/FuzzInput.h"
#include "platform/system/Log.h"
#include "sim/rig/FullStackRig.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using userclientfuzz::Block;
using userclientfuzz::FuzzedProcess;

constexpr int kMaxSteps = 64;
// The ring blocks keep their geometry and positions behind the samples.
constexpr size_t kRingHeader = 0x80000;

void WriteBlock(FuzzedDataProvider& in, const FuzzedProcess& process)
{
    const std::vector<Block>& blocks = process.Blocks();
    if (blocks.empty())
        return;
    const Block& b = blocks[in.ConsumeIntegralInRange<size_t>(0, blocks.size() - 1)];
    // Mostly the first bytes and the ring's header, where the counts lie.
    size_t offset = 0;
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: offset = in.ConsumeIntegralInRange<size_t>(0, std::min<size_t>(b.size, 512) - 1); break;
    case 1:
        offset = b.size > kRingHeader ? kRingHeader + in.ConsumeIntegralInRange<size_t>(0, b.size - kRingHeader - 1)
                                      : in.ConsumeIntegralInRange<size_t>(0, b.size - 1);
        break;
    case 2: offset = in.ConsumeIntegralInRange<size_t>(0, b.size - 1); break;
    }
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 64));
    const size_t n = std::min(bytes.size(), b.size - offset);
    if (n > 0)
        std::memcpy(b.bytes + offset, bytes.data(), n);
}

// A request whose work reads what the process wrote into its blocks.
void ReadingRequest(FuzzedDataProvider& in, FuzzedProcess& process)
{
    static constexpr uint32_t kReaders[] = {Req_AttachClient, Req_DetachClient,  Req_MidiConnect,
                                            Req_MidiAttach,   Req_GetTimeStamps, Req_GetStreamingState,
                                            Req_StartAsyncWrite, Req_StartAsyncRead};
    OSXDispatch record{};
    record.iReq = kReaders[in.ConsumeIntegralInRange<size_t>(0, std::size(kReaders) - 1)];
    record.iValue = in.ConsumeIntegralInRange<uint32_t>(0, 2048);
    record.body.words[0] = 1234;
    process.Fill(&record.body.words[1], 16);
    if (in.ConsumeBool())
        platform::test::Fuzzed(process.SendMidiRequest(record));
    else
        platform::test::Fuzzed(process.SendRequest(in.ConsumeBool(), record));
}

// MIDI both ways: the client's request to send what its block's queues
// hold, or a packet from the device (on the raw-MIDI device).
void Midi(FuzzedDataProvider& in, FuzzedProcess& process, sim::ProfileDevice* rawMidi)
{
    if (rawMidi && in.ConsumeBool()) {
        std::vector<uint8_t> packet = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 64));
        rawMidi->Queue(0x84, std::move(packet));
        return;
    }
    OSXDispatch record{};
    record.iReq = Req_ProcessMidi;
    platform::test::Fuzzed(process.SendMidiRequest(record));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (platform::log::SetSink(platform::log::Sink::None), true);
    (void)quiet;
    FuzzedDataProvider in(data, size);
    const bool onRawMidi = in.ConsumeBool();
    sim::rig::RigOptions options;
    options.plugSynthesizer = !onRawMidi;
    sim::rig::FullStackRig rig(options);
    std::shared_ptr<sim::ProfileDevice> model;
    const auto plug = [&] { return onRawMidi ? rig.PlugRawMidiDevice(model) : rig.ReplugSynthesizer(); };
    const platform::usb::DeviceId device = onRawMidi ? plug() : rig.SynthId();
    if (!rig.DriverStarted(device))
        return 0;
    {
        FuzzedProcess process(in);
        userclientfuzz::LifeEvents events(in, rig, process, device, plug);
        process.Start();
        rig.Run(40); // the stream runs
        for (int step = 0; step < kMaxSteps && in.remaining_bytes() > 0; ++step) {
            switch (in.ConsumeIntegralInRange<int>(0, 6)) {
            case 0:
            case 1: WriteBlock(in, process); break;
            case 2: rig.Run(in.ConsumeIntegralInRange<uint32_t>(1, 6)); break;
            case 3: ReadingRequest(in, process); break;
            case 4: process.Open(in.ConsumeIntegralInRange<uint32_t>(0, 3)); break;
            case 5: Midi(in, process, model.get()); break;
            case 6: events.Next(); break;
            }
        }
        rig.Run(8);
    }
    return 0;
}

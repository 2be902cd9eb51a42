// libFuzzer target: a hostile local process against the kernel driver. The
// driver runs on the full-stack rig (the simulated synthesizer behind the
// IOKit stand-in) and streams; the input opens the four user-client types,
// calls their methods with fuzzed selectors, sizes and records, writes
// fuzzed bytes into every block it could map and lets the stream run
// between the steps, and brings the events of a program's life between
// them: a connection closed, the program ended, the system's sleep and
// wake-up, the synthesizer pulled and plugged again. Nothing it does may
// make the driver read or write outside its own buffers or use freed memory
// (the sanitizers decide).
//
// The same events inside a call (another thread of the program, the power
// thread or the bus meeting it) are not fuzzed: an input must replay the
// same way, and a run of one thread cannot put an event inside a call.
// kernel_driver_rule_tests generates those interleavings at the driver's
// seams and checks the driver's state after each.
#include "drivers/kernel/driver/fuzz/LifeEvents.h"
#include "platform/system/testing/FuzzInput.h"
#include "platform/system/Log.h"
#include "sim/rig/FullStackRig.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

namespace {

using userclientfuzz::FuzzedProcess;

constexpr int kMaxSteps = 48;

// One fuzzing process: any method of any connection, requests and device
// commands, and bytes written into what it mapped.
class Client : public FuzzedProcess {
public:
    explicit Client(FuzzedDataProvider& in) : FuzzedProcess(in), mIn(in) {}

    // Any method with fuzzed selector, scalars and structure sizes.
    void CallMethod()
    {
        const io_connect_t c = Pick();
        const uint32_t selector = mIn.ConsumeIntegralInRange<uint32_t>(0, 9);
        uint64_t scalars[4] = {};
        const uint32_t scalarCount = mIn.ConsumeIntegralInRange<uint32_t>(0, 4);
        for (uint32_t i = 0; i < scalarCount; ++i)
            scalars[i] = mIn.ConsumeIntegral<uint64_t>();
        std::vector<uint8_t> structIn = mIn.ConsumeBytes<uint8_t>(mIn.ConsumeIntegralInRange<size_t>(0, 300));
        uint64_t out[4] = {};
        uint32_t outCount = mIn.ConsumeIntegralInRange<uint32_t>(0, 4);
        std::vector<uint8_t> structOut(mIn.ConsumeIntegralInRange<size_t>(0, 300));
        size_t structOutSize = structOut.size();
        platform::test::Fuzzed(IOConnectCallMethod(c, selector, scalars, scalarCount, structIn.empty() ? nullptr : structIn.data(),
                            structIn.size(), out, &outCount, structOut.empty() ? nullptr : structOut.data(),
                            &structOutSize));
    }
    // The old structure method of the control and MIDI clients.
    void CallStructure()
    {
        const io_connect_t c = Pick();
        uint8_t in[300] = {};
        uint8_t out[300] = {};
        const std::vector<uint8_t> bytes = mIn.ConsumeBytes<uint8_t>(sizeof in);
        if (!bytes.empty())
            std::memcpy(in, bytes.data(), bytes.size());
        IOByteCount outSize = mIn.ConsumeIntegralInRange<IOByteCount>(0, sizeof out);
        const uint32_t inSize = mIn.ConsumeIntegralInRange<uint32_t>(0, sizeof in);
        platform::test::Fuzzed(IOConnectMethodStructureIStructureO(c, mIn.ConsumeIntegralInRange<uint32_t>(0, 1), inSize, &outSize, in, out));
    }
    // A well-formed driver request of a fuzzed code and body.
    void DriverRequest()
    {
        const bool server = mIn.ConsumeBool();
        OSXDispatch record{};
        Fill(&record, sizeof record);
        record.iReq = mIn.ConsumeIntegralInRange<uint32_t>(0, 64);
        platform::test::Fuzzed(SendRequest(server, record));
    }
    // A well-formed device command of a fuzzed code and body.
    void DeviceCommand()
    {
        JV_Dispatch command{};
        Fill(&command, sizeof command);
        command.words[0] = mIn.ConsumeIntegralInRange<uint32_t>(0, 72);
        if (mIn.ConsumeBool()) {
            platform::test::Fuzzed(SendCommand(command));
        } else {
            OSXDispatch record{};
            record.iReq = Req_Dispatch;
            record.body.dispatch = command;
            platform::test::Fuzzed(SendRequest(mIn.ConsumeBool(), record));
        }
    }
    // Fuzzed bytes anywhere in a mapped block, or into its header area
    // (where the ring's geometry and positions lie).
    void WriteBlock()
    {
        if (Blocks().empty())
            return;
        const userclientfuzz::Block& b = Blocks()[mIn.ConsumeIntegralInRange<size_t>(0, Blocks().size() - 1)];
        const bool header = mIn.ConsumeBool() && b.size > 0x80000;
        const size_t base = header ? 0x80000 : 0;
        const size_t offset = base + mIn.ConsumeIntegralInRange<size_t>(0, b.size - base - 1);
        const std::vector<uint8_t> bytes = mIn.ConsumeBytes<uint8_t>(mIn.ConsumeIntegralInRange<size_t>(1, 16));
        const size_t n = bytes.size() < b.size - offset ? bytes.size() : b.size - offset;
        if (n > 0)
            std::memcpy(b.bytes + offset, bytes.data(), n);
    }
    void Reopen() { Open(mIn.ConsumeIntegralInRange<uint32_t>(0, 3)); }
    void MapAgain() { Map(mIn.ConsumeIntegralInRange<uint32_t>(0, 3), mIn.ConsumeIntegralInRange<uint32_t>(0, 12)); }

private:
    FuzzedDataProvider& mIn;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (platform::log::SetSink(platform::log::Sink::None), true);
    (void)quiet;
    FuzzedDataProvider in(data, size);
    // The whole stack, stepped on the calling thread: the kernel driver
    // started on the synthesizer from its personality.
    sim::rig::FullStackRig rig;
    if (!rig.DriverStarted(rig.SynthId()))
        return 0;
    {
        Client client(in);
        // Plugged again, the synthesizer is a new service: the process opens
        // its connections on it.
        userclientfuzz::LifeEvents events(in, rig, client, rig.SynthId(), [&] { return rig.ReplugSynthesizer(); });
        client.Start();
        rig.Run(60); // the stream runs
        for (int step = 0; step < kMaxSteps && in.remaining_bytes() > 0; ++step) {
            switch (in.ConsumeIntegralInRange<int>(0, 13)) {
            case 0: client.CallMethod(); break;
            case 1: client.CallStructure(); break;
            case 2: client.DriverRequest(); break;
            case 3: client.DeviceCommand(); break;
            case 4:
            case 5: client.WriteBlock(); break;
            case 6: rig.Run(in.ConsumeIntegralInRange<uint32_t>(1, 12)); break;
            case 7: client.Reopen(); break;
            case 8: client.MapAgain(); break;
            case 9: events.Unplug(); break;
            case 10: client.Close(in.ConsumeIntegralInRange<uint32_t>(0, 3)); break;
            case 11: client.EndProgram(); break;
            case 12: events.Power(); break;
            case 13: events.Replug(); break;
            }
        }
        rig.Run(8);
    }
    return 0;
}

// libFuzzer target: the request records a process hands the kernel driver's
// user clients. The driver runs on the full-stack rig (stepped on the
// calling thread) with the synthesizer configured; each input is a run of
// whole records, each with a request code the driver knows (or one past
// them) and a fuzzed body: driver requests through the audio, audio-server
// and MIDI clients, device commands through the control client and inside
// Req_Dispatch, the vendor transfer methods' records, and the audio-server
// client's open and close of the service. The bus moves a little between
// records so that device requests complete; the events of the program's
// and the device's life come between them (LifeEvents). Nothing may make
// the driver read or write outside its buffers (the sanitizers decide).
#include "drivers/kernel/driver/fuzz/LifeEvents.h"
#include "platform/system/testing/FuzzInput.h"
#include "platform/system/Log.h"
#include "sim/rig/FullStackRig.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

namespace {

using userclientfuzz::FuzzedProcess;

constexpr int kMaxRecords = 64;
constexpr uint32_t kLastRequest = Req_StartAsyncRead + 2;
constexpr uint32_t kLastCommand = 80;

void DriverRecord(FuzzedDataProvider& in, FuzzedProcess& process)
{
    OSXDispatch record{};
    process.Fill(&record, sizeof record);
    record.iReq = in.ConsumeIntegralInRange<uint32_t>(0, kLastRequest);
    if (record.iReq == Req_Dispatch)
        record.body.dispatch.words[0] = in.ConsumeIntegralInRange<uint32_t>(0, kLastCommand);
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: platform::test::Fuzzed(process.SendRequest(false, record)); break;
    case 1: platform::test::Fuzzed(process.SendRequest(true, record)); break;
    case 2: platform::test::Fuzzed(process.SendMidiRequest(record)); break;
    }
}

void CommandRecord(FuzzedDataProvider& in, FuzzedProcess& process)
{
    JV_Dispatch command{};
    process.Fill(&command, sizeof command);
    command.words[0] = in.ConsumeIntegralInRange<uint32_t>(0, kLastCommand);
    platform::test::Fuzzed(process.SendCommand(command));
}

// The audio client's vendor write (a record of any length) and read.
void VendorRecord(FuzzedDataProvider& in, FuzzedProcess& process)
{
    uint64_t scalars[3];
    for (uint64_t& s : scalars)
        s = in.ConsumeIntegral<uint64_t>();
    if (in.ConsumeBool()) {
        std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 1200));
        platform::test::Fuzzed(IOConnectCallMethod(process.Connection(userclientfuzz::kAudioClient), 1, scalars, 3,
                            bytes.empty() ? nullptr : bytes.data(), bytes.size(), nullptr, nullptr, nullptr,
                            nullptr));
    } else {
        std::vector<uint8_t> reply(in.ConsumeIntegralInRange<size_t>(0, 1200));
        size_t size = reply.size();
        platform::test::Fuzzed(IOConnectCallMethod(process.Connection(userclientfuzz::kAudioClient), 2, scalars, 3, nullptr, 0, nullptr,
                            nullptr, reply.empty() ? nullptr : reply.data(), &size));
    }
}

// The audio-server client's method_Open or method_Close of the service.
void ServiceOpenOrClose(FuzzedDataProvider& in, FuzzedProcess& process)
{
    platform::test::Fuzzed(IOConnectCallScalarMethod(process.Connection(userclientfuzz::kServerClient), in.ConsumeBool() ? 0 : 1, nullptr,
                              0, nullptr, nullptr));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (platform::log::SetSink(platform::log::Sink::None), true);
    (void)quiet;
    FuzzedDataProvider in(data, size);
    sim::rig::FullStackRig rig;
    if (!rig.DriverStarted(rig.SynthId()))
        return 0;
    {
        FuzzedProcess process(in);
        userclientfuzz::LifeEvents events(in, rig, process, rig.SynthId(), [&] { return rig.ReplugSynthesizer(); });
        if (in.ConsumeBool())
            process.Start();
        rig.Run(20);
        for (int n = 0; n < kMaxRecords && in.remaining_bytes() > 0; ++n) {
            switch (in.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
            case 1:
            case 2: DriverRecord(in, process); break;
            case 3: CommandRecord(in, process); break;
            case 4: VendorRecord(in, process); break;
            case 5: rig.Run(in.ConsumeIntegralInRange<uint32_t>(1, 8)); break;
            case 6: events.Next(); break;
            case 7: ServiceOpenOrClose(in, process); break;
            }
        }
        rig.Run(8);
    }
    return 0;
}

/*
 * Streams a 440 Hz sine in both directions between a client program and the simulated synthesizer,
 * then measures the frequency that arrived at each end. The order matters: the rig is built and
 * the audio activation made before the program opens the device, and after the run the program is
 * stopped, the synthesizer unplugged and the detach awaited before the program is terminated and
 * the sample buffers are read.
 */
#include "tools/demo/LibraryDemo.h"

#include "drivers/client/api/testing/SineProgram.h"
#include "sim/rig/AudioServerActivation.h"
#include "sim/rig/FullStackRig.h"
#include "platform/system/Log.h"

namespace demo {

namespace {

constexpr double kHz = 440.0;
constexpr double kLevel = 0.5;
constexpr unsigned long kRate = 44100;

} // namespace

LibraryStreamResult ShowLibraryStream(std::FILE* out)
{
    LibraryStreamResult result;
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    sim::rig::FullStackRig rig(options);
    rig.Synth().ToHost().Source().SetSine(kHz, kLevel);
    // What the audio server's activation does: configure the synthesizer.
    sim::rig::AudioServerActivation activation({kRate, 6, 24, 2, 24, 0});

    clienttest::SineProgram program(kHz, kLevel);
    // The tests short-circuit, so a step runs only when the one before it succeeded. tc_start
    // reports success as 0, the other two as true.
    if (!program.tc_init() || !program.openFirst() || program.tc_start(256) != 0) {
        std::fprintf(out, "library stream: the synthesizer could not be opened and started\n");
        program.tc_term();
        return result;
    }
    platform::log::LogIfFailed(program.tc_getLatencies(result.inLatency, result.outLatency), "tc_getLatencies");
    rig.Run(1000);
    program.tc_stop();
    // What the synthesizer received is read once it is off the bus.
    platform::log::LogIfFailed(rig.Unplug(rig.SynthId()), "Unplug");
    platform::log::LogIfFailed(rig.RunUntil([&] { return program.detached() > 0; }, 2000), "RunUntil");
    program.tc_term();

    const std::vector<int32_t>& received = rig.Synth().FromHost().Sink().Samples();
    const std::vector<int32_t> captured = program.captured();
    result.sent = program.framesSent();
    // The sink holds two interleaved channels, so 88200 samples are 44100 frames. The captured
    // samples are one channel, and their count is already in frames.
    result.received = received.size() / 2;
    result.receivedHz = clienttest::MeasureFrequency(received, 2, 0, kRate);
    result.captured = captured.size();
    result.capturedHz = clienttest::MeasureFrequency(captured, 1, 0, kRate);
    // The measured frequencies are printed but do not decide the outcome.
    result.ok = result.sent > 0 && result.captured > 0;
    std::fprintf(out,
                 "library stream: sent %lu frames of %.0f Hz, the synthesizer received %lu frames at %.1f Hz, "
                 "captured %lu frames at %.1f Hz, latencies in %lu out %lu frames\n",
                 result.sent, kHz, result.received, result.receivedHz, result.captured, result.capturedHz,
                 result.inLatency, result.outLatency);
    return result;
}

} // namespace demo

// The plug-in's host MIDI path per audio block: the clock decision from the
// host's time information and 64 host events forwarded with their clocks.
#include "plugin/shell/HostEventForwarder.h"
#include "plugin/shell/MidiClockGenerator.h"

#include "platform/vst2/testing/VstTestHost.h"

#include <benchmark/benchmark.h>

namespace {

class CNullTarget : public HostMidiTarget {
public:
    void sendToDevice(const uint8_t* bytes, int32_t, int64_t time) override { benchmark::DoNotOptimize(bytes[0] + time); }
    void setRealtimeHeuristic(bool) override {}
    void sequencerTransport(bool) override {}
    void sendAllSoundOff(int64_t) override {}
    void requestSoundOffAtNextBlock() override {}
    void setClockTempoIndex(int32_t) override {}
    void clockRunningChanged() override {}
};

void BM_ProcessEvents64(benchmark::State& state)
{
    CNullTarget target;
    CMidiClockGenerator clock(target);
    clock.setSampleRate(44100.0f);
    clock.setSuspended(false);
    CHostEventForwarder forwarder(target, clock, 16);
    vst2test::EventBlock events;
    for (int i = 0; i < 64; ++i) {
        events.addMidi(i * 4, static_cast<uint8_t>((i % 8 == 7 ? 0xD0 : 0x90) | (i % 16)), 60, 100);
    }
    VstEvents* list = events.events();
    VstTimeInfo info{};
    info.tempo = 120.0;
    info.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid;
    uint32_t now = 1000;
    double samplePos = 0.0;
    for (auto _ : state) {
        info.samplePos = samplePos;
        info.ppqPos = samplePos / 44100.0 * 2.0;
        now += 5;
        clock.syncToHost(&info, false, now);
        forwarder.forward(list, true, now);
        clock.sendClocksBefore(256, now);
        clock.markProcessTick(now);
        clock.endBlock(256);
        forwarder.resetLatestEventPos();
        samplePos += 256.0;
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_ProcessEvents64);

} // namespace

/*
 * Loads the plug-in into a test host, runs audio blocks through it while the synthesizer is
 * connected, and checks what came out at both ends. The effect record is copied into the result
 * first, then the host is started and the synthesizer awaited, so that the paced blocks run
 * against a connected device. The plug-in's state is saved and restored after the blocks, before
 * the host suspends and closes it. A failed load returns early with ok still false.
 */
#include "tools/demo/PlugInCoreDemo.h"

#include "platform/vst2/testing/VstTestHost.h"
#include "plugin/core/testing/InstalledBundle.h"
#include "plugin/core/testing/PlugInCoreRig.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace demo {

namespace {

constexpr VstInt32 kFrames = 256;
// 200 blocks of 256 frames are 51200 frames, about 1.16 seconds at 44100 Hz.
constexpr int kBlocks = 200;
constexpr double kRate = 44100.0;
// The synthesizer's last clocks cross the bus after the run.
constexpr uint32_t kSettleMs = 20;

// Takes the bytes from the highest to the lowest, so 0x56737450 becomes "VstP".
std::string FourCC(int32_t code)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text.push_back(static_cast<char>((code >> shift) & 0xFF));
    return text;
}

// The transport plays from bar 1 at 120 BPM.
std::optional<VstTimeInfo> Playing(int64_t block)
{
    return vst2test::playingTransport(block, kFrames, kRate);
}

// The highest peak over the first `outputs` channels of the host's current output buffers; 0 when
// there are no outputs.
double OutputPeak(const vst2test::VstTestHost& host, int outputs)
{
    double peak = 0;
    for (int channel = 0; channel < outputs; ++channel)
        peak = std::max(peak, talvo::test::PeakLevel(host.output(channel)));
    return peak;
}

} // namespace

PlugInCoreResult ShowPlugInCore(std::FILE* out)
{
    PlugInCoreResult result;
    talvo::test::PlugInCoreRig rig(440, 0.5);
    if (!rig.Ready()) {
        std::fprintf(out, "plug-in core: the bundle or the synthesizer could not be made ready\n");
        return result;
    }

    vst2test::HostScript script;
    script.timeInfo = Playing;
    script.sampleRate = kRate;
    script.blockSize = kFrames;
    vst2test::VstTestHost host(script);
    // A failed load skips create, so the null test below covers both failures.
    AEffect* effect = host.load(rig.Binary()) ? host.create() : nullptr;
    if (!effect) {
        std::fprintf(out, "plug-in core: the bundle did not load (%s)\n", host.lastError().c_str());
        return result;
    }
    result.magic = effect->magic;
    result.parameters = effect->numParams;
    result.inputs = effect->numInputs;
    result.outputs = effect->numOutputs;
    result.uniqueID = effect->uniqueID;
    result.flags = effect->flags;
    std::fprintf(out,
                 "plug-in core: \"%s\" loaded: magic %s, %d parameters, %d in, %d out, unique ID '%s', flags 0x%x\n",
                 talvo::test::kTalvoControlBundlePath, FourCC(result.magic).c_str(), result.parameters, result.inputs,
                 result.outputs, FourCC(result.uniqueID).c_str(), static_cast<unsigned>(result.flags));

    host.start();
    CRemoteDevice* model = talvo::test::PlugInCoreRig::RemoteModel(effect);
    result.connected = model && rig.WaitForSynthesizer(*model);
    // Blocks at the pace of the host's rate; the level of each block read
    // on the audio thread before the next.
    rig.ProcessPaced(host, kBlocks, kFrames, kRate, [&](int block, vst2test::EventBlock&) {
        // The callback comes before its block is processed, so it reads the level of the previous
        // one; at block 0 there is none yet. The last block has no callback after it and is read
        // once the run is over.
        if (block > 0)
            result.outputLevel = std::max(result.outputLevel, OutputPeak(host, result.outputs));
    });
    result.outputLevel = std::max(result.outputLevel, OutputPeak(host, result.outputs));
    result.blocks = host.blocksProcessed();
    // The condition is never true, so this runs for the whole settling time.
    rig.RunUntil([] { return false; }, kSettleMs);
    // 0xF8 is the MIDI timing clock, a message of a single byte.
    result.clocksReceived =
        rig.CountReceived([](const std::vector<uint8_t>& bytes) { return bytes.size() == 1 && bytes[0] == 0xF8; });

    void* data = nullptr;
    result.chunkSaved = host.dispatch(effGetChunk, 0, 0, &data);
    std::vector<uint8_t> saved;
    // The chunk's memory belongs to the plug-in, so it is copied before the state is set again.
    if (data && result.chunkSaved > 0)
        saved.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + result.chunkSaved);
    result.chunkRestored = host.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(saved.size()), saved.data());
    host.suspend();
    host.close();

    std::fprintf(out, "plug-in core: the synthesizer %s\n",
                 result.connected ? "connected, accepted and synchronised" : "never connected");
    std::fprintf(out,
                 "plug-in core: %lld blocks of %d frames on the audio thread, output level %.2f, MIDI clocks received "
                 "by the synthesizer %zu, state %lld bytes saved and %lld restored\n",
                 static_cast<long long>(result.blocks), kFrames, result.outputLevel, result.clocksReceived,
                 static_cast<long long>(result.chunkSaved), static_cast<long long>(result.chunkRestored));
    // The restore counts as good when effSetChunk returned the same number of bytes as effGetChunk
    // had reported.
    result.ok = result.magic == kEffectMagic && result.connected && result.blocks == kBlocks &&
                result.outputLevel > 0 && result.clocksReceived > 0 && result.chunkSaved > 0 &&
                result.chunkRestored == result.chunkSaved;
    return result;
}

} // namespace demo

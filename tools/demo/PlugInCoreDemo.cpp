#include "tools/demo/PlugInCoreDemo.h"

#include "platform/vst2/testing/VstTestHost.h"
#include "plugin/core/testing/InstalledBundle.h"
#include "sim/rig/FullStackRig.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace demo {

namespace {

constexpr VstInt32 kFrames = 256;
constexpr int kBlocks = 200;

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
    return vst2test::playingTransport(block, kFrames);
}

} // namespace

PlugInCoreResult ShowPlugInCore(std::FILE* out)
{
    PlugInCoreResult result;
    const std::string binary = talvo::test::InstallTalvoControlBundle();
    if (binary.empty()) {
        std::fprintf(out, "plug-in core: the bundle could not be installed\n");
        return result;
    }
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    sim::rig::FullStackRig rig(options);
    rig.Synth().ToHost().Source().SetSine(440, 0.5);

    vst2test::HostScript script;
    script.timeInfo = Playing;
    vst2test::VstTestHost host(script);
    AEffect* effect = host.load(binary) ? host.create() : nullptr;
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
    host.processOnAudioThread(kBlocks, kFrames);
    result.blocks = host.blocksProcessed();
    for (int channel = 0; channel < result.outputs; ++channel)
        for (float sample : host.output(channel))
            result.outputLevel = std::max(result.outputLevel, double(std::fabs(sample)));

    void* data = nullptr;
    result.chunkSaved = host.dispatch(effGetChunk, 0, 0, &data);
    std::vector<uint8_t> saved;
    if (data && result.chunkSaved > 0)
        saved.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + result.chunkSaved);
    result.chunkRestored = host.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(saved.size()), saved.data());
    host.suspend();
    host.close();

    for (const auto& message : rig.Synth().MidiPorts().Received())
        result.clocksReceived += !message.bytes.empty() && message.bytes[0] == 0xF8;
    std::fprintf(out,
                 "plug-in core: %lld blocks of %d frames on the audio thread, output level %.2f, MIDI clocks received "
                 "by the synthesizer %zu, state %lld bytes saved and %lld restored\n",
                 static_cast<long long>(result.blocks), kFrames, result.outputLevel, result.clocksReceived,
                 static_cast<long long>(result.chunkSaved), static_cast<long long>(result.chunkRestored));
    result.ok = result.magic == kEffectMagic && result.blocks == kBlocks && result.chunkSaved > 0 &&
                result.chunkRestored == result.chunkSaved;
    return result;
}

} // namespace demo

/*
 * Runs the VST 3 wrapper through a host's whole cycle and condenses the outcome into one verdict.
 * The rig and the installed bundle must be ready before the module loads, and the instance must be
 * set up and active before the core is asked to connect. Notes then go in through the event list
 * of paced audio blocks, and are counted where they arrive, at the synthesizer, while the output
 * peaks are gathered per bus. State and editor view follow on the same instance. An early return
 * leaves ok false; later failures are only recorded, so the remaining parts still run and print.
 */
#include "tools/demo/Vst3WrapperDemo.h"

#include "platform/system/FileRoot.h"
#include "platform/vst3/testing/Vst3TestHost.h"
#include "plugin/core/testing/PlugInCoreRig.h"
#include "plugin/model/Parameter.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/shell/VSTPlugIn.h"
#include "wrappers/vst3/VST3Wrapper.h"
#include "wrappers/vst3/testing/InstalledWrapper.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include "platform/system/Log.h"

namespace demo {

namespace {
constexpr Steinberg::int32 kFrames = 256;
// 200 blocks of 256 frames last 51200 / 44100, about 1.16 s.
constexpr int kBlocks = 200;
constexpr char kPngPath[] = "/Users/Shared/Talvo VST3 editor.png";

// The transport plays at 120 BPM from the start.
void playing(int block, Steinberg::Vst::ProcessContext& context)
{
    using Steinberg::Vst::ProcessContext;
    context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid |
                    ProcessContext::kTimeSigValid;
    context.sampleRate = 44100.0;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    context.projectTimeSamples = int64_t(block) * kFrames;
    // Musical time counts quarter notes, two per second at 120 BPM. Block 100 starts at sample
    // 25600, which is 0.58 s or 1.16 quarter notes.
    context.projectTimeMusic = double(context.projectTimeSamples) / 44100.0 * 2.0;
}
} // namespace

Vst3WrapperResult ShowVst3Wrapper(std::FILE* out)
{
    using namespace Steinberg;
    using namespace Steinberg::Vst;
    Vst3WrapperResult result;
    talvo::test::PlugInCoreRig rig(440, 0.5);
    // The wrapper is installed only once the rig is ready, since || skips the second call
    // otherwise.
    if (!rig.Ready() || !vst3wrapper::test::InstallWrapper()) {
        std::fprintf(out, "VST 3 wrapper: the bundles or the synthesizer could not be made ready\n");
        return result;
    }

    vst3test::Vst3TestHost host("Talvo Demo Host");
    if (!host.load(vst3wrapper::test::kWrapperName)) {
        std::fprintf(out, "VST 3 wrapper: the module did not load (%s)\n", host.lastError().c_str());
        return result;
    }
    for (const PClassInfo2& info : host.classes())
        result.classes.emplace_back(info.name);
    auto instance = host.create(0);
    if (!instance || instance->initialize(host.context()) != kResultOk) {
        std::fprintf(out, "VST 3 wrapper: the instance did not initialise\n");
        return result;
    }
    result.parameters = instance->controller()->getParameterCount();
    std::fprintf(out, "VST 3 wrapper: \"%s\" loaded: classes \"%s\" and \"%s\", %d parameters\n",
                 vst3wrapper::test::kWrapperName, result.classes.size() > 0 ? result.classes[0].c_str() : "",
                 result.classes.size() > 1 ? result.classes[1].c_str() : "", result.parameters);

    instance->setup(kRealtime, kFrames);
    instance->activate(true);
    // The core behind the instance (the module's wrapper object is of the
    // wrapper's class) connects the synthesizer; its third output pair
    // comes in the three-output configuration.
    CVSTPlugIn* core = static_cast<VST3Wrapper*>(instance->component())->getCore();
    // Without a core the model stays null; the run goes on, but connected remains false and so
    // does the final verdict.
    CRemoteDevice* model = core ? core->getRemoteDevice() : nullptr;
    result.connected = model && rig.WaitForSynthesizer(*model);
    if (CParameter* outputs = model ? model->getParameter("Global USB/Talvo Control USB IO Configuration") : nullptr)
        outputs->setValue(0, 1, true);
    // Done after the configuration change above and before busLevels is sized, so the levels match
    // the buses actually rendered.
    instance->shapeBuses(kFrames);
    const talvo::test::BlockPacer pacer(kFrames, 44100.0);
    result.busLevels.assign(size_t(instance->outputs().count()), 0.0);
    instance->processBlocksOnAudioThread(
        kBlocks, kFrames,
        [&](int block, vst3test::ParameterChanges&, vst3test::EventList& events, ProcessContext& context) {
            // Holds each block back until it is due, so the run keeps to the pace of real audio
            // instead of finishing at once.
            pacer.WaitForBlock(block);
            playing(block, context);
            if (block % 40 == 10)
                events.noteOn(0, int16(60 + block / 40), 0.8f, 16, Event::kIsLive);
            // Integer division gives the release the key of its note-on: blocks 10 and 30 both
            // yield key 60, blocks 50 and 70 key 61. A note lasts 20 blocks, about 116 ms.
            if (block % 40 == 30)
                events.noteOff(0, int16(60 + block / 40), 0.5f, 0);
        },
        [&](int) {
            ++result.blocks;
            // Keeps the largest peak per bus over the whole run, so silent blocks between notes do
            // not lower it.
            for (int32 bus = 0; bus < instance->outputs().count(); ++bus)
                result.busLevels[size_t(bus)] =
                    std::max(result.busLevels[size_t(bus)], double(instance->outputs().peak(bus)));
        });
    // The notes of blocks 10, 50, 90, 130 and 170 (keys 60 to 64); the last
    // cross the bus after the run.
    const auto notesHeard = [&] {
        // Counts keys that arrived at least once, not note-ons, so a repeated note cannot stand in
        // for a missing one.
        size_t heard = 0;
        for (uint8_t key = 60; key <= 64; ++key)
            heard += rig.NoteOnsReceived(key) > 0;
        return heard;
    };
    // The wait has a limit; if notes are still missing then, the count below records how many
    // came.
    rig.RunUntil([&] { return notesHeard() == 5; }, 1000);
    result.notesReceived = notesHeard();
    std::fprintf(out, "VST 3 wrapper: %d blocks of %d frames on the audio thread, %zu notes received by the synthesizer,"
                      " output levels",
                 result.blocks, kFrames, result.notesReceived);
    for (size_t bus = 0; bus < result.busLevels.size(); ++bus)
        std::fprintf(out, " Out %zu %.2f", bus + 1, result.busLevels[bus]);
    std::fprintf(out, "\n");

    vst3test::MemoryStream saved;
    const bool savedOk = instance->saveState(saved) == kResultOk;
    result.stateBytes = saved.bytes().size();
    auto second = host.create(0);
    if (second && second->initialize(host.context()) == kResultOk && second->loadState(saved) == kResultOk) {
        vst3test::MemoryStream again;
        // Saving again from the second instance and comparing bytes shows that the state was taken
        // over, which a successful loadState alone would not.
        result.stateRestored = second->saveState(again) == kResultOk && again.bytes() == saved.bytes();
    }
    std::fprintf(out, "VST 3 wrapper: state of %zu bytes saved, restored into a second instance %s\n",
                 result.stateBytes, result.stateRestored ? "whole" : "NOT whole");
    second.reset();

    {
        // The inner scope ends the view session before the instance that made the view is released
        // below.
        vst3test::ViewSession view(instance->createView("editor"));
        view.attach(kPlatformTypeNSView);
        ViewRect rect;
        platform::log::LogIfRefused(view.view()->getSize(&rect), "getSize");
        result.viewWidth = rect.getWidth();
        result.viewHeight = rect.getHeight();
        // The error is not looked at: if the folder is missing, writePNG fails and pngPath stays
        // empty, which the verdict catches.
        std::error_code error;
        std::filesystem::create_directories(platform::fs::Host("/Users/Shared"), error);
        if (view.writePNG(kPngPath))
            result.pngPath = kPngPath;
    }
    std::fprintf(out, "VST 3 wrapper: editor view %d x %d written to \"%s\"\n", result.viewWidth, result.viewHeight,
                 result.pngPath.c_str());
    instance.reset();

    // No buses at all counts as silence, and one silent bus is enough to fail the step.
    bool sound = !result.busLevels.empty();
    for (double level : result.busLevels)
        sound = sound && level > 0;
    result.ok = result.classes.size() == 2 && result.connected && result.blocks == kBlocks &&
                result.notesReceived == 5 && sound && savedOk && result.stateBytes > 0 &&
                result.stateRestored && result.viewWidth > 0 && !result.pngPath.empty();
    return result;
}

} // namespace demo

/*
 * Plays the Audio Unit end to end against a rig's synthesizer and prints what it measured.
 * ShowAudioUnit installs the bundle, readies the rig, opens the unit in a test host and waits for
 * the plug-in's model to connect; then it walks the parameters, renders notes, saves and restores
 * the state and draws the view. The core object fetched from the unit serves the connection, the
 * output configuration and the editor. Failures up to opening the unit return early; later ones
 * are recorded in the result, and one condition at the end judges them together.
 */
#include "tools/demo/AudioUnitDemo.h"

#include "cmake/BuildPaths.h"
#include "platform/audiounit/testing/AUTestHost.h"
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/vstgui/AEffGUIEditor.h"
#include "platform/vstgui/CFrame.h"
#include "plugin/shell/VSTPlugIn.h"
#include "plugin/core/testing/PlugInCoreRig.h"
#include "plugin/model/Parameter.h"
#include "plugin/remote/RemoteDevice.h"
#include "wrappers/au/AUWrapper.h"
#include "wrappers/au/AUWrapperIdentity.h"
#include "wrappers/common/FourCharCode.h"
#include "wrappers/common/testing/WrapperBundles.h"

#include <algorithm>
#include <cmath>
#include <set>
#include "platform/system/Log.h"

namespace demo {

namespace {

constexpr UInt32 kFrames = 256;
constexpr Float64 kRate = 44100.0;
constexpr uint32_t kSettleMs = 1000;
constexpr char kIOConfiguration[] = "Global USB/Talvo Control USB IO Configuration";
// One slice lasts 256 / 44100 s, about 5.8 ms, so the whole run takes roughly 0.58 s.
constexpr int kSlices = 100;
// A note starts every tenth slice, so 100 slices have room for ten at most; with a higher count
// here the final condition could not be met.
constexpr int kNotes = 8;

double Peak(const std::vector<float>& samples)
{
    double peak = 0.0;
    for (float sample : samples)
        peak = std::max(peak, double(std::fabs(sample)));
    return peak;
}

} // namespace

AudioUnitResult ShowAudioUnit(std::FILE* out)
{
    AudioUnitResult result;
    const std::string component = std::string(wrappers::au::kComponentFolder) + wrappers::au::kComponentBundleName;
    if (!wrappers::test::InstallBundle(TALVO_AU_BUNDLE_DIR, component)) {
        std::fprintf(out, "audio unit: the bundles could not be installed\n");
        return result;
    }
    talvo::test::PlugInCoreRig rig(440, 0.5);
    if (!rig.Ready()) {
        std::fprintf(out, "audio unit: the synthesizer could not be made ready\n");
        return result;
    }

    // Declared after the rig and so destroyed before it: the unit goes while the rig still exists.
    autest::AUTestHost host;
    if (!host.Open(component)) {
        std::fprintf(out, "audio unit: %s\n", host.LastError().c_str());
        return result;
    }
    ComponentDescription description{};
    CFStringRef name = nullptr;
    platform::log::LogIfRefused(GetComponentInfo(reinterpret_cast<Component>(host.Unit()), &description, &name), "GetComponentInfo");
    char text[128] = {};
    if (name) {
        platform::log::LogIfFailed(CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8), "CFStringGetCString");
        CFRelease(name);
    }
    ComponentParameters version{0, 0, kComponentVersionSelect, {}};
    result.version = uint32_t(CallComponentDispatch(host.Unit(), &version));
    // Rate and slice size are set before Initialize, since an initialised unit may refuse to
    // change them.
    host.SetSampleRate(kRate);
    host.SetMaxFrames(kFrames);
    host.Initialize();
    // Stays null when the unit does not hand over its object; the run then goes on as not
    // connected, and the later uses are skipped.
    CVSTPlugIn* core = nullptr;
    host.Get(kAudioProperty_PlugInObject, kAudioUnitScope_Global, 0, core);
    CRemoteDevice* model = core ? core->getRemoteDevice() : nullptr;
    result.connected = model && rig.WaitForSynthesizer(*model);
    // The synthesizer's third output pair in the three-output configuration.
    if (CParameter* outputs = model ? model->getParameter(kIOConfiguration) : nullptr)
        outputs->setValue(0, 1, true);

    UInt32 size = 0;
    platform::log::LogIfRefused(AudioUnitGetPropertyInfo(host.Unit(), kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size,
                             nullptr), "AudioUnitGetPropertyInfo");
    // The list's size alone gives the count: 500 bytes of 4-byte ids are 125 parameters. If size
    // stays 0, the loop below does nothing.
    result.parameters = size / sizeof(AudioUnitParameterID);
    std::set<UInt32> clumps;
    // The ids are taken to run from 0 without gaps; one whose info is refused still counts as a
    // parameter but adds no clump.
    for (AudioUnitParameterID id = 0; id < result.parameters; ++id) {
        AudioUnitParameterInfo info{};
        UInt32 infoSize = sizeof info;
        if (AudioUnitGetProperty(host.Unit(), kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info,
                                 &infoSize) != noErr)
            continue;
        if (info.flags & kAudioUnitParameterFlag_HasClump)
            clumps.insert(info.clumpID);
        if (info.unitName)
            CFRelease(info.unitName);
        if (info.cfNameString)
            CFRelease(info.cfNameString);
    }
    result.clumps = uint32_t(clumps.size());
    std::fprintf(out, "audio unit: '%s' '%s' '%s' \"%s\", version 0x%08X, %u parameters in %u part clumps\n",
                 wrappers::FourCCText(description.componentType).c_str(),
                 wrappers::FourCCText(description.componentSubType).c_str(),
                 wrappers::FourCCText(description.componentManufacturer).c_str(), text, result.version,
                 result.parameters, result.clumps);

    // Slices at the pace of the host's rate; each slice's level read on the
    // audio thread before the next.
    const talvo::test::BlockPacer pacer(kFrames, kRate);
    const auto levels = [&] {
        for (UInt32 bus = 0; bus < host.OutputBuses() && bus < 3; ++bus)
            result.busLevel[bus] =
                std::max({result.busLevel[bus], Peak(host.Output(bus, 0)), Peak(host.Output(bus, 1))});
    };
    const OSStatus rendered = host.RenderOnAudioThread(kSlices, kFrames, [&](int slice) {
        pacer.WaitForBlock(slice);
        // Before slice 0 there is no output to read. Each later slice reads the level of the one
        // before it, and the call after the run covers the last.
        if (slice > 0)
            levels();
        // Slice 20 starts note 62 and slice 25 ends it; from slice 80 on no note starts. Only
        // accepted note-ons are counted.
        if (slice % 10 == 0 && slice / 10 < kNotes) {
            if (host.Midi(0x90, UInt32(60 + slice / 10), 100, 16) == noErr)
                ++result.notes;
        } else if (slice % 10 == 5) {
            host.Midi(0x80, UInt32(60 + slice / 10), 0, 0);
        }
        ++result.slices;
    });
    levels();
    // The last notes cross the bus after the run.
    const auto notesHeard = [&] {
        // Counts pitches, not onsets: a note received twice adds one.
        size_t heard = 0;
        for (int note = 0; note < kNotes; ++note)
            heard += rig.NoteOnsReceived(uint8_t(60 + note)) > 0;
        return heard;
    };
    rig.RunUntil([&] { return notesHeard() == size_t(kNotes); }, kSettleMs);
    // Counted again after the wait, so the result holds the notes that did arrive even when some
    // are still absent.
    result.notesReceived = notesHeard();
    std::fprintf(out,
                 "audio unit: the synthesizer %s; %d notes played in %d slices of %u frames, %zu received by the "
                 "synthesizer; level per bus %.3f %.3f %.3f\n",
                 result.connected ? "connected and synchronised" : "never connected", result.notes, result.slices,
                 kFrames, result.notesReceived, result.busLevel[0], result.busLevel[1], result.busLevel[2]);

    if (CFPropertyListRef state = host.SaveState()) {
        // The value belongs to the dictionary, so its length is read before the state is released,
        // and it gets no release of its own.
        const void* data = CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), CFSTR("data"));
        result.stateBytes = data ? CFDataGetLength(static_cast<CFDataRef>(data)) : 0;
        // A refused restore replaces the length with -1, which fails the size test at the end.
        if (host.RestoreState(state) != noErr)
            result.stateBytes = -1;
        CFRelease(state);
    }
    NSView* view = host.CreateView(NSMakeSize(400, 300));
    if (view) {
        // One pass of the editor's idle, as the host's run loop gives it:
        // the frame draws into the view.
        if (core && core->getEditor())
            if (CFrame* frame = static_cast<AEffGUIEditor*>(core->getEditor())->getFrame())
                frame->idle();
        result.viewWidth = int(view->frame().size.width);
        result.viewHeight = int(view->frame().size.height);
        result.viewPng = "/tmp/talvo-au-view.png";
        if (!view->writePNG(result.viewPng.c_str()))
            result.viewPng.clear();
        view->release();
    }
    std::fprintf(out, "audio unit: state %lld bytes saved and restored; view %dx%d written to %s\n",
                 static_cast<long long>(result.stateBytes), result.viewWidth, result.viewHeight,
                 result.viewPng.empty() ? "(nothing)" : result.viewPng.c_str());
    // The third bus must have sounded too, which is why the output configuration was changed
    // before rendering. The clump count, the view's height and its picture are reported but not
    // judged.
    result.ok = rendered == noErr && result.version == 0x00050107 && result.parameters == 125 && result.connected &&
                result.notes == kNotes && result.notesReceived == size_t(kNotes) && result.busLevel[0] > 0 &&
                result.busLevel[1] > 0 && result.busLevel[2] > 0 && result.stateBytes > 0 && result.viewWidth > 0;
    return result;
}

} // namespace demo

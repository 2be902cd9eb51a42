#include "tools/demo/AudioUnitDemo.h"

#include "platform/audiounit/testing/AUTestHost.h"
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/vstgui/AEffGUIEditor.h"
#include "platform/vstgui/CFrame.h"
#include "plugin/shell/VSTPlugIn.h"
#include "sim/rig/FullStackRig.h"
#include "wrappers/au/AUWrapper.h"
#include "wrappers/au/AUWrapperIdentity.h"
#include "wrappers/common/FourCharCode.h"
#include "wrappers/common/testing/WrapperBundles.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace demo {

namespace {

constexpr UInt32 kFrames = 256;
constexpr int kSlices = 100;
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
    if (!wrappers::test::InstallBundle(TALVO_AU_BUNDLE_DIR, component) ||
        !wrappers::test::InstallCore(wrappers::test::CoreKind::Real)) {
        std::fprintf(out, "audio unit: the bundles could not be installed\n");
        return result;
    }
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    sim::rig::FullStackRig rig(options);
    rig.Synth().ToHost().Source().SetSine(440, 0.5);

    autest::AUTestHost host;
    if (!host.Open(component)) {
        std::fprintf(out, "audio unit: %s\n", host.LastError().c_str());
        return result;
    }
    ComponentDescription description{};
    CFStringRef name = nullptr;
    GetComponentInfo(reinterpret_cast<Component>(host.Unit()), &description, &name);
    char text[128] = {};
    if (name) {
        CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8);
        CFRelease(name);
    }
    ComponentParameters version{0, 0, kComponentVersionSelect, {}};
    result.version = uint32_t(CallComponentDispatch(host.Unit(), &version));
    host.SetMaxFrames(kFrames);
    host.Initialize();

    UInt32 size = 0;
    AudioUnitGetPropertyInfo(host.Unit(), kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size,
                             nullptr);
    result.parameters = size / sizeof(AudioUnitParameterID);
    std::set<UInt32> clumps;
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

    const OSStatus rendered = host.RenderOnAudioThread(kSlices, kFrames, [&](int slice) {
        if (slice % 10 == 0 && slice / 10 < kNotes) {
            if (host.Midi(0x90, UInt32(60 + slice / 10), 100, 16) == noErr)
                ++result.notes;
        } else if (slice % 10 == 5) {
            host.Midi(0x80, UInt32(60 + slice / 10), 0, 0);
        }
        ++result.slices;
    });
    for (UInt32 bus = 0; bus < host.OutputBuses() && bus < 3; ++bus)
        result.busLevel[bus] = std::max(Peak(host.Output(bus, 0)), Peak(host.Output(bus, 1)));
    std::fprintf(out, "audio unit: %d notes played in %d slices of %u frames; level per bus %.3f %.3f %.3f\n",
                 result.notes, result.slices, kFrames, result.busLevel[0], result.busLevel[1], result.busLevel[2]);

    if (CFPropertyListRef state = host.SaveState()) {
        const void* data = CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), CFSTR("data"));
        result.stateBytes = data ? CFDataGetLength(static_cast<CFDataRef>(data)) : 0;
        if (host.RestoreState(state) != noErr)
            result.stateBytes = -1;
        CFRelease(state);
    }
    NSView* view = host.CreateView(NSMakeSize(400, 300));
    if (view) {
        // One pass of the editor's idle, as the host's run loop gives it:
        // the frame draws into the view.
        CVSTPlugIn* core = nullptr;
        if (host.Get(kAudioProperty_PlugInObject, kAudioUnitScope_Global, 0, core) == noErr && core &&
            core->getEditor())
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
    result.ok = rendered == noErr && result.version == 0x00050107 && result.parameters == 125 &&
                result.notes == kNotes && result.stateBytes > 0 && result.viewWidth > 0;
    return result;
}

} // namespace demo

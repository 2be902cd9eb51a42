#pragma once
// The installed bundle under the VST 2 test host, as the tests of the host's
// calls drive it: the maker's vendor code, the host's idle calls while
// virtual time passes, a setting found by its path through the maker's
// vendor call, and the plug-in object and its model behind the host's
// effect.
#include "platform/system/HostClock.h"
#include "platform/vst2/testing/VstTestHost.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/shell/VSTPlugIn.h"

#include <cstdint>
#include <string>

namespace bundlehost {

constexpr VstInt32 kMaker = CCONST('m', 'r', 'v', 'x');
constexpr uint64_t kIdleStepNs = 20'000'000;
constexpr uint64_t kGestureEndNs = 400'000'000; // beyond the 250 ms of an edit gesture

// The host's idle calls on its main thread while `span` of virtual time passes.
inline void Idle(vst2test::VstTestHost& host, uint64_t span)
{
    for (uint64_t passed = 0; passed < span; passed += kIdleStepNs) {
        platform::clock::Advance(kIdleStepNs);
        host.dispatch(effIdle);
    }
}

// The setting at a path ("Filter 1/Cutoff") of a part (0 for part 1), as the
// maker's vendor call finds it; null where there is none.
inline CParameterInstance* Setting(vst2test::VstTestHost& host, const char* path, int part = 0)
{
    std::string text = path;
    return reinterpret_cast<CParameterInstance*>(
        host.dispatch(effVendorSpecific, kMaker, CCONST('g', 'p', 'f', 's'), text.data(), float(part)));
}

inline CVSTPlugIn* PlugIn(vst2test::VstTestHost& host)
{
    return static_cast<CVSTPlugIn*>(static_cast<AudioEffect*>(host.effect()->object));
}

inline CRemoteDevice* Model(vst2test::VstTestHost& host) { return PlugIn(host)->getRemoteDevice(); }

} // namespace bundlehost

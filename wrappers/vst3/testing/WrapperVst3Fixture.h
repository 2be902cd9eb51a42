#pragma once
// Test support for the VST 3 wrapper: a temporary root with a core at the
// core's fixed path and the built wrapper bundle in the VST 3 folder, and
// the VST 3 test host loading it.
#include "platform/system/testing/TempRoot.h"
#include "platform/vst3/testing/Vst3TestHost.h"
#include "wrappers/common/testing/TestCore.h"
#include "wrappers/common/testing/WrapperBundles.h"
#include "wrappers/vst3/testing/InstalledWrapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vst3wrapper::test {

constexpr const char kTestHostName[] = "Talvo VST3 Test Host";

class WrapperFixture : public ::testing::Test {
protected:
    explicit WrapperFixture(wrappers::test::CoreKind core = wrappers::test::CoreKind::Test) : mCoreKind(core) {}
    void SetUp() override;
    void TearDown() override;

    // A host of that name with the wrapper loaded.
    vst3test::Vst3TestHost& loadHost(const std::string& hostName = kTestHostName);
    // An instance of the class, initialised with the host's context.
    std::unique_ptr<vst3test::Vst3Instance> initialized(int classIndex = 0);
    wrappers::test::TestCoreControl& core() { return *mCore; }
    // The test core's last call of that name, or null.
    const wrappers::test::TestCoreCall* lastCall(const char* name) const;
    // The names of the core's calls, in order.
    std::vector<std::string> callNames() const;
    // The events the core received (MIDI bytes as three values, SysEx size).
    std::vector<wrappers::test::TestCoreEvent> events() const;
    // A host request the core made: the core calls its host now.
    VstIntPtr coreAsks(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);
    // The host's main thread 10 ms later, outside any host call: its run
    // loop serves what is due (the wrapper's announcements to the host). The
    // test runs on the virtual clock, switched on before the instance is made.
    static void mainThreadTick();

    platform::test::TempRoot root{platform::test::TempRoot::SamePathInProcess{}};
    std::unique_ptr<vst3test::Vst3TestHost> host;

private:
    wrappers::test::CoreKind mCoreKind;
    wrappers::test::TestCoreControl* mCore = nullptr;
};

} // namespace vst3wrapper::test

#pragma once
// The Audio Unit wrapper under the test host: a temporary root with the
// core (test core, real core or none), the built component at its
// installed place and a host application's main bundle.
#include "platform/audiounit/testing/AUTestHost.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/VstOpcodes.h"
#include "wrappers/common/testing/TestCore.h"
#include "wrappers/common/testing/WrapperBundles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <string>

namespace autest {

std::string InstalledComponentPath();
// Installs the built component below the current root; false on failure.
[[nodiscard]] bool InstallComponent();

// Runs the host's code once inside the test core's call of that name, on
// the caller's thread (the core's `inside` seam), while armed.
struct InsideTheCoresCall {
    const char* call = "";
    std::function<void()> code;
    static void Seam(const char* name, void* context)
    {
        auto& self = *static_cast<InsideTheCoresCall*>(context);
        if (self.code && std::strcmp(name, self.call) == 0)
            std::exchange(self.code, {})();
    }
    void Arm(wrappers::test::TestCoreControl& core)
    {
        core.inside = &Seam;
        core.insideContext = this;
    }
};

class AUWrapperTest : public ::testing::Test {
protected:
    // Lays out the root with the core of CoreKindOfTest(); the test core is
    // reset and can be configured before Open.
    void SetUp() override;
    // A process loads one core by the fixed path: the first one it opens.
    virtual wrappers::test::CoreKind CoreKindOfTest() const { return wrappers::test::CoreKind::Test; }
    void TearDown() override;

    // Opens the component in a fresh host; false (test failed) when it does not open.
    [[nodiscard]] bool Open();
    // Opens and initialises with a slice of `frames`.
    [[nodiscard]] bool OpenInitialized(UInt32 frames = 512);
    void UseCore(wrappers::test::CoreKind kind);
    void UseHost(const wrappers::test::HostApplication& host);

    // Requests the test core made of its host with this opcode, in order.
    std::vector<wrappers::test::TestCoreHostRequest> Requests(int32_t opcode) const;
    // The index of the first recorded call with that name, or -1.
    int CallIndex(const char* name, int from = 0) const;

    // The wrapper and the core are loaded once per process, by the path of
    // the first root: every test's root has that path.
    platform::test::TempRoot mRoot{platform::test::TempRoot::SamePathInProcess{}};
    wrappers::test::TestCoreControl* mCore = nullptr;
    std::unique_ptr<AUTestHost> mHost;
};

} // namespace autest

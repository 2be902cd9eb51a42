#pragma once
// Base fixture of the discovery tests: the kernel services a test publishes
// are removed afterwards, and neither IOKit names nor kernel objects may
// outlive the test.
#include "drivers/common/testing/KernelServiceStub.h"
#include "platform/iokit/kernel/OSObject.h"
#include "platform/iokit/user/IOKitLib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        mNames = platform::iokit::test::LiveNames();
        mObjects = platform::iokit::LiveObjects();
    }
    void TearDown() override
    {
        kernelstub::RemoveAllServices();
        Pump();
        // A device removed by its ending IO thread is deleted by that thread
        // shortly after the removal was reported.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (platform::iokit::LiveObjects() != mObjects && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        EXPECT_EQ(platform::iokit::test::LiveNames(), mNames);
        EXPECT_EQ(platform::iokit::LiveObjects(), mObjects);
    }

    static void Pump() { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false); }

    // The first published service of the driver's class, with a reference
    // for the caller.
    static io_service_t FirstService()
    {
        return IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(kDriverServiceClass));
    }

private:
    size_t mNames = 0;
    long mObjects = 0;
};

#pragma once
// Base fixture of the discovery tests: the kernel services a test publishes
// are removed afterwards, and neither IOKit names nor kernel objects may
// outlive the test.
#include "drivers/common/testing/KernelServiceStub.h"
#include "platform/iokit/kernel/OSObject.h"
#include "platform/iokit/user/IOKitLib.h"

#include <gtest/gtest.h>

class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        mNames = platform::iokit::test::LiveNames();
        mObjects = platform::iokit::LiveObjects();
    }
    void TearDown() override
    {
        // Everything is released on this thread by the time the removal and
        // the run loop's pass return: the stub services run no threads, and
        // a test device removed from a thread of its own is joined before
        // its removal returns. So the counts are checked at once.
        kernelstub::RemoveAllServices();
        Pump();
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

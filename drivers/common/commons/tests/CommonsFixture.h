#pragma once
// The fixture of the commons' tests: a test device on the heap (its
// description is large) and virtual time that moves as the commons sleep.
#include "drivers/common/commons/testing/TestDevice.h"
#include "platform/system/HostClock.h"

#include <gtest/gtest.h>

#include <memory>

namespace commons::test {

class CommonsTest : public ::testing::Test {
protected:
    CommonsTest() : mDevice(std::make_unique<TestDevice>()) { mDevice->describe(synthesizerDevice()); }
    std::unique_ptr<TestDevice> mDevice;
    TestDevice& device() { return *mDevice; }
    platform::clock::ScopedVirtual mClock{1000000000ull, true};
};

} // namespace commons::test

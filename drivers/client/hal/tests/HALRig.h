#pragma once
// The HAL plug-in's tests on the full-stack rig: the rig with the
// synthesizer or a profile device, configured as the Core Audio server
// driver would have, and the test HAL that loads the plug-in.
#include "drivers/client/hal/QvAsioDriver.h"
#include "drivers/common/records/DeviceDescription.h"
#include "platform/coreaudio/testing/HALTestHost.h"
#include "platform/system/testing/TempRoot.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/rig/FullStackRig.h"

#include <gtest/gtest.h>

#include <string>

namespace haltest {

using platform::coreaudio::test::HALTestHost;

// What the plug-in answers a selector it does not know ('who?') and a value
// of the wrong size ('!siz').
constexpr OSStatus kWho = kAudioHardwareUnknownPropertyError;
constexpr OSStatus kSize = kAudioHardwareBadPropertySizeError;

// A stereo device of the layout maker (two channels each way, 24 bits, 44.1
// and 48 kHz) whose inputs have two data sources with mute and volume, and
// a stereo output feature unit.
constexpr uint16_t kLayoutProduct = 0x0B04;
std::string LayoutProfile();
// The two-clock interface of the clock-source maker: stereo each way.
std::string TwoClockProfile();
// A stereo output-only device of the layout maker, and the behaviour record
// that tells the drivers it has no inputs.
constexpr uint16_t kOutputOnlyProduct = 0x0B01;
std::string OutputOnlyProfile();
APISpecificFeatures NoInputsRecord();

class HALRig {
public:
    explicit HALRig(bool withSynthesizer = true, sim::rig::ServiceMode mode = sim::rig::ServiceMode::Manual);
    ~HALRig();

    sim::rig::FullStackRig& rig() { return mRig; }
    HALTestHost& host() { return mHost; }
    // Plugs a profile device of the vendor and product into port 2, with a
    // behaviour record for the driver when one is given.
    [[nodiscard]] ::testing::AssertionResult plugProfile(const std::string& profile, uint16_t vendor, uint16_t product,
                                           const APISpecificFeatures* record = nullptr);
    // The profile device plugged last, or null.
    sim::ProfileDevice* profile() const { return mProfile.get(); }
    // Configures every driver service as the server driver would, then
    // loads the plug-in (statically linked CreateAudio, or the library at
    // `path`) and expects `devices` published devices.
    [[nodiscard]] ::testing::AssertionResult load(size_t devices = 1, const char* path = nullptr);
    QvAsioDriver& driver() { return *QvAsioDriver::fromRef(mHost.Ref()); }
    AudioDeviceID deviceID(size_t index = 0);
    AudioStreamID streamID(size_t device, size_t stream);

private:
    platform::test::TempRoot mRoot;
    std::shared_ptr<sim::ProfileDevice> mProfile;
    sim::rig::FullStackRig mRig;
    HALTestHost mHost;
};

} // namespace haltest

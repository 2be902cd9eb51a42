/*
 * Builds the simulated rig the HAL tests run on: profile texts for devices, and a rig that plugs
 * them and loads the audio library into a test host. A test plugs its profile first and loads
 * afterwards, because loading configures the services present at that moment and then waits for
 * the library to publish the expected number of devices. The ID lookups read the host's current
 * device list, so they give 0 until devices are published.
 */
#include "drivers/client/hal/tests/HALRig.h"

#include "drivers/client/discovery/DriverConnection.h"
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/DriverIdentifiers.h"


namespace haltest {

namespace {

// Every started service of the driver's class configured, as the server
// driver's activation does before the library sees a device.
[[nodiscard]] bool ConfigureServices()
{
    io_iterator_t iterator = 0;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kTalvoKernelServiceClass), &iterator) !=
        KERN_SUCCESS)
        return false;
    bool ok = true;
    // The iterator hands over a reference to each service, so each is released here, once the
    // connection has been constructed from it. After a failure the loop still runs to its end:
    // later services are released but no longer configured.
    while (io_service_t service = IOIteratorNext(iterator)) {
        DriverConnection connection(service);
        EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
        ok = ok && connection.ioIsOpen() && connection.callDriver(Req_ConfigureDevice);
    }
    EXPECT_EQ(IOObjectRelease(iterator), KERN_SUCCESS);
    return ok;
}

sim::rig::RigOptions Options(bool withSynthesizer, sim::rig::ServiceMode mode)
{
    sim::rig::RigOptions options;
    options.plugSynthesizer = withSynthesizer;
    options.mode = mode;
    return options;
}

} // namespace

std::string LayoutProfile()
{
    return sim::StereoDeviceProfile(kLayoutMakerVendorID, kLayoutProduct,
                         "feature unit=0x0200 channels=2 min=-8192 max=0 volume=-1024 mute=0\n"
                         "feature unit=0x0800 channels=2 min=-4096 max=256 volume=-512 mute=1\n"
                         "feature unit=0x0A00 channels=0 min=-2048 max=0 volume=-256\n"
                         "feature unit=0x0B00 channels=0 min=-2048 max=0 volume=-128\n"
                         "selector unit=0x0C00 value=2\n");
}

std::string TwoClockProfile()
{
    return sim::StereoDeviceProfile(kClockSourceMakerVendorID, kTwoClockProductID);
}

std::string OutputOnlyProfile()
{
    // The stereo profile up to its input interface.
    const std::string stereo = sim::StereoDeviceProfile(kLayoutMakerVendorID, kOutputOnlyProduct);
    // If the marker were absent, find would give npos and substr would keep the whole profile,
    // inputs included.
    return stereo.substr(0, stereo.find("interface number=2"));
}

APISpecificFeatures NoInputsRecord()
{
    APISpecificFeatures record{};
    record.setFeature(kSpecFeatureNoInputs);
    return record;
}

HALRig::HALRig(bool withSynthesizer, sim::rig::ServiceMode mode) : mRig(Options(withSynthesizer, mode)) {}

HALRig::~HALRig()
{
    // Runs before the members are destroyed, so the library is unloaded while the simulated rig
    // still exists.
    mHost.Unload();
}

::testing::AssertionResult HALRig::plugProfile(const std::string& profile, uint16_t vendor, uint16_t product,
                                               const APISpecificFeatures* record)
{
    std::string error;
    mProfile = sim::ProfileDevice::Load(profile, &error);
    if (!mProfile)
        return ::testing::AssertionFailure() << "profile refused: " << error;
    const auto id = record ? mRig.Plug(mProfile, vendor, product, 2, *record) : mRig.Plug(mProfile, vendor, product, 2);
    // An ID of 0 counts as a failed plug, and the driver must also have started on the device.
    if (id == 0 || !mRig.DriverStarted(id))
        return ::testing::AssertionFailure() << "profile not started: " << error;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult HALRig::load(size_t devices, const char* path)
{
    if (!ConfigureServices())
        return ::testing::AssertionFailure() << "the services could not be configured";
    // Without a path the library's entry point linked into the test is used.
    const OSStatus status = path ? mHost.LoadLibrary(path) : mHost.Load(&CreateAudio);
    if (status != 0)
        return ::testing::AssertionFailure() << "load answered " << status;
    // The count must match exactly: with the synthesizer and one plugged profile, load(2) passes
    // and load(1) fails if both are already published at the first check.
    if (!mRig.RunUntil([&] { return mHost.Devices().size() == devices; }, 2000))
        return ::testing::AssertionFailure() << mHost.Devices().size() << " devices published, not " << devices;
    return ::testing::AssertionSuccess();
}

AudioDeviceID HALRig::deviceID(size_t index)
{
    // One copy of the list serves both the bounds check and the lookup.
    const auto devices = mHost.Devices();
    return index < devices.size() ? devices[index].id : 0;
}

AudioStreamID HALRig::streamID(size_t device, size_t stream)
{
    const auto devices = mHost.Devices();
    if (device >= devices.size() || stream >= devices[device].streams.size())
        return 0;
    return devices[device].streams[stream];
}

} // namespace haltest

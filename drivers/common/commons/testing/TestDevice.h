/*
 * Lets the commons run in a test without a kernel driver or an audio host. A test sets the answer
 * fields, calls methods of the base class, then reads the hook list, the state block and the
 * rings. For a request the commons fill mDispatch, callDriver hands it to the stub, and the reply
 * is read back from mDispatch. Hooks that only answer a question, such as isActive, leave no
 * entry.
 */
#pragma once
// A device class over the commons for tests and benchmarks: it supplies every
// hook, records the hook calls in order, and has the commons' requests
// answered by the kernel request stub on a DriverSM block in test memory.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/commons/JvAudioPluginClassCommons.h"
#include "drivers/common/testing/APIDeviceInfoBuilder.h"
#include "drivers/common/testing/KernelRequestStub.h"
#include "drivers/common/testing/SharedBlock.h"

#include <memory>
#include <string>
#include <vector>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace commons::test {

using drivercommon::test::APIDeviceInfoBuilder;

class TestDevice : public JvAudioPluginClassCommons {
public:
    TestDevice();
    ~TestDevice() override;

    // Must stay declared before kernel, which takes its address: members are built in declaration
    // order, and below it the stub would get a pointer from a block not yet built.
    drivercommon::test::SharedBlock<DriverSM> block;
    drivercommon::test::SharedBlock<AudioSM> inputRing;
    drivercommon::test::SharedBlock<AudioSM> outputRing;
    kernelstub::KernelRequestStub kernel{block.get()};
    // Nothing in this class empties the list, so a test that checks one phase clears it first or
    // compares counts.
    std::vector<std::string> hooks; // hook calls in order ("name" or "name arg")
    // Indexed by the type passed to mapSharedMemory: mapFails[2] = true makes that call return
    // null for type 2. Types from 8 up are outside the array and are not failed through it.
    bool mapFails[8] = {};
    // This field and bufferFails act only outside the server build; active, plugInFound and
    // storedMixerMode act only inside it.
    bool ioRunning = false;
    bool active = true;
    bool plugInFound = true;
    bool bufferFails = false;
    int storedMixerMode = -1; // -1: none stored
    bool inputRingLaidOut = false; // what inputRingLaidOutWhileRunning answers (server build)
    // Key and bytes of each storeProperties call. getStoredMixerMode does not look here; it
    // answers from storedMixerMode alone.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> storedProperties;

    // Connects the state block with the given settings in force.
    void connect(const JvChannelSettings& settings, bool highSpeed = false);
    // Vendor and product reach the block at once when connected; otherwise connect writes them.
    void describe(const APIDeviceInfoBuilder& builder);
    bool called(const std::string& hook) const;
    size_t countHook(const std::string& hook) const;

    // The stub has answered when this returns, so the reply can be read from mDispatch.body at
    // once. Only the request code is set here: a caller writes its arguments first, as setVolumes
    // does with words[0], or words left from an earlier reply go out with the request. Any result
    // but kIOReturnSuccess becomes false, and no hook entry is made.
    bool callDriver(uint32_t request) override
    {
        mDispatch.iReq = request;
        return kernel.serve(mDispatch) == kIOReturnSuccess;
    }
    void* mapSharedMemory(unsigned type, unsigned size) override;
    void unmapSharedMemory() override;
    void usbConfigureDevice() override { hooks.push_back("usbConfigureDevice"); }
    void updateLatencies() override { hooks.push_back("updateLatencies"); }
    void updateSafetyOffsets() override { hooks.push_back("updateSafetyOffsets"); }
    void checkRunningSomewhere() override { hooks.push_back("checkRunningSomewhere"); }
    void checkRunningStream() override { hooks.push_back("checkRunningStream"); }
    void onPropertyChanged(PropertyItem* item) override;
#if defined(TALVO_BUILD_SERVER)
    bool isActive() override { return active; }
    // A fixed ID that tests can look for: "request 77 1" shows that the commons passed this
    // device's ID with action 1.
    AudioObjectID getObjectID() override { return 77; }
    void requestConfigurationChange(AudioObjectID device, uint32_t action) override;
    void* copyOwnerPlugIn() override;
    void removeDeviceFromPlugIn(void*) override { hooks.push_back("removeDevice"); }
    void Deactivate() override { hooks.push_back("Deactivate"); }
    void plugInPropertiesChanged(void*, uint32_t count, const AudioObjectPropertyAddress* addresses) override;
    void releasePlugIn(void*) override { hooks.push_back("releasePlugIn"); }
    void releaseDevice() override { hooks.push_back("releaseDevice"); }
    void InitComplete() override { hooks.push_back("InitComplete"); }
    bool inputRingLaidOutWhileRunning() override { return inputRingLaidOut; }
    bool storeProperties(CFStringRef key, CFPropertyListRef value) override;
    bool getStoredMixerMode(int& mode) override;
    // Answers false each time, so the commons see an IO cycle they could not lock.
    bool lockIOCycle() override { return false; }
    void unlockIOCycle() override {}
    void controlsChangedElsewhere(uint32_t stateChange) override
    {
        hooks.push_back("controlsChangedElsewhere " + std::to_string(stateChange));
    }
#else
    void checkReportFormatChange(const JvStreamFormats&) override { hooks.push_back("checkReportFormatChange"); }
    bool createAudioIOBuffer(bool isInput, unsigned channels, unsigned reported, unsigned frames) override;
    bool isIORunning() override { return ioRunning; }
    AudioObjectID getAudioObjectID() override { return 88; }
    void callDetach() override { hooks.push_back("callDetach"); }
    void devicePropertyChanged(AudioObjectPropertySelector selector) override;
    void JvLibPropertyNotify(AudioObjectPropertySelector selector) override;
    void audioObjectPropertiesChanged(JvPropertyTarget target, const AudioObjectPropertyAddress& address) override;
    void onVolumeChanged() override { hooks.push_back("onVolumeChanged"); }
    void onMuteChanged() override { hooks.push_back("onMuteChanged"); }
    void onMonitorChanged() override { hooks.push_back("onMonitorChanged"); }
    void onDataSourceChanged() override { hooks.push_back("onDataSourceChanged"); }
    void onOtherClientAttached(uint32_t clients, uint32_t extra) override;
    void onOtherClientDetached(uint32_t clients) override;
    void onFormatChanged() override { hooks.push_back("onFormatChanged"); }
    void onJV_StateChange(const JV_StateChange& change) override;
#endif
};

// The synthesizer: output 2 channels on interface 1, input 6, 4 or 2
// channels on interface 2, all 24 bits at 44.1 and 48 kHz.
APIDeviceInfoBuilder synthesizerDevice();
// Channels come before bits, input before output: settings(48000, 6, 24, 2, 24) is 6 inputs and 2
// outputs of 24 bits at 48 kHz in configuration index 0, the first.
JvChannelSettings settings(uint32_t rate, uint32_t in, uint32_t inBits, uint32_t out, uint32_t outBits,
                           uint32_t configuration = 0);
// Gives four characters for any code, printable or not. A zero byte ends the text early in entries
// built through c_str(), so code 0 shows as nothing after the hook's name.
std::string fourCC(uint32_t code);

} // namespace commons::test

TALVO_DRIVER_END

// Each deliverable publishes its entry points and nothing else: a host, the
// Core Audio server or the kernel's loader finds what it calls, and two
// deliverables loaded into one process never interpose each other's code.
#include "cmake/BuildPaths.h"
#include "platform/system/testing/DynamicExports.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using platform::test::DynamicExports;

struct Deliverable {
    const char* name;
    const char* binary;
    std::set<std::string> exports;
};

// The sanitizer build's removal tool also answers its runtime whether to
// check for leaks at its exit.
#ifdef __SANITIZE_ADDRESS__
const std::set<std::string> kRemovalToolExports = {"__lsan_is_turned_off"};
#else
const std::set<std::string> kRemovalToolExports = {};
#endif

const Deliverable kDeliverables[] = {
    // Its classes register themselves when it loads.
    {"TalvoUSBDriver", BINARY_TalvoUSBDriver, {}},
    {"TalvoAudioServer", BINARY_TalvoAudioServer, {"JvASPlugInCreate"}},
    {"Talvo Control", BINARY_TalvoControl, {"VSTPluginMain", "main_macho", "VSTPluginMainEx", "CreateCVSTPlugInEx"}},
    {"Talvo Control AU",
     BINARY_TalvoControlAU,
     {"AUWrapperEntry", "AUWrapperVSTCallback", "gHostCanDos", "getBundleVendorString", "getBundleProductString",
      "getBundleVendorVersion", "MyAUPropertyStr", "AddNumToDictionary"}},
    {"Talvo Control VST3",
     BINARY_TalvoControlVST3,
     {"GetPluginFactory", "bundleEntry", "bundleExit", "ModuleEntry", "ModuleExit"}},
    {"Talvo Control RTAS",
     BINARY_TalvoControlRTAS,
     {"InitMachOLibrary", "ExitMachOLibrary", "NewMachOPlugIn", "CloseMachOPlugIn", "_PI_GetRoutineDescriptor",
      "VSTPluginMain", "main_macho"}},
    {"Talvo Control Center", BINARY_TalvoControlCenter, {}},
    {"TalvoFlasher", BINARY_TalvoFlasher, {"InstallerPaneCreate"}},
    {"TalvoUninstaller", BINARY_TalvoUninstaller, {}},
    {"TalvoUninstaller's removal tool", BINARY_TalvoRemovalTool, kRemovalToolExports},
};

TEST(DeliverableExports, EachPublishesItsEntryPointsOnly)
{
    for (const Deliverable& d : kDeliverables)
        EXPECT_EQ(DynamicExports(d.binary), d.exports) << d.name << ": " << d.binary;
}

// The device library publishes its client API (the TalvoClient class with
// its call tracer) and the legacy HAL factory.
TEST(DeliverableExports, TheDeviceLibraryPublishesTheClientApiAndTheHalFactoryOnly)
{
    const std::set<std::string> names = DynamicExports(BINARY_TalvoUSB, true);
    for (const char* required : {"CreateAudio", "TalvoClient::tc_init()", "TalvoClient::tc_term()",
                                 "TalvoClient::tc_open(void*)", "vtable for TalvoClient"})
        EXPECT_EQ(names.count(required), 1u) << required;
    const std::set<std::string> classData = {"typeinfo for TalvoClient", "typeinfo name for TalvoClient",
                                             "vtable for TalvoClient"};
    for (const std::string& name : names) {
        const bool allowed = name == "CreateAudio" || classData.count(name) ||
                             name.rfind("TalvoClient::", 0) == 0 || name.rfind("TalvoClientCallTrace::", 0) == 0;
        EXPECT_TRUE(allowed) << name;
    }
}

} // namespace

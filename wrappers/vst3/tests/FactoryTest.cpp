// The module and its factory as a host finds them: exports, class records
// by the cross-platform preference, factory information and references.
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFPreferences.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/testing/ChildProcess.h"
#include "platform/system/testing/DynamicExports.h"
#include "wrappers/vst3/ClassInfos.h"
#include "wrappers/vst3/testing/WrapperVst3Fixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>

using namespace Steinberg;
using namespace vst3wrapper::test;

namespace {

class FactoryTest : public WrapperFixture {};

// A null value removes the preference, which is how the test below cleans up. The synchronize call
// writes the change out, so that another process can see it or, after a removal, no longer finds
// it.
void storePreference(CFPropertyListRef value)
{
    CFStringRef domain = CFStringCreateWithCString(nullptr, kTalvoPlugInPreferenceDomain, kCFStringEncodingUTF8);
    CFPreferencesSetAppValue(CFSTR("VST3CrossPlatformCompatibility"), value, domain);
    EXPECT_TRUE(CFPreferencesAppSynchronize(domain));
    CFRelease(domain);
}

// Gives an id as unsigned bytes: TUID holds plain chars, which may be signed, and a byte such as
// 0xD9 would then not compare equal to its literal.
std::array<uint8_t, 16> bytesOf(const char* id)
{
    std::array<uint8_t, 16> out;
    std::memcpy(out.data(), id, 16);
    return out;
}

TEST_F(FactoryTest, ModuleExportsOnlyItsEntryPoints)
{
    // The sets are compared whole, so an additional exported symbol fails the test just as a
    // missing one does.
    EXPECT_EQ(platform::test::DynamicExports(WrapperModulePath()),
              (std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit", "bundleEntry", "bundleExit"}));
}

TEST_F(FactoryTest, ClassRecordsFactoryInformationAndReferences)
{
    loadHost();
    const PFactoryInfo info = host->factoryInfo();
    EXPECT_STREQ(info.vendor, vst3wrapper::kVendor);
    EXPECT_STREQ(info.url, vst3wrapper::kVendorUrl);
    EXPECT_STREQ(info.email, vst3wrapper::kVendorEmail);
    EXPECT_EQ(info.flags, 0x11);
    const auto classes = host->classes();
    ASSERT_EQ(classes.size(), 2u);
    const char* names[] = {"Talvo ZN", "Talvo ZN Mirel"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(classes[i].name, names[i]);
        EXPECT_EQ(std::memcmp(classes[i].cid, vst3wrapper::kClassIds[i], 16), 0);
        EXPECT_EQ(classes[i].cardinality, 0x7FFFFFFF);
        EXPECT_STREQ(classes[i].category, "Audio Module Class");
        EXPECT_EQ(classes[i].classFlags, 0u);
        EXPECT_STREQ(classes[i].subCategories, "Fx|Instrument|External");
        EXPECT_STREQ(classes[i].vendor, vst3wrapper::kVendor);
        EXPECT_STREQ(classes[i].version, "5.1.7.00");
        EXPECT_STREQ(classes[i].sdkVersion, "VST 3.5.0");
    }

    // A second GetPluginFactory: the same factory with one more reference.
    auto getFactory = reinterpret_cast<GetFactoryProc>(
        dlsym(dlopen(WrapperModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD), "GetPluginFactory"));
    ASSERT_NE(getFactory, nullptr);
    IPluginFactory* first = host->factory();
    // addRef returns the new count, so one less is the count before the call. If the count is n,
    // addRef gives n + 1 and before is n; GetPluginFactory then raises it to n + 1, and the addRef
    // below returns n + 2, which less one is before + 1.
    const uint32 before = first->addRef() - 1;
    first->release();
    IPluginFactory* second = getFactory();
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->addRef() - 1, before + 1);
    // Two releases: one for the addRef in the check above, one for the reference that
    // GetPluginFactory handed out.
    second->release();
    second->release();
    dlclose(dlopen(WrapperModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD));
}

TEST_F(FactoryTest, TheCrossPlatformPreferenceTrueSwapsIdsAndNamesAnythingElseKeepsThem)
{
    struct Case {
        const char* name;
        std::function<CFPropertyListRef()> value;  // null: no preference
        bool crossPlatform;
    };
    // Each function hands over a reference that the caller owns, hence the CFRetain on the shared
    // boolean constants and the single CFRelease in the child. The number 1 and the text "true"
    // are there to show that only a real boolean true switches the ids, not a value that merely
    // reads as true.
    const Case cases[] = {
        {"true", [] { return CFPropertyListRef(CFRetain(kCFBooleanTrue)); }, true},
        {"absent", [] { return CFPropertyListRef(nullptr); }, false},
        {"false", [] { return CFPropertyListRef(CFRetain(kCFBooleanFalse)); }, false},
        {"number", [] { int one = 1; return CFPropertyListRef(CFNumberCreate(nullptr, kCFNumberIntType, &one)); },
         false},
        {"text", [] { return CFPropertyListRef(CFStringCreateWithCString(nullptr, "true", kCFStringEncodingUTF8)); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each in a process of its own: the module reads the preference once,
        // at its entry.
        const pid_t child = platform::test::ForkChild([&] {
            CFPropertyListRef value = c.value();
            if (value) {
                storePreference(value);
                CFRelease(value);
            }
            vst3test::Vst3TestHost childHost;
            // The child reports through its exit code: 10 for a failed load, 11 for a wrong class
            // count, 12 or 13 for the id of class 0 or 1, and 14 or 15 for its name. The parent's
            // check against 0 prints the code and so names the step that failed.
            if (!childHost.load(kWrapperName))
                return 10;
            const auto classes = childHost.classes();
            if (classes.size() != 2)
                return 11;
            for (int i = 0; i < 2; ++i) {
                TUID expected;
                if (c.crossPlatform)
                    vst3wrapper::crossPlatformId(vst3wrapper::kClassIds[i], expected);
                else
                    std::memcpy(expected, vst3wrapper::kClassIds[i], 16);
                // With the preference true, the first class is expected as "Talvo ZN Win";
                // otherwise the name has no suffix.
                const std::string name = std::string(vst3wrapper::kClassNames[i]) + (c.crossPlatform ? " Win" : "");
                if (std::memcmp(classes[i].cid, expected, 16) != 0)
                    return 12 + i;
                if (name != classes[i].name)
                    return 14 + i;
            }
            return 0;
        });
        EXPECT_EQ(platform::test::WaitChild(child), 0);
        // The stored preference outlives the child that wrote it. Without this removal the
        // "absent" case, which stores nothing, would still find the true left by the case before
        // it.
        storePreference(nullptr);
    }
}

// The expected bytes are written out here because the preference test computes its expected ids
// with crossPlatformId itself and could not notice a mistake in it. In the Windows form of a GUID
// the first four-byte field and the two two-byte fields after it are stored low byte first, while
// the last eight bytes keep their order.
TEST(Vst3ClassIds, CrossPlatformFormIsTheWindowsByteOrder)
{
    TUID out;
    vst3wrapper::crossPlatformId(vst3wrapper::kClassIds[0], out);
    EXPECT_EQ(bytesOf(out), (std::array<uint8_t, 16>{0xD9, 0x90, 0x9F, 0xB4, 0x5F, 0x73, 0x05, 0x43, 0xAC, 0x53, 0x97,
                                                     0xBE, 0x89, 0x58, 0xCD, 0x31}));
    vst3wrapper::crossPlatformId(vst3wrapper::kClassIds[1], out);
    EXPECT_EQ(bytesOf(out), (std::array<uint8_t, 16>{0x1B, 0x4C, 0x38, 0x0B, 0xDB, 0xEA, 0x67, 0x40, 0x9E, 0x8E, 0xEE,
                                                     0xE2, 0x33, 0xA9, 0x8C, 0x9C}));
}

} // namespace

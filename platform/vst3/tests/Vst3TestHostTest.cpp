// The test host on the kit's probe module, installed below a temporary root
// as a Linux VST 3 bundle.
#include "cmake/BuildPaths.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vst3/testing/Vst3TestHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

using namespace vst3test;

namespace {

class Vst3TestHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::filesystem::path target = Vst3TestHost::modulePath("Probe");
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(TALVO_VST3_PROBE_PLUGIN, target);
        ASSERT_TRUE(host.load("Probe")) << host.lastError();
    }
    platform::test::TempRoot root;
    Vst3TestHost host;
};

TEST_F(Vst3TestHostTest, LoadsTheBundleEntersTheModuleAndListsItsClasses)
{
    for (const char* name : {"GetPluginFactory", "bundleEntry", "bundleExit", "ModuleEntry", "ModuleExit"})
        EXPECT_TRUE(host.hasSymbol(name)) << name;
    EXPECT_FALSE(host.hasSymbol("InitModule"));
    auto entries = reinterpret_cast<int (*)()>(dlsym(dlopen(Vst3TestHost::modulePath("Probe").c_str(), RTLD_NOW |
                                                                                       RTLD_NOLOAD),
                                                        "ProbeModuleEntries"));
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries(), 1);
    EXPECT_STREQ(host.factoryInfo().vendor, "Talvo Probe");
    const auto classes = host.classes();
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_STREQ(classes[0].name, "Probe Synth");
    EXPECT_STREQ(classes[0].category, kVstAudioEffectClass);
}

TEST_F(Vst3TestHostTest, InstanceProcessesOnTheAudioThreadAndMovesItsState)
{
    auto instance = host.create(0);
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(instance->processor(), nullptr);
    ASSERT_NE(instance->controller(), nullptr);
    EXPECT_EQ(instance->units(), nullptr);
    EXPECT_EQ(instance->initialize(host.context()), kResultOk);
    EXPECT_EQ(instance->setup(kRealtime, 64), kResultOk);
    EXPECT_EQ(instance->activate(true), kResultOk);
    instance->shapeBuses(64);
    ASSERT_EQ(instance->outputs().count(), 1);
    EventList events;
    events.noteOn(0, 60, 0.75f, 3).sysEx({0xF0, 0xF7}, 0);
    EXPECT_EQ(instance->processOnAudioThread(64, nullptr, &events), kResultOk);
    EXPECT_FLOAT_EQ(instance->outputs().peak(0), 0.75f);

    MemoryStream saved;
    ASSERT_EQ(instance->saveState(saved), kResultOk);
    EXPECT_EQ(saved.bytes(), (std::vector<uint8_t>{2, 0, 0, 0}));
    auto second = host.create(0);
    ASSERT_NE(second, nullptr);
    second->initialize(nullptr);
    EXPECT_EQ(second->loadState(saved), kResultOk);
    MemoryStream again;
    second->saveState(again);
    EXPECT_EQ(again.bytes(), saved.bytes());
}

TEST_F(Vst3TestHostTest, ViewAttachesToAHeadlessParentAndAsksForItsSize)
{
    auto instance = host.create(0);
    instance->initialize(host.context());
    EXPECT_EQ(instance->createView("other"), nullptr);
    ViewSession session(instance->createView("editor"));
    ASSERT_NE(session.view(), nullptr);
    EXPECT_EQ(session.view()->isPlatformTypeSupported(Steinberg::kPlatformTypeNSView), kResultTrue);
    EXPECT_EQ(session.attach(Steinberg::kPlatformTypeNSView), kResultOk);
    ASSERT_EQ(session.frame().resizes.size(), 1u);
    EXPECT_EQ(session.frame().resizes[0].getWidth(), 320);
    Steinberg::ViewRect rect;
    session.view()->getSize(&rect);
    EXPECT_EQ(rect.getHeight(), 200);
}

} // namespace

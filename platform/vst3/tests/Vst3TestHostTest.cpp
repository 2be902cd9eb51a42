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

// Each test gets a fresh fixture, so no module file or host state carries over between tests. The
// root is declared before the host, so it exists before the host is built and outlives it on
// destruction.
class Vst3TestHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path comes from the host itself, so the copy lands where load will look for it. The
        // parent directories have to exist first because copy_file creates none, and it throws if
        // the target is already there.
        const std::filesystem::path target = Vst3TestHost::modulePath("Probe");
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(TALVO_VST3_PROBE_PLUGIN, target);
        // A fatal failure in SetUp makes the test body be skipped, so the tests can use the host
        // without checking the load again.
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
    // RTLD_NOLOAD yields a handle only for a library already in the process, so the counter is
    // read from the copy the host loaded and not from a second load made here.
    auto entries = reinterpret_cast<int (*)()>(dlsym(dlopen(Vst3TestHost::modulePath("Probe").c_str(), RTLD_NOW |
                                                                                       RTLD_NOLOAD),
                                                        "ProbeModuleEntries"));
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries(), 1);
    EXPECT_STREQ(host.factoryInfo().vendor, "Talvo Probe");
    const auto classes = host.classes();
    // Fatal, because the next lines index the first entry.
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
    // The velocity-like 0.75 given to noteOn comes back below as the output peak, which shows that
    // the event list reached the processor and that its output reached the host's buffers.
    EventList events;
    events.noteOn(0, 60, 0.75f, 3).sysEx({0xF0, 0xF7}, 0);
    EXPECT_EQ(instance->processOnAudioThread(64, nullptr, &events), kResultOk);
    EXPECT_FLOAT_EQ(instance->outputs().peak(0), 0.75f);

    MemoryStream saved;
    ASSERT_EQ(instance->saveState(saved), kResultOk);
    EXPECT_EQ(saved.bytes(), (std::vector<uint8_t>{2, 0, 0, 0}));
    // A second instance, initialized without a host context, takes the first one's state. Saving
    // it again and comparing the bytes shows that the state moved without loss.
    auto second = host.create(0);
    ASSERT_NE(second, nullptr);
    second->initialize(nullptr);
    EXPECT_EQ(second->loadState(saved), kResultOk);
    MemoryStream again;
    second->saveState(again);
    EXPECT_EQ(again.bytes(), saved.bytes());
}

// The host's record of the values: the defaults first, its own edits at once
// (the plug-in hears them with the next process call), the plug-in's edits,
// and the plug-in's values again on a restart it asks for outside the host's
// calls; one asked for from inside a state load is refused.
TEST_F(Vst3TestHostTest, TheHostKeepsItsOwnValuesAndRefusesARestartFromInsideAStateLoad)
{
    auto instance = host.create(0);
    ASSERT_EQ(instance->initialize(host.context()), kResultOk);
    IEditController* controller = instance->controller();
    EXPECT_EQ(instance->hostValue(0), 0.5);

    instance->hostEdit(0, 0.25);
    EXPECT_EQ(instance->hostValue(0), 0.25);
    EXPECT_EQ(controller->getParamNormalized(0), 0.5) << "not before the next process call";
    // A call with zero frames is enough to deliver the pending edit: the controller goes from 0.5
    // to 0.25 here, and the repeat below must leave it there.
    instance->process(0);
    EXPECT_EQ(controller->getParamNormalized(0), 0.25);
    instance->process(0);
    EXPECT_EQ(controller->getParamNormalized(0), 0.25) << "delivered once";

    // Setting the controller directly bypasses the host, so the two now differ on purpose: 0.75 in
    // the controller, 0.25 in the host's record. The later checks rely on this gap to tell whether
    // the host has read the values again.
    EXPECT_EQ(controller->setParamNormalized(0, 0.75), Steinberg::kResultOk);
    EXPECT_EQ(instance->hostValue(0), 0.25);
    MemoryStream state({0, 0, 0, 0});
    EXPECT_EQ(instance->loadState(state), kResultOk);
    // The load itself succeeds although the restart requested during it is refused. The record
    // still being 0.25 proves that no values were read.
    EXPECT_EQ(instance->handler().refused(), (std::vector<HandlerCall>{{HandlerCall::kRestart, kParamValuesChanged}}));
    EXPECT_EQ(instance->hostValue(0), 0.25);
    // The same request made outside a host call is accepted, and the record catches up with the
    // controller's 0.75.
    EXPECT_EQ(instance->handler().restartComponent(kParamValuesChanged), kResultOk);
    EXPECT_EQ(instance->hostValue(0), 0.75);
    instance->handler().performEdit(0, 0.125);
    EXPECT_EQ(instance->hostValue(0), 0.125);
}

TEST_F(Vst3TestHostTest, ViewAttachesToAHeadlessParentAndAsksForItsSize)
{
    auto instance = host.create(0);
    instance->initialize(host.context());
    EXPECT_EQ(instance->createView("other"), nullptr);
    // Only the name "editor" yields a view; any failure to make one is caught by the fatal check
    // before the session is used.
    ViewSession session(instance->createView("editor"));
    ASSERT_NE(session.view(), nullptr);
    EXPECT_EQ(session.view()->isPlatformTypeSupported(Steinberg::kPlatformTypeNSView), kResultTrue);
    EXPECT_EQ(session.attach(Steinberg::kPlatformTypeNSView), kResultOk);
    // Attaching must produce exactly one resize request, and its width is read only once the entry
    // is known to exist.
    ASSERT_EQ(session.frame().resizes.size(), 1u);
    EXPECT_EQ(session.frame().resizes[0].getWidth(), 320);
    Steinberg::ViewRect rect;
    EXPECT_EQ(session.view()->getSize(&rect), Steinberg::kResultOk);
    EXPECT_EQ(rect.getHeight(), 200);
}

} // namespace

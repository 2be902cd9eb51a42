// The built "Talvo Control.bundle", installed below a temporary root and
// loaded by the VST 2 test host as a host loads it. The plug-in object is
// reached through the effect record and its virtual operations; the few
// state readers used are inline members of the object's own declaration.
#include "drivers/common/DriverIdentifiers.h"
#include "platform/cocoa/AlertScript.h"
#include "platform/system/HostClock.h"
#include "platform/system/ProgramLauncher.h"
#include "platform/system/testing/DynamicExports.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/testing/SlotOf.h"
#include "platform/vst2/testing/VstTestHost.h"
#include "plugin/core/testing/InstalledBundle.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/shell/VSTPlugIn.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <optional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using vst2test::HostScript;
using vst2test::VstTestHost;
using vst2test::slotOf;

namespace {

// First key of the private protocol between plug-in and host. The tests pass it as the index of
// effVendorSpecific, and scripted hosts match it when the object calls back with
// audioMasterVendorSpecific; the second code says what is asked.
constexpr VstInt32 kMaker = CCONST('m', 'r', 'v', 'x');

// A test calls Load for a host, makes an object through it and drives that object by dispatch or
// through its effect record. Installing the bundle and clearing the alerts happens in SetUp, so
// tests that use several hosts share one installation and one alert record.
class TalvoControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary root is a member and so exists before SetUp runs; the bundle has to be
        // installed after it to land below it.
        binary = talvo::test::InstallTalvoControlBundle();
        ASSERT_FALSE(binary.empty());
        platform::cocoa::script::ResetAlerts();
    }

    // Replaces the fixture's host, so a reference or effect from an earlier Load is dangling
    // afterwards. Tests that load repeatedly close the old object first and keep only copies of
    // its data. A failed load is recorded but the host is still returned, because a fatal
    // assertion cannot be used in a function that returns a value.
    VstTestHost& Load(HostScript script = {})
    {
        host = std::make_unique<VstTestHost>(std::move(script));
        EXPECT_TRUE(host->load(binary)) << host->lastError();
        return *host;
    }

    static CVSTPlugIn* PlugIn(AEffect* effect)
    {
        // The record holds an untyped pointer to the AudioEffect base. The cast goes through that
        // base first, so that the compiler can adjust the address on the way down to CVSTPlugIn,
        // which has other bases too (HelpCallback is one).
        return effect ? static_cast<CVSTPlugIn*>(static_cast<AudioEffect*>(effect->object)) : nullptr;
    }

    static HostScript Host(const char* vendor, const char* product, VstIntPtr version)
    {
        // Only the identity is set; the rest of the script keeps its defaults, so a difference in
        // behaviour comes from vendor, product or version.
        HostScript script;
        script.vendor = vendor;
        script.product = product;
        script.vendorVersion = version;
        return script;
    }

    std::string EffectName()
    {
        // Zero-filled and one byte longer than the limit, so a name of full length still ends in a
        // null and a call that writes nothing reads as an empty string. Needs a loaded host with a
        // live object.
        char name[kVstMaxEffectNameLen + 1] = {};
        host->dispatch(effGetEffectName, 0, 0, name);
        return name;
    }

    static std::string PrefsFile()
    {
        // The path as the plug-in sees it; the tests hand it to the root's WriteFile and ReadFile.
        return std::string("/Users/tester/Library/Preferences/") + kTalvoPlugInPreferenceDomain + ".plist";
    }

    // Declared before the host on purpose: members are destroyed in reverse order, so the host
    // goes first and the directory its bundle was loaded from goes last.
    platform::test::TempRoot root;
    std::string binary;
    std::unique_ptr<VstTestHost> host;
};


// The wrappers call the object through these slot numbers.
TEST(TalvoControlSlots, OwnOperationsFollowTheBaseInTheirOrder)
{
    // A slot is the position of an operation in the virtual table. Adding, removing or moving a
    // virtual function in the class or its bases shifts those behind it, and a caller using the
    // old number would then reach a different function.
    EXPECT_EQ(slotOf(&CVSTPlugIn::open), 3);
    EXPECT_EQ(slotOf(&CVSTPlugIn::processReplacing), 9);
    EXPECT_EQ(slotOf(&CVSTPlugIn::getChunk), 21);
    EXPECT_EQ(slotOf(&CVSTPlugIn::process), 44);
    EXPECT_EQ(slotOf(&CVSTPlugIn::vendorSpecific), 97);
    EXPECT_EQ(slotOf(&CVSTPlugIn::fxIdle), 150);
    EXPECT_EQ(slotOf(&CVSTPlugIn::detectHostLatencyCompensation), 153);
    EXPECT_EQ(slotOf(&CVSTPlugIn::getInputPinProperties), 154);
    EXPECT_EQ(slotOf(&CVSTPlugIn::idle), 155);
    EXPECT_EQ(slotOf(&CVSTPlugIn::getParameterDisplayForValue), 156);
    // The cast spells out the full signature, so the check is tied to the CatchSignal that takes a
    // caster and an int, whatever overloads stand beside it.
    EXPECT_EQ(slotOf(static_cast<void (CVSTPlugIn::*)(CNotificationCaster*, int)>(&CVSTPlugIn::CatchSignal)), 157);
    EXPECT_EQ(slotOf(&CVSTPlugIn::CatchAutomationValue), 158);
    EXPECT_EQ(slotOf(&CVSTPlugIn::CatchEndEdit), 161);
    EXPECT_EQ(slotOf(&CVSTPlugIn::setCocoaEditor), 162);
    EXPECT_EQ(slotOf(&CVSTPlugIn::updateBundlePath), 164);
    EXPECT_EQ(slotOf(&CVSTPlugIn::getRemoteDevice), 165);
    EXPECT_EQ(slotOf(&CVSTPlugIn::setPanelPart), 168);
    EXPECT_EQ(slotOf(&CVSTPlugIn::ShowHelp), 170);
    EXPECT_EQ(slotOf(&CVSTPlugIn::updateLatency), 171);
    EXPECT_EQ(slotOf(&CVSTPlugIn::getViewManager), 166);
    EXPECT_EQ(slotOf(&CVSTPlugIn::getBitmapManager), 167);
    EXPECT_EQ(slotOf(&CVSTPlugIn::processAudio), 172);
}

TEST_F(TalvoControl, ExportsItsFourEntryPointsOnly)
{
    // Compared as a whole set, so an additional exported symbol fails the test just as a missing
    // one does.
    EXPECT_EQ(platform::test::DynamicExports(binary), (std::set<std::string>{"CreateCVSTPlugInEx", "VSTPluginMain", "VSTPluginMainEx", "main_macho"}));
}

TEST_F(TalvoControl, VSTPluginMainAndMainMachoMakeTheStandardModel)
{
    VstTestHost& vst = Load();
    // The object is closed at the end of each round, so the second entry point starts without one
    // left over from the first.
    for (const char* entry : {"VSTPluginMain", "main_macho"}) {
        SCOPED_TRACE(entry);
        AEffect* effect = vst.createWith(entry);
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->magic, kEffectMagic);
        EXPECT_EQ(effect->numParams, 125);
        EXPECT_EQ(effect->numInputs, 2);
        EXPECT_EQ(effect->numOutputs, 6);
        EXPECT_EQ(effect->uniqueID, CCONST('T', 'Q', 'R', ' '));
        // Masked to the three flags of interest; other flags, such as the editor's, may be set or
        // clear without failing here.
        EXPECT_EQ(effect->flags & (effFlagsIsSynth | effFlagsCanReplacing | effFlagsProgramChunks),
                  effFlagsIsSynth | effFlagsCanReplacing | effFlagsProgramChunks);
        EXPECT_EQ(EffectName(), "Talvo ZN");
        // The version packed one byte per part: 83953408 is 0x05010700, that is 5, 1, 7 and 0, the
        // same version the host information spells as 5.1.7.00.
        EXPECT_EQ(vst.dispatch(effGetVendorVersion), 83953408);
        // Category 2 is the VST 2 value for a synthesizer, in keeping with effFlagsIsSynth above.
        EXPECT_EQ(vst.dispatch(effGetPlugCategory), 2);
        EXPECT_EQ(vst.dispatch(effGetProgram), 0);
        vst.close();
    }
}

TEST_F(TalvoControl, AHostThatIsNoVst2HostGetsNothing)
{
    HostScript script;
    // A host callback that answers 0 to audioMasterVersion does not speak VST 2, and the entry
    // points must return null for it.
    script.version = 0;
    VstTestHost& vst = Load(script);
    EXPECT_EQ(vst.createWith("VSTPluginMain"), nullptr);
    EXPECT_EQ(vst.createWith("main_macho"), nullptr);
    EXPECT_EQ(vst.createVariant(0), nullptr);
    // One question per attempt: two calls of createWith and one of createVariant make three.
    EXPECT_EQ(vst.count(audioMasterVersion), 3u);
    EXPECT_EQ(vst.count(audioMasterGetVendorString), 0u) << "no object was made";

    // The wrappers' entry never asks.
    vst.clearRequests();
    void* object = vst.createObject(0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(vst.count(audioMasterVersion), 0u);
    // An object made by createObject is given back with deleteObject; objects made through the
    // effect entry points are ended with close instead.
    vst.deleteObject(object);
}

TEST_F(TalvoControl, VariantsOfTheModelTable)
{
    VstTestHost& vst = Load();
    // Indices 1 and 2 are accepted here, while 3 and -1, the nearest values outside the table,
    // must give null from both factories. The name and the channel counts show which row was
    // taken.
    ASSERT_NE(vst.createVariant(1), nullptr);
    EXPECT_EQ(EffectName(), "Talvo ZN Mirel");
    EXPECT_EQ(vst.dispatch(effGetNumMidiInputChannels), 4);
    EXPECT_EQ(vst.dispatch(effGetNumMidiOutputChannels), 4);
    vst.close();

    ASSERT_NE(vst.createVariant(2), nullptr);
    EXPECT_EQ(EffectName(), "Talvo ZN2");
    EXPECT_EQ(vst.dispatch(effGetNumMidiInputChannels), 16);
    vst.close();

    for (VstInt32 outside : {3, -1}) {
        EXPECT_EQ(vst.createVariant(outside), nullptr) << outside;
        EXPECT_EQ(vst.createObject(outside), nullptr) << outside;
    }
}

TEST_F(TalvoControl, AFailingSetUpGivesNullAndLeavesNothingBehind)
{
    HostScript script;
    // The host's callback fails while the object is set up.
    script.vendorSpecificHook = [](VstInt32 index, VstIntPtr, void*) -> std::optional<VstIntPtr> {
        // Thrown only for the maker's own questions, so the earlier requests of the set-up succeed
        // and the failure comes when construction is already under way. The exception has to be
        // caught inside the plug-in's entry point: the caller sees a plain null.
        if (index == kMaker)
            throw std::runtime_error("host failure");
        return std::nullopt;
    };
    VstTestHost& vst = Load(script);
    EXPECT_EQ(vst.createWith("VSTPluginMain"), nullptr);
    EXPECT_EQ(vst.createObject(0), nullptr);

    // The next object still starts as the first of the process.
    vst.script().vendorSpecificHook = {};
    void* object = vst.createObject(0);
    ASSERT_NE(object, nullptr);
    // Ownership goes to the first object of the process. Had one of the two failed attempts still
    // been counted, this object would come second and the answer would be false.
    EXPECT_TRUE(static_cast<CVSTPlugIn*>(object)->ownsSequencerInfo());
    vst.deleteObject(object);
}

TEST_F(TalvoControl, TheFirstObjectOfTheProcessOwnsTheSequencerInformation)
{
    VstTestHost& vst = Load();
    auto* first = static_cast<CVSTPlugIn*>(vst.createObject(0));
    auto* second = static_cast<CVSTPlugIn*>(vst.createObject(0));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both objects are alive at this point, which is what makes the second one a non-owner; after
    // both are deleted, a new object becomes the owner again.
    EXPECT_TRUE(first->ownsSequencerInfo());
    EXPECT_FALSE(second->ownsSequencerInfo());
    ASSERT_FALSE(first->hostInfo().empty());
    EXPECT_EQ(first->hostInfo().front(), "Plugin Version: 5.1.7.00");
    vst.deleteObject(second);
    vst.deleteObject(first);

    auto* again = static_cast<CVSTPlugIn*>(vst.createObject(0));
    EXPECT_TRUE(again->ownsSequencerInfo()) << "the process's state is made again after the last object";
    vst.deleteObject(again);
}

TEST_F(TalvoControl, AResumeBeforeOpenWaitsForTheEndOfOpen)
{
    VstTestHost& vst = Load();
    auto* plugIn = static_cast<CVSTPlugIn*>(vst.createObject(0));
    ASSERT_NE(plugIn, nullptr);
    plugIn->resume();
    // The latency request serves as the trace of the device part of resume: none after the early
    // resume, then exactly one once open has run.
    EXPECT_EQ(vst.count(audioMasterGetOutputLatency), 0u) << "deferred: the device part of resume waits";
    plugIn->open();
    EXPECT_EQ(vst.count(audioMasterGetOutputLatency), 1u) << "open carried the resume out";
    EXPECT_TRUE(plugIn->isOpened());
    EXPECT_FALSE(plugIn->isSuspended());

    plugIn->close();
    // Drops the requests of the first open, so that the count of audioMasterCanDo below can only
    // come from the second one.
    vst.clearRequests();
    plugIn->open();
    EXPECT_EQ(vst.count(audioMasterCanDo), 0u) << "a closed object is not opened again";
    vst.deleteObject(plugIn);
}

// One host identity and what the object must conclude from it. The flag is the expected answer for
// both kinds of latency compensation; the parameter count tells the mapped mode (125) from full
// automation (10372).
struct HostRow {
    const char* vendor;
    const char* product;
    VstIntPtr version;
    bool timeInfoCompensation;
    int32_t parameters;
};

TEST_F(TalvoControl, HostTableAndAutomationMode)
{
    // Neighbouring versions mark the limits: 959142 and 959143 differ in compensation but both
    // automate fully, while 8000 and 8001 both compensate but expose 125 and 10372 parameters. The
    // two properties are therefore decided separately.
    const HostRow rows[] = {
        {"motu", "Digital Performer", 5000, false, 125},
        {"Apple", "Logic", 959142, false, 10372},
        {"Apple", "Logic", 959143, true, 10372},
        {"ableton", "Live", 8001, true, 10372},
        {"Ableton", "Live", 8000, true, 125},
        {"Steinberg", "Cubase VST", 7000, true, 125},
    };
    for (const HostRow& row : rows) {
        SCOPED_TRACE(std::string(row.vendor) + " " + row.product + " " + std::to_string(row.version));
        VstTestHost& vst = Load(Host(row.vendor, row.product, row.version));
        AEffect* effect = vst.create();
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(PlugIn(effect)->hostDoesTimeInfoLatencyCompensation(), row.timeInfoCompensation);
        EXPECT_EQ(PlugIn(effect)->hostDoesEventLatencyCompensation(), row.timeInfoCompensation);
        EXPECT_EQ(effect->numParams, row.parameters);
        vst.close();
    }

    // The VST 3 wrapper answers 1 to the maker's question.
    HostScript wrapper;
    // Answers are looked up by the pair of index and value. With a 1 here the object automates
    // fully although the script names no particular host.
    wrapper.vendorSpecific[{kMaker, CCONST('V', 'S', 'T', '3')}] = 1;
    VstTestHost& vst = Load(wrapper);
    AEffect* effect = vst.create();
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->numParams, 10372);
    EXPECT_TRUE(PlugIn(effect)->fullAutomationHost());
}

TEST_F(TalvoControl, FlStudioWithoutAVersionIsAskedAboutStereo)
{
    // Queued before the object is made, because the question is put during creation and needs its
    // answer at that moment.
    platform::cocoa::script::QueueAlertAnswer({NSAlertFirstButtonReturn});
    VstTestHost& vst = Load(Host("Image-Line", "Fruity Wrapper", 0));
    AEffect* effect = vst.create();
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(platform::cocoa::script::ShownAlerts().size(), 1u);
    EXPECT_EQ(platform::cocoa::script::ShownAlerts()[0].windowTitle, "Talvo ZN Output configuration");
    // The first button selects stereo mode 2, and the record already shows it when create returns:
    // two outputs in place of the usual six.
    EXPECT_EQ(PlugIn(effect)->stereoMode(), 2);
    EXPECT_EQ(effect->numInputs, 2);
    EXPECT_EQ(effect->numOutputs, 2);
    EXPECT_FALSE(PlugIn(effect)->hostDoesTimeInfoLatencyCompensation()) << "version 0 is below row 10's 6400";
}

// A wrapper of FL Studio that answers no vendor is asked the same question;
// the recorded host keeps its "no vendor name given" line.
TEST_F(TalvoControl, AnFlStudioWrapperWithoutAVendorIsAskedAboutStereoToo)
{
    platform::cocoa::script::QueueAlertAnswer({NSAlertFirstButtonReturn});
    // The version is 10000, so a zero version cannot be what brings the question up here; the
    // product name has to do it alone.
    VstTestHost& vst = Load(Host("", "Fruity Wrapper", 10000));
    AEffect* effect = vst.create();
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(platform::cocoa::script::ShownAlerts().size(), 1u);
    EXPECT_EQ(platform::cocoa::script::ShownAlerts()[0].windowTitle, "Talvo ZN Output configuration");
    EXPECT_EQ(PlugIn(effect)->stereoMode(), 2);
    EXPECT_EQ(effect->numInputs, 2);
    EXPECT_EQ(effect->numOutputs, 2);
    EXPECT_EQ(PlugIn(effect)->host().vendor, "no vendor name given");
}

TEST_F(TalvoControl, HelpOpensTheTutorialOfTheHost)
{
    // The two products differ only in the case of the first letter. The name is matched exactly,
    // so "cubase" finds no tutorial of its own and gets the general setup guide.
    const std::pair<const char*, const char*> cases[] = {
        {"Cubase", "Tutorials/Steinberg Cubase/Steinberg Cubase Tutorial.pdf"},
        {"cubase", "Manuals/Talvo ZN Setup Guide.pdf"},
    };
    for (const auto& [product, document] : cases) {
        SCOPED_TRACE(product);
        std::vector<std::vector<std::string>> launches;
        // Takes the argument list of a launch and reports success. The list it fills is declared
        // before it and so outlives it, and both are new in each round, which keeps the expected
        // count at one.
        platform::launch::ScopedRecorder recorder([&](const std::vector<std::string>& argv) {
            launches.push_back(argv);
            return true;
        });
        VstTestHost& vst = Load(Host("Steinberg", product, 8000));
        AEffect* effect = vst.create();
        ASSERT_NE(effect, nullptr);
        static_cast<Morvex::HelpCallback*>(PlugIn(effect))->ShowHelp();
        ASSERT_EQ(launches.size(), 1u);
        ASSERT_EQ(launches[0].size(), 2u);
        EXPECT_EQ(launches[0][0], "/usr/bin/open");
        const std::string& path = launches[0][1];
        // Only the end of the path is compared, since its beginning depends on where the bundle
        // was installed.
        EXPECT_EQ(path.substr(path.size() - std::strlen(document)), document);
        vst.close();
    }
}

TEST_F(TalvoControl, PreferencesOverTwoLives)
{
    // Written before the first object exists, because the preferences are read at its start.
    // Latency 1000 must give way to 3072, whereas the false SyncToHost is honoured for this one
    // life.
    ASSERT_TRUE(root.WriteFile(PrefsFile(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                            "<key>Latency</key><integer>1000</integer>"
                                            "<key>SyncToHost</key><false/>"
                                            "</dict></plist>\n"));
    VstTestHost& vst = Load();
    AEffect* effect = vst.create();
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->initialDelay, 3072) << "a stored Latency is replaced at every start";
    EXPECT_FALSE(PlugIn(effect)->syncToHost()) << "one life without MIDI clock";
    vst.close();

    // Read after close, so the file holds what the first life left behind for the second.
    const std::string stored = root.ReadFile(PrefsFile());
    EXPECT_EQ(stored.find("<key>DisableD2D</key>"), std::string::npos) << "its default false is not written";
    EXPECT_NE(stored.find("<key>Latency</key>"), std::string::npos);

    AEffect* second = vst.create();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(PlugIn(second)->syncToHost()) << "stored as true after the first life";
}

TEST_F(TalvoControl, VendorSpecificCallsAndThePanelPart)
{
    VstTestHost& vst = Load();
    ASSERT_NE(vst.create(), nullptr);
    vst.start();
    // Both known requests need a pointer argument; with null they answer 0, the same as for an
    // unknown maker or an unknown parameter path.
    EXPECT_EQ(vst.dispatch(effVendorSpecific, kMaker, CCONST('i', 'o', 's', 'z'), nullptr), 0);
    EXPECT_EQ(vst.dispatch(effVendorSpecific, kMaker, CCONST('g', 'p', 'f', 's'), nullptr), 0);
    EXPECT_EQ(vst.dispatch(effVendorSpecific, CCONST('Q', 'L', 'O', 'N'), CCONST('O', 'f', 'f', 'Y')), 1)
        << "the object has its editor";
    EXPECT_NE(vst.effect()->flags & effFlagsHasEditor, 0);
    EXPECT_EQ(vst.dispatch(effVendorSpecific, CCONST('x', 'x', 'x', 'x'), 0), 0);
    char missing[] = "No Such/Parameter";
    EXPECT_EQ(vst.dispatch(effVendorSpecific, kMaker, CCONST('g', 'p', 'f', 's'), missing, 0.0f), 0);
    int32_t ioBlock = 128;
    EXPECT_EQ(vst.dispatch(effVendorSpecific, kMaker, CCONST('i', 'o', 's', 'z'), &ioBlock), 1);

    char panelPart[] = "Multi Parameters/Panel Part";
    // The request looks a parameter up by its path, with the part in the float argument, and
    // returns the address as an integer. An unknown path gives 0, so the pointer is checked before
    // use.
    auto* panel = reinterpret_cast<CParameterInstance*>(
        vst.dispatch(effVendorSpecific, kMaker, CCONST('g', 'p', 'f', 's'), panelPart, 0.0f));
    ASSERT_NE(panel, nullptr);
    // Cleared so that the notifications counted below can only stem from setPanelPart.
    vst.clearRequests();
    PlugIn(vst.effect())->setPanelPart(3);
    EXPECT_EQ(panel->getListIndex(), 3);
    EXPECT_EQ(PlugIn(vst.effect())->getPanelPart(), 3);
    // Counts the requests that carry the vendor-specific opcode, the maker's index and the panel
    // message together; other traffic to the host does not disturb the number.
    const auto told = [&] {
        size_t n = 0;
        for (const auto& request : vst.requests())
            n += request.opcode == audioMasterVendorSpecific && request.index == kMaker &&
                         request.value == CCONST('N', 't', 'P', 'C')
                     ? 1
                     : 0;
        return n;
    };
    EXPECT_EQ(told(), 0u) << "nothing inside the wrapper's call";
    // The notification is held back by setPanelPart and sent from the idle call, so the host is
    // not called back while it is still inside its own call.
    vst.dispatch(effIdle);
    EXPECT_EQ(told(), 1u) << "the VST 3 wrapper is told to show the part at the next idle";
}

TEST_F(TalvoControl, SideChainWarningOnceUnderOlderCubase)
{
    for (VstIntPtr version : {8000, 9000}) {
        SCOPED_TRACE(version);
        // SetUp clears the alerts once per test, not once per round; without this the second
        // version would see two alerts.
        platform::cocoa::script::ResetAlerts();
        VstTestHost& vst = Load(Host("Steinberg", "Cubase", version));
        ASSERT_NE(vst.create(), nullptr);
        vst.start();
        char path[] = "Global USB/Talvo Control USB IO Configuration";
        auto* configuration = reinterpret_cast<CParameterInstance*>(
            vst.dispatch(effVendorSpecific, kMaker, CCONST('g', 'p', 'f', 's'), path, 0.0f));
        ASSERT_NE(configuration, nullptr);
        // Starting from index 0 makes the first move to 2 a real change. Choosing 2 again must
        // stay quiet, so three calls leave exactly one alert; its text depends on the host's
        // version.
        configuration->setListIndex(0, true);
        configuration->setListIndex(2, true);
        configuration->setListIndex(2, true);
        const auto& shown = platform::cocoa::script::ShownAlerts();
        ASSERT_EQ(shown.size(), 1u);
        if (version == 8000)
            EXPECT_EQ(shown[0].messageText, "This input/output configuration is not supported.");
        else
            EXPECT_NE(shown[0].messageText.find("About the 3 Outs / 1 Input mode"), std::string::npos);
        configuration->setListIndex(0, true);
        vst.close();
    }
}

TEST_F(TalvoControl, OfflineAndRealtimeBlocksWithoutASynthesizerAreSilent)
{
    HostScript script;
    script.processLevel = kVstProcessLevelOffline;
    VstTestHost& vst = Load(script);
    ASSERT_NE(vst.create(), nullptr);
    vst.start();
    vst.processBlock(256);
    for (int channel = 0; channel < 6; ++channel)
        for (float sample : vst.output(channel))
            ASSERT_EQ(sample, 0.0f) << "an offline bounce is silent";
    EXPECT_EQ(vst.blocksProcessed(), 1);

    // Removes the offline level from the running host, so the next blocks take the realtime path
    // with the same object.
    vst.script().processLevel.reset();
    vst.processOnAudioThread(4, 256);
    // The count runs on from the offline block: 1 plus 4 makes 5.
    EXPECT_EQ(vst.blocksProcessed(), 5);
    for (float sample : vst.output(0))
        ASSERT_EQ(sample, 0.0f) << "no synthesizer plays yet";
}

// The items of a state block ("MIDI", a big-endian count, then items of a
// big-endian length and their bytes).
std::vector<std::vector<uint8_t>> StateItems(const std::vector<uint8_t>& state)
{
    // Puts the bytes together by shifts, so the result does not depend on the machine's byte
    // order. The bytes are widened before the shift, since a value of 0x80 or more shifted by 24
    // would not fit a signed int. The caller must make sure four bytes are there.
    auto be32 = [&](size_t at) {
        return uint32_t(state[at]) << 24 | uint32_t(state[at + 1]) << 16 | uint32_t(state[at + 2]) << 8 |
               uint32_t(state[at + 3]);
    };
    std::vector<std::vector<uint8_t>> items;
    if (state.size() < 8 || std::string(state.begin(), state.begin() + 4) != "MIDI")
        return items;
    // The count covers the bytes behind the 8-byte head. A count of 10 ends the items at 18, or at
    // the end of the data if that comes sooner.
    const size_t end = std::min(state.size(), size_t(8) + be32(4));
    for (size_t at = 8; at + 4 <= end;) {
        const size_t length = be32(at);
        at += 4;
        // Compared with the room that is left rather than by adding to the position, so a huge
        // length cannot wrap around. The loop's condition keeps the position at or below the end.
        if (length > end - at)
            break;
        // A length of 0 yields an empty item instead of being skipped, which keeps later items at
        // their index. For 00 00 00 02 AA BB the item is AA BB and the position moves on by 4 and
        // then 2.
        items.emplace_back(state.begin() + ptrdiff_t(at), state.begin() + ptrdiff_t(at + length));
        at += length;
    }
    return items;
}

// The plug-in hands out a pointer to its own buffer. The bytes are copied at once, so the result
// stays usable after further saves and after the host is replaced; a failed save gives an empty
// vector.
std::vector<uint8_t> SavedState(VstTestHost& vst)
{
    void* data = nullptr;
    const VstIntPtr size = vst.dispatch(effGetChunk, 0, 0, &data);
    if (size <= 0 || !data)
        return {};
    return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// A song saved in a host that maps the automation, reopened in a host that
// automates every parameter (Logic, or the VST 3 wrapper): the state's
// automation assignment is taken over and saved again, not lost.
TEST_F(TalvoControl, AFullAutomationHostKeepsTheAutomationAssignmentOfAMappingHostsSong)
{
    VstTestHost& mapping = Load();
    AEffect* effect = mapping.create();
    ASSERT_NE(effect, nullptr);
    ASSERT_TRUE(PlugIn(effect)->useParameterMapping());
    mapping.start();
    const std::vector<uint8_t> song = SavedState(mapping);
    const auto songItems = StateItems(song);
    ASSERT_FALSE(songItems.empty());
    ASSERT_FALSE(songItems[0].empty());
    ASSERT_EQ(songItems[0][0], 0xFF) << "the automation block comes first";
    mapping.close();

    HostScript vst3;
    vst3.vendorSpecific[{kMaker, CCONST('V', 'S', 'T', '3')}] = 1;
    for (const HostScript& script : {Host("Apple", "Logic", 959143), vst3}) {
        SCOPED_TRACE(script.product);
        VstTestHost& full = Load(script);
        AEffect* reopened = full.create();
        ASSERT_NE(reopened, nullptr);
        ASSERT_TRUE(PlugIn(reopened)->fullAutomationHost());
        full.start();
        // Checked before the restore: if this host produced an assignment of its own, finding one
        // in the later save would not show that it came from the song.
        ASSERT_TRUE(StateItems(SavedState(full)).at(0).empty()) << "its own state has no assignment to keep";
        // effSetChunk takes a writable pointer, so each host gets its own copy and the song stays
        // intact for the comparison.
        std::vector<uint8_t> copy = song;
        full.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(copy.size()), copy.data());
        const auto again = StateItems(SavedState(full));
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(again[0], songItems[0]) << "the song's automation assignment is saved again";
        full.close();
    }
}

// A host that resumes before it opens the plug-in and then processes, its
// buffers still holding old samples: the model has no device link yet, and
// the block it hands back is silence.
TEST_F(TalvoControl, ABlockWithoutADeviceLinkIsSilenceNotTheHostsOldSamples)
{
    HostScript script;
    // The host's buffers start at 0.25 rather than 0, so a zero read afterwards must have been
    // written during processing.
    script.outputFill = 0.25f;
    VstTestHost& vst = Load(script);
    AEffect* effect = vst.create();
    ASSERT_NE(effect, nullptr);
    // Resumes without opening; start would open the plug-in and so create the link that has to be
    // absent here.
    vst.resume();
    ASSERT_EQ(PlugIn(effect)->getRemoteDevice()->deviceObject(), nullptr) << "no device link before open";
    vst.processOnAudioThread(2, 256);
    EXPECT_EQ(vst.blocksProcessed(), 2);
    for (int channel = 0; channel < effect->numOutputs; ++channel)
        for (float sample : vst.output(channel))
            ASSERT_EQ(sample, 0.0f) << "output " << channel;
}

// The model's warning and notice reach the plug-in's message boxes on its
// main thread: an offline bounce (at the next idle, after the host's process
// call), and the system profile of the help menu.
TEST_F(TalvoControl, TheModelsOfflineWarningAndProfileNoticeAreMessageBoxes)
{
    namespace script = platform::cocoa::script;
    HostScript offline;
    offline.processLevel = kVstProcessLevelOffline;
    VstTestHost& vst = Load(offline);
    ASSERT_NE(vst.create(), nullptr);
    vst.start();
    vst.processBlock(256);
    EXPECT_TRUE(script::ShownAlerts().empty()) << "no box inside the host's process call";
    // The warning raised during the block is kept until this call, which shows it on the main
    // thread.
    vst.dispatch(effIdle);
    ASSERT_EQ(script::ShownAlerts().size(), 1u);
    EXPECT_EQ(script::ShownAlerts()[0].windowTitle, "Talvo Control Warning");
    EXPECT_EQ(script::ShownAlerts()[0].messageText,
              "Offline rendering or freezing to disk of Talvo ZN tracks is not supported.");
    EXPECT_EQ(script::ShownAlerts()[0].informativeText,
              "Please use the realtime rendering functionality provided by your host to avoid noise and crackle.");
    EXPECT_EQ(script::ShownAlerts()[0].style, NSWarningAlertStyle);

    char help[] = "TalvoControl/Help Menu";
    auto* menu = reinterpret_cast<CParameterInstance*>(
        vst.dispatch(effVendorSpecific, kMaker, CCONST('g', 'p', 'f', 's'), help, 0.0f));
    ASSERT_NE(menu, nullptr);
    // Chosen from the main thread outside processing, so this notice appears at once, without an
    // idle call, and becomes the second alert after the offline warning.
    menu->setListIndex(31, true);
    ASSERT_EQ(script::ShownAlerts().size(), 2u);
    EXPECT_EQ(script::ShownAlerts()[1].windowTitle, "Timing Profile Created");
    EXPECT_NE(script::ShownAlerts()[1].messageText.find("system profile has been created"), std::string::npos);
    EXPECT_EQ(script::ShownAlerts()[1].style, NSInformationalAlertStyle);
}

// "Common/Patch Volume" and "Filter 1/Cutoff" of part 1 in the mapping
// host's automation table.
const std::vector<VstInt32> kTwoParameters = {0, 7};

// Reads through the effect record as a host does. The values come in the order of kTwoParameters,
// which SetTwo uses too, so the two can be paired.
std::vector<float> TwoValues(AEffect* effect)
{
    std::vector<float> values;
    for (VstInt32 index : kTwoParameters)
        values.push_back(effect->getParameter(effect, index));
    return values;
}

void SetTwo(AEffect* effect, const std::vector<float>& values)
{
    for (size_t i = 0; i < kTwoParameters.size(); ++i)
        effect->setParameter(effect, kTwoParameters[i], values[i]);
}

// Takes the state by value because the call needs writable data. The copy is gone when this
// returns, so the plug-in may not hold on to the pointer.
void Restore(VstTestHost& vst, std::vector<uint8_t> state)
{
    vst.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(state.size()), state.data());
}

// A Linux host's main thread drives no run loop, so the idle timer never
// fires (this host pumps nothing): the starting patch and a restored state
// are still in the parameters when the host reads them back, and an edit
// made after a restore is what the next save holds.
TEST_F(TalvoControl, TheParametersFollowTheModelWithoutARunLoop)
{
    VstTestHost& vst = Load();
    AEffect* effect = vst.create();
    ASSERT_NE(effect, nullptr);
    vst.start();
    const std::vector<float> starting = TwoValues(effect);
    Restore(vst, SavedState(vst));
    EXPECT_EQ(TwoValues(effect), starting) << "the starting patch is in the parameters before the first save";

    SetTwo(effect, {0.75f, 0.25f});
    // Expected values are read back from the parameters instead of reusing the numbers set, so the
    // test does not rely on a parameter keeping 0.75 exactly.
    const std::vector<float> saved = TwoValues(effect);
    const std::vector<uint8_t> state = SavedState(vst);
    // Moves both parameters away from the saved values; otherwise a restore that did nothing would
    // pass.
    SetTwo(effect, {0.1f, 0.9f});
    Restore(vst, state);
    EXPECT_EQ(TwoValues(effect), saved) << "read back after the restore";

    SetTwo(effect, {0.5f, 0.625f});
    const std::vector<float> edited = TwoValues(effect);
    // If the edit had landed on the restored values, the checks that follow could not tell the two
    // apart, so the test stops here.
    ASSERT_NE(edited, saved);
    const std::vector<uint8_t> again = SavedState(vst);
    EXPECT_EQ(TwoValues(effect), edited) << "the save does not bring the restored values back";
    vst.close();

    // A new host and object hold nothing of the earlier edits, so what is read after this restore
    // can only come from the saved bytes.
    VstTestHost& reopened = Load();
    AEffect* second = reopened.create();
    ASSERT_NE(second, nullptr);
    reopened.start();
    Restore(reopened, again);
    EXPECT_EQ(TwoValues(second), edited) << "the edit is what was saved";
}

// The idle calls a Linux host makes on its main thread carry the idle
// step there: a state restored off the main thread is in the parameters
// when the call returns, and what the idle step owes the host for it (the
// display update that tells it to read the values again) waits for them.
TEST_F(TalvoControl, TheHostsIdleCallsCarryTheIdleStep)
{
    // Set up before the object is made, so the object runs on the virtual clock from its creation.
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    for (VstInt32 opcode : {effEditIdle, effIdle}) {
        SCOPED_TRACE(opcode);
        VstTestHost& vst = Load();
        AEffect* effect = vst.create();
        ASSERT_NE(effect, nullptr);
        vst.start();
        SetTwo(effect, {0.75f, 0.25f});
        const std::vector<float> saved = TwoValues(effect);
        const std::vector<uint8_t> state = SavedState(vst);
        SetTwo(effect, {0.1f, 0.9f});
        // Setting the parameters may itself send requests; they are dropped so that only the
        // restore's display update is counted.
        vst.clearRequests();
        std::vector<float> readBack;
        // Joined at once, so nothing runs side by side: the thread only makes the restore come
        // from somewhere other than the main thread.
        std::thread([&] {
            Restore(vst, state);
            readBack = TwoValues(effect);
        }).join();
        EXPECT_EQ(readBack, saved) << "read back on the loading thread";
        EXPECT_EQ(vst.count(audioMasterUpdateDisplay), 0u) << "waiting for the main thread";
        platform::clock::Advance(10'000'000);
        vst.dispatch(opcode);
        // Exactly one update for the restore, and it comes from the idle call; both idle opcodes
        // have to deliver it.
        EXPECT_EQ(vst.count(audioMasterUpdateDisplay), 1u);
        EXPECT_EQ(TwoValues(effect), saved);
        vst.close();
    }
}

TEST_F(TalvoControl, TheStateChunkComesBackAsItWasSaved)
{
    VstTestHost& vst = Load();
    ASSERT_NE(vst.create(), nullptr);
    void* data = nullptr;
    EXPECT_EQ(vst.dispatch(effGetChunk, 0, 0, &data), 0) << "nothing to save before open";
    vst.start();
    const VstIntPtr size = vst.dispatch(effGetChunk, 0, 0, &data);
    // The smallest valid block is 8 bytes: the four letters of the tag and the four bytes of the
    // count.
    ASSERT_GE(size, 8);
    ASSERT_NE(data, nullptr);
    const std::vector<uint8_t> saved(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "MIDI");

    std::vector<uint8_t> copy = saved;
    // An accepted state answers with its own size; refused ones, further down, answer 0.
    EXPECT_EQ(vst.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(copy.size()), copy.data()), size);
    const VstIntPtr again = vst.dispatch(effGetChunk, 0, 0, &data);
    ASSERT_EQ(again, size);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + again), saved);

    // A damaged state is refused (0, not its size) and changes nothing.
    std::vector<uint8_t> damaged = {'M', 'I', 'D', 'I', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    // The count claims 4294967295 bytes where only two follow, so the head is well formed but the
    // length cannot be met.
    EXPECT_EQ(vst.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(damaged.size()), damaged.data()), 0)
        << "a damaged state is refused without harm";
    EXPECT_EQ(vst.dispatch(effSetChunk, 0, 0, nullptr), 0);
    // Saved once more after both refusals: the same size and the same bytes show that neither call
    // touched the state.
    const VstIntPtr after = vst.dispatch(effGetChunk, 0, 0, &data);
    ASSERT_EQ(after, size);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + after), saved);
}

} // namespace

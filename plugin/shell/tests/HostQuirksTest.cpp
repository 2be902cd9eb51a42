/*
 * Checks what the plug-in concludes about its host from vendor, product and version: latency
 * flags, automation mode, stereo handling, device claim name and help document. Most tests pass
 * hand-written identities straight to the rule functions and compare the results row by row. The
 * later ones go through an effect whose callback leads to a scripted test host, so they also cover
 * the questions put to the host and the records sent to it. Text matching is not uniform: some
 * rules ignore case and others compare exactly, and the rows pin down which is which.
 */
#include "plugin/shell/HelpDocument.h"
#include "plugin/shell/HostIdentification.h"
#include "plugin/shell/HostRules.h"
#include "plugin/shell/HostTable.h"
#include "plugin/shell/PlugInCanDo.h"

#include "platform/system/ProgramLauncher.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/AudioEffectX.h"
#include "platform/vst2/testing/VstTestHost.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Every row goes through the same call, so pairs of rows show where a version limit lies. Logic at
// 959142 loses both compensation flags although both preferences are on, while 959143 gains both
// although both are off. A matched row therefore overrides the preferences in either direction,
// and only a host without a row passes them through.
TEST(HostTable, FirstMatchingRowDecidesTheLatencyFlags)
{
    struct Row {
        const char* vendor;
        const char* product;
        int64_t version;
        // Inputs: the two stored preferences and the host's own real-time answer. The fields after
        // them are the expected flags.
        bool prefTimeInfo, prefEvent, canDoRealtime;
        bool timeInfo, event, realtime;
        int32_t multiplier;
        bool firstBlockOnly;
    };
    const Row rows[] = {
        // Older than its row's minimum: only the two compensation flags, negated.
        {"motu", "Digital Performer", 5000, true, true, false, false, false, false, 1, false},
        {"motu", "Digital Performer", 6000, true, true, false, true, true, true, 1, false},
        {"Apple", "Logic", 959142, true, true, false, false, false, false, 1, false},
        {"Apple", "Logic", 959143, false, false, false, true, true, false, 1, false},
        {"Image-Line", "Fruity Wrapper", 0, true, true, true, false, false, true, 1, false},
        {"Image-Line", "Fruity Wrapper", 6400, true, true, false, true, true, true, 1, true},
        {"Quillon", "Kelmrod2 7", 1, true, true, false, true, true, false, 4, true},
        {"Quillon/Brosk Digital GmbH", "RTAS Wrapper", 0, false, false, false, true, true, false, 1, true},
        {"Emagic", "Logic", 4000, true, true, false, false, false, false, 1, false},
        {"ableton", "live", 8000, false, false, false, true, true, true, 1, false},  // any case
        // Steinberg's "Cubase" row begins "steinberg": "Cubase VST" never reaches its own row.
        {"Steinberg", "Cubase VST", 5000, true, true, false, true, true, false, 1, false},
        // Unknown hosts keep the preferences and the can-do answer.
        {"Someone", "Else", 1, false, true, true, false, true, true, 1, false},
        {"no vendor name given", "no product name given", 0, true, false, false, true, false, false, 1, false},
    };
    for (const Row& row : rows) {
        HostLatencyFlags flags = detectHostLatencyCompensation(row.vendor, row.product, row.version, row.prefTimeInfo,
                                                               row.prefEvent, row.canDoRealtime);
        // The expectations below are shared by all rows, so the trace names the host that failed.
        SCOPED_TRACE(std::string(row.vendor) + " " + row.product + " " + std::to_string(row.version));
        EXPECT_EQ(flags.timeInfoCompensation, row.timeInfo);
        EXPECT_EQ(flags.eventCompensation, row.event);
        EXPECT_EQ(flags.realtimeMidi, row.realtime);
        EXPECT_EQ(flags.blockSizeMultiplier, row.multiplier);
        EXPECT_EQ(flags.checkJumpsAtFirstBlockOnly, row.firstBlockOnly);
    }
    EXPECT_EQ(findHostRow("Apple", ""), nullptr);  // an empty product matches no row
}

// The parameter count follows the mapping flag: 125 with mapping, 10372 without. Live 8001 gets
// full automation, but 8000 falls back to the mapping preference. Switching that preference off
// for Cubase clears the mapping and brings back 10372. Buffer timing is expected only for some of
// the full automation hosts, so it can't be derived from that flag.
TEST(HostRules, AutomationModeAndParameterCount)
{
    struct Row {
        HostIdentity host;
        // Inputs for the call. The next line holds the four expected mode flags in the order they
        // are compared.
        bool prefMapping, vst3;
        bool mapping, rtas, full, timing;
        int32_t count;
    };
    const Row rows[] = {
        {{"ableton", "Live", 8001}, true, false, false, false, true, false, 10372},
        {{"Ableton", "Live", 8000}, true, false, true, false, false, false, 125},
        {{"Ableton", "Live 8", 9000}, true, false, true, false, false, false, 125},  // whole-text compare
        {{"Apple", "GarageBand", 1}, true, false, false, false, true, false, 10372},
        {{"Apple", "Logic Pro", 1}, true, false, false, false, true, true, 10372},
        {{"Apple", "32-Bit Audio Unit Bridge", 1}, true, false, false, false, true, true, 10372},
        {{"Steinberg", "Cubase", 8000}, true, false, true, false, false, false, 125},
        {{"Steinberg", "Cubase", 8000}, false, false, false, false, false, false, 10372},
        {{"Morvex", "VST3 Wrapper", 1}, true, true, false, false, true, false, 10372},
        {{"Quillon/Brosk Digital GmbH", "RTAS Wrapper", 1}, true, false, false, true, false, false, 10372},
        {{"quillon/brosk digital gmbh", "RTAS Wrapper", 1}, true, false, true, false, false, false, 125},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host.vendor + " " + row.host.product);
        // The third argument stays true throughout, so differences between rows come from the
        // host, the mapping preference or the VST3 flag.
        AutomationMode mode = decideAutomationMode(row.host, row.prefMapping, true, row.vst3);
        EXPECT_EQ(mode.useParameterMapping, row.mapping);
        EXPECT_EQ(mode.rtasHost, row.rtas);
        EXPECT_EQ(mode.fullAutomationHost, row.full);
        EXPECT_EQ(mode.checkBufferTiming, row.timing);
        EXPECT_EQ(mode.parameterCount, row.count);
    }
}

TEST(HostRules, StereoModesAndTheFlStudioQuestion)
{
    // Version 5000 is the last one treated as old. The third check uses version 1, well under that
    // limit, so only the lower-case vendor can make it fail.
    EXPECT_TRUE(usesOldLogicStereo({"Emagic", "Logic", 5000}));
    EXPECT_FALSE(usesOldLogicStereo({"Emagic", "Logic", 5001}));
    EXPECT_FALSE(usesOldLogicStereo({"emagic", "Logic", 1}));

    // Version 0 passes while 9999 fails for the same vendor and product, so the version test is
    // not a plain minimum.
    EXPECT_TRUE(asksFlStudioStereo({"Image-Line", "Fruity Wrapper", 0}));
    // The fourth member says that the host left its vendor empty. The recorded vendor text is
    // identical in this check and the next, so the flag alone decides.
    EXPECT_TRUE(asksFlStudioStereo({"no vendor name given", "Fruity Wrapper", 10000, true}));
    EXPECT_FALSE(asksFlStudioStereo({"no vendor name given", "Fruity Wrapper", 10000, false}))
        << "only an empty answer counts, not the text it is recorded as";
    EXPECT_FALSE(asksFlStudioStereo({"Image-Line", "Fruity Wrapper", 9999}));
    EXPECT_FALSE(asksFlStudioStereo({"Other", "Fruity Wrapper", 0}));
}

TEST(HostRules, ClaimNameAndLiveRecords)
{
    EXPECT_EQ(deviceClaimName({"Ableton", "Live", 8001}), "Talvo Control in Ableton Live (8001)");
    // Uncut, this name would have 223 characters: 17 for the leading text, 200 for the vendor and
    // 6 for the rest. The result is held to 127.
    EXPECT_EQ(deviceClaimName({std::string(200, 'v'), "P", 1}).size(), 127u);
    EXPECT_EQ(deviceClaimName({"no vendor name given", "Fruity Wrapper", 0, true}),
              "Talvo Control in no vendor name given Fruity Wrapper (0)");

    AbletonLiveRecord flags = liveRealtimeFlagsRecord();
    unsigned char bytes[sizeof flags];
    std::memcpy(bytes, &flags, sizeof flags);
    EXPECT_EQ(flags.tag, 0x41624C69u);  // 'AbLi'
    EXPECT_EQ(flags.kind, 5u);
    EXPECT_EQ(flags.size, 24u);
    EXPECT_EQ(flags.first, 3);
    AbletonLiveRecord latency = liveLatencyRecord(3072, 256);
    EXPECT_EQ(latency.kind, 6u);
    EXPECT_EQ(latency.first, 3072);
    // The second value is sent doubled, 256 becoming 512, while the first goes out unchanged as
    // 3072.
    EXPECT_EQ(latency.second, 512);
    EXPECT_TRUE(isAbletonLive({"Ableton", "Live", 1}));
    // The comparison here is exact, unlike the latency table, which accepts "ableton" and "live"
    // in any case.
    EXPECT_FALSE(isAbletonLive({"Ableton", "live", 1}));
}

// The answer has three values: 1 for a supported feature, -1 for one that is refused, and 0 for
// text in neither group. "2in4out" with a trailing blank gives 0, so the text must match as a
// whole.
TEST(PlugInCanDo, AnswersFromItsTables)
{
    struct Row {
        const char* text;
        int32_t answer;
    };
    const Row rows[] = {{"2in4out", 1},  {"receiveVstTimeInfo", 1}, {"conformsToWindowRules", 1}, {"4in2out", -1},
                        {"bypass", -1},  {"offline", -1},           {"2in4out ", 0},               {"anything", 0},
                        {"", 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(plugInCanDo(row.text), row.answer) << row.text;
    }
    // A null text is answered like an unknown one instead of being read.
    EXPECT_EQ(plugInCanDo(nullptr), 0);
}

// Case matters for some products only: "LIVE 9" and "garageband" find their tutorials, but
// "cubase" and "rtas wrapper" fall back to the setup guide, as does an unnamed product. The result
// still holds the {documentation} placeholder, which is resolved when the document is opened.
TEST(HelpDocument, ProductChoosesTheDocument)
{
    struct Row {
        const char* product;
        const char* document;
    };
    const Row rows[] = {
        {"Live", "{documentation}/Tutorials/Ableton Live/Ableton Live Tutorial.pdf"},
        {"LIVE 9", "{documentation}/Tutorials/Ableton Live/Ableton Live Tutorial.pdf"},
        {"garageband", "{documentation}/Tutorials/Apple Logic/Apple Logic Tutorial.pdf"},
        {"RTAS Wrapper", "{documentation}/Tutorials/Digidesign Protools/Digidesign Protools.pdf"},
        {"rtas wrapper", "{documentation}/Manuals/Talvo ZN Setup Guide.pdf"},
        {"Cubase", "{documentation}/Tutorials/Steinberg Cubase/Steinberg Cubase Tutorial.pdf"},
        {"cubase", "{documentation}/Manuals/Talvo ZN Setup Guide.pdf"},
        {"Fruity Wrapper", "{documentation}/Tutorials/Imageline FL Studio/Imageline FL Studio Tutorial.pdf"},
        {"Cakewalk VST", "{documentation}/Tutorials/Cakewalk Sonar/Cakewalk Sonar Tutorial.pdf"},
        {"no product name given", "{documentation}/Manuals/Talvo ZN Setup Guide.pdf"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(helpDocumentFor(row.product), row.document) << row.product;
    }
}

// Both paths contain blanks, so each must arrive as a single element of the argument list, without
// quoting or splitting. The placeholder must be resolved by then.
TEST(HelpDocument, OpenerGetsThePathAsOneArgument)
{
    platform::test::TempRoot root;
    std::vector<std::vector<std::string>> launched;
    // Takes the place of a real launch. It refers to the list above, which is declared first and
    // so outlives it. Returning true reports a successful launch, which the opener is expected to
    // pass on.
    platform::launch::ScopedRecorder recorder([&](const std::vector<std::string>& argv) {
        launched.push_back(argv);
        return true;
    });
    EXPECT_TRUE(openHelpDocument("Cubase"));
    EXPECT_TRUE(openHelpDocument("cubase"));
    // Stops the test here on a wrong count, since the comparisons below index both entries.
    ASSERT_EQ(launched.size(), 2u);
    const std::vector<std::string> cubase = {
        "/usr/bin/open", "/Library/Documentation/Morvex Music/Talvo ZN/Tutorials/Steinberg Cubase/Steinberg Cubase Tutorial.pdf"};
    const std::vector<std::string> guide = {"/usr/bin/open",
                                            "/Library/Documentation/Morvex Music/Talvo ZN/Manuals/Talvo ZN Setup Guide.pdf"};
    EXPECT_EQ(launched[0], cubase);
    EXPECT_EQ(launched[1], guide);
}

// An effect whose host callback is the test host's.
class CIdentifyingEffect : public AudioEffectX {
public:
    explicit CIdentifyingEffect(vst2test::VstTestHost& host) : AudioEffectX(&vst2test::VstTestHost::callback, 1, 1)
    {
        // The callback is a plain function without an object, so the effect carries the pointer to
        // its host. The pointer is not owned: the host must outlive the effect, which is why the
        // tests declare it first.
        cEffect.user = &host;
    }
    // No test here sends audio, so there is nothing to process.
    void processReplacing(float**, float**, VstInt32) override {}
};

TEST(HostIdentification, AsksTheHostAndKeepsItsLines)
{
    vst2test::HostScript script;
    script.vendor = "Steinberg";
    script.product = "Cubase";
    script.vendorVersion = 8000;
    script.language = 2;
    script.canDo["sendVstTimeInfo"] = 0;  // 0 or more: sends time information
    vst2test::VstTestHost host(script);
    CIdentifyingEffect effect(host);
    HostReport report = identifyHost(effect);
    EXPECT_EQ(report.identity.vendor, "Steinberg");
    EXPECT_FALSE(report.identity.vendorLeftEmpty);
    EXPECT_EQ(report.identity.product, "Cubase");
    EXPECT_EQ(report.identity.version, 8000);
    EXPECT_TRUE(report.sendsTimeInfo);
    // Comparing the whole list also fixes the order: the time information answer comes first, then
    // vendor, product, version and language.
    const std::vector<std::string> lines = {"host canDo sendVstTimeInfo", "HostVendor: Steinberg", "HostProduct: Cubase",
                                            "HostVendorVersion: 8000", "HostLanguage: 2"};
    EXPECT_EQ(report.infoLines, lines);
}

// Empty answers are replaced by readable texts, while a separate flag remembers that the vendor
// was empty. Without that flag, a host really sending the placeholder text would look the same to
// the rules.
TEST(HostIdentification, SilentHostKeepsTheDefaults)
{
    vst2test::HostScript script;
    script.vendor.clear();
    script.product.clear();
    script.vendorVersion = 0;
    script.canDo["sendVstTimeInfo"] = -1;
    vst2test::VstTestHost host(script);
    CIdentifyingEffect effect(host);
    HostReport report = identifyHost(effect);
    EXPECT_EQ(report.identity.vendor, "no vendor name given");
    EXPECT_TRUE(report.identity.vendorLeftEmpty) << "the rules see the empty answer";
    EXPECT_EQ(report.identity.product, "no product name given");
    EXPECT_EQ(report.identity.version, 0);
    EXPECT_FALSE(report.sendsTimeInfo);
    EXPECT_EQ(report.infoLines.front(), "host can't do sendVstTimeInfo");
}

// Sends both records through a scripted vendor-specific call. The host refuses the first, and the
// second must still arrive and be reported as accepted.
TEST(HostRules, LiveGetsItsRecordsThroughTheVendorSpecificCall)
{
    std::vector<AbletonLiveRecord> received;
    vst2test::HostScript script;
    script.vendor = "Ableton";
    script.product = "Live";
    script.vendorSpecificHook = [&](VstInt32 index, VstIntPtr value, void* ptr) -> std::optional<VstIntPtr> {
        // Only calls with index 0, value 0 and a pointer carry a record. For others the hook gives
        // no answer and records nothing.
        if (index != 0 || value != 0 || ptr == nullptr) {
            return std::nullopt;
        }
        AbletonLiveRecord record;
        // Copying the bytes keeps the record's contents for the checks after the call, whatever
        // the alignment of the pointer.
        std::memcpy(&record, ptr, sizeof record);
        received.push_back(record);
        return record.kind == 5 ? -1 : 1;  // an older Live refuses the flags
    };
    vst2test::VstTestHost host(script);
    CIdentifyingEffect effect(host);
    tellLiveRealtimeFlags(effect);
    EXPECT_TRUE(tellLiveLatencies(effect, 3072, 256));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].tag, kAbletonLiveTag);
    EXPECT_EQ(received[0].kind, 5u);
    EXPECT_EQ(received[0].first, 3);
    EXPECT_EQ(received[1].kind, 6u);
    EXPECT_EQ(received[1].first, 3072);
    EXPECT_EQ(received[1].second, 512);

    // This host has no hook for the call, so the latencies count as not delivered and the result
    // is false.
    vst2test::VstTestHost silent;
    CIdentifyingEffect other(silent);
    EXPECT_FALSE(tellLiveLatencies(other, 3072, 256));
}

} // namespace

// The RTAS file's exports, identity, process group and effect types.
#include "platform/rtas/PlugInLibrary.h"
#include "wrappers/rtas/PlugInIdentity.h"
#include "wrappers/rtas/TemplateNoUIGroup.h"
#include "wrappers/rtas/tests/RtasFixture.h"

#include <dlfcn.h>

#include <string>
#include <vector>

namespace {

using Entry = RtasFixture;

// The tests reach the code in two ways. The Entry tests load the built file through the test host,
// so each calls Start first: the host does not exist before it. The PlugInIdentity tests call the
// wrapper's functions directly in this program, set up the identity themselves and free it at
// their end.
TEST_F(Entry, ExportsOnlyTheEntryPoints)
{
    Start(FiveParameters());
    for (const char* name : {"InitMachOLibrary", "ExitMachOLibrary", "NewMachOPlugIn", "CloseMachOPlugIn",
                             "_PI_GetRoutineDescriptor", "VSTPluginMain", "main_macho"})
        EXPECT_TRUE(host->HasSymbol(name)) << name;
    // The first three are functions this program itself calls or passes on, but the loaded file
    // must keep them internal. The last checks that a name longer than an exported one is not
    // found.
    for (const char* name : {"DispatchRtasSelector", "StorePlugInIdentity", "NewTemplateNoUIGroup", "VSTPluginMainEx"})
        EXPECT_FALSE(host->HasSymbol(name)) << name;
}

TEST(PlugInIdentity, CodesByIndexAndNamesCutTo254Characters)
{
    const std::string longName(300, 'x');
    StorePlugInIdentity("Morvex Music", longName.c_str(), RtasCode("TQRZ"), 6, 3);
    // The manufacturer code is not among the arguments above, yet index 0 must give it. The type
    // codes at 2 to 4 stand in another order than the group offers its types, and an index outside
    // 0 to 4 gives 0.
    const OSType expected[] = {RtasCode("Mrvx"), RtasCode("TQRZ"), RtasCode("mono"), RtasCode("mtos"),
                               RtasCode("ster"), 0};
    for (int32_t index = 0; index < 6; ++index)
        EXPECT_EQ(GetPlugInIdentityCode(index), expected[index]) << index;
    EXPECT_EQ(GetPlugInIdentityCode(-1), 0u);
    // Of the 300 characters 254 stay, and the comparison also needs the terminator right after
    // them.
    EXPECT_EQ(std::string(PlugInIdentity().productName), std::string(254, 'x'));
    EXPECT_EQ(PlugInIdentity().outputCount, 6);
    FreePlugInIdentity();
    EXPECT_EQ(PlugInIdentity().productName, nullptr);
}

TEST(PlugInIdentity, TwoOutputsGiveNoStemsAndNoStemCapability)
{
    // Without the fixture, the test needs its own temporary root and virtual clock.
    platform::test::TempRoot root;
    platform::clock::ScopedVirtual clock;
    StorePlugInIdentity("Morvex Music", "Talvo ZN Mirel", RtasCode("TQRZ"), 2, 3);
    ASSERT_EQ(CreateRtasPlugIn(nullptr, NewTemplateNoUIGroup), 0);
    SRtasEffectTypeInfo type{};
    SRtasCall query;
    query.data = &type;
    ASSERT_EQ(DispatchRtasSelector(kRtasGetEffectType, &query), kRtasNoErr);
    // With six outputs the list ends in a further 41; with two it must be absent.
    EXPECT_EQ(std::vector<int32_t>(type.capabilities, type.capabilities + type.numCapabilities),
              (std::vector<int32_t>{8, 48, 30, 7}));
    SRtasCall make;
    ASSERT_EQ(DispatchRtasSelector(kRtasNewProcess, &make), kRtasNoErr);
    SRtasProcessIO io{};
    SRtasCall ioQuery;
    ioQuery.process = make.process;
    ioQuery.data = &io;
    EXPECT_EQ(DispatchRtasSelector(kRtasGetIO, &ioQuery), noErr);
    // The main pair uses up both outputs: 2 - 2 leaves no channel for a stem.
    EXPECT_EQ(io.stems, 0);
    EXPECT_EQ(io.auxOutputs, 0);
    // The plug-in is closed while the identity it was created under is still stored.
    CloseRtasPlugIn();
    FreePlugInIdentity();
}

TEST_F(Entry, TheGroupOffersThreeEffectTypesInOrder)
{
    Start(FiveParameters());
    const SRtasGroupInfo group = host->GroupInfo();
    EXPECT_STREQ(group.manufacturerName, "Morvex Music");
    EXPECT_EQ(group.manufacturerID, RtasCode("Mrvx"));
    EXPECT_STREQ(group.plugInName, "Talvo ZN Mirel");
    EXPECT_EQ(group.version, 1);
    EXPECT_EQ(group.capability, 14);

    const auto types = host->EffectTypes();
    // Stops here on a wrong count, since the loop below indexes three entries.
    ASSERT_EQ(types.size(), 3u);
    const struct {
        OSType id;
        int32_t input, output;
    } expected[] = {{RtasCode("ster"), kRtasStemStereo, kRtasStemStereo},
                    {RtasCode("mono"), kRtasStemMono, kRtasStemMono},
                    {RtasCode("mtos"), kRtasStemMono, kRtasStemStereo}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(types[i].typeID, expected[i].id) << i;
        EXPECT_EQ(types[i].inputFormat, expected[i].input) << i;
        EXPECT_EQ(types[i].outputFormat, expected[i].output) << i;
        EXPECT_EQ(types[i].productID, RtasCode("TQRZ"));
        EXPECT_EQ(types[i].category, 2048);
        EXPECT_EQ(types[i].setting, 6);
        EXPECT_EQ(std::vector<int32_t>(types[i].capabilities, types[i].capabilities + types[i].numCapabilities),
                  (std::vector<int32_t>{8, 48, 30, 7, 41}));
        EXPECT_STREQ(types[i].name, "Talvo ZN Mirel");
    }
}

TEST_F(Entry, ProcessesHaveTheirTypesChannelsStemsAndAMidiNode)
{
    Start(FiveParameters());
    // The argument is a position in the group's order: 0 is 'ster', 1 'mono', 2 'mtos'.
    const int32_t mono = host->CreateProcess(1);
    const int32_t monoToStereo = host->CreateProcess(2);
    ASSERT_NE(mono, 0);
    ASSERT_NE(monoToStereo, 0);
    const SRtasProcessIO io = host->IO(mono);
    EXPECT_EQ(io.inputs, 1);
    EXPECT_EQ(io.outputs, 1);
    // Six outputs less the main pair leave four, in two stems of two. A mono process gives up the
    // whole pair too, so its first stem starts at channel 3, counted from 1.
    EXPECT_EQ(io.stems, 2);
    EXPECT_EQ(io.auxOutputs, 4);
    EXPECT_EQ(host->IO(monoToStereo).outputs, 2);
    const SRtasStemInfo first = host->Stem(mono, 0), second = host->Stem(mono, 1);
    EXPECT_STREQ(first.name, "Out 3+4");
    EXPECT_EQ(first.firstChannel, 3);
    EXPECT_EQ(first.kind, 1);
    EXPECT_EQ(first.flag, 1);
    EXPECT_STREQ(second.name, "Out 5+6");
    EXPECT_EQ(second.firstChannel, 5);

    // Every registration of the file is numbered, from 1 in a freshly loaded file.
    ASSERT_EQ(host->Midi().registered.size(), 2u);
    const std::string name = host->Midi().registered[0].name;
    EXPECT_EQ(name.rfind("Talvo ZN Mirel ", 0), 0u) << name;
    // The name and its space take 15 characters, so the number starts at offset 15.
    const int n = std::stoi(name.substr(15));
    // In a file that was already loaded the count goes on, so only the step of one between the two
    // names is certain.
    if (host->FreshLoad()) {
        EXPECT_EQ(name, "Talvo ZN Mirel 1");
    }
    EXPECT_EQ(host->Midi().registered[1].name, "Talvo ZN Mirel " + std::to_string(n + 1));
    EXPECT_EQ(host->Midi().registered[0].channelMask, 0xFFFF);
    host->DeleteProcess(mono);
    EXPECT_EQ(host->Midi().unregistrations, 1);
}

TEST_F(Entry, AFailedNodeRegistrationLeavesTheProcessWorking)
{
    Start(FiveParameters());
    // Set before Running, because creating the process is what registers the node.
    host->Midi().registerStatus = -1;
    const int32_t process = Running();
    EXPECT_TRUE(host->Midi().registered.empty());
    host->Input(process, 0).assign(8192, 0.5f);
    host->Render(process, 64);
    // The input 0.5 times the core's gain 0.5: the core rendered, as a dry pass would give 0.5.
    EXPECT_EQ(host->Output(process, 0)[0], 0.25f);
    host->DeleteProcess(process);
    // Nothing was registered, so deleting the process must not unregister anything.
    EXPECT_EQ(host->Midi().unregistrations, 0);
}

} // namespace

// The remote device on the full-stack rig: the real device link, the
// outside MIDI driver's bridge, the kernel driver and the simulated
// synthesizer's SysEx engine. A connection takes the synchronisation of
// every device bank to its end over that path.
#include "plugin/remote/tests/ArrivalOrderFixture.h"
#include "plugin/remote/tests/RemoteDeviceFixture.h"

#include "platform/system/Log.h"
#include "platform/system/Thread.h"
#include "plugin/devicelink/DeviceLinkHooks.h"
#include "plugin/devicelink/testing/SeamedLink.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/remote/BrowserBank.h"
#include "plugin/remote/PatchParameters.h"
#include "plugin/remote/RemoteSets.h"
#include "plugin/remote/testing/RemoteDeviceRig.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/repository/PatchTemplates.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/SinglePatchNode.h"
#include "sim/talvo/SysExFormat.h"

#include <algorithm>
#include <ostream>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The test program's process-wide lock of its device objects.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

constexpr int kRamBanks = 4;
constexpr int kPrograms = 128;

class RemoteDeviceRigTest : public RemoteDeviceTest {};

// Requests of a RAM bank's patch (type 0x30 for banks 1 to 4; bank 0 is
// the edit buffers) the synthesizer received.
size_t RamPatchRequests(remotetest::RemoteDeviceRig& rig)
{
    sim::Synthesizer& synth = rig.Rig().Synth();
    size_t count = 0;
    for (sim::MidiPort* port : {&synth.MidiPorts(), &synth.EngineMidi()})
        for (const sim::MidiPort::Logged& message : port->Messages())
            count += message.bytes.size() > 7 && message.bytes[0] == 0xF0 && message.bytes[6] == 0x30 &&
                     message.bytes[7] >= 1 && message.bytes[7] <= kRamBanks;
    return count;
}

// The first connection to this synthesizer (no bank caches): the one test
// of this program that runs the full initial synchronisation.
TEST_F(RemoteDeviceRigTest, TheInitialSynchronisationReachesEveryBankOverTheWholeStack)
{
    remotetest::RemoteDeviceRigOptions options;
    options.seedBankCaches = false;
    remotetest::RemoteDeviceRig rig(options);
    ASSERT_TRUE(rig.Ready());
    const remotetest::InitialSyncReport report = rig.RunInitialSync();
    ASSERT_TRUE(report.connected);
    EXPECT_TRUE(report.finished) << report.ticks << " ticks";
    EXPECT_LT(report.lowestProgress, 127) << "the synchronisation had work to do";
    EXPECT_EQ(127, rig.Device().getParameter("TalvoControl/SyncProgress")->getListIndex(0));
    EXPECT_EQ(127, rig.Device().getParameter("TalvoControl/InitialSyncProgress")->getListIndex(0));

    EXPECT_EQ(4 + 26, rig.DeviceBankCount());
    std::string mismatch;
    EXPECT_TRUE(rig.BanksEqualEngine(&mismatch)) << mismatch;
    EXPECT_GE(rig.Engine().Counters().answered, unsigned(kRamBanks * (kPrograms + 1)))
        << "every RAM bank's CRCs and patches were asked for";
    EXPECT_GE(RamPatchRequests(rig), size_t(kRamBanks * kPrograms));

    // The connection's multi dump reached the engine; its version came back.
    const std::vector<uint8_t> multi =
        rig.Engine().WithMemory([](sim::PatchMemory& memory) { return memory.MultiEditBuffer(); });
    ASSERT_GE(multi.size(), 23u);
    EXPECT_EQ(0, std::memcmp(multi.data() + 13, "MultiCtrl!", 10));
    EXPECT_EQ(rig.FirmwareVersion(), rig.Device().getDeviceVersionText());
    EXPECT_EQ(0, rig.StatusCode());
}

// The rig's default start, the plug-in's second opening: the RAM banks'
// caches (seeded from the engine) pass the CRC check, no slot is read, and
// the banks still equal the engine's.
TEST_F(RemoteDeviceRigTest, ASeededConnectionChecksTheCrcsAndReadsNoSlot)
{
    remotetest::RemoteDeviceRig rig;
    ASSERT_TRUE(rig.Ready());
    const remotetest::InitialSyncReport report = rig.RunInitialSync();
    ASSERT_TRUE(report.finished);
    EXPECT_EQ(RamPatchRequests(rig), 0u);
    std::string mismatch;
    EXPECT_TRUE(rig.BanksEqualEngine(&mismatch)) << mismatch;
    EXPECT_EQ(0, rig.StatusCode());
}

} // namespace

namespace {

// The simulated synthesizer's default firmware text is older than the one
// the plug-in requires: the registry reads it from the flash header.
TEST_F(RemoteDeviceRigTest, AnOlderFirmwareShowsStatusSix)
{
    remotetest::RemoteDeviceRigOptions options;
    options.firmwareVersion = sim::SysExOptions().firmwareVersion;
    remotetest::RemoteDeviceRig rig(options);
    ASSERT_TRUE(rig.Ready());
    EXPECT_TRUE(rig.IdleUntil([&] { return rig.StatusCode() == 6; }, 2000)) << rig.StatusCode();
}

} // namespace

namespace {

// Templates, the browser and a device bank's download over the whole stack,
// after the initial synchronisation.
TEST_F(RemoteDeviceRigTest, TemplatesAndTheBrowserReachTheSynthesizer)
{
    remotetest::RemoteDeviceRig rig;
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(rig.RunInitialSync().finished);
    CRemoteDevice& device = rig.Device();

    // Choosing a template: its 33 records, as the engine keeps them.
    const uint32_t before = rig.Engine().TemplateRecordsReceived();
    device.getParameter("Remote Templates/Template Name")->setValueFromString(0, "Unchanged", false);
    device.remoteSets()->setValue(0, 3, true);
    ASSERT_TRUE(rig.IdleUntil([&] { return rig.Engine().TemplateRecordsReceived() >= before + 33; }, 2000));
    EXPECT_EQ(before + 33, rig.Engine().TemplateRecordsReceived());
    EXPECT_EQ(std::vector<uint8_t>(device.remoteSets()->getRecord(3, 32), device.remoteSets()->getRecord(3, 32) + 28),
              *rig.Engine().TemplateRecord(3, 32));

    // Records the synthesizer sends replace the template and its list entry.
    std::vector<uint8_t> header = *rig.Engine().TemplateRecord(5, 32);
    std::memcpy(&header[9], "From Synth      ", 16);
    ASSERT_TRUE(rig.Engine().Receive(header).empty());
    const unsigned char request[] = {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x33, 5, 0xF7};
    device.SendMidiEvent(request, sizeof request, 0, 2);
    EXPECT_TRUE(rig.IdleUntil(
        [&] { return device.remoteSets()->getDisplayTextForValue(0, 5) == "From Synth      "; }, 2000));

    // A browser row goes into the edit buffer of the panel part.
    const int part = 2;
    device.getParameter("Multi Parameters/Panel Part")->setListIndex(0, part, false);
    CParamCurrentBank* browser = device.browserBank(0);
    CParamCurrentSelectedBank* table = device.browserTable(0);
    const int ram1 = rig.DeviceBankEntry(1);
    ASSERT_GE(ram1, 0);
    browser->setListIndex(0, ram1, true);
    ASSERT_TRUE(table->isDeviceBank());
    const std::string wanted = rig.EnginePatchName(1, 5);
    table->setValue(0, 5, true);
    EXPECT_TRUE(rig.IdleUntil([&] { return rig.EnginePatchName(sim::PatchMemory::kEditBuffers, part) == wanted; }, 2000))
        << rig.EnginePatchName(sim::PatchMemory::kEditBuffers, part) << " instead of " << wanted;
    EXPECT_EQ(wanted, PatchNameOf(device.getPatchHistoryEntry(part, 0, nullptr)).substr(0, wanted.size()));

    // Erasing the device bank makes the repository fetch it from the engine.
    table->execute(static_cast<kTriggerActionsEnum>(CParamCurrentSelectedBank::kEraseBank), 0, 0, nullptr);
    EXPECT_FALSE(table->isEntryInitialized(5));
    std::string mismatch;
    EXPECT_TRUE(rig.IdleUntil([&] { return table->isEntryInitialized(5) && rig.BanksEqualEngine(&mismatch); },
                              60'000))
        << mismatch;
}

} // namespace

namespace {

std::string Trimmed(std::string text)
{
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// What the synthesizer says unasked, over the whole stack: its front panel,
// its sync information event and its console. Each wait has a generous
// bound of virtual time (the model idles once per 10 ms of it at most, and
// fewer times when the machine is loaded); it ends as soon as its
// condition holds.
constexpr uint32_t kWaitMs = 20'000;

// A host block that holds the MIDI role as each of the link's flushes
// begins (the host still plays while the plug-in closes): the flush finds
// the role taken, and the block lets it go while the flush waits.
class HostBlockAtEachFlush : public devicelinktest::SeamedLink {
public:
    void flushMIDIQueue() override
    {
        devicelinktest::RoleHolder block(*this);
        whilePausing = [&block] { block.Release(); };
        SeamedLink::flushMIDIQueue();
        whilePausing = nullptr;
    }
};

uint8_t EngineParameter(remotetest::RemoteDeviceRig& rig, int page, int part, int number)
{
    return rig.Engine().WithMemory([&](sim::PatchMemory& memory) { return memory.Parameter(page, part, number); });
}

// The rig's remote device on a link `makeLink` makes, synchronised, the
// synthesizer in plug-in mode.
void ConnectInPlugInMode(remotetest::RemoteDeviceRig& rig, DeviceObjectFactory makeLink)
{
    ASSERT_TRUE(rig.Ready());
    CRemoteDevice& device = rig.Device();
    device.closeHardwareInterface();
    device.setDeviceObjectFactory(std::move(makeLink));
    ASSERT_TRUE(device.initHardwareInterface());
    ASSERT_TRUE(rig.RunInitialSync().finished);
    device.setParameterValue("Global Master/Mode", 0, 1, true);
    ASSERT_TRUE(rig.IdleUntil(
        [&] { return EngineParameter(rig, sim::sysex::global::kPage, 0, sim::sysex::global::kMode) == 1; }, kWaitMs));
}

// Closes the link on a thread of its own (the plug-in's main thread, apart
// from the MIDI server: the rig's MIDI driver runs on this thread's run
// loop, which the rig pumps while this thread waits) and waits until the
// synthesizer left plug-in mode; `closed` once the close returned.
void CloseOutOfPlugInMode(remotetest::RemoteDeviceRig& rig, std::atomic<bool>& closed)
{
    using sim::sysex::global::kMode;
    using sim::sysex::global::kPage;
    platform::log::Capture log;
    platform::Thread closer([&] {
        rig.Device().closeHardwareInterface();
        closed = true;
    });
    EXPECT_TRUE(rig.Rig().RunUntil([&] { return closed && EngineParameter(rig, kPage, 0, kMode) == 0; }, kWaitMs))
        << "still in plug-in mode\n"
        << log.Text();
    closer.join();
}

// The host sends a single dump and the editor a parameter just before the
// plug-in closes (both waiting in the link), the controller filter holds
// host values (a first change, and a newer one waiting for its tick), and a
// host block holds the MIDI role as each of the close's flushes begins: the
// synthesizer gets them all, and the cables and the mode that take it out
// of plug-in mode (before, each flush found the role taken and returned
// with nothing sent: it stayed in plug-in mode; and the filter's values
// were never sent, the cleared link giving the filter no budget).
TEST_F(RemoteDeviceRigTest, TheCloseTakesTheSynthesizerOutOfPlugInModeAfterWhatWasSentBeforeIt)
{
    using sim::sysex::global::kMode;
    using sim::sysex::global::kPage;
    remotetest::RemoteDeviceRig rig;
    CRemoteDevice& device = rig.Device();
    ASSERT_NO_FATAL_FAILURE(ConnectInPlugInMode(rig, [] { return new HostBlockAtEachFlush(); }));

    sim::PatchRecord record =
        rig.Engine().WithMemory([](sim::PatchMemory& memory) { return *memory.Read(sim::PatchMemory::kEditBuffers, 2); });
    sim::SetPatchName(record, "Host Dump");
    const std::vector<uint8_t> dump = sim::sysex::SingleDump(record, sim::PatchMemory::kEditBuffers, 2);
    // Host values of page A's number 40 the controller filter holds at the
    // close: part 3's first change, and part 4's second, changed after the
    // filter sent the first (it waits for the next tick).
    const auto hostValue = [&](int part, uint8_t value) {
        const unsigned char message[] = {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x6E, uint8_t(part), 40, value, 0xF7};
        device.fromHostQueue()->SendMidiEvent(message, sizeof message, 0, 2);
    };
    const uint8_t held[2] = {uint8_t(EngineParameter(rig, 0, 3, 40) == 60 ? 61 : 60),
                             uint8_t(EngineParameter(rig, 0, 4, 40) == 70 ? 71 : 70)};
    std::thread audio([&] {
        device.EnterAudioThread();
        device.fromHostQueue()->SendMidiEvent(dump.data(), dump.size(), 0, 2);
        hostValue(4, uint8_t(held[1] - 10));
        device.ProcessFilteredEventsQueue(CControllerFilter::kPacketBufferBytes);
        hostValue(3, held[0]);
        hostValue(4, held[1]);
        device.LeaveAudioThread();
    });
    audio.join();
    const uint8_t cutoff = EngineParameter(rig, 0, 1, 40) == 50 ? 51 : 50; // page A, number 40
    device.setParameterValue("Filter 1/Cutoff", 1, cutoff, true);
    std::atomic<bool> closed{false};
    CloseOutOfPlugInMode(rig, closed);
    for (int cable : {101, 102, 103})
        EXPECT_EQ(1, EngineParameter(rig, kPage, 0, cable)) << cable;
    EXPECT_EQ("Host Dump", Trimmed(rig.EnginePatchName(sim::PatchMemory::kEditBuffers, 2)));
    EXPECT_EQ(cutoff, EngineParameter(rig, 0, 1, 40));
    EXPECT_EQ(held[0], EngineParameter(rig, 0, 3, 40)) << "part 3's held first change";
    EXPECT_EQ(held[1], EngineParameter(rig, 0, 4, 40)) << "part 4's held newer value";
}

// The host's audio thread plays a controller lane while the plug-in
// closes: at each pause of the close's flushes it sends the lane's next
// value, which the controller filter holds. The flushes wait for the
// lane's value from before each of them (or a newer one), not for the
// values after: a few pauses in all, and the synthesizer leaves plug-in
// mode with the lane's value from before the close (each flush ran its
// hundred steps: three seconds on the host's main thread).
TEST_F(RemoteDeviceRigTest, TheCloseBesideAHostPlayingAControllerLaneWaitsOnlyForItsValuesFromBeforeIt)
{
    using sim::sysex::global::kMode;
    using sim::sysex::global::kPage;
    remotetest::RemoteDeviceRig rig;
    CRemoteDevice& device = rig.Device();
    ASSERT_NO_FATAL_FAILURE(ConnectInPlugInMode(rig, [] { return new devicelinktest::SeamedLink(); }));

    // The lane: controller 74 of part 1 on the audio thread, one value per
    // request; the close's pauses ask for the next and wait for it.
    std::atomic<int> asked{0}, sent{0};
    std::atomic<bool> closed{false};
    const int before = EngineParameter(rig, 2, 0, 74) == 30 ? 31 : 30;
    std::thread audio([&] {
        device.EnterAudioThread();
        for (int value = before;; ++value) {
            const unsigned char message[] = {0xB0, 74, uint8_t(value & 0x7F)};
            device.fromHostQueue()->SendMidiEvent(message, sizeof message, 0, 2);
            sent = sent + 1;
            while (asked < sent && !closed)
                std::this_thread::yield();
            if (closed)
                break;
        }
        device.LeaveAudioThread();
    });
    while (sent < 1)
        std::this_thread::yield();
    int pauses = 0;
    static_cast<devicelinktest::SeamedLink*>(device.deviceObject())->whilePausing = [&] {
        ++pauses;
        asked = asked + 1;
        while (sent <= asked) // the value after the one asked before
            std::this_thread::yield();
    };
    CloseOutOfPlugInMode(rig, closed);
    audio.join();
    EXPECT_LE(pauses, 6) << "the close's flushes waited for values sent after them";
    EXPECT_GE(EngineParameter(rig, 2, 0, 74), before) << "the lane's value from before the close";
}

TEST_F(RemoteDeviceRigTest, ThePanelTheSyncEventAndTheConsoleReachTheModel)
{
    platform::log::Capture log; // from before the connection, for the console
    remotetest::RemoteDeviceRig rig;
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(rig.RunInitialSync().finished);
    CRemoteDevice& device = rig.Device();
    // The console line of the connection's initialisation came ahead of
    // every answer the synchronisation waited for. (The log of the whole
    // synchronisation is large: it is read once, then cleared, so the
    // waits below test a small one.)
    EXPECT_EQ(1u, log.Count("ZNOS: plug-in initialisation taken\r\n"));
    log.Clear();

    // A panel edit of part 1's filter cutoff (page A, number 40): the
    // engine's edit buffer changes where the definitions place it, and the
    // model's parameter follows.
    CParameter* cutoff = device.getParameter("Filter 1/Cutoff");
    ASSERT_NE(nullptr, cutoff);
    const int value = cutoff->getValue(1) == 77 ? 78 : 77;
    ASSERT_TRUE(rig.Engine().PanelEdit(0, 1, 40, uint8_t(value)));
    EXPECT_TRUE(rig.IdleUntil([&] { return cutoff->getValue(1) == value; }, kWaitMs)) << cutoff->getValue(1);
    const int held = rig.Engine().WithMemory([](sim::PatchMemory& memory) {
        const auto field = memory.Map().Find(0, 40);
        return field ? int((*memory.Read(sim::PatchMemory::kEditBuffers, 1))[field->recordByte]) : -1;
    });
    EXPECT_EQ(value, held);

    // A panel program change of part 2 to RAM A's patch 5: the model's part
    // follows and its edit buffer comes to hold that patch.
    const std::string wanted = Trimmed(rig.EnginePatchName(1, 5));
    ASSERT_TRUE(rig.Engine().PanelProgramChange(2, 1, 5));
    CParameter* patch = device.getParameter("Multi Part Parameter/Patch");
    CParameter* name = device.getParameter("Single Patch Name/Name");
    EXPECT_TRUE(rig.IdleUntil([&] { return patch->getValue(2) == 5 && Trimmed(name->getDisplayText(2)) == wanted; },
                              kWaitMs))
        << patch->getValue(2) << " '" << name->getDisplayText(2) << "' instead of '" << wanted << "'";
    EXPECT_EQ(0, device.getParameter("Multi Part Parameter/Bank")->getValue(2));

    // Sync information events are counted.
    CParameter* events = device.getParameter("Debug/Sync Events");
    const int before = events->getValue(0);
    rig.Engine().SendSyncEvent();
    rig.Engine().SendSyncEvent();
    EXPECT_TRUE(rig.IdleUntil([&] { return events->getValue(0) == before + 2; }, kWaitMs)) << events->getValue(0);
    EXPECT_EQ(2u, log.Count("Sync Info Event received from DSP"));

    // A mode change is a console line of the synthesizer.
    device.setParameterValue("Global Master/Mode", 0, 1, true);
    EXPECT_TRUE(rig.IdleUntil([&] { return log.Contains("ZNOS: mode 1\r\n"); }, kWaitMs));
}

// A value of the host's MIDI that the controller filter still holds (taken
// on the audio thread, to go out with the next MIDI service) when an edit
// of the same parameter comes from the synthesizer's panel: the edit is the
// newer change, so the host's value is not sent over it, and the model and
// the synthesizer end on the panel's value (before, the filter sent the
// host's value after the synthesizer's own edit, while the model took the
// edit).
TEST_F(RemoteDeviceRigTest, APanelEditIsNotOvertakenByAHostValueTheFilterStillHolds)
{
    remotetest::RemoteDeviceRig rig;
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(rig.RunInitialSync().finished);
    CRemoteDevice& device = rig.Device();
    CParameter* cutoff = device.getParameter("Filter 1/Cutoff");
    ASSERT_NE(nullptr, cutoff);
    auto held = [&] {
        return rig.Engine().WithMemory([](sim::PatchMemory& memory) {
            const auto field = memory.Map().Find(0, 40);
            return field ? int((*memory.Read(sim::PatchMemory::kEditBuffers, 1))[field->recordByte]) : -1;
        });
    };
    const int hostValue = cutoff->getValue(1) == 50 ? 51 : 50;
    const int panelValue = hostValue + 20;
    // Page A, part 2, number 40, as the host's MIDI carries it.
    const std::vector<unsigned char> message {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x6E, 0x01, 40,
                                              static_cast<unsigned char>(hostValue), 0xF7};
    std::thread audio([&] {
        device.EnterAudioThread();
        device.fromHostQueue()->SendMidiEvent(message.data(), message.size(), 0, 2);
        device.LeaveAudioThread();
    });
    audio.join();
    ASSERT_TRUE(rig.Engine().PanelEdit(0, 1, 40, uint8_t(panelValue)));
    EXPECT_TRUE(rig.IdleUntil([&] { return cutoff->getValue(1) == panelValue; }, kWaitMs)) << cutoff->getValue(1);
    rig.IdleUntil([] { return false; }, 200); // the filter's ticks pass
    EXPECT_EQ(panelValue, cutoff->getValue(1)) << "the model";
    EXPECT_EQ(panelValue, held()) << "the synthesizer";
}

} // namespace

namespace {

// The system profile on the rig holds the USB device tree with the
// synthesizer's bus in it.
TEST_F(RemoteDeviceRigTest, TheSystemProfileHoldsTheRigsUsbTree)
{
    ASSERT_TRUE(mRoot.WriteFile("/Users/tester/Desktop/.keep", ""));
    remotetest::RemoteDeviceRig rig;
    ASSERT_TRUE(rig.Ready());
    rig.Device().getParameter("TalvoControl/Help Menu")->setValue(0, 31, true);
    const std::string file = SystemProfile(mRoot);
    const size_t block = file.find("Unfo");
    ASSERT_NE(std::string::npos, block);
    const std::string tree = file.substr(block + 8);
    EXPECT_EQ(0u, tree.find("USB Device Tree\r\n  IOUSBControllerV2\r\n")) << tree.substr(0, 200);
    EXPECT_NE(std::string::npos, tree.find("IOUSBDevice")) << tree.substr(0, 400);
}

} // namespace

namespace {

// Pulls the synthesizer and waits until the model let it go; then plugs it
// in at the same place and waits until the model took it again.
bool Replug(remotetest::RemoteDeviceRig& rig)
{
    CRemoteDevice& device = rig.Device();
    sim::rig::FullStackRig& bus = rig.Rig();
    return bus.Unplug(bus.SynthId()) && rig.IdleUntil([&] { return !device.isHardwareConnected(); }, kWaitMs) &&
           bus.PlugSynthesizer(1) != 0 && rig.IdleUntil([&] { return device.isHardwareConnected(); }, kWaitMs);
}

// Each browser shows again what it showed of the synthesizer's banks when
// the synthesizer comes back: after it was unplugged and plugged again, and
// after the link to it was closed and opened again.
TEST_F(RemoteDeviceRigTest, TheBrowsersShowTheirBanksAgainWhenTheSynthesizerComesBack)
{
    remotetest::RemoteDeviceRig rig;
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(rig.RunInitialSync().finished);
    CRemoteDevice& device = rig.Device();
    const int entries[2] = {rig.DeviceBankEntry(3), rig.DeviceBankEntry(6)};
    ASSERT_GE(entries[0], 0);
    ASSERT_GE(entries[1], 0);
    std::string shown[2];
    for (int browser = 0; browser < 2; ++browser) {
        device.browserBank(browser)->setListIndex(0, entries[browser], true);
        shown[browser] = device.browserBank(browser)->getDisplayText(0);
    }
    ASSERT_NE(shown[0], shown[1]);

    ASSERT_TRUE(Replug(rig));
    for (int browser = 0; browser < 2; ++browser)
        EXPECT_EQ(device.browserBank(browser)->getDisplayText(0), shown[browser]) << "after the replug, " << browser;

    device.closeHardwareInterface();
    ASSERT_TRUE(device.initHardwareInterface());
    ASSERT_TRUE(rig.IdleUntil([&] { return device.isHardwareConnected(); }, kWaitMs));
    for (int browser = 0; browser < 2; ++browser)
        EXPECT_EQ(device.browserBank(browser)->getDisplayText(0), shown[browser]) << "after the reopen, " << browser;
}

// A patch the synthesizer sends for a part makes the patch before it the
// part's revert entry: the "Current Patch" menu hears that the part changed
// (it reads its entries again) and shows that patch's name.
TEST_F(RemoteDeviceRigTest, APatchFromTheSynthesizerRenewsThePartsRevertEntry)
{
    struct Menu : CNotificationListener {
        void CatchSignal(CNotificationCaster*, int part) override { parts.push_back(part); }
        std::vector<int> parts;
    } menu;
    remotetest::RemoteDeviceRig rig;
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(rig.RunInitialSync().finished);
    CRemoteDevice& device = rig.Device();
    constexpr int kPart = 2;
    CParameter* name = device.getParameter("Single Patch Name/Name");
    CParameter* current = device.getParameter("Repository Actions/Current Patch");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(current, nullptr);
    const std::string before = name->getDisplayText(kPart);
    const std::string wanted = Trimmed(rig.EnginePatchName(1, 5));
    ASSERT_NE(Trimmed(before), wanted);
    current->addListener(&menu);

    ASSERT_TRUE(rig.Engine().PanelProgramChange(kPart, 1, 5));
    EXPECT_TRUE(rig.IdleUntil([&] { return Trimmed(name->getDisplayText(kPart)) == wanted; }, kWaitMs));
    current->removeListener(&menu);
    EXPECT_NE(std::find(menu.parts.begin(), menu.parts.end(), kPart), menu.parts.end()) << "the menu was told";
    EXPECT_EQ(current->getDisplayTextForValue(kPart, 0), "Revert to \"" + before.substr(0, 10) + "\"");
}

// Dumps for the synthesizer's banks that the host sends while no synthesizer
// is connected are not kept for it: when the synthesizer comes back, its
// bank never shows them (they would be transmitted as the user's changes),
// its own content stays and the banks mirror it.
TEST_F(RemoteDeviceRigTest, BankDumpsFromWhileNoSynthesizerWasThereAreNotReplayedOverItsContent)
{
    remotetest::RemoteDeviceRig rig;
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(rig.RunInitialSync().finished);
    CRemoteDevice& device = rig.Device();
    const std::string kept = rig.EnginePatchName(1, 7);
    sim::rig::FullStackRig& bus = rig.Rig();
    ASSERT_TRUE(bus.Unplug(bus.SynthId()));
    ASSERT_TRUE(rig.IdleUntil([&] { return !device.isHardwareConnected(); }, kWaitMs));

    std::vector<unsigned char> stale(kInitPatchTemplate, kInitPatchTemplate + kLongDumpLength);
    std::memcpy(&stale[249], "Stale Host", 10);
    ASSERT_TRUE(CMidiMessage::changeTarget(stale.data(), stale.size(), 1, 7));
    for (int n = 0; n < 5000; ++n)
        device.processMidiEvent(stale.data(), stale.size(), 0, true, 2);

    ASSERT_NE(bus.PlugSynthesizer(1), 0u);
    ASSERT_TRUE(rig.IdleUntil([&] { return device.isHardwareConnected(); }, kWaitMs));
    bool staleShown = false;
    const auto watchSlot = [&] {
        const CSinglePatchNode* slot = device.repository()->getPatchByProgram(1, 7);
        staleShown = staleShown || (slot && slot->getName().rfind("Stale Host", 0) == 0);
    };
    ASSERT_TRUE(rig.IdleUntil(
        [&] {
            watchSlot();
            return !device.isInitialSyncActive();
        },
        120'000));
    rig.IdleUntil(
        [&] {
            watchSlot();
            return false;
        },
        3000);
    EXPECT_FALSE(staleShown) << "a dump from while no synthesizer was there reached its bank";
    EXPECT_EQ(rig.EnginePatchName(1, 7), kept) << "the synthesizer's patch was overwritten";
    std::string mismatch;
    EXPECT_TRUE(rig.BanksEqualEngine(&mismatch)) << mismatch;
}

} // namespace

namespace {

using arrivalorder::kCutoff;

// The part's cutoff in the model, as the host reads it through its slot
// (the default automation: slot 0), in a saved state, and on the
// synthesizer (its edit buffer).
struct CutoffEverywhere {
    int model, host, saved, synthesizer;
    bool operator==(const CutoffEverywhere&) const = default;
};
CutoffEverywhere CutoffOf(remotetest::RemoteDeviceRig& rig)
{
    CRemoteDevice& device = rig.Device();
    CParameterInstance* cutoff = device.getParameterInstance(kCutoff.path, arrivalorder::kPart);
    void* data = nullptr;
    const long size = device.getChunk(&data);
    const arrivalorder::Bytes saved(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
    return {cutoff->getValue(), cutoff->normalizedToValue(device.getAutomationValue(cutoff->getAutomationIndex())),
            arrivalorder::ValueIn(saved, kCutoff), EngineParameter(rig, 0, arrivalorder::kPart, kCutoff.number)};
}
std::ostream& operator<<(std::ostream& out, const CutoffEverywhere& c)
{
    return out << "model " << c.model << ", host " << c.host << ", saved " << c.saved << ", synthesizer "
               << c.synthesizer;
}

// A program change of the first part (on the synthesizer's panel, or in
// the host's MIDI), and as soon as the model took it a change of the new
// patch's cutoff (the panel's knob, the host's automation, or a loaded
// state); 150 ms later the edit buffer's request finds the patch in the
// bank cache. The cutoff change came last: the model, what the host reads,
// a saved state and the synthesizer end on it (before, the cached patch
// was taken as a new arrival and sent to the synthesizer's edit buffer:
// all four ended on the patch's own cutoff).
TEST_F(RemoteDeviceRigTest, AChangeJustAfterAProgramChangeOutlivesItsEditBuffer)
{
    enum class ProgramChange { kPanel, kHostMidi };
    enum class Then { kPanelKnob, kHostAutomation, kLoad };
    struct Case {
        const char* what;
        ProgramChange programChange;
        Then then;
    };
    const Case cases[] = {
        {"the panel's program change, then its knob", ProgramChange::kPanel, Then::kPanelKnob},
        {"the panel's program change, then the host's automation", ProgramChange::kPanel, Then::kHostAutomation},
        {"the host's program change, then the panel's knob", ProgramChange::kHostMidi, Then::kPanelKnob},
        {"the host's program change, then its automation", ProgramChange::kHostMidi, Then::kHostAutomation},
        {"the panel's program change, then a loaded state", ProgramChange::kPanel, Then::kLoad},
    };
    remotetest::RemoteDeviceRig rig;
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(rig.RunInitialSync().finished);
    CRemoteDevice& device = rig.Device();
    constexpr int kPart = arrivalorder::kPart;
    constexpr int kBank = 1; // RAM A, its cache seeded
    CParameter* patch = device.getParameter("Multi Part Parameter/Patch");
    CParameterInstance* cutoff = device.getParameterInstance(kCutoff.path, kPart);
    int program = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++program;
        const int patchCutoff = rig.Engine().WithMemory([&](sim::PatchMemory& memory) {
            const auto field = memory.Map().Find(0, kCutoff.number);
            return field ? int((*memory.Read(kBank, program))[field->recordByte]) : -1;
        });
        ASSERT_GE(patchCutoff, 0);
        const int value = patchCutoff == 59 ? 60 : 59;
        if (c.programChange == ProgramChange::kPanel) {
            ASSERT_TRUE(rig.Engine().PanelProgramChange(kPart, kBank, program));
        } else {
            for (const arrivalorder::Bytes& message : arrivalorder::ProgramChange(kBank, program))
                device.fromHostQueue()->SendMidiEvent(message.data(), message.size(), 0, 2);
        }
        ASSERT_TRUE(rig.IdleUntil([&] { return patch->getValue(kPart) == program; }, kWaitMs));
        switch (c.then) {
        case Then::kPanelKnob:
            ASSERT_TRUE(rig.Engine().PanelEdit(0, kPart, kCutoff.number, uint8_t(value)));
            break;
        case Then::kHostAutomation:
            device.setAutomationValue(cutoff->getAutomationIndex(), cutoff->valueToNormalized(value));
            break;
        case Then::kLoad: {
            void* data = nullptr;
            const long size = device.getChunk(&data);
            const arrivalorder::Bytes state = arrivalorder::WithValues(
                arrivalorder::Bytes(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size),
                {{&kCutoff, value}});
            ASSERT_EQ(long(state.size()), device.setChunk(state.data(), long(state.size())));
            break;
        }
        }
        // The request 150 ms after the program change, its answer, and
        // what the synthesizer is owed after it.
        (void)rig.IdleUntil([] { return false; }, 400);
        EXPECT_EQ((CutoffEverywhere {value, value, value, value}), CutoffOf(rig)) << "the patch's own: " << patchCutoff;
    }
}

} // namespace

namespace {

// A patch dump the synthesizer sends for the first part's edit buffer is
// cut on the wire: the driver's ring towards the link is full (the model
// has not read it meanwhile) and drops the dump's last packets. The ring
// read again, the synthesizer's panel sends a parameter message of the
// second part. The cut dump is dropped (in the log), the parameter message
// is decoded whole, and the first part keeps its patch (before, the
// message was appended to the cut dump and lost with it, and where the two
// added up to a dump's 524 bytes they passed for the part's patch and were
// decoded into it).
TEST_F(RemoteDeviceRigTest, ASysExCutOnTheWireSwallowsNothingAfterIt)
{
    using arrivalorder::kCutoff;
    struct Case {
        const char* what;
        size_t kept; // packets of the dump the ring takes
    };
    const Case cases[] = {
        {"the two as long as a patch dump", 171}, // 513 bytes of the dump, and the message's 11
        {"the two of no known length", 100},
    };
    remotetest::RemoteDeviceRig rig;
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(rig.RunInitialSync().finished);
    CRemoteDevice& device = rig.Device();
    platform::coremidi::MidiDriver& midi = *rig.Rig().Midi();
    platform::coremidi::RingHeader* ring = midi.FromDriverRing(midi.Slot(0)->key);
    ASSERT_NE(nullptr, ring);
    sim::MidiPort& engine = rig.Rig().Synth().EngineMidi();
    constexpr int kDumpPart = 0;
    constexpr int kEditPart = 1;
    CParameter* name = device.getParameter("Single Patch Name/Name");
    CParameter* cutoff = device.getParameter(kCutoff.path);
    const auto other = rig.Engine().WithMemory([](sim::PatchMemory& memory) { return memory.Read(2, 7); });
    ASSERT_TRUE(other.has_value());
    const std::vector<uint8_t> dump = sim::sysex::SingleDump(*other, 0, kDumpPart);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)rig.IdleUntil([] { return false; }, 30); // what waits is read
        const std::string before = name->getDisplayText(kDumpPart);
        const uint32_t used = (ring->writeIndex + ring->capacity - ring->readIndex) % ring->capacity;
        const uint32_t room = ring->capacity - 1 - used;
        ASSERT_GT(room, c.kept);
        // Active sensing fills the ring up to the dump's kept packets.
        const std::vector<sim::MidiPacket> filler(room - c.kept, sim::MidiPacket {0x0F, 0xFE, 0, 0});
        platform::log::Capture log;
        engine.SendPackets(filler);
        engine.Send(0, dump);
        ASSERT_TRUE(rig.Rig().RunUntil([&] { return engine.Queued() == 0; }, kWaitMs));
        rig.Rig().Run(20); // the last transfers' packets into the ring
        ASSERT_TRUE(log.Contains("ring of")) << "the driver dropped the dump's end";
        (void)rig.IdleUntil([] { return false; }, 30); // the ring read
        const int value = cutoff->getValue(kEditPart) == 70 ? 71 : 70;
        ASSERT_TRUE(rig.Engine().PanelEdit(0, kEditPart, kCutoff.number, uint8_t(value)));
        EXPECT_TRUE(rig.IdleUntil([&] { return cutoff->getValue(kEditPart) == value; }, 500))
            << "the parameter message after the cut dump";
        EXPECT_EQ(before, name->getDisplayText(kDumpPart)) << "the part keeps its patch";
        EXPECT_TRUE(log.Contains("a SysEx on cable 0 dropped, its end lost")) << log.Text();
    }
}

} // namespace

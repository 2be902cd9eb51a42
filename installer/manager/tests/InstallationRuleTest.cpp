// The installation's rule (CFirmwareUpdateManager.h), checked as generated
// sequences through the manager and its update threads on simulated
// synthesizers: packages whole, cut, damaged or with a bank's pair partner
// missing; one or two synthesizers, in update mode or normal operation; and
// one event: at a random command of the update a cancel, a power cut, the
// cable pulled (and plugged in again at once, or not until the end); in a
// chosen state of the manager (claim, wait, switch, restart wait, updates,
// end) a synthesizer pulled out, pulled and plugged in again, or swapped for
// another one plugged into its port; or the writes of a chosen bank refused
// until the installation ends. Throughout, at every point where the threads
// all wait, another program's registry asks for the synthesizers.
// Each run is checked against a reference of what each synthesizer holds and
// what the user was told, and against the rule's invariants: success only
// with every claimed synthesizer holding the whole package, the manager
// ending only after its threads (nothing written after its end), the claim
// held from the manager's first step to its end and given up then, no
// command that changes anything sent to a synthesizer that was not claimed,
// no synthesizer whose completion mark is erased started into normal
// operation, the progress never past its total. Every synthesizer not
// updated is then updated by a second installation (a cancel or a failure
// leaves a synthesizer the next installation can update).
//
// The update threads run in turn (the overridable launch), so each sequence
// has one outcome; the events of a state come at the first point, from that
// state on, where every thread waits on the clock (AtAQuietPoint), so they
// come the same way in every run. The packages are the smallest the reader allows (one or two
// firmware banks): a sequence costs about a second under AddressSanitizer.
// TALVO_INSTALLATION_SEQUENCES sets how many run (default 10, the
// ThreadSanitizer build 3), TALVO_INSTALLATION_SEED the first seed; a failure
// names its seed and sequence (TALVO_INSTALLATION_FIRST=n with
// TALVO_INSTALLATION_SEED=seed - n runs that one again). The first nine
// sequences have each event once, the tenth a package that is not read
// whole.
#include "installer/manager/tests/UpdateManagerFixture.h"

#include "drivers/common/SynthesizerVendorCodes.h"
#include "installer/update/FirmwareUpdateThread.h"
#include "installer/update/testing/InterceptedVendor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

using namespace installer;
using namespace installer::test;
using namespace talvo::test;
using namespace talvo::vendor;

namespace {

// The manager with its update threads run one after the other.
class TurnsManager : public CFirmwareUpdateManager {
public:
    using CFirmwareUpdateManager::CFirmwareUpdateManager;

protected:
    void LaunchThreads() override
    {
        for (FirmwareUpdateThread* thread : mUpdateThreads) {
            thread->Start(true);
            thread->Wait();
        }
    }
};

enum class Package { Whole, PartnerMissing, Cut, Damaged };
enum class Event { None, Cancel, PowerCut, CablePulled, Replugged, Swapped, Left, Returned, WriteRefused };

const char* Name(Package p)
{
    const char* names[] = {"whole", "partner missing", "cut", "damaged"};
    return names[int(p)];
}
const char* Name(Event e)
{
    const char* names[] = {"none",   "cancel", "power cut",          "cable pulled",        "replugged",
                           "swapped", "left",   "pulled and returned", "writes refused on bank"};
    return names[int(e)];
}

// A boot-loader command of an update, by its code, its argument (a write's
// bank, an erase's pair number) and which of them it is.
struct Phase {
    uint8_t code;
    int argument;
    int nth;
};

bool InAState(Event e);

struct Sequence {
    Package package = Package::Whole;
    int devices = 1;
    bool inUpdateMode[2] = {true, true};
    bool current[2] = {false, false}; // holds the release the whole package carries
    Event event = Event::None;
    int target = 0;  // the device the event concerns
    Phase phase{};   // when it comes, for the events during the update
    int state = 0;   // the manager's state it comes in, for the events of a state
    int bank = 0;    // the bank whose writes are refused
    bool newcomerInUpdateMode = false; // the synthesizer swapped in

    std::string Describe() const
    {
        std::ostringstream out;
        out << Name(package) << " package, " << devices << " synthesizer(s) (";
        for (int i = 0; i < devices; ++i)
            out << (i ? ", " : "") << (inUpdateMode[i] ? "update" : "normal") << (current[i] ? " current" : "");
        out << "), " << Name(event) << " at device " << target;
        if (InAState(event))
            out << " in state " << state << (event == Event::Swapped && newcomerInUpdateMode ? " (newcomer in update mode)" : "");
        else if (event == Event::WriteRefused)
            out << " " << bank;
        else
            out << " command '" << char(phase.code) << "' " << phase.argument << " #" << phase.nth;
        return out.str();
    }
};

bool InAState(Event e) { return e == Event::Swapped || e == Event::Left || e == Event::Returned; }
bool Written(Package p) { return p == Package::Whole || p == Package::PartnerMissing; }
// Whether a synthesizer is written with the package (one that holds the
// release is up to date with the whole package and only restarted).
bool Updated(const Sequence& s, int device) { return Written(s.package) && !(s.current[device] && s.package == Package::Whole); }

// What a cancel at a command leaves on the synthesizer being updated: it
// stops at the next safe point, with the firmware pair finished if it was
// being written, and with the mark written if its erase had begun.
struct CancelLeaves {
    bool pairNew;
    bool marked;
};
CancelLeaves AfterACancelAt(const Phase& phase)
{
    const bool beforeThePair = (phase.code == kCmdErase && phase.argument == 190 - 128 && phase.nth == 1) ||
                               (phase.code == kCmdErase && phase.argument == 254 - 128) ||
                               (phase.code == kCmdWriteFlash && phase.argument == 255);
    const bool atTheMark = (phase.code == kCmdErase && phase.argument == 190 - 128 && phase.nth == 2) ||
                           (phase.code == kCmdWriteFlash && phase.argument == 191);
    return {!beforeThePair, atTheMark};
}

// A command of an update with the package: the erases and the writes of the
// information copy, the firmware pair (bank 129 is copy A alone without its
// image: its last three blocks) and the mark.
Phase RandomPhase(std::mt19937& random, Package package)
{
    // Without its image, bank 129 is copy A alone: its blocks that are not
    // erased (the block holding the name stays erased on a device without one).
    const int bank129Blocks = package == Package::PartnerMissing ? 2 : 1024;
    const Phase phases[] = {
        {kCmdErase, 190 - 128, 1}, {kCmdErase, 254 - 128, 1}, {kCmdWriteFlash, 255, 1}, {kCmdErase, 0, 1},
        {kCmdWriteFlash, 128, 1},  {kCmdWriteFlash, 128, 0},  {kCmdWriteFlash, 129, 1}, {kCmdWriteFlash, 129, 0},
        {kCmdErase, 190 - 128, 2}, {kCmdWriteFlash, 191, 1},
    };
    Phase phase = phases[std::uniform_int_distribution<size_t>(0, std::size(phases) - 1)(random)];
    if (phase.nth == 0) // a block inside the bank, up to its last
        phase.nth = std::uniform_int_distribution<int>(2, phase.argument == 129 ? bank129Blocks : 1024)(random);
    return phase;
}

constexpr int kEvents = 9;
// The states an event of a state comes in: the claim (the registry's first
// look at the devices; the first scan follows in the next tick, which comes at
// once), the wait for the devices, the switch into update mode, the wait for
// the restarts, the updates, the end.
constexpr int kEventStates[] = {1, 3, 4, 5, 6, 8};
// The banks whose writes are refused: copy B of the information block, the
// firmware pair (bank 129 with copy A), the completion mark.
constexpr int kRefusedBanks[] = {255, 128, 129, 191};

// Sequence n: the first kEvents have each event once, with a package that is
// written (the first, without an event, with two synthesizers restarted from
// normal operation, one holding the release already); the next one a package
// that is not; then everything at random.
Sequence RandomSequence(int n, std::mt19937& random)
{
    Sequence s;
    auto pick = [&](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    const Package packages[] = {Package::Whole, Package::PartnerMissing, Package::Cut, Package::Damaged};
    if (n < kEvents)
        s.package = packages[pick(2)];
    else if (n == kEvents)
        s.package = packages[2 + pick(2)];
    else
        s.package = packages[pick(int(std::size(packages)))];
    s.devices = 1 + pick(2);
    for (bool& mode : s.inUpdateMode)
        mode = pick(2) == 0;
    for (bool& current : s.current)
        current = pick(4) == 0;
    s.event = Event(n < kEvents ? n : pick(kEvents));
    s.target = pick(s.devices);
    if (n == 0) { // without an event: two synthesizers restarted together, one holding the release already
        s.package = Package::Whole;
        s.devices = 2;
        s.current[0] = true;
        s.current[1] = false;
        s.inUpdateMode[0] = s.inUpdateMode[1] = false;
    }
    s.state = kEventStates[pick(int(std::size(kEventStates)))];
    if (n < kEvents && s.event == Event::Swapped) // another one at a port whose synthesizer is to be restarted
        s.state = 4;
    if (n < kEvents && s.event == Event::Left) // pulled out while it restarts
        s.state = 5;
    s.bank = kRefusedBanks[pick(int(std::size(kRefusedBanks)))];
    s.newcomerInUpdateMode = pick(2) == 0;
    if (InAState(s.event) && (s.state == 5 || (n < kEvents && s.state == 4)))
        s.inUpdateMode[s.target] = false; // it is to be restarted when the event comes
    if (s.event != Event::None)
        s.current[s.target] = false; // its update is what the event comes in
    s.phase = RandomPhase(random, s.package);
    return s;
}

// The firmware header bank of the package: the one without bank 129 carries
// a version of its own, so that the whole package updates a device that
// holds it.
std::string Bank128(bool partnerMissing)
{
    return partnerMissing ? FirmwareHeaderBank(ReleasePackage::kBuild[0] + 1, "ZNOS 1.1.1")
                          : ReleasePackage::ReleaseBank(0, 128);
}

std::string PackageBytes(const Sequence& s, std::mt19937& random)
{
    const std::string whole = ReleasePackage::Bytes(2, 0, 0); // F000, F001 (and S128, S129)
    switch (s.package) {
    case Package::Whole: return whole;
    case Package::PartnerMissing: {
        ProductImageBuilder image;
        image.AddBank('F', 0, Bank128(true), BankForm::Records);
        return FirmwarePackageBuilder().AddEntry("tzn.bin", image.Bytes()).Bytes();
    }
    case Package::Cut: return whole.substr(0, std::uniform_int_distribution<size_t>(1, whole.size() - 1)(random));
    case Package::Damaged: {
        ProductImageBuilder image;
        image.AddBank('F', 0, ReleasePackage::ReleaseBank(0, 128), BankForm::Records)
            .AddBank('F', 1, ReleasePackage::ReleaseBank(0, 129), BankForm::Records)
            .AddChunk("S300", std::string(35840, '\x11'));
        return FirmwarePackageBuilder().AddEntry("tzn.bin", image.Bytes()).Bytes();
    }
    }
    return whole;
}

class InstallationRule : public CFirmwareUpdateManagerTest {
protected:
    int FurtherBanks() const override { return 0; }

    static int Count(const char* name, int fallback)
    {
        const char* value = std::getenv(name);
        return value && *value ? std::atoi(value) : fallback;
    }

    size_t FlashCommands(platform::usb::DeviceId id) const
    {
        return Commands(id, kCmdErase) + Commands(id, kCmdWriteFlash);
    }
    // Erases and writes sent to any device (a restart gives a device a new
    // id on the bus).
    size_t AllFlashCommands() const
    {
        const std::vector<platform::usb::CapturedTransfer> captured = bus.Captured();
        return size_t(std::count_if(captured.begin(), captured.end(), [](const platform::usb::CapturedTransfer& t) {
            return t.setup.bmRequestType == kOutRequestType && t.setup.wIndex == kBootCommand && !t.data.empty() &&
                   (t.data[0] == kCmdErase || t.data[0] == kCmdWriteFlash);
        }));
    }
    // Requests that change a synthesizer: the restart into update mode, and
    // every boot-loader command but the reads (a block, the revision, a
    // bank's CRC).
    size_t ChangingCommands(platform::usb::DeviceId id) const
    {
        const std::vector<platform::usb::CapturedTransfer> captured = bus.Captured();
        return size_t(std::count_if(captured.begin(), captured.end(), [&](const platform::usb::CapturedTransfer& t) {
            if (t.device != id || t.setup.bmRequestType != kOutRequestType)
                return false;
            if (t.setup.wIndex == kRestartToBootLoader)
                return true;
            return t.setup.wIndex == kBootCommand && !t.data.empty() && t.data[0] != kCmdRead &&
                   t.data[0] != kCmdRevision && t.data[0] != kCmdBankCrc;
        }));
    }
    // The device in a root port now.
    platform::usb::DeviceId DeviceAt(uint8_t port) const
    {
        for (platform::usb::DeviceId id : bus.Devices()) {
            const auto info = bus.Info(id);
            if (info && !info->isHub && info->port == port && (info->parent == 0 || info->parent == bus.RootHub()))
                return id;
        }
        return 0;
    }

    // What a synthesizer holds of the firmware pair and the mark, against
    // what it held before.
    enum class Holds { Old, New, Other };
    struct Before {
        std::vector<uint8_t> bank128, bank129;
    };
    static std::vector<uint8_t> Head(const std::vector<uint8_t>& bank) // without copy A's place
    {
        return {bank.begin(), bank.begin() + sim::flashlayout::kInfoBlockOffset};
    }
    // The pair 128/129 is the old one or the new one as a whole.
    bool PairWhole(const Device& d, const Before& before, bool partnerMissing) const
    {
        const std::vector<uint8_t> b128 = Flash(d, 128), b129 = Flash(d, 129);
        const std::vector<uint8_t> new129 =
            partnerMissing ? std::vector<uint8_t>(32768, 0xFF) : Bytes(ReleasePackage::ReleaseBank(0, 129));
        const bool isNew = b128 == Bytes(Bank128(partnerMissing)) && Head(b129) == Head(new129);
        const bool isOld = b128 == before.bank128 && b129 == before.bank129;
        return isNew || isOld;
    }
    Holds WhatItHolds(const Device& d, const Before& before, bool partnerMissing) const
    {
        const std::vector<uint8_t> b128 = Flash(d, 128), b129 = Flash(d, 129), b255 = Flash(d, 255);
        const bool marked = Flash(d, 191)[0] == 0;
        const bool copyA = std::equal(b129.begin() + sim::flashlayout::kInfoBlockOffset, b129.end(),
                                      b255.begin() + sim::flashlayout::kInfoBlockOffset);
        if (marked && b128 == Bytes(Bank128(partnerMissing)) && copyA && PairWhole(d, before, partnerMissing))
            return Holds::New;
        if (marked && b128 == before.bank128 && b129 == before.bank129)
            return Holds::Old;
        return Holds::Other;
    }

    void RunSequence(const Sequence& s, std::mt19937& random);
};

void InstallationRule::RunSequence(const Sequence& s, std::mt19937& random)
{
    ASSERT_TRUE(root.WriteFile(kCommon + "firmware.bin", PackageBytes(s, random)));
    SecondClaimant claimant; // made before the manager starts
    const bool partnerMissing = s.package == Package::PartnerMissing;
    std::vector<Device*> plugged;
    std::vector<Before> before;
    for (int i = 0; i < s.devices; ++i) {
        Device::Options options;
        options.bootLoader = s.inUpdateMode[i];
        options.content.info.serial = "DR00000000" + std::to_string(i + 1);
        if (s.current[i]) {
            options.content.build = ReleasePackage::kBuild[0];
            options.content.version = ReleasePackage::kVersion[0];
        }
        plugged.push_back(&devices.emplace_back(bus, uint8_t(i + 1), options));
        ASSERT_NE(plugged.back()->id, 0u);
        before.push_back({Flash(*plugged.back(), 128), Flash(*plugged.back(), 129)});
    }
    Device& target = *plugged[size_t(s.target)];
    const uint8_t targetPort = uint8_t(s.target + 1);

    // The event's seam: the target's boot-loader commands counted as they come.
    auto seen = std::make_shared<int>(0);
    const auto atThePhase = [phase = s.phase, seen](std::span<const uint8_t> command) {
        return command.size() >= 2 && command[0] == phase.code && command[1] == phase.argument &&
               ++*seen == phase.nth;
    };
    if (s.event == Event::Cancel)
        Intercept(*target.synth, target.vendor,
                  [this, atThePhase](const platform::usb::SetupPacket& setup, std::span<uint8_t> data) {
                      if (setup.wIndex == kBootCommand && setup.bmRequestType == kOutRequestType && atThePhase(data))
                          manager->UserWishesToCancel();
                      return std::optional<platform::usb::ControlReply>();
                  });
    auto refused = std::make_shared<int>(0);
    if (s.event == Event::WriteRefused)
        Intercept(*target.synth, target.vendor,
                  [bank = s.bank, refused](const platform::usb::SetupPacket& setup, std::span<uint8_t> data) {
                      const auto reply = Refuse(kCmdWriteFlash, bank)(setup, data);
                      *refused += reply ? 1 : 0;
                      return reply;
                  });
    const bool cut = s.event == Event::PowerCut || s.event == Event::CablePulled || s.event == Event::Replugged;
    if (cut)
        target.vendor->CutWhen(atThePhase, s.event == Event::PowerCut);

    manager = std::make_unique<TurnsManager>(true);
    ASSERT_TRUE(manager->Start(true));
    bool pulled = false, asked = false, stateEventCame = false;
    int eventState = 0; // the state the event of a state came in
    Device* newcomer = nullptr;
    size_t commandsAtTheEnd = SIZE_MAX;
    uint64_t pastTotal = 0;
    uint64_t lastQuietPoint = UINT64_MAX;
    bool claimed = false; // the manager claimed the synthesizers
    std::vector<int> claimedByTheOther; // the manager's states where the other program got them
    RunUntil([&] {
        const CFirmwareUpdateManager::Progress p = manager->GetProgress();
        pastTotal = std::max(pastTotal, p.step > p.total ? p.step - p.total : 0);
        if (!pulled && cut && target.vendor->CutTripped()) {
            pulled = bus.Unplug(DeviceAt(targetPort));
            if (s.event == Event::Replugged)
                target.id = bus.Plug(target.synth, bus.RootHub(), targetPort);
        }
        if (AtAQuietPoint() && platform::clock::Now() != lastQuietPoint && !manager->IsTerminated()) {
            lastQuietPoint = platform::clock::Now();
            const int state = manager->GetState();
            // From its claim to its end, the manager holds the synthesizers.
            claimed = claimed || (state >= 2 && state <= 8) || state == 10;
            if (claimed && claimant.Claims())
                claimedByTheOther.push_back(state);
            // A state without a point where the threads wait (the switch when
            // every synthesizer is in update mode already) passes the event on
            // to the next such point.
            if (InAState(s.event) && !stateEventCame && state >= s.state && state <= 8 &&
                (s.state != 5 || target.vendor->Mode() == sim::DeviceMode::BootLoader)) {
                stateEventCame = true;
                eventState = state;
                pulled = bus.Unplug(DeviceAt(targetPort));
                if (s.event == Event::Returned)
                    target.id = bus.Plug(target.synth, bus.RootHub(), targetPort);
                if (s.event == Event::Swapped)
                    newcomer = &Plug(targetPort, s.newcomerInUpdateMode, "DR000000009");
            }
        }
        // The user answers the connect question with Cancel; the in-use one
        // (never asked: no other program holds the synthesizers) too.
        if (!asked && (p.status == CFirmwareUpdateManager::kStatusAskUser ||
                       p.status == CFirmwareUpdateManager::kStatusDeviceOccupied)) {
            asked = true;
            EXPECT_NE(p.status, CFirmwareUpdateManager::kStatusDeviceOccupied) << "the manager found its claim taken";
            manager->UserWishesToCancel();
        }
        if (commandsAtTheEnd == SIZE_MAX && manager->IsTerminated())
            commandsAtTheEnd = AllFlashCommands();
        return false;
    });
    ASSERT_TRUE(manager->IsTerminated()) << "state " << manager->GetState() << ", status " << manager->GetCurrentStatus();
    bool came = *seen >= s.phase.nth;
    if (InAState(s.event))
        came = stateEventCame;
    if (s.event == Event::WriteRefused)
        came = *refused > 0;
    if (Written(s.package) && s.event != Event::None) {
        EXPECT_TRUE(came) << "the event never came";
    }

    // The rule's invariants.
    EXPECT_EQ(AllFlashCommands(), commandsAtTheEnd) << "written after the manager ended";
    EXPECT_EQ(pastTotal, 0u) << "progress past its total";
    EXPECT_TRUE(claimedByTheOther.empty()) << "another program got the synthesizers in state " << claimedByTheOther[0];
    EXPECT_TRUE(claimant.Claims()) << "the claim was not given up at the end";
    // A synthesizer swapped in after the scan was not claimed: nothing that
    // changes it is sent to it (what identifies it may be read).
    if (newcomer && eventState >= 3) {
        EXPECT_EQ(ChangingCommands(newcomer->id), 0u) << "the newcomer was sent commands";
    }
    bus.Step(5); // a restart asked for at the end is made
    const bool targetOffTheBus = pulled && s.event != Event::Replugged && s.event != Event::Returned;
    for (size_t i = 0; i < plugged.size(); ++i) {
        const bool away = (int(i) == s.target && targetOffTheBus) || !plugged[i]->vendor->Powered();
        if (!away && Flash(*plugged[i], 191)[0] != 0) {
            EXPECT_EQ(plugged[i]->vendor->Mode(), sim::DeviceMode::BootLoader)
                << plugged[i]->content.info.serial << ": started with its completion mark erased";
        }
    }

    // The reference: what the user was told, and what each synthesizer holds.
    const bool okay = manager->AllUpdatesOkay();
    const int32_t status = manager->GetCurrentStatus();
    // The target left before anything was written to it (or before it was
    // even claimed), or another one took its place.
    const bool targetLeftUnwritten = came && (s.event == Event::Swapped || s.event == Event::Left) && eventState <= 5;
    if (!Written(s.package)) {
        EXPECT_FALSE(okay);
        EXPECT_EQ(status, CFirmwareUpdateManager::kStatusError);
        for (const Device* d : plugged)
            EXPECT_EQ(ChangingCommands(d->id), 0u);
    } else if (s.event == Event::None) {
        EXPECT_TRUE(okay);
        EXPECT_EQ(status, CFirmwareUpdateManager::kStatusFinished);
    } else if (s.event == Event::WriteRefused) {
        EXPECT_FALSE(okay);
        EXPECT_EQ(status, CFirmwareUpdateManager::kStatusFinished);
        EXPECT_EQ(Flash(target, 191)[0], 0xFF) << "a failed update marked complete";
    } else if (!InAState(s.event)) {
        EXPECT_FALSE(okay);
        EXPECT_EQ(status, cut ? CFirmwareUpdateManager::kStatusFinished : CFirmwareUpdateManager::kStatusCancelled);
    } else if (targetLeftUnwritten && eventState >= 3) {
        EXPECT_FALSE(okay) << "a claimed synthesizer left, and the installation reported success";
    }
    if (newcomer && eventState <= 2 && okay) { // there at the first scan: claimed and updated like any
        EXPECT_EQ(WhatItHolds(*newcomer, {Flash(*newcomer, 128), Flash(*newcomer, 129)}, partnerMissing), Holds::New);
    }
    for (size_t i = 0; i < plugged.size(); ++i) {
        SCOPED_TRACE(plugged[i]->content.info.serial);
        const Holds holds = WhatItHolds(*plugged[i], before[i], partnerMissing);
        const bool isTarget = int(i) == s.target;
        if (okay && !(isTarget && targetLeftUnwritten)) {
            EXPECT_EQ(holds, Updated(s, int(i)) ? Holds::New : Holds::Old);
        }
        if (!Updated(s, int(i)) || (isTarget && targetLeftUnwritten)) {
            EXPECT_EQ(holds, Holds::Old);
        }
        if (s.event == Event::Cancel) { // stopped at a safe point
            EXPECT_TRUE(PairWhole(*plugged[i], before[i], partnerMissing));
        }
        if (s.event == Event::Cancel && Written(s.package) && isTarget) {
            const CancelLeaves leaves = AfterACancelAt(s.phase);
            EXPECT_EQ(Flash(*plugged[i], 128) != before[i].bank128, leaves.pairNew);
            EXPECT_EQ(Flash(*plugged[i], 191)[0] == 0, leaves.marked);
        }
    }
    manager.reset();

    // Back as the user finds them: switched on again, plugged in again. Each
    // is whole (the new image or the old one), or has its mark erased, so
    // that it starts in its boot loader and waits for the next installation.
    if (s.event == Event::PowerCut)
        target.vendor->PowerUp(*target.synth);
    if (newcomer)
        bus.Unplug(DeviceAt(targetPort)); // in the target's port, restarted or not
    if (targetOffTheBus)
        target.id = bus.Plug(target.synth, bus.RootHub(), targetPort);
    target.synth->SetVendorHandler(target.vendor);
    target.vendor->CutWhen(nullptr, false); // a cut that never came stays out of the next installation
    bus.Step(5);
    // What an installation of the whole package leaves: the new image, or the
    // release a synthesizer held already.
    const auto installed = [&](size_t i, bool partner) {
        const Holds holds = WhatItHolds(*plugged[i], before[i], partner);
        return holds == Holds::New || (s.current[i] && holds == Holds::Old);
    };
    bool allInstalled = Written(s.package);
    for (size_t i = 0; i < plugged.size(); ++i) {
        const Holds holds = WhatItHolds(*plugged[i], before[i], partnerMissing);
        EXPECT_TRUE(holds != Holds::Other || Flash(*plugged[i], 191)[0] == 0xFF) << plugged[i]->content.info.serial;
        allInstalled = allInstalled && !partnerMissing && installed(i, false);
    }
    if (allInstalled)
        return;

    // The next installation updates every one of them.
    ASSERT_TRUE(root.WriteFile(kCommon + "firmware.bin", ReleasePackage::Bytes(2, 0, 0)));
    manager = std::make_unique<TurnsManager>(true);
    ASSERT_TRUE(manager->Start(true));
    const bool ended = RunToTheEnd();
    ASSERT_TRUE(ended) << "the next installation: state " << manager->GetState() << ", status "
                                << manager->GetCurrentStatus();
    EXPECT_TRUE(manager->AllUpdatesOkay()) << "the next installation";
    for (size_t i = 0; i < plugged.size(); ++i)
        EXPECT_TRUE(installed(i, false)) << plugged[i]->content.info.serial;
    manager.reset();
}

TEST_F(InstallationRule, HoldsOverGeneratedSequences)
{
#ifndef TALVO_INSTALLATION_SEQUENCES_DEFAULT
#define TALVO_INSTALLATION_SEQUENCES_DEFAULT 10
#endif
    const int sequences = Count("TALVO_INSTALLATION_SEQUENCES", TALVO_INSTALLATION_SEQUENCES_DEFAULT);
    const unsigned seed = unsigned(Count("TALVO_INSTALLATION_SEED", 112));
    const int first = Count("TALVO_INSTALLATION_FIRST", 0);
    for (int n = first; n < first + sequences; ++n) {
        std::mt19937 random(seed + unsigned(n));
        const Sequence s = RandomSequence(n, random);
        SCOPED_TRACE("seed " + std::to_string(seed + unsigned(n)) + ": " + s.Describe());
        RunSequence(s, random);
        if (manager) { // a sequence that failed with its manager still running
            manager->UserWishesToCancel();
            RunToTheEnd();
            manager.reset();
        }
        for (uint8_t port = 1; port <= 2; ++port)
            bus.Unplug(DeviceAt(port)); // restarted devices have new ids
        devices.clear();
        bus.ClearCapture();
        if (HasFatalFailure())
            return;
    }
}

} // namespace

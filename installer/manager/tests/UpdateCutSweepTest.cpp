// Power cut, and separately the cable pulled, at every phase of an update
// from the installer pane (its manager and update thread): every erase, each
// bank pair half written, the information copy, the completion mark. After
// each cut the update never reads as success, the synthesizer comes back in
// its boot loader or running a whole image, a second update succeeds, and
// switched off and on it runs the new firmware.
//
// The package is the smallest that has every phase (F000, F001, ROM bank A,
// S128, S129): a row costs 1 to 3 s of CPU under AddressSanitizer. The
// optimised and AddressSanitizer builds run the whole table
// (TALVO_CUT_SWEEP_WHOLE); the ThreadSanitizer build the rows marked for it.
#include "installer/manager/tests/UpdateManagerFixture.h"
#include "drivers/common/SynthesizerVendorCodes.h"
#include "sim/talvo/testing/CutSweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

using namespace installer::test;
using namespace talvo::vendor;

namespace {

using sim::cutsweep::Kind;
using sim::cutsweep::Sanitizer;

// The occurrence-th boot-loader command with this code and bank (erase: the
// pair below 128; write: the bank).
struct Phase {
    const char* name;
    uint8_t command;
    int bank;
    int occurrence;
    Sanitizer sanitizer;
};

// The update's commands in their order (TheTableHoldsEveryPhase checks it
// against a whole update): the mark's pair erased, the information copy B
// erased and written, each pair erased and half written, the mark's pair
// erased again and the mark written (the last command).
const Phase kPhases[] = {
    {"MarkPairErased", kCmdErase, 62, 1, Sanitizer::Power},
    {"InformationPairErased", kCmdErase, 126, 1, Sanitizer::Cable},
    {"InformationCopyWritten", kCmdWriteFlash, 255, 1, Sanitizer::None},
    {"FirmwarePairErased", kCmdErase, 0, 1, Sanitizer::None},
    {"FirmwarePairHalfWritten", kCmdWriteFlash, 129, 1, Sanitizer::Power},
    {"ROMPairErased", kCmdErase, 64, 1, Sanitizer::None},
    {"ROMPairHalfWritten", kCmdWriteFlash, 193, 1, Sanitizer::None},
    {"MarkPairErasedForTheMark", kCmdErase, 62, 2, Sanitizer::None},
    {"CompletionMarkWritten", kCmdWriteFlash, 191, 1, Sanitizer::Cable},
};

using UpdateCut = sim::cutsweep::Row<Phase>;

uint8_t Bank(std::span<const uint8_t> command)
{
    return command[0] == kCmdErase ? command[1] & 0x7E : command[1];
}

class UpdateCutSweep : public CFirmwareUpdateManagerTest {
protected:
    int FurtherBanks() const override { return 0; }
};

class UpdateCutRow : public UpdateCutSweep, public ::testing::WithParamInterface<UpdateCut> {};

TEST_P(UpdateCutRow, ComesBackInUpdateModeOrWholeAndUpdatesAgain)
{
    const Phase& phase = GetParam().phase;
    const bool losePower = GetParam().kind == Kind::Power;
    Device& d = Plug(1, true, "DR000000001");
    const std::vector<uint8_t> before128 = Flash(d, 128), before192 = Flash(d, 192);
    int seen = 0;
    d.vendor->CutWhen(
        [phase, seen](std::span<const uint8_t> c) mutable {
            return c.size() >= 2 && c[0] == phase.command && Bank(c) == phase.bank && ++seen == phase.occurrence;
        },
        losePower);
    bool pulled = false;
    Start(false);
    const bool ended = RunUntil([&] {
        if (!pulled && d.vendor->CutTripped())
            pulled = bus.Unplug(d.id); // at once after a power cut too: the device is gone
        return manager->IsTerminated();
    });
    ASSERT_TRUE(pulled);
    ASSERT_TRUE(ended && manager->IsTerminated())
        << "ended " << ended << ", state " << manager->GetState() << ", status " << manager->GetCurrentStatus()
        << ", now " << platform::clock::Now();
    EXPECT_FALSE(manager->AllUpdatesOkay());
    manager.reset();

    // Back: switched on again after a power cut, plugged in again.
    if (losePower)
        d.vendor->PowerUp(*d.synth);
    d.id = bus.Plug(d.synth, bus.RootHub(), 1);
    bus.Step(5);
    const bool marked = Flash(d, 191)[0] == 0;
    const bool whole = marked && ((Flash(d, 128) == Bytes(ReleasePackage::ReleaseBank(0, 128)) &&
                                   Flash(d, 192) == Bytes(ReleasePackage::ReleaseBank(0, 192))) ||
                                  (Flash(d, 128) == before128 && Flash(d, 192) == before192));
    EXPECT_TRUE(d.vendor->Mode() == sim::DeviceMode::BootLoader || whole);

    Start(false);
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_TRUE(manager->AllUpdatesOkay());
    bus.Step(5);
    ExpectUpdated(d);
    // Switched off and on: it runs the new image.
    (void)bus.Unplug(d.id); // gone already or not: the case needs it gone
    d.vendor->PowerUp(*d.synth);
    EXPECT_EQ(d.vendor->Mode(), sim::DeviceMode::Normal);
}

INSTANTIATE_TEST_SUITE_P(EachPhaseAndCut, UpdateCutRow, ::testing::ValuesIn(sim::cutsweep::Rows(kPhases)),
                         sim::cutsweep::RowName<Phase>);

// Two cuts in a row: the first after the firmware pair 128/129 was erased
// (copy A of the information block gone with it), the next run's after the
// pair 254/255 was erased. The synthesizer must still hold a readable copy of
// its information block (its serial number, name, burn counter and user
// bank signature), so a third run finds it and updates it.
TEST_F(UpdateCutSweep, TwoCutsInARowNeverEraseBothInformationCopies)
{
    Device& d = Plug(1, true, "DR000000001");
    for (const uint8_t erasedPair : {uint8_t(0), uint8_t(126)}) {
        SCOPED_TRACE(int(erasedPair));
        d.vendor->CutWhen(
            [erasedPair](std::span<const uint8_t> c) {
                return c.size() >= 2 && c[0] == kCmdErase && Bank(c) == erasedPair;
            },
            false);
        bool pulled = false;
        Start(false);
        ASSERT_TRUE(RunUntil([&] {
            if (!pulled && d.vendor->CutTripped())
                pulled = bus.Unplug(d.id);
            return manager->IsTerminated();
        }));
        ASSERT_TRUE(pulled);
        EXPECT_FALSE(manager->AllUpdatesOkay());
        manager.reset();
        d.id = bus.Plug(d.synth, bus.RootHub(), 1);
        bus.Step(5);
    }
    const auto erased = [](const std::vector<uint8_t>& bank) {
        return std::all_of(bank.end() - 96, bank.end(), [](uint8_t b) { return b == 0xFF; });
    };
    EXPECT_FALSE(erased(Flash(d, 129)) && erased(Flash(d, 255)));
    Start(false);
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_TRUE(manager->AllUpdatesOkay());
    bus.Step(5);
    ExpectUpdated(d);
}

// The table is the update's whole order: each erase and the first write of
// each pair's second bank (or of a lone block: the information copy, the
// mark) in a whole update is a phase of the table, with its occurrence.
TEST_F(UpdateCutSweep, TheTableHoldsEveryPhase)
{
    Device& d = Plug(1, true, "DR000000001");
    Start(false);
    ASSERT_TRUE(RunToTheEnd());
    ASSERT_TRUE(manager->AllUpdatesOkay());
    EXPECT_TRUE(sim::cutsweep::HoldsEveryPhase(kPhases, sim::cutsweep::BootCommands(bus.Captured(), Bank, d.id),
                                               {kCmdErase, kCmdWriteFlash}));
}

} // namespace

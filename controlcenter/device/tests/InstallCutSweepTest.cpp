// Power cut, and separately the cable pulled, at every phase of an
// installation from the Control Center's device object: every erase, every
// bank pair written, the information copy, the completion mark and the
// closing settings write. After each cut the installation never reads as
// success, the synthesizer comes back in its boot loader or running a whole
// image, a second installation succeeds (keeping the user's ROM bank), and
// switched off and on it runs the new firmware.
//
// A row costs an installation up to its cut and a second one (20 to 60 s of
// CPU under the sanitizers): the optimised build runs the whole table
// (TALVO_CUT_SWEEP_WHOLE), the sanitizer build the rows marked for it.
#include "controlcenter/device/tests/InstallRig.h"
#include "drivers/common/SynthesizerVendorCodes.h"
#include "sim/talvo/testing/CutSweep.h"
#include "sim/talvo/FlashContent.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

using namespace ccdevicetest;
using namespace talvo::vendor;

using sim::cutsweep::Kind;
using sim::cutsweep::Sanitizer;

// A boot-loader command of the installation: the occurrence-th command with
// this code and second byte (erase: the pair; write: the bank).
struct Phase {
    const char* name;
    uint8_t command;
    int bank;
    int occurrence;
    // Neither the synthesizer nor the record holds a valid ROM bitfield
    // block: the installation resets the ROM information and writes the
    // device's settings at its end (no user bank is kept then).
    bool settings;
    Sanitizer sanitizer;
};

// The installation's commands in their order (TheTableHoldsEveryPhase checks
// it against a whole installation): the mark's pair erased (the mark cleared
// with the pair written back: the image does not hold it), each pair
// erased and written (a cut in its second bank leaves it half written), the
// information copy, static RAM, the mark's pair erased again and the mark
// written; then the settings write: the mark's pair rewritten with the mark
// cleared, the first pair and the information copy rewritten, the mark set
// again (the last command).
const Phase kPhases[] = {
    {"MarkPairErased", kCmdErase, 62, 1, false, Sanitizer::None},
    {"OSPairErased", kCmdErase, 0, 1, false, Sanitizer::None},
    {"OSPairHalfWritten", kCmdWriteFlash, 129, 1, false, Sanitizer::Cable},
    {"InformationPairErased", kCmdErase, 126, 1, false, Sanitizer::None},
    {"InformationCopyWritten", kCmdWriteFlash, 255, 1, false, Sanitizer::None},
    {"ROMPairErased", kCmdErase, 64, 1, false, Sanitizer::None},
    {"ROMPairHalfWritten", kCmdWriteFlash, 193, 1, false, Sanitizer::None},
    // No valid block on the synthesizer: ROM bank B is no user bank, and the
    // installation writes the package's bank B there too.
    {"SettingsROMBankBPairErased", kCmdErase, 66, 1, true, Sanitizer::None},
    {"SettingsROMBankBPairHalfWritten", kCmdWriteFlash, 195, 1, true, Sanitizer::None},
    {"StaticRAMPairHalfWritten", kCmdWriteRam, 1, 1, false, Sanitizer::None},
    {"MarkPairErasedForTheMark", kCmdErase, 62, 2, false, Sanitizer::None},
    {"CompletionMarkWritten", kCmdWriteFlash, 191, 1, false, Sanitizer::Cable},
    {"SettingsMarkPairErased", kCmdErase, 62, 3, true, Sanitizer::None},
    {"SettingsMarkPairHalfWritten", kCmdWriteFlash, 191, 2, true, Sanitizer::None},
    {"SettingsFirstPairErased", kCmdErase, 0, 2, true, Sanitizer::Power},
    {"SettingsFirstPairHalfWritten", kCmdWriteFlash, 129, 1025, true, Sanitizer::None},
    {"SettingsInformationPairErased", kCmdErase, 126, 2, true, Sanitizer::None},
    {"SettingsInformationCopyWritten", kCmdWriteFlash, 255, 4, true, Sanitizer::None},
    {"SettingsMarkSetAgain", kCmdWriteFlash, 191, 1026, true, Sanitizer::None},
};

using CutPoint = sim::cutsweep::Row<Phase>;

bool Matches(const Phase& phase, std::span<const uint8_t> command)
{
    return command.size() >= 2 && command[0] == phase.command && command[1] == uint8_t(phase.bank);
}

class InstallCut : public InstallRig, public ::testing::WithParamInterface<CutPoint> {
protected:
    static constexpr int kUserROMBank = 1; // ROM bank B: flash banks 66 and 67

    // A device marked complete with the factory image, the user's ROM bank
    // B, and its ROM bitfield block; with `settings` neither the device nor
    // the record holds a valid block (the factory content has none).
    void PlugMarkedDevice(bool settings)
    {
        Plug(true, [&](sim::FlashMemory& f) {
            sim::FactoryContent{}.WriteTo(f);
            EXPECT_TRUE(f.Load(Flash(66), 0, mUserBank));
            EXPECT_TRUE(f.Load(Flash(67), 0, mUserBank));
        });
        SetUserBank(kUserROMBank);
        if (settings)
            record.mFlashSignature[0] = 0;
        ASSERT_TRUE(Connect());
        if (!settings) {
            ASSERT_TRUE(device->GetTalvoDeviceObject()->applyDeviceSettings()); // the device holds the block
        }
        Unpack();
    }

    const std::vector<uint8_t> mUserBank = std::vector<uint8_t>(kBank, 0x5A);
};

TEST_P(InstallCut, ComesBackInUpdateModeOrWholeAndInstallsAgain)
{
    const Phase& phase = GetParam().phase;
    const bool losePower = GetParam().kind == Kind::Power;
    PlugMarkedDevice(phase.settings);
    if (HasFatalFailure())
        return;
    // A cut before the first erase leaves the image the device had.
    const std::vector<uint8_t> before0 = Memory(Flash(0)), before64 = Memory(Flash(64));

    int seen = 0;
    vendor->CutWhen([phase, seen](std::span<const uint8_t> c) mutable { return Matches(phase, c) && ++seen == phase.occurrence; },
                    losePower);
    bool pulled = false;
    auto pullOnCut = [&] {
        if (!pulled && vendor->CutTripped()) {
            pulled = true;
            if (losePower)
                rig.PowerLoss(synthId);
            else {
                EXPECT_TRUE(rig.Unplug(synthId));
            }
        }
    };
    // Every report looks at the cut.
    listener.onDetails = [&](const std::string&) { pullOnCut(); };
    listener.reportHook = pullOnCut;
    const int first = Install();
    listener.reportHook = nullptr;
    listener.onDetails = nullptr;
    ASSERT_TRUE(vendor->CutTripped());
    pullOnCut();
    EXPECT_NE(first, kTaskOK) << log.Text();

    // Back: switched on again (after a power cut), plugged in again.
    Settle();
    if (losePower)
        vendor->PowerUp(rig.Synth());
    PlugSynthesizerAgain();
    record.mLocationID = Bus().Info(synthId)->locationID;
    const bool whole = MarkSet() && ((Memory(Flash(0)) == Packaged(128) && Memory(Flash(64)) == Packaged(192)) ||
                                     (Memory(Flash(0)) == before0 && Memory(Flash(64)) == before64));
    EXPECT_TRUE(vendor->Mode() == sim::DeviceMode::BootLoader || whole);
    if (vendor->Mode() == sim::DeviceMode::Normal) {
        // The user holds EXIT while switching it on.
        UnplugSynthesizer();
        Settle();
        vendor->PowerUp(rig.Synth(), true);
        PlugSynthesizerAgain();
        record.mLocationID = Bus().Info(synthId)->locationID;
    }
    // The second installation: with the record's valid block (no settings
    // write) where the first one tested the settings write; that is the
    // shorter installation, and the first already proved the settings path.
    if (phase.settings)
        std::memcpy(record.mFlashSignature, "FLSH", 4);
    ASSERT_TRUE(Connect());
    Unpack();
    ASSERT_EQ(Install(), kTaskOK) << log.Text();
    EXPECT_TRUE(MarkSet());
    EXPECT_EQ(Memory(Flash(0)), Packaged(128));
    EXPECT_EQ(Memory(Flash(64)), Packaged(192));
    if (!phase.settings) {
        EXPECT_EQ(Memory(Flash(66)), mUserBank) << "the user's ROM bank B";
    }

    // Switched off and on: it runs the new image.
    UnplugSynthesizer();
    Settle();
    vendor->PowerUp(rig.Synth());
    EXPECT_EQ(vendor->Mode(), sim::DeviceMode::Normal);
}

INSTANTIATE_TEST_SUITE_P(EachPhaseAndCut, InstallCut, ::testing::ValuesIn(sim::cutsweep::Rows(kPhases)),
                         sim::cutsweep::RowName<Phase>);

#ifdef TALVO_CUT_SWEEP_WHOLE
// The table is the installation's whole order: each erase and the first
// write of each bank pair of a whole installation (with its settings
// write) is a phase of the table, with its occurrence.
TEST_F(InstallCut, TheTableHoldsEveryPhase)
{
    PlugMarkedDevice(true);
    Bus().ClearCapture();
    Bus().SetCapture(true);
    ASSERT_EQ(Install(), kTaskOK) << log.Text();
    Bus().SetCapture(false);
    EXPECT_TRUE(sim::cutsweep::HoldsEveryPhase(
        kPhases, sim::cutsweep::BootCommands(Bus().Captured(), [](std::span<const uint8_t> c) { return c[1]; }),
        {kCmdErase, kCmdWriteFlash, kCmdWriteRam}));
}
#endif

} // namespace

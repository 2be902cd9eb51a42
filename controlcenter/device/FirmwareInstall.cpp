// The writing half of the firmware package: a model image unpacked into the
// flash image, the installation of that image in its order of writing, and
// the burning of one ROM bank.
#include "controlcenter/device/TalvoZNDevice.h"

#include "framework/iff/IFF.h"
#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/util/DebugLog.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kLastOSPair = 62;
constexpr int kFirstROMPair = TalvoZNDevice::kFirstROMFlashBank;
constexpr int kLastROMPair = TalvoZNDevice::kLastROMFlashBank - 1;
constexpr int kLastFlashPair = 124;
constexpr int kInformationPair = 126;
constexpr int kFirstStaticRAMPair = 128;
constexpr int kLastPair = 252;
constexpr unsigned long kCompletionMark = 0x1F8000;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

} // namespace

bool TalvoZNDevice::UnpackIFFFirmware(Morvex::IO::IFF* image, uint8_t* buffer, bool* present, int& low, int& high)
{
    if (!image || !buffer || !present)
        return false;
    std::memset(present, 0, kImageBanks * sizeof *present);
    const uint32_t chunks = image->GetNumChunks();
    for (uint32_t j = 0; j < chunks; ++j) {
        const uint8_t* header = nullptr;
        const uint8_t* data = nullptr;
        const uint32_t size = image->GetChunk(&header, &data, j);
        if (size == 0)
            return debug("ERROR: Chunk %d has zero size!\n", int(j));
        if (!header)
            return debug("ERROR: Chunk %d has bad header pointer\n", int(j));
        if (!data)
            return debug("ERROR: Chunk %d has bad data pointer\n", int(j));
        if (!firmware::IsRecordsLength(size))
            return debug("ERROR: Chunk %d is corrupt!\n", int(j));
        switch (header[0]) {
        case 'F': debug("Chunk %d: Firmware\n", int(j)); break;
        case 'P': debug("Chunk %d: Sound Bank\n", int(j)); break;
        case 'S': debug("Chunk %d: SRAM Bank\n", int(j)); break;
        default: return debug("ERROR: Chunk %d has unidentified type '%c'\n", int(j), header[0]);
        }
        // Only decimal digits name a bank: other bytes would make a bank
        // number out of their codes.
        if (!IsDigit(header[1]) || !IsDigit(header[2]) || !IsDigit(header[3])) {
            debug("ERROR: Chunk %d has no bank number\n", int(j));
            continue;
        }
        // The letter says where the bank goes, as the installer's reader of the
        // same package takes it: an 'S' chunk is static RAM (its number counted
        // from 0, or from 128 as this image numbers static RAM), image banks
        // 128 and up; 'F' and 'P' chunks are flash, image banks 0 to 127. A
        // number that does not fit its letter would land on the other memory.
        int bank = (header[1] - '0') * 100 + (header[2] - '0') * 10 + (header[3] - '0');
        if (header[0] == 'S' && bank < kFirstStaticRAMPair)
            bank += kFirstStaticRAMPair;
        if (header[0] != 'S' && bank >= kFirstStaticRAMPair) {
            debug("ERROR: Chunk %d: '%c' bank %d is not a flash bank\n", int(j), header[0], bank);
            continue;
        }
        if (bank > 253)
            continue;
        (bank > 127 ? high : low) += 1;
        firmware::UnpackRecords(data, buffer + size_t(bank) * kFlashBankBytes);
        present[bank] = true;
        debug("Successfully extracted chunk %d (%d bytes)\n", bank, int(size));
    }
    return true;
}

void TalvoZNDevice::RecordInstalledVersion(const uint8_t* bank0)
{
    // As the registry reads the header (offset 9 of the bank): the build
    // from its first two bytes, the version text from byte 37, ended within
    // the header.
    constexpr size_t kHeaderAt = 9, kHeaderBytes = 80, kVersionAt = 37;
    if (!mInstanceInfo)
        return;
    const uint8_t* header = bank0 + kHeaderAt;
    const char* version = reinterpret_cast<const char*>(header + kVersionAt);
    if (std::memchr(version, 0, kHeaderBytes - kVersionAt)) {
        mInstanceInfo->mFirmwareVersion = version;
        mInstanceInfo->mFirmwareBuild = uint32_t(header[0]) * 128 + header[1];
    } else {
        mInstanceInfo->mFirmwareVersion = "no ZNOS";
        mInstanceInfo->mFirmwareBuild = 0;
    }
}

double TalvoZNDevice::Seconds() { return double(platform::clock::Now()) / double(platform::clock::kNsPerSec); }

bool TalvoZNDevice::DeviceGone()
{
    // A device that stopped answering leaves the bus moments later: for up
    // to a second the listener's report lets the application serve its
    // events, among them the device library's removal notice.
    for (int i = 0; i < 20; ++i) {
        if (mListener)
            mListener->DisplayProgress(mPercent, mSecondsLeft);
        if (mTransferStopped || !StillThere())
            return true;
        platform::SleepMs(50);
    }
    // The removal notice may come later than that (a loaded host): the
    // device itself decides. One that answers refused the write; one that
    // answers nothing has lost its power or its cable.
    if (Answers())
        return false;
    debug("The device does not answer: communication lost\n");
    return true;
}

namespace {

// The system banks: the operating system's (0 to 63) and the further
// firmware banks (116 to 125), as the boot loader starts them.
constexpr int kLastOSBank = kLastOSPair + 1;
constexpr int kFirstFurtherBank = kLastROMPair + 2;
constexpr int kLastFurtherBank = kLastFlashPair + 1;
constexpr int kMarkBank = int(kCompletionMark / TalvoZNDevice::kFlashBankBytes);
constexpr unsigned kBlock = 32;

bool IsSystemBank(int bank)
{
    return (bank >= 0 && bank <= kLastOSBank) || (bank >= kFirstFurtherBank && bank <= kLastFurtherBank);
}

// The block that tells a bank held from an erased one: its first, except in
// the mark's bank, whose first block is the mark.
unsigned ProbeOffset(int bank) { return bank == kMarkBank ? kBlock : 0; }

bool Erased(const uint8_t* block)
{
    for (unsigned i = 0; i < kBlock; ++i)
        if (block[i] != 0xFF)
            return false;
    return true;
}

} // namespace

struct TalvoZNDevice::SystemBlocks {
    bool markSet = false;
    bool held[kLastFurtherBank + 1] = {};
    uint8_t block[kLastFurtherBank + 1][kBlock] = {};
};

bool TalvoZNDevice::ReadSystem(SystemBlocks& system)
{
    uint8_t mark[kBlock];
    if (!ReadBlock(kMarkBank, 0, mark))
        return debug("ERROR: the completion mark could not be read\n");
    system.markSet = mark[0] == 0;
    for (int bank = 0; bank <= kLastFurtherBank; ++bank) {
        if (!IsSystemBank(bank))
            continue;
        if (!ReadBlock(bank, ProbeOffset(bank), system.block[bank]))
            return debug("ERROR: flash bank %d could not be read\n", bank);
        system.held[bank] = !Erased(system.block[bank]);
    }
    return true;
}

bool TalvoZNDevice::CheckSystem(const SystemBlocks& system, const uint8_t* image, const bool* written)
{
    for (int bank = 0; bank <= kLastFurtherBank; ++bank) {
        if (!IsSystemBank(bank) || (!system.held[bank] && !written[bank]))
            continue;
        const uint8_t* expected =
            written[bank] ? image + size_t(bank) * kFlashBankBytes + ProbeOffset(bank) : system.block[bank];
        uint8_t read[kBlock];
        if (!ReadBlock(bank, ProbeOffset(bank), read))
            return debug("ERROR: flash bank %d could not be read back\n", bank);
        if (std::memcmp(read, expected, kBlock) != 0)
            return debug("ERROR: flash bank %d does not read back as %s\n", bank,
                         written[bank] ? "written" : "it was before the installation");
    }
    return true;
}

void TalvoZNDevice::MirrorInstalledROMBank(const uint8_t* image, int pair, const bool* present)
{
    const int bank = (pair - kFirstROMPair) / 2;
    if (present[pair] && present[pair + 1]) {
        WriteROMBankToRepository(image + size_t(pair) * kFlashBankBytes, bank, false);
        return;
    }
    // Half a pair: the repository takes the bank as the synthesizer now
    // holds it, the other half read back (before, the 64 KiB from the
    // written half on were taken: half of the next bank's image).
    std::vector<uint8_t> whole(kBankImageBytes, 0xFF);
    for (int h = 0; h < 2; ++h) {
        uint8_t* half = whole.data() + size_t(h) * kFlashBankBytes;
        if (present[pair + h])
            std::memcpy(half, image + size_t(pair + h) * kFlashBankBytes, kFlashBankBytes);
        else if (!ReadHalf(pair + h, half, true)) {
            debug("ERROR: ROM bank %d could not be read back for the repository\n", bank);
            return;
        }
    }
    WriteROMBankToRepository(whole.data(), bank, false);
}

// The installation, by the rule beside the class (TalvoZNDevice.h): nothing
// is erased that is not written again in it, the user's ROM banks are left
// out whichever half the image holds, and the completion mark is written
// last, only over a system that reads back whole.
int TalvoZNDevice::InstallFirmware(const uint8_t* image, int low, int high, bool* present, bool factoryDefaults)
{
    debug("%s called\n", "InstallFirmware");
    if (!mReady)
        return kTaskLostCommunication;
    BeginTaskScreens(kTaskInstall);
    SetDisplayText("Initializing Installation", " ");
    showProgress("", 0, 0, 0);

    // The user's ROM banks are kept, and their marks: both by the block read
    // back from the synthesizer, else by the copy the device record holds.
    // Without either nothing is written: a user bank is never overwritten on
    // a guess. The marks are reset only for factory defaults, or when the
    // synthesizer answers and holds no block; the reset is a settings write,
    // which needs the synthesizer's name.
    MarksFrom marks = MarksFrom::kNone;
    if (!ReadBackSettings(&marks) && !factoryDefaults)
        return DeviceGone() ? kTaskLostCommunication : kTaskFailed;
    const bool resetROMInformation = factoryDefaults || marks == MarksFrom::kNone;
    if (resetROMInformation && !HasNameFor(nullptr))
        return RefuseWithoutName();
    double total = double((low + high) / 2);
    if (resetROMInformation)
        total += 4;
    total += 1;

    // The installation counts one more flash in the device's information.
    mDeviceObject->IncrementFlashCount();

    for (int r = 0; !factoryDefaults && r < kROMBanks; ++r) {
        const int bank = kFirstROMPair + 2 * r;
        if (ROMBitfieldIsUser(r) && (present[bank] || present[bank + 1])) {
            debug("Skipping ROM bank %d\n", r);
            present[bank] = false;
            present[bank + 1] = false;
            total -= 1;
        }
    }

    PreTask(total);
    SystemBlocks system;
    if (!ReadSystem(system))
        return DeviceGone() ? kTaskLostCommunication : kTaskFlashBurnError;
    // A synthesizer that was not marked complete (an installation cut
    // before its end) starts only from a system this installation writes.
    if (!system.markSet && !present[0]) {
        debug("ERROR: the device holds no complete system and the image none: nothing is installed\n");
        PostTask();
        return kTaskFailed;
    }
    // The mark goes first: a cut from here on leaves the device in its boot
    // loader. Its pair is erased only when the image writes both its banks;
    // otherwise the mark alone is cleared and the pair keeps what it holds
    // (the device link writes it back around the cleared block).
    bool markCleared = true;
    if (present[kLastOSPair] && present[kLastOSPair + 1]) {
        markCleared = EraseFlashPair(kLastOSPair);
    } else if (system.markSet) {
        uint8_t cleared[kBlock];
        std::memset(cleared, 0xFF, sizeof cleared);
        markCleared = WriteMemory(kCompletionMark, cleared, sizeof cleared, true, false);
    }
    if (!markCleared) {
        debug("ERROR: could not clear the completion mark (flash banks %d, %d)\n", kLastOSPair, kLastOSPair + 1);
        return DeviceGone() ? kTaskLostCommunication : kTaskFlashBurnError;
    }

    int osPairs = 0;
    for (int p = 0; p <= kLastOSPair; p += 2)
        osPairs += present[p] || present[p + 1] ? 1 : 0;

    bool allWritten = true;
    bool written[kImageBanks] = {};
    bool romWritten[kROMBanks] = {};
    for (int p = 0; p <= kLastPair; p += 2) {
        const double started = Seconds();
        if (p == kInformationPair)
            continue;
        int first = p;
        unsigned long length = 2 * kFlashBankBytes;
        if (present[p] && !present[p + 1]) {
            length = kFlashBankBytes;
        } else if (!present[p] && present[p + 1]) {
            first = p + 1;
            length = kFlashBankBytes;
        } else if (!present[p]) {
            debug("Bank %d doesn't exist -- skipping\n", p);
            continue;
        }
        const uint8_t* from = image + size_t(first) * kFlashBankBytes;
        bool ok;
        if (p <= kLastFlashPair) {
            char line[64];
            if (p < kFirstROMPair) {
                std::snprintf(line, sizeof line, "Writing OS Bank %d/%d", int(mDone) + 1, osPairs);
                SetDisplayText("Updating Talvo OS", line);
            } else if (p <= kLastROMPair) {
                SetDisplayText("Updating ROM Banks", nullptr);
                SetDetailsTextHelper("Writing patches to", (p - kFirstROMPair) / 2, "ROM");
            } else {
                SetDisplayText("Finishing Installation", " ");
            }
            ok = WriteMemory(static_cast<unsigned long>(first) * kFlashBankBytes, from, length, true, false);
            if (ok) {
                written[p] = present[p];
                written[p + 1] = present[p + 1];
            }
            if (ok && p >= kFirstROMPair && p <= kLastROMPair) {
                romWritten[(p - kFirstROMPair) / 2] = true;
                MirrorInstalledROMBank(image, p, present);
            }
        } else {
            ok = WriteMemory(static_cast<unsigned long>(first - kFirstStaticRAMPair) * kFlashBankBytes, from, length,
                             false, false);
            if (ok)
                mDone += double(length / kFlashBankBytes);
        }
        if (ok) {
            debug("Finished writing bank pairs %d, %d\n", p, p + 1);
        } else {
            debug("FAILED writing bank pairs %d, %d\n", p, p + 1);
            // A device that went away ends the installation at once; the
            // other pairs are still tried, but no completion mark is
            // written over an incomplete image.
            if (DeviceGone())
                return kTaskLostCommunication;
            allWritten = false;
        }
        if (mSecondsLeft == 0 && mDone <= 2)
            mSecondsLeft = (mTotal - mDone) * ((Seconds() - started + 2.5) / double(length / kFlashBankBytes));
    }

    if (!allWritten) {
        debug("ERROR: bank pairs failed; the installation is not marked complete\n");
        return kTaskFlashBurnError;
    }
    if (!CheckSystem(system, image, written)) {
        debug("ERROR: the system does not read back whole; the installation is not marked complete\n");
        return DeviceGone() ? kTaskLostCommunication : kTaskFlashBurnError;
    }
    uint8_t mark[kBlock];
    std::memset(mark, 0xFF, sizeof mark);
    mark[0] = 0;
    if (!WriteMemory(kCompletionMark, mark, sizeof mark, true, false)) {
        debug("ERROR: could not write the completion mark\n");
        return DeviceGone() ? kTaskLostCommunication : kTaskFlashBurnError;
    }
    if (present[0])
        RecordInstalledVersion(image);

    if (resetROMInformation) {
        // Factory defaults clear the marks of the banks the image wrote;
        // the user's banks it does not hold keep theirs. Without a known
        // block every mark goes (an empty block).
        for (int r = 0; r < kROMBanks; ++r)
            if (!factoryDefaults || romWritten[r] || marks == MarksFrom::kNone)
                ROMBitfieldSetUser(r, false);
        // The reset ROM information is part of the installation: a failed
        // settings write is a failed installation.
        if (!ApplySettings(nullptr)) {
            debug("ERROR: the device settings could not be written\n");
            return DeviceGone() ? kTaskLostCommunication : kTaskFlashBurnError;
        }
    }
    PostTask();
    debug("Finished firmware installation\n");
    return kTaskOK;
}

int TalvoZNDevice::BurnROMBank(const uint8_t* image, int bank)
{
    debug("%s called\n", "BurnROMBank");
    if (!mReady)
        return kTaskLostCommunication;
    // A model with fewer ROM banks has no bank there: its flash holds
    // something else, which a burn would overwrite.
    if (bank < 0 || bank >= ROMBankCount()) {
        debug("ERROR: ROM bank %d is not a ROM bank of this model (%d); nothing burnt\n", bank, ROMBankCount());
        return kTaskFailed;
    }
    PreTask(5);
    BeginTaskScreens(kTaskROMBurn);
    SetDisplayText("Performing ROM Burn", nullptr);
    SetDetailsTextHelper("Burning patches to", bank, "ROM");
    showProgress("", 0, 0, 0);
    // The marks the settings write carries are the synthesizer's, with this
    // bank's added.
    if (!ReadBackSettings()) {
        PostTask();
        return DeviceGone() ? kTaskLostCommunication : kTaskFailed;
    }
    // The bank's mark is carried by the settings write, which needs the
    // synthesizer's name: without it nothing is burnt (the bank would be
    // the user's without its mark).
    if (!HasNameFor(nullptr)) {
        PostTask();
        return RefuseWithoutName();
    }
    const int result = RestoreROMBank(image, bank, false);
    // The bank counts as the user's only once it holds the user's patches.
    if (result == kTaskOK)
        ROMBitfieldSetUser(bank, true);
    // The user bit reaches the device only with the settings write: a burn
    // whose settings were not written would be taken for a factory bank by
    // the next installation.
    if (!ApplySettings(nullptr) && result == kTaskOK) {
        debug("ERROR: the device settings could not be written\n");
        PostTask();
        return DeviceGone() ? kTaskLostCommunication : kTaskFailed;
    }
    PostTask();
    return result;
}

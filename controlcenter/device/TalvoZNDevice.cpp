/*
 * Drives one synthesizer through a TalvoDeviceObject: it finds the device, boots it into BIOS mode
 * and back, reads and writes its settings, and shows progress on its display and to the
 * application's listener. SetActiveDevice chooses the device record, InitializeHardware starts the
 * boot, and DetectDevice is called until the device is back. The flags mConnected, mBootPending
 * and mReady carry that state between calls. A change of settings reads them back first and then
 * applies them, because name and ROM bank marks are written together. During a transfer the device
 * object calls showProgress and showBankNumber, which rely on what PreTask and BeginTaskScreens
 * have set.
 */
#include "controlcenter/device/TalvoZNDevice.h"

#include "plugin/util/DebugLog.h"
#include "device/registry/DeviceInformation.h"
#include "device/sysex/SingleDumpFormat.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/model/MidiQueue.h"
#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include "plugin/util/StepLog.h"


namespace {

int64_t NowSeconds() { return int64_t(platform::clock::Now() / platform::clock::kNsPerSec); }

// AddLCDScreen uses the position of a name here as the index into mScreens, while other methods
// index it by the Screens values, so both orders must agree.
const char* const kTaskNames[TalvoZNDevice::kNumScreenLists] = {
    "backup", "restore", "flashrom", "update", "connected", "configuring",
};

constexpr size_t kPatchBytes = 512;
constexpr int kPatchesPerBank = 128;
// Added to a ROM bank's number in a dump, which keeps it clear of the RAM mirrors 1 to 4: ROM bank
// 0 is sent as 5.
constexpr int kROMBankDumpOffset = 5;

} // namespace

// Takes the first two characters of a serial number. A null result means an unknown pair, and
// AnalyzeSerial then keeps the family name it had.
const char* MorvexDevice::GetFamilyName(char family, char model)
{
    if (family == 'D') {
        switch (model) {
        case 'D': return "Talvo ZN Desktop";
        case 'K': return "Talvo ZN Keyboard";
        case 'P': return "Talvo ZN Arvik";
        case 'R': return "Talvo ZN";
        case 'S':
        case 'T': return "Talvo ZN Mirel";
        default: return nullptr;
        }
    }
    if (family == 'E') {
        switch (model) {
        case 'D': return "Talvo ZN2 Desktop";
        case 'K': return "Talvo ZN2 Keyboard";
        case 'P': return "Talvo ZN2 Arvik";
        case 'R': return "Talvo ZN2";
        default: return nullptr;
        }
    }
    return nullptr;
}

TalvoZNDevice::TalvoZNDevice(TalvoZNDeviceObjectProgressListener* listener) : mListener(listener)
{
    NewDeviceObject();
    mStamp = NowSeconds();
}

TalvoZNDevice::~TalvoZNDevice()
{
    if (mInitialized)
        mDeviceObject->terminate();
    delete mDeviceObject;
}

// The listener has to be set on each new object, since showProgress and showBankNumber are reached
// through it.
void TalvoZNDevice::NewDeviceObject()
{
    mDeviceObject = new TalvoDeviceObject();
    debugIfFailed(mDeviceObject->initialize(), "TalvoDeviceObject::initialize");
    mDeviceObject->SetListener(this);
}

// Whatever was set on the old link object, such as settings still pending, goes with it. The
// connection flags of this class are left as they are.
void TalvoZNDevice::RebuildTDO()
{
    mDeviceObject->terminate();
    delete mDeviceObject;
    NewDeviceObject();
}

// ApplySettings writes mNameRead when it is given no name, so keeping it would carry one
// synthesizer's name over to the next.
void TalvoZNDevice::ForgetSynthesizer()
{
    std::memset(mNameRead, 0, sizeof mNameRead);
    mNameKnown = false;
    mSerial = "";
    mFamilyName = "";
    mLastRestoredMultiBanks = -1;
}

void TalvoZNDevice::SetActiveDevice(TalvoDeviceInstanceInfo* info, TalvoZNFirmwares* payload)
{
    // The records are compared by address: setting the same one again keeps what was already read
    // from the synthesizer.
    if (info != mInstanceInfo)
        ForgetSynthesizer();
    mInstanceInfo = info;
    if (!payload)
        return;
    // The screen lists keep pointers to these bitmaps, so the payload must live as long as they
    // are shown. A null payload leaves the lists unchanged.
    for (const TalvoZNLCD* screen : payload->mScreens)
        debugIfFailed(AddLCDScreen(screen->mTaskName, screen->mIndex, screen->mBitmap), "AddLCDScreen");
}

int TalvoZNDevice::GetTalvoDeviceIndex() const
{
    if (!mInstanceInfo || !mInstanceInfo->mDefinition)
        return -1;
    return mInstanceInfo->mDefinition->mProduct;
}

// Returns true only for an eleven-character serial whose first two characters name a known model:
// one starting with "DK" gives "Talvo ZN Keyboard". Without a device record the serial taken
// earlier is used.
bool TalvoZNDevice::AnalyzeSerial()
{
    bool known = false;
    if (mInstanceInfo)
        mSerial = static_cast<const char*>(mInstanceInfo->mSerialNumber);
    const char* serial = mSerial;
    if (mSerial.size() == 11) {
        if (serial[0] != 'D' && serial[0] != 'E') {
            debug("Detected Talvo is not a ZN\n");
            return false;
        }
        if (const char* name = GetFamilyName(serial[0], serial[1])) {
            mFamilyName = name;
            known = true;
        }
    }
    debug("Device class is %s\n", static_cast<const char*>(mFamilyName));
    debug("BIOS revision: %d\n", int(mDeviceObject->getBootLoaderRevision()));
    debug("Flash count: %d\n", int(mDeviceObject->getFlashCounter()));
    return known;
}

void TalvoZNDevice::ClearDisplayImage()
{
    mDeviceObject->setLCDBitmap(nullptr);
    mDeviceObject->transferBitmap(false);
}

// One step of the connection's state machine, returning whether the device counts as connected.
// The first half looks for a device that is not connected; the second half settles a pending boot
// or notices that the device has gone.
bool TalvoZNDevice::DetectDevice()
{
    if (!mConnected) {
        if (!mInitialized)
            Initialize();
        if (!mInstanceInfo) {
            mConnected = false;
            return mConnected;
        }
        mConnected = mDeviceObject->isConnected(mInstanceInfo);
        // No boot was asked for, so a device in its normal mode is ready at once.
        if (mConnected && !mBootPending) {
            debugIfFailed(AnalyzeSerial(), "AnalyzeSerial");
            mReady = true;
        } else if (mConnected) {
            // The boot was started by InitializeHardware, which dropped mConnected. Being found
            // again is not enough; the device must also report BIOS mode.
            if (mDeviceObject->isInBIOSMode()) {
                debug("ZN successfully booted into BIOS mode\n");
                mBootPending = false;
                mReady = true;
                debugIfFailed(AnalyzeSerial(), "AnalyzeSerial");
                ClearDisplayImage();
                DisplayLCDOkScreen();
                debugIfFailed(mDeviceObject->disableProgressLED(), "disableProgressLED");
            } else {
                // Found, but not yet in BIOS mode. Taking the connection back makes the next call
                // search and test the mode again.
                mConnected = false;
                debug("Waiting for TalvoZN to reboot...\n");
            }
        } else if (mBootPending) {
            debug("Waiting for TalvoZN 0x%lx to boot into BIOS\n", mInstanceInfo->mLocationID);
        }
        return mConnected;
    }
    // Reached after InitializeHardware found the device already in BIOS mode: the connection was
    // kept, and only the pending flag and the serial are left to settle.
    if (mBootPending) {
        if (mDeviceObject->isInBIOSMode()) {
            debug("Talvo booted into BIOS mode\n");
            mBootPending = false;
            mReady = true;
            debugIfFailed(AnalyzeSerial(), "AnalyzeSerial");
        } else {
            debug("Waiting for talvo to boot into BIOS\n");
        }
    } else if (!mDeviceObject->isConnected(mInstanceInfo)) {
        mConnected = false;
    }
    return mConnected;
}

// True means that the device is in BIOS mode already or that the boot command was sent, not that
// the boot has finished. DetectDevice finds out when it has.
bool TalvoZNDevice::InitializeHardware()
{
    if (!mConnected && !DetectDevice())
        return false;
    if (mDeviceObject->isInBIOSMode()) {
        debug("Already in BIOS mode\n");
        ClearDisplayImage();
        debugIfFailed(mDeviceObject->disableProgressLED(), "disableProgressLED");
        DisplayLCDOkScreen();
        mReady = true;
        // Left pending on purpose of the next DetectDevice call, which then reads the serial and
        // clears the flag.
        mBootPending = true;
        return true;
    }
    debug("Booting Talvo into BIOS mode\n");
    const bool sent = mDeviceObject->bootToBIOSMode();
    platform::SleepMs(500);
    // Together these flags send the next DetectDevice call into its search and let it accept the
    // device only in BIOS mode.
    mReady = false;
    mBootPending = true;
    mConnected = false;
    return sent;
}

void TalvoZNDevice::Reboot()
{
    debug("%s called\n", "Reboot");
    if (!mReady) {
        debug("Device appears to not have been booted in BIOS mode -- can't reboot\n");
        return;
    }
    if (!mDeviceObject->executeFlashRom())
        debug("Couldn't reboot Talvo!\n");
    // Dropped even when the command failed, so the device has to be detected again before further
    // work.
    mConnected = false;
    mReady = false;
}

bool TalvoZNDevice::AddLCDScreen(const char* taskName, int index, const uint8_t* bitmap)
{
    if (!bitmap || !taskName || index < 0)
        return false;
    int list = -1;
    for (int i = 0; i < kNumScreenLists; ++i)
        if (std::strcmp(taskName, kTaskNames[i]) == 0)
            list = i;
    if (list < 0) {
        debug("ERROR: Task '%s' is not recognized\n", taskName);
        return false;
    }
    // An index past the end fills the gap with the same bitmap, so no entry is left without a
    // picture. Index 2 on an empty list gives three equal entries; indexes 0 and 1 replace theirs
    // when they arrive, in whatever order.
    auto& screens = mScreens[list];
    if (size_t(index) < screens.size())
        screens[size_t(index)] = bitmap;
    else
        screens.resize(size_t(index) + 1, bitmap);
    return true;
}

void TalvoZNDevice::DisplayLCDOkScreen()
{
    if (mScreens[kConnected].empty())
        return;
    mDeviceObject->setLCDBitmap(mScreens[kConnected].front());
    mDeviceObject->transferBitmap(false);
}

void TalvoZNDevice::SetDisplayText(const char* headline, const char* details)
{
    if (mListener)
        mListener->DisplayProgressText(headline, details);
}

// A negative bank leaves the bank out. Mirel banks are shown as numbered pairs, others as letters:
// bank 1 reads "3/4" on a Mirel and "B" elsewhere. A longer line is cut to 63 characters.
void TalvoZNDevice::SetDetailsTextHelper(const char* verb, int bank, const char* area)
{
    char line[64];
    if (bank < 0)
        std::snprintf(line, sizeof line, "%s %s", verb, area);
    else if (GetTalvoDeviceIndex() == kProductMirel)
        std::snprintf(line, sizeof line, "%s %s %d/%d", verb, area, 2 * bank + 1, 2 * bank + 2);
    else
        std::snprintf(line, sizeof line, "%s %s %c", verb, area, char('A' + bank));
    SetDisplayText(nullptr, line);
    debug("%s\n", line);
}

// Must run before a task's transfers. The total is in banks; with a total of 0, showProgress
// leaves the percentage where it is. The zero in mSecondsLeft keeps the countdown off until a time
// is set.
void TalvoZNDevice::PreTask(double total)
{
    mPercent = 0;
    mTotal = total;
    mDone = 0;
    mMaxBlock = 0;
    mSecondsLeft = 0;
    mTransferStopped = false;
    debugIfFailed(mDeviceObject->enableProgressLED(), "enableProgressLED");
}

void TalvoZNDevice::BeginTaskScreens(TaskKind kind)
{
    mTaskKind = kind;
    // Indexed by task kind, so the order must follow TaskKind. Without a task the list is null,
    // and showBankNumber leaves the display alone.
    static const Screens kListOf[] = {kBackup, kBackup, kRestore, kFlashROM, kUpdate};
    mScreenList = kind == kNoTask ? nullptr : &mScreens[kListOf[kind]];
    mScreenPos = 0;
}

void TalvoZNDevice::PostTask()
{
    mPercent = 100;
    // A bank number that arrives after the task no longer changes the display.
    mScreenList = nullptr;
    debugIfFailed(mDeviceObject->disableProgressLED(), "disableProgressLED");
    debugIfFailed(mDeviceObject->clearLEDs(), "clearLEDs");
}

// Called by the link during a transfer; false stops it. mTransferStopped keeps the reason, so that
// a lost device can be told from another failure.
bool TalvoZNDevice::showProgress(const char* text, int, long blocks, long block)
{
    if (!StillThere()) {
        mTransferStopped = true;
        return false;
    }
    if (mTotal > 0) {
        const int64_t now = NowSeconds();
        // The time left falls by the whole seconds since the last stamp. The stamp moves only
        // while the countdown runs.
        if (mSecondsLeft > 0) {
            mSecondsLeft -= double(now - mStamp);
            mStamp = now;
        } else {
            mSecondsLeft = 0;
        }
        // Only the first word of the text decides: "writing" and "reading" move the percentage,
        // other steps leave it standing.
        char word[33] = {};
        for (size_t i = 0; text && text[i] && text[i] != ' ' && i < 32; ++i)
            word[i] = text[i];
        if (std::strcmp(word, "writing") == 0 || std::strcmp(word, "reading") == 0) {
            if (block > mMaxBlock) {
                mMaxBlock = int32_t(block);
            } else if (block < mMaxBlock) {
                mMaxBlock = 0;
                mDone += 1;
                debug("Written %f/%f banks\n", mDone, mTotal);
            }
            // The part of the current bank. With 1 of 4 banks done and block 64 of 128, the sum is
            // 0.25 + 0.125, which is 37.5 percent.
            const double fraction = blocks > 0 ? double(block) / double(blocks) : 0.0;
            // An installation counts its static RAM pairs twice (as
            // transfers and by length), so the sum can pass the total.
            mPercent = std::min(100.0, (mDone / mTotal + fraction / mTotal) * 100.0);
        }
    }
    if (mListener)
        mListener->DisplayProgress(mPercent, mSecondsLeft);
    return true;
}

// Plays two one-block banks through showProgress. From a highest block of 0, the fall from 1 back
// to 0 counts the first bank; the second is counted when the next transfer starts again at block
// 0.
void TalvoZNDevice::DisplayFakeBankProgress()
{
    showProgress("reading ", 0, 1, 0);
    showProgress("reading ", 0, 1, 1);
    showProgress("reading ", 0, 1, 0);
    showProgress("reading ", 0, 1, 1);
}

void TalvoZNDevice::showBankNumber(int bank)
{
    if (mScreenList && mTaskKind >= 1 && mTaskKind <= 5 && !mScreenList->empty()) {
        // The position is checked before it is used as an index. Each bank shows the next picture,
        // and after the last the list starts over.
        if (mScreenPos >= mScreenList->size())
            mScreenPos = 0;
        mDeviceObject->setLCDBitmap((*mScreenList)[mScreenPos]);
        mDeviceObject->transferBitmap(true);
        if (++mScreenPos >= mScreenList->size())
            mScreenPos = 0;
    }
    if (mListener)
        mListener->showBankNumber(bank);
}

bool TalvoZNDevice::IsMarksBlock(const uint8_t* block) { return std::memcmp(block, "FLSH", 4) == 0; }

// The marks start at byte 18, highest bit first: bank 10 is in byte 19, shifted down by 5. False
// also stands for a bank out of range or a block without its "FLSH" mark.
bool TalvoZNDevice::UserBit(const uint8_t* block, int bank)
{
    if (!block || bank < 0 || bank >= kROMBanks || !IsMarksBlock(block))
        return false;
    return (block[18 + bank / 8] >> (7 - bank % 8)) & 1;
}

bool TalvoZNDevice::ROMBitfieldIsUser(int bank) const { return UserBit(mDeviceObject->romBitfieldBlock().data(), bank); }

void TalvoZNDevice::ROMBitfieldSetUser(int bank, bool user)
{
    // The link's working copy changes first, and the record then takes the whole block from it, so
    // both agree. ApplySettings is what writes the marks to the synthesizer.
    mDeviceObject->writeROMBitfield(bank, user);
    if (mInstanceInfo)
        std::memcpy(mInstanceInfo->mFlashSignature, mDeviceObject->romBitfieldBlock().data(),
                    sizeof mInstanceInfo->mFlashSignature);
}

// The read comes first because the marks are written along with the name and must be the current
// ones. A null or empty name writes back the name just read.
bool TalvoZNDevice::SetDeviceName(const char* name)
{
    if (!ReadBackSettings())
        return false;
    return ApplySettings(name && *name ? name : nullptr);
}

// The synthesizer's own marks go before the record's copy. It fails only when the settings cannot
// be read and the record holds no marks either, since user banks might then be lost unnoticed.
bool TalvoZNDevice::ReadBackSettings(MarksFrom* from)
{
    Settings read{};
    const bool readable = ReadSettings(read);
    const bool synthesizers = readable && IsMarksBlock(read.marks);
    const bool records = mInstanceInfo && IsMarksBlock(mInstanceInfo->mFlashSignature);
    if (!readable)
        debug("ERROR: the device's settings could not be read back\n");
    if (!synthesizers && !records) {
        if (from)
            *from = MarksFrom::kNone;
        // A synthesizer that answers and holds no block has no user banks;
        // one that does not answer may have them.
        if (!readable) {
            debug("ERROR: the ROM bitfield could not be read and no copy of it is known\n");
            return false;
        }
    } else if (!synthesizers) {
        debug("The device's ROM bitfield could not be read; the device record's copy is used\n");
    }
    if (readable) {
        std::memcpy(mNameRead, read.name, sizeof mNameRead);
        mNameKnown = true;
        RecordName(read.name);
    }
    if (synthesizers || records) {
        if (from)
            *from = synthesizers ? MarksFrom::kSynthesizer : MarksFrom::kRecord;
        const uint8_t* marks = synthesizers ? read.marks : mInstanceInfo->mFlashSignature;
        // The working copy changes only when it differs: an equal one leaves
        // no settings pending for the restart. Pending, they go with the name
        // the synthesizer holds, not the link's copy of the record's (empty
        // for a synthesizer the registry read without a name: the restart
        // would store an empty name where none was).
        if (std::memcmp(marks, mDeviceObject->romBitfieldBlock().data(), sizeof read.marks) != 0) {
            mDeviceObject->writeROMBitfield(marks, false);
            if (readable) {
                // One byte longer than the field, so a name that fills it is still terminated.
                char name[sizeof read.name + 1] = {};
                std::memcpy(name, read.name, sizeof read.name);
                mDeviceObject->setDeviceName(name);
            }
        }
        if (mInstanceInfo)
            std::memcpy(mInstanceInfo->mFlashSignature, mDeviceObject->romBitfieldBlock().data(),
                        sizeof mInstanceInfo->mFlashSignature);
    }
    return true;
}

// Brings the record up to date after an operation. Unlike ReadBackSettings it has no fallback on
// the record's copy and leaves the link's working copy alone.
bool TalvoZNDevice::RefreshRecord()
{
    Settings read{};
    if (!ReadSettings(read)) {
        debug("ERROR: the device's settings could not be read back after the operation\n");
        return false;
    }
    std::memcpy(mNameRead, read.name, sizeof mNameRead);
    mNameKnown = true;
    RecordName(read.name);
    // A synthesizer without a block keeps the record's (the rule above).
    if (mInstanceInfo && IsMarksBlock(read.marks))
        std::memcpy(mInstanceInfo->mFlashSignature, read.marks, sizeof mInstanceInfo->mFlashSignature);
    return true;
}

// Asks the record, where ROMBitfieldIsUser asks the link's working copy. Without a record the
// answer is false.
bool TalvoZNDevice::RecordedUser(int bank) const
{
    return UserBit(mInstanceInfo ? mInstanceInfo->mFlashSignature : nullptr, bank);
}

// Expects 32 readable bytes. A block of one repeated value, 0 or 0xFF, holds no marks and passes;
// any other must have its "FLSH" mark, a proper date and no bits beyond the last ROM bank.
bool TalvoZNDevice::IsSoundMarksBlock(const uint8_t* block)
{
    constexpr size_t kBytes = 32, kDateAt = 4, kDateDigits = 14, kLastBitsByte = 21;
    auto all = [&](size_t from, size_t n, auto test) { return std::all_of(block + from, block + from + n, test); };
    auto zero = [](uint8_t b) { return b == 0; };
    if (all(0, kBytes, zero) || all(0, kBytes, [](uint8_t b) { return b == 0xFF; }))
        return true;
    if (!IsMarksBlock(block))
        return false;
    // The date of the last stamped change: fourteen digits, or none stamped
    // (zero; a block made without a stamp).
    if (!all(kDateAt, kDateDigits, [](uint8_t b) { return b >= '0' && b <= '9'; }) &&
        !all(kDateAt, kDateDigits, zero))
        return false;
    // The low six bits of byte 21 would be banks 26 to 31: none is a ROM bank.
    return (block[kLastBitsByte] & 0x3F) == 0;
}

// Returns a task result, so a caller can hand it straight on and a lost connection stays distinct
// from a plain failure.
int TalvoZNDevice::RefuseWithoutName()
{
    debug("ERROR: the device's name was not read back: no settings are written\n");
    return DeviceGone() ? kTaskLostCommunication : kTaskFailed;
}

bool TalvoZNDevice::ApplySettings(const char* name)
{
    Settings settings{};
    // The name written is the operation's own or the one read back from this
    // synthesizer; never the link's copy of the record's, nor an empty one
    // for a synthesizer that holds none (0xFF first).
    if (!HasNameFor(name)) {
        debug("ERROR: no name of the device is known: the settings are not written\n");
        return false;
    }
    // A name longer than the field is cut, and one that fills it has no terminator. The rest is
    // zero, as the structure was cleared above.
    if (name && *name)
        std::memcpy(settings.name, name, std::min(std::strlen(name), sizeof settings.name));
    else
        std::memcpy(settings.name, mNameRead, sizeof settings.name);
    // No block known: the synthesizer holds no user banks, and gets an empty
    // block.
    if (!IsMarksBlock(mDeviceObject->romBitfieldBlock().data()))
        ROMBitfieldSetUser(0, false);
    // Copied only now, so that an empty block made just above is included.
    std::memcpy(settings.marks, mDeviceObject->romBitfieldBlock().data(), sizeof settings.marks);
    SetDisplayText(nullptr, "Applying device settings");
    // On failure the record and mNameRead keep their old values, which still describe what was
    // last known.
    if (!WriteSettings(settings))
        return false;
    if (mInstanceInfo)
        std::memcpy(mInstanceInfo->mFlashSignature, settings.marks, sizeof settings.marks);
    // A name starting with zero was not written, so there is nothing new to record.
    if (settings.name[0] != 0) {
        std::memcpy(mNameRead, settings.name, sizeof mNameRead);
        mNameKnown = true;
        RecordName(settings.name);
    }
    return true;
}

void TalvoZNDevice::RecordName(const uint8_t* block)
{
    if (!mInstanceInfo)
        return;
    if (block[0] == 0xFF) {
        // No name stored: the record names the model, as the registry does.
        mInstanceInfo->mHasName = false;
        mInstanceInfo->mDeviceName = static_cast<const char*>(mInstanceInfo->mModelName);
        return;
    }
    char name[sizeof mNameRead + 1] = {};
    std::memcpy(name, block, sizeof mNameRead);
    mInstanceInfo->mDeviceName = name;
    mInstanceInfo->mHasName = true;
}

bool TalvoZNDevice::ReadHalf(int bank, uint8_t* out, bool flash)
{
    return mDeviceObject->readFromFlashBank(bank, out, kFlashBankBytes, flash, true);
}

bool TalvoZNDevice::WriteMemory(unsigned long where, const uint8_t* data, unsigned long length, bool flash,
                                bool byBank)
{
    return mDeviceObject->writeToFlashBank(where, data, length, flash, byBank);
}

bool TalvoZNDevice::EraseFlashPair(int bank) { return mDeviceObject->eraseFlashBank(bank); }

bool TalvoZNDevice::ReadBlock(int bank, unsigned offset, uint8_t* out)
{
    // The boot loader numbers the application's flash bank b as 128 + b.
    return mDeviceObject->read32ByteBlockFromFlash(kImageBanks / 2 + bank, offset, out);
}

bool TalvoZNDevice::ReadSettings(Settings& out)
{
    // The name from the information block's copy that the ROM bitfield
    // block is read from (copy B), as the device link reads in either mode.
    namespace info = deviceinfo;
    bool named;
    // A boot loader revision other than 0 selects the 32-byte read through the boot loader.
    // Otherwise the name is fetched in two halves of 16 bytes, with the top bit of the bank number
    // masked off.
    if (mDeviceObject->getBootLoaderRevision() != 0) {
        named = mDeviceObject->read32ByteBlockFromFlash(int(info::kBankB), info::kBlockOffset, out.name);
    } else {
        const int bank = int(info::kBankB & 0x7F);
        named = mDeviceObject->ReadFromFlashNonBIOS(bank, info::kBlockOffset, out.name) &&
                mDeviceObject->ReadFromFlashNonBIOS(bank, info::kBlockOffset + 16, out.name + 16);
    }
    // The marks are read only after the name was, and both must succeed. On false the output may
    // be partly filled and must not be used.
    return named && mDeviceObject->readROMBitfield(out.marks);
}

bool TalvoZNDevice::WriteSettings(const Settings& settings)
{
    // The link ignores an empty name: the synthesizer keeps its own.
    char name[sizeof settings.name + 1] = {};
    std::memcpy(name, settings.name, sizeof settings.name);
    // Name and marks have to be in the link before applyDeviceSettings, which works from what is
    // set there.
    mDeviceObject->setDeviceName(name);
    mDeviceObject->writeROMBitfield(settings.marks, false);
    return mDeviceObject->applyDeviceSettings();
}

bool TalvoZNDevice::StillThere() { return mDeviceObject->isConnected(mInstanceInfo); }

bool TalvoZNDevice::Answers() { return mDeviceObject->answers(); }

// A record that is absent or gives 0 banks falls back to kROMBanks.
int TalvoZNDevice::ROMBankCount() const
{
    return mInstanceInfo && mInstanceInfo->mNumROMBanks ? int(mInstanceInfo->mNumROMBanks) : kROMBanks;
}

// Sends a bank as 128 single dumps. The image must hold 128 patches of 512 bytes, 65536 in all.
// Without a repository nothing is sent.
void TalvoZNDevice::WriteROMBankToRepository(const uint8_t* image, int bank, bool ram)
{
    namespace dump = talvo::sysex::dump;
    if (!mRepository || !image)
        return;
    // RAM patch banks are filed as bank + 1 (the repository's RAM mirrors
    // are 1 to 4); multi banks have no mirror and are not sent.
    if (ram && bank > 3)
        return;
    // One buffer serves all patches: the header, bank and end byte are set once, and the loop
    // replaces the program number, both halves and the checksums.
    uint8_t message[dump::kLongLength] = {};
    std::memcpy(message, talvo::sysex::kHeader, sizeof talvo::sysex::kHeader);
    message[5] = 0x10; // device ID
    message[6] = 0x10; // single dump
    message[dump::kLongLength - 1] = 0xF7;
    message[dump::kBank] = uint8_t(ram ? bank + 1 : bank + kROMBankDumpOffset);
    for (int p = 0; p < kPatchesPerBank; ++p) {
        // Patches lie one after another without gaps: program 2 starts at byte 1024.
        const uint8_t* patch = image + size_t(p) * kPatchBytes;
        message[dump::kProgram] = uint8_t(p);
        std::memcpy(message + dump::kFirstHalf, patch, dump::kHalfLength);
        std::memcpy(message + dump::kSecondHalf, patch + dump::kHalfLength, dump::kHalfLength);
        // The checksums come last, once the patch data they cover is in place.
        dump::WriteChecksums(message, sizeof message);
        mRepository->SendMidiEvent(message, sizeof message, 0, 2);
    }
}

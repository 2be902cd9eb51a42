#include "installer/update/FirmwareUpdateThread.h"

#include "framework/text/Char.h"
#include "framework/text/Utils.h"
#include "installer/update/TalvoDeviceInterface.h"
#include "installer/update/WholeSystem.h"
#include "platform/system/Sleep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include "platform/system/Log.h"

namespace installer {

namespace {

constexpr size_t kBankSize = TalvoFirmwarePack::kBankSize;
constexpr unsigned long kDIBOffset = TalvoDeviceInterface::kInformationBlockOffset;
constexpr size_t kBurnCounterOffset = 79; // big-endian, two bytes
constexpr size_t kLogLineLimit = 1024;     // a line with its CR LF
constexpr size_t kLogPathLimit = 512;

// The signature made when neither copy holds one: 2008-01-01 00:00:01, no
// user pairs.
void CreatedSignature(uint8_t* signature)
{
    std::memset(signature, 0, FirmwareUpdateThread::kFLSHSize);
    std::memcpy(signature, "FLSH", 4);
    std::memcpy(signature + 4, "20080101000001", 14);
}

std::string Number(long value) { return std::to_string(value); }

template <std::size_t N>
const char* Text(const Morvex::Char::FixedString<N>& text)
{
    return text;
}

} // namespace

FirmwareUpdateThread::FirmwareUpdateThread(CFirmwareUpdateManager* manager, const TalvoDeviceInstanceInfo& info,
                                           TalvoFirmwarePack* package)
    : mInfo(info), mManager(manager), mPackage(package), mBanksTotal(package->GetNumBanksForProduct(Product()) + 3)
{
    // Taken here, on the creating thread: the package's version lookup
    // rewrites its text slot, so threads running side by side must not make it.
    mPackageVersion = mPackage->GetFirmwareForProduct(Product());
    mPackageBuild = mPackage->GetFirmwareBuildForProduct(Product());
}

FirmwareUpdateThread::~FirmwareUpdateThread()
{
    // The body uses this object's members: join before they go.
    platform::log::LogIfFailed(Wait(), "Wait");
    mPending.clear();
    CloseLog();
}

int FirmwareUpdateThread::Product() const { return mInfo.mDefinition ? mInfo.mDefinition->mProduct : 0; }

bool FirmwareUpdateThread::HasSignature(const uint8_t* signature)
{
    return Morvex::Utils::IsSignature("FLSH", signature, kFLSHSize);
}

bool FirmwareUpdateThread::IsUserPair(const uint8_t* signature, int pair)
{
    if (!HasSignature(signature) || pair < 0 || pair >= kUserPairBits)
        return false;
    return (signature[18 + pair / 8] >> (7 - pair % 8)) & 1;
}

int FirmwareUpdateThread::Run()
{
    try {
        Procedure();
    } catch (const char* text) {
        AddLog("____ EXCEPTION CAUGHT:");
        AddLog(text ? text : "");
        PrintLog();
        CloseLog();
        Terminate();
        PumpMessageLoop();
    }
    return 0;
}

void FirmwareUpdateThread::Procedure()
{
    OpenLog();
    AddLog("---- beginning new update procedure");
    if (ShallTerminate()) {
        mStopped = true;
    } else {
        auto device = std::make_unique<TalvoDeviceInterface>(mInfo);
        AddLog("INFO: Initializing driver connection");
        platform::log::LogIfFailed(device->Initialize(), "Initialize");
        AddLog(std::string("INFO: Opening Device '") + Text(mInfo.mModelName) + "' (serial '" +
               Text(mInfo.mSerialNumber) + "', bcd: " + Number(mInfo.mRelease) + ")");
        PrintLog();
        if (device->OpenDevice()) {
            AddLog("OK: Device opened");
            if (device->IsInBIOS()) {
                AddLog("INFO: Talvo operating in USB Update Mode");
                int state = kScan;
                while (state != kDone && state != kFatal && !Interrupted(*device)) {
                    PrintLog();
                    state = Step(*device, state);
                }
            }
            LogStatistics(*device);
            device->CloseDevice();
            PumpMessageLoop();
        } else {
            mLeft = true; // nothing answers at the record's location
        }
    }
    PrintLog();
    CloseLog();
    Terminate();
    PumpMessageLoop();
}

bool FirmwareUpdateThread::Interrupted(TalvoDeviceInterface& device)
{
    if (mLeft || mStopped)
        return true;
    PumpMessageLoop(); // the client's notices: a removal forgets the open device
    if (!device.IsDeviceConnected()) {
        mLeft = true;
        AddLog("ERR: The device was disconnected (fatal error state)");
    } else if (ShallTerminate()) {
        mStopped = true;
        AddLog("INFO: Update stopped on request, at a safe point (no bank pair half written)");
    }
    return mLeft || mStopped;
}

int FirmwareUpdateThread::Failed(const char* line)
{
    if (!mLeft && !mStopped)
        AddLog(line);
    return kFatal;
}

void FirmwareUpdateThread::LogStatistics(TalvoDeviceInterface& device)
{
    uint64_t out = 0, outFailed = 0, in = 0, inFailed = 0;
    device.GetIOStatistics(out, outFailed, in, inFailed);
    AddLog("IO Statistics:");
    AddLog("  OUT: " + Number(long(outFailed)) + " of " + Number(long(out)) + " Requests failed");
    AddLog("  IN: " + Number(long(inFailed)) + " of " + Number(long(in)) + " Requests failed");
}

bool FirmwareUpdateThread::IsUpToDate()
{
    return mMarkedComplete && mInfo.mFirmwareBuild == mPackageBuild &&
           Morvex::Char::Equal(Text(mInfo.mFirmwareVersion), mPackageVersion.c_str());
}

int FirmwareUpdateThread::Step(TalvoDeviceInterface& device, int state)
{
    switch (state) {
    case kScan:
        // Only reads until the device is known to be the claimed one: its
        // display and LED are the claimed synthesizer's to change.
        AddLog("INFO: Scanning device information");
        if (!ScanDevice(device)) {
            AddLog("ERR: Scan failed (fatal error state)");
            return kFatal;
        }
        if (!IsClaimedDevice())
            return kFatal;
        AddLog("INFO: Setting the device LCD");
        platform::log::LogIfFailed(device.ShowScreen(nullptr), "ShowScreen");
        ShowFrame(device, "connected", mFrame);
        AddLog("OK: Scan complete");
        return kPrepare;
    case kPrepare: {
        AddLog("INFO: Preparing update");
        ShowFrame(device, "connected", mFrame);
        char line[256];
        std::snprintf(line, sizeof line, "INFO: Talvo %s, %s (build %d)",
                      mMarkedComplete ? "last update complete" : "last update failed",
                      Text(mInfo.mFirmwareVersion), int(mInfo.mFirmwareBuild));
        AddLog(line);
        std::snprintf(line, sizeof line, "INFO: Firmware on HD: %s (build %d)", mPackageVersion.c_str(),
                      int(mPackageBuild));
        AddLog(line);
        if (IsUpToDate()) {
            AddLog("INFO: Device is up to date ");
            mBanksBurned = mBanksTotal;
            mWasUpToDate = true;
            return kRestart;
        }
        // Without an image of its product nothing could be written, and
        // without the whole system a pair of the old one would stay beside
        // the new ones (WholeSystem.h): stop before the completion mark and
        // the information block are erased.
        if (const std::optional<unsigned> missing = MissingSystemBank(*mPackage, Product())) {
            if (*missing == kFirstFirmwareBank)
                AddLog("ERR: The firmware package holds no image for this device (fatal error state)");
            else
                AddLog("ERR: The firmware package does not hold the whole firmware for this device: bank " +
                       Number(long(*missing)) + " is missing (fatal error state)");
            return kFatal;
        }
        AddLog("INFO: Device Firmware is not current, proceed with update");
        // Writing on while the mark stands would leave a half-written image
        // that the device starts as complete after a power cut.
        if (!device.MarkUpdateInProgress()) {
            AddLog("ERR: The completion mark could not be erased (fatal error state)");
            return kFatal;
        }
        return kDIB;
    }
    case kDIB:
        ShowFrame(device, "update", mFrame);
        ApplyFLSHSignature();
        AddLog("INFO: Updating Device Information Block");
        if (!IncreaseBurnCounter(device))
            return Failed("ERR: the DIB could not be updated (fatal error state)");
        AddLog("OK: Device ready for update");
        return kFirmware;
    case kFirmware:
        AddLog("INFO: Writing firmware");
        // The first pair is written already when it had to carry copy A
        // back before copy B's erase (IncreaseBurnCounter).
        if (!PerformWriteFlashPacks(device, mFirstPairWritten ? kFirstFirmwareBank + 2 : kFirstFirmwareBank,
                                    kLastFirmwareBank))
            return Failed("ERR: Firmware could not be written (fatal error state)");
        return kROMBanks;
    case kROMBanks:
        AddLog("INFO: Writing ROM Banks");
        if (!WriteNonUserROMBanks(device))
            return Failed("ERR: ROM Banks could not be written (fatal error state)");
        return kNothing;
    case kNothing:
        return kFinish;
    case kFinish:
        AddLog("Finishing Update");
        if (!device.MarkUpdateComplete()) {
            AddLog("- Failed to mark update as complete (fatal error state)");
            return kFatal;
        }
        mUpdateOk = true;
        return kRestart;
    case kRestart:
        ShowFrame(device, "connected", mFrame);
        platform::SleepMs(300);
        platform::log::LogIfFailed(device.BootToNormalOperation(), "BootToNormalOperation");
        platform::SleepMs(100);
        mUpdateOk = true;
        return kDone;
    default:
        return kFatal;
    }
}

void FirmwareUpdateThread::ShowFrame(TalvoDeviceInterface& device, const char* animation, uint64_t& counter)
{
    if (const uint8_t* frame = mPackage->GetScreen(animation, counter))
        platform::log::LogIfFailed(device.ShowScreen(frame), "ShowScreen");
}

bool FirmwareUpdateThread::ScanDevice(TalvoDeviceInterface& device)
{
    mMarkedComplete = device.IsFirmwareMarkedComplete();
    const bool b = device.ReadDeviceInformationBlock(true, mDIBB, kDIBSize);
    const bool a = device.ReadDeviceInformationBlock(false, mDIBA, kDIBSize);
    if (!a || !b)
        return false;
    // An update cut off after pair 128/129 was erased leaves copy A blank,
    // one cut while copy B was written leaves B in part (blocks of it
    // written, the rest erased). Taken as it is, such a copy's burn counter
    // (0xFFFF) would wrap the new one to 0 and a block without name or serial
    // number would be written back: a copy that is not valid (its serial
    // number field unreadable, as the registry judges it) takes the valid
    // copy's content instead.
    const auto repair = [this](uint8_t* broken, const uint8_t* valid, const char* bank, const char* other) {
        const bool blank = std::all_of(broken, broken + kDIBSize, [](uint8_t byte) { return byte == 0xFF; });
        std::memcpy(broken, valid, kDIBSize);
        AddLog(std::string("WARN: DIB ") + bank + (blank ? " erased" : " damaged") + ", applying DIB " + other);
    };
    const bool validA = deviceinfo::IsValidCopy(mDIBA), validB = deviceinfo::IsValidCopy(mDIBB);
    mCopyAOnDevice = validA;
    if (!validA && validB)
        repair(mDIBA, mDIBB, "129", "255");
    else if (!validB && validA)
        repair(mDIBB, mDIBA, "255", "129");
    return true;
}

void FirmwareUpdateThread::ApplyFLSHSignature()
{
    uint8_t* a = mDIBA + kFLSHOffset;
    uint8_t* b = mDIBB + kFLSHOffset;
    const bool hasA = HasSignature(a);
    const bool hasB = HasSignature(b);
    if (hasA && hasB) {
        const int order = std::memcmp(a, b, kFLSHSize); // unsigned bytes: the later date is greater
        if (order == 0) {
            AddLog("INFO: FLSH signature is current");
        } else if (order < 0) {
            std::memcpy(a, b, kFLSHSize);
            AddLog("WARN: FLSH 129 not current, applying FLSH 255");
        } else {
            std::memcpy(b, a, kFLSHSize);
        }
    } else if (hasB) {
        AddLog("WARN: FLSH 129 not present, applying FLSH 255");
        std::memcpy(a, b, kFLSHSize);
    } else if (hasA) {
        AddLog("WARN: FLSH 255 not present, applying FLSH 129");
        std::memcpy(b, a, kFLSHSize);
    } else {
        AddLog("INFO: Initialising FLSH signature");
        CreatedSignature(a);
        CreatedSignature(b);
    }
}

bool FirmwareUpdateThread::IncreaseBurnCounter(TalvoDeviceInterface& device)
{
    auto counter = [](const uint8_t* dib) {
        return uint16_t(dib[kBurnCounterOffset] << 8 | dib[kBurnCounterOffset + 1]);
    };
    const uint16_t next = uint16_t(std::max(counter(mDIBA), counter(mDIBB)) + 1);
    for (uint8_t* dib : {mDIBA, mDIBB}) {
        dib[kBurnCounterOffset] = uint8_t(next >> 8);
        dib[kBurnCounterOffset + 1] = uint8_t(next);
    }
    AddLog("INFO: Updating Device Information Block");
    // The device holds the block in bank 129 (copy A) and bank 255 (copy
    // B); at every moment one of them must stay readable, or the synthesizer
    // loses its serial number, name and user bank signature for good. When
    // copy A is not on the device (an earlier update was cut after pair
    // 128/129 was erased), copy B is the only one: pair 128/129 is written
    // first, carrying copy A, and only then is pair 254/255 erased.
    //
    //   copy A on the device | copy B on the device | order
    //   valid                | any                  | 254/255 erased, B written; then 128/129 (A)
    //   not valid            | valid                | 128/129 written (A); then 254/255 erased, B written
    //
    // Test: UpdateCutSweep.TwoCutsInARowNeverEraseBothInformationCopies.
    if (!mCopyAOnDevice) {
        AddLog("INFO: DIB 129 is not on the device: writing bank pair 128+129 before DIB 255 is erased");
        if (!PerformWriteFlashPacks(device, kFirstFirmwareBank, kFirstFirmwareBank + 1))
            return false;
        mFirstPairWritten = true;
    }
    if (!device.EraseFlashBankPair(254)) {
        AddLog("ERR: Unable to apply Device Information");
        return false;
    }
    if (!device.WriteDeviceMemory(255u, kDIBOffset, kDIBSize, mDIBB)) {
        AddLog("ERR: Unable to apply Device Information during update!");
        return false;
    }
    AddLog("OK: DIB applied");
    AddLog("INFO: Checking DIB");
    std::vector<uint8_t> image(kBankSize, 0xFF);
    std::memcpy(image.data() + kDIBOffset, mDIBB, kDIBSize);
    platform::SleepMs(250);
    if (!device.CompareFlashBank(255, image.data())) {
        AddLog("ERR: DIB CRC failure");
        return false;
    }
    AddLog("OK: DIB valid");
    return true;
}

bool FirmwareUpdateThread::IsClaimedDevice()
{
    // The serial number as the registry reads it: copy B, else copy A.
    const Morvex::Char::FixedString<12> serial = deviceinfo::SerialNumberOf(mDIBB, mDIBA);
    if (Morvex::Char::Equal(serial, Text(mInfo.mSerialNumber)))
        return true;
    mLeft = true;
    AddLog(std::string("ERR: The device at this USB location is not '") + Text(mInfo.mSerialNumber) +
           "' but '" + Text(serial) + "'; it is left untouched (fatal error state)");
    return false;
}

bool FirmwareUpdateThread::WriteAndVerify(TalvoDeviceInterface& device, unsigned bank, const uint8_t* image,
                                          const char* writeFailed, const char* compareFailed)
{
    if (!device.WriteDeviceMemory(bank, 0, kBankSize, image)) {
        AddLog(writeFailed);
        return false;
    }
    if (!device.CompareFlashBank(bank, image)) {
        AddLog(compareFailed);
        return false;
    }
    ++mBanksBurned;
    return true;
}

// Each pair is erased, then each bank the package holds for it is written and
// read back; any failure ends the pass with false before the next pair. A
// pair's erase comes only after the previous pair was verified, so a safe
// point (the top of the loop) never finds half a pair.
bool FirmwareUpdateThread::PerformWriteFlashPacks(TalvoDeviceInterface& device, unsigned first, unsigned last)
{
    if (first % 2 != 0 || first < 128 || last % 2 != 1 || last > 253 || first >= last)
        return false;
    uint64_t frame = 0;
    std::vector<uint8_t> bank129;
    for (unsigned bank = first; bank < last; bank += 2) {
        if (Interrupted(device))
            return false;
        const uint8_t* p1 = mPackage->GetBuffer(Product(), int(bank));
        const uint8_t* p2 = mPackage->GetBuffer(Product(), int(bank + 1));
        // Bank 129 carries copy A of the information block, which the pair's
        // erase wipes: it is written with the block even when the package
        // holds no bank 129 (then as an erased bank with the block at its end).
        if (bank == kFirstFirmwareBank && p1) {
            bank129.assign(kBankSize, 0xFF);
            if (p2)
                bank129.assign(p2, p2 + kBankSize);
            std::memcpy(bank129.data() + kDIBOffset, mDIBA, kDIBSize);
            p2 = bank129.data();
        }
        if (bank >= kFirstROMBank && bank <= 253 && p1 && p2 && device.CompareFlashBank(bank, p1) &&
            device.CompareFlashBank(bank + 1, p2)) {
            AddLog("skipping bank " + Number(bank) + "+" + Number(bank + 1) + " since CRC is intact");
            ShowFrame(device, "update", frame);
            p1 = p2 = nullptr;
        }
        if (!p1 && !p2)
            continue;
        if (!p1) {
            // bank + 1 without bank: not what this device can take; the pair
            // is left as it is.
            AddLog("WARN: odd pairing of banks!!");
            AddLog("ERR: The firmware package holds bank " + Number(bank + 1) + " without bank " + Number(bank));
            return false;
        }
        AddLog("writing bank " + Number(bank) + "+" + Number(bank + 1));
        ShowFrame(device, "update", frame);
        if (!device.EraseFlashBankPair(bank)) {
            // A pair left unwritten must not let the device be marked complete.
            AddLog("Flashbank could not be erased...\n");
            AddLog("ERR: Flash bank pair " + Number(bank) + "+" + Number(bank + 1) + " could not be erased");
            return false;
        }
        if (!WriteAndVerify(device, bank, p1, "ERR: Unable to write p1", "ERR: CRC error for p1"))
            return false;
        if (p2) {
            ShowFrame(device, "update", frame);
            if (!WriteAndVerify(device, bank + 1, p2, "ERR: Error writing p2", "ERR: CRC error for p2"))
                return false;
        }
    }
    return true;
}

bool FirmwareUpdateThread::WriteNonUserROMBanks(TalvoDeviceInterface& device)
{
    const uint8_t* signature = mDIBB + kFLSHOffset;
    std::string line = "Detecting user flash banks signature: ";
    if (HasSignature(signature)) {
        line += "detected: ";
        for (int p = kUserPairBits - 1; p >= 0; --p)
            line += IsUserPair(signature, p) ? char('A' + p) : '.';
    } else {
        line += "none";
    }
    bool result = true;
    for (int p = 0; p < kROMPairs && result; ++p)
        if (!IsUserPair(signature, p))
            result = PerformWriteFlashPacks(device, kFirstROMBank + 2 * p, kFirstROMBank + 2 * p + 1);
    AddLog(line);
    return result;
}

namespace {

// The device's texts (read from its flash) as part of a file name: a "/"
// (which would lead out of the shared folder) and control characters become
// "_".
std::string FileNamePart(const char* text)
{
    std::string part = text;
    for (char& c : part)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    return part;
}

} // namespace

void FirmwareUpdateThread::OpenLog()
{
    // Named by the device's model and serial, in the shared folder: only a
    // plain file of this user with no other name is appended to, never one
    // a link at its name leads to (the installer may run as the
    // administrator).
    std::string path = std::string("{COMMON_APPDATA}/Morvex Music/Talvo ZN/Common/Firmwareupdate ") +
                       FileNamePart(Text(mInfo.mModelName)) + " (" + FileNamePart(Text(mInfo.mSerialNumber)) + ").txt";
    if (path.size() >= kLogPathLimit)
        return;
    mLog.Open(path.c_str(), Morvex::IO::File::kModeAppendOwn);
}

void FirmwareUpdateThread::AddLog(const std::string& line) { mPending.push_back(line); }

void FirmwareUpdateThread::PrintLog()
{
    for (const std::string& line : mPending) {
        std::string out = line.substr(0, kLogLineLimit - 2) + "\r\n";
        platform::log::LogIfFailed(mLog.Write(out.data(), out.size()), "Write");
    }
    mPending.clear();
}

void FirmwareUpdateThread::CloseLog() { platform::log::LogIfFailed(mLog.Close(), "Close"); }

} // namespace installer

#include "installer/update/TalvoDeviceInterface.h"

#include "framework/text/Char.h"
#include "platform/system/Sleep.h"

#include <cstring>
#include <vector>
#include "platform/system/Log.h"

namespace installer {

TalvoDeviceInterface::TalvoDeviceInterface(const TalvoDeviceInstanceInfo& info) : mInfo(info) {}

void TalvoDeviceInterface::talvoAttached(void*) {}

// A removed device is forgotten as the base class does (the client drops it as
// its current device too): from then on the object reports it gone, so the
// update ends at its next safe point instead of failing request by request.
void TalvoDeviceInterface::talvoDetached(void* device) { TalvoDeviceBaseClass::talvoDetached(device); }

bool TalvoDeviceInterface::OpenDevice()
{
    mOpenedDeviceID = nullptr;
    platform::log::LogIfFailed(Initialize(), "Initialize");
    mOpenedDeviceID = GetDeviceIDForLocationID(mInfo.mLocationID);
    if (mOpenedDeviceID)
        platform::log::LogIfFailed(OpenTalvoDevice(mOpenedDeviceID), "OpenTalvoDevice");
    return IsDeviceOpen();
}

void TalvoDeviceInterface::CloseDevice()
{
    if (mOpenedDeviceID)
        platform::log::LogIfFailed(CloseTalvoDevice(), "CloseTalvoDevice");
}

bool TalvoDeviceInterface::GetIOStatistics(uint64_t& outRequests, uint64_t& outErrors, uint64_t& inRequests,
                                           uint64_t& inErrors) const
{
    outRequests = mOutRequests;
    outErrors = mOutErrors;
    inRequests = mInRequests;
    inErrors = mInErrors;
    return outErrors != 0 || inErrors != 0;
}

// Another synthesizer may have been plugged into the record's port since
// the record was made: what answers there is opened (nothing at the location:
// false at once) and restarted only when it holds the record's serial number.
bool TalvoDeviceInterface::BootToBIOS()
{
    const bool opensHere = !IsDeviceOpen();
    if (opensHere && !OpenDevice())
        return false;
    const bool ok = CheckIdentity() == Identity::Claimed && TalvoDeviceBaseClass::BootToBIOS();
    if (opensHere)
        CloseDevice();
    return ok;
}

TalvoDeviceInterface::Identity TalvoDeviceInterface::CheckIdentity()
{
    uint8_t copyB[kInformationBlockSize], copyA[kInformationBlockSize];
    mFoundSerial = "";
    mIdentity = Identity::Unreadable;
    if (!ReadDeviceInformationBlock(true, copyB, sizeof copyB) ||
        !ReadDeviceInformationBlock(false, copyA, sizeof copyA))
        return mIdentity;
    mFoundSerial = deviceinfo::SerialNumberOf(copyB, copyA);
    mIdentity = Morvex::Char::Equal(mFoundSerial, mInfo.mSerialNumber) ? Identity::Claimed : Identity::Another;
    return mIdentity;
}

bool TalvoDeviceInterface::ReadDeviceInformationBlock(bool copyB, uint8_t* buffer, size_t size)
{
    if (size != kInformationBlockSize || !buffer)
        return false;
    return ReadDeviceMemory(copyB ? kInformationBankB : kInformationBankA, kInformationBlockOffset,
                            kInformationBlockSize, buffer);
}

bool TalvoDeviceInterface::CompareFlashBank(unsigned bank, const uint8_t* image)
{
    if (bank < 128 || !image)
        return false;
    platform::SleepMs(250);
    // Boot loaders of revision 256 and below answer every CRC with 0: the
    // bank is read back and compared instead.
    if (IsInBIOS() && GetBIOSRevision() <= kLastRevisionWithoutCrc) {
        std::vector<uint8_t> content(kBankSize);
        return ReadDeviceMemory(bank, 0, kBankSize, content.data()) &&
               std::memcmp(content.data(), image, kBankSize) == 0;
    }
    unsigned short deviceCrc = 0;
    if (!GetFlashBankCRC(bank, deviceCrc))
        return false;
    return deviceCrc == GetMemoryCRC(image);
}

bool TalvoDeviceInterface::IsFirmwareMarkedComplete()
{
    uint8_t block[talvo::vendor::kBlockSize];
    return ReadDeviceMemory(kCompletionBank, 0, sizeof block, block) && block[0] == 0;
}

bool TalvoDeviceInterface::MarkUpdateInProgress() { return EraseFlashBankPair(kCompletionPair); }

// The mark is read back like every bank written: one that was not stored
// is no completion.
bool TalvoDeviceInterface::MarkUpdateComplete()
{
    bool erased = EraseFlashBankPair(kCompletionPair);
    uint8_t block[talvo::vendor::kBlockSize];
    std::memset(block, 0xFF, sizeof block);
    block[0] = 0;
    bool written = Write32ByteBlockBIOS(int(kCompletionBank), 0, block);
    return erased && written && IsFirmwareMarkedComplete();
}

bool TalvoDeviceInterface::ShowScreen(const uint8_t* picture)
{
    platform::log::LogIfFailed(DisableProgressLED(), "DisableProgressLED");
    bool shown = DisplayScreen(picture);
    platform::log::LogIfFailed(EnableProgressLED(), "EnableProgressLED");
    return shown;
}

} // namespace installer

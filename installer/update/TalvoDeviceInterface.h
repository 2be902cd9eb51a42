#pragma once
// The device object through which one firmware update thread works on one
// synthesizer: made from the registry's record of the device, it opens the
// device by its USB location, compares flash banks with images by CRC, reads
// the device information block, keeps the update completion mark and shows
// screens with the progress LED off during the transfer. It runs its own
// client on the thread that uses it.
#include "device/registry/DeviceInformation.h"
#include "device/registry/TalvoDeviceInstanceInfo.h"
#include "device/vendor/TalvoDeviceBaseClass.h"

#include <cstddef>

namespace installer {

class TalvoDeviceInterface : public TalvoDeviceBaseClass {
public:
    static constexpr size_t kInformationBlockSize = deviceinfo::kBlockSize;
    static constexpr unsigned long kInformationBlockOffset = deviceinfo::kBlockOffset;
    static constexpr unsigned kInformationBankA = deviceinfo::kBankA;
    static constexpr unsigned kInformationBankB = deviceinfo::kBankB;
    static constexpr unsigned kCompletionPair = 190; // the mark is byte 0 of bank 191
    static constexpr unsigned kCompletionBank = 191;
    static constexpr unsigned long kBankSize = 32768;
    static constexpr int kLastRevisionWithoutCrc = 256;

    explicit TalvoDeviceInterface(const TalvoDeviceInstanceInfo& info);

    void talvoAttached(void* device) override;
    void talvoDetached(void* device) override;
    bool BootToBIOS() override;

    bool OpenDevice();
    void CloseDevice();
    const TalvoDeviceInstanceInfo& GetDeviceInstance() const { return mInfo; }
    // The request counts since the device was opened; true when any failed.
    bool GetIOStatistics(uint64_t& outRequests, uint64_t& outErrors, uint64_t& inRequests, uint64_t& inErrors) const;

    bool ReadDeviceInformationBlock(bool copyB, uint8_t* buffer, size_t size);
    // Whether the bank holds the 32768-byte image: by CRC, or read back on a
    // boot loader that reports no CRCs.
    bool CompareFlashBank(unsigned bank, const uint8_t* image);
    bool IsFirmwareMarkedComplete();
    bool MarkUpdateInProgress();
    // Writes the completion mark and reads it back.
    bool MarkUpdateComplete();
    bool ShowScreen(const uint8_t* picture);

private:
    TalvoDeviceInstanceInfo mInfo;
    void* mOpenedDeviceID = nullptr;
};

} // namespace installer

#pragma once
// The device object through which one firmware update thread works on one
// synthesizer: made from the registry's record of the device, it opens the
// device by its USB location, compares flash banks with images by CRC, reads
// the device information block, keeps the update completion mark and shows
// screens with the progress LED off during the transfer. It runs its own
// client on the thread that uses it.
#include "installer/update/TalvoDeviceBaseClass.h"
#include "installer/update/TalvoDeviceInstanceInfo.h"

#include <cstddef>

class TalvoDeviceInterface : public TalvoDeviceBaseClass {
public:
    static constexpr size_t kInformationBlockSize = 96;
    static constexpr unsigned long kInformationBlockOffset = 32672; // the last 96 bytes of a bank
    static constexpr unsigned kInformationBankA = 129;
    static constexpr unsigned kInformationBankB = 255;
    static constexpr unsigned kCompletionPair = 190; // the mark is byte 0 of bank 191
    static constexpr unsigned kCompletionBank = 191;

    explicit TalvoDeviceInterface(const TalvoDeviceInstanceInfo& info);

    void talvoAttached(TalvoDeviceID device) override;
    void talvoDetached(TalvoDeviceID device) override;
    bool BootToBIOS() override;

    bool OpenDevice();
    void CloseDevice();
    const TalvoDeviceInstanceInfo& GetDeviceInstance() const { return mInfo; }
    // The request counts since the device was opened; true when any failed.
    bool GetIOStatistics(uint64_t& outRequests, uint64_t& outErrors, uint64_t& inRequests, uint64_t& inErrors) const;

    bool ReadDeviceInformationBlock(bool copyB, uint8_t* buffer, size_t size);
    bool CompareFlashBank(unsigned bank, const uint8_t* image);
    bool IsFirmwareMarkedComplete();
    bool MarkUpdateInProgress();
    bool MarkUpdateComplete();
    bool ShowScreen(const uint8_t* picture);

private:
    TalvoDeviceInstanceInfo mInfo;
    TalvoDeviceID mOpenedDeviceID = nullptr;
};

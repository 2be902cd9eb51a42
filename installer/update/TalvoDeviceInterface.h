#pragma once
// The device object through which one firmware update thread works on one
// synthesizer: made from the registry's record of the device, it opens the
// device by its USB location, compares flash banks with images by CRC, reads
// the device information block, keeps the update completion mark and shows
// screens with the progress LED off during the transfer. It runs its own
// client on the thread that uses it.
//
// A location names a port, not a synthesizer: whatever is plugged there now
// answers. So the object tells whether the device it opened is the record's
// (CheckIdentity: the serial number read from the device itself), and its
// restart into update mode goes only to that one. Once opened, every request
// goes through the client's entry of that USB device, which reaches no other
// (a device that left answers nothing; one plugged into the port after it is
// another entry).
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
    // Restarts the synthesizer at the record's location from normal operation
    // into update mode, only when it is the record's (CheckIdentity, before
    // anything is sent that changes it). Opens it for this when it is not open,
    // and closes it again.
    [[nodiscard]] bool BootToBIOS() override;

    // Whether the open device is the record's synthesizer: the serial number
    // it holds (information block copy B, else copy A, as the registry reads
    // it; empty when neither copy is valid) equals the record's. Unreadable
    // when either copy cannot be read.
    enum class Identity { Claimed, Another, Unreadable };
    [[nodiscard]] Identity CheckIdentity();
    // What the last CheckIdentity found (Unreadable before any), and the
    // serial number it read.
    Identity LastIdentity() const { return mIdentity; }
    const char* FoundSerialNumber() const { return mFoundSerial; }

    [[nodiscard]] bool OpenDevice();
    void CloseDevice();
    const TalvoDeviceInstanceInfo& GetDeviceInstance() const { return mInfo; }
    // The request counts since the device was opened; true when any failed.
    bool GetIOStatistics(uint64_t& outRequests, uint64_t& outErrors, uint64_t& inRequests, uint64_t& inErrors) const;

    [[nodiscard]] bool ReadDeviceInformationBlock(bool copyB, uint8_t* buffer, size_t size);
    // Whether the bank holds the 32768-byte image: by CRC, or read back on a
    // boot loader that reports no CRCs.
    [[nodiscard]] bool CompareFlashBank(unsigned bank, const uint8_t* image);
    bool IsFirmwareMarkedComplete();
    [[nodiscard]] bool MarkUpdateInProgress();
    // Writes the completion mark and reads it back.
    [[nodiscard]] bool MarkUpdateComplete();
    [[nodiscard]] bool ShowScreen(const uint8_t* picture);

private:
    TalvoDeviceInstanceInfo mInfo;
    void* mOpenedDeviceID = nullptr;
    Identity mIdentity = Identity::Unreadable;
    Morvex::Char::FixedString<12> mFoundSerial;
};

} // namespace installer

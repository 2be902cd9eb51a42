/*
 * Turns raw flash bytes of a synthesizer into fields of the registry's record. ScanDevice checks a
 * block with IsValidCopy and hands it with the firmware header to Apply, or calls ApplyUnreadable
 * when neither copy can be used. Apply decodes the serial number and looks its first two
 * characters up in the model table, which gives the model name and decides whether the state set
 * by the scan stands. Nothing is kept here between calls.
 */
#include "device/registry/DeviceInformation.h"

#include "drivers/common/TalvoSerialField.h"

#include <cstring>
#include "platform/system/Log.h"

TALVO_DEVICE_BEGIN

namespace deviceinfo {

namespace {

constexpr size_t kNameSize = 31;
constexpr size_t kSignatureAt = 32;
constexpr size_t kSignatureSize = 32;
constexpr size_t kSerialAt = 64;
constexpr size_t kInfoAAt = 79;
constexpr size_t kInfoBAt = 81;
constexpr size_t kVersionStart = 37;
constexpr uint8_t kNoName = 0xFF;

struct ModelCode {
    char generation;
    const char* models; // second characters, one per name below
    const char* names[6];
};

// By the serial number's first character (the generation), then its second.
constexpr ModelCode kModelCodes[] = {
    {'D', "DKPRST",
     {"Talvo ZN Desktop", "Talvo ZN Keyboard", "Talvo ZN Arvik", "Talvo ZN", "Talvo ZN Mirel", "Talvo ZN Mirel"}},
    {'E', "DKPR", {"Talvo ZN2 Desktop", "Talvo ZN2 Keyboard", "Talvo ZN2 Arvik", "Talvo ZN2"}},
};

uint32_t BigEndian16(const uint8_t* bytes) { return uint32_t(bytes[0]) << 8 | bytes[1]; }

} // namespace

bool IsValidCopy(const uint8_t* block) { return block[kSerialAt] == 6 || block[kSerialAt] == 7; }

Morvex::Char::FixedString<12> SerialNumberOf(const uint8_t* copyB, const uint8_t* copyA)
{
    char serial[kTalvoSerialTextLength + 1] = {};
    for (const uint8_t* copy : {copyB, copyA})
        if (IsValidCopy(copy)) {
            platform::log::LogIfFailed(talvoDecodeSerial(copy + kSerialAt, serial), "talvoDecodeSerial");
            // The first valid copy settles it: copy A is not tried even when decoding copy B
            // fails.
            break;
        }
    return serial;
}

const char* ModelNameForSerial(const char* serial, bool& known)
{
    known = false;
    bool knownGeneration = false;
    for (const ModelCode& code : kModelCodes) {
        if (serial[0] != code.generation)
            continue;
        knownGeneration = true;
        // The end of the serial needs its own test because strchr also finds the terminator, which
        // for 'D' would give index 6, past the last name. A serial starting "DP" finds P at
        // position 2 and yields "Talvo ZN Arvik".
        const char* at = serial[1] ? std::strchr(code.models, serial[1]) : nullptr;
        if (at) {
            known = true;
            return code.names[at - code.models];
        }
    }
    return knownGeneration ? "Unknown Talvo ZN" : "Unsupported Device";
}

void Apply(TalvoDeviceInstanceInfo& record, const uint8_t* block, const uint8_t* header)
{
    char serial[kTalvoSerialTextLength + 1];
    platform::log::LogIfFailed(talvoDecodeSerial(block + kSerialAt, serial), "talvoDecodeSerial");

    bool known = false;
    record.mModelName = ModelNameForSerial(serial, known);
    if (!known)
        record.mState = kDeviceNotUsable;
    // The model name stands in until a stored name, if there is one, replaces it below.
    record.mDeviceName = static_cast<const char*>(record.mModelName);
    record.mSerialNumber = serial;
    record.mInfoA = BigEndian16(block + kInfoAAt);
    record.mInfoB = BigEndian16(block + kInfoBAt);
    if (record.mDefinition) {
        record.mNumRAMBanks = record.mDefinition->mNumRAMBanks;
        record.mNumROMBanks = record.mDefinition->mNumROMBanks;
    }
    if (std::memcmp(block + kSignatureAt, "FLSH", 4) == 0)
        std::memcpy(record.mFlashSignature, block + kSignatureAt, kSignatureSize);
    else
        std::memset(record.mFlashSignature, 0, kSignatureSize);

    if (block[0] < kNoName) {
        // At most 31 bytes go into a zeroed buffer of 32, so a name that fills its field still
        // ends in a null.
        char name[kNameSize + 1] = {};
        std::memcpy(name, block, kNameSize);
        record.mDeviceName = name;
        record.mHasName = true;
    } else {
        record.mHasName = false;
    }

    const char* version = reinterpret_cast<const char*>(header + kVersionStart);
    // Without a null among the 43 bytes from offset 37, using them as text would read past the
    // header.
    if (std::memchr(version, 0, kHeaderSize - kVersionStart)) {
        record.mFirmwareVersion = version;
        // The first byte counts 128s: bytes 2 and 5 give 2 * 128 + 5 = 261.
        record.mFirmwareBuild = uint32_t(header[0]) * 128 + header[1];
    } else {
        record.mFirmwareVersion = "no ZNOS";
        record.mFirmwareBuild = 0;
    }
}

void ApplyUnreadable(TalvoDeviceInstanceInfo& record, bool inUpdateMode)
{
    // Either branch replaces the state 4 or 5 that ScanDevice set before its reads.
    if (inUpdateMode) {
        record.mState = kDeviceNotUsable;
        record.mStatus = "Not supported or needs service.";
        record.mDeviceName = "Unsupported Device";
        record.mModelName = "Unknown";
    } else {
        record.mState = kDeviceOldFirmware;
        record.mStatus = "Firmware needs to be updated";
        record.mDeviceName = "Old Firmware";
        record.mModelName = "Talvo";
    }
    record.mFirmwareBuild = 0;
    record.mFirmwareVersion = "unknown";
}

} // namespace deviceinfo

TALVO_DEVICE_END

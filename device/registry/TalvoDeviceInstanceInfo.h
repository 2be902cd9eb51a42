#pragma once
// The registry's record of one listed synthesizer, copied by value to the
// parts of a program that use the device.
#include "device/registry/TalvoDeviceDefinitions.h"
#include "framework/text/FixedString.h"
#include "framework/threading/Guid.h"

#include <cstdint>

TALVO_DEVICE_BEGIN

// Device states, from least to most usable; users ask for a minimum.
enum ETalvoDeviceState : int32_t {
    kDeviceNotUsable = 0,   // unknown model, not a product, update mode without information, or not read
                            // yet (mScanPending)
    kDeviceGone = 1,        // removed; dropped at the next rebuild
    kDeviceOldFirmware = 3, // normal operation without information: the firmware must be updated
    kDeviceUpdateMode = 4,  // boot loader running, information read
    kDeviceNormal = 5,      // normal operation, information read
};

struct TalvoDeviceInstanceInfo {
    TalvoDeviceInstanceInfo();

    Morvex::System::Guid mID;            // a new identity for every record the registry creates
    unsigned long mLocationID;           // the device's USB location
    const TalvoDeviceDefinition* mDefinition; // null for a device that is not one of the products
    Morvex::Char::FixedString<40> mModelName;
    Morvex::Char::FixedString<40> mDeviceName; // the user's name, else the model name, or a state text
    Morvex::Char::FixedString<12> mSerialNumber;
    Morvex::Char::FixedString<64> mFirmwareVersion; // the installed firmware's text, "no ZNOS" or "unknown"
    Morvex::Char::FixedString<64> mStatus;          // why the device cannot be used; empty otherwise
    uint8_t mFlashSignature[32];                    // the "FLSH" block of the information block, or zeros
    uint32_t mRelease;                              // USB bcdDevice
    uint32_t mFirmwareBuild;
    uint32_t mBIOSRevision; // when found in update mode, else 0
    uint32_t mInfoA;
    uint32_t mInfoB;
    uint32_t mNumRAMBanks;
    uint32_t mNumROMBanks;
    bool mInBIOS;
    bool mHasName;
    int32_t mState; // ETalvoDeviceState
    void* mOwner;   // who holds the record; null when free
    bool mStale;    // working mark of the rebuild
    void* mClientDeviceID;
    bool mScanPending; // a product's device its scan could not open yet: not read; a later rebuild reads it
    // A synthesizer in update mode whose information reads failed (its boot
    // loader still settling after a restart): how many more reads it gets,
    // and not before when (host clock, ns).
    uint8_t mReadsLeft;
    uint64_t mReadAgainAt;
};

TALVO_DEVICE_END

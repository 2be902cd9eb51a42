#pragma once
// The kernel driver's device state block (DriverSM, 30,480 bytes, memory type
// SMT_DRIVER) with its client table and audio-class control blocks. The kernel
// writes everything except bIsConfiguring and the two control blocks, which
// the user side writes before a control-update request.
#include "drivers/common/records/AudioRing.h"
#include "drivers/common/records/DeviceSettings.h"
#include "drivers/common/records/SharedWords.h"

#include <cstddef>
#include <cstdint>
#include "drivers/common/BuildNamespace.h"

TALVO_COMMON_BEGIN

#pragma pack(push, 4)

// One slot of the client table.
struct ClientData {
    SharedU32 mUseCount;
    SharedU32 mProcessID;    // 0: the slot is free
    SharedU32 mIOBufferSize; // frames
    uint8_t mUserArea[24];   // bytes 12..35: the driver neither reads nor writes them
    SharedU32 mAttached;     // the device library sets 1 after attaching
    SharedU32 mIOCycles;     // the device library's IO cycle count
    uint8_t mUserArea2[120]; // bytes 44..163
    SharedU64 mClientID;     // the user client's identity (Req_getDriverClientID)
    SharedU64 mOutputRing;   // kernel address of the client's output ring, 0: none
};

constexpr unsigned kDriverClientSlots = 8;

// One named control point: an output, an input or a monitor source.
struct XsEndpoint {
    char szName[64];
    int16_t iChannels; // -1: master only; n: channels 1..n (at most 8); 0: none
    uint8_t padding66[2];
    uint32_t bHasMute;
    uint16_t iMuteUnit;
    uint8_t iMute; // 1: muted
    uint8_t padding75;
    uint32_t bHasVolume;
    uint32_t uClientValue;
    uint16_t iVolumeUnit;
    uint16_t iAuxUnit;
    struct {
        int16_t min, cur, max; // 1/256 dB
    } cVolume[8];

    // Entries of cVolume in use (the master entry when iChannels is -1), checked
    // against the array: the block is written by both sides.
    unsigned volumeEntries() const
    {
        if (iChannels < 0)
            return 1;
        return iChannels > 8 ? 8u : unsigned(iChannels);
    }
};

struct XsControlGroup {
    uint32_t iCount; // endpoints in use; 0: no group
    uint32_t iMode;  // 1: every endpoint active; 0: iSelector chooses one
    uint16_t iSelectorUnit;
    uint8_t iSelector; // bit k: endpoint k
    uint8_t padding11;
    XsEndpoint cEndpoints[8];

    // Endpoints in use, checked against the array.
    unsigned endpointCount() const { return iCount > 8 ? 8u : iCount; }
};

struct XsSyncSources {
    uint32_t iCount;
    uint8_t iCurrent; // chosen sources, one bit each
    char szNames[8][64];
    uint8_t padding517[3];
};

struct XsDeviceControls {
    XsControlGroup cOut;
    XsControlGroup cIn;
    XsSyncSources cSync;
    XsControlGroup cMonitor;
    uint32_t bCanMonitor;
    uint32_t uMonitorAux;
    uint8_t iMonitor;
    uint8_t padding3829[3];
    uint32_t iSelvornRouting;
    uint32_t reserved3836;
    uint32_t uReserved;
};

struct DriverSM {
    uint32_t mBlockVersion; // 5626
    uint16_t mSpeed;        // 0 low, 1 full, 2 high, 3 super
    uint8_t mMaxPacketSize0;
    uint8_t reserved7;
    uint16_t mVendorID;
    uint16_t mProductID;
    uint16_t mRelease;
    uint8_t mManufacturerIndex;
    uint8_t mProductIndex;
    uint8_t mSerialNumberIndex;
    uint8_t mNumConfigurations;
    uint8_t reserved18[2];
    uint32_t mUniqueLocationID;
    uint32_t mHighSpeed; // non-zero at USB 2 high speed
    char mVendorName[256];
    char mProductName[256];
    char mDisplayName[256];
    char mDeviceUID[256]; // "VID_%04X_PID_%04X_BUS_%08X"
    uint8_t mDescriptorBuffer[4096];
    uint8_t reserved5148[8];
    SharedU32 bIsConfigured;
    SharedU32 bIsConfiguring;
    JvChannelSettings mChannelSettings; // the settings in force
    JvZkExtData mZkExtData;
    uint32_t mVarnakInputMap[8];
    uint32_t mVarnakOutputMap[8];
    uint8_t reserved5296[32];
    SharedU32 mAttachedClients;
    ClientData mClients[kDriverClientSlots];
    XsDeviceControls mControls;
    XsDeviceControls mSavedControls;
    SharedU64 mInputsExclusiveOwner;  // 0: nobody
    SharedU64 mOutputsExclusiveOwner; // 0: nobody
    JV_TimeStampsBufferData mTimeStamps;

    // The client slot of an attach reply, or null for anything but 0..7.
    ClientData* clientSlot(int slot) { return slot >= 0 && slot < int(kDriverClientSlots) ? &mClients[slot] : nullptr; }
};

#pragma pack(pop)

constexpr uint32_t kDriverSMBlockVersion = 5626;

static_assert(sizeof(ClientData) == 180);
static_assert(offsetof(ClientData, mProcessID) == 4);
static_assert(offsetof(ClientData, mIOBufferSize) == 8);
static_assert(offsetof(ClientData, mAttached) == 36);
static_assert(offsetof(ClientData, mIOCycles) == 40);
static_assert(offsetof(ClientData, mClientID) == 164);
static_assert(offsetof(ClientData, mOutputRing) == 172);

static_assert(sizeof(XsEndpoint) == 136);
static_assert(offsetof(XsEndpoint, iChannels) == 64);
static_assert(offsetof(XsEndpoint, bHasMute) == 68);
static_assert(offsetof(XsEndpoint, iMuteUnit) == 72);
static_assert(offsetof(XsEndpoint, iMute) == 74);
static_assert(offsetof(XsEndpoint, bHasVolume) == 76);
static_assert(offsetof(XsEndpoint, uClientValue) == 80);
static_assert(offsetof(XsEndpoint, iVolumeUnit) == 84);
static_assert(offsetof(XsEndpoint, iAuxUnit) == 86);
static_assert(offsetof(XsEndpoint, cVolume) == 88);
static_assert(sizeof(XsControlGroup) == 1100);
static_assert(offsetof(XsControlGroup, iMode) == 4);
static_assert(offsetof(XsControlGroup, iSelectorUnit) == 8);
static_assert(offsetof(XsControlGroup, iSelector) == 10);
static_assert(offsetof(XsControlGroup, cEndpoints) == 12);
static_assert(sizeof(XsSyncSources) == 520);
static_assert(offsetof(XsSyncSources, iCurrent) == 4);
static_assert(offsetof(XsSyncSources, szNames) == 5);
static_assert(sizeof(XsDeviceControls) == 3844);
static_assert(offsetof(XsDeviceControls, cIn) == 1100);
static_assert(offsetof(XsDeviceControls, cSync) == 2200);
static_assert(offsetof(XsDeviceControls, cSync) + offsetof(XsSyncSources, iCurrent) == 2204);
static_assert(offsetof(XsDeviceControls, cMonitor) == 2720);
static_assert(offsetof(XsDeviceControls, bCanMonitor) == 3820);
static_assert(offsetof(XsDeviceControls, uMonitorAux) == 3824);
static_assert(offsetof(XsDeviceControls, iMonitor) == 3828);
static_assert(offsetof(XsDeviceControls, iSelvornRouting) == 3832);
static_assert(offsetof(XsDeviceControls, uReserved) == 3840);

static_assert(sizeof(DriverSM) == 30480);
static_assert(offsetof(DriverSM, mSpeed) == 4);
static_assert(offsetof(DriverSM, mMaxPacketSize0) == 6);
static_assert(offsetof(DriverSM, mVendorID) == 8);
static_assert(offsetof(DriverSM, mProductID) == 10);
static_assert(offsetof(DriverSM, mRelease) == 12);
static_assert(offsetof(DriverSM, mManufacturerIndex) == 14);
static_assert(offsetof(DriverSM, mNumConfigurations) == 17);
static_assert(offsetof(DriverSM, mUniqueLocationID) == 20);
static_assert(offsetof(DriverSM, mHighSpeed) == 24);
static_assert(offsetof(DriverSM, mVendorName) == 28);
static_assert(offsetof(DriverSM, mProductName) == 284);
static_assert(offsetof(DriverSM, mDisplayName) == 540);
static_assert(offsetof(DriverSM, mDeviceUID) == 796);
static_assert(offsetof(DriverSM, mDescriptorBuffer) == 1052);
static_assert(offsetof(DriverSM, bIsConfigured) == 5156);
static_assert(offsetof(DriverSM, bIsConfiguring) == 5160);
static_assert(offsetof(DriverSM, mChannelSettings) == 5164);
static_assert(offsetof(DriverSM, mZkExtData) == 5188);
static_assert(offsetof(DriverSM, mZkExtData) + offsetof(JvZkExtData, mDigitalLock) == 5228);
static_assert(offsetof(DriverSM, mVarnakInputMap) == 5232);
static_assert(offsetof(DriverSM, mVarnakOutputMap) == 5264);
static_assert(offsetof(DriverSM, mAttachedClients) == 5328);
static_assert(offsetof(DriverSM, mClients) == 5332);
static_assert(offsetof(DriverSM, mControls) == 6772);
static_assert(offsetof(DriverSM, mSavedControls) == 10616);
static_assert(offsetof(DriverSM, mInputsExclusiveOwner) == 14460);
static_assert(offsetof(DriverSM, mOutputsExclusiveOwner) == 14468);
static_assert(offsetof(DriverSM, mTimeStamps) == 14476);
static_assert(offsetof(DriverSM, mTimeStamps) + offsetof(JV_TimeStampsBufferData, mHostTimes) == 14480);
static_assert(offsetof(DriverSM, mTimeStamps) + offsetof(JV_TimeStampsBufferData, mSampleTimes) == 22480);

TALVO_COMMON_END

/*
 * Starts a record at state 0 with no definition and no owner; NewRecord then fills in identity and
 * location, and a scan sets the state once the device opens.
 */
#include "device/registry/TalvoDeviceInstanceInfo.h"

#include <cstring>

TALVO_DEVICE_BEGIN

// All-zero identity, no definition, empty texts, numbers and flags 0, state 0.
TalvoDeviceInstanceInfo::TalvoDeviceInstanceInfo()
    : mLocationID(0), mDefinition(nullptr), mFlashSignature{}, mRelease(0), mFirmwareBuild(0), mBIOSRevision(0),
      mInfoA(0), mInfoB(0), mNumRAMBanks(0), mNumROMBanks(0), mInBIOS(false), mHasName(false),
      mState(kDeviceNotUsable), mOwner(nullptr), mStale(false), mClientDeviceID(nullptr),
      mScanPending(false), mReadsLeft(0), mReadAgainAt(0)
{
}

TALVO_DEVICE_END

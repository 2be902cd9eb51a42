#pragma once
// Test double of the program's device registry: records listed by the test,
// no devices behind them, no periodic rescan. Becoming master takes the
// registry's single-owner segment (below the test's temporary root).
#include "device/registry/TalvoDeviceDefinitions.h"
#include "device/registry/TalvoDeviceManager.h"
#include "framework/ipc/SharedMemory.h"

#include <cstring>

class ListedDeviceRegistry : public TalvoDeviceManager {
public:
    // `row` of the product-variant table; the location identifies it.
    TalvoDeviceInstanceInfo& Add(int row, const char* name, const char* serial, unsigned long location,
                                 const char* firmware, int state = 5)
    {
        auto* record = new TalvoDeviceInstanceInfo();
        record->mID = Morvex::System::Guid::Create();
        record->mLocationID = location;
        record->mDefinition = &kTalvoDeviceDefinitions[row];
        record->mDeviceName = name;
        record->mHasName = true;
        record->mSerialNumber = serial;
        record->mFirmwareVersion = firmware;
        record->mState = state;
        record->mNumRAMBanks = 4;
        record->mNumROMBanks = 8;
        mDeviceList.push_back(record);
        ++mChangeCounter;
        return *record;
    }
    void Remove(unsigned long location)
    {
        for (auto it = mDeviceList.begin(); it != mDeviceList.end(); ++it)
            if ((*it)->mLocationID == location) {
                delete *it;
                mDeviceList.erase(it);
                ++mChangeCounter;
                return;
            }
    }
    void BecomeMaster()
    {
        if (!mSharedMemory)
            mSharedMemory = new Morvex::Threading::IPC::SharedMemory(kSegmentName, kSegmentSize,
                                                                     Morvex::Threading::IPC::Scope::System);
    }
    void Idle() override {}
    void SetDriverMatching(bool matching) { mDriverMatching = matching; }
};

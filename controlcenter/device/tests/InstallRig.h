#pragma once
// Test setting: the application's device object installing a small release
// package (F000, F001, ROM banks A and B, S128, S129) on the full-stack rig.
#include "controlcenter/device/tests/DeviceRig.h"
#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "framework/iff/IFF.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ccdevicetest {

using talvo::test::ReleasePackage;

// The device's flash bank of the application's bank b.
inline int Flash(int bank) { return 128 + bank; }

class InstallRig : public ::testing::Test, public DeviceRig {
protected:
    void SetUp() override
    {
        // F000, F001, ROM banks A and B (P064-P067), S128, S129.
        mPackage = ReleasePackage::Bytes(2, 4, 0);
        mReader = std::make_unique<Morvex::IO::IFF>(mPackage.data(), mPackage.size());
        ASSERT_TRUE(TalvoZNDevice::OpenFirmware(mReader.get(), mFirmwares));
        Describe("DR123456789", kProductZN);
    }

    // The product's image unpacked; its counters.
    void Unpack(int product = kProductZN)
    {
        mImage.assign(TalvoZNDevice::kImageBytes, 0);
        mLow = mHigh = 0;
        ASSERT_TRUE(TalvoZNDevice::UnpackIFFFirmware(mFirmwares.mModels[product].mImage, mImage.data(), mPresent,
                                                     mLow, mHigh));
    }
    int Install()
    {
        return device->InstallFirmware(mImage.data(), mLow, mHigh, mPresent, false);
    }
    std::vector<uint8_t> Packaged(int flashBank) { return Bytes(ReleasePackage::ReleaseBank(0, flashBank)); }
    // The device marked complete by an earlier installation (its
    // operating system held).
    static void MarkComplete(sim::FlashMemory& f)
    {
        std::vector<uint8_t> mark(32, 0xFF);
        mark[0] = 0;
        EXPECT_TRUE(f.Load(Flash(63), 0, mark));
    }
    bool MarkSet()
    {
        std::vector<uint8_t> mark(32, 0xFF);
        mark[0] = 0;
        return Memory(Flash(63), 0, 32) == mark;
    }

    std::string mPackage;
    std::unique_ptr<Morvex::IO::IFF> mReader;
    TalvoZNFirmwares mFirmwares;
    std::vector<uint8_t> mImage;
    bool mPresent[256] = {};
    int mLow = 0, mHigh = 0;
};

} // namespace ccdevicetest

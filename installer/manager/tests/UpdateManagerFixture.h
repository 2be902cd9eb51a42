#pragma once
// Test setting: the firmware update manager on its own thread against
// simulated synthesizers on the simulated bus, through the device registry's
// installer build. The virtual clock moves only while every thread waits on
// it.
#include "installer/manager/CFirmwareUpdateManager.h"

#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "device/registry/TalvoDeviceManager.h"
#include "device/vendor/testing/InstallerHarness.h"
#include "framework/ipc/SharedMemory.h"
#include "platform/carbon/Multiprocessing.h"
#include "installer/update/testing/PluggedSynthesizer.h"
#include "installer/update/testing/ThreadClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>

namespace installer::test {

using talvo::test::ReleasePackage;
using platform::usb::CapturedTransfer;

inline const std::string kCommon = "/Library/Application Support/Morvex Music/Talvo ZN/Common/";
using Manager = installer::CFirmwareUpdateManager;

// Another program's registry, asking for the synthesizers whenever the test
// says: each attempt is a registry's whole claim (its single-owner segment
// opened afresh, the owner record written when granted) and, when granted,
// gives it up at once. Its client starts when it is made (sleeping moves the
// clock then: make it before the manager's threads run), its list is emptied
// and it never takes notices afterwards, so a granted claim lists and sends
// nothing.
class SecondClaimant : public installer::TalvoDeviceManager {
public:
    SecondClaimant()
    {
        platform::clock::SetSleepAdvances(true);
        EXPECT_TRUE(TalvoDeviceBaseClass::Initialize());
        platform::clock::SetSleepAdvances(false);
        // A device listed would be scanned on the test's thread, where no
        // clock moves: its list stays empty.
        PurgeDeviceList();
    }
    // Whether this program would own the synthesizers now.
    [[nodiscard]] bool Claims()
    {
        const bool granted = Initialize("Talvo Control Center", "2.1.0");
        delete mSharedMemory;
        mSharedMemory = nullptr;
        mRegistered = false;
        return granted;
    }
};

// A point where every thread of the test waits on the virtual clock and no
// thread woken by its last move is still on its way: nothing runs until the
// test moves the clock again, so what it does there comes between two steps
// of the threads, the same way in every run.
inline bool AtAQuietPoint()
{
    using namespace platform::clock;
    return Sleepers() >= platform::mp::test::RunningTasks() && NextWake() > Now();
}

class CFirmwareUpdateManagerTest : public ::testing::Test, public devicetest::InstallerHarness {
protected:
    using Device = installer::test::PluggedSynthesizer;

    void SetUp() override
    {
        platform::clock::SetSleepAdvances(false);
        ASSERT_TRUE(root.WriteFile(kCommon + "firmware.bin", ReleasePackage::Bytes(2, 2, FurtherBanks())));
    }
    // The package's further firmware banks (F116 up).
    virtual int FurtherBanks() const { return 9; }
    void TearDown() override
    {
        manager.reset();
        ExpectNothingLeaked();
    }

    Device& Plug(uint8_t port, bool bootLoader, const std::string& serial)
    {
        Device::Options options;
        options.bootLoader = bootLoader;
        options.content.info.serial = serial;
        Device& d = devices.emplace_back(bus, port, options);
        bus.SetCapture(true);
        return d;
    }

    void Start(bool askUser = true)
    {
        manager = std::make_unique<Manager>(askUser);
        ASSERT_TRUE(manager->Start(true));
    }
    // Runs the threads until `done` holds (or every thread ended).
    [[nodiscard]] bool RunUntil(const std::function<bool()>& done = {})
    {
        return installer::test::DriveTasks(done, [this] { bus.Step(1); });
    }
    [[nodiscard]] bool RunUntilStatus(int32_t status)
    {
        return RunUntil([&] { return manager->GetCurrentStatus() == status; });
    }
    void RunFor(uint64_t ms)
    {
        const uint64_t until = platform::clock::Now() + ms * platform::clock::kNsPerMs;
        EXPECT_TRUE(RunUntil([&] { return platform::clock::Now() >= until; }))
            << "every thread ended before " << ms << " ms passed";
    }
    [[nodiscard]] bool RunToTheEnd() { return RunUntil() && manager->IsTerminated(); }

    size_t Commands(platform::usb::DeviceId id, uint8_t code, uint16_t index = talvo::vendor::kBootCommand) const
    {
        const std::vector<CapturedTransfer> captured = bus.Captured();
        return size_t(std::count_if(captured.begin(), captured.end(), [&](const CapturedTransfer& t) {
            return t.device == id && t.setup.bmRequestType == talvo::vendor::kOutRequestType &&
                   t.setup.wIndex == index && !t.data.empty() && t.data[0] == code;
        }));
    }
    static std::vector<uint8_t> Flash(const Device& d, int bank) { return d.Flash(bank); }
    static std::vector<uint8_t> Bytes(const std::string& s) { return Device::Bytes(s); }
    bool Logged(const std::string& line) const
    {
        const auto& log = manager->GetLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    void ExpectUpdated(const Device& d)
    {
        EXPECT_EQ(Flash(d, 128), Bytes(ReleasePackage::ReleaseBank(0, 128))) << d.content.info.serial;
        EXPECT_EQ(Flash(d, 192), Bytes(ReleasePackage::ReleaseBank(0, 192))) << d.content.info.serial;
        EXPECT_EQ(Flash(d, 191)[0], 0) << d.content.info.serial;
        EXPECT_EQ(d.vendor->Mode(), sim::DeviceMode::Normal) << d.content.info.serial;
    }

    std::deque<Device> devices;
    std::unique_ptr<Manager> manager;
};

} // namespace installer::test

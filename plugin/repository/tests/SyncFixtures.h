#pragma once
// What the synchronisation tests share, over the engine link and on the
// rig: the synthesizer's ROM images in the firmware package and its flash,
// its RAM banks 1 and 2 filled with patches named "E<bank>-<program>", and a
// subscriber that records the sync list's actions.
#include "device/firmware/TalvoFirmwarePack.h"
#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/RepositoryListNotificationListener.h"
#include "plugin/repository/SharedRepository.h"
#include "plugin/repository/testing/SysExEngineLink.h"
#include "sim/talvo/SysExEngine.h"
#include "sim/talvo/VendorProtocol.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace repotest {

constexpr char kFirmwarePackage[] = "/Library/Application Support/Morvex Music/Talvo ZN/Common/firmware.bin";
// Serial ZN0001 with 2 RAM and 2 ROM banks.
constexpr char kDeviceURL[] = "talvo://ZN0001/2/2";

class SyncActions : public CRepositoryListNotificationListener {
public:
    void listAction(int action, int, int, void*) override { seen.push_back(action); }
    std::vector<int> seen;
};

inline sim::PatchRecord SyncRecord(uint8_t seed, const char* name)
{
    sim::PatchRecord r;
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = uint8_t((i * 5 + seed) & 0x7F);
    r[0] = 12; // the current patch level: nothing to raise
    sim::SetPatchName(r, name);
    return r;
}

inline void WritePatch(sim::SysExEngine& engine, int bank, int program, const sim::PatchRecord& r)
{
    ASSERT_TRUE(engine.WithMemory([&](sim::PatchMemory& m) { return m.Write(bank, program, r); }));
}

inline void PrepareSynthesizer(platform::test::TempRoot& root, sim::VendorProtocol& device, sim::SysExEngine& engine)
{
    // The ROM banks' images, in the package and in the synthesizer's flash.
    talvo::test::ProductImageBuilder image;
    for (int bank = 64; bank < 68; ++bank)
        image.AddBank('P', bank, talvo::test::PatternBank(static_cast<uint8_t>(bank)));
    talvo::test::FirmwarePackageBuilder package;
    package.AddEntry("tzn.bin", image.Bytes());
    ASSERT_TRUE(root.WriteFile(kFirmwarePackage, package.Bytes()));
    TalvoFirmwarePack pack;
    ASSERT_TRUE(pack.Load(kFirmwarePackage));
    ASSERT_EQ(device.WithFlash([&](sim::FlashMemory& f) { return f.LoadBanks([&](int b) { return pack.GetBuffer(0, b); }); }), 4);
    for (int program = 0; program < 128; ++program)
        for (int bank : {1, 2})
            WritePatch(engine, bank, program,
                       SyncRecord(static_cast<uint8_t>(program + bank),
                                  ("E" + std::to_string(bank) + "-" + std::to_string(program)).c_str()));
}

// A repository linked straight to the synthesizer prepared as above (its
// firmware package installed), on virtual time.
struct EngineLinkedRepository : ::testing::Test {
    platform::clock::ScopedVirtual clock{1'000'000'000ull};
    platform::test::TempRoot root;
    std::shared_ptr<sim::VendorProtocol> device = std::make_shared<sim::VendorProtocol>();
    std::shared_ptr<sim::SysExEngine> engine = std::make_shared<sim::SysExEngine>(device);
    CSharedRepository shared;
    CRepository repository{shared};
    CSysExEngineLink link{*engine, repository};

    EngineLinkedRepository()
    {
        PrepareSynthesizer(root, *device, *engine);
        repository.Initialize(1);
    }
};

} // namespace repotest

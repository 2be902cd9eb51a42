#pragma once
// Test support: synthesizers in memory behind the device object's reach to
// the synthesizer's memory (half a bank read or written, a block read, a pair
// erased, the settings blocks read and written) and behind the registry's
// records of them; everything above (the operations, the tasks, the engine,
// the boot through the chooser) is the application's own. A bank on the
// full-stack rig costs seconds; here an operation costs milliseconds.
#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/app/RegistryRecords.h"
#include "controlcenter/app/tests/BootedApp.h"
#include "controlcenter/tasks/DeviceTasks.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "framework/io/File.h"
#include "platform/system/HostClock.h"
#include "platform/system/WallClock.h"
#include "plugin/devicelink/TalvoDeviceObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace inmemory {

using namespace apptest;

constexpr size_t kBank = TalvoZNDevice::kFlashBankBytes;
constexpr size_t kBankImage = TalvoZNDevice::kBankImageBytes;
// The completion mark: byte 0 of flash bank 63 is 0 once an installation
// completed.
constexpr int kMarkBank = 63;
constexpr int kBootEnded = 6;

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t((i * (seed | 1) + i / 512 + seed) & 0x7F);
    return bytes;
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The text of a 32-byte name block (0xFF first: no name).
inline std::string NameIn(const uint8_t* block)
{
    const char* text = reinterpret_cast<const char*>(block);
    return block[0] == 0xFF ? std::string() : std::string(text, strnlen(text, 32));
}

// One synthesizer: its flash (the application's banks 0 to 127), its RAM
// area and static RAM (one memory, by bank: the installation's static RAM
// banks 0 and 1, RAM banks A to D and the multi banks in banks 2 to 17), its
// information block's name and ROM bitfield block, the firmware header at
// offset 9 of flash bank 0 and the completion mark. Banks never written read
// as erased (0xFF); the device link's own rules (an erased half is not read,
// a pair is erased before it is written, a half written keeps the other
// half of its pair) give the same memory as plain copies.
struct Synthesizer {
    using Banks = std::map<int, std::vector<uint8_t>>;
    int product = kProductMirel;
    std::string serial;
    unsigned long location = 0x14100000;
    Banks flash, ram;
    uint8_t name[32];
    uint8_t marks[32];
    bool there = true;
    // Its information block answers the device object's reads (the
    // registry's read of it is the record's business).
    bool settingsReadable = true;
    // Its information block takes the device object's settings writes.
    bool settingsWritable = true;

    int ROMBanks() const { return int(kTalvoDeviceDefinitions[product].mNumROMBanks); }
    // The memory has those bytes (a request beyond it is refused).
    static bool Holds(bool inFlash, size_t offset, size_t n) { return offset + n <= (inFlash ? 128 : 18) * kBank; }
    void Write(bool inFlash, size_t offset, const uint8_t* data, size_t n)
    {
        Banks& memory = inFlash ? flash : ram;
        for (size_t done = 0; done < n;) {
            const size_t at = offset + done, within = at % kBank, piece = std::min(n - done, kBank - within);
            auto& bank = memory.try_emplace(int(at / kBank), kBank, uint8_t(0xFF)).first->second;
            std::memcpy(bank.data() + within, data + done, piece);
            done += piece;
        }
    }
    void Write(bool inFlash, int bank, const std::vector<uint8_t>& bytes)
    {
        Write(inFlash, size_t(bank) * kBank, bytes.data(), bytes.size());
    }
    std::vector<uint8_t> Read(bool inFlash, size_t offset, size_t n) const
    {
        const Banks& memory = inFlash ? flash : ram;
        std::vector<uint8_t> out(n, 0xFF);
        for (size_t done = 0; done < n;) {
            const size_t at = offset + done, within = at % kBank, piece = std::min(n - done, kBank - within);
            if (auto bank = memory.find(int(at / kBank)); bank != memory.end())
                std::memcpy(out.data() + done, bank->second.data() + within, piece);
            done += piece;
        }
        return out;
    }
    std::vector<uint8_t> Bank(bool inFlash, int bank, size_t n = kBankImage) const
    {
        return Read(inFlash, size_t(bank) * kBank, n);
    }
    std::vector<uint8_t> RAMBank(int bank) const { return Bank(false, 2 * bank + 2); }
    std::vector<uint8_t> ROMBank(int bank) const { return Bank(true, 64 + 2 * bank); }
    // Every bank of both memories as the other holds it.
    bool SameMemory(const Synthesizer& other) const
    {
        for (bool inFlash : {true, false})
            for (const Banks* memory : inFlash ? std::vector{&flash, &other.flash} : std::vector{&ram, &other.ram})
                for (const auto& entry : *memory)
                    if (Bank(inFlash, entry.first, kBank) != other.Bank(inFlash, entry.first, kBank))
                        return false;
        return true;
    }
    bool User(int bank) const { return TalvoZNDevice::UserBit(marks, bank); }
    uint32_t UserBanks() const
    {
        uint32_t bits = 0;
        for (int r = 0; r < TalvoZNDevice::kROMBanks; ++r)
            bits |= User(r) ? 1u << r : 0;
        return bits;
    }
    void SetUser(int bank) { marks[18 + bank / 8] |= uint8_t(0x80 >> (bank % 8)); }
    std::string NameText() const { return NameIn(name); }
    // No text: no name stored (0xFF first).
    void Name(const std::string& text)
    {
        std::memset(name, text.empty() ? 0xFF : 0, sizeof name);
        std::memcpy(name, text.data(), std::min(text.size(), sizeof name));
    }
    // The firmware header as the registry reads it.
    std::string Version() const
    {
        const std::vector<uint8_t> text = Read(true, 9 + 37, 43);
        return std::string(reinterpret_cast<const char*>(text.data()),
                           strnlen(reinterpret_cast<const char*>(text.data()), 43));
    }
    uint32_t Build() const
    {
        const std::vector<uint8_t> build = Read(true, 9, 2);
        return uint32_t(build[0]) * 128 + build[1];
    }
    bool MarkSet() const { return Read(true, size_t(kMarkBank) * kBank, 1)[0] == 0; }
    void SetMark()
    {
        std::vector<uint8_t> mark(32, 0xFF);
        mark[0] = 0;
        Write(true, size_t(kMarkBank) * kBank, mark.data(), mark.size());
    }

    // A synthesizer of the model with a whole system, marked complete or not
    // (an installation cut before its end; every operating-system bank a
    // pattern, the header in bank 0), patterns in
    // the RAM and multi banks (RAM bank D erased), the user ROM banks given
    // (patterns) and their marks, and the name.
    static Synthesizer Made(int product, const char* serial, unsigned long location, uint32_t seed,
                            const std::vector<int>& userBanks, const char* name, bool marked = true)
    {
        Synthesizer s;
        s.product = product;
        s.serial = serial;
        s.location = location;
        for (int b = 0; b < 64; ++b)
            s.Write(true, b, Pattern(kBank, seed * 64 + 200 + uint32_t(b)));
        const uint8_t build[2] = {3, 5};
        s.Write(true, 9, build, sizeof build);
        s.Write(true, 9 + 37, reinterpret_cast<const uint8_t*>("4.1.3 (ZNOS)"), 13);
        std::vector<uint8_t> markSlot(32, 0xFF);
        s.Write(true, size_t(kMarkBank) * kBank, markSlot.data(), markSlot.size());
        if (marked)
            s.SetMark();
        for (int b = 0; b < 8; ++b)
            if (b != 3)
                s.Write(false, 2 * b + 2, Pattern(kBankImage, seed * 16 + uint32_t(b)));
        std::memset(s.marks, 0, sizeof s.marks);
        std::memcpy(s.marks, "FLSH20260307140500", 18);
        for (int user : userBanks)
            if (user < s.ROMBanks()) {
                s.SetUser(user);
                s.Write(true, 64 + 2 * user, Pattern(kBankImage, seed * 16 + 8 + uint32_t(user)));
            }
        s.Name(name);
        return s;
    }
};

// The device object over the synthesizers: the one at the USB location of
// the record it was given, always in its update mode while the registry
// lists that record.
class StandInDevice : public TalvoZNDevice {
public:
    std::vector<Synthesizer*> synths;

    Synthesizer* InUse() const
    {
        for (Synthesizer* s : synths)
            if (mInstanceInfo && s->location == mInstanceInfo->mLocationID)
                return s;
        return nullptr;
    }
    bool DetectDevice() override
    {
        const bool was = mConnected;
        const Synthesizer* s = InUse();
        mConnected = s && s->there && mInstanceInfo && registryrecords::Listed(mInstanceInfo->mID);
        // A fresh link opens the device and takes the record's blocks, as
        // the device link does.
        if (mConnected && !was) {
            TalvoZNDevice::RebuildTDO();
            if (IsMarksBlock(mInstanceInfo->mFlashSignature))
                GetTalvoDeviceObject()->writeROMBitfield(mInstanceInfo->mFlashSignature, false);
            std::memset(mLinkName, 0, sizeof mLinkName);
            if (mInstanceInfo->mHasName)
                std::memcpy(mLinkName, static_cast<const char*>(mInstanceInfo->mDeviceName),
                            strnlen(mInstanceInfo->mDeviceName, sizeof mLinkName));
        }
        mReady = mConnected;
        if (mConnected) {
            EXPECT_TRUE(AnalyzeSerial());
        }
        return mConnected;
    }
    bool InitializeHardware() override { return DetectDevice(); }
    void Reboot() override { mConnected = mReady = false; }
    void RebuildTDO() override {}

protected:
    bool ReadHalf(int bank, uint8_t* out, bool flash) override
    {
        if (!StillThere() || !InUse()->Holds(flash, size_t(bank) * kBank, kBank))
            return false;
        const std::vector<uint8_t> half = InUse()->Bank(flash, bank, kBank);
        std::copy(half.begin(), half.end(), out);
        return true;
    }
    bool ReadBlock(int bank, unsigned offset, uint8_t* out) override
    {
        if (!StillThere() || !InUse()->Holds(true, size_t(bank) * kBank + offset, 32))
            return false;
        const std::vector<uint8_t> block = InUse()->Read(true, size_t(bank) * kBank + offset, 32);
        std::copy(block.begin(), block.end(), out);
        return true;
    }
    bool WriteMemory(unsigned long where, const uint8_t* data, unsigned long length, bool flash, bool byBank) override
    {
        const size_t at = byBank ? size_t(where) * kBank : size_t(where);
        if (!StillThere() || !InUse()->Holds(flash, at, length))
            return false;
        InUse()->Write(flash, at, data, length);
        return true;
    }
    bool EraseFlashPair(int bank) override
    {
        if (!StillThere() || !InUse()->Holds(true, size_t(bank) * kBank, 2 * kBank))
            return false;
        const std::vector<uint8_t> erased(2 * kBank, 0xFF);
        InUse()->Write(true, size_t(bank) * kBank, erased.data(), erased.size());
        return true;
    }
    bool ReadSettings(Settings& out) override
    {
        if (!StillThere() || !InUse()->settingsReadable)
            return false;
        std::memcpy(out.name, InUse()->name, sizeof out.name);
        std::memcpy(out.marks, InUse()->marks, sizeof out.marks);
        return true;
    }
    bool WriteSettings(const Settings& settings) override
    {
        if (!StillThere() || !InUse()->settingsWritable)
            return false;
        // As the device link: an empty name leaves its name block (the
        // record's name taken when it opened the device, or the last one
        // written), and the name block is written.
        if (std::any_of(std::begin(settings.name), std::end(settings.name), [](uint8_t c) { return c != 0; }))
            std::memcpy(mLinkName, settings.name, sizeof mLinkName);
        std::memcpy(InUse()->name, mLinkName, sizeof InUse()->name);
        std::memcpy(InUse()->marks, settings.marks, sizeof InUse()->marks);
        return true;
    }
    bool StillThere() override { return InUse() && InUse()->there; }
    bool Answers() override { return StillThere(); }

private:
    uint8_t mLinkName[32] = {};
};

class RecordApp : public ControlCenterApp {
public:
    RecordApp() : ControlCenterApp(std::make_unique<StandInDevice>()) {}
    StandInDevice& StandIn() { return static_cast<StandInDevice&>(GetDevice()); }
    // The test ticks the application; the registry keeps the listed record.
    void Idle() override {}
    void Tick()
    {
        ListedRecords::KeepListed();
        ControlCenterApp::Idle();
    }
};

// The application on its resources with the synthesizers: each plugged in
// (the registry lists a record of it) and booted through the chooser as the
// user boots it.
class Bench : public ListedRecords, public EngineValues {
public:
    Bench() : mStarted(mApp.Bootup(true)) { engine = mApp.GetEngine(); }
    ~Bench()
    {
        UnlistAll();
        EXPECT_TRUE(mApp.Shutdown());
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    void Add(Synthesizer& synth) { mApp.StandIn().synths.push_back(&synth); }
    bool Started() const { return mStarted; }
    RecordApp& App() { return mApp; }
    Synthesizer* InUse() { return mInUse; }

    void Tick()
    {
        mApp.Tick();
        platform::clock::Advance(50 * platform::clock::kNsPerMs);
    }
    // The synthesizer in use pulled: the chooser comes back.
    std::string Unplug()
    {
        if (!mRecord)
            return "";
        mInUse->there = false;
        Unlist(*mRecord);
        mRecord = nullptr;
        mInUse = nullptr;
        CountChange();
        for (int t = 0; t < 10 && Value("ControlCenter/SelectTalvo/TalvoSelected") != 0; ++t)
            Tick();
        return Value("ControlCenter/SelectTalvo/TalvoSelected") != 0 ? "the synthesizer that went is still in use" : "";
    }
    // `synth` plugged in (the one in use pulled first) in its update mode:
    // the registry lists a record of it, with its user banks read or not;
    // the chooser's row is confirmed and the boot runs to its end.
    std::string Boot(Synthesizer& synth, bool marksRead)
    {
        if (std::string wrong = Unplug(); !wrong.empty())
            return wrong;
        synth.there = true;
        const TalvoDeviceDefinition* model = &kTalvoDeviceDefinitions[synth.product];
        const std::string name = synth.NameText();
        mRecord = &List(model, name.empty() ? model->mModelName : name.c_str(), synth.serial.c_str(), synth.Build(), 4);
        mRecord->mInBIOS = true;
        mRecord->mHasName = !name.empty();
        mRecord->mNumRAMBanks = model->mNumRAMBanks;
        mRecord->mNumROMBanks = model->mNumROMBanks;
        mRecord->mFirmwareVersion = synth.Version().c_str();
        mRecord->mLocationID = synth.location;
        if (marksRead && TalvoZNDevice::IsMarksBlock(synth.marks))
            std::memcpy(mRecord->mFlashSignature, synth.marks, sizeof synth.marks);
        mInUse = &synth;
        CountChange();
        for (int t = 0; t < 10 && Value("ControlCenter/SelectTalvo/NumTalvoes") != 1; ++t)
            Tick();
        Set("ControlCenter/SelectTalvo/SelectedRow", 0);
        Set("ControlCenter/SelectTalvo/SelectTalvoOK", 1);
        Tick(); // the confirmation becomes a running boot
        for (int t = 0; t < 40 && mApp.IsBootRunning(); ++t)
            Tick();
        const bool booted = mApp.GetBootState() == kBootEnded && !mApp.IsBootRunning() &&
                            Value("ControlCenter/SelectTalvo/TalvoSelected") == 1;
        platform::carbon::TakeShownAlerts();
        return booted ? "" : "the boot did not end";
    }

private:
    RecordApp mApp;
    bool mStarted;
    TalvoDeviceInstanceInfo* mRecord = nullptr;
    Synthesizer* mInUse = nullptr;
};

// The application's bundle and a firmware package whose model images hold
// F000 (the header), ROM banks A to D (P064 to P071), S128 and S129, on
// virtual time; the user's documents and desktop "flash" folders.
constexpr int kPackageROMBanks = 4;

// The package's content of flash bank b (0 to 127) of the product.
inline std::vector<uint8_t> Packaged(int product, int bank)
{
    return Bytes(talvo::test::ReleasePackage::ReleaseBank(product, 128 + bank));
}

// The service mode's flash-bank files of the given flash banks, as its
// export writes them, in the desktop's "flash" folder; their paths, none
// when one could not be written.
inline std::vector<std::string> WriteFlashFiles(platform::test::TempRoot& root,
                                                const std::map<int, std::vector<uint8_t>>& files)
{
    std::vector<std::string> paths;
    std::vector<uint8_t> record(CCBurnROMThread::kExportFileBytes);
    for (const auto& [bank, content] : files) {
        char name[64];
        std::snprintf(name, sizeof name, "/Users/tester/Desktop/flash/flash%03d.bin", bank);
        CCBurnROMThread::MakeExportFile(content.data(), bank, record.data());
        if (!root.WriteFile(name, std::string(record.begin(), record.end())))
            return {};
        paths.push_back(name);
    }
    return paths;
}

class InMemoryFixture : public AppBundle {
protected:
    void SetUp() override
    {
        AppBundle::SetUp();
        ASSERT_TRUE(root.WriteFile(kPayload, talvo::test::ReleasePackage::Bytes(1, 2 * kPackageROMBanks, 0)));
        ASSERT_TRUE(root.WriteFile("/Users/tester/Documents/.keep", ""));
        ASSERT_TRUE(root.WriteFile("/Users/tester/Desktop/flash/.keep", ""));
    }
    platform::clock::ScopedVirtual clock{1'000'000'000, /*sleepAdvances=*/true};
    platform::wallclock::ScopedDate date{1772888700, "UTC0"};
};

} // namespace inmemory

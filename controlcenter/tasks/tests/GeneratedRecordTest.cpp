// Generated user actions on the Control Center, started through its engine
// as the window starts them, on a synthesizer of the test's own: renames,
// installations (the registry's record holding the user's ROM banks or not),
// backups, restores of every size the restore takes and of a cut file, ROM
// burns, and the synthesizer plugged in again and booted. After each step
// the application's record, the files and the synthesizer agree, and the
// synthesizer holds what the step should have left.
//
// The synthesizer lives in memory behind the device object's reach to the
// synthesizer's memory (half a bank read or written, a pair erased, the
// settings blocks read and written) and behind the registry's record of it;
// everything above (the operations, the tasks, the engine, the boot) is the
// application's own. A bank on the full-stack rig costs seconds; here a
// sequence costs milliseconds.
#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/app/RegistryRecords.h"
#include "controlcenter/app/tests/BootedApp.h"
#include "controlcenter/rombridge/RepositoryROMBridge.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "framework/io/File.h"
#include "platform/system/HostClock.h"
#include "platform/system/WallClock.h"
#include "platform/system/testing/GeneratedSequences.h"
#include "plugin/devicelink/TalvoDeviceObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace generatedrecord {

using namespace apptest;
using platform::test::SeededRandom;

constexpr size_t kBank = TalvoZNDevice::kFlashBankBytes;
constexpr size_t kBankImage = TalvoZNDevice::kBankImageBytes;
constexpr int kPackageROMBanks = 4; // P064 to P071: ROM banks A to D
constexpr int kSequences = 12;
constexpr int kBootEnded = 6;

std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t((i * (seed | 1) + i / 512 + seed) & 0x7F);
    return bytes;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The text of a 32-byte name block (0xFF first: no name).
std::string NameIn(const uint8_t* block)
{
    const char* text = reinterpret_cast<const char*>(block);
    return block[0] == 0xFF ? std::string() : std::string(text, strnlen(text, 32));
}

// The synthesizer: its flash (the application's banks 0 to 127), its RAM
// area and static RAM (one memory, by bank: the installation's static RAM
// banks 0 and 1, RAM banks A to D and the multi banks in banks 2 to 17), its
// information block's name and ROM bitfield block, and the firmware header
// at offset 9 of flash bank 0. Banks never written read as erased (0xFF);
// the device link's own rules (an erased half is not read, a pair is erased
// before it is written) give the same memory as plain copies.
struct Synthesizer {
    using Banks = std::map<int, std::vector<uint8_t>>;
    int product = kProductMirel;
    std::string serial;
    Banks flash, ram;
    uint8_t name[32];
    uint8_t marks[32];
    bool there = true;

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
    bool User(int bank) const
    {
        return TalvoZNDevice::IsMarksBlock(marks) && (marks[18 + bank / 8] >> (7 - bank % 8)) & 1;
    }
    std::string NameText() const { return NameIn(name); }
    // The firmware header as the registry reads it.
    std::string Version() const
    {
        const std::vector<uint8_t> text = Read(true, 9 + 37, 43);
        return std::string(reinterpret_cast<const char*>(text.data()), strnlen(reinterpret_cast<const char*>(text.data()), 43));
    }
    uint32_t Build() const
    {
        const std::vector<uint8_t> build = Read(true, 9, 2);
        return uint32_t(build[0]) * 128 + build[1];
    }
};

// The device object over that synthesizer: always in its update mode while
// the registry lists the record it was given.
class StandInDevice : public TalvoZNDevice {
public:
    Synthesizer* synth = nullptr;

    bool DetectDevice() override
    {
        const bool was = mConnected;
        mConnected = synth && synth->there && mInstanceInfo && registryrecords::Listed(mInstanceInfo->mID);
        // The device link takes the record's block when it opens the device.
        if (mConnected && !was && IsMarksBlock(mInstanceInfo->mFlashSignature))
            GetTalvoDeviceObject()->writeROMBitfield(mInstanceInfo->mFlashSignature, false);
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
        if (!StillThere() || !synth->Holds(flash, size_t(bank) * kBank, kBank))
            return false;
        const std::vector<uint8_t> half = synth->Bank(flash, bank, kBank);
        std::copy(half.begin(), half.end(), out);
        return true;
    }
    bool WriteMemory(unsigned long where, const uint8_t* data, unsigned long length, bool flash, bool byBank) override
    {
        const size_t at = byBank ? size_t(where) * kBank : size_t(where);
        if (!StillThere() || !synth->Holds(flash, at, length))
            return false;
        synth->Write(flash, at, data, length);
        return true;
    }
    bool EraseFlashPair(int bank) override
    {
        if (!StillThere() || !synth->Holds(true, size_t(bank) * kBank, 2 * kBank))
            return false;
        const std::vector<uint8_t> erased(2 * kBank, 0xFF);
        synth->Write(true, size_t(bank) * kBank, erased.data(), erased.size());
        return true;
    }
    bool ReadSettings(Settings& out) override
    {
        if (!StillThere())
            return false;
        std::memcpy(out.name, synth->name, sizeof out.name);
        std::memcpy(out.marks, synth->marks, sizeof out.marks);
        return true;
    }
    bool WriteSettings(const Settings& settings) override
    {
        if (!StillThere())
            return false;
        // An empty name keeps the synthesizer's (as the device link does).
        if (std::any_of(std::begin(settings.name), std::end(settings.name), [](uint8_t c) { return c != 0; }))
            std::memcpy(synth->name, settings.name, sizeof synth->name);
        std::memcpy(synth->marks, settings.marks, sizeof synth->marks);
        return true;
    }
    bool StillThere() override { return synth && synth->there; }
    bool Answers() override { return StillThere(); }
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

struct Step {
    enum Kind { kPlug, kRename, kInstall, kBackup, kRestore, kBurn } kind;
    // The sequence's seed: its synthesizer (model, banks) follows from it.
    uint64_t sequence = 0;
    // Plug: the registry reads the user banks; rename: the name's seed;
    // restore: 0, 3 or 4 multi banks, or -1 for a cut file; burn: source
    // RAM bank and target ROM bank (below the model's count).
    bool readable = true;
    uint32_t seed = 0;
    int multiBanks = 3;
    int source = 0, target = 0;
};

std::string Describe(const Step& step)
{
    switch (step.kind) {
    case Step::kPlug: return std::string("plugged in, the registry's record ") + (step.readable ? "with" : "without") + " the user banks";
    case Step::kRename: return "renamed (seed " + std::to_string(step.seed) + ")";
    case Step::kInstall: return "Start Update";
    case Step::kBackup: return "backup";
    case Step::kRestore:
        return step.multiBanks < 0 ? "restore of a cut file" : "restore of a file with " + std::to_string(step.multiBanks) + " multi banks";
    case Step::kBurn: return "burn of RAM " + std::to_string(step.source) + " into ROM " + std::to_string(step.target);
    }
    return "?";
}

std::vector<Step> Generate(uint64_t seed)
{
    SeededRandom random(seed);
    std::vector<Step> steps{Step{Step::kPlug, seed, random.below(2) == 0}};
    const int count = 4 + random.below(5);
    for (int n = 0; n < count; ++n) {
        Step step{Step::Kind(random.weighted({1, 3, 2, 3, 4, 2})), seed};
        step.readable = random.below(2) == 0;
        step.seed = uint32_t(random.next());
        step.multiBanks = std::vector<int>{0, 3, 4, -1}[size_t(random.below(4))];
        step.source = random.below(4);
        step.target = random.below(4); // every model has ROM banks A to D
        steps.push_back(step);
    }
    return steps;
}

// One sequence on a fresh application and a fresh synthesizer of the
// sequence's model.
class Sequence : public ListedRecords, public EngineValues {
public:
    explicit Sequence(uint64_t seed) : mRandom(seed ^ 0x5EC0)
    {
        mSynth.product = seed % 4 == 0 ? kProductZN : kProductMirel;
        mSynth.serial = mSynth.product == kProductMirel ? "DS000000042" : "DR000000042";
        // Its banks: patterns in the RAM and multi banks (RAM bank D
        // erased), user ROM banks B and (on a ZN) F, its header.
        for (int b = 0; b < 8; ++b)
            if (b != 3) {
                const auto bank = Pattern(kBankImage, uint32_t(seed * 16 + b));
                mSynth.Write(false, size_t(2 * b + 2) * kBank, bank.data(), bank.size());
            }
        std::memset(mSynth.marks, 0, sizeof mSynth.marks);
        std::memcpy(mSynth.marks, "FLSH20260307140500", 18);
        for (int user : {1, 5})
            if (user < mSynth.ROMBanks()) {
                mSynth.marks[18 + user / 8] |= uint8_t(0x80 >> (user % 8));
                const auto bank = Pattern(kBankImage, uint32_t(seed * 16 + 8 + user));
                mSynth.Write(true, size_t(64 + 2 * user) * kBank, bank.data(), bank.size());
            }
        std::memset(mSynth.name, 0, sizeof mSynth.name);
        std::memcpy(mSynth.name, "Studio", 6);
        const uint8_t build[2] = {3, 5};
        mSynth.Write(true, 9, build, sizeof build);
        mSynth.Write(true, 9 + 37, reinterpret_cast<const uint8_t*>("4.1.3 (ZNOS)"), 13);

        mApp.StandIn().synth = &mSynth;
        mStarted = mApp.Bootup(true);
        engine = mApp.GetEngine();
    }
    ~Sequence()
    {
        UnlistAll();
        EXPECT_TRUE(mApp.Shutdown());
    }
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

    std::string run(const Step& step)
    {
        if (!mStarted)
            return "the application did not start";
        platform::carbon::TakeShownAlerts();
        if (step.kind == Step::kPlug)
            return Plug(step.readable);
        if (!mBooted)
            return ""; // nothing in use: the operations' pages are not there
        const Synthesizer before = mSynth;
        std::string wrong;
        switch (step.kind) {
        case Step::kRename: wrong = Rename(step.seed); break;
        case Step::kInstall: wrong = Install(before); break;
        case Step::kBackup: wrong = Backup(); break;
        case Step::kRestore: wrong = Restore(step.multiBanks, before); break;
        case Step::kBurn: wrong = Burn(step.source, step.target, before); break;
        case Step::kPlug: break;
        }
        if (wrong.empty())
            wrong = Agree();
        if (wrong.empty() && mApp.IsBusy())
            wrong = "still busy after the operation";
        return wrong;
    }

private:
    void Tick()
    {
        mApp.Tick();
        platform::clock::Advance(50 * platform::clock::kNsPerMs);
    }

    // The synthesizer (again) in its update mode: the registry lists a new
    // record of it, with the user banks read or not; the chooser's row is
    // confirmed and the boot runs to its end.
    std::string Plug(bool readable)
    {
        if (mRecord) {
            Unlist(*mRecord);
            mRecord = nullptr;
            CountChange();
            for (int t = 0; t < 10 && Value("ControlCenter/SelectTalvo/TalvoSelected") != 0; ++t)
                Tick();
            if (Value("ControlCenter/SelectTalvo/TalvoSelected") != 0)
                return "the synthesizer that went is still in use";
        }
        const TalvoDeviceDefinition* model = &kTalvoDeviceDefinitions[mSynth.product];
        const std::string name = mSynth.NameText();
        mRecord = &List(model, name.empty() ? model->mModelName : name.c_str(), mSynth.serial.c_str(), mSynth.Build(), 4);
        mRecord->mInBIOS = true;
        mRecord->mHasName = !name.empty();
        mRecord->mNumRAMBanks = model->mNumRAMBanks;
        mRecord->mNumROMBanks = model->mNumROMBanks;
        mRecord->mFirmwareVersion = mSynth.Version().c_str();
        mRecord->mLocationID = 0x14100000;
        if (readable && TalvoZNDevice::IsMarksBlock(mSynth.marks))
            std::memcpy(mRecord->mFlashSignature, mSynth.marks, sizeof mSynth.marks);
        CountChange();
        for (int t = 0; t < 10 && Value("ControlCenter/SelectTalvo/NumTalvoes") != 1; ++t)
            Tick();
        Set("ControlCenter/SelectTalvo/SelectedRow", 0);
        Set("ControlCenter/SelectTalvo/SelectTalvoOK", 1);
        Tick(); // the confirmation becomes a running boot
        for (int t = 0; t < 40 && mApp.IsBootRunning(); ++t)
            Tick();
        mBooted = mApp.GetBootState() == kBootEnded && !mApp.IsBootRunning() &&
                  Value("ControlCenter/SelectTalvo/TalvoSelected") == 1;
        mInstalled = false;
        if (!mBooted)
            return "the boot did not end";
        platform::carbon::TakeShownAlerts();
        return Agree();
    }

    std::string Rename(uint32_t seed)
    {
        std::string name;
        SeededRandom letters(seed);
        const int length = 1 + letters.below(31);
        for (int i = 0; i < length; ++i)
            name += char(' ' + 1 + letters.below(94));
        mApp.TriggerSetTalvoName(name.c_str());
        if (!platform::carbon::TakeShownAlerts().empty())
            return "the renaming showed a message";
        if (mSynth.NameText() != name)
            return "the synthesizer is not named '" + name + "' but '" + mSynth.NameText() + "'";
        if (Text("ControlCenter/TalvoZN/SetNameString") != name)
            return "the name page does not show the new name";
        return "";
    }

    std::string Install(const Synthesizer& before)
    {
        Set("ControlCenter/TalvoZN/Install", 1);
        const auto alerts = platform::carbon::TakeShownAlerts();
        if (mInstalled) // one installation a boot: the page waits for the restart
            return mSynth.SameMemory(before) ? "" : "a second installation ran within one boot";
        mInstalled = true;
        if (!alerts.empty())
            return "the installation failed: " + alerts.back().text;
        const int product = mSynth.product;
        if (mSynth.Bank(true, 0, kBank) != Bytes(talvo::test::ReleasePackage::ReleaseBank(product, 128)))
            return "the system's first bank is not the package's";
        for (int r = 0; r < kPackageROMBanks; ++r) {
            const bool user = before.User(r);
            const std::vector<uint8_t> expected =
                user ? before.ROMBank(r)
                     : Concat(talvo::test::ReleasePackage::ReleaseBank(product, 192 + 2 * r),
                              talvo::test::ReleasePackage::ReleaseBank(product, 193 + 2 * r));
            if (mSynth.ROMBank(r) != expected)
                return std::string("ROM bank ") + char('A' + r) + (user ? ", the user's, was overwritten" : " is not the package's");
        }
        if (TalvoZNDevice::IsMarksBlock(before.marks) ? std::memcmp(mSynth.marks, before.marks, 32) != 0
                                                       : !TalvoZNDevice::IsMarksBlock(mSynth.marks) || UserBanks(mSynth) != 0)
            return "the installation changed the user banks' marks";
        const std::string text = "Talvo ZN (" + mSynth.NameText() + ") successfully updated.  Hit OK to reboot device.";
        if (Text("ControlCenter/TalvoZN/InstallText") != text)
            return "the install text reads '" + Text("ControlCenter/TalvoZN/InstallText") + "'";
        return "";
    }

    std::string Backup()
    {
        const std::string path = "/Users/tester/Documents/b" + std::to_string(++mFiles) + ".tznbackup";
        Set("ControlCenter/TalvoZN/BackupRestore", 1);
        Set("ControlCenter/TalvoZN/ChoosePathOK", 1);
        SetText("ControlCenter/TalvoZN/BackupRestorePath", path);
        Set("ControlCenter/TalvoZN/BackupRestoreOK", 1);
        const auto alerts = platform::carbon::TakeShownAlerts();
        if (alerts.size() != 1 || alerts[0].text.find("backed up successfully") == std::string::npos)
            return "the backup did not succeed";
        std::vector<uint8_t> file;
        if (!ReadWhole(path, file))
            return "the backup file cannot be read";
        const int n = mSynth.ROMBanks();
        if (file.size() != TalvoZNDevice::BackupFileSize(n))
            return "the backup file has " + std::to_string(file.size()) + " bytes";
        if (std::string(reinterpret_cast<const char*>(file.data())) != mSynth.serial)
            return "the backup file names another serial";
        for (int b = 0; b < 4; ++b)
            if (Field(file, 32 + b * kBankImage, kBankImage) != mSynth.RAMBank(b))
                return "the file's RAM bank " + std::to_string(b) + " is not the synthesizer's";
        std::vector<uint8_t> factory(kBankImage);
        for (int r = 0; r < n; ++r) {
            const auto inFile = Field(file, 32 + (4 + r) * kBankImage, kBankImage);
            if (mSynth.User(r) ? inFile != mSynth.ROMBank(r)
                               : !mApp.GetRepositoryBridge().makeROMBank(r + 4, factory.data()) || inFile != factory)
                return std::string("the file's ROM bank ") + char('A' + r) + " is not the synthesizer's";
        }
        const size_t tail = 32 + (4 + n) * kBankImage;
        if (Field(file, tail, 32) != std::vector<uint8_t>(mSynth.marks, mSynth.marks + 32))
            return "the file's ROM bitfield block is not the synthesizer's";
        std::vector<uint8_t> name(32, 0);
        const std::string text = mSynth.NameText();
        std::copy(text.begin(), text.end(), name.begin());
        if (Field(file, tail + 32, 32) != name)
            return "the file names the synthesizer '" + NameIn(file.data() + tail + 32) + "', not '" + text + "'";
        for (int k = 4; k <= 6; ++k)
            if (Field(file, tail + 64 + (k - 4) * kBankImage, kBankImage) != mSynth.RAMBank(k))
                return "the file's multi bank " + std::to_string(k) + " is not the synthesizer's";
        mLastBackup = file;
        return "";
    }

    // A file of the wanted size from the last backup (or one made of
    // patterns, the synthesizer's serial and another name and user bank).
    std::vector<uint8_t> RestoreFile(int multiBanks)
    {
        const int n = mSynth.ROMBanks();
        std::vector<uint8_t> file = mLastBackup;
        if (file.empty()) {
            file.assign(TalvoZNDevice::BackupFileSize(n), 0);
            std::memcpy(file.data(), mSynth.serial.data(), mSynth.serial.size());
            for (int b = 0; b < 4 + n; ++b) {
                const auto bank = Pattern(kBankImage, mRandom.next() & 0xFFFF);
                std::copy(bank.begin(), bank.end(), file.begin() + long(32 + b * kBankImage));
            }
            const size_t tail = 32 + (4 + n) * kBankImage;
            std::memcpy(file.data() + tail, "FLSH20250101120000", 18);
            file[tail + 18] = 0x20; // ROM bank C
            std::memcpy(file.data() + tail + 32, "Restored", 8);
            for (int k = 0; k < 3; ++k) {
                const auto bank = Pattern(kBankImage, mRandom.next() & 0xFFFF);
                std::copy(bank.begin(), bank.end(), file.begin() + long(tail + 64 + k * kBankImage));
            }
        }
        const size_t fixed = TalvoZNDevice::BackupFileSize(n) - 3 * kBankImage;
        if (multiBanks < 0) {
            file.resize(32 + mRandom.below(int(file.size() - 32)));
        } else {
            file.resize(fixed + size_t(multiBanks) * kBankImage);
            if (multiBanks == 4) {
                const auto bank = Pattern(kBankImage, mRandom.next() & 0xFFFF);
                std::copy(bank.begin(), bank.end(), file.begin() + long(fixed + 3 * kBankImage));
            }
        }
        return file;
    }

    std::string Restore(int multiBanks, const Synthesizer& before)
    {
        const std::vector<uint8_t> file = RestoreFile(multiBanks);
        const std::string path = "/Users/tester/Documents/r" + std::to_string(++mFiles) + ".tznbackup";
        if (!mRoot.WriteFile(path, std::string(file.begin(), file.end())))
            return "the restore file could not be written";
        Set("ControlCenter/TalvoZN/BackupRestore", 2);
        Set("ControlCenter/TalvoZN/ChoosePathOK", 1);
        SetText("ControlCenter/TalvoZN/BackupRestorePath", path);
        // What the choice announces is what the restore does: the multi
        // banks of the synthesizer stay only for a file without any (or one
        // that restores nothing).
        const auto announced = platform::carbon::TakeShownAlerts();
        const bool warned = std::any_of(announced.begin(), announced.end(),
                                        [](const auto& a) { return a.title == "Multi Patches will not be restored"; });
        if (warned != (multiBanks <= 0))
            return warned ? "a file whose multi banks are restored was announced as leaving them"
                          : "a file without multi banks was not announced";
        Set("ControlCenter/TalvoZN/BackupRestoreOK", 1);
        const auto alerts = platform::carbon::TakeShownAlerts();
        if (alerts.empty())
            return "the restore said nothing";
        const bool whole = TalvoZNDevice::RestoredMultiBanks(file.size(), mSynth.ROMBanks()) >= 0;
        if (!whole) {
            if (alerts.back().text != "The target file is corrupt and cannot be used.")
                return "a cut file was not refused: " + alerts.back().text;
            return mSynth.SameMemory(before) &&
                           std::memcmp(mSynth.marks, before.marks, 32) == 0 && std::memcmp(mSynth.name, before.name, 32) == 0
                       ? ""
                       : "a cut file changed the synthesizer";
        }
        if (alerts.back().text.find("restored successfully") == std::string::npos)
            return "the restore failed: " + alerts.back().text;
        const int n = mSynth.ROMBanks();
        for (int b = 0; b < 4; ++b)
            if (mSynth.RAMBank(b) != Field(file, 32 + b * kBankImage, kBankImage))
                return "RAM bank " + std::to_string(b) + " is not the file's";
        for (int r = 0; r < n; ++r)
            if (mSynth.ROMBank(r) != Field(file, 32 + (4 + r) * kBankImage, kBankImage))
                return std::string("ROM bank ") + char('A' + r) + " is not the file's";
        const size_t tail = 32 + (4 + n) * kBankImage;
        for (int k = 4; k <= 7; ++k) {
            const bool fromFile = k - 4 < multiBanks;
            if (mSynth.RAMBank(k) != (fromFile ? Field(file, tail + 64 + (k - 4) * kBankImage, kBankImage)
                                               : before.RAMBank(k)))
                return "multi bank " + std::to_string(k) + (fromFile ? " is not the file's" : " was overwritten");
        }
        if (std::memcmp(mSynth.marks + 18, file.data() + tail + 18, 4) != 0 || !TalvoZNDevice::IsMarksBlock(mSynth.marks))
            return "the user banks are not the file's";
        const std::string fileName = NameIn(file.data() + tail + 32);
        const std::string expected = fileName.empty() ? before.NameText() : fileName;
        if (mSynth.NameText() != expected)
            return "the restore named the synthesizer '" + mSynth.NameText() + "', not '" + expected + "'";
        return "";
    }

    std::string Burn(int source, int target, const Synthesizer& before)
    {
        Set("ControlCenter/TalvoZN/ROMSource", source + 1);
        Set("ControlCenter/TalvoZN/ROMTarget", target + 1);
        Set("ControlCenter/TalvoZN/BurnROMOK", 1);
        const auto alerts = platform::carbon::TakeShownAlerts();
        if (!alerts.empty())
            return "the burn failed: " + alerts.back().text;
        if (mSynth.ROMBank(target) != before.RAMBank(source))
            return "the burnt bank is not the source's";
        if (UserBanks(mSynth) != (UserBanks(before) | (1u << target)))
            return "the burn's marks are not the synthesizer's with the burnt bank";
        return "";
    }

    // The application's record, the synthesizer and the record's model
    // agree: serial, name, ROM bitfield block, system version, ROM banks.
    std::string Agree()
    {
        const TalvoDeviceInstanceInfo& record = mApp.GetChosenTalvo();
        if (std::string(record.mSerialNumber) != mSynth.serial)
            return "the record's serial " + std::string(record.mSerialNumber) + " is not the synthesizer's";
        const std::string name = mSynth.NameText();
        if (record.mHasName != !name.empty() || (!name.empty() && std::string(record.mDeviceName) != name))
            return "the record names the synthesizer '" + std::string(record.mDeviceName) + "', it holds '" + name + "'";
        if (TalvoZNDevice::IsMarksBlock(mSynth.marks) && std::memcmp(record.mFlashSignature, mSynth.marks, 32) != 0)
            return "the record's ROM bitfield block is not the synthesizer's";
        if (std::string(record.mFirmwareVersion) != mSynth.Version() || record.mFirmwareBuild != mSynth.Build())
            return "the record's system version " + std::string(record.mFirmwareVersion) + " is not the synthesizer's " +
                   mSynth.Version();
        if (int(record.mNumROMBanks) != mSynth.ROMBanks() ||
            engine->GetParameter("ControlCenter/TalvoZN/ROMTarget")->GetMaximum() != mSynth.ROMBanks())
            return "the ROM banks offered are not the model's";
        for (int r = 0; r < TalvoZNDevice::kROMBanks; ++r)
            if (Value("ControlCenter/TalvoZN/ROMUserBank" + std::to_string(r)) != (mSynth.User(r) ? 1 : 0))
                return std::string("the settings page shows ROM bank ") + char('A' + r) + " wrongly";
        return "";
    }

    static uint32_t UserBanks(const Synthesizer& synth)
    {
        uint32_t bits = 0;
        for (int r = 0; r < TalvoZNDevice::kROMBanks; ++r)
            bits |= synth.User(r) ? 1u << r : 0;
        return bits;
    }
    static std::vector<uint8_t> Field(const std::vector<uint8_t>& file, size_t at, size_t n)
    {
        return {file.begin() + long(at), file.begin() + long(at + n)};
    }
    static std::vector<uint8_t> Concat(const std::string& a, const std::string& b) { return Bytes(a + b); }
    static bool ReadWhole(const std::string& path, std::vector<uint8_t>& out)
    {
        const size_t size = Morvex::IO::File::GetSize(path.c_str());
        Morvex::IO::File file(path.c_str(), Morvex::IO::File::kModeRead);
        out.resize(size);
        return file.IsOpen() && file.Read(out.data(), size) == size;
    }

    platform::test::TempRoot& mRoot = *sRoot;
    Synthesizer mSynth;
    SeededRandom mRandom;
    RecordApp mApp;
    bool mStarted = false;
    bool mBooted = false;
    bool mInstalled = false;
    TalvoDeviceInstanceInfo* mRecord = nullptr;
    std::vector<uint8_t> mLastBackup;
    int mFiles = 0;

public:
    static platform::test::TempRoot* sRoot;
};

platform::test::TempRoot* Sequence::sRoot = nullptr;

class GeneratedRecord : public AppBundle {
protected:
    void SetUp() override
    {
        AppBundle::SetUp();
        // Each model's image: F000 (its header), ROM banks A to D, S128, S129.
        ASSERT_TRUE(root.WriteFile(kPayload, talvo::test::ReleasePackage::Bytes(1, 2 * kPackageROMBanks, 0)));
        ASSERT_TRUE(root.WriteFile("/Users/tester/Documents/.keep", ""));
        Sequence::sRoot = &root;
    }
    void TearDown() override { Sequence::sRoot = nullptr; }

    platform::clock::ScopedVirtual clock{1'000'000'000, /*sleepAdvances=*/true};
    platform::wallclock::ScopedDate date{1772888700, "UTC0"};
};

TEST_F(GeneratedRecord, TheRecordTheFilesAndTheSynthesizerAgreeAfterEveryStep)
{
    const auto range = platform::test::SequenceRange::FromEnvironment("RECORD", kSequences);
    const std::function<std::string(const std::vector<Step>&)> run = [](const std::vector<Step>& steps) {
        Sequence sequence(steps.front().sequence);
        for (size_t n = 0; n < steps.size(); ++n)
            if (const std::string wrong = sequence.run(steps[n]); !wrong.empty())
                return "step " + std::to_string(n) + " (" + Describe(steps[n]) + "): " + wrong;
        return std::string();
    };
    const std::function<std::vector<Step>(uint64_t)> generate = Generate;
    platform::log::SetSink(platform::log::Sink::None);
    const std::string failure = platform::test::FirstFailingSequence<Step>(range.count, range.first, generate, run, Describe);
    EXPECT_TRUE(failure.empty()) << failure;
}

} // namespace generatedrecord

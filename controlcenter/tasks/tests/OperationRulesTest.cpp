// The rule over every operation that writes a synthesizer (the table beside
// TalvoZNDevice), case by case, through the application's engine and tasks
// on synthesizers in memory: installations from files never leave the
// system's last pair erased under the completion mark nor write half of a
// user's ROM bank, a damaged backup restores nothing, the pages show what the
// synthesizer holds, no synthesizer gets another's name, the repository
// holds the banks written, the service mode's export and its files fit the
// model, and the restore's text says what it restored. Each case failed on
// the application before its mend.
#include "controlcenter/tasks/tests/InMemorySynthesizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace inmemory;

constexpr const char* kFlashFolder = "/Users/tester/Desktop/flash/";

class OperationRules : public InMemoryFixture {
protected:
    void SetUp() override
    {
        InMemoryFixture::SetUp();
        bench = std::make_unique<Bench>();
        ASSERT_TRUE(bench->Started());
    }
    void TearDown() override { bench.reset(); }

    Synthesizer& Add(Synthesizer made)
    {
        synths.push_back(std::make_unique<Synthesizer>(made));
        bench->Add(*synths.back());
        return *synths.back();
    }
    // The service mode's flash files of the given banks, made as its export
    // makes them, chosen and installed through the engine; the alerts shown.
    std::vector<platform::carbon::ShownAlert> InstallFiles(const std::map<int, std::vector<uint8_t>>& files)
    {
        const std::vector<std::string> paths = WriteFlashFiles(root, files);
        EXPECT_EQ(paths.size(), files.size());
        return InstallPaths(paths);
    }
    std::vector<platform::carbon::ShownAlert> InstallPaths(const std::vector<std::string>& paths)
    {
        bench->App().SetBinfiles(paths);
        bench->App().TriggerSuperSecretBinfileInstall();
        bench->Set("ControlCenter/TalvoZN/Install", 1);
        return platform::carbon::TakeShownAlerts();
    }
    // A restore of the file through the engine; the alerts shown.
    std::vector<platform::carbon::ShownAlert> Restore(const std::vector<uint8_t>& file)
    {
        const std::string path = "/Users/tester/Documents/r" + std::to_string(++files) + ".tznbackup";
        EXPECT_TRUE(root.WriteFile(path, std::string(file.begin(), file.end())));
        bench->Set("ControlCenter/TalvoZN/BackupRestore", 2);
        bench->Set("ControlCenter/TalvoZN/ChoosePathOK", 1);
        bench->SetText("ControlCenter/TalvoZN/BackupRestorePath", path);
        platform::carbon::TakeShownAlerts(); // the choice's warning
        bench->Set("ControlCenter/TalvoZN/BackupRestoreOK", 1);
        return platform::carbon::TakeShownAlerts();
    }
    // A backup file of the synthesizer's model and serial: patterns, the
    // ROM bitfield block given, the name, `multiBanks` multi banks.
    static std::vector<uint8_t> BackupFile(const Synthesizer& s, const std::vector<uint8_t>& marks, const char* name,
                                           int multiBanks)
    {
        const int n = s.ROMBanks();
        std::vector<uint8_t> file(TalvoZNDevice::BackupFileSize(n) - size_t(3 - multiBanks) * kBankImage, 0);
        std::memcpy(file.data(), s.serial.data(), s.serial.size());
        for (int b = 0; b < 4 + n; ++b) {
            const auto bank = Pattern(kBankImage, 900 + uint32_t(b));
            std::copy(bank.begin(), bank.end(), file.begin() + long(32 + b * kBankImage));
        }
        const size_t tail = 32 + (4 + n) * kBankImage;
        std::copy(marks.begin(), marks.end(), file.begin() + long(tail));
        std::memcpy(file.data() + tail + 32, name, std::strlen(name));
        for (int k = 0; k < multiBanks; ++k) {
            const auto bank = Pattern(kBankImage, 950 + uint32_t(k));
            std::copy(bank.begin(), bank.end(), file.begin() + long(tail + 64 + k * kBankImage));
        }
        return file;
    }
    static std::vector<uint8_t> Marks(uint8_t bits18)
    {
        std::vector<uint8_t> marks(32, 0);
        std::memcpy(marks.data(), "FLSH20250101120000", 18);
        marks[18] = bits18;
        return marks;
    }
    static bool Unchanged(const Synthesizer& now, const Synthesizer& before)
    {
        return now.SameMemory(before) && std::memcmp(now.marks, before.marks, 32) == 0 &&
               std::memcmp(now.name, before.name, 32) == 0;
    }

    std::unique_ptr<Bench> bench;
    std::vector<std::unique_ptr<Synthesizer>> synths;
    int files = 0;
};

// The service mode exports a Talvo ZN's library as flash064.bin to
// flash115.bin; installing its first eight files back writes exactly them:
// the system's last pair (62, 63) keeps what it holds, and the completion
// mark is set over a whole system. Before, pair 62/63 was erased, never
// written again, and the mark set over it.
TEST_F(OperationRules, TheServiceModesOwnFilesKeepTheSystemsLastPair)
{
    Synthesizer& zn = Add(Synthesizer::Made(kProductZN, "DR000000042", 0x14100000, 1, {}, "Studio"));
    ASSERT_EQ(bench->Boot(zn, true), "");
    bench->App().SetSuperSecretInstallMode(true);
    bench->Set("ControlCenter/TalvoZN/ROMSource", 5); // ROM bank A, the first of 26
    bench->Set("ControlCenter/TalvoZN/ROMTarget", 1);
    bench->Set("ControlCenter/TalvoZN/BurnROMOK", 1);
    ASSERT_TRUE(platform::carbon::TakeShownAlerts().empty());
    bench->App().SetSuperSecretInstallMode(false);
    std::vector<std::string> paths;
    for (int bank = 64; bank <= 71; ++bank) {
        char name[64];
        std::snprintf(name, sizeof name, "%sflash%03d.bin", kFlashFolder, bank);
        ASSERT_EQ(Morvex::IO::File::GetSize(name), CCBurnROMThread::kExportFileBytes) << name;
        paths.push_back(name);
    }
    const Synthesizer before = zn;
    const auto alerts = InstallPaths(paths);
    ASSERT_TRUE(alerts.empty()) << alerts.back().text;
    EXPECT_EQ(zn.Bank(true, 62), before.Bank(true, 62)) << "the system's last pair";
    EXPECT_TRUE(zn.MarkSet());
    for (int b = 0; b < 62; ++b)
        ASSERT_EQ(zn.Bank(true, b, kBank), before.Bank(true, b, kBank)) << "system bank " << b;
}

// A user's ROM bank is left out whatever part of it the files hold: its
// second half alone, or with the next bank's files. Before, only a file of
// its first half kept it.
TEST_F(OperationRules, AUsersROMBankIsLeftOutWhicheverHalfTheFilesHold)
{
    const std::vector<std::vector<int>> cases = {{65}, {65, 66, 67}, {64}};
    for (const std::vector<int>& banks : cases) {
        Synthesizer& mirel = Add(Synthesizer::Made(kProductMirel, "DS000000042", 0x14100000 + 0x1000 * uint32_t(synths.size()), 2, {0}, "Studio"));
        ASSERT_EQ(bench->Boot(mirel, true), "");
        const Synthesizer before = mirel;
        std::map<int, std::vector<uint8_t>> files;
        for (int bank : banks)
            files[bank] = Pattern(kBank, 70 + uint32_t(bank));
        const auto alerts = InstallFiles(files);
        ASSERT_TRUE(alerts.empty()) << alerts.back().text;
        EXPECT_EQ(mirel.ROMBank(0), before.ROMBank(0)) << "the user's ROM bank A, files " << banks.size();
        EXPECT_TRUE(mirel.User(0));
        for (int bank : banks)
            if (bank >= 66) {
                EXPECT_EQ(mirel.Bank(true, bank, kBank), Pattern(kBank, 70 + uint32_t(bank))) << bank;
            }
    }
}

// A backup file whose ROM bitfield block has one damaged byte restores
// nothing and is reported corrupt. Before, every bank was written and the
// restored user bank C marked factory.
TEST_F(OperationRules, ADamagedROMBitfieldBlockRestoresNothing)
{
    Synthesizer& mirel = Add(Synthesizer::Made(kProductMirel, "DS000000042", 0x14100000, 3, {1}, "Studio"));
    ASSERT_EQ(bench->Boot(mirel, true), "");
    struct Case {
        const char* what;
        size_t at;
        uint8_t byte;
    } cases[] = {{"signature", 0, 'X'}, {"signature's last letter", 3, 'h'}, {"date digit", 9, 0xB5},
                 {"bit past the last ROM bank", 21, 0x01}};
    for (const Case& c : cases) {
        std::vector<uint8_t> file = BackupFile(mirel, Marks(0x20), "Stage", 3);
        file[32 + 8 * kBankImage + c.at] = c.byte;
        const Synthesizer before = mirel;
        const auto alerts = Restore(file);
        ASSERT_FALSE(alerts.empty()) << c.what;
        EXPECT_EQ(alerts.back().text, "The target file is corrupt and cannot be used.") << c.what;
        EXPECT_TRUE(Unchanged(mirel, before)) << c.what;
    }
    // The block whole, it restores, bank C the user's.
    const auto alerts = Restore(BackupFile(mirel, Marks(0x20), "Stage", 3));
    ASSERT_FALSE(alerts.empty());
    EXPECT_NE(alerts.back().text.find("restored successfully"), std::string::npos) << alerts.back().text;
    EXPECT_TRUE(mirel.User(2));
}

// The name page shows the name the synthesizer holds after every operation:
// a restore that renamed it, a rename whose settings write failed. Before,
// the page kept "Studio" after the restore (OK in the name sheet named it
// back) and showed the new name the failed write had not stored.
TEST_F(OperationRules, TheNamePageShowsTheNameTheSynthesizerHolds)
{
    Synthesizer& mirel = Add(Synthesizer::Made(kProductMirel, "DS000000042", 0x14100000, 4, {}, "Studio"));
    ASSERT_EQ(bench->Boot(mirel, true), "");
    const auto restored = Restore(BackupFile(mirel, Marks(0), "Stage", 3));
    ASSERT_FALSE(restored.empty());
    EXPECT_NE(restored.back().text.find("restored successfully"), std::string::npos);
    EXPECT_EQ(mirel.NameText(), "Stage");
    EXPECT_EQ(bench->Text("ControlCenter/TalvoZN/SetNameString"), "Stage");

    mirel.settingsWritable = false;
    bench->App().TriggerSetTalvoName("Live");
    const auto renamed = platform::carbon::TakeShownAlerts();
    ASSERT_FALSE(renamed.empty());
    EXPECT_EQ(renamed.back().title, "Operation Failed");
    EXPECT_EQ(mirel.NameText(), "Stage");
    EXPECT_EQ(bench->Text("ControlCenter/TalvoZN/SetNameString"), "Stage");
}

// A synthesizer booted after another, whose settings cannot be read: a burn
// and a restore of an unnamed file write no name into it (they refuse,
// nothing written), whether it is named or holds no name. Before, the first
// synthesizer's name "Studio" was written into it, and an unnamed one got an
// empty name.
TEST_F(OperationRules, NoSynthesizerGetsTheNameOfTheOneUsedBefore)
{
    Synthesizer& studio = Add(Synthesizer::Made(kProductMirel, "DS000000042", 0x14100000, 5, {}, "Studio"));
    ASSERT_EQ(bench->Boot(studio, true), "");
    for (const char* name : {"Live", ""}) {
        Synthesizer& live = Add(Synthesizer::Made(kProductMirel, "DT000000043", 0x14200000 + 0x1000 * uint32_t(synths.size()), 6, {}, name));
        live.settingsReadable = false;
        ASSERT_EQ(bench->Boot(live, true), "");
        const Synthesizer before = live;
        bench->Set("ControlCenter/TalvoZN/ROMSource", 1);
        bench->Set("ControlCenter/TalvoZN/ROMTarget", 2);
        bench->Set("ControlCenter/TalvoZN/BurnROMOK", 1);
        const auto burnt = platform::carbon::TakeShownAlerts();
        ASSERT_FALSE(burnt.empty()) << "'" << name << "'";
        EXPECT_EQ(burnt.back().title, "Operation Failed");
        const auto restored = Restore(BackupFile(live, Marks(0), "", 3));
        ASSERT_FALSE(restored.empty()) << "'" << name << "'";
        EXPECT_EQ(restored.back().title, "Operation Failed");
        EXPECT_TRUE(Unchanged(live, before)) << "'" << name << "' became '" << live.NameText() << "'";
        ASSERT_EQ(bench->Boot(studio, true), "");
    }
}

// After a factory restore the settings page shows the overwritten banks as
// factory banks. Before, it still flagged them as the user's.
TEST_F(OperationRules, AFactoryRestoreShowsTheBanksItWroteAsFactoryBanks)
{
    Synthesizer& mirel = Add(Synthesizer::Made(kProductMirel, "DS000000042", 0x14100000, 7, {1, 2}, "Studio"));
    ASSERT_EQ(bench->Boot(mirel, true), "");
    ASSERT_EQ(bench->Value("ControlCenter/TalvoZN/ROMUserBank1"), 1);
    bench->App().TriggerFactoryRestore();
    EXPECT_TRUE(platform::carbon::TakeShownAlerts().empty());
    std::vector<uint8_t> packaged = Packaged(kProductMirel, 66);
    const std::vector<uint8_t> second = Packaged(kProductMirel, 67);
    packaged.insert(packaged.end(), second.begin(), second.end());
    EXPECT_EQ(mirel.ROMBank(1), packaged);
    for (int bank : {1, 2}) {
        EXPECT_FALSE(mirel.User(bank)) << bank;
        EXPECT_EQ(bench->Value("ControlCenter/TalvoZN/ROMUserBank" + std::to_string(bank)), 0) << bank;
    }
}

// The repository holds the banks an operation wrote as the synthesizer
// does: a burn's bank reaches the ROM target's patch list, by its patch
// names. Before, the copies waited in the repository's queue, and the
// bridge's bank watch (made without a client, which the repository takes
// for a free reference) read every bank as INIT patches.
TEST_F(OperationRules, TheRepositoryHoldsTheBanksWritten)
{
    Synthesizer& mirel = Add(Synthesizer::Made(kProductMirel, "DS000000042", 0x14100000, 8, {}, "Studio"));
    ASSERT_EQ(bench->Boot(mirel, true), "");
    bench->Set("ControlCenter/TalvoZN/ROMSource", 1); // RAM bank A
    bench->Set("ControlCenter/TalvoZN/ROMTarget", 2); // ROM bank B
    bench->Set("ControlCenter/TalvoZN/BurnROMOK", 1);
    ASSERT_TRUE(platform::carbon::TakeShownAlerts().empty());
    const std::vector<uint8_t> burnt = mirel.ROMBank(1);
    for (int program = 0; program < 128; ++program) {
        char name[11];
        ASSERT_TRUE(bench->App().GetRepositoryBridge().getPatchName(1 + 4, program, name));
        const char* named = reinterpret_cast<const char*>(burnt.data()) + 512 * program + 240;
        ASSERT_EQ(std::string(name), std::string(named, strnlen(named, 10)))
            << "program " << program;
    }
}

// The repository's location names the user banks the synthesizer holds,
// read at the boot's end, when the registry's record holds none. Before, it
// kept the chooser record's (none).
TEST_F(OperationRules, TheRepositoryFollowsTheUserBanksTheSynthesizerHolds)
{
    Synthesizer& zn = Add(Synthesizer::Made(kProductZN, "DR000000042", 0x14100000, 9, {1, 5}, "Studio"));
    ASSERT_EQ(bench->Boot(zn, false), "");
    EXPECT_EQ(std::string(bench->App().GetRepositoryBridge().getURL()), "talvo://DR000000042/4/26/FB");
}

// A Mirel's export writes its four ROM banks' files only, and files of a
// ROM bank it has not (a Talvo ZN's export) are refused with nothing
// written. Before, it exported 26 banks and installed them over flash that
// holds no ROM bank of it.
TEST_F(OperationRules, AMirelsExportAndFilesFitItsFourROMBanks)
{
    Synthesizer& mirel = Add(Synthesizer::Made(kProductMirel, "DS000000042", 0x14100000, 10, {}, "Studio"));
    ASSERT_EQ(bench->Boot(mirel, true), "");
    bench->App().SetSuperSecretInstallMode(true);
    bench->Set("ControlCenter/TalvoZN/ROMSource", 5);
    bench->Set("ControlCenter/TalvoZN/ROMTarget", 1);
    bench->Set("ControlCenter/TalvoZN/BurnROMOK", 1);
    ASSERT_TRUE(platform::carbon::TakeShownAlerts().empty());
    bench->App().SetSuperSecretInstallMode(false);
    for (int bank = 64; bank <= 115; ++bank) {
        char name[64];
        std::snprintf(name, sizeof name, "%sflash%03d.bin", kFlashFolder, bank);
        EXPECT_EQ(Morvex::IO::File::GetSize(name), bank <= 71 ? CCBurnROMThread::kExportFileBytes : 0u) << name;
    }
    const Synthesizer before = mirel;
    const auto alerts = InstallFiles({{70, Pattern(kBank, 1)}, {72, Pattern(kBank, 2)}});
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].title, "Flash Files Do Not Fit");
    EXPECT_NE(alerts[0].text.find("flash072.bin"), std::string::npos) << alerts[0].text;
    EXPECT_EQ(alerts[1].title, "Operation Failed");
    EXPECT_TRUE(Unchanged(mirel, before));
}

// A restore of a file without multi banks says it restored no Multi
// Patches. Before, it said they were restored.
TEST_F(OperationRules, ARestoreSaysWhatItRestored)
{
    Synthesizer& zn = Add(Synthesizer::Made(kProductZN, "DR000000042", 0x14100000, 11, {}, "Studio"));
    ASSERT_EQ(bench->Boot(zn, true), "");
    for (int multiBanks : {0, 3}) {
        const auto alerts = Restore(BackupFile(zn, Marks(0), "Studio", multiBanks));
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_NE(alerts[0].text.find("restored successfully"), std::string::npos) << alerts[0].text;
        EXPECT_EQ(alerts[0].text.find("along with the Multi Patches") != std::string::npos, multiBanks > 0)
            << alerts[0].text;
    }
}

} // namespace

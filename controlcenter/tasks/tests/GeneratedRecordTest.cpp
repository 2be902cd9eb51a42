// Generated user actions on the Control Center, started through its engine
// as the window starts them, on synthesizers of the test's own: every
// operation that writes a synthesizer (installation from the package, the
// service mode's installation, the installation from flash-bank files of
// whole and half pairs, the factory restore, renames, restores of every size
// the restore takes, of a cut file and of a damaged one, ROM burns) and
// backups, with a second synthesizer booted between operations and
// synthesizers whose settings cannot be read. After each step: no bank the
// system needs is left erased under a completion mark, no user bank was
// overwritten but by the operation meant to, the application's record, its
// pages (name, user banks), the repository's copies, the files and the
// synthesizer agree, and the synthesizer holds what the step should have
// left (the rule and its table beside TalvoZNDevice, TalvoZNDevice.h).
//
// The synthesizers live in memory (InMemorySynthesizer.h); everything above
// the device object's reach to their memory is the application's own.
#include "controlcenter/tasks/tests/InMemorySynthesizer.h"
#include "platform/system/testing/GeneratedSequences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace generatedrecord {

using namespace inmemory;
using platform::test::SeededRandom;

constexpr int kSequences = 12;
constexpr const char* kCorrupt = "The target file is corrupt and cannot be used.";

struct Step {
    enum Kind { kPlug, kRename, kInstall, kServiceInstall, kFiles, kBackup, kRestore, kBurn, kFactoryRestore } kind;
    // The sequence's seed: its synthesizers (models, banks) follow from it.
    uint64_t sequence = 0;
    // Plug: which synthesizer (0 or 1), the registry reads its user banks,
    // the device object can read its settings.
    int synth = 0;
    bool marksRead = true;
    bool settingsReadable = true;
    // Rename: the name's seed; files: the banks' seed.
    uint32_t seed = 0;
    // Restore: 0, 3 or 4 multi banks, -1 for a cut file; a damaged ROM
    // bitfield block.
    int multiBanks = 3;
    bool damaged = false;
    // Burn: source RAM bank and target ROM bank (below the model's count).
    int source = 0, target = 0;
};

std::string Describe(const Step& step)
{
    switch (step.kind) {
    case Step::kPlug:
        return "synthesizer " + std::to_string(step.synth) + " plugged in and booted, the registry's record " +
               (step.marksRead ? "with" : "without") + " the user banks, its settings " +
               (step.settingsReadable ? "readable" : "unreadable");
    case Step::kRename: return "renamed (seed " + std::to_string(step.seed) + ")";
    case Step::kInstall: return "Start Update";
    case Step::kServiceInstall: return "Start Update in the service mode";
    case Step::kFiles: return "flash files installed (seed " + std::to_string(step.seed) + ")";
    case Step::kBackup: return "backup";
    case Step::kRestore:
        return step.multiBanks < 0 ? "restore of a cut file"
                                   : "restore of a file with " + std::to_string(step.multiBanks) + " multi banks" +
                                         (step.damaged ? " and a damaged ROM bitfield block" : "");
    case Step::kBurn: return "burn of RAM " + std::to_string(step.source) + " into ROM " + std::to_string(step.target);
    case Step::kFactoryRestore: return "factory restore";
    }
    return "?";
}

std::vector<Step> Generate(uint64_t seed)
{
    SeededRandom random(seed);
    std::vector<Step> steps{Step{Step::kPlug, seed, 0, random.below(2) == 0, random.below(4) != 0}};
    const int count = 4 + random.below(6);
    for (int n = 0; n < count; ++n) {
        Step step{Step::Kind(random.weighted({2, 3, 2, 1, 2, 3, 4, 2, 1})), seed};
        step.synth = random.below(3) == 0 ? 1 : 0;
        step.marksRead = random.below(2) == 0;
        step.settingsReadable = random.below(4) != 0;
        step.seed = uint32_t(random.next());
        step.multiBanks = std::vector<int>{0, 3, 4, -1, 3}[size_t(random.below(5))];
        step.damaged = step.multiBanks == 3 && random.below(3) == 0;
        step.source = random.below(4);
        step.target = random.below(4); // every model has ROM banks A to D
        steps.push_back(step);
    }
    return steps;
}

// One sequence on a fresh application and two fresh synthesizers: "Studio"
// of the sequence's model, with user ROM banks B and (on a Talvo ZN) F, and
// a second one, named "Live" or unnamed, with user ROM bank C, marked
// complete or left by a cut installation.
class Sequence {
public:
    explicit Sequence(uint64_t seed) : mRandom(seed ^ 0x5EC0)
    {
        const int product = seed % 4 == 0 ? kProductZN : kProductMirel;
        const int second = seed % 3 == 0 ? kProductZN : kProductMirel;
        mSynths[0] = Synthesizer::Made(product, product == kProductMirel ? "DS000000042" : "DR000000042", 0x14100000,
                                       uint32_t(seed), {1, 5}, "Studio");
        mSynths[1] = Synthesizer::Made(second, second == kProductMirel ? "DT000000043" : "DR000000043", 0x14200000,
                                       uint32_t(seed) + 7, {2}, seed % 5 == 0 ? "" : "Live", seed % 7 != 0);
        for (int k = 0; k < 2; ++k) {
            mSynths[k].there = false;
            mBench.Add(mSynths[k]);
            for (int b = 0; b < 64; ++b)
                mSystem[k][b] = mSynths[k].Bank(true, b, kBank);
        }
    }

    std::string run(const Step& step)
    {
        if (!mBench.Started())
            return "the application did not start";
        platform::carbon::TakeShownAlerts();
        if (step.kind == Step::kPlug)
            return Plug(step);
        if (!mBench.InUse())
            return ""; // nothing in use: the operations' pages are not there
        Synthesizer& synth = *mBench.InUse();
        const Synthesizer before = synth;
        std::string wrong;
        switch (step.kind) {
        case Step::kRename: wrong = Rename(step.seed, before); break;
        case Step::kInstall: wrong = Install(before, false); break;
        case Step::kServiceInstall: wrong = Install(before, true); break;
        case Step::kFiles: wrong = Files(step.seed, before); break;
        case Step::kBackup: wrong = Backup(); break;
        case Step::kRestore: wrong = Restore(step, before); break;
        case Step::kBurn: wrong = Burn(step.source, step.target, before); break;
        case Step::kFactoryRestore: wrong = FactoryRestore(before); break;
        case Step::kPlug: break;
        }
        if (wrong.empty())
            wrong = SystemWhole();
        if (wrong.empty() && step.kind != Step::kRestore && step.kind != Step::kFactoryRestore)
            wrong = UserBanksKept(before, step.kind == Step::kBurn ? step.target : -1);
        if (wrong.empty())
            wrong = Agree();
        if (wrong.empty() && mBench.App().IsBusy())
            wrong = "still busy after the operation";
        return wrong;
    }

private:
    Synthesizer& InUse() { return *mBench.InUse(); }
    int InUseIndex() { return mBench.InUse() == &mSynths[0] ? 0 : 1; }
    int Value(const std::string& path) { return mBench.Value(path); }
    std::string Text(const std::string& path) { return mBench.Text(path); }
    void Set(const std::string& path, int value) { mBench.Set(path, value); }
    void SetText(const std::string& path, const std::string& text) { mBench.SetText(path, text); }
    RecordApp& App() { return mBench.App(); }

    std::string Plug(const Step& step)
    {
        Synthesizer& synth = mSynths[step.synth];
        synth.settingsReadable = step.settingsReadable;
        if (std::string wrong = mBench.Boot(synth, step.marksRead); !wrong.empty())
            return wrong;
        mInstalled = false;
        // What the application can know of it: its name only from its
        // settings, its user banks from them or the registry's record.
        mNameKnown = step.settingsReadable;
        mMarksKnown = step.settingsReadable || (step.marksRead && TalvoZNDevice::IsMarksBlock(synth.marks));
        mMirrored.clear();
        if (std::string wrong = SystemWhole(); !wrong.empty())
            return wrong;
        return Agree();
    }

    // The last alert of the operation, or none.
    static std::string LastAlert(const std::vector<platform::carbon::ShownAlert>& alerts)
    {
        return alerts.empty() ? std::string() : alerts.back().title + ": " + alerts.back().text;
    }
    // A refused operation: "Operation Failed" and nothing of the synthesizer
    // changed.
    std::string Refused(const std::vector<platform::carbon::ShownAlert>& alerts, const Synthesizer& before,
                        const char* why)
    {
        if (alerts.empty() || alerts.back().title != "Operation Failed")
            return std::string("not refused (") + why + "): " + LastAlert(alerts);
        if (!InUse().SameMemory(before) || std::memcmp(InUse().marks, before.marks, 32) != 0 ||
            std::memcmp(InUse().name, before.name, 32) != 0)
            return std::string("refused (") + why + ") but the synthesizer changed";
        return "";
    }

    std::string Rename(uint32_t seed, const Synthesizer& before)
    {
        std::string name;
        SeededRandom letters(seed);
        const int length = 1 + letters.below(32);
        for (int i = 0; i < length; ++i)
            name += char(' ' + 1 + letters.below(94));
        App().TriggerSetTalvoName(name.c_str());
        const auto alerts = platform::carbon::TakeShownAlerts();
        if (!mMarksKnown)
            return Refused(alerts, before, "no user banks known");
        if (!alerts.empty())
            return "the renaming showed a message: " + LastAlert(alerts);
        if (InUse().NameText() != name)
            return "the synthesizer is not named '" + name + "' but '" + InUse().NameText() + "'";
        mNameKnown = true; // the name it wrote
        if (std::memcmp(InUse().marks, before.marks, 32) != 0 && TalvoZNDevice::IsMarksBlock(before.marks))
            return "the renaming changed the user banks' marks";
        return "";
    }

    // The package's content of flash bank b (0 to 127) of the model.
    std::vector<uint8_t> Packaged(int bank) { return inmemory::Packaged(InUse().product, bank); }

    // Start Update (in the service mode: no sound bank): the package's first
    // bank and (not in the service mode) its ROM banks but the user's.
    std::string Install(const Synthesizer& before, bool serviceMode)
    {
        App().SetSuperSecretInstallMode(serviceMode);
        Set("ControlCenter/TalvoZN/Install", 1);
        App().SetSuperSecretInstallMode(false);
        const auto alerts = platform::carbon::TakeShownAlerts();
        if (mInstalled) // one installation a boot: the page waits for the restart
            return InUse().SameMemory(before) ? "" : "a second installation ran within one boot";
        mInstalled = true;
        if (!mMarksKnown)
            return Refused(alerts, before, "no user banks known");
        if (std::string wrong = SystemInstalled(alerts, "the installation"); !wrong.empty())
            return wrong;
        for (int r = 0; r < kPackageROMBanks; ++r) {
            const bool kept = serviceMode || before.User(r);
            const std::vector<uint8_t> expected =
                kept ? before.ROMBank(r) : Concat(Packaged(64 + 2 * r), Packaged(65 + 2 * r));
            if (InUse().ROMBank(r) != expected)
                return std::string("ROM bank ") + char('A' + r) + (kept ? " was overwritten" : " is not the package's");
            if (!kept)
                mMirrored.insert(r);
        }
        if (!InUse().MarkSet())
            return "the installation is not marked complete";
        if (std::memcmp(InUse().marks, before.marks, 32) != 0)
            return "the installation changed the user banks' marks";
        return InstalledText("Talvo ZN (" + RecordName() + ") successfully updated.  Hit OK to reboot device.");
    }

    // An installation of the package succeeded (no alert) and wrote its
    // system's first bank, which the synthesizer now needs.
    std::string SystemInstalled(const std::vector<platform::carbon::ShownAlert>& alerts, const char* what)
    {
        if (!alerts.empty())
            return std::string(what) + " failed: " + LastAlert(alerts);
        if (InUse().Bank(true, 0, kBank) != Packaged(0))
            return "the system's first bank is not the package's";
        mSystem[InUseIndex()][0] = Packaged(0);
        return "";
    }

    std::string InstalledText(const std::string& text)
    {
        return Text("ControlCenter/TalvoZN/InstallText") == text
                   ? ""
                   : "the install text reads '" + Text("ControlCenter/TalvoZN/InstallText") + "'";
    }

    // Flash-bank files as the export writes them, of whole and half ROM
    // pairs of the model, now and then the system's last pair's banks, and
    // now and then a file of a ROM bank the model has not.
    std::string Files(uint32_t seed, const Synthesizer& before)
    {
        SeededRandom random(seed);
        const int romBanks = InUse().ROMBanks();
        std::map<int, std::vector<uint8_t>> files; // flash bank: its content
        for (int bank = 64; bank < 64 + 2 * std::min(romBanks, 6); ++bank)
            if (random.below(3) == 0)
                files[bank] = Pattern(kBank, seed + uint32_t(bank));
        for (int bank : {62, 63})
            if (random.below(6) == 0) {
                files[bank] = Pattern(kBank, seed + uint32_t(bank));
                if (bank == kMarkBank)
                    std::fill(files[bank].begin(), files[bank].begin() + 32, 0xFF); // the mark's place
            }
        const bool foreign = romBanks < TalvoZNDevice::kROMBanks && random.below(5) == 0;
        if (foreign)
            files[64 + 2 * romBanks + random.below(2)] = Pattern(kBank, seed);
        if (files.empty())
            files[65] = Pattern(kBank, seed + 65); // half of ROM bank A
        const std::vector<std::string> paths = WriteFlashFiles(*sRoot, files);
        if (paths.empty())
            return "a flash file could not be written";
        App().SetBinfiles(paths);
        App().TriggerSuperSecretBinfileInstall();
        Set("ControlCenter/TalvoZN/Install", 1);
        const auto alerts = platform::carbon::TakeShownAlerts();
        if (mInstalled)
            return InUse().SameMemory(before) ? "" : "a second installation ran within one boot";
        mInstalled = true;
        if (foreign) {
            if (alerts.empty() || alerts.front().title != "Flash Files Do Not Fit")
                return "files of ROM banks the model has not were not refused: " + LastAlert(alerts);
            return Refused(alerts, before, "ROM banks the model has not");
        }
        if (!mMarksKnown)
            return Refused(alerts, before, "no user banks known");
        if (!before.MarkSet())
            return Refused(alerts, before, "no whole system");
        if (!alerts.empty())
            return "the installation failed: " + LastAlert(alerts);
        for (int bank = 0; bank < 128; ++bank) {
            const int rom = bank >= 64 && bank < 116 ? (bank - 64) / 2 : -1;
            const bool chosen = files.count(bank) != 0;
            const bool userPair = rom >= 0 && before.User(rom) && (files.count(64 + 2 * rom) || files.count(65 + 2 * rom));
            const size_t from = bank == kMarkBank ? 32 : 0; // the mark's place is the mark's
            const std::vector<uint8_t> expected = chosen && !userPair ? files[bank] : before.Bank(true, bank, kBank);
            const std::vector<uint8_t> now = InUse().Bank(true, bank, kBank);
            if (!std::equal(now.begin() + long(from), now.end(), expected.begin() + long(from)))
                return "flash bank " + std::to_string(bank) +
                       (userPair ? ", of the user's ROM bank, was overwritten"
                                 : chosen ? " is not its file's" : " changed without a file");
            if (chosen && !userPair && bank < 64)
                mSystem[InUseIndex()][bank] = expected;
            if (chosen && !userPair && rom >= 0)
                mMirrored.insert(rom);
        }
        if (!InUse().MarkSet())
            return "the installation is not marked complete";
        if (std::memcmp(InUse().marks, before.marks, 32) != 0)
            return "the installation changed the user banks' marks";
        if (!App().GetBinfiles().empty())
            return "the files chosen are still chosen";
        return InstalledText("Talvo ZN (" + RecordName() + ") successfully updated.  Hit OK to reboot device.");
    }

    std::string FactoryRestore(const Synthesizer& before)
    {
        App().TriggerFactoryRestore();
        const auto alerts = platform::carbon::TakeShownAlerts();
        mInstalled = true;
        if (!mNameKnown)
            return Refused(alerts, before, "no name known");
        if (std::string wrong = SystemInstalled(alerts, "the factory restore"); !wrong.empty())
            return wrong;
        for (int r = 0; r < InUse().ROMBanks(); ++r) {
            const bool packaged = r < kPackageROMBanks;
            if (InUse().ROMBank(r) != (packaged ? Concat(Packaged(64 + 2 * r), Packaged(65 + 2 * r)) : before.ROMBank(r)))
                return std::string("ROM bank ") + char('A' + r) + (packaged ? " is not the package's" : " changed");
            // The marks of the banks written go; those of the user's banks
            // the package does not hold stay.
            if (InUse().User(r) != (!packaged && before.User(r)))
                return std::string("ROM bank ") + char('A' + r) + "'s mark is wrong after the factory restore";
            if (packaged)
                mMirrored.insert(r);
        }
        if (!InUse().MarkSet() || !TalvoZNDevice::IsMarksBlock(InUse().marks))
            return "the factory restore is not marked complete, or left no ROM bitfield block";
        if (InUse().NameText() != before.NameText())
            return "the factory restore renamed the synthesizer '" + InUse().NameText() + "'";
        mMarksKnown = true;
        return InstalledText("Talvo ZN successfully restored to factory defaults.  Hit OK to reboot device.");
    }

    std::string Backup()
    {
        const std::string path = "/Users/tester/Documents/b" + std::to_string(++mFiles) + ".tznbackup";
        Set("ControlCenter/TalvoZN/BackupRestore", 1);
        Set("ControlCenter/TalvoZN/ChoosePathOK", 1);
        SetText("ControlCenter/TalvoZN/BackupRestorePath", path);
        Set("ControlCenter/TalvoZN/BackupRestoreOK", 1);
        const auto alerts = platform::carbon::TakeShownAlerts();
        if (!mMarksKnown)
            return alerts.empty() || alerts.back().title != "Operation Failed" ? "a backup without the user banks known: " + LastAlert(alerts) : "";
        if (alerts.size() != 1 || alerts[0].text.find("backed up successfully") == std::string::npos)
            return "the backup did not succeed: " + LastAlert(alerts);
        std::vector<uint8_t> file;
        if (!ReadWhole(path, file))
            return "the backup file cannot be read";
        const Synthesizer& synth = InUse();
        const int n = synth.ROMBanks();
        if (file.size() != TalvoZNDevice::BackupFileSize(n))
            return "the backup file has " + std::to_string(file.size()) + " bytes";
        if (std::string(reinterpret_cast<const char*>(file.data())) != synth.serial)
            return "the backup file names another serial";
        for (int b = 0; b < 4; ++b)
            if (Field(file, 32 + b * kBankImage, kBankImage) != synth.RAMBank(b))
                return "the file's RAM bank " + std::to_string(b) + " is not the synthesizer's";
        std::vector<uint8_t> factory(kBankImage);
        for (int r = 0; r < n; ++r) {
            const auto inFile = Field(file, 32 + (4 + r) * kBankImage, kBankImage);
            if (synth.User(r) ? inFile != synth.ROMBank(r)
                              : !App().GetRepositoryBridge().makeROMBank(r + 4, factory.data()) || inFile != factory)
                return std::string("the file's ROM bank ") + char('A' + r) + " is not the synthesizer's";
        }
        const size_t tail = 32 + (4 + n) * kBankImage;
        if (Field(file, tail, 32) != std::vector<uint8_t>(synth.marks, synth.marks + 32))
            return "the file's ROM bitfield block is not the synthesizer's";
        std::vector<uint8_t> name(32, 0);
        const std::string text = synth.NameText();
        std::copy(text.begin(), text.end(), name.begin());
        if (Field(file, tail + 32, 32) != name)
            return "the file names the synthesizer '" + NameIn(file.data() + tail + 32) + "', not '" + text + "'";
        for (int k = 4; k <= 6; ++k)
            if (Field(file, tail + 64 + (k - 4) * kBankImage, kBankImage) != synth.RAMBank(k))
                return "the file's multi bank " + std::to_string(k) + " is not the synthesizer's";
        mLastBackup[InUseIndex()] = file;
        return "";
    }

    // A file of the wanted size from the synthesizer's last backup (or one
    // made of patterns, its serial and another name and user bank).
    std::vector<uint8_t> RestoreFile(const Step& step)
    {
        const int n = InUse().ROMBanks();
        std::vector<uint8_t> file = mLastBackup[InUseIndex()];
        const size_t tail = 32 + (4 + n) * kBankImage;
        if (file.empty()) {
            file.assign(TalvoZNDevice::BackupFileSize(n), 0);
            std::memcpy(file.data(), InUse().serial.data(), InUse().serial.size());
            for (int b = 0; b < 4 + n; ++b) {
                const auto bank = Pattern(kBankImage, mRandom.next() & 0xFFFF);
                std::copy(bank.begin(), bank.end(), file.begin() + long(32 + b * kBankImage));
            }
            std::memcpy(file.data() + tail, "FLSH20250101120000", 18);
            file[tail + 18] = 0x20; // ROM bank C
            std::memcpy(file.data() + tail + 32, "Restored", 8);
            for (int k = 0; k < 3; ++k) {
                const auto bank = Pattern(kBankImage, mRandom.next() & 0xFFFF);
                std::copy(bank.begin(), bank.end(), file.begin() + long(tail + 64 + k * kBankImage));
            }
        }
        const size_t fixed = TalvoZNDevice::BackupFileSize(n) - 3 * kBankImage;
        if (step.multiBanks < 0) {
            file.resize(32 + mRandom.below(int(file.size() - 32)));
        } else {
            file.resize(fixed + size_t(step.multiBanks) * kBankImage);
            if (step.multiBanks == 4) {
                const auto bank = Pattern(kBankImage, mRandom.next() & 0xFFFF);
                std::copy(bank.begin(), bank.end(), file.begin() + long(fixed + 3 * kBankImage));
            }
        }
        if (step.damaged) {
            // One byte of the block: its signature, a digit of its date, or a
            // bit past the last ROM bank.
            const size_t at = std::vector<size_t>{0, 3, 9, 21}[size_t(mRandom.below(4))];
            file[tail + at] = at == 21 ? uint8_t(file[tail + at] | 0x01) : uint8_t('x');
        }
        return file;
    }

    std::string Restore(const Step& step, const Synthesizer& before)
    {
        const std::vector<uint8_t> file = RestoreFile(step);
        const std::string path = "/Users/tester/Documents/r" + std::to_string(++mFiles) + ".tznbackup";
        if (!sRoot->WriteFile(path, std::string(file.begin(), file.end())))
            return "the restore file could not be written";
        const int n = InUse().ROMBanks();
        Set("ControlCenter/TalvoZN/BackupRestore", 2);
        Set("ControlCenter/TalvoZN/ChoosePathOK", 1);
        SetText("ControlCenter/TalvoZN/BackupRestorePath", path);
        // What the choice announces is what the restore does: the multi
        // banks of the synthesizer stay only for a file without any (or one
        // that restores nothing).
        const auto announced = platform::carbon::TakeShownAlerts();
        const bool warned = std::any_of(announced.begin(), announced.end(),
                                        [](const auto& a) { return a.title == "Multi Patches will not be restored"; });
        if (warned != (step.multiBanks <= 0))
            return warned ? "a file whose multi banks are restored was announced as leaving them"
                          : "a file without multi banks was not announced";
        Set("ControlCenter/TalvoZN/BackupRestoreOK", 1);
        const auto alerts = platform::carbon::TakeShownAlerts();
        if (alerts.empty())
            return "the restore said nothing";
        const size_t tail = 32 + (4 + n) * kBankImage;
        const bool whole = TalvoZNDevice::RestoredMultiBanks(file.size(), n) >= 0;
        if (!whole || step.damaged) {
            if (alerts.back().text != kCorrupt)
                return std::string(whole ? "a damaged ROM bitfield block" : "a cut file") +
                       " was not refused: " + LastAlert(alerts);
            return Refused(alerts, before, "a corrupt file").empty() ? "" : "a corrupt file changed the synthesizer";
        }
        if (!mMarksKnown)
            return Refused(alerts, before, "no user banks known");
        const std::string fileName = NameIn(file.data() + tail + 32);
        if (fileName.empty() && !mNameKnown)
            return Refused(alerts, before, "an unnamed file and no name known");
        if (alerts.back().text.find("restored successfully") == std::string::npos)
            return "the restore failed: " + LastAlert(alerts);
        if ((alerts.back().text.find("along with the Multi Patches") != std::string::npos) != (step.multiBanks > 0))
            return "the restore's text does not say what was restored: " + alerts.back().text;
        for (int b = 0; b < 4; ++b)
            if (InUse().RAMBank(b) != Field(file, 32 + b * kBankImage, kBankImage))
                return "RAM bank " + std::to_string(b) + " is not the file's";
        for (int r = 0; r < n; ++r) {
            if (InUse().ROMBank(r) != Field(file, 32 + (4 + r) * kBankImage, kBankImage))
                return std::string("ROM bank ") + char('A' + r) + " is not the file's";
            mMirrored.insert(r);
        }
        for (int k = 4; k <= 7; ++k) {
            const bool fromFile = k - 4 < step.multiBanks;
            if (InUse().RAMBank(k) != (fromFile ? Field(file, tail + 64 + (k - 4) * kBankImage, kBankImage)
                                                : before.RAMBank(k)))
                return "multi bank " + std::to_string(k) + (fromFile ? " is not the file's" : " was overwritten");
        }
        if (std::memcmp(InUse().marks + 18, file.data() + tail + 18, 4) != 0 ||
            !TalvoZNDevice::IsMarksBlock(InUse().marks))
            return "the user banks are not the file's";
        const std::string expected = fileName.empty() ? before.NameText() : fileName;
        if (InUse().NameText() != expected || (expected.empty() && InUse().name[0] != 0xFF))
            return "the restore named the synthesizer '" + InUse().NameText() + "', not '" + expected + "'";
        mNameKnown = true; // the name it wrote or read
        return "";
    }

    std::string Burn(int source, int target, const Synthesizer& before)
    {
        Set("ControlCenter/TalvoZN/ROMSource", source + 1);
        Set("ControlCenter/TalvoZN/ROMTarget", target + 1);
        Set("ControlCenter/TalvoZN/BurnROMOK", 1);
        const auto alerts = platform::carbon::TakeShownAlerts();
        if (!mNameKnown)
            return Refused(alerts, before, "no name known");
        if (!alerts.empty())
            return "the burn failed: " + LastAlert(alerts);
        if (InUse().ROMBank(target) != before.RAMBank(source))
            return "the burnt bank is not the source's";
        if (InUse().UserBanks() != (before.UserBanks() | (1u << target)))
            return "the burn's marks are not the synthesizer's with the burnt bank";
        if (InUse().NameText() != before.NameText() || std::memcmp(InUse().name, before.name, 32) != 0)
            return "the burn renamed the synthesizer '" + InUse().NameText() + "'";
        mMirrored.insert(target);
        return "";
    }

    // Marked complete, the synthesizer holds every system bank as the
    // installations left it (the mark's own block aside).
    std::string SystemWhole()
    {
        for (int k = 0; k < 2; ++k) {
            if (!mSynths[k].MarkSet())
                continue;
            for (const auto& [bank, content] : mSystem[k]) {
                const std::vector<uint8_t> now = mSynths[k].Bank(true, bank, kBank);
                const size_t from = bank == kMarkBank ? 32 : 0;
                if (!std::equal(now.begin() + long(from), now.end(), content.begin() + long(from)))
                    return "synthesizer " + std::to_string(k) + " is marked complete with system bank " +
                           std::to_string(bank) + (now == std::vector<uint8_t>(kBank, 0xFF) ? " erased" : " not whole");
            }
        }
        return "";
    }

    // The user's ROM banks hold what they held (but `target`, a burn's).
    std::string UserBanksKept(const Synthesizer& before, int target)
    {
        for (int r = 0; r < before.ROMBanks(); ++r)
            if (r != target && before.User(r) && InUse().ROMBank(r) != before.ROMBank(r))
                return std::string("the user's ROM bank ") + char('A' + r) + " was overwritten";
        return "";
    }

    std::string RecordName()
    {
        const std::string name = InUse().NameText();
        return name.empty() ? kTalvoDeviceDefinitions[InUse().product].mModelName : name;
    }

    // The application's record, its pages, its repository's copies, the
    // synthesizer and the record's model agree: serial, name, ROM bitfield
    // block, system version, ROM banks, the banks written in this boot.
    std::string Agree()
    {
        const Synthesizer& synth = InUse();
        const TalvoDeviceInstanceInfo& record = App().GetChosenTalvo();
        if (std::string(record.mSerialNumber) != synth.serial)
            return "the record's serial " + std::string(record.mSerialNumber) + " is not the synthesizer's";
        const std::string name = synth.NameText();
        if (record.mHasName != !name.empty() || (!name.empty() && std::string(record.mDeviceName) != name))
            return "the record names the synthesizer '" + std::string(record.mDeviceName) + "', it holds '" + name + "'";
        if (Text("ControlCenter/TalvoZN/SetNameString") != RecordName())
            return "the name page shows '" + Text("ControlCenter/TalvoZN/SetNameString") + "', the synthesizer holds '" +
                   name + "'";
        if (mMarksKnown && TalvoZNDevice::IsMarksBlock(synth.marks) &&
            std::memcmp(record.mFlashSignature, synth.marks, 32) != 0)
            return "the record's ROM bitfield block is not the synthesizer's";
        if (std::string(record.mFirmwareVersion) != synth.Version() || record.mFirmwareBuild != synth.Build())
            return "the record's system version " + std::string(record.mFirmwareVersion) + " is not the synthesizer's " +
                   synth.Version();
        if (int(record.mNumROMBanks) != synth.ROMBanks() ||
            mBench.engine->GetParameter("ControlCenter/TalvoZN/ROMTarget")->GetMaximum() != synth.ROMBanks())
            return "the ROM banks offered are not the model's";
        // Without its settings nor the registry's read of them the
        // application knows no user bank of the synthesizer, and shows none.
        for (int r = 0; r < TalvoZNDevice::kROMBanks; ++r)
            if (Value("ControlCenter/TalvoZN/ROMUserBank" + std::to_string(r)) != (mMarksKnown && synth.User(r) ? 1 : 0))
                return std::string("the settings page shows ROM bank ") + char('A' + r) + " wrongly";
        // The repository holds each ROM bank an operation wrote in this boot
        // as the synthesizer does, by the names the ROM target's patch list
        // shows (its patches come out at the repository's patch level).
        for (int r : mMirrored) {
            const std::vector<uint8_t> bank = synth.ROMBank(r);
            for (int program = 0; program < 128; ++program) {
                char name[11];
                const char* named = reinterpret_cast<const char*>(bank.data()) + 512 * program + 240;
                if (!App().GetRepositoryBridge().getPatchName(r + 4, program, name) ||
                    std::string(name) != std::string(named, strnlen(named, 10)))
                    return std::string("the repository's ROM bank ") + char('A' + r) + " does not name program " +
                           std::to_string(program) + " as the synthesizer does";
            }
        }
        return "";
    }

    static std::vector<uint8_t> Field(const std::vector<uint8_t>& file, size_t at, size_t n)
    {
        return {file.begin() + long(at), file.begin() + long(at + n)};
    }
    static std::vector<uint8_t> Concat(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        std::vector<uint8_t> both = a;
        both.insert(both.end(), b.begin(), b.end());
        return both;
    }
    static bool ReadWhole(const std::string& path, std::vector<uint8_t>& out)
    {
        const size_t size = Morvex::IO::File::GetSize(path.c_str());
        Morvex::IO::File file(path.c_str(), Morvex::IO::File::kModeRead);
        out.resize(size);
        return file.IsOpen() && file.Read(out.data(), size) == size;
    }

    Synthesizer mSynths[2];
    // The system banks each synthesizer needs, as its installations left
    // them.
    std::map<int, std::vector<uint8_t>> mSystem[2];
    SeededRandom mRandom;
    Bench mBench;
    bool mInstalled = false;
    bool mNameKnown = false;
    bool mMarksKnown = false;
    std::set<int> mMirrored; // ROM banks written in this boot
    std::vector<uint8_t> mLastBackup[2];
    int mFiles = 0;

public:
    static platform::test::TempRoot* sRoot;
};

platform::test::TempRoot* Sequence::sRoot = nullptr;

class GeneratedRecord : public InMemoryFixture {
protected:
    void SetUp() override
    {
        InMemoryFixture::SetUp();
        Sequence::sRoot = &root;
    }
    void TearDown() override { Sequence::sRoot = nullptr; }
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

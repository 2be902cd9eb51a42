// Generated sequences of what two or three instances of the plug-in do with
// the remote templates, each with its own templates over one RemoteSets
// file: templates renamed (a header record arriving, as from the
// synthesizer or the editing parameters), the templates saved (as each
// instance does when it closes), instances opened again; saves that meet a
// full disk, a folder that cannot be locked, a volume without hard links,
// or are killed in the middle (a child process that makes the save, killed
// at a step of it, in the fallbacks of a volume without links too), and the
// file damaged on disk.
//
// The rule checked after every step, against a reference of the file, of
// what was kept aside and of every instance:
// - the file is whole and holds each template as the last save that wrote
//   it left it; a save that fails or is killed leaves it as it was, a
//   damaged one included (its copy kept aside first, whole or not at all);
// - a save writes the templates its instance changed since it read or
//   last wrote the file, onto the file as it is now (onto what the
//   instance read or last wrote where the file is missing or damaged,
//   never onto default records); a template another instance changed too
//   keeps the other's;
// - every damaged file a save got to is kept aside once, byte for byte,
//   under a name of its own; nothing else lies beside the file but what a
//   killed save left;
// - the user is told exactly: a save that could not be made, a damaged file
//   set aside, templates that kept another instance's records.
//
// TALVO_SAVE_SEQUENCES sets how many sequences run, TALVO_SAVE_SEED the
// first seed.
#include "plugin/remote/RemoteSets.h"

#include "platform/system/FileRoot.h"
#include "platform/system/testing/ChildProcess.h"
#include "platform/system/testing/GeneratedSequences.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/storage/RepositoryFolders.h"
#include "plugin/storage/SpecialFolders.h"
#include "plugin/storage/testing/ScopedFileFaults.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace generatedtemplatesaves {
namespace {

using filefaults::Fault;
using filefaults::Step;

// The sequences run on one thread: under ThreadSanitizer, whose build runs
// every test of this program, a quarter of them keeps the run short.
#if defined(__SANITIZE_THREAD__)
constexpr int kDefaultSequences = 3;
#else
constexpr int kDefaultSequences = 12;
#endif
constexpr int kSteps = 30;
// Few templates, so that instances meet on the same ones.
constexpr int kUsed = 3;
const std::string kDefault = "Init Template";
// Each damage leaves other bytes.
std::string Garbage(int n) { return "MIDI\x7F damaged templates " + std::to_string(n); }

struct Action {
    enum Kind { kOpen, kRename, kSave, kDamage } kind;
    int instance;
    int templateNumber;
    enum Fault { kNone, kFullDisk, kNoLock, kKilled } fault;
    int at; // the save's step a kill hits: 0 lock, 1 write, 2 flush, 3 rename
    size_t cut;
    bool noLinks; // the volume has no hard links
};

std::string Describe(const Action& a)
{
    static const char* const kNames[] = {"open", "rename", "save", "damage"};
    static const char* const kFaults[] = {"", " full disk", " no lock", " killed"};
    std::ostringstream text;
    text << kNames[a.kind];
    if (a.kind != Action::kDamage)
        text << " i" << a.instance;
    if (a.kind == Action::kRename)
        text << " t" << a.templateNumber;
    if (a.kind == Action::kSave)
        text << kFaults[a.fault] << (a.fault == Action::kKilled ? " at " + std::to_string(a.at) : "")
             << (a.noLinks ? " no links" : "");
    return text.str();
}

std::vector<Action> Generate(uint64_t seed)
{
    platform::test::SeededRandom random(seed);
    const int instances = 2 + random.below(2);
    return platform::test::SeededRandom::Steps<Action>(kSteps, [&] {
        Action a{};
        a.kind = Action::Kind(random.weighted({1, 9, 8, 1})); // open, rename, save, damage
        a.instance = random.below(instances);
        a.templateNumber = random.below(kUsed);
        a.fault = Action::Fault(random.weighted({5, 1, 1, 1}));
        a.at = random.below(4);
        a.cut = size_t(random.below(20000));
        a.noLinks = random.below(2) == 0;
        return a;
    });
}

using Names = std::array<std::string, kUsed>;

std::string Trimmed(const uint8_t* bytes, size_t length)
{
    std::string text(reinterpret_cast<const char*>(bytes), length);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::string NameOf(const CRemoteSets& sets, int t)
{
    return Trimmed(sets.getRecord(t, CRemoteSets::kHeaderRecord) + remotetemplate::kNameOffset,
                   remotetemplate::kTemplateNameLength);
}

// One instance's templates: made, and the user's RemoteSets file read, as
// the remote device does when it starts.
struct Holder {
    CRemoteSets sets;
    Holder() { sets.loadFromFile(); }
    // A header record arrives with a new name for the template.
    void rename(int t, const std::string& name)
    {
        CMidiMemoryQueue header;
        sets.sendTemplateHeader(&header, t);
        std::vector<unsigned char> record(header.getItem(0), header.getItem(0) + header.getItemSize(0));
        std::string padded = name;
        padded.resize(remotetemplate::kTemplateNameLength, ' ');
        std::copy(padded.begin(), padded.end(), record.begin() + remotetemplate::kNameOffset);
        sets.SendMidiEvent(record.data(), record.size(), 0, CRemoteSets::kCable);
    }
};

// An instance as the reference has it: the templates as it read or last
// wrote them, and now.
struct View {
    Names saved, now;
};

class Sequence {
public:
    Sequence() : mPath(expandSpecialFolders(RepositoryFolders::kRemoteSets))
    {
        mFile.fill(kDefault);
        mFolder = mPath.substr(0, mPath.find_last_of('/'));
        EXPECT_TRUE(platform::fs::MakeFolders(mFolder));
    }

    std::string run(const Action& a)
    {
        const size_t i = size_t(a.instance);
        if (a.kind != Action::kDamage && !mHolders[i])
            return open(i);
        switch (a.kind) {
        case Action::kOpen:
            break;
        case Action::kRename: {
            const std::string name = "N" + std::to_string(++mNames);
            mHolders[i]->rename(a.templateNumber, name);
            mViews[i].now[size_t(a.templateNumber)] = name;
            break;
        }
        case Action::kSave:
            return save(i, a);
        case Action::kDamage:
            mGarbage = Garbage(++mDamages);
            mRoot.WriteFile(mPath, mGarbage);
            mState = State::kDamaged;
            break;
        }
        return check();
    }

private:
    enum class State { kWhole, kMissing, kDamaged };

    std::string open(size_t i)
    {
        mHolders[i] = std::make_unique<Holder>();
        Names read;
        read.fill(kDefault);
        if (mState == State::kWhole)
            read = mFile;
        mViews[i] = {read, read};
        return check();
    }

    std::string save(size_t i, const Action& a)
    {
        View& view = mViews[i];
        const bool changed = view.now != view.saved;
        const std::string before = mRoot.ReadFile(mPath);
        std::string told;
        bool killed = false;
        // A volume without links refuses the link that places a new file
        // (the damaged file's copy).
        const auto volume = [&](Step step) { return a.noLinks && step == Step::kLink ? Fault{EPERM, 0} : Fault{}; };
        static const Step kKillAt[] = {Step::kLock, Step::kWrite, Step::kSync, Step::kRename};
        if (a.fault == Action::kKilled) {
            const Step at = kKillAt[a.at];
            const pid_t child = platform::test::ForkChild([&] {
                storagetest::ScopedFileFaults kill([&](Step step, const std::string&) {
                    if (step == at)
                        ::raise(SIGKILL);
                    return volume(step);
                });
                mHolders[i]->sets.saveToFile();
                return 0;
            });
            killed = platform::test::WaitChild(child) == -1;
            if (!killed && changed)
                return "the save was not killed";
            mHolders[i].reset(); // its process is gone
        } else {
            storagetest::ScopedFileFaults faults([&](Step step, const std::string&) {
                if (a.fault == Action::kFullDisk && step == Step::kWrite)
                    return Fault{ENOSPC, a.cut};
                if (a.fault == Action::kNoLock && step == Step::kLock)
                    return Fault{EACCES, 0};
                return volume(step);
            });
            told = mHolders[i]->sets.saveToFile();
        }
        std::ostringstream wrong;
        if (!changed) {
            if (!told.empty() || mRoot.ReadFile(mPath) != before)
                wrong << "a save without a change wrote or told; ";
            return wrong.str() + check();
        }
        // Of a damaged file a copy is kept once the folder is locked,
        // before the write: its own write and flush come first, then it is
        // linked into place (renamed, on a volume without links). A full
        // disk or a kill before that keeps none; the damaged file itself
        // stays until the new one replaces it.
        const bool damaged = mState == State::kDamaged;
        bool copied = damaged && a.fault == Action::kNone;
        if (damaged && a.fault == Action::kKilled)
            copied = kKillAt[a.at] == Step::kRename && !a.noLinks;
        if (copied)
            mKept.insert(mGarbage);
        const bool written = !killed && (a.fault == Action::kNone);
        if (!written) {
            if (!killed && told.find("could not be saved") == std::string::npos)
                wrong << "a failed save was not told; ";
            if (mRoot.ReadFile(mPath) != before)
                wrong << "a failed save changed the file; ";
            return wrong.str() + check();
        }
        const bool setAside = damaged;
        const Names base = mState == State::kWhole ? mFile : view.saved;
        bool refused = false;
        Names merged = base;
        for (int t = 0; t < kUsed; ++t) {
            const size_t n = size_t(t);
            if (view.now[n] == view.saved[n])
                continue;
            if (base[n] == view.saved[n] || base[n] == view.now[n])
                merged[n] = view.now[n];
            else
                refused = true;
        }
        mFile = merged;
        mState = State::kWhole;
        view = {merged, merged};
        if (setAside != (told.find("damaged") != std::string::npos))
            wrong << "the damaged file set aside was " << (setAside ? "not " : "") << "told; ";
        if (refused != (told.find("another instance") != std::string::npos))
            wrong << "templates changed in two instances were " << (refused ? "not " : "") << "told; ";
        if (!setAside && !refused && !told.empty())
            wrong << "told '" << told << "'; ";
        return wrong.str() + check();
    }

    std::string check()
    {
        std::ostringstream wrong;
        const std::string image = mRoot.ReadFile(mPath);
        struct ::stat st {};
        const bool exists = platform::fs::stat(mPath.c_str(), &st) == 0;
        if (mState == State::kMissing && exists)
            wrong << "a file lies where none was written; ";
        if (mState == State::kDamaged && image != mGarbage)
            wrong << "the damaged file was written over; ";
        if (mState == State::kWhole) {
            RemoteTemplateTable table;
            if (!table.readFileImage(reinterpret_cast<const unsigned char*>(image.data()), image.size()))
                wrong << "the file is not whole; ";
            for (int t = 0; t < kUsed; ++t) {
                const std::string name = Trimmed(table.at(t, CRemoteSets::kHeaderRecord) + remotetemplate::kNameOffset,
                                                 remotetemplate::kTemplateNameLength);
                if (name != mFile[size_t(t)])
                    wrong << "the file holds '" << name << "' for template " << t << ", not '" << mFile[size_t(t)]
                          << "'; ";
            }
        }
        // Beside it: each damaged file kept once, and what a killed save
        // left.
        std::multiset<std::string> kept;
        if (DIR* dir = ::opendir(mRoot.Host(mFolder).c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name.rfind("RemoteSets.damaged", 0) == 0)
                    kept.insert(mRoot.ReadFile(mFolder + "/" + name));
                else if (name != "." && name != ".." && name != "RemoteSets" &&
                         name.rfind("RemoteSets.saving.", 0) != 0 && name.rfind("RemoteSets.making.", 0) != 0)
                    wrong << "'" << name << "' lies beside the file; ";
            }
            ::closedir(dir);
        }
        if (kept != std::multiset<std::string>(mKept.begin(), mKept.end()))
            wrong << kept.size() << " damaged files are kept, not the " << mKept.size() << " expected; ";
        for (size_t i = 0; i < mHolders.size(); ++i)
            for (int t = 0; mHolders[i] && t < kUsed; ++t)
                if (NameOf(mHolders[i]->sets, t) != mViews[i].now[size_t(t)])
                    wrong << "i" << i << " has '" << NameOf(mHolders[i]->sets, t) << "' for template " << t
                          << ", not '" << mViews[i].now[size_t(t)] << "'; ";
        return wrong.str();
    }

    platform::test::TempRoot mRoot;
    std::string mPath;
    std::string mFolder;
    Names mFile;
    State mState = State::kMissing;
    std::string mGarbage; // what the last damage left
    int mDamages = 0;
    std::set<std::string> mKept; // the damaged files kept aside
    std::array<std::unique_ptr<Holder>, 3> mHolders;
    std::array<View, 3> mViews;
    int mNames = 0;
};

TEST(GeneratedSaves, RemoteTemplatesKeepEveryChangeAndEveryDamagedFile)
{
    const std::string wrong = platform::test::FirstFailingRun<Sequence, Action>(
        platform::test::SequenceRange::FromEnvironment("SAVE", kDefaultSequences), Generate, Describe);
    EXPECT_TRUE(wrong.empty()) << wrong;
}

} // namespace
} // namespace generatedtemplatesaves

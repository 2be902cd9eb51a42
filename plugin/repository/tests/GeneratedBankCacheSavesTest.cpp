// Generated sequences of what two or three instances of the plug-in do with
// the synthesizer's banks, each with a repository of its own, over one
// cache: patches stored and not yet sent, sent, fetched from the
// synthesizer, the synthesizer's own edits, the banks closed (the cache
// written) and opened again; closes that meet a full disk or are killed in
// the middle of their save (a child process that does the close, killed
// at a step of it), and a cache damaged on disk.
//
// The rule checked after every step, against a reference of the cache and
// of every instance:
// - the cache on disk is whole, and holds per program the patch and the
//   record of the last close that wrote it; a close that fails or is
//   killed leaves it byte for byte, with nothing beside it that a later
//   save does not remove;
// - a close writes the programs it changed (a store, a send, a fetch, a
//   slot the synthesizer's CRC made unknown) and keeps, where it changed
//   nothing, what another instance wrote since it read the cache; where
//   both changed a program, another instance's patch still to be sent is
//   kept over one this instance sent or fetched;
// - an instance opened shows the cache's patches, the ones still to be
//   sent marked so even where the synthesizer's CRC disagrees;
// - a close that cannot write tells exactly the programs stored since and
//   not sent (and nothing else is told).
//
// TALVO_SAVE_SEQUENCES sets how many sequences run, TALVO_SAVE_SEED the
// first seed.
#include "plugin/repository/tests/DeviceBankFixtures.h"
#include "plugin/repository/tests/InstanceFixtures.h"

#include "platform/system/FileRoot.h"
#include "platform/system/testing/ChildProcess.h"
#include "platform/system/testing/GeneratedSequences.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/storage/testing/ScopedFileFaults.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace generatedcachesaves {
namespace {

using namespace repotest;
using filefaults::Fault;
using filefaults::Step;

// The sequences run on one thread: under ThreadSanitizer, whose build runs
// every test of this program, a quarter of them keeps the run short.
#if defined(__SANITIZE_THREAD__)
constexpr int kDefaultSequences = 4;
#else
constexpr int kDefaultSequences = 16;
#endif
constexpr int kSteps = 30;
// Few programs, so that instances meet on the same ones.
constexpr int kPrograms = 4;
const char* const kSerial = "ZN01";
const char* const kUrl = "talvo://ZN01/1/0";

struct Action {
    enum Kind { kOpen, kStore, kSend, kFetch, kSynthEdit, kClose, kDamage } kind;
    int instance;
    int program;
    enum Fault { kNone, kFullDisk, kKilled } fault;
    int at; // the save's step a kill hits: 0 lock, 1 write, 2 flush, 3 rename
    size_t cut;
};

std::string Describe(const Action& a)
{
    static const char* const kNames[] = {"open", "store", "send", "fetch", "synth-edit", "close", "damage"};
    static const char* const kFaults[] = {"", " full disk", " killed"};
    std::ostringstream text;
    text << kNames[a.kind];
    if (a.kind != Action::kSynthEdit && a.kind != Action::kDamage)
        text << " i" << a.instance;
    if (a.kind >= Action::kStore && a.kind <= Action::kSynthEdit)
        text << " p" << a.program;
    if (a.kind == Action::kClose)
        text << kFaults[a.fault] << (a.fault == Action::kKilled ? " at " + std::to_string(a.at) : "");
    return text.str();
}

std::vector<Action> Generate(uint64_t seed)
{
    platform::test::SeededRandom random(seed);
    const int instances = 2 + random.below(2);
    return platform::test::SeededRandom::Steps<Action>(kSteps, [&] {
        Action a{};
        // open, store, send, fetch, synth-edit, close, damage
        a.kind = Action::Kind(random.weighted({1, 5, 3, 2, 2, 6, 1}));
        a.instance = random.below(instances);
        a.program = random.below(kPrograms);
        a.fault = Action::Fault(random.weighted({4, 1, 1}));
        a.at = random.below(4);
        a.cut = size_t(random.below(3000));
        return a;
    });
}

// A slot as the reference has it: its patch ("" none, or unknown) and
// whether it is still to be sent.
struct Slot {
    std::string name;
    bool unsent = false;
    bool operator==(const Slot&) const = default;
};
using Slots = std::array<Slot, kPrograms>;

Bytes PatchOf(const std::string& name, int program) { return MakeDump(kLongDumpLength, name, 12, 1, program); }

// The cache file as the reference compares it: patches by program and the
// record of the programs still to be sent (the item F0 7D "TZUN" ... F7).
bool ReadCache(const std::string& image, Slots& slots)
{
    slots = {};
    CMidiMemoryQueue cache;
    if (!cache.readBlob(reinterpret_cast<const unsigned char*>(image.data()), image.size()))
        return false;
    for (int n = 0; n < cache.size(); ++n) {
        const unsigned char* item = cache.getItem(n);
        const unsigned long length = cache.getItemSize(n);
        if (length >= 7 && std::memcmp(item, "\xF0\x7DTZUN", 6) == 0) {
            for (unsigned long at = 6; at + 1 < length; ++at)
                if (item[at] < kPrograms)
                    slots[item[at]].unsent = true;
        } else if (length >= 259 && item[8] < kPrograms) {
            slots[item[8]].name = Instance::Trimmed(std::string(reinterpret_cast<const char*>(item) + 249, 10).c_str());
        }
    }
    return true;
}

// One instance's device banks, as its repository has them.
struct BankHolder {
    CSharedRepository shared;
    CRepository repository{shared};
    HeardProblems heard;
    BankHolder() { repository.subscribeToList(RepositoryLists::kSync, &heard); }
    ~BankHolder()
    {
        repository.cleanUpRepository();
        repository.unsubscribeFromList(RepositoryLists::kSync, &heard);
    }
    CSinglePatchNode* slot(int program) { return repository.getPatchByProgram(1, program); }
    void send(const Bytes& message) { repository.SendMidiEvent(message.data(), message.size(), 0, 0); }
};

// The reference of one instance: the cache as it read it, its slots after
// exploring and now.
struct View {
    Slots read, start, now;
};

class Sequence {
public:
    Sequence()
    {
        for (int p = 0; p < kPrograms; ++p)
            mSynth[size_t(p)] = "S" + std::to_string(p);
    }

    std::string run(const Action& a)
    {
        const size_t i = size_t(a.instance);
        if (a.kind != Action::kSynthEdit && a.kind != Action::kDamage && !mHolders[i])
            return open(i);
        Slot* slot = a.kind == Action::kSynthEdit || a.kind == Action::kDamage ? nullptr : &mViews[i].now[size_t(a.program)];
        switch (a.kind) {
        case Action::kOpen:
            break; // open already
        case Action::kStore: {
            const std::string name = "G" + std::to_string(++mNames);
            const Bytes dump = PatchOf(name, a.program);
            mHolders[i]->slot(a.program)->SendMidiEvent(dump.data(), dump.size(), 0, 2);
            *slot = {name, true};
            break;
        }
        case Action::kSend: // the synchronisation sends a stored patch
            if (!slot->unsent)
                break;
            mHolders[i]->slot(a.program)->setNeedSyncToDevice(false);
            mSynth[size_t(a.program)] = slot->name;
            slot->unsent = false;
            break;
        case Action::kFetch: // the synchronisation fetches an unknown slot
            if (!slot->name.empty())
                break;
            mHolders[i]->send(PatchOf(mSynth[size_t(a.program)], a.program));
            *slot = {mSynth[size_t(a.program)], false};
            break;
        case Action::kSynthEdit:
            mSynth[size_t(a.program)] = "E" + std::to_string(++mNames);
            break;
        case Action::kDamage:
            mRoot.WriteFile(CacheFile(kSerial, "RAM A"), "MIDI\x7F damaged");
            mCache = {};
            mDamaged = true;
            break;
        case Action::kClose:
            return close(i, a);
        }
        return check();
    }

private:
    // Opens instance i: its banks read the cache, the synthesizer's CRCs
    // verify them.
    std::string open(size_t i)
    {
        mHolders[i] = std::make_unique<BankHolder>();
        BankHolder& holder = *mHolders[i];
        if (!holder.repository.addLocation("Talvo Banks", kUrl, 0))
            return "the banks were not added";
        std::vector<std::pair<int, int>> crcs;
        for (int p = 0; p < kPrograms; ++p)
            crcs.emplace_back(p, DumpCrc(PatchOf(mSynth[size_t(p)], p)));
        holder.send(CrcReply(1, crcs));
        View& view = mViews[i];
        view.read = mCache;
        view.start = mCache;
        for (int p = 0; p < kPrograms; ++p) {
            Slot& now = view.now[size_t(p)];
            now = mCache[size_t(p)];
            now.unsent = now.unsent && !now.name.empty();
            view.start[size_t(p)] = now;
            // A patch whose CRC is not the synthesizer's (its CRC is a sum:
            // another patch may have the same) becomes unknown, unless it
            // is still to be sent there.
            if (!now.unsent && !now.name.empty() &&
                DumpCrc(PatchOf(now.name, p)) != DumpCrc(PatchOf(mSynth[size_t(p)], p)))
                now = {};
        }
        return check();
    }

    std::string close(size_t i, const Action& a)
    {
        const std::string path = CacheFile(kSerial, "RAM A");
        const std::string before = mRoot.ReadFile(path);
        View& view = mViews[i];
        std::vector<int> storedHere;
        for (int p = 0; p < kPrograms; ++p) {
            const Slot& now = view.now[size_t(p)];
            if (now.unsent && !(now == view.start[size_t(p)]))
                storedHere.push_back(p);
        }
        std::vector<CSaveProblem> told;
        if (a.fault == Action::kKilled) {
            static const Step kKillAt[] = {Step::kLock, Step::kWrite, Step::kSync, Step::kRename};
            const Step at = kKillAt[a.at];
            const pid_t child = platform::test::ForkChild([&] {
                storagetest::ScopedFileFaults kill([&](Step step, const std::string&) {
                    if (step == at)
                        ::raise(SIGKILL);
                    return Fault{};
                });
                EXPECT_TRUE(mHolders[i]->repository.removeLocation("Talvo Banks"));
                return 0;
            });
            if (platform::test::WaitChild(child) != -1)
                return "the close was not killed";
            // This process's copy of the instance goes without a save.
            storagetest::ScopedFileFaults refuse(
                [](Step step, const std::string&) { return step == Step::kLock ? Fault{EACCES, 0} : Fault{}; });
            mHolders[i].reset();
        } else {
            {
                storagetest::ScopedFileFaults faults([&](Step step, const std::string&) {
                    return a.fault == Action::kFullDisk && step == Step::kWrite ? Fault{ENOSPC, a.cut} : Fault{};
                });
                EXPECT_TRUE(mHolders[i]->repository.removeLocation("Talvo Banks"));
            }
            told = mHolders[i]->heard.told;
            mHolders[i].reset();
        }
        std::ostringstream wrong;
        if (a.fault != Action::kNone) {
            if (mRoot.ReadFile(path) != before)
                wrong << "a close that failed changed the cache; ";
            if (a.fault == Action::kFullDisk &&
                (told.size() != (storedHere.empty() ? 0u : 1u) || (!told.empty() && told[0].programs != storedHere)))
                wrong << "the full disk was told " << told.size() << " times, not for the " << storedHere.size()
                      << " patches stored; ";
            return wrong.str() + check();
        }
        if (!told.empty())
            wrong << "a close that wrote told something; ";
        // The rule, per program.
        for (int p = 0; p < kPrograms; ++p) {
            const Slot& now = view.now[size_t(p)];
            const Slot& disk = mCache[size_t(p)];
            const bool changedHere = !(now == view.start[size_t(p)]);
            const bool changedOnDisk = !mDamaged && !(disk == view.read[size_t(p)]);
            if (!(changedOnDisk && (!changedHere || (disk.unsent && !now.unsent))))
                mCache[size_t(p)] = now;
        }
        mDamaged = false;
        if (leftovers() != 0)
            wrong << "a close that wrote left a killed save's temporary file; ";
        return wrong.str() + check();
    }

    // The temporary files killed saves left beside the cache.
    int leftovers() const
    {
        int count = 0;
        if (DIR* dir = ::opendir(mRoot.Host(CacheFile(kSerial, "")).c_str())) {
            while (const dirent* entry = ::readdir(dir))
                count += std::string(entry->d_name).rfind("RAM A.saving.", 0) == 0 ? 1 : 0;
            ::closedir(dir);
        }
        return count;
    }

    std::string check()
    {
        std::ostringstream wrong;
        const std::string image = mRoot.ReadFile(CacheFile(kSerial, "RAM A"));
        Slots onDisk;
        if (!mDamaged && !image.empty()) {
            if (!ReadCache(image, onDisk))
                wrong << "the cache is not whole; ";
            for (int p = 0; p < kPrograms; ++p)
                if (!(onDisk[size_t(p)] == mCache[size_t(p)]))
                    wrong << "the cache holds '" << onDisk[size_t(p)].name << "'"
                          << (onDisk[size_t(p)].unsent ? " to send" : "") << " at " << p << ", not '"
                          << mCache[size_t(p)].name << "'" << (mCache[size_t(p)].unsent ? " to send" : "") << "; ";
        }
        // Beside the cache only what a killed save left.
        if (DIR* dir = ::opendir(mRoot.Host(CacheFile(kSerial, "")).c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != ".." && name != "RAM A" && name.rfind("RAM A.saving.", 0) != 0)
                    wrong << "'" << name << "' lies beside the cache; ";
            }
            ::closedir(dir);
        }
        for (size_t i = 0; i < mHolders.size(); ++i) {
            if (!mHolders[i])
                continue;
            for (int p = 0; p < kPrograms; ++p) {
                CSinglePatchNode* slot = mHolders[i]->slot(p);
                const Slot& now = mViews[i].now[size_t(p)];
                const std::string shown = slot && slot->isInitialized() ? Instance::Trimmed(slot->getName()) : "";
                if (shown != now.name || (slot && slot->needSyncToDevice() != now.unsent))
                    wrong << "i" << i << " shows '" << shown << "'" << (slot && slot->needSyncToDevice() ? " to send" : "")
                          << " at " << p << ", not '" << now.name << "'" << (now.unsent ? " to send" : "") << "; ";
            }
        }
        return wrong.str();
    }

    platform::test::TempRoot mRoot;
    std::array<std::string, kPrograms> mSynth;
    Slots mCache{};
    bool mDamaged = false;
    std::array<std::unique_ptr<BankHolder>, 3> mHolders;
    std::array<View, 3> mViews;
    int mNames = 0;
};

TEST(GeneratedSaves, BankCachesKeepEveryPatchStillToSend)
{
    const std::string wrong = platform::test::FirstFailingRun<Sequence, Action>(
        platform::test::SequenceRange::FromEnvironment("SAVE", kDefaultSequences), Generate, Describe);
    EXPECT_TRUE(wrong.empty()) << wrong;
}

} // namespace
} // namespace generatedcachesaves

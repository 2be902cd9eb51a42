// Generated sequences of what users do with one library folder and one
// template folder from two or three instances of the plug-in, each with its
// own repository as separate hosts have: patches stored, renamed and erased
// through the browser, saves, a template saved into a remote set file and
// as a new file, the folders read again, instances closed and opened again;
// and writes failing at random points through the file layer's seam (a
// full disk cutting a write short, a flush or a rename refused, a folder
// that cannot be locked).
//
// The libraries are written as other programs write them, with every other
// event kind a MIDI file may hold between their patches.
//
// The rule checked after every step, against a reference of every change
// made: a save is whole or absent; it never loses a change made on disk
// since the instance read the file, nor one the user made without telling:
// - every file on disk holds exactly the changes written (each slot the
//   last change accepted), whole, with nothing left beside it, and every
//   event beside the patches as it was;
// - a change is written by its instance's next save that gets through, or
//   refused with a message when its slot (its remote set file) changed on
//   disk since the instance read it; a save that fails keeps it and tells
//   once, a folder read again keeps it, a close that cannot write it tells;
// - every instance shows its own unsaved changes and otherwise what the
//   file held when it last read or wrote it;
// - the user hears exactly those messages.
// A failure names its seed and the shortest sequence found that still
// fails.
//
// TALVO_SAVE_SEQUENCES sets how many sequences run (default below; more for
// a soak outside CI), TALVO_SAVE_SEED the first seed.
#include "plugin/repository/tests/InstanceFixtures.h"

#include "platform/system/Log.h"
#include "platform/system/testing/GeneratedSequences.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/storage/testing/ScopedFileFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace generatedsaves {
namespace {

using namespace repotest;
using filefaults::Fault;
using filefaults::Step;

constexpr int kDefaultSequences = 24;
constexpr int kSteps = 30;
// The programs used: few, so that instances meet on the same slots.
constexpr int kPrograms = 5;
const std::vector<std::string> kLibraries = {"a.mid", "b.mid"};
const std::string kTemplate = "Pad.tzr";
const std::string kTemplates = "Personal Remote Templates";

struct Action {
    enum Kind { kStore, kRename, kErase, kSave, kTemplate, kNewTemplate, kRefresh, kClose } kind;
    int instance;
    int library; // kLibraries index
    int program;
    int faultAt; // the file layer's step (counted over the action) that fails; -1: none
    size_t cut;  // bytes a cut write gets out
};

std::string Describe(const Action& a)
{
    static const char* const kNames[] = {"store", "rename", "erase", "save", "template", "new-template", "refresh",
                                         "close"};
    std::ostringstream text;
    text << kNames[a.kind] << " i" << a.instance;
    if (a.kind <= Action::kErase)
        text << " " << kLibraries[size_t(a.library)] << ":" << a.program;
    if (a.faultAt >= 0)
        text << " fault@" << a.faultAt << " cut " << a.cut;
    return text.str();
}

std::vector<Action> Generate(uint64_t seed, int& instances)
{
    platform::test::SeededRandom random(seed);
    instances = 2 + random.below(2);
    std::vector<Action> actions;
    for (int n = 0; n < kSteps; ++n) {
        Action a{};
        const int roll = random.below(20);
        a.kind = roll < 6    ? Action::kStore
                 : roll < 8  ? Action::kRename
                 : roll < 10 ? Action::kErase
                 : roll < 14 ? Action::kSave
                 : roll < 16 ? Action::kTemplate
                 : roll < 17 ? Action::kNewTemplate
                 : roll < 18 ? Action::kRefresh
                             : Action::kClose;
        a.instance = random.below(instances);
        a.library = random.below(int(kLibraries.size()));
        a.program = random.below(kPrograms);
        a.faultAt = random.below(3) == 0 ? random.below(8) : -1;
        a.cut = size_t(random.below(4000));
        actions.push_back(a);
    }
    return actions;
}

// One file as an instance knows it: as it read or last wrote it, and what
// it changed since (slot: name; "" is an empty slot). A remote set file has
// one slot.
struct View {
    std::vector<std::string> base;
    std::map<int, std::string> pending;
    bool told = false; // a failed save of it was told since it last wrote it
};

// What a message says, to compare those heard with those expected.
using Told = std::tuple<std::string, CSaveProblem::Kind, std::vector<int>>;

class Sequence {
public:
    explicit Sequence(int instances)
        : mViews(size_t(instances)), mNew(size_t(instances)), mInstances(size_t(instances))
    {
        for (const std::string& library : kLibraries) {
            std::vector<Bytes> dumps;
            std::vector<std::string> names;
            for (int p = 0; p < kPrograms; ++p) {
                names.push_back(p % 2 ? "" : library.substr(0, 1) + std::to_string(p));
                if (!names.back().empty())
                    dumps.push_back(MakeDump(kLongDumpLength, names.back(), 12, 1, p));
            }
            // Written as another program writes a library: every other
            // event kind a MIDI file may hold lies between the patches, and
            // every save keeps them all.
            mRoot.WriteFile("/lib/" + library, LibraryImageWithEveryEvent(dumps));
            mDisk[library] = names;
        }
        CMidiMemoryQueue set;
        SendRemoteSet(set, "Pad");
        const std::vector<uint8_t> image = CRemoteSetFile::WriteImage(set);
        mRoot.WriteFile("/t/" + kTemplate, std::string(image.begin(), image.end()));
        mDisk[kTemplate] = {"Pad"};
        for (int i = 0; i < instances; ++i)
            open(i);
    }

    // Runs one action and checks the rule; a text of what went wrong.
    std::string run(const Action& a)
    {
        mFaulted.clear();
        int calls = 0;
        // The fault fits its step: a folder that cannot be locked, a full
        // disk after `cut` bytes, a flush that fails, a refused rename.
        storagetest::ScopedFileFaults faults([&](Step step, const std::string& path) {
            if (step == Step::kWait || calls++ != a.faultAt)
                return Fault{};
            mFaulted.insert(Name(path));
            return step == Step::kWrite ? Fault{ENOSPC, a.cut} : Fault{step == Step::kSync ? EIO : EACCES, 0};
        });
        Instance& instance = *mInstances[size_t(a.instance)];
        const std::string library = kLibraries[size_t(a.library)];
        View& view = viewOf(a.instance, library);
        const std::string name = "G" + std::to_string(++mNames);
        switch (a.kind) {
        case Action::kStore:
            instance.store(library, a.program, name);
            view.pending[a.program] = name;
            break;
        case Action::kRename:
            if (shown(view, a.program).empty())
                break; // nothing to rename
            instance.rename(library, a.program, name);
            view.pending[a.program] = name;
            break;
        case Action::kErase:
            instance.erase(library, a.program);
            view.pending[a.program] = "";
            break;
        case Action::kSave:
            instance.save();
            expectSave(a.instance);
            break;
        case Action::kTemplate:
            instance.saveTemplateInto(kTemplates + "/" + kTemplate, name);
            viewOf(a.instance, kTemplate).pending[0] = name;
            expectSave(a.instance);
            break;
        case Action::kNewTemplate:
            instance.saveTemplateAsNew(kTemplates, name);
            mNew[size_t(a.instance)][name + ".tzr"] = false;
            expectSave(a.instance);
            break;
        case Action::kRefresh:
            instance.repository().refreshFileLocations();
            expectSave(a.instance);
            expectReadAgain(a.instance);
            break;
        case Action::kClose: {
            instance.repository().cleanUpRepository(); // its last save
            expectSave(a.instance);
            // What a close could not write was told (its failure, now or
            // before) and goes with the instance.
            for (const auto& [file, closing] : fileViews(a.instance))
                if (!closing->pending.empty() && !closing->told)
                    return "closing lost the unsaved changes of " + file + " untold";
            for (const auto& [file, told] : mNew[size_t(a.instance)])
                if (!told)
                    return "closing lost the new " + file + " untold";
            if (std::string wrong = checkHeard(a.instance); !wrong.empty())
                return "closing: " + wrong;
            open(a.instance);
            break;
        }
        }
        return check();
    }

private:
    // An instance opened (another one closed first): it reads the files as
    // they are now.
    void open(int i)
    {
        mInstances[size_t(i)].reset();
        mInstances[size_t(i)] = std::make_unique<Instance>();
        EXPECT_TRUE(mInstances[size_t(i)]->repository().addLocation(kTemplates, "file:///t", kForkPersonalTemplates));
        mViews[size_t(i)].clear();
        for (const std::string& file : Files())
            mViews[size_t(i)].push_back({mDisk[file], {}, false});
        mNew[size_t(i)].clear();
    }
    View& viewOf(int i, const std::string& file)
    {
        return mViews[size_t(i)][size_t(std::find(Files().begin(), Files().end(), file) - Files().begin())];
    }
    std::vector<std::pair<std::string, View*>> fileViews(int i)
    {
        std::vector<std::pair<std::string, View*>> all;
        for (const std::string& file : Files())
            all.emplace_back(file, &viewOf(i, file));
        return all;
    }
    static const std::vector<std::string>& Files()
    {
        static const std::vector<std::string> files = {kLibraries[0], kLibraries[1], kTemplate};
        return files;
    }
    static std::string Name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }
    static std::string Path(const std::string& file) { return (file == kTemplate ? "/t/" : "/lib/") + file; }
    static std::string shown(const View& view, int slot)
    {
        auto pending = view.pending.find(slot);
        return pending != view.pending.end() ? pending->second : view.base[size_t(slot)];
    }

    // The instance's save cycle: per file it changed, written onto the file
    // as it is now (a slot changed there too refused) or, when the fault hit
    // it, kept and told once; a new file made, or kept and told once.
    void expectSave(int i)
    {
        for (auto it = mNew[size_t(i)].begin(); it != mNew[size_t(i)].end();) {
            if (!mFaulted.count(it->first)) {
                mMade[it->first] = it->first.substr(0, it->first.size() - 4);
                it = mNew[size_t(i)].erase(it);
                continue;
            }
            if (!it->second)
                mExpected.emplace_back("/t/" + it->first, CSaveProblem::Kind::kNotWritten, std::vector<int>{});
            it->second = true;
            ++it;
        }
        for (auto& [file, view] : fileViews(i)) {
            if (view->pending.empty())
                continue;
            if (mFaulted.count(file)) {
                if (!view->told)
                    mExpected.emplace_back(Path(file), CSaveProblem::Kind::kNotWritten, std::vector<int>{});
                view->told = true;
                continue;
            }
            std::vector<std::string>& disk = mDisk[file];
            std::vector<int> refused;
            for (const auto& [slot, mine] : view->pending) {
                if (disk[size_t(slot)] == view->base[size_t(slot)] || disk[size_t(slot)] == mine)
                    disk[size_t(slot)] = mine;
                else
                    refused.push_back(slot);
            }
            if (!refused.empty())
                mExpected.emplace_back(Path(file), CSaveProblem::Kind::kRefused,
                                       file == kTemplate ? std::vector<int>{} : refused);
            view->base = disk;
            view->pending.clear();
            view->told = false;
        }
    }
    // The folders read again: what a failed save left is put back where the
    // file still holds what it was made on, dropped where the file holds that
    // very change, else refused.
    void expectReadAgain(int i)
    {
        for (auto& [file, view] : fileViews(i)) {
            const std::vector<std::string>& disk = mDisk[file];
            std::vector<int> refused;
            for (auto it = view->pending.begin(); it != view->pending.end();) {
                const size_t slot = size_t(it->first);
                if (disk[slot] == it->second) {
                    it = view->pending.erase(it); // the very change is on disk
                } else if (disk[slot] == view->base[slot]) {
                    ++it;
                } else {
                    refused.push_back(it->first);
                    it = view->pending.erase(it);
                }
            }
            if (!refused.empty()) {
                mExpected.emplace_back(Path(file), CSaveProblem::Kind::kRefused,
                                       file == kTemplate ? std::vector<int>{} : refused);
                if (file == kTemplate)
                    view->pending.clear();
            }
            view->base = disk;
        }
    }

    std::string check()
    {
        std::ostringstream wrong;
        for (const std::string& library : kLibraries) {
            const std::map<int, std::string> names = FileSlotNames(mRoot.ReadFile("/lib/" + library));
            for (int p = 0; p < kPrograms; ++p) {
                const auto found = names.find(p);
                const std::string onDisk = found == names.end() ? "" : found->second;
                if (onDisk != mDisk[library][size_t(p)])
                    wrong << library << ":" << p << " holds '" << onDisk << "', not '" << mDisk[library][size_t(p)]
                          << "'; ";
            }
            if (!names.empty() && names.rbegin()->first >= kPrograms)
                wrong << library << " holds a program beyond the ones used; ";
            if (OtherEventBytes(mRoot.ReadFile("/lib/" + library)) != EveryOtherEventBytes())
                wrong << library << " lost or changed events beside its patches; ";
        }
        if (RemoteSetName(mRoot.ReadFile("/t/" + kTemplate)) != mDisk[kTemplate][0])
            wrong << kTemplate << " holds '" << RemoteSetName(mRoot.ReadFile("/t/" + kTemplate)) << "', not '"
                  << mDisk[kTemplate][0] << "'; ";
        std::set<std::string> files = {kTemplate};
        for (const auto& [file, set] : mMade) {
            files.insert(file);
            if (RemoteSetName(mRoot.ReadFile("/t/" + file)) != set)
                wrong << file << " does not hold '" << set << "'; ";
        }
        if (listing("/t") != files)
            wrong << "the template folder holds other files; ";
        if (listing("/lib") != std::set<std::string>(kLibraries.begin(), kLibraries.end()))
            wrong << "the library folder holds other files; ";
        for (size_t i = 0; i < mInstances.size(); ++i)
            checkInstance(int(i), wrong);
        return wrong.str();
    }

    void checkInstance(int i, std::ostringstream& wrong)
    {
        Instance& instance = *mInstances[size_t(i)];
        for (const std::string& library : kLibraries) {
            View& view = viewOf(i, library);
            for (int p = 0; p < kPrograms; ++p)
                if (instance.shown(library, p) != shown(view, p))
                    wrong << "i" << i << " shows '" << instance.shown(library, p) << "' at " << library << ":" << p
                          << ", not '" << shown(view, p) << "'; ";
            CFileNode* node = instance.library(library);
            if (!node || node->needsSaving() != !view.pending.empty())
                wrong << "i" << i << " marks " << library << " wrongly; ";
        }
        View& view = viewOf(i, kTemplate);
        CRemoteSetFile* file = instance.remoteSetFile(kTemplates + "/" + kTemplate);
        if (!file || RemoteSetName(file->getRemoteSet()) != shown(view, 0) ||
            file->needsSaving() != !view.pending.empty())
            wrong << "i" << i << " shows or marks " << kTemplate << " wrongly; ";
        wrong << checkHeard(i);
    }

    // What the instance's user heard since the last check: the messages
    // expected for the instance that acted, none for the others.
    std::string checkHeard(int i)
    {
        std::vector<Told> heard, expected;
        for (const CSaveProblem& problem : mInstances[size_t(i)]->heard.told)
            heard.emplace_back(problem.path, problem.kind, problem.programs);
        mInstances[size_t(i)]->heard.told.clear();
        if (i == mActing)
            expected.swap(mExpected);
        std::sort(heard.begin(), heard.end());
        std::sort(expected.begin(), expected.end());
        if (heard == expected)
            return {};
        std::ostringstream wrong;
        wrong << "i" << i << " heard";
        for (const auto& [path, kind, programs] : heard)
            wrong << " " << path << (kind == CSaveProblem::Kind::kRefused ? " refused" : " not written") << "("
                  << programs.size() << ")";
        wrong << " where" << (expected.empty() ? " nothing" : "");
        for (const auto& [path, kind, programs] : expected)
            wrong << " " << path << (kind == CSaveProblem::Kind::kRefused ? " refused" : " not written") << "("
                  << programs.size() << ")";
        wrong << " was expected; ";
        return wrong.str();
    }

    std::set<std::string> listing(const std::string& folder) const
    {
        std::set<std::string> names;
        if (DIR* dir = ::opendir(mRoot.Host(folder).c_str())) {
            while (const dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.')
                    names.insert(entry->d_name);
            ::closedir(dir);
        }
        return names;
    }

public:
    int mActing = -1;

private:
    platform::test::TempRoot mRoot;
    std::map<std::string, std::vector<std::string>> mDisk;
    std::map<std::string, std::string> mMade; // new template files and the set each holds
    std::vector<std::vector<View>> mViews;
    // Per instance, the new template files it has yet to make, and whether
    // their failure was told.
    std::vector<std::map<std::string, bool>> mNew;
    std::vector<std::unique_ptr<Instance>> mInstances;
    std::set<std::string> mFaulted;
    std::vector<Told> mExpected;
    int mNames = 0;
};

// The actions from a fresh folder; what went wrong first, or empty.
std::string RunSequence(int instances, const std::vector<Action>& actions)
{
    platform::log::SetSink(platform::log::Sink::None);
    Sequence sequence(instances);
    for (size_t n = 0; n < actions.size(); ++n) {
        sequence.mActing = actions[n].instance;
        const std::string wrong = sequence.run(actions[n]);
        if (!wrong.empty())
            return "step " + std::to_string(n) + " (" + Describe(actions[n]) + "): " + wrong;
    }
    return {};
}

TEST(GeneratedSaves, NoSaveLosesAChangeUntold)
{
    int instances = 0;
    const std::string wrong = platform::test::FirstFailingSequence<Action>(
        platform::test::EnvironmentNumber("TALVO_SAVE_SEQUENCES", kDefaultSequences),
        uint64_t(platform::test::EnvironmentNumber("TALVO_SAVE_SEED", 1)),
        [&](uint64_t seed) { return Generate(seed, instances); },
        [&](const std::vector<Action>& actions) { return RunSequence(instances, actions); }, Describe);
    EXPECT_TRUE(wrong.empty()) << instances << " instances, " << wrong;
}

} // namespace
} // namespace generatedsaves

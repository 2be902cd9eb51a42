// Generated sequences of what users do with one library folder and one
// template folder from two or three instances of the plug-in, each with its
// own repository as separate hosts have: patches stored, renamed and erased
// through the browser, saves, a template saved into a remote set file and
// as a new file, the folders read again, instances closed and opened again,
// an instance's process killed in the middle of a save cycle that makes a
// new template; and writes
// failing at random points through the file layer's seam (a full disk
// cutting a write short, a flush or a rename refused, a folder that cannot
// be locked). Each sequence has its volume and names: short ones; names of
// 251 bytes; folder paths longer than 1,023 bytes; a volume without hard
// links (the seam answers every link as such a volume does, so a new file
// takes the fallback, and kills land inside it); a template folder that
// takes no new file, whose file is then loaded, never a save target, and
// has no " Save as new Template.." entry (the sequences run as a user
// whom folder modes bind: as another user when the test runs as the
// administrator).
//
// The libraries are written as other programs write them, with every other
// event kind a MIDI file may hold between their patches, and in one of
// these shapes: one track; an empty track chunk (no bytes) before it, as an
// earlier version left its saves; a second track and chunks of another
// program's behind it, with bytes too few for a chunk at the end; an empty
// library of a track chunk of no bytes.
//
// Besides single stores, the instances change several rows at once through
// the bank table's bracket (a drop of one row onto another, a swap, "Sort
// bank") and undo their last change; the libraries are made read-only and
// writable again between readings and stores.
//
// The rule checked after every step, against a reference of every change
// made: a save is whole or absent; it never loses a change made on disk
// since the instance read the file, nor one the user made without telling:
// - every file on disk holds exactly the changes written (each slot the
//   last change accepted), whole, with nothing left beside it but what a
//   killed process left (which a save of that file that gets through
//   removes), and every event beside the patches as it was;
// - a change is written by its instance's next save that gets through, or
//   refused with a message when its slot (its remote set file) changed on
//   disk since the instance read it; a save that fails keeps it and tells
//   once, a folder read again keeps it, a close that cannot write it tells;
//   a killed save has written exactly the files it placed before the kill;
// - nothing is offered that cannot be saved: a template file that cannot be
//   replaced is no save target, and no new template is offered in a folder
//   that takes no new file;
// - every instance shows its own unsaved changes and otherwise what the
//   file held when it last read or wrote it;
// - the user hears exactly those messages;
// - a change of several rows lands whole or not at all (every row it
//   touches, and those of the changes that share a row with it); an undo
//   puts back only the rows its change changed that nobody changed since,
//   and tells the rows it left;
// - a file made read-only is never written; its instance keeps the change,
//   tells once and takes no further store until it reads the file again;
// - no patch that was in a file goes from every file and every instance
//   unless an instance's own act replaced, erased or undid it.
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

#include "platform/system/testing/ChildProcess.h"
#include "plugin/util/TextUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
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
const std::string kTemplates = "Personal Remote Templates";

// The volume and names of a sequence.
enum class Volume { kPlain, kLongNames, kLongPaths, kNoLinks, kNoNewFiles };
const char* const kVolumeNames[] = {"short names", "names of 251 bytes", "paths over 1,023 bytes",
                                    "a volume without links", "a template folder that takes no new file"};

// How another program wrote the libraries.
enum class Shape { kOneTrack, kEmptyTrackFirst, kMoreTracksAndChunks, kEmptyLibrary };
const char* const kShapeNames[] = {"one track", "an empty track first", "more tracks and chunks behind",
                                   "an empty library"};

struct Setting {
    int instances = 2;
    Volume volume = Volume::kPlain;
    Shape shape = Shape::kOneTrack;
};

struct Action {
    enum Kind {
        kStore, kRename, kErase, kSave, kTemplate, kNewTemplate, kRefresh, kClose, kKill,
        kDrop, kSwap, kSort, kUndo, kPermission
    } kind;
    int instance;
    int library; // index of the sequence's libraries
    int program;
    int other;   // the second row of a drop or swap
    int faultAt; // the file layer's step (counted over the action) that fails, or is killed; -1: none
    size_t cut;  // bytes a cut write gets out
};

std::string Describe(const Action& a)
{
    static const char* const kNames[] = {"store", "rename", "erase", "save", "template", "new-template", "refresh",
                                         "close", "new-template killed", "drop", "swap", "sort", "undo",
                                         "read-only/writable"};
    std::ostringstream text;
    text << kNames[a.kind] << " i" << a.instance;
    if (a.kind <= Action::kErase || a.kind == Action::kDrop || a.kind == Action::kSwap)
        text << " library " << a.library << ":" << a.program;
    if (a.kind == Action::kDrop || a.kind == Action::kSwap)
        text << (a.kind == Action::kDrop ? " onto " : " with ") << a.other;
    if (a.kind == Action::kSort || a.kind == Action::kPermission)
        text << " library " << a.library;
    if (a.faultAt >= 0)
        text << (a.kind == Action::kKill ? " at step " : " fault@") << a.faultAt;
    if (a.faultAt >= 0 && a.kind != Action::kKill)
        text << " cut " << a.cut;
    return text.str();
}

std::vector<Action> Generate(uint64_t seed, Setting& setting)
{
    platform::test::SeededRandom random(seed);
    setting.instances = 2 + random.below(2);
    setting.volume = Volume(random.below(5));
    setting.shape = Shape(random.below(4));
    std::vector<Action> actions;
    for (int n = 0; n < kSteps; ++n) {
        Action a{};
        a.kind = Action::Kind(random.weighted({6, 2, 2, 4, 2, 1, 1, 2, 1, 3, 2, 1, 2, 1}));
        a.instance = random.below(setting.instances);
        a.library = random.below(2);
        a.program = random.below(kPrograms);
        a.other = random.below(kPrograms);
        a.faultAt = a.kind == Action::kKill ? random.below(16) : random.below(3) == 0 ? random.below(8) : -1;
        a.cut = size_t(random.below(4000));
        actions.push_back(a);
    }
    return actions;
}

// A temporary file a save left: the name before its kind, and the process
// that made it; false for any other name.
bool Leftover(const std::string& entry, std::string& stem, pid_t& maker)
{
    for (const char* kind : {".saving.", ".making."}) {
        const size_t at = entry.rfind(kind);
        if (at == std::string::npos)
            continue;
        const std::string rest = entry.substr(at + 8);
        const size_t dot = rest.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == rest.size() ||
            rest.find_first_not_of("0123456789.") != std::string::npos)
            return false;
        stem = entry.substr(0, at);
        maker = pid_t(std::stol(rest.substr(0, dot)));
        return true;
    }
    return false;
}

// Whether a temporary file's stem is that of the file's name: the name, or
// its beginning followed by "~" and a hash.
bool StemOf(const std::string& stem, const std::string& name)
{
    const size_t tilde = stem.find('~');
    return stem == name || (tilde != std::string::npos && tilde > 0 && name.compare(0, tilde, stem, 0, tilde) == 0);
}

// One file as an instance knows it: as it read or last wrote it, and what
// it changed since (slot: name; "" is an empty slot). A remote set file has
// one slot.
struct View {
    std::vector<std::string> base;
    std::map<int, std::string> pending;
    bool told = false; // a failed save of it was told since it last wrote it
    bool accepts = true; // it takes stores (writable at its reading, and no save found it read-only since)
    bool marked = false; // marked for saving with no row changed (a sort of a bank without patches)
    // The pending slots by the change that made them: slots of one change,
    // and of changes that share a slot, land together or not at all.
    std::vector<std::set<int>> groups;
};

// The undo state of one library's reference in one instance: the rows
// before the last change and as it left them.
struct UndoRecord {
    std::vector<std::string> before, after;
    bool open = false;
    bool valid = false; // after is known
};

// A library file as another program wrote it around its patches' track.
std::string LibraryImageOfShape(Shape shape, const std::vector<Bytes>& dumps)
{
    const std::string withEvents = LibraryImageWithEveryEvent(dumps);
    const std::string header = withEvents.substr(0, 14);
    const std::string emptyTrack("MTrk\0\0\0\0", 8);
    switch (shape) {
    case Shape::kOneTrack:
        return withEvents;
    case Shape::kEmptyTrackFirst:
        return header + emptyTrack + withEvents.substr(14);
    case Shape::kMoreTracksAndChunks: {
        // Its end of track as a save writes every track's (120 ticks after
        // the last event), so the track stays byte for byte.
        const Bytes hidden = MakeDump(kLongDumpLength, "Bank1", 12, 1, 0);
        const talvo::test::Bytes track = talvo::test::SmfBuilder()
                                             .Track(talvo::test::TrackBuilder()
                                                        .SysEx(talvo::test::Bytes(hidden.begin(), hidden.end()))
                                                        .Raw({0x78, 0xFF, 0x2F, 0x00}))
                                             .Image();
        const std::string second(track.begin(), track.end());
        return withEvents + second + std::string("XFKM\0\0\0\x02\x01\x02", 10) + std::string("\0\0\0", 3);
    }
    case Shape::kEmptyLibrary:
        return header + emptyTrack;
    }
    return withEvents;
}

// Every byte of a library file but its patches' track (the first track
// chunk that holds anything) and track chunks of no bytes: what another
// program wrote around the patches, which every save keeps.
std::string ChunksAround(const std::string& image)
{
    if (image.size() < 8)
        return image;
    auto length = [&](size_t at) {
        return uint32_t(uint8_t(image[at])) << 24 | uint32_t(uint8_t(image[at + 1])) << 16 |
               uint32_t(uint8_t(image[at + 2])) << 8 | uint32_t(uint8_t(image[at + 3]));
    };
    std::string out = image.substr(0, std::min(image.size(), size_t(8) + length(4)));
    bool patchesSeen = false;
    for (size_t at = out.size(); at < image.size();) {
        if (image.size() - at < 8) {
            out += image.substr(at);
            break;
        }
        const size_t extent = std::min(image.size() - at, size_t(8) + length(at + 4));
        const bool track = image.compare(at, 4, "MTrk") == 0;
        if (track && length(at + 4) > 0 && !patchesSeen)
            patchesSeen = true;
        else if (!(track && length(at + 4) == 0))
            out += image.substr(at, extent);
        at += extent;
    }
    return out;
}

// What a message says, to compare those heard with those expected.
using Told = std::tuple<std::string, CSaveProblem::Kind, std::vector<int>>;

class Sequence {
public:
    explicit Sequence(const Setting& setting)
        : mVolume(setting.volume), mViews(size_t(setting.instances)), mUndo(size_t(setting.instances)),
          mNew(size_t(setting.instances)), mInstances(size_t(setting.instances))
    {
        const bool longNames = mVolume == Volume::kLongNames;
        mLibraries = {longNames ? std::string(247, 'a') + ".mid" : "a.mid",
                      longNames ? std::string(247, 'b') + ".mid" : "b.mid"};
        mTemplate = longNames ? std::string(246, 'P') + ".tzr" : "Pad.tzr";
        mFiles = {mLibraries[0], mLibraries[1], mTemplate};
        if (mVolume == Volume::kLongPaths) {
            mLibFolder = mRoot.MakeFolderOfLength(1100, "/deep/lib");
            mTemplateFolder = mRoot.MakeFolderOfLength(1100, "/deep/t");
        }
        for (const std::string& library : mLibraries) {
            std::vector<Bytes> dumps;
            std::vector<std::string> names;
            for (int p = 0; p < kPrograms; ++p) {
                names.push_back(p % 2 || setting.shape == Shape::kEmptyLibrary ? ""
                                                                                : library.substr(0, 1) + std::to_string(p));
                if (!names.back().empty())
                    dumps.push_back(MakeDump(kLongDumpLength, names.back(), 12, 1, p));
            }
            // Written as another program writes a library: every other
            // event kind a MIDI file may hold lies between the patches, and
            // every save keeps them all, and the chunks around them.
            const std::string image = LibraryImageOfShape(setting.shape, dumps);
            mRoot.WriteFile(Path(library), image);
            mAround[library] = ChunksAround(image);
            mEvents[library] = OtherEventBytes(image);
            mDisk[library] = names;
            mWritable[library] = true;
            for (const std::string& name : names)
                if (!name.empty())
                    mLanded.insert(name);
        }
        CMidiMemoryQueue set;
        SendRemoteSet(set, "Pad");
        const std::vector<uint8_t> image = CRemoteSetFile::WriteImage(set);
        mRoot.WriteFile(Path(mTemplate), std::string(image.begin(), image.end()));
        mDisk[mTemplate] = {"Pad"};
        // The folder keeps its file to its user, who may not add files to
        // it (the process is not the administrator here).
        if (!templateWritable())
            ::chmod(mRoot.Host(mTemplateFolder).c_str(), 0555);
        for (int i = 0; i < setting.instances; ++i)
            open(i);
    }
    ~Sequence()
    {
        mInstances.clear();
        ::chmod(mRoot.Host(mTemplateFolder).c_str(), 0755); // to be removed with the root
    }

    // The names every file and every instance holds now.
    std::set<std::string> everyName()
    {
        std::set<std::string> names;
        for (const std::string& library : mLibraries) {
            for (const auto& [p, name] : FileSlotNames(mRoot.ReadFile(Path(library))))
                names.insert(name);
            for (auto& instance : mInstances)
                for (int p = 0; p < kPrograms; ++p)
                    names.insert(Instance::Shown(instance->library(library), p));
        }
        names.erase("");
        return names;
    }
    // No patch that was in a file is gone from every file and instance
    // unless an instance's own act replaced, erased or undid it.
    std::string checkNothingLost(const std::set<std::string>& before)
    {
        std::string wrong;
        const std::set<std::string> now = everyName();
        for (const std::string& name : before)
            if (!now.count(name) && mLanded.count(name) && !mCondemned.count(name))
                wrong += "the patch " + name + " is gone from every file and instance; ";
        for (const std::string& library : mLibraries)
            for (const std::string& name : mDisk[library])
                if (!name.empty())
                    mLanded.insert(name);
        return wrong;
    }

    // Runs one action and checks the rule; a text of what went wrong.
    std::string run(const Action& a)
    {
        mFaulted.clear();
        mWritten.clear();
        if (a.kind == Action::kKill)
            return kill(a);
        int calls = 0;
        // The fault fits its step: a folder that cannot be locked, a full
        // disk after `cut` bytes, a flush that fails, a refused rename or
        // link; otherwise the volume answers.
        storagetest::ScopedFileFaults faults([&](Step step, const std::string& path) {
            if (step == Step::kWait || step == Step::kProbe || calls++ != a.faultAt)
                return volume(step);
            mFaulted.insert(Name(path));
            return step == Step::kWrite ? Fault{ENOSPC, a.cut} : Fault{step == Step::kSync ? EIO : EACCES, 0};
        });
        Instance& instance = *mInstances[size_t(a.instance)];
        const std::string library = mLibraries[size_t(a.library)];
        View& view = viewOf(a.instance, library);
        const std::string name = "G" + std::to_string(++mNames);
        if ((a.kind == Action::kStore || a.kind == Action::kRename || a.kind == Action::kErase) && view.accepts)
            mCondemned.insert(shown(view, a.program)); // replaced by the instance's own act
        switch (a.kind) {
        case Action::kStore:
            instance.store(library, a.program, name);
            if (view.accepts)
                change(view, {{a.program, name}}, true);
            break;
        case Action::kRename:
            if (shown(view, a.program).empty())
                break; // nothing to rename
            instance.rename(library, a.program, name);
            if (view.accepts)
                change(view, {{a.program, name}}, true);
            break;
        case Action::kErase:
            instance.erase(library, a.program);
            if (view.accepts)
                change(view, {{a.program, ""}}, true);
            break;
        case Action::kDrop:
        case Action::kSwap:
            if (a.kind == Action::kDrop && shown(view, a.program).empty())
                break; // a table drags only rows that hold a patch
            beginChange(a.instance);
            if (a.kind == Action::kDrop)
                instance.drop(library, a.program, a.other);
            else
                instance.swap(library, a.program, a.other);
            // Both exchange the two rows (onto an empty row: a move).
            if (view.accepts && a.program != a.other)
                change(view, {{a.other, shown(view, a.program)}, {a.program, shown(view, a.other)}});
            endChange(a.instance);
            expectSave(a.instance);
            break;
        case Action::kSort: {
            if (!view.accepts) {
                instance.sort(library); // refused: no change, no save
                break;
            }
            beginChange(a.instance);
            instance.sort(library);
            std::vector<std::pair<std::string, int>> sorted;
            for (int p = 0; p < kPrograms; ++p)
                if (!shown(view, p).empty())
                    sorted.emplace_back(toLower(shown(view, p)), p);
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; });
            std::map<int, std::string> rows;
            for (int p = 0; p < kPrograms; ++p)
                rows[p] = p < int(sorted.size()) ? shown(view, sorted[size_t(p)].second) : std::string();
            change(view, rows);
            view.marked = true; // the sort marks the bank, rows changed or not
            endChange(a.instance);
            expectSave(a.instance);
            break;
        }
        case Action::kUndo:
            instance.undo();
            expectUndo(a.instance);
            expectSave(a.instance);
            break;
        case Action::kPermission:
            mWritable[library] = !mWritable[library];
            ::chmod(mRoot.Host(Path(library)).c_str(), mWritable[library] ? 0644 : 0444);
            break;
        case Action::kSave:
            instance.save();
            expectSave(a.instance);
            break;
        case Action::kTemplate:
            // Only a template file a save can replace is offered.
            instance.saveTemplateInto(kTemplates + "/" + mTemplate, name);
            if (templateWritable())
                viewOf(a.instance, mTemplate).pending[0] = name;
            expectSave(a.instance);
            break;
        case Action::kNewTemplate:
            instance.saveTemplateAsNew(kTemplates, name);
            if (templateWritable())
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
        case Action::kKill:
            break;
        }
        return check();
    }

private:
    bool templateWritable() const { return mVolume != Volume::kNoNewFiles; }
    // What the volume answers at a step: a volume without links refuses
    // every link.
    Fault volume(Step step) const
    {
        return mVolume == Volume::kNoLinks && step == Step::kLink ? Fault{EPERM, 0} : Fault{};
    }

    // The instance saves a new template (where one can be made) and its
    // process is killed at the given step of that save cycle (its save runs
    // in a child process, which tells each step it reaches before it is
    // taken): the files it placed before are written, the rest as they
    // were; what it had not written, and its messages, go with it, and it
    // is opened again.
    std::string kill(const Action& a)
    {
        if (templateWritable()) {
            const std::string name = "G" + std::to_string(++mNames);
            mInstances[size_t(a.instance)]->addTemplateAsNew(kTemplates, name);
            mNew[size_t(a.instance)][name + ".tzr"] = false;
        }
        int steps[2];
        if (::pipe(steps) != 0)
            return "no pipe";
        const pid_t child = platform::test::ForkChild([&] {
            ::close(steps[0]);
            int call = 0;
            storagetest::ScopedFileFaults faults([&](Step step, const std::string& path) {
                const std::string record = std::to_string(int(step)) + " " + Name(path) + "\n";
                (void)!::write(steps[1], record.data(), record.size());
                if (step != Step::kWait && step != Step::kProbe && call++ == a.faultAt)
                    ::raise(SIGKILL);
                return volume(step);
            });
            mInstances[size_t(a.instance)]->save();
            return 0;
        });
        ::close(steps[1]);
        const std::string told = platform::test::ReadAll(steps[0]);
        ::close(steps[0]);
        const int status = platform::test::WaitChild(child);
        if (status != -1 && status != 0)
            return "the save's process ended with " + std::to_string(status);
        mKilled.insert(child);
        // The steps taken (all but the one the kill came at).
        std::vector<std::pair<Step, std::string>> taken;
        std::istringstream lines(told);
        for (std::string line; std::getline(lines, line);)
            taken.emplace_back(Step(std::stoi(line.substr(0, line.find(' ')))), line.substr(line.find(' ') + 1));
        if (status == -1 && !taken.empty())
            taken.pop_back();
        // A file is placed by its rename, a new one by its link (by its
        // rename where the volume has no links).
        std::set<std::string> placed;
        for (const auto& [step, file] : taken)
            if (step == Step::kRename || (step == Step::kLink && mVolume != Volume::kNoLinks))
                placed.insert(file);
        for (const std::string& file : mFiles)
            if (!placed.count(file))
                mFaulted.insert(file);
        for (const auto& [file, told] : mNew[size_t(a.instance)])
            if (!placed.count(file))
                mFaulted.insert(file);
        expectSave(a.instance);
        mExpected.clear(); // told in the process that is gone
        open(a.instance);
        return check();
    }

    // An instance opened (another one closed first): it reads the files as
    // they are now.
    void open(int i)
    {
        mInstances[size_t(i)].reset();
        mInstances[size_t(i)] = std::make_unique<Instance>("Lib", "file://" + mLibFolder);
        EXPECT_TRUE(mInstances[size_t(i)]->repository().addLocation(kTemplates, "file://" + mTemplateFolder,
                                                        kForkPersonalTemplates));
        mViews[size_t(i)].clear();
        for (const std::string& file : mFiles)
            mViews[size_t(i)].push_back({mDisk[file], {}, false, file == mTemplate ? true : mWritable[file], false, {}});
        mUndo[size_t(i)].assign(mLibraries.size(), UndoRecord{});
        mNew[size_t(i)].clear();
        // Every library has its reference, as the table showing it has (the
        // undo state covers the banks the references show).
        mInstances[size_t(i)]->watchAll(mLibraries);
    }
    View& viewOf(int i, const std::string& file)
    {
        return mViews[size_t(i)][size_t(std::find(mFiles.begin(), mFiles.end(), file) - mFiles.begin())];
    }
    std::vector<std::pair<std::string, View*>> fileViews(int i)
    {
        std::vector<std::pair<std::string, View*>> all;
        for (const std::string& file : mFiles)
            all.emplace_back(file, &viewOf(i, file));
        return all;
    }
    static std::string Name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }
    std::string Path(const std::string& file) const
    {
        return (file == mTemplate || !std::count(mLibraries.begin(), mLibraries.end(), file) ? mTemplateFolder
                                                                                             : mLibFolder) +
               "/" + file;
    }
    static std::string shown(const View& view, int slot)
    {
        auto pending = view.pending.find(slot);
        return pending != view.pending.end() ? pending->second : view.base[size_t(slot)];
    }
    std::vector<std::string> shownRows(const View& view) const
    {
        std::vector<std::string> rows;
        for (int p = 0; p < kPrograms; ++p)
            rows.push_back(shown(view, p));
        return rows;
    }

    // One change of the rows (slot: the name it shows now): the rows whose
    // patch changes are marked (`always`: every row given, as a store, a
    // rename and an erase mark theirs), one group with every group that
    // shares a row with it.
    static void change(View& view, const std::map<int, std::string>& rows, bool always = false)
    {
        std::set<int> group;
        for (const auto& [slot, name] : rows)
            if (always || shown(view, slot) != name)
                group.insert(slot);
        for (const auto& [slot, name] : rows)
            if (group.count(slot))
                view.pending[slot] = name;
        if (group.empty())
            return;
        for (auto it = view.groups.begin(); it != view.groups.end();) {
            if (std::any_of(it->begin(), it->end(), [&](int slot) { return group.count(slot) > 0; })) {
                group.insert(it->begin(), it->end());
                it = view.groups.erase(it);
            } else {
                ++it;
            }
        }
        view.groups.push_back(group);
    }
    // The bank table's bracket saves the undo state of every library the
    // instance's references show (a library that takes no store: none).
    void beginChange(int i)
    {
        for (size_t l = 0; l < mLibraries.size(); ++l) {
            UndoRecord& record = mUndo[size_t(i)][l];
            const View& view = viewOf(i, mLibraries[l]);
            record = view.accepts ? UndoRecord{shownRows(view), {}, true, false} : UndoRecord{};
        }
    }
    void endChange(int i)
    {
        for (size_t l = 0; l < mLibraries.size(); ++l) {
            UndoRecord& record = mUndo[size_t(i)][l];
            if (!record.open)
                continue;
            const View& view = viewOf(i, mLibraries[l]);
            record = view.accepts ? UndoRecord{record.before, shownRows(view), false, true} : UndoRecord{};
        }
    }
    // The undo: per library that takes stores, the rows its last change
    // changed and nobody changed since are put back (one change); those
    // changed since are told; the undo is the next undo's change.
    void expectUndo(int i)
    {
        endChange(i);
        for (size_t l = 0; l < mLibraries.size(); ++l) {
            UndoRecord& record = mUndo[size_t(i)][l];
            View& view = viewOf(i, mLibraries[l]);
            if (!view.accepts || !record.valid)
                continue;
            const std::vector<std::string> current = shownRows(view);
            std::map<int, std::string> restored;
            std::vector<int> left;
            for (int p = 0; p < kPrograms; ++p) {
                const size_t k = size_t(p);
                if (record.before[k] == record.after[k] || current[k] == record.before[k])
                    continue;
                if (current[k] == record.after[k]) {
                    restored[p] = record.before[k];
                    mCondemned.insert(current[k]); // undone by the instance's own act
                } else {
                    left.push_back(p);
                }
            }
            if (!left.empty())
                mExpected.emplace_back(Path(mLibraries[l]), CSaveProblem::Kind::kRefused, left);
            change(view, restored);
            record = UndoRecord{current, shownRows(view), false, true};
        }
    }

    // The instance's save cycle: per file it changed, written onto the file
    // as it is now (a slot changed there too refused) or, when the fault hit
    // it, kept and told once; a new file made, or kept and told once.
    void expectSave(int i)
    {
        for (auto it = mNew[size_t(i)].begin(); it != mNew[size_t(i)].end();) {
            if (!mFaulted.count(it->first)) {
                mMade[it->first] = it->first.substr(0, it->first.size() - 4);
                mWritten.insert(it->first);
                it = mNew[size_t(i)].erase(it);
                continue;
            }
            if (!it->second)
                mExpected.emplace_back(Path(it->first), CSaveProblem::Kind::kNotWritten, std::vector<int>{});
            it->second = true;
            ++it;
        }
        for (auto& entry : fileViews(i)) {
            const std::string& file = entry.first;
            View* view = entry.second;
            if (view->pending.empty() && !view->marked)
                continue;
            // A file made read-only is not written (nor one its instance
            // takes no store for): its instance keeps the change, tells
            // once, and takes no further store.
            const bool readOnly = file != mTemplate && (!mWritable[file] || !view->accepts);
            if (mFaulted.count(file) || readOnly) {
                if (!view->told)
                    mExpected.emplace_back(Path(file), CSaveProblem::Kind::kNotWritten, std::vector<int>{});
                view->told = true;
                if (readOnly)
                    view->accepts = false;
                continue;
            }
            std::vector<std::string>& disk = mDisk[file];
            std::vector<int> refused;
            for (const std::set<int>& group : groupsOf(*view)) {
                const bool lands = std::all_of(group.begin(), group.end(), [&](int slot) {
                    return disk[size_t(slot)] == view->base[size_t(slot)] ||
                           disk[size_t(slot)] == view->pending.at(slot);
                });
                for (int slot : group)
                    if (lands)
                        disk[size_t(slot)] = view->pending.at(slot);
                    else
                        refused.push_back(slot);
            }
            std::sort(refused.begin(), refused.end());
            if (!refused.empty())
                mExpected.emplace_back(Path(file), CSaveProblem::Kind::kRefused,
                                       file == mTemplate ? std::vector<int>{} : refused);
            // A remote set file changed on disk is not written.
            if (file != mTemplate || refused.empty())
                mWritten.insert(file);
            view->base = disk;
            view->pending.clear();
            view->groups.clear();
            view->marked = false;
            view->told = false;
        }
    }
    // The groups of a view's pending slots; a slot of no group (the
    // template file's) is one of its own.
    static std::vector<std::set<int>> groupsOf(const View& view)
    {
        std::vector<std::set<int>> groups;
        std::set<int> covered;
        for (const std::set<int>& group : view.groups) {
            std::set<int> pending;
            for (int slot : group)
                if (view.pending.count(slot))
                    pending.insert(slot);
            covered.insert(pending.begin(), pending.end());
            if (!pending.empty())
                groups.push_back(pending);
        }
        for (const auto& [slot, name] : view.pending)
            if (!covered.count(slot))
                groups.push_back({slot});
        return groups;
    }
    // The folders read again: what a failed save left is put back where the
    // file still holds what it was made on, dropped where the file holds that
    // very change, else refused.
    void expectReadAgain(int i)
    {
        for (auto& entry : fileViews(i)) {
            const std::string& file = entry.first;
            View* view = entry.second;
            const std::vector<std::string>& disk = mDisk[file];
            std::vector<int> refused;
            // Each change whole: put back where every slot of it still holds
            // what it was made on or that very change (which needs no putting
            // back), else refused.
            std::vector<std::set<int>> kept;
            for (const std::set<int>& group : groupsOf(*view)) {
                const auto done = [&](int slot) { return disk[size_t(slot)] == view->pending.at(slot); };
                const bool lands = std::all_of(group.begin(), group.end(), [&](int slot) {
                    return done(slot) || disk[size_t(slot)] == view->base[size_t(slot)];
                });
                std::set<int> left;
                for (int slot : group) {
                    if (!lands)
                        refused.push_back(slot);
                    else if (!done(slot))
                        left.insert(slot);
                }
                for (int slot : group)
                    if (!left.count(slot))
                        view->pending.erase(slot);
                if (!left.empty())
                    kept.push_back(left);
            }
            if (file != mTemplate)
                view->groups = kept;
            view->marked = false; // the node read again carries its rows' marks only
            view->accepts = file == mTemplate ? view->accepts : mWritable[file];
            std::sort(refused.begin(), refused.end());
            if (!refused.empty()) {
                mExpected.emplace_back(Path(file), CSaveProblem::Kind::kRefused,
                                       file == mTemplate ? std::vector<int>{} : refused);
                if (file == mTemplate)
                    view->pending.clear();
            }
            view->base = disk;
        }
    }

    std::string check()
    {
        std::ostringstream wrong;
        for (const std::string& library : mLibraries) {
            const std::string image = mRoot.ReadFile(Path(library));
            const std::map<int, std::string> names = FileSlotNames(image);
            for (int p = 0; p < kPrograms; ++p) {
                const auto found = names.find(p);
                const std::string onDisk = found == names.end() ? "" : found->second;
                if (onDisk != mDisk[library][size_t(p)])
                    wrong << library.substr(0, 8) << ":" << p << " holds '" << onDisk << "', not '"
                          << mDisk[library][size_t(p)] << "'; ";
            }
            if (!names.empty() && names.rbegin()->first >= kPrograms)
                wrong << library.substr(0, 8) << " holds a program beyond the ones used; ";
            if (OtherEventBytes(image) != mEvents[library] &&
                !(mEvents[library] == "" && OtherEventBytes(image) == "-") &&
                !(mEvents[library] == "-" && OtherEventBytes(image) == ""))
                wrong << library.substr(0, 8) << " lost or changed events beside its patches; ";
            if (ChunksAround(image) != mAround[library])
                wrong << library.substr(0, 8) << " lost or changed what another program wrote around its patches; ";
        }
        if (RemoteSetName(mRoot.ReadFile(Path(mTemplate))) != mDisk[mTemplate][0])
            wrong << "the template file holds '" << RemoteSetName(mRoot.ReadFile(Path(mTemplate))) << "', not '"
                  << mDisk[mTemplate][0] << "'; ";
        std::set<std::string> files = {mTemplate};
        for (const auto& [file, set] : mMade) {
            files.insert(file);
            if (RemoteSetName(mRoot.ReadFile(Path(file))) != set)
                wrong << file << " does not hold '" << set << "'; ";
        }
        checkListing(mTemplateFolder, files, wrong);
        checkListing(mLibFolder, std::set<std::string>(mLibraries.begin(), mLibraries.end()), wrong);
        for (size_t i = 0; i < mInstances.size(); ++i)
            checkInstance(int(i), wrong);
        return wrong.str();
    }

    // The folder holds the files and, beside them, only what killed
    // processes left: none of a file written in this step.
    void checkListing(const std::string& folder, const std::set<std::string>& expected, std::ostringstream& wrong)
    {
        std::set<std::string> names;
        if (DIR* dir = ::opendir(mRoot.Host(folder).c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                std::string stem;
                pid_t maker = 0;
                if (!Leftover(name, stem, maker)) {
                    names.insert(name);
                    continue;
                }
                if (!mKilled.count(maker))
                    wrong << "a temporary file of a process not killed lies in the folder; ";
                for (const std::string& file : mWritten)
                    if (StemOf(stem, file))
                        wrong << "what a killed save of " << file.substr(0, 8) << " left outlived its next save; ";
            }
            ::closedir(dir);
        }
        if (names != expected)
            wrong << "the folder " << folder.substr(0, 12) << " holds other files; ";
    }

    void checkInstance(int i, std::ostringstream& wrong)
    {
        Instance& instance = *mInstances[size_t(i)];
        for (const std::string& library : mLibraries) {
            View& view = viewOf(i, library);
            CFileNode* node = instance.library(library);
            for (int p = 0; p < kPrograms; ++p)
                if (const std::string name = Instance::Shown(node, p); name != shown(view, p))
                    wrong << "i" << i << " shows '" << name << "' at " << library.substr(0, 8) << ":" << p
                          << ", not '" << shown(view, p) << "'; ";
            if (!node || node->needsSaving() != (!view.pending.empty() || view.marked))
                wrong << "i" << i << " marks " << library.substr(0, 8) << " wrongly; ";
            if (!node || node->acceptsData() != view.accepts)
                wrong << "i" << i << (view.accepts ? " takes no store into " : " takes stores into ")
                      << library.substr(0, 8) << "; ";
        }
        // The template file is loadable; a save target only where a save
        // can replace it, and a new one offered only where one can be made.
        View& view = viewOf(i, mTemplate);
        const std::string key = kTemplates + "/" + mTemplate;
        auto* file = dynamic_cast<CRemoteSetFile*>(instance.entry(RepositoryLists::kRemoteSets, key));
        if (!file || RemoteSetName(file->getRemoteSet()) != shown(view, 0) ||
            file->needsSaving() != !view.pending.empty())
            wrong << "i" << i << " shows or marks the template file wrongly; ";
        if ((instance.remoteSetFile(key) != nullptr) != templateWritable() ||
            (instance.saveTarget(kTemplates + "/ Save as new Template..") != nullptr) != templateWritable())
            wrong << "i" << i << " offers saves that cannot be made, or none where they can; ";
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
        const auto say = [&](const Told& told) {
            const auto& [path, kind, programs] = told;
            wrong << " " << Name(path).substr(0, 12)
                  << (kind == CSaveProblem::Kind::kRefused ? " refused" : " not written") << "(" << programs.size()
                  << ")";
        };
        std::for_each(heard.begin(), heard.end(), say);
        wrong << " where" << (expected.empty() ? " nothing" : "");
        std::for_each(expected.begin(), expected.end(), say);
        wrong << " was expected; ";
        return wrong.str();
    }

public:
    int mActing = -1;

private:
    platform::test::TempRoot mRoot;
    Volume mVolume;
    std::string mLibFolder = "/lib";
    std::string mTemplateFolder = "/t";
    std::vector<std::string> mLibraries;
    std::string mTemplate;
    std::vector<std::string> mFiles; // the libraries, then the template file
    std::map<std::string, std::vector<std::string>> mDisk;
    std::map<std::string, std::string> mMade; // new template files and the set each holds
    std::vector<std::vector<View>> mViews;
    std::vector<std::vector<UndoRecord>> mUndo; // per instance, per library
    std::map<std::string, std::string> mAround; // what another program wrote around each library's patches
    std::map<std::string, std::string> mEvents; // the events beside each library's patches
    std::map<std::string, bool> mWritable;      // the library file's permission now
    std::set<std::string> mLanded;               // every patch that was in a file
    std::set<std::string> mCondemned;            // patches an instance's own act replaced, erased or undid
    // Per instance, the new template files it has yet to make, and whether
    // their failure was told.
    std::vector<std::map<std::string, bool>> mNew;
    std::vector<std::unique_ptr<Instance>> mInstances;
    std::set<std::string> mFaulted;
    std::set<std::string> mWritten; // the files written in this step
    std::set<pid_t> mKilled;         // the processes killed in a save
    std::vector<Told> mExpected;
    int mNames = 0;
};

// The actions from a fresh folder; what went wrong first, or empty.
std::string RunSequence(const Setting& setting, const std::vector<Action>& actions)
{
    platform::log::SetSink(platform::log::Sink::None);
    Sequence sequence(setting);
    for (size_t n = 0; n < actions.size(); ++n) {
        sequence.mActing = actions[n].instance;
        const std::set<std::string> before = sequence.everyName();
        std::string wrong = sequence.run(actions[n]);
        wrong += sequence.checkNothingLost(before);
        if (!wrong.empty())
            return "step " + std::to_string(n) + " (" + Describe(actions[n]) + "): " + wrong;
    }
    return {};
}

// Every sequence; what went wrong first (with its setting), or empty. A
// template folder that takes no new file needs a user the folder's mode
// binds: such sequences are left out for the administrator.
std::string RunSequences()
{
    Setting setting;
    const bool bound = ::geteuid() != 0;
    const std::string wrong = platform::test::FirstFailingSequence<Action>(
        platform::test::EnvironmentNumber("TALVO_SAVE_SEQUENCES", kDefaultSequences),
        uint64_t(platform::test::EnvironmentNumber("TALVO_SAVE_SEED", 1)),
        [&](uint64_t seed) { return Generate(seed, setting); },
        [&](const std::vector<Action>& actions) {
            return setting.volume == Volume::kNoNewFiles && !bound ? std::string() : RunSequence(setting, actions);
        },
        Describe);
    if (wrong.empty())
        return {};
    return std::to_string(setting.instances) + " instances, " + kVolumeNames[int(setting.volume)] + ", " +
           kShapeNames[int(setting.shape)] + ", " + wrong;
}

// The administrator (as which the tests run) passes every folder's mode:
// the sequences then run in one child process as user and group 65534,
// what went wrong brought back through a pipe.
TEST(GeneratedSaves, NoSaveLosesAChangeUntold)
{
    if (::getuid() != 0) {
        const std::string wrong = RunSequences();
        EXPECT_TRUE(wrong.empty()) << wrong;
        return;
    }
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = platform::test::ForkChild([&] {
        ::close(result[0]);
        if (!platform::test::BecomeUser())
            return 3;
        const std::string wrong = RunSequences();
        (void)!::write(result[1], wrong.data(), wrong.size());
        return 0;
    });
    ::close(result[1]);
    const std::string wrong = platform::test::ReadAll(result[0]);
    ::close(result[0]);
    EXPECT_EQ(platform::test::WaitChild(child), 0);
    EXPECT_TRUE(wrong.empty()) << wrong;
}

} // namespace
} // namespace generatedsaves

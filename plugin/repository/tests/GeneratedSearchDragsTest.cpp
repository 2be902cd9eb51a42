// Generated sequences of what a user does with the browser while the
// synthesizer sends patches: patches arriving in a RAM bank of a
// synthesizer named with "/", patches stored into a library and renamed in
// either, searches set and cleared, and rows dragged from the search's
// page, the RAM bank or the library into another library. Names come from a
// few, with "/", letters in either case and one name for several sounds
// (sounds whose bytes sum alike among them).
//
// The rule checked after every step, against a model of every slot: every
// row, path and match names the patch it shows.
// - each drag copies the sound its row played just before;
// - the search's rows are the matching patches, one per sound, in name
//   order, each playing a sound of its row's name;
// - the bank and library rows show the names as the synthesizer holds them.
// A failure names its seed and the shortest sequence found that still
// fails. TALVO_SEARCH_DRAGS_SEQUENCES sets how many sequences run (default
// below; more for a soak outside CI), TALVO_SEARCH_DRAGS_SEED the first seed.
#include "plugin/repository/tests/InstanceFixtures.h"

#include "platform/system/testing/GeneratedSequences.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/util/TextUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace generatedsearchdrags {
namespace {

using namespace repotest;
using namespace RepositoryLists;

constexpr int kDefaultSequences = 40;
constexpr int kSteps = 40;
constexpr int kPrograms = 6;
const std::vector<std::string> kNames = {"Pad/1", "pad", "Bass", "Br/ass", "PAD/2"};
const std::vector<std::string> kTexts = {"", "pad", "a", "/", "s"};
const std::string kDevice = "Talvo ZN (Studio/Live)";
// The banks rows are dragged from, and the library they are dropped into.
enum { kRam, kLibrary, kSearchPage, kSources };
const char* const kSourceNames[kSources] = {"ram", "library", "search"};

struct Step {
    enum Kind { kArrive, kStore, kRename, kSearch, kDrag } kind;
    int source;  // kRename, kDrag: a source bank
    int program; // a slot, or the row dragged
    int name;    // kNames index (kTexts for kSearch)
    int variant; // the sound's variant
};

std::string Describe(const Step& s)
{
    std::ostringstream text;
    switch (s.kind) {
    case Step::kArrive: text << "arrive " << s.program << " '" << kNames[size_t(s.name)] << "' v" << s.variant; break;
    case Step::kStore: text << "store " << s.program << " '" << kNames[size_t(s.name)] << "' v" << s.variant; break;
    case Step::kRename:
        text << "rename " << kSourceNames[s.source] << ":" << s.program << " '" << kNames[size_t(s.name)] << "'";
        break;
    case Step::kSearch: text << "search '" << kTexts[size_t(s.name)] << "'"; break;
    case Step::kDrag: text << "drag " << kSourceNames[s.source] << ":" << s.program; break;
    }
    return text.str();
}

std::vector<Step> Generate(uint64_t seed)
{
    platform::test::SeededRandom random(seed);
    return platform::test::SeededRandom::Steps<Step>(kSteps, [&] {
        Step s{};
        s.kind = Step::Kind(random.weighted({5, 3, 3, 2, 6}));
        s.source = s.kind == Step::kRename ? random.below(2) : random.below(kSources);
        s.program = random.below(kPrograms);
        s.name = random.below(int(s.kind == Step::kSearch ? kTexts.size() : kNames.size()));
        s.variant = random.below(3);
        return s;
    });
}

std::string NameOf(const Bytes& dump) { return std::string(dump.begin() + 249, dump.begin() + 259).c_str(); }

// A dump of the name; the variant changes its sound, in two bytes whose sum
// stays and in the second half.
Bytes Patch(const std::string& name, int variant, int program)
{
    Bytes dump = MakeDump(kLongDumpLength, name, 12, 1, program);
    dump[40] = static_cast<unsigned char>(10 + variant);
    dump[41] = static_cast<unsigned char>(20 - variant);
    dump[300] = static_cast<unsigned char>(variant % 2);
    CMidiMessage::recalcChecksum(dump.data(), dump.size());
    return dump;
}

class Sequence {
public:
    Sequence()
    {
        mRoot.WriteFile("/lib/lib.mid", LibraryImage({}));
        mRoot.WriteFile("/lib/drop.mid", LibraryImage({}));
        EXPECT_TRUE(mRepository.addLocation(kDevice, "talvo://ZN01/1/0", 0));
        EXPECT_TRUE(mRepository.addLocation("Lib", "file:///lib", kForkLibraries));
        mReferences[kRam] = watch(bankPath(kRam), mClients[kRam]);
        mReferences[kLibrary] = watch(bankPath(kLibrary), mClients[kLibrary]);
        mDropReference = watch("Lib/drop.mid", mDropClient);
    }

    std::string run(const Step& s)
    {
        switch (s.kind) {
        case Step::kArrive: {
            const Bytes dump = Patch(kNames[size_t(s.name)], s.variant, s.program);
            mRepository.SendMidiEvent(dump.data(), dump.size(), 0, 0);
            mModel[kRam][s.program] = dump;
            break;
        }
        case Step::kStore: {
            const Bytes dump = Patch(kNames[size_t(s.name)], s.variant, s.program);
            mRepository.bankWatchReceivePatch(mReferences[kLibrary], s.program, dump.data(), dump.size());
            mModel[kLibrary][s.program] = dump;
            break;
        }
        case Step::kRename: {
            auto slot = mModel[s.source].find(s.program);
            if (slot == mModel[s.source].end())
                break; // nothing to rename
            mRepository.bankWatchRenamePatch(mReferences[s.source], s.program, kNames[size_t(s.name)]);
            EXPECT_TRUE(CMidiMessage::changeName(slot->second.data(), slot->second.size(), kNames[size_t(s.name)].c_str()));
            break;
        }
        case Step::kSearch:
            search(kTexts[size_t(s.name)]);
            break;
        case Step::kDrag:
            if (std::string wrong = drag(s.source, s.program); !wrong.empty())
                return wrong;
            break;
        }
        return check();
    }

private:
    std::string bankPath(int source)
    {
        if (source == kRam)
            return CRepositoryNode::MakeKeyName(kDevice) + "/RAM A";
        if (source == kLibrary)
            return "Lib/lib.mid";
        return mRepository.getSearchDescription();
    }
    int indexOf(const std::string& path) { return IndexOfPath(mRepository, kBanks, path); }
    int watch(const std::string& path, RecordingClient& client)
    {
        return mRepository.createBankWatchReference(kBanks, indexOf(path), &client);
    }
    // The browser shows the search's first page once a search is set.
    void search(const std::string& text)
    {
        mRepository.updateSearch(text, 0, "");
        mText = text;
        if (text.empty())
            return;
        if (mReferences[kSearchPage] < 0)
            mReferences[kSearchPage] = watch(bankPath(kSearchPage), mClients[kSearchPage]);
        else
            mRepository.changeBankReference(mReferences[kSearchPage], indexOf(bankPath(kSearchPage)));
    }
    Bytes playedBy(int source, int row) { return PlayedBy(mRepository, mReferences[source], row); }
    bool shown(int source) const { return mReferences[source] >= 0 && (source != kSearchPage || !mText.empty()); }

    // The patch table's drag: the row, the shown bank's path, "/", the
    // three-digit row and its name as the row shows it; dropped into the
    // next slot of the other library.
    std::string drag(int source, int row)
    {
        if (!shown(source) || !mRepository.bankWatchIsEntryInitialized(mReferences[source], row) ||
            mClients[source].names[row].empty())
            return {};
        const Bytes played = playedBy(source, row);
        char number[8];
        std::snprintf(number, sizeof number, "%03d ", row);
        const int slot = mNextDrop++ % 128;
        mRepository.bankWatchCopyPatchFromPath(mDropReference, slot,
                                               bankPath(source) + "/" + number + mClients[source].names[row]);
        const Bytes copied = LibrarySlot(mRepository, "/lib/drop.mid", slot);
        if (played.empty() || Sound(copied) != Sound(played))
            return "the drop holds '" + (copied.empty() ? std::string("nothing") : NameOf(copied)) +
                   "', not the sound '" + (played.empty() ? std::string() : NameOf(played)) + "' row " +
                   std::to_string(row) + " played";
        mModel[kSources][slot] = played;
        return {};
    }
    std::string check()
    {
        std::ostringstream wrong;
        for (int source : {int(kRam), int(kLibrary)})
            for (const auto& [program, dump] : mModel[source])
                if (mClients[source].names[program] != NameOf(dump))
                    wrong << kSourceNames[source] << " row " << program << " shows '" << mClients[source].names[program]
                          << "', not '" << NameOf(dump) << "'; ";
        if (!mText.empty())
            checkSearch(wrong);
        return wrong.str();
    }

    // One row per matching sound, in name order, each playing a sound of
    // its name; the rest of the page empty.
    void checkSearch(std::ostringstream& wrong)
    {
        std::set<Bytes> expected;
        for (const auto& slots : mModel)
            for (const auto& [program, dump] : slots)
                if (findNoCase(NameOf(dump).c_str(), mText.c_str()) >= 0)
                    expected.insert(Sound(dump));
        std::set<Bytes> shownSounds;
        std::string previous;
        for (int row = 0; row < 128; ++row) {
            const std::string& name = mClients[kSearchPage].names[row];
            const bool due = row < int(expected.size());
            if (name.empty() != !due) {
                wrong << "search row " << row << " shows '" << name << "' among " << expected.size() << " matches; ";
                continue;
            }
            if (!due)
                continue;
            const Bytes played = playedBy(kSearchPage, row);
            if (played.empty() || NameOf(played) != name)
                wrong << "search row " << row << " shows '" << name << "' but plays '"
                      << (played.empty() ? std::string() : NameOf(played)) << "'; ";
            else if (!expected.count(Sound(played)) || !shownSounds.insert(Sound(played)).second)
                wrong << "search row " << row << " plays a sound no other row may: not one match per sound; ";
            if (name < previous)
                wrong << "search row " << row << " '" << name << "' comes after '" << previous << "'; ";
            previous = name;
        }
    }

    platform::test::TempRoot mRoot;
    CSharedRepository mShared;
    CRepository mRepository{mShared};
    RecordingClient mClients[kSources];
    RecordingClient mDropClient;
    int mReferences[kSources] = {-1, -1, -1};
    int mDropReference = -1;
    std::string mText;
    // The dumps of every slot: the RAM bank, the library, the search (never
    // used), the drop library.
    std::map<int, Bytes> mModel[kSources + 1];
    int mNextDrop = 0;
};

TEST(GeneratedSearchDrags, EveryRowPathAndMatchNamesThePatchItShows)
{
    const std::string wrong = platform::test::FirstFailingRun<Sequence, Step>(
        platform::test::SequenceRange::FromEnvironment("SEARCH_DRAGS", kDefaultSequences), Generate, Describe);
    EXPECT_TRUE(wrong.empty()) << wrong;
}

} // namespace
} // namespace generatedsearchdrags

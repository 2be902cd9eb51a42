// Single patch slots: storing, naming, list membership, search, sending,
// checks, and the proxies and clusters that show patches held elsewhere.
#include "device/sysex/SingleDumpFormat.h"
#include "platform/system/Log.h"
#include "plugin/repository/PatchLevelUpdate.h"
#include "plugin/repository/tests/RepositoryFixtures.h"
#include "plugin/repository/RepositoryListHolder.h"
#include "plugin/repository/RepositoryPatchCluster.h"
#include "plugin/repository/SinglePatchProxy.h"

#include <gtest/gtest.h>

using namespace repotest;
using namespace RepositoryLists;

namespace {

// One slot in a bank in a location, at bank 3 and program 5 unless a test says otherwise. The bank
// and patch pointers lead into the tree under `location`, and `search` is declared first so that
// it outlives that tree.
struct Slot {
    RecordingSearch search;
    TestLocation location{"Loc", &search};
    TestBank* bank;
    CSinglePatchNode* patch;
    explicit Slot(bool accepts = true, bool device = true, int bankNum = 3, int program = 5)
    {
        bank = new TestBank("Bank", bankNum, accepts, device);
        EXPECT_TRUE(location.addChild(bank));
        patch = bank->addSlot(program);
    }
    // The cable tells where a dump comes from: 0 is the synthesizer, 2 the user.
    void store(const Bytes& dump, int cable = 0) { patch->SendMidiEvent(dump.data(), dump.size(), 0, cable); }
};

// A search with its filter already set, handed to performSearch directly and separate from the one
// inside Slot. Category 0 means that no category is asked for.
struct Search : RecordingSearch {
    Search(const std::string& text, int category)
    {
        mSearchText = text;
        mSearchCategory = category;
    }
};

} // namespace

TEST(SinglePatch, StoringTheSameBytesTwiceIsSilent)
{
    Slot slot;
    const Bytes dump = MakeDump(kLongDumpLength, "Twice", 12, 3, 5);
    slot.store(dump);
    const size_t calls = slot.search.calls.size();
    // The first store must have reached the search, or the equal counts at the end would prove
    // nothing.
    ASSERT_GT(calls, 0u);
    // The stored bytes are sent rather than the dump, as a slot may alter what it takes in. They
    // are copied so that the source is not the slot's own buffer.
    Bytes stored(slot.patch->getMemory(), slot.patch->getMemory() + slot.patch->getSize());
    slot.patch->SendMidiEvent(stored.data(), stored.size(), 0, 0);
    EXPECT_EQ(slot.search.calls.size(), calls);
}

TEST(SinglePatch, TransmissionMarkFollowsCableUpgradeAndHash)
{
    // The mark means that the synthesizer does not hold this content yet. A dump that came from it
    // needs no mark unless the slot changed it on the way in.
    struct Case {
        int level;
        int cable;
        bool accepts;
        bool marked;
    };
    const Case cases[] = {
        {12, 2, true, true},   // from the user
        {12, 0, true, false},  // from the synthesizer
        {3, 0, true, true},    // raised to a new level
        {3, 0, false, false},  // a read-only bank keeps old dumps as they are
    };
    for (const Case& c : cases) {
        // A fresh slot for each case, since a store is judged against what the slot already holds.
        Slot slot(c.accepts);
        slot.store(MakeDump(kLongDumpLength, "Mark", c.level, 3, 5), c.cable);
        EXPECT_EQ(slot.patch->needSyncToDevice(), c.marked) << c.level << " " << c.cable;
        EXPECT_TRUE(slot.patch->isInitialized());
    }
}

TEST(SinglePatch, OldShortDumpBecomesALongLevelNineDump)
{
    Slot slot(true, true, 3, 5);
    // A short level 3 dump has to be widened as well as raised: the level byte at index 9 becomes
    // 9 and the end-of-SysEx byte moves to index 523.
    slot.store(MakeDump(kShortDumpLength, "Old", 3, 3, 5));
    ASSERT_EQ(slot.patch->getSize(), kLongDumpLength);
    const unsigned char* d = slot.patch->getMemory();
    EXPECT_EQ(d[9], 9);
    EXPECT_EQ(d[523], 0xF7);
    Bytes copy(d, d + kLongDumpLength);
    const Bytes fresh = [&] {
        Bytes b = copy;
        CMidiMessage::recalcChecksum(b.data(), b.size());
        return b;
    }();
    // Working out the checksums again changes nothing, so the conversion left them correct.
    EXPECT_EQ(copy, fresh);
    // The dump came in on cable 0, but its content is no longer what the synthesizer sent, so it
    // has to go back.
    EXPECT_TRUE(slot.patch->needSyncToDevice());
}

// A name is kept as the synthesizer holds it, "/" too: the stored copy is
// the dump sent (its CRC the synthesizer's); only the key, a level of a
// path, shows the "/" as a backslash.
TEST(SinglePatch, SlashInNameIsKeptAndKeyCarriesTheProgram)
{
    Slot slot(true, false, 3, 5);
    // Addressed to program 9 on purpose, while the slot is program 5.
    const Bytes dump = MakeDump(kLongDumpLength, "Bass/Lead", 12, 3, 9);
    slot.store(dump);
    EXPECT_EQ(slot.patch->getName(), "Bass/Lead");
    EXPECT_EQ(slot.patch->getKeyName(), "005 Bass\\Lead");
    // The name field starts at index 249, so the fifth character of "Bass/Lead" is at 253.
    EXPECT_EQ(slot.patch->getMemory()[253], '/');
    // The CRCs agree although the program went from 9 to 5, so the address takes no part in them.
    EXPECT_EQ(talvo::sysex::dump::DumpCrc(slot.patch->getMemory()), talvo::sysex::dump::DumpCrc(dump.data()));
    // The slot re-addresses the dump to its own program.
    EXPECT_EQ(slot.patch->getLocation(), 5);
    EXPECT_EQ(slot.bank->getChildWithKey("005 Bass\\Lead"), slot.patch);
}

TEST(SinglePatch, DumpsTooShortForANameAreRefused)
{
    Slot slot;
    // 100 bytes end well before the name field at index 249. The slot stays empty and the search
    // hears nothing.
    const Bytes tiny(100, 0x10);
    slot.store(tiny);
    EXPECT_FALSE(slot.patch->hasData());
    EXPECT_TRUE(slot.search.calls.empty());
}

TEST(SinglePatch, SearchMatchesNameWithoutCaseOrEitherCategory)
{
    struct Case {
        const char* text;
        int category;
        bool match;
    };
    // The text may stand anywhere in the name, and when both a text and a category are given, both
    // must match: "lead" with category 7 fails.
    const Case cases[] = {
        {"lead", 0, true}, {"LEA", 0, true}, {"pad", 0, false}, {"", 3, true},
        {"", 4, true},     {"", 7, false},   {"lead", 7, false},
    };
    for (const Case& c : cases) {
        Search search(c.text, c.category);
        // Declared after the search, so the slot, which keeps a membership in it, is destroyed
        // first.
        Slot slot;
        Bytes dump = MakeDump(kLongDumpLength, "Big LEAD", 12, 3, 5);
        // A patch carries two categories, at bytes 260 and 261. With 4 and 3 there, a search for
        // either one matches and a search for 7 does not.
        dump[260] = 4;
        dump[261] = 3;
        slot.store(dump);
        slot.patch->performSearch(&search);
        EXPECT_EQ(search.calls.size(), c.match ? 1u : 0u) << c.text << " " << c.category;
        if (c.match) {
            EXPECT_EQ(search.calls[0], "ins 5 0 005 Big LEAD");
        }
    }
}

TEST(SinglePatch, EmptyFilterDropsEveryMembershipAndEntry)
{
    Search search("key", 0);
    Slot slot;
    slot.store(MakeDump(kLongDumpLength, "Keys", 12, 3, 5));
    slot.patch->performSearch(&search);
    // New content is tested again against the same search.
    slot.store(MakeDump(kLongDumpLength, "Keys 2", 12, 3, 5));
    // The removal still names the old key, so the slot must leave the search before its name
    // changes and join again afterwards.
    EXPECT_EQ(search.calls, (std::vector<std::string>{"ins 5 0 005 Keys", "rem 5 0 005 Keys", "ins 5 0 005 Keys 2"}));
    // With category 0 and no text left, the filter is empty. An empty filter matches nothing
    // rather than everything, so running it takes the patch out.
    search.mSearchText.clear();
    slot.patch->performSearch(&search);
    EXPECT_EQ(search.calls.back(), "rem 5 0 005 Keys 2");
    EXPECT_TRUE(slot.patch->getSearchMemberships().empty());
}

TEST(SinglePatch, EmptyingASlotLeavesTheSearch)
{
    Search search("keys", 0);
    Slot slot;
    slot.store(MakeDump(kLongDumpLength, "Keys", 12, 3, 5));
    slot.patch->performSearch(&search);
    slot.patch->UnInitialize();
    // The entry is removed under its full key, so the search has to be told before the name is
    // cleared. An empty slot's name is then a single blank.
    EXPECT_EQ(search.calls.back(), "rem 5 0 005 Keys");
    EXPECT_TRUE(slot.patch->getSearchMemberships().empty());
    EXPECT_FALSE(slot.patch->isInitialized());
    EXPECT_EQ(slot.patch->getName(), " ");
}

TEST(SinglePatch, ProgramChangeForTheEditBufferSendsThreeShortMessages)
{
    Slot slot(true, true, 3, 5);
    slot.store(MakeDump(kLongDumpLength, "PC", 12, 3, 5));
    RecordingQueue target;
    slot.patch->sendToTargetQueue(&target, 0, 2, 2, true, true, true);
    // Bank select high (controller 0), bank select low (controller 32) and program change, with
    // channel nibble 2. Banks count from 0 on the wire: bank 3 is sent as 2, while program 5 stays
    // 5.
    EXPECT_EQ(target.messages, (std::vector<Bytes>{{0xB2, 0x00, 0x00}, {0xB2, 0x20, 0x02}, {0xC2, 0x05}}));
}

TEST(SinglePatch, DumpToATargetIsReaddressedWithItsDisplayHint)
{
    struct Case {
        bool device;
        int bank;
        Bytes hint;
    };
    // A slot of the synthesizer sent to bank 0 carries its origin, bank 3 and program 5, from byte
    // 10 on. A slot from elsewhere, or a target bank other than 0, gets a blank there.
    const Case cases[] = {{true, 0, {0x00, 0x03, 0x05}}, {false, 0, {0x20}}, {true, 2, {0x20}}};
    for (const Case& c : cases) {
        Slot slot(true, c.device, 3, 5);
        slot.store(MakeDump(kLongDumpLength, "Send", 12, 3, 5));
        RecordingQueue target;
        slot.patch->sendToTargetQueue(&target, c.bank, 1, 2, true, false, true);
        ASSERT_EQ(target.messages.size(), 1u);
        const Bytes& sent = target.messages[0];
        // Bytes 7 and 8 hold the target's address in place of the slot's own bank 3 and program 5.
        EXPECT_EQ(sent[7], c.bank);
        EXPECT_EQ(sent[8], 1);
        EXPECT_EQ(Bytes(sent.begin() + 10, sent.begin() + 10 + static_cast<long>(c.hint.size())), c.hint);
        EXPECT_EQ(target.times[0], -1);
    }
}

TEST(SinglePatch, EmptySlotSendsNothing)
{
    Slot slot;
    RecordingQueue target;
    // Neither the dump nor, in the second call, the program change may go out for a slot without
    // data.
    slot.patch->sendToTargetQueue(&target, 1, 1, 2, false, false, false);
    slot.patch->sendToTargetQueue(&target, 0, 1, 2, false, true, false);
    EXPECT_TRUE(target.messages.empty());
}

TEST(SinglePatch, CRCMismatchMarksTheSlotUnknown)
{
    Slot slot;
    slot.store(MakeDump(kLongDumpLength, "Crc", 12, 3, 5));
    const unsigned char* d = slot.patch->getMemory();
    // The CRC worked out independently of the slot: the sum of bytes 13 to 521 without byte 265,
    // modulo 16384.
    int sum = 0;
    for (int i = 13; i <= 521; ++i)
        sum += d[i];
    const int crc = (sum - d[265]) % 16384;
    EXPECT_TRUE(slot.patch->checkAgainstCRC(crc));
    // Set up before the failing check so that it catches the message that check logs.
    platform::log::Capture capture;
    // A mismatch does more than return false: the slot counts as uninitialized from then on, and
    // the log names the patch.
    EXPECT_FALSE(slot.patch->checkAgainstCRC(crc + 1));
    EXPECT_FALSE(slot.patch->isInitialized());
    EXPECT_TRUE(capture.Contains("patch 'Crc'"));
}

TEST(SinglePatch, PlaceholderIsNotSent)
{
    Slot slot(true, true, 3, 7);
    slot.patch->doInitialize();
    EXPECT_EQ(slot.patch->getName(), "!NOTSYNCED");
    EXPECT_FALSE(slot.patch->needSyncToDevice());
    EXPECT_EQ(slot.patch->getMemory()[7], 3);
    EXPECT_EQ(slot.patch->getLocation(), 7);
}

TEST(SinglePatch, RenameOnlyInABankThatAcceptsData)
{
    for (bool accepts : {true, false}) {
        Slot slot(accepts);
        slot.store(MakeDump(kLongDumpLength, "Before", 12, 3, 5));
        // Cleared first, so that a mark found afterwards can come only from the rename.
        slot.patch->setNeedSyncToDevice(false);
        slot.patch->rename("Af/ter"); // the name field is padded with blanks
        // "Af/ter" has six characters and the field ten, hence four blanks. A bank that does not
        // accept data ignores the rename altogether.
        EXPECT_EQ(slot.patch->getName(), accepts ? "Af/ter    " : "Before");
        EXPECT_EQ(slot.patch->needSyncToDevice(), accepts);
        // The bank must find the slot under its new key, with the "/" shown as a backslash and the
        // padding kept.
        EXPECT_NE(slot.bank->getChildWithKey(accepts ? "005 Af\\ter    " : "005 Before"), nullptr);
        // The checksums are the renamed dump's.
        Bytes renamed(slot.patch->getMemory(), slot.patch->getMemory() + slot.patch->getSize());
        Bytes fresh = renamed;
        CMidiMessage::recalcChecksum(fresh.data(), fresh.size());
        EXPECT_EQ(renamed, fresh);
    }
}

TEST(PatchProxy, SharesTheDumpWithoutOwningIt)
{
    Slot slot;
    slot.store(MakeDump(kLongDumpLength, "Shared", 12, 3, 5));
    {
        // Lives in an inner block so that it is destroyed before the slot is read again; the dump
        // must survive that.
        CSinglePatchProxy proxy(slot.patch);
        EXPECT_EQ(proxy.getMemory(), slot.patch->getMemory());
        EXPECT_EQ(proxy.getName(), "Shared");
        EXPECT_EQ(proxy.getKeyIndex(), 5);
        EXPECT_TRUE(proxy.isInitialized());
        EXPECT_FALSE(proxy.acceptsData());
        // A proxy takes no data: the call, null pointer included, leaves the shared dump in place.
        proxy.SendMidiEvent(nullptr, 0, 0, 0);
        EXPECT_EQ(proxy.getMemory(), slot.patch->getMemory());
    }
    EXPECT_EQ(slot.patch->getName(), "Shared");
    // A proxy for no patch answers with size 0 and an empty name.
    CSinglePatchProxy empty(nullptr);
    EXPECT_EQ(empty.getSize(), 0);
    EXPECT_EQ(empty.getName(), "");
}

namespace {
// Supplies just the path that a cluster reports as its own key path; it has no entries to page
// through.
struct Holder : CRepositoryListHolder {
    CRepositoryNode* getListEntry(int) const override { return nullptr; }
    std::string getClusterPath(const CRepositoryPatchCluster*) const override { return "Search Results/00000/x"; }
};
} // namespace

TEST(PatchCluster, GroupsIdenticalPatchesOnly)
{
    // `a` and `b` get the same dump in different banks and must still count as identical; `c`
    // differs in its name.
    Slot a(true, true, 3, 5);
    Slot b(true, false, 4, 5);
    Slot c(true, false, 4, 6);
    const Bytes dump = MakeDump(kLongDumpLength, "Same", 12, 3, 5);
    a.store(dump);
    b.store(dump);
    c.store(MakeDump(kLongDumpLength, "Other", 12, 3, 5));
    Holder holder;
    CRepositoryPatchCluster cluster(a.patch, &holder);
    EXPECT_TRUE(cluster.addIfIdentical(b.patch));
    platform::log::Capture capture;
    EXPECT_FALSE(cluster.addIfIdentical(c.patch));
    EXPECT_TRUE(capture.Contains("patch is different here:"));
    // The location and bank names and the program are the same in both slots, so the two members
    // have equal paths.
    EXPECT_EQ(cluster.getMemberPaths(), "Loc/Bank/005 Same\rLoc/Bank/005 Same");
    EXPECT_EQ(cluster.getKeyPath(), "Search Results/00000/x");
    EXPECT_TRUE(cluster.containsPatch(b.patch));
    // The result tells whether the cluster is now empty: false while `b` remains, true once `b`
    // leaves too. In between, the cluster shows the dump of `b`, as the patch it was made from has
    // gone.
    EXPECT_FALSE(cluster.RemoveFromCluster(a.patch));
    EXPECT_EQ(cluster.getMemory(), b.patch->getMemory());
    EXPECT_TRUE(cluster.RemoveFromCluster(b.patch));
}

TEST(SinglePatch, ShortDumpsOfLevelsNineToElevenAreWidenedInAWritableSlot)
{
    for (int level : {9, 10, 11}) {
        Slot slot;
        const Bytes dump = MakeDump(kShortDumpLength, "Widened", level, 3, 5);
        slot.store(dump);
        ASSERT_EQ(slot.patch->getSize(), kLongDumpLength) << level;
        Bytes widened(dump);
        // The return value reports a raised level, not a changed dump: these short dumps are
        // widened in place even though it is false.
        EXPECT_FALSE(DoPatchUpdateInMemory(widened)); // level 9 and above: not raised
        // The slot also re-addresses what it stores to its own program, so the expected bytes need
        // the same step.
        EXPECT_TRUE(CMidiMessage::changeLocation(widened.data(), widened.size(), 5));
        EXPECT_EQ(Bytes(slot.patch->getMemory(), slot.patch->getMemory() + slot.patch->getSize()), widened) << level;
        EXPECT_EQ(slot.patch->getName(), "Widened") << level;
        const uint32_t hash = slot.patch->getHash();
        // Working out the hash again gives the same value, so the stored one already belongs to
        // the widened bytes, not to the short dump that came in.
        slot.patch->calcHash();
        EXPECT_EQ(slot.patch->getHash(), hash) << level;
    }
}

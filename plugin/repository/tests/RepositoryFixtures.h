/*
 * Builds patch dumps and library images for the repository tests, and records what the repository
 * code calls back. MakeDump feeds LibraryImage, whose string can be written to disk as a library
 * file or sent on as bytes. The recording classes turn callbacks into short strings or copied
 * bytes, so a test compares whole vectors and checks the order of calls as well as their content.
 * The list helpers query a repository through EXPECT, so a failed query marks the test as failed
 * but lets it run on.
 */
#pragma once
// Small stand-ins for the repository tests: a location, a bank, a search
// interface and a list subscriber that record what they hear, a MIDI sink,
// and single dumps of either length.
#include "plugin/libraryfiles/testing/LibraryImageBuilder.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/repository/PatchTemplates.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/RepositoryListNotificationListener.h"
#include "plugin/repository/RepositoryLocation.h"
#include "plugin/repository/RepositorySearchInterface.h"
#include "plugin/repository/SinglePatchNode.h"

#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace repotest {

using Bytes = std::vector<unsigned char>;

// A single dump with the name, level, bank and program given.
inline Bytes MakeDump(int length, const std::string& name, int level = 12, int bank = 1, int program = 0)
{
    // Both lengths start from the long template; a short dump is its beginning, and cutting it
    // loses the closing F7, which is therefore put back. The length must reach past byte 258,
    // where the name field ends.
    Bytes dump(kInitPatchTemplate, kInitPatchTemplate + kLongDumpLength);
    dump.resize(static_cast<size_t>(length));
    dump.back() = 0xF7;
    dump[7] = static_cast<unsigned char>(bank);
    dump[8] = static_cast<unsigned char>(program);
    dump[9] = static_cast<unsigned char>(level);
    // The name field is ten bytes from 249. It is cleared first so that nothing of the template's
    // name shows behind a shorter one: "Old" leaves seven zeros. Longer names are cut to ten.
    std::memset(dump.data() + 249, 0, 10);
    std::memcpy(dump.data() + 249, name.data(), std::min<size_t>(name.size(), 10));
    // Must come last, since the checksum covers the bytes set above.
    CMidiMessage::recalcChecksum(dump.data(), dump.size());
    return dump;
}

// Gives the form the tests compare with, such as "ins 1 0 004 P4": action, list, index, key name.
// A null node prints as "-".
inline std::string Str(const char* prefix, int list, int index, const CRepositoryNode* node)
{
    return std::string(prefix) + " " + std::to_string(list) + " " + std::to_string(index) + " " +
           (node ? node->getKeyName() : std::string("-"));
}

// Remembers the node it was connected to and counts disconnects. Patches are refused both ways, so
// nothing is moved through this view.
class RecordingView : public CRepositoryLocationViewBase {
public:
    using CRepositoryLocationViewBase::CRepositoryLocationViewBase;
    void Connect(CRepositoryNode* node) override { shown = node; }
    void Disconnect() override { ++disconnects; }
    CRepositoryNode* getShownNode() const override { return shown; }
    int getSliceSize() override { return 128; }
    bool SendPatch(int, int, int, CMidiQueue*) override { return false; }
    bool ReceivePatch(int, const unsigned char*, unsigned long) override { return false; }
    void updateEntries(CRepositoryBankWatchClient*) override {}
    int disconnects = 0;
    CRepositoryNode* shown = nullptr;
};

class TestLocation : public CRepositoryLocation {
public:
    explicit TestLocation(const std::string& name, CRepositorySearchInterface* search = nullptr)
        : CRepositoryLocation(name)
    {
        setSearchInterface(search);
    }
    // Tear-down runs here, while this class's overrides can still be called; in the base
    // destructor virtual calls would no longer reach them. A node destroyed with children left
    // logs an error.
    ~TestLocation() override { prepareDestruction(); }
    // The new view is handed to the caller, which has to see to its deletion.
    CRepositoryLocationViewBase* createRepositoryViewObject(int list, int entry, CRepositoryBankWatchClient* client) override
    {
        return new RecordingView(list, entry, client);
    }
    void updateViewObject(CRepositoryLocationViewBase*, int, int) override {}
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long, int cable) override
    {
        // The bytes are copied, so a test can look at them after the sender's buffer is gone.
        // received and cables grow together: the same index means the same event.
        received.emplace_back(bytes, bytes + length);
        cables.push_back(cable);
    }
    // Returns the running count, so the first call gives 1.
    int explore() override { return ++explored; }
    std::vector<Bytes> received;
    std::vector<int> cables;
    int explored = 0;
};

class TestBank : public CExplorableRepositoryNodeWithMidiQueue {
public:
    TestBank(const std::string& name, int bank, bool accepts, bool device = false)
        : CExplorableRepositoryNodeWithMidiQueue(name), mBank(bank), mDevice(device)
    {
        // Decides whether the bank's slots become save targets, so it has to be set before slots
        // are added.
        mAcceptsData = accepts;
    }
    ~TestBank() override { prepareDestruction(); }
    int getBankNum() const override { return mBank; }
    bool isDeviceBank() const override { return mDevice; }
    // Raises the flag only; nothing is written.
    void setNeedSaving() override { mNeedsSaving = true; }
    void SendMidiEvent(const unsigned char*, unsigned long, long, int) override {}

    // The key is set before addChild because children are filed by key, and a key already taken is
    // refused. Using a program twice in one bank therefore fails the test.
    CSinglePatchNode* addSlot(int program)
    {
        auto* slot = new CSinglePatchNode;
        slot->setKey(program);
        EXPECT_TRUE(addChild(slot));
        return slot;
    }
    // Call this once the bank has a parent: an insertion made without one is not passed on to
    // anybody. A bank that refuses data enters kBanks only.
    void enterBankLists()
    {
        insertIntoList(RepositoryLists::kBanks, RepositoryLists::kActionBank);
        if (mAcceptsData)
            insertIntoList(RepositoryLists::kBanksAccepting, RepositoryLists::kActionBank);
    }

private:
    int mBank;
    bool mDevice;
};

// Hears the calls that leave the top of a tree, so the index is the position in the whole list and
// not among siblings. The parent and action arguments are dropped.
class RecordingSearch : public CRepositorySearchInterface {
public:
    void resetRequestClockIfOut() override {}
    void insertIntoListOutCall(int list, CRepositoryNode*, CRepositoryNode* node, int index, int) override
    {
        calls.push_back(Str("ins", list, index, node));
    }
    void updateInListOutCall(int list, CRepositoryNode*, CRepositoryNode* node, int index, int) override
    {
        calls.push_back(Str("upd", list, index, node));
    }
    void removeFromListOutCall(int list, CRepositoryNode*, CRepositoryNode* node, int index) override
    {
        calls.push_back(Str("rem", list, index, node));
    }
    std::vector<std::string> calls;
};

// entry and action calls go into events in the order they arrive. listChanged is only counted, so
// it never disturbs a comparison of events.
class RecordingListener : public CRepositoryListNotificationListener {
public:
    void listChanged() override { ++changes; }
    void listAction(int action, int list, int value, void*) override
    {
        events.push_back("act " + std::to_string(action) + " " + std::to_string(list) + " " + std::to_string(value));
    }
    void entryInserted(int list, CRepositoryNode* node, int index, int) override { events.push_back(Str("ins", list, index, node)); }
    void entryUpdated(int list, CRepositoryNode* node, int index, int) override { events.push_back(Str("upd", list, index, node)); }
    void entryRemoved(int list, CRepositoryNode* node, int index) override { events.push_back(Str("rem", list, index, node)); }
    std::vector<std::string> events;
    int changes = 0;
};

// A patch library file holding the dumps, in order.
inline std::string LibraryImage(const std::vector<Bytes>& dumps)
{
    talvo::test::TrackBuilder track;
    for (const Bytes& dump : dumps)
        track.SysEx(talvo::test::Bytes(dump.begin(), dump.end()));
    track.EndOfTrack();
    talvo::test::SmfBuilder smf;
    // Image is bound by reference to a result of smf, so the return copies the bytes while smf
    // still exists.
    const talvo::test::Bytes& image = smf.Header(0, 1).Track(track).Image();
    return std::string(image.begin(), image.end());
}

// A library of 128 patches (prefix and program, each on its program), then
// "Extra1", "Extra2", ... addressed to the programs given: patches beyond
// the slots.
inline std::string LibraryBeyondItsSlots(const std::string& prefix, const std::vector<int>& extras)
{
    // With extras {5} this makes 129 dumps, the last named "Extra1" and addressed to program 5,
    // which is already taken. Prefixes of up to seven characters keep the full number within the
    // ten-byte name.
    std::vector<Bytes> dumps;
    for (int p = 0; p < 128; ++p)
        dumps.push_back(MakeDump(kLongDumpLength, prefix + std::to_string(p), 12, 1, p));
    for (size_t i = 0; i < extras.size(); ++i)
        dumps.push_back(MakeDump(kLongDumpLength, "Extra" + std::to_string(i + 1), 12, 1, extras[i]));
    return LibraryImage(dumps);
}

// The names of a repository list's entries, in order.
inline std::vector<std::string> ListEntryNames(CRepository& repository, int list)
{
    std::vector<std::string> out;
    int size = 0;
    uint64_t counter = 0;
    // The size is read once before the loop, so the list must not change meanwhile. The counter is
    // needed only for the call.
    EXPECT_TRUE(repository.getRepListSize(list, size, counter));
    for (int i = 0; i < size; ++i) {
        _RepositoryNodeDescr descr;
        EXPECT_TRUE(repository.getRepListEntry(list, 0, i, descr));
        out.push_back(descr.name);
    }
    return out;
}

// The global index of a key path in a repository list (-1: none).
inline int IndexOfPath(CRepository& repository, int list, const std::string& path)
{
    // Finding no entry still counts as a successful query: the call returns true and the index is
    // -1.
    int index = -1;
    EXPECT_TRUE(repository.getRepListIndexOfPath(list, 0, path, index));
    return index;
}

// A bank-watch client that keeps the latest name of every program.
class RecordingClient : public CRepositoryBankWatchClient {
public:
    void entryChanged(int program, const char* name) override
    {
        // Programs outside 0 to 127 have no place in names, but the call is still counted.
        if (program >= 0 && program < 128)
            names[program] = name;
        ++calls;
    }
    std::string names[128];
    int calls = 0;
};

// The three vectors grow together, so one index gives the bytes, time and cable of one event.
class RecordingQueue : public CMidiQueue {
public:
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override
    {
        messages.emplace_back(bytes, bytes + length);
        times.push_back(time);
        cables.push_back(cable);
    }
    std::vector<Bytes> messages;
    std::vector<long> times;
    std::vector<int> cables;
};

} // namespace repotest

#pragma once
// Plug-in instances as hosts hold them, for the save tests: each with its
// own repository and its own shared repository (as two hosts, two
// processes, have), over one library folder on disk, storing through the
// browser's bank-watch references, and hearing what the user is told.
#include "device/sysex/SysExHeader.h"
#include "plugin/libraryfiles/PatchLibraryDecoderBase.h"
#include "plugin/libraryfiles/PatchLibrarySMFDecoder.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/repository/FileLocation.h"
#include "plugin/repository/FileNode.h"
#include "plugin/repository/LibrarySlots.h"
#include "plugin/repository/RemoteSetFile.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/SaveProblems.h"
#include "plugin/repository/SharedRepository.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/tests/RepositoryFixtures.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace repotest {

// Every save problem told on list 0.
class HeardProblems : public CRepositoryListNotificationListener {
public:
    void listAction(int action, int, int, void* data) override
    {
        if (action == RepositoryLists::kActionSaveProblem && data)
            told.push_back(*static_cast<const CSaveProblem*>(data));
    }
    size_t count(CSaveProblem::Kind kind) const
    {
        size_t n = 0;
        for (const CSaveProblem& problem : told)
            n += problem.kind == kind ? 1 : 0;
        return n;
    }
    std::vector<CSaveProblem> told;
};

// A remote set, into `target`, whose name item names it.
inline void SendRemoteSet(CMidiQueue& target, const std::string& name)
{
    Bytes item(28, 0);
    item[0] = 0xF0;
    std::copy(name.begin(), name.end(), item.begin() + 9);
    item.back() = 0xF7;
    target.SendMidiEvent(item.data(), item.size(), 0, 2);
}

// The name in the first item of a remote set ("" for none).
inline std::string RemoteSetName(const CMidiMemoryQueue& set)
{
    if (set.size() == 0 || set.getItemSize(0) < 25)
        return {};
    return std::string(reinterpret_cast<const char*>(set.getItem(0)) + 9, 16).c_str();
}

// The name of the remote set a file image holds ("" for none).
inline std::string RemoteSetName(const std::string& image)
{
    CMidiMemoryQueue set;
    if (!CRemoteSetFile::ReadImage(reinterpret_cast<const uint8_t*>(image.data()), image.size(), set))
        return {};
    return RemoteSetName(set);
}

class Instance {
public:
    explicit Instance(const std::string& key = "Lib", const std::string& url = "file:///lib",
                      int forkType = kForkLibraries)
        : mKey(key), mFolder(url.substr(std::string("file://").size()))
    {
        mRepository.subscribeToList(RepositoryLists::kSync, &heard);
        EXPECT_TRUE(mRepository.addLocation(key, url, forkType));
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    CRepository& repository() { return mRepository; }
    // What the browser does to program p of a library of the folder.
    void store(const std::string& library, int program, const std::string& name)
    {
        const Bytes dump = MakeDump(kLongDumpLength, name, 12, 1, program);
        mRepository.bankWatchReceivePatch(watch(library), program, dump.data(), dump.size());
    }
    void rename(const std::string& library, int program, const std::string& name)
    {
        mRepository.bankWatchRenamePatch(watch(library), program, name);
    }
    void erase(const std::string& library, int program) { mRepository.bankWatchErasePatch(watch(library), program); }
    // "Sort bank": a change of its own, saved.
    void sort(const std::string& library) { mRepository.bankWatchSortBank(watch(library)); }
    // The bank table's change bracket around what the table does to a
    // library: the undo state saved (a change begins), the operation on the
    // library's reference, the save cycle (the change ends and is saved).
    template <typename Operation>
    void change(const std::string& library, Operation operation)
    {
        const int reference = watch(library);
        mRepository.saveUndoState();
        operation(mRepository, reference);
        save();
    }
    // Row `from` dragged within the table onto row `to` (an exchange: onto
    // an empty row the patch moves).
    void drop(const std::string& library, int from, int to)
    {
        const std::string path = rowPath(library, from);
        change(library, [&](CRepository& r, int ref) { r.bankWatchExchangePatchWithPath(ref, to, path); });
    }
    void swap(const std::string& library, int a, int b)
    {
        change(library, [&](CRepository& r, int ref) { r.bankWatchSwapPatches(ref, a, b); });
    }
    void storeAsTheTableDoes(const std::string& library, int program, const std::string& name)
    {
        change(library, [&](CRepository&, int) { store(library, program, name); });
    }
    void renameAsTheTableDoes(const std::string& library, int program, const std::string& name)
    {
        change(library, [&](CRepository&, int) { rename(library, program, name); });
    }
    void undo() { mRepository.undoBankChanges(); }
    // Every library's reference made before a change, as a table showing it
    // has one (the undo state covers the banks references show).
    void watchAll(const std::vector<std::string>& libraries)
    {
        for (const std::string& library : libraries)
            (void)watch(library);
    }
    // The key path of a row as the table's drag names it.
    std::string rowPath(const std::string& library, int program)
    {
        CFileNode* node = this->library(library);
        CRepositoryNode* row = node ? node->getChildWithKeyIndex(program) : nullptr;
        return mKey + "/" + library + "/" + (row ? row->getKeyName() : std::string());
    }
    bool acceptsData(const std::string& library) { return mRepository.bankWatchAcceptsData(watch(library)); }
    void save() { (void)mRepository.SaveUnsavedPatches(); } // a save that fails is told to the subscribers, which the tests read
    CFileNode* library(const std::string& file) { return mRepository.findFileNode(mFolder + "/" + file); }
    // The name of the patch the instance shows at program p ("" for none).
    std::string shown(const std::string& file, int program) { return Shown(library(file), program); }
    // The same of a library's node found before (none: "").
    static std::string Shown(CFileNode* node, int program)
    {
        auto* patch = node ? dynamic_cast<CSinglePatchNode*>(node->getChildWithKeyIndex(program)) : nullptr;
        return patch && patch->isInitialized() ? Trimmed(patch->getName()) : std::string();
    }

    // The node of an entry of a list (a key path), none when absent.
    CRepositoryNode* entry(int list, const std::string& keyPath)
    {
        int index = -1;
        (void)mRepository.getRepListIndexOfPath(list, 0, keyPath, index); // not found: the index stays -1, answered below
        if (index < 0)
            return nullptr;
        _RepositoryNodeDescr descr;
        EXPECT_TRUE(mRepository.getRepListEntry(list, 0, index, descr));
        return descr.node;
    }
    // The node of a list-7 entry (a remote set file or a folder's " Save as
    // new Template.." entry), none when absent.
    CRepositoryNode* saveTarget(const std::string& keyPath)
    {
        return entry(RepositoryLists::kRemoteSetTargets, keyPath);
    }
    // The remote set file of a list-7 entry, none when absent.
    CRemoteSetFile* remoteSetFile(const std::string& keyPath)
    {
        return dynamic_cast<CRemoteSetFile*>(saveTarget(keyPath));
    }
    // What the remote device does when the user saves the template into a
    // remote set file of list 7, and as a new file through a folder's
    // " Save as new Template.." entry of list 7 (nothing where there is
    // none).
    void saveTemplateInto(const std::string& keyPath, const std::string& name)
    {
        if (CRemoteSetFile* file = remoteSetFile(keyPath)) {
            file->clearRemoteSet();
            SendRemoteSet(*file, name);
            file->setNeedSaving();
        }
        save();
    }
    void saveTemplateAsNew(const std::string& folderKeyPath, const std::string& name)
    {
        addTemplateAsNew(folderKeyPath, name);
        save();
    }
    // The same without the save cycle that follows (the file is made by the
    // next one).
    void addTemplateAsNew(const std::string& folderKeyPath, const std::string& name)
    {
        CRepositoryNode* entry = saveTarget(folderKeyPath + "/ Save as new Template..");
        if (auto* folder = entry ? dynamic_cast<CFileFolder*>(entry->getParent()) : nullptr) {
            CMidiMemoryQueue set;
            SendRemoteSet(set, name);
            folder->execute(static_cast<kTriggerActionsEnum>(CFileFolder::kSaveRemoteSetAsNewFile), 7, 0, &set);
        }
    }

    HeardProblems heard;
    RecordingClient client; // every row its references show, as the table names it

    static std::string Trimmed(const std::string& name) { return name.substr(0, name.find_last_not_of(' ') + 1); }

private:
    // The library's reference, pointed at its entry again only where the
    // entry moved (repointing drops every undo state, as picking another
    // bank in the table does).
    int watch(const std::string& library)
    {
        int index = -1;
        EXPECT_TRUE(mRepository.getRepListIndexOfPath(RepositoryLists::kBanks, 0, mKey + "/" + library, index));
        auto found = mWatches.find(library);
        if (found == mWatches.end())
            return mWatches[library] = mRepository.createBankWatchReference(RepositoryLists::kBanks, index, &client);
        if (mRepository.getBankWatchReferences()[size_t(found->second)].entry != index)
            mRepository.changeBankReference(found->second, index);
        return found->second;
    }

    std::string mKey;
    std::string mFolder;
    CSharedRepository mShared;
    CRepository mRepository{mShared};
    std::map<std::string, int> mWatches;
};

// The names of a library file's patches by program, placed as a node
// places them.
inline std::map<int, std::string> FileSlotNames(const std::string& bytes)
{
    std::map<int, std::string> names;
    const auto* image = reinterpret_cast<const uint8_t*>(bytes.data());
    std::unique_ptr<CPatchLibraryDecoderBase> codec = CPatchLibraryDecoderBase::createCodec(image, bytes.size());
    if (!codec)
        return names;
    PatchDescriptorList descriptors;
    codec->getPatchDescriptors(descriptors);
    const LibrarySlots slots = LibrarySlots::Place(descriptors);
    for (int program = 0; program < LibrarySlots::kSlots; ++program) {
        const LibrarySlots::Dump& dump = slots.slot[program];
        if (!dump.empty())
            names[program] = Instance::Trimmed(std::string(dump.begin() + 249, dump.begin() + 259).c_str());
    }
    return names;
}

// A library file as another program writes it: one group of every other
// event kind (talvo::test::EveryOtherEvent) before each patch, in turn.
inline std::string LibraryImageWithEveryEvent(const std::vector<Bytes>& dumps)
{
    const std::vector<talvo::test::Bytes> others = talvo::test::EveryOtherEvent();
    talvo::test::TrackBuilder track;
    for (size_t i = 0; i < std::max(dumps.size(), others.size()); ++i) {
        if (i < others.size())
            track.Raw(others[i]);
        if (i < dumps.size())
            track.SysEx(talvo::test::Bytes(dumps[i].begin(), dumps[i].end()), uint32_t(i));
    }
    track.EndOfTrack();
    talvo::test::SmfBuilder smf;
    const talvo::test::Bytes& image = smf.Header(0, 1).Track(track).Image();
    return std::string(image.begin(), image.end());
}

// Every byte of a library file's first track that is no patch of this
// synthesizer and no end of track, in order; "-" when the file is not one
// this version can write.
inline std::string OtherEventBytes(const std::string& bytes)
{
    const auto* image = reinterpret_cast<const uint8_t*>(bytes.data());
    CPatchLibrarySMFDecoder decoder(image, bytes.size());
    SMFTrack* track = decoder.getTrack(0);
    if (!track || !decoder.supportsSaving())
        return "-";
    std::string out;
    for (size_t i = 0; i < track->getNumEvents(); ++i) {
        const SMFEvent& event = *track->getEvent(i);
        const bool patch = event.kind == SMFEvent::kSysEx && event.data && event.dataLength >= 258 &&
                           event.data[0] == talvo::sysex::kHeader[1] && event.data[5] == talvo::sysex::kSingleDump;
        if (!patch && event.kind != SMFEvent::kEndOfTrack)
            out.append(reinterpret_cast<const char*>(event.start), size_t(event.size));
    }
    return out;
}

// The same bytes of the groups a file made by LibraryImageWithEveryEvent holds.
inline std::string EveryOtherEventBytes()
{
    std::string out;
    for (const talvo::test::Bytes& group : talvo::test::EveryOtherEvent())
        out.append(group.begin(), group.end());
    return out;
}

// The sound of a dump: its bytes but those of its address (device, bank,
// program, display hint) and checksums.
inline Bytes Sound(Bytes dump)
{
    for (size_t i : {size_t(5), size_t(7), size_t(8), size_t(10), size_t(11), size_t(12), size_t(265), size_t(522)})
        if (i < dump.size())
            dump[i] = 0;
    return dump;
}

// What row p of a bank-watch reference plays when chosen: the patch it shows.
inline Bytes PlayedBy(CRepository& repository, int reference, int row)
{
    RecordingQueue queue;
    repository.bankWatchSendPatchTo(reference, row, 0, 0, 2, &queue, false, false);
    return queue.messages.empty() ? Bytes() : queue.messages.front();
}

// The dump at program p of the library file (none: empty).
inline Bytes LibrarySlot(CRepository& repository, const std::string& file, int program)
{
    CFileNode* node = repository.findFileNode(file);
    auto* patch = node ? dynamic_cast<CSinglePatchNode*>(node->getChildWithKeyIndex(program)) : nullptr;
    return patch && patch->isInitialized() ? Bytes(patch->getMemory(), patch->getMemory() + patch->getSize()) : Bytes();
}

} // namespace repotest

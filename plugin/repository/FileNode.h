#pragma once
// One patch library file: read whole through its codec, shown as 128
// program slots (patches beyond them kept unshown), saved onto the file as
// it is on disk.
//
// What a save promises (the rule of every library save):
//  - It writes the file whole or not at all (CFileSave), under the folder's
//    advisory lock, so saves of other instances and processes come before
//    or after it, never between its read and its write.
//  - It never loses a change made on disk since this node read the file:
//    it reads the file as it is now and writes back the slots this node
//    changed (a slot's own needs-saving mark) onto it; every other slot
//    keeps what the file holds, and the node takes those patches in.
//  - It never loses a change the user made here without telling: a slot
//    that changed both here and on disk since the read is refused, the
//    file's patch kept and shown, and the user told which programs. A save
//    that cannot be made (a full disk, a folder gone, a file that cannot be
//    read now, one changed into a form this version cannot merge) writes
//    nothing, keeps every change and its marks so the next save cycle (the
//    closing one included) tries again, and is told once until it succeeds.
//  - A change of several rows is one change: the slots one change marked
//    (a drop, swap, sort, undo, the table's bracket; BankChange.h), and
//    those of changes sharing a slot with it (ChangeGroups.h), land whole,
//    or none of them does and the user is told which rows and what the
//    library holds in each; every patch then stays where the file has it.
//  - It checks what the disk allows now: a file (or folder) a save can no
//    longer replace is not written (CFileSave refuses a read-only file),
//    the change is kept and told once, and the library takes no further
//    store until a reading finds it writable again.
//
// Every change and every state of the file it may meet (test names below):
//
// | change here                          | the file now                                   | the save                                          | test |
// |--------------------------------------|------------------------------------------------|---------------------------------------------------|------|
// | a store, rename, erase (one row)     | as read, or another row changed                | lands; the other rows taken in                    | 1    |
// | the same                             | that row changed by another instance           | refused, told; the file's patch shown             | 2    |
// | a drop onto an empty or full row,    | as read, or only other rows changed            | every row lands                                   | 3    |
// |   a swap, a sort                     |                                                |                                                   |      |
// | the same                             | one of its rows changed by another instance    | none of its rows lands; told with what each holds | 4    |
// | a change, then one sharing a row     | a row of either changed                        | both refused whole                                | 5    |
// | an undo (BankUndo.h: only the rows   | as read                                        | lands whole                                       | 6    |
// |   its change changed, nobody since)  | one of those rows changed by another instance  | refused whole, told                               | 5, 6 |
// | any                                  | made read-only (or its folder), no locks now   | nothing written, kept, told once; read-only       | 7    |
// | any                                  | gone, unreadable, full disk, refused rename    | nothing written, kept, told once                  | 8    |
// | any                                  | written by another program (an empty track     | lands in the track the next reading shows; the    | 9    |
// |                                      |   chunk, no track, more tracks, other chunks)  |   rest kept byte for byte                         |      |
// | an erase in a library of more than   | -                                              | a patch beyond the slots takes the row, shown     | 10   |
// |   128 patches                        |                                                |   here as any reading places it                   |      |
// | none (a sort of an empty bank)       | -                                              | nothing to write                                  | 5    |
//
// Tests: 1 Saves.TwoInstancesStoringIntoOneLibraryKeepEachOthersPatches;
// 2 Saves.ASlotChangedHereAndOnDiskIsRefusedAndTold; 3 RowChanges.AChange
// BesideAnotherInstancesRowLandsWhole; 4 RowChanges.AChangeMeetingAnother
// InstancesRowIsRefusedWholeAndEveryPatchStays; 5 GeneratedSaves.NoSave
// LosesAChangeUntold (the rule over generated sequences of all of these);
// 6 RowChanges.AnUndoPutsBackOnlyTheRowsThisInstanceChanged; 7 FilesAsThey
// Are.AFileMadeReadOnlyAfterItWasReadIsNeverWrittenOver and AVolumeWithout
// LocksTakesNoStore; 8 Saves.AFailedSaveIsKeptTriedAgainAndToldOnce;
// 9 FilesAsTheyAre.APatchStoredIntoALibraryAnotherProgramWroteReadsBackIn
// ItsSlot; 10 FilesAsTheyAre.APatchBeyondTheSlotsTakesAFreedRowAtTheSave.
//
// A change of rows in two libraries (an exchange with a patch of another
// library, which the table's drag within its own bank never makes) is
// merged per library: each library lands its rows whole, but one may land
// while the other is refused (the saves of two files cannot be one). The
// moved patch is then in the library that landed, or, where the source
// landed and the target was refused, in neither file: the reason this is
// left is that no door of the product makes such a change across two
// libraries (the patch table exchanges only within the bank it shows).
#include "plugin/repository/ExplorableRepositoryNodeWithMidiQueue.h"
#include "plugin/repository/LibrarySlots.h"
#include "plugin/repository/RepositoryNode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CPatchLibraryDecoderBase;
class CSinglePatchNode;

class CFileNode : public CExplorableRepositoryNodeWithMidiQueue {
public:
    static constexpr unsigned long kMaxFileSize = 0xFFFFF;

    // A slot changed here and not yet saved: the patch the file had when
    // this node read it, and the patch now (empty: none).
    struct PendingEdit {
        int program;
        LibrarySlots::Dump base;
        LibrarySlots::Dump mine;
        std::vector<uint64_t> changes; // the changes that made it (BankChange.h)
    };

    CFileNode(const std::string& name, const std::string& path);
    ~CFileNode() override;

    // Reads the file; its size, or 0 when it cannot be shown.
    int explore() override;
    // Saves onto the file as it is on disk (the rule above); true when a
    // save was due.
    [[nodiscard]] bool SaveIfNeeded() override;
    void setNeedSaving() override { mNeedsSaving = true; }
    std::string getLibraryname() const override { return mLibraryName; }
    std::string getComment() const override { return mComment; }
    std::string getCopyrightNotice() const override { return mCopyright; }
    void setLibraryname(const std::string& text) override;
    void setCommentname(const std::string& text) override;
    void setCopyrightNotice(const std::string& text) override;
    void prepareForDeleteUninitializedPatches() override;
    [[nodiscard]] bool DeleteUninitializedPatches() override;
    // A single dump goes to the slot of its program.
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;

    const std::string& getFileName() const { return mPath; }
    // The patches the file holds beyond the 128 slots.
    size_t getSurplusCount() const { return mOnDisk.surplus.size(); }

    // The slots changed here and not saved, to be put back onto a node that
    // reads the file again (a folder re-read); whether their failure was
    // told already goes with them.
    std::vector<PendingEdit> pendingEdits() const;
    bool failureTold() const { return mFailureTold; }
    // Puts edits made before a re-read back where the file still holds the
    // patch they were made on; a slot the file changed since is refused and
    // told. The node then needs saving.
    void takePendingEdits(const std::vector<PendingEdit>& edits, bool failureTold);

protected:
    // The codec of a file image (the library formats' own choice).
    [[nodiscard]] virtual std::unique_ptr<CPatchLibraryDecoderBase> createCodec(const uint8_t* image, size_t size) const;

private:
    void placePatches();
    // The codec of a file image (reading the image, which must outlive it)
    // and its slots; none when this version cannot write that file (no
    // codec, several banks, no saving).
    std::unique_ptr<CPatchLibraryDecoderBase> readSlots(const std::vector<uint8_t>& image, LibrarySlots& slots) const;
    // The save itself, under the folder's lock: an empty text, or why
    // nothing was written; the groups of slots refused whole and the slots
    // that made them so; whether the nodes must be shown the file again.
    std::string saveOntoDisk(std::vector<std::vector<int>>& refused, std::vector<int>& conflicts, bool& reshow);
    // A slot's patch as a save writes it (empty: none).
    static LibrarySlots::Dump current(CSinglePatchNode& patch);
    // Shows the saved slots' patches where the nodes hold others (only when
    // the file had changed on disk, or a patch beyond the slots took a freed
    // one: otherwise they are the nodes' own), and clears every mark.
    void showSaved(bool reshow);
    // Tells the user which changes were refused whole, which slots the other
    // instance changed, and which patch the library holds in each.
    void tellRefused(const std::vector<std::vector<int>>& refused, const std::vector<int>& conflicts) const;

    std::string mPath;
    std::unique_ptr<CPatchLibraryDecoderBase> mCodec;
    std::vector<uint8_t> mImage; // what the codec reads
    // The file as this node last read or wrote it, and its slots: what a
    // save compares the file on disk with.
    std::vector<uint8_t> mDiskImage;
    LibrarySlots mOnDisk;
    bool mFailureTold = false;
    std::string mLibraryName;
    std::string mCopyright;
    std::string mComment;
};

#include "plugin/repository/FileNode.h"
#include "plugin/util/StepLog.h"

#include "plugin/libraryfiles/PatchLibraryDecoderBase.h"
#include "plugin/model/MidiMessage.h"
#include "device/sysex/SysExHeader.h"
#include "plugin/repository/ChangeGroups.h"
#include "plugin/repository/RepositoryLists.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/SaveProblems.h"
#include "plugin/storage/File.h"
#include "plugin/storage/FileSave.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>

namespace {

constexpr int kSlots = LibrarySlots::kSlots;

std::string ProgramText(int program)
{
    char number[8];
    std::snprintf(number, sizeof number, "%03d", program);
    return number;
}

// The groups of changed slots (ChangeGroups) sorted out: a group lands when
// every slot of it may take this node's patch (`lands`), else none of it
// does.
void SortOut(const ChangeGroups& changes, const std::function<bool(int)>& lands, std::vector<int>& landing,
             std::vector<std::vector<int>>& refused)
{
    for (std::vector<int>& group : changes.groups()) {
        if (std::all_of(group.begin(), group.end(), lands))
            landing.insert(landing.end(), group.begin(), group.end());
        else
            refused.push_back(std::move(group));
    }
}

} // namespace

CFileNode::CFileNode(const std::string& name, const std::string& path)
    : CExplorableRepositoryNodeWithMidiQueue(name), mPath(path)
{
}

CFileNode::~CFileNode()
{
    if (!mChildren.empty())
        prepareDestruction();
}

int CFileNode::explore()
{
    debug("opening file '%s'\n", mPath.c_str());
    CFile file;
    if (file.Open(mPath.c_str(), CFile::kRead) != 0) {
        debug("CFileNode::explore(): unable to open file '%s'\n", mPath.c_str());
        return 0;
    }
    const unsigned long size = file.GetSize();
    if (size < 1 || size > kMaxFileSize) {
        debug("file is 0 bytes or too large\n");
        return 0;
    }
    std::vector<uint8_t> image(size);
    if (file.Read(image.data(), size) != size) {
        debug("CFileNode::explore(): unable to read file '%s'\n", mPath.c_str());
        return 0;
    }
    file.Close();

    mCodec.reset();
    mImage = std::move(image);
    mDiskImage = mImage;
    mOnDisk = LibrarySlots();
    mFailureTold = false;
    mCodec = createCodec(mImage.data(), mImage.size());
    if (!mCodec)
        return 0;
    mLibraryName = mCodec->getLibraryname();
    mComment = mCodec->getComment();
    mCopyright = mCodec->getCopyrightNotice();
    if (mCodec->supportsMultipleBanks()) {
        debug("Contains %d banks\n", mCodec->getNumBanks());
        return 0;
    }
    debugIfFailed(mCodec->selectBank(0), "selectBank");
    // Writable only where a save can replace the file (a folder that takes
    // no new file refuses every save).
    mAcceptsData = mCodec->supportsSaving() && CFileSave::CanReplace(mPath);
    // A library holding what its codec cannot read is shown, never written
    // back without it.
    if (!mCodec->supportsSaving())
        debug("library '%s' is shown read-only: it holds what this version cannot read\n", mPath.c_str());
    PatchDescriptorList descriptors;
    mCodec->getPatchDescriptors(descriptors);
    mOnDisk = LibrarySlots::Place(descriptors);
    if (!mLibraryName.empty())
        mName = mLibraryName;
    placePatches();
    insertIntoList(RepositoryLists::kBanks, RepositoryLists::kActionBank);
    if (mAcceptsData)
        insertIntoList(RepositoryLists::kBanksAccepting, RepositoryLists::kActionBank);
    return static_cast<int>(size);
}

void CFileNode::placePatches()
{
    bool taken[kSlots] = {};
    for (int program : mOnDisk.placed) {
        const LibrarySlots::Dump& dump = mOnDisk.slot[program];
        auto* patch = new CSinglePatchNode;
        patch->setClusterPriority(10);
        if (!patch->copyPatchDataFrom(dump.data(), dump.size())) {
            delete patch;
            continue;
        }
        patch->setKey(program);
        if (!addChild(patch)) {
            delete patch;
            continue;
        }
        taken[program] = true;
        patch->doUpdateLists();
    }
    // Patches beyond the slots stay in the file, unshown, and are written
    // back after the slots at every save.
    if (!mOnDisk.surplus.empty())
        debug("library '%s' holds %zu patches beyond its %d slots: they are kept in the file but not shown\n",
              mPath.c_str(), mOnDisk.surplus.size(), kSlots);
    for (int program = 0; program < kSlots; ++program) {
        if (taken[program])
            continue;
        auto* empty = new CSinglePatchNode;
        empty->setClusterPriority(10);
        empty->setName("");
        empty->setKey(program);
        if (!addChild(empty))
            delete empty;
        else
            empty->doUpdateLists();
    }
}

std::unique_ptr<CPatchLibraryDecoderBase> CFileNode::createCodec(const uint8_t* image, size_t size) const
{
    return CPatchLibraryDecoderBase::createCodec(image, size);
}

std::unique_ptr<CPatchLibraryDecoderBase> CFileNode::readSlots(const std::vector<uint8_t>& image,
                                                               LibrarySlots& slots) const
{
    std::unique_ptr<CPatchLibraryDecoderBase> codec = createCodec(image.data(), image.size());
    if (!codec || codec->supportsMultipleBanks() || !codec->supportsSaving())
        return nullptr;
    debugIfFailed(codec->selectBank(0), "selectBank");
    PatchDescriptorList descriptors;
    codec->getPatchDescriptors(descriptors);
    slots = LibrarySlots::Place(descriptors);
    return codec;
}

LibrarySlots::Dump CFileNode::current(CSinglePatchNode& patch)
{
    if (!patch.isInitialized())
        return {};
    if (!patch.hasData()) {
        debug("WARNING: tried to save patch '%s' with no size\n", patch.getName().c_str());
        return {};
    }
    return LibrarySlots::Dump(patch.getMemory(), patch.getMemory() + patch.getSize());
}

bool CFileNode::SaveIfNeeded()
{
    if (!mNeedsSaving)
        return false;
    if (!mCodec) {
        mNeedsSaving = false;
        debug("CFileNode '%s' lost its codec\n", mName.c_str());
        return true;
    }
    debug("saving file '%s'\n", mPath.c_str());
    std::vector<std::vector<int>> refused;
    std::vector<int> conflicts;
    bool reshow = false;
    const std::string failure = saveOntoDisk(refused, conflicts, reshow);
    if (failure.empty())
        showSaved(reshow);
    if (!refused.empty())
        tellRefused(refused, conflicts);
    if (failure.empty()) {
        mFailureTold = false;
        return true;
    }
    // Nothing was written: the changes and their marks stay for the next
    // save cycle; the user hears of it once until a save succeeds. A file
    // (or folder) the disk no longer lets a save replace takes no more
    // stores: the library is shown read-only, its changes kept for the
    // reading that finds it writable again.
    debug("ERROR: library '%s' not saved: %s; the file keeps its previous content\n", mPath.c_str(), failure.c_str());
    if (mAcceptsData && !CFileSave::CanReplace(mPath)) {
        debug("library '%s' is shown read-only from now on: a save can no longer replace it\n", mPath.c_str());
        mAcceptsData = false;
        removeFromList(RepositoryLists::kBanksAccepting);
    }
    CSaveProblems::NoteKept();
    if (!mFailureTold) {
        mFailureTold = true;
        CSaveProblems::Report({CSaveProblem::Kind::kNotWritten, mPath, {}, "The library \"" + mPath + "\" could not be saved.",
                               "Reason: " + failure + ". Your changes are kept and saved again at the next save."});
    }
    return true;
}

std::string CFileNode::saveOntoDisk(std::vector<std::vector<int>>& refused, std::vector<int>& conflicts,
                                    bool& reshow)
{
    if (!mAcceptsData)
        return "the library is read-only";
    if (mCodec->supportsMultipleBanks())
        return "saving libraries of several banks is not supported";
    CFileSave save(mPath);
    if (!save.isLocked())
        return CFileSave::NoLocks(save.error()) ? "its folder's volume takes no locks (" + save.errorText() + ")"
                                                : "its folder cannot be reached (" + save.errorText() + ")";
    std::vector<uint8_t> image;
    switch (save.readCurrent(image, kMaxFileSize)) {
    case CFileSave::Current::kMissing:
        return "the file is no longer on disk";
    case CFileSave::Current::kUnreadable:
        return "the file on disk cannot be read now (" + save.errorText() + ")";
    case CFileSave::Current::kRead:
        break;
    }
    // Unchanged on disk since this node read or wrote it: its slots are the
    // file's, and the nodes show them already. Changed: the file is written
    // back through a codec of its own image, so that what it holds beside
    // the patches (its texts) stays as it is on disk.
    const bool changedOnDisk = image != mDiskImage;
    LibrarySlots disk;
    std::unique_ptr<CPatchLibraryDecoderBase> diskCodec;
    if (!changedOnDisk)
        disk = mOnDisk;
    else if (!(diskCodec = readSlots(image, disk)))
        return "the file on disk was changed into a form this version cannot write";
    // This node's changes onto the file as it is now, each change whole: a
    // slot may take this node's patch when the file still holds there what
    // this node read (or this very patch); a change with a slot the file
    // changed too is refused whole, every slot of it the file's.
    LibrarySlots::Dump mine[kSlots];
    ChangeGroups changes;
    for (auto& [key, child] : mChildren) {
        auto* patch = dynamic_cast<CSinglePatchNode*>(child);
        const int program = patch ? patch->getKeyIndex() : -1;
        if (program < 0 || program >= kSlots || !patch->needsSaving())
            continue;
        mine[program] = current(*patch);
        changes.add(program, patch->changes());
    }
    const auto lands = [&](int program) {
        return LibrarySlots::Same(disk.slot[program], mOnDisk.slot[program], program) ||
               LibrarySlots::Same(disk.slot[program], mine[program], program);
    };
    std::vector<int> landing;
    SortOut(changes, lands, landing, refused);
    for (const std::vector<int>& group : refused)
        std::copy_if(group.begin(), group.end(), std::back_inserter(conflicts), [&](int p) { return !lands(p); });
    LibrarySlots merged = disk;
    for (int program : landing)
        merged.slot[program] = std::move(mine[program]);
    // Nothing written, nothing decided: the slots stay this node's.
    const auto undecided = [&](const std::string& why) {
        refused.clear();
        conflicts.clear();
        return why;
    };
    std::vector<uint8_t> written;
    if (!merged.render(diskCodec ? *diskCodec : *mCodec, written))
        return undecided("its patches could not be written into the library's format");
    // A library is read only up to its largest size: one written larger
    // would be gone from the browser at the next reading.
    if (written.size() > kMaxFileSize)
        return undecided("it would grow larger than the largest library this version reads (" +
                         std::to_string(kMaxFileSize) + " bytes)");
    if (!save.replace(written.data(), written.size()))
        return undecided(CFileSave::CanReplace(mPath) ? "the file could not be written (" + save.errorText() + ")"
                                                      : "the file or its folder is read-only now (" +
                                                            save.errorText() + ")");
    if (diskCodec) {
        // The codec of the file merged onto writes the next saves (its image
        // moves with it).
        mCodec = std::move(diskCodec);
        mImage = std::move(image);
    }
    reshow = changedOnDisk;
    // Patches beyond the slots take a slot a save freed at the next reading
    // (the lowest free one): the node shows the file as any reading of it
    // places the patches, so a row it shows empty is empty in the file too,
    // and a later store there meets what the file holds.
    if (!merged.surplus.empty()) {
        LibrarySlots placed;
        if (readSlots(written, placed)) {
            merged = std::move(placed);
            reshow = true;
        }
    }
    mDiskImage = std::move(written);
    mOnDisk = std::move(merged);
    // The nodes are shown what was saved once the folder's lock is let go
    // (showSaved): the lists' subscribers never run under it.
    return {};
}

void CFileNode::showSaved(bool reshow)
{
    const LibrarySlots& saved = mOnDisk;
    for (int program = 0; reshow && program < kSlots; ++program) {
        auto* patch = dynamic_cast<CSinglePatchNode*>(getChildWithKeyIndex(program));
        if (!patch || LibrarySlots::Same(current(*patch), saved.slot[program], program))
            continue;
        const LibrarySlots::Dump& dump = saved.slot[program];
        // Another instance's patch (or the file's, where this one was
        // refused) is taken in as the file holds it.
        patch->SendMidiEvent(dump.empty() ? nullptr : dump.data(), dump.size(), 0, 0);
    }
    for (auto& [key, child] : mChildren)
        if (auto* patch = dynamic_cast<CSinglePatchNode*>(child))
            patch->markSaved();
        else
            child->clearNeedSaving();
    mNeedsSaving = false;
}

void CFileNode::tellRefused(const std::vector<std::vector<int>>& refused, const std::vector<int>& conflicts) const
{
    const auto list = [](const std::vector<int>& programs) {
        std::string text;
        for (int program : programs)
            text += (text.empty() ? "" : ", ") + ProgramText(program);
        return text;
    };
    std::vector<int> programs;
    std::string where;
    for (const std::vector<int>& group : refused)
        for (int program : group) {
            programs.push_back(program);
            const LibrarySlots::Dump& dump = mOnDisk.slot[program];
            where += (where.empty() ? "" : ", ") + ProgramText(program) + " " +
                     (dump.size() > 258
                          ? "\"" + std::string(std::string(dump.begin() + 249, dump.begin() + 259).c_str()) + "\""
                          : std::string("empty"));
        }
    std::sort(programs.begin(), programs.end());
    CSaveProblems::Report({CSaveProblem::Kind::kRefused, mPath, programs,
                           "Patches of the library \"" + mPath + "\" were changed by another instance.",
                           "Program " + list(conflicts) +
                               " changed here and in another instance since it was read: the other instance's "
                               "patch is kept, and no row of the change made here was saved (program " +
                               list(programs) + "). The library holds: " + where + "."});
}

std::vector<CFileNode::PendingEdit> CFileNode::pendingEdits() const
{
    std::vector<PendingEdit> edits;
    for (const auto& [key, child] : mChildren) {
        auto* patch = dynamic_cast<CSinglePatchNode*>(child);
        const int program = patch ? patch->getKeyIndex() : -1;
        if (program >= 0 && program < kSlots && patch->needsSaving())
            edits.push_back({program, mOnDisk.slot[program], current(*patch), patch->changes()});
    }
    return edits;
}

void CFileNode::takePendingEdits(const std::vector<PendingEdit>& edits, bool failureTold)
{
    // As a save would merge them: each change whole, where the file still
    // holds what it was made on (or that very patch, which is this
    // instance's own save and needs no putting back).
    ChangeGroups changes;
    std::map<int, const PendingEdit*> byProgram;
    for (const PendingEdit& edit : edits)
        if (getChildWithKeyIndex(edit.program) && byProgram.emplace(edit.program, &edit).second)
            changes.add(edit.program, edit.changes);
    const auto done = [&](int program) {
        return LibrarySlots::Same(mOnDisk.slot[program], byProgram[program]->mine, program);
    };
    const auto lands = [&](int program) {
        return done(program) || LibrarySlots::Same(mOnDisk.slot[program], byProgram[program]->base, program);
    };
    std::vector<int> landing, conflicts;
    std::vector<std::vector<int>> refused;
    SortOut(changes, lands, landing, refused);
    for (const std::vector<int>& group : refused)
        std::copy_if(group.begin(), group.end(), std::back_inserter(conflicts), [&](int p) { return !lands(p); });
    for (int program : landing) {
        if (done(program))
            continue;
        const PendingEdit& edit = *byProgram[program];
        auto* patch = dynamic_cast<CSinglePatchNode*>(getChildWithKeyIndex(program));
        if (!patch)
            continue;
        patch->SendMidiEvent(edit.mine.empty() ? nullptr : edit.mine.data(), edit.mine.size(), 0, 0);
        patch->setNeedSaving();
        patch->setChanges(edit.changes);
        setNeedSaving();
    }
    mFailureTold = failureTold;
    if (!refused.empty())
        tellRefused(refused, conflicts);
}

void CFileNode::setLibraryname(const std::string& text)
{
    mLibraryName = text;
    setNeedSaving();
}

void CFileNode::setCommentname(const std::string& text)
{
    mComment = text;
    setNeedSaving();
}

void CFileNode::setCopyrightNotice(const std::string& text)
{
    mCopyright = text;
    setNeedSaving();
}

void CFileNode::prepareForDeleteUninitializedPatches() { ClearKeepMarks(*this); }

bool CFileNode::DeleteUninitializedPatches() { return EmptyUnmarkedSlots(*this); }

void CFileNode::SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable)
{
    if (mCodec && mCodec->supportsMultipleBanks()) {
        debug("Error: CFileNode() got patch dump but the file has multiple banks\n");
        return;
    }
    if (!bytes || length < 256 || std::memcmp(bytes, talvo::sysex::kHeader, sizeof talvo::sysex::kHeader) != 0 ||
        bytes[6] != talvo::sysex::kSingleDump)
        return;
    debug("CFileNode %s caught\n", mName.c_str());
    if (CRepositoryNode* slot = getChildWithKeyIndex(bytes[8]))
        if (auto* patch = dynamic_cast<CSinglePatchNode*>(slot))
            patch->SendMidiEvent(bytes, length, time, cable);
}

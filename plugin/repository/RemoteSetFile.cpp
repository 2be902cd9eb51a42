#include "plugin/repository/RemoteSetFile.h"
#include "plugin/util/StepLog.h"

#include "plugin/repository/RepositoryLists.h"
#include "plugin/repository/SaveProblems.h"
#include "plugin/storage/File.h"
#include "plugin/storage/FileSave.h"
#include "plugin/util/DebugLog.h"

#include <cstring>

namespace {

constexpr size_t kHeaderLength = 12;
constexpr size_t kChunkHeadLength = 8;
constexpr uint32_t kVersion = 1;

uint32_t readU32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void appendU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void appendTag(std::vector<uint8_t>& out, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(tag[i]));
}

} // namespace

CRemoteSetFile::CRemoteSetFile(const std::string& name, const std::string& path)
    : CExplorableRepositoryNodeWithMidiQueue(name), mPath(path)
{
}

CRemoteSetFile::~CRemoteSetFile()
{
    if (!mChildren.empty())
        prepareDestruction();
}

void CRemoteSetFile::clearRemoteSet() { mRemoteSet.clear(); }

void CRemoteSetFile::SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable)
{
    mRemoteSet.SendMidiEvent(bytes, length, time, cable);
}

void CRemoteSetFile::sendRemoteSetTo(CMidiQueue* target)
{
    if (target)
        mRemoteSet.SendItemsToMidiQueue(target, 2);
}

bool CRemoteSetFile::ReadImage(const uint8_t* image, size_t size, CMidiMemoryQueue& set)
{
    set.clear();
    if (!image || size < kHeaderLength) {
        debug(size < kHeaderLength ? "file not big enough" : "this file is worthless (no RMOT signature)");
        return false;
    }
    if (std::memcmp(image, "RMOT", 4) != 0) {
        debug("no RMOT file");
        return false;
    }
    const uint32_t headerLength = readU32(image + 4);
    const uint32_t version = readU32(image + 8);
    if (version != kVersion) {
        debug("unsupported header version (=%uld)", version);
        return false;
    }
    // A header longer than ours is skipped; one that runs past the end
    // leaves nothing to read.
    size_t at = kHeaderLength;
    if (headerLength > kHeaderLength)
        at = headerLength - kHeaderLength > size - at ? size : at + (headerLength - kHeaderLength);
    bool loaded = false;
    while (size - at > kChunkHeadLength) {
        const uint8_t* head = image + at;
        const uint32_t length = readU32(head + 4);
        at += kChunkHeadLength;
        const size_t remaining = size - at;
        if (length > remaining) {
            // A chunk longer than what is left ends the reading.
            if (std::memcmp(head, "RSET", 4) == 0)
                debug("error: not enough bytes to read");
            else
                debug("unknown chunk: %.4s", reinterpret_cast<const char*>(head));
            break;
        }
        if (std::memcmp(head, "RSET", 4) == 0) {
            if (!set.readBlob(image + at, length))
                debug("remote set: damaged RSET chunk, keeping what was read");
            loaded = true;
        } else {
            debug("unknown chunk: %.4s", reinterpret_cast<const char*>(head));
        }
        at += length;
    }
    return loaded;
}

std::vector<uint8_t> CRemoteSetFile::WriteImage(const CMidiMemoryQueue& set)
{
    std::vector<uint8_t> image;
    appendTag(image, "RMOT");
    appendU32(image, kHeaderLength);
    appendU32(image, kVersion);
    appendTag(image, "RSET");
    const unsigned long blobSize = set.getBlobSize();
    appendU32(image, static_cast<uint32_t>(blobSize));
    const size_t at = image.size();
    image.resize(at + blobSize);
    if (set.writeBlob(image.data() + at, blobSize) < 0)
        image.resize(at);
    return image;
}

int CRemoteSetFile::explore()
{
    mRemoteSet.clear();
    mDiskImage.clear();
    // A save target only where a save can replace the file: a template
    // file in a folder that takes no new file (the installed public
    // templates, the administrator's) or a read-only one is loaded, never
    // offered for saving, so no save is promised that cannot be made.
    mAcceptsData = CFileSave::CanReplace(mPath);
    CFile file;
    if (file.Open(mPath.c_str(), CFile::kRead) == 0) {
        const unsigned long size = file.GetSize();
        if (size > kMaxFileSize) {
            debug("remote set file '%s' too large\n", mPath.c_str());
        } else {
            mDiskImage.resize(size);
            mDiskImage.resize(file.Read(mDiskImage.data(), size));
            if (ReadImage(mDiskImage.data(), mDiskImage.size(), mRemoteSet))
                updateListMemberships();
        }
        file.Close();
    }
    mAcceptsData = mAcceptsData && mRemoteSet.size() > 0;
    mErasable = mAcceptsData;
    if (mRemoteSet.size() > 0 && !mAcceptsData)
        debug("remote set file '%s' is shown read-only: a save cannot replace it\n", mPath.c_str());
    return mRemoteSet.size() > 0 ? 1 : 0;
}

bool CRemoteSetFile::SaveIfNeeded()
{
    if (!mNeedsSaving)
        return false;
    const std::vector<uint8_t> image = WriteImage(mRemoteSet);
    if (mNew)
        return saveNew(image);
    std::vector<uint8_t> disk;
    bool changedOnDisk = false;
    bool written = false;
    std::string error;
    {
        CFileSave save(mPath);
        const CFileSave::Current current =
            save.isLocked() ? save.readCurrent(disk, kMaxFileSize) : CFileSave::Current::kUnreadable;
        // A file gone from disk is no other instance's set: the save fails,
        // the set is kept (as a library's change is), never emptied.
        changedOnDisk = current == CFileSave::Current::kRead && disk != mDiskImage && disk != image;
        written = current == CFileSave::Current::kRead && !changedOnDisk && save.replace(image.data(), image.size());
        error = current == CFileSave::Current::kMissing ? "the file is no longer on disk" : save.errorText();
    }
    // The lists hear of the save once the folder's lock is let go.
    if (changedOnDisk) {
        // Changed on disk since it was read: that set is kept and shown.
        mNeedsSaving = false;
        mFailureTold = false;
        tellRefused();
        mDiskImage = disk;
        debugIfFailed(ReadImage(disk.data(), disk.size(), mRemoteSet), "ReadImage");
        updateListMemberships();
        return false;
    }
    if (!written) {
        tellNotWritten(error);
        // A file (or folder) the disk no longer lets a save replace is no
        // save target any more; the set stays for the reading that finds it
        // writable again.
        if (mAcceptsData && !CFileSave::CanReplace(mPath)) {
            debug("remote set file '%s' is shown read-only from now on: a save can no longer replace it\n",
                  mPath.c_str());
            mAcceptsData = mErasable = false;
            updateListMemberships();
        }
        return false;
    }
    mDiskImage = image;
    mNeedsSaving = false;
    mFailureTold = false;
    updateListMemberships();
    return true;
}

bool CRemoteSetFile::saveNew(const std::vector<uint8_t>& image)
{
    const std::string folder = mPath.substr(0, mPath.find_last_of('/'));
    std::string made;
    std::string failure = "every name tried is taken";
    for (; mNumber <= kMostNumberedNames; ++mNumber) {
        const std::string name = NumberedName(mBaseName, mNumber);
        if (CRepositoryNode* sibling = mParent ? mParent->getChildWithKey(name) : nullptr; sibling && sibling != this)
            continue;
        CFileSave save(folder + "/" + name);
        const CFileSave::Created created = save.create(image.data(), image.size());
        if (created == CFileSave::Created::kTaken)
            continue;
        if (created == CFileSave::Created::kCreated)
            made = name;
        else
            failure = save.errorText();
        break;
    }
    // The node and the lists follow once the folder's lock is let go.
    if (made.empty()) {
        tellNotWritten(failure);
        return false;
    }
    // Made under another name than planned: the node follows it (it is in
    // no list before it is written).
    if (made != mName) {
        const std::string oldKey = getKeyName();
        mName = made;
        mPath = folder + "/" + made;
        if (mParent)
            mParent->updateKey(oldKey, getKeyName());
    }
    mNew = false;
    mAcceptsData = CFileSave::CanReplace(mPath);
    mErasable = mAcceptsData;
    mDiskImage = image;
    mNeedsSaving = false;
    mFailureTold = false;
    updateListMemberships();
    return true;
}

void CRemoteSetFile::tellNotWritten(const std::string& why)
{
    debug("remote set file '%s' cannot be written: %s\n", mPath.c_str(), why.c_str());
    CSaveProblems::NoteKept();
    if (mFailureTold)
        return;
    mFailureTold = true;
    CSaveProblems::Report({CSaveProblem::Kind::kNotWritten, mPath, {},
                           "The remote template file \"" + mPath + "\" could not be saved.",
                           "Reason: " + why + ". The template is kept and saved again at the next save."});
}

void CRemoteSetFile::makeNew(const std::string& baseName, int number)
{
    mNew = true;
    mBaseName = baseName;
    mNumber = number;
}

std::string CRemoteSetFile::NumberedName(const std::string& baseName, int number)
{
    return number == 0 ? baseName + ".tzr" : baseName + " #" + std::to_string(number) + ".tzr";
}

void CRemoteSetFile::takePending(const Pending& pending)
{
    // The file holding the very set saved here is no other instance's change.
    if (pending.set == mDiskImage) {
        mFailureTold = pending.failureTold;
        return;
    }
    if (pending.base != mDiskImage) {
        tellRefused();
        return;
    }
    debugIfFailed(ReadImage(pending.set.data(), pending.set.size(), mRemoteSet), "ReadImage");
    updateListMemberships();
    mFailureTold = pending.failureTold;
    setNeedSaving();
}

void CRemoteSetFile::tellRefused() const
{
    CSaveProblems::Report({CSaveProblem::Kind::kRefused, mPath, {},
                           "The remote template file \"" + mPath + "\" was changed by another instance.",
                           "The other instance's template is kept; the one saved here was not."});
}

void CRemoteSetFile::updateListMemberships()
{
    // Loadable while the set has items; a save target while it has and a
    // save can replace the file. (Entering a list twice is an update.)
    using namespace RepositoryLists;
    const bool shown = mRemoteSet.size() > 0;
    follow(kRemoteSets, kActionRemoteSetEntry, shown);
    follow(kRemoteSetTargets, kActionRemoteSetSaveTarget, shown && mAcceptsData);
}

void CRemoteSetFile::follow(int list, int action, bool in)
{
    if (in)
        insertIntoList(list, action);
    else
        removeFromList(list);
}

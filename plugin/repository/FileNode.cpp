#include "plugin/repository/FileNode.h"

#include "plugin/libraryfiles/PatchLibraryDecoderBase.h"
#include "plugin/model/MidiMessage.h"
#include "device/sysex/SysExHeader.h"
#include "plugin/repository/RepositoryLists.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/storage/File.h"
#include "plugin/util/DebugLog.h"

#include <cstring>

namespace {

constexpr int kSlots = 128;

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

    mDescriptors.clear();
    mSurplus.clear();
    mCodec.reset();
    mImage = std::move(image);
    mSavedImage.clear();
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
    mCodec->selectBank(0);
    mAcceptsData = mCodec->supportsSaving() && CFile::isWritable(mPath.c_str());
    mCodec->getPatchDescriptors(mDescriptors);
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
    int counter = 0;
    for (const PatchDescriptor& descriptor : mDescriptors) {
        if (!descriptor.dump || descriptor.length < 9)
            continue;
        const int program = descriptor.dump[8];
        if (counter < program)
            counter = program;
        int slot = -1;
        bool searched = false;
        if (counter < kSlots) {
            slot = counter++;
        } else {
            for (int p = 0; p < kSlots && slot < 0; ++p)
                if (!taken[p])
                    slot = p;
            searched = true;
        }
        if (slot < 0) {
            // Every slot is taken: the patch stays in the file, unshown, and
            // is written back after the slots at the next save.
            mSurplus.emplace_back(descriptor.dump, descriptor.dump + descriptor.length);
            continue;
        }
        std::vector<unsigned char> dump(descriptor.dump, descriptor.dump + descriptor.length);
        if (searched)
            CMidiMessage::changeTarget(dump.data(), dump.size(), 1, slot);
        auto* patch = new CSinglePatchNode;
        patch->setClusterPriority(10);
        if (!patch->copyPatchDataFrom(dump.data(), dump.size())) {
            delete patch;
            continue;
        }
        patch->setKey(slot);
        if (!addChild(patch)) {
            delete patch;
            continue;
        }
        taken[slot] = true;
        patch->doUpdateLists();
    }
    if (!mSurplus.empty())
        debug("library '%s' holds %zu patches beyond its %d slots: they are kept in the file but not shown\n",
              mPath.c_str(), mSurplus.size(), kSlots);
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

bool CFileNode::SaveIfNeeded()
{
    if (!mNeedsSaving)
        return false;
    mNeedsSaving = false;
    if (!mCodec) {
        debug("CFileNode '%s' lost its codec\n", mName.c_str());
        return true;
    }
    debug("saving file '%s'\n", mPath.c_str());
    const char* failure = nullptr;
    if (!mAcceptsData)
        failure = "the library is read-only";
    else if (mCodec->supportsMultipleBanks())
        failure = "saving libraries of several banks is not supported";
    else if (!renderImage())
        failure = "its patches could not be written into the library's format";
    else if (!CFile::ReplaceWhole(mPath.c_str(), mSavedImage.data(), mSavedImage.size()))
        failure = "the file could not be written";
    // A failed save never touches the file: its previous content stays, the
    // changes stay in memory.
    if (failure)
        debug("ERROR: library '%s' not saved: %s; the file keeps its previous content\n", mPath.c_str(), failure);
    return true;
}

bool CFileNode::renderImage()
{
    mCodec->svBeginSaving();
    mCodec->selectBank(0);
    for (auto& [key, child] : mChildren) {
        auto* patch = dynamic_cast<CSinglePatchNode*>(child);
        if (!patch || !patch->isInitialized())
            continue;
        if (!patch->hasData()) {
            debug("WARNING: tried to save patch '%s' with no size\n", patch->getName().c_str());
            continue;
        }
        std::vector<unsigned char> dump(patch->getMemory(), patch->getMemory() + patch->getSize());
        CMidiMessage::changeLocation(dump.data(), dump.size(), patch->getKeyIndex());
        mCodec->svCopyPatchFrom(dump.data(), static_cast<uint32_t>(dump.size()));
    }
    for (const std::vector<unsigned char>& dump : mSurplus)
        mCodec->svCopyPatchFrom(dump.data(), static_cast<uint32_t>(dump.size()));
    // The codec still reads the image it was built on; the new one is kept
    // beside it.
    mSavedImage.clear();
    return mCodec->svFinish(mSavedImage) && !mSavedImage.empty();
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

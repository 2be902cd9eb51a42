#pragma once
// One patch library file: read whole through its codec, shown as 128
// program slots, written back whole when something changed. Patches beyond
// the 128 slots are kept and written back after them; a save that fails
// leaves the file as it was (logged).
#include "plugin/libraryfiles/PatchDescriptor.h"
#include "plugin/repository/RepositoryNode.h"
#include "plugin/repository/ExplorableRepositoryNodeWithMidiQueue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CPatchLibraryDecoderBase;

class CFileNode : public CExplorableRepositoryNodeWithMidiQueue {
public:
    static constexpr unsigned long kMaxFileSize = 0xFFFFF;

    CFileNode(const std::string& name, const std::string& path);
    ~CFileNode() override;

    // Reads the file; its size, or 0 when it cannot be shown.
    int explore() override;
    bool SaveIfNeeded() override;
    void setNeedSaving() override { mNeedsSaving = true; }
    std::string getLibraryname() const override { return mLibraryName; }
    std::string getComment() const override { return mComment; }
    std::string getCopyrightNotice() const override { return mCopyright; }
    void setLibraryname(const std::string& text) override;
    void setCommentname(const std::string& text) override;
    void setCopyrightNotice(const std::string& text) override;
    void prepareForDeleteUninitializedPatches() override;
    bool DeleteUninitializedPatches() override;
    // A single dump goes to the slot of its program.
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;

    const std::string& getFileName() const { return mPath; }
    // The patches the file holds beyond the 128 slots.
    size_t getSurplusCount() const { return mSurplus.size(); }

protected:
    // The codec of a file image (the library formats' own choice).
    virtual std::unique_ptr<CPatchLibraryDecoderBase> createCodec(const uint8_t* image, size_t size) const;

private:
    void placePatches();
    // The file image of the slots, then the surplus, into mSavedImage;
    // false when the codec could not make one.
    bool renderImage();

    std::string mPath;
    std::unique_ptr<CPatchLibraryDecoderBase> mCodec;
    std::vector<uint8_t> mImage; // what the codec reads
    std::vector<uint8_t> mSavedImage;
    PatchDescriptorList mDescriptors;
    std::vector<std::vector<unsigned char>> mSurplus; // dumps of the file beyond the slots
    std::string mLibraryName;
    std::string mCopyright;
    std::string mComment;
};

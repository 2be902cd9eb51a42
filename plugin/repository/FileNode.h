#pragma once
// One patch library file: read whole through its codec, shown as 128
// program slots, written back whole when something changed.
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

private:
    void placePatches();

    std::string mPath;
    std::unique_ptr<CPatchLibraryDecoderBase> mCodec;
    std::vector<uint8_t> mImage; // what the codec reads
    std::vector<uint8_t> mSavedImage;
    PatchDescriptorList mDescriptors;
    std::string mLibraryName;
    std::string mCopyright;
    std::string mComment;
};

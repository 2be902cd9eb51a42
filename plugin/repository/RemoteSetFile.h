#pragma once
// One remote set (a template of the hardware's controls) kept in a ".tzr"
// chunk file:
//   "RMOT", header length (12), version (1), then chunks of tag, data
//   length and data; chunk "RSET" holds the set as a "MIDI" blob.
// All numbers are 32-bit big-endian.
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/repository/RepositoryNode.h"
#include "plugin/repository/ExplorableRepositoryNodeWithMidiQueue.h"

#include <cstdint>
#include <string>
#include <vector>

class CRemoteSetFile : public CExplorableRepositoryNodeWithMidiQueue {
public:
    static constexpr unsigned long kMaxFileSize = 0xFFFFF;

    CRemoteSetFile(const std::string& name, const std::string& path);
    ~CRemoteSetFile() override;

    void setNeedSaving() override { mNeedsSaving = true; }
    // Writes the set onto the file as it is on disk, whole or not at all:
    // when the file changed since this node read or wrote it (another
    // instance saved a set into it, or removed it), the set is refused, the
    // file's taken in and the user told. A file that cannot be written keeps
    // the set and its mark for the next save cycle, told once. True when the
    // file was written.
    bool SaveIfNeeded() override;
    // Reads the file; 1 when the set has items afterwards, else 0.
    int explore() override;

    void clearRemoteSet();
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;
    void sendRemoteSetTo(CMidiQueue* target);

    const std::string& getFileName() const { return mPath; }
    const CMidiMemoryQueue& getRemoteSet() const { return mRemoteSet; }

    // Reads a file image into set (emptied first); false when no "RSET"
    // chunk was loaded. Never reads past the image.
    static bool ReadImage(const uint8_t* image, size_t size, CMidiMemoryQueue& set);
    static std::vector<uint8_t> WriteImage(const CMidiMemoryQueue& set);

private:
    void updateListMemberships();

    std::string mPath;
    CMidiMemoryQueue mRemoteSet;
    std::vector<uint8_t> mDiskImage; // the file as last read or written (empty: none)
    bool mFailureTold = false;
};

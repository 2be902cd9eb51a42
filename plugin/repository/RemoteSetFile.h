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

    // Names "<name> #1" up to this are tried for a new file.
    static constexpr int kMostNumberedNames = 9999;

    void setNeedSaving() override { mNeedsSaving = true; }
    // Writes the set onto the file as it is on disk, whole or not at all:
    // when the file changed since this node read or wrote it (another
    // instance saved a set into it, or removed it), the set is refused, the
    // file's taken in and the user told. A new file is made only where no
    // file of its name is (else under the next free name). A file that
    // cannot be written keeps the set and its mark for the next save cycle,
    // told once. True when the file was written.
    bool SaveIfNeeded() override;
    // Reads the file; 1 when the set has items afterwards, else 0. The
    // node takes data (a save target, list 7) only where a save can replace
    // the file (CFileSave::CanReplace).
    int explore() override;

    // A set saved here and not yet written (a failed save), to be put back
    // onto the node that reads the file again: the file as it was read, the
    // set, and whether the failure was told.
    struct Pending {
        std::vector<uint8_t> base;
        std::vector<uint8_t> set;
        bool failureTold;
    };
    Pending pending() const { return {mDiskImage, WriteImage(mRemoteSet), mFailureTold}; }
    // Puts it back when the file still holds what it was saved over;
    // otherwise it is refused and told, unless the file holds that very set.
    void takePending(const Pending& pending);

    // A file not on disk yet, named `baseName` + ".tzr" or with " #n" (n
    // from `number`), made by the next save.
    void makeNew(const std::string& baseName, int number);
    bool isNew() const { return mNew; }
    // Whether a failed save was told carries over to the node of a re-read.
    void setFailureTold(bool told) { mFailureTold = told; }
    const std::string& newBaseName() const { return mBaseName; }
    static std::string NumberedName(const std::string& baseName, int number);

    void clearRemoteSet();
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;
    void sendRemoteSetTo(CMidiQueue* target);

    const std::string& getFileName() const { return mPath; }
    const CMidiMemoryQueue& getRemoteSet() const { return mRemoteSet; }

    // Reads a file image into set (emptied first); false when no "RSET"
    // chunk was loaded. Never reads past the image.
    [[nodiscard]] static bool ReadImage(const uint8_t* image, size_t size, CMidiMemoryQueue& set);
    static std::vector<uint8_t> WriteImage(const CMidiMemoryQueue& set);

private:
    void updateListMemberships();
    void follow(int list, int action, bool in);
    void tellRefused() const;
    void tellNotWritten(const std::string& why);
    [[nodiscard]] bool saveNew(const std::vector<uint8_t>& image);

    std::string mPath;
    CMidiMemoryQueue mRemoteSet;
    std::vector<uint8_t> mDiskImage; // the file as last read or written (empty: none)
    bool mFailureTold = false;
    bool mNew = false;
    std::string mBaseName;
    int mNumber = 0;
};

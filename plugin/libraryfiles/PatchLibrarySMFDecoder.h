#pragma once
// Patch libraries as Standard MIDI Files: the track holds the synthesizer's
// single dumps as SysEx events. Only format-0 files have banks and can be
// saved; track i is bank i.
#include "plugin/libraryfiles/PatchLibraryDecoderBase.h"
#include "plugin/libraryfiles/SMFChunk.h"
#include "plugin/libraryfiles/SMFTrack.h"

class CPatchLibrarySMFDecoder : public CPatchLibraryDecoderBase {
public:
    // Reads the whole image; the image must outlive the decoder unchanged.
    CPatchLibrarySMFDecoder(const uint8_t* image, size_t size);
    ~CPatchLibrarySMFDecoder() override;

    void getPatchDescriptors(PatchDescriptorList& list) override;
    bool supportsFileinfo() const override { return true; }
    bool supportsMultipleBanks() const override;
    bool supportsSaving() const override { return mCanSave; }
    int getNumBanks() const override { return static_cast<int>(mTracks.size()); }
    std::string getBankName() override;

    void svBeginSaving() override;
    void svCopyPatchFrom(const uint8_t* dump, uint32_t length) override;
    [[nodiscard]] bool svFinish(std::vector<uint8_t>& image) override;

    const SMFHeader* getHeader() const { return mHeader.get(); }
    SMFTrack* getTrack(int bank);

    // The 26 bytes of a new, empty library: format 0, one empty track.
    static std::vector<uint8_t> EmptyLibraryImage();

private:
    void readHeader();
    void readTrackChunks();
    void decodeTextEvents();

    // The chunks after the header in file order: a track (rebuilt when
    // saving), or bytes that are no track (another program's chunk, bytes
    // after the last chunk), written back as they are.
    struct Piece {
        int track = -1; // index into mTracks; -1: the bytes below
        size_t offset = 0;
        size_t size = 0;
    };

    std::unique_ptr<SMFHeader> mHeader;
    std::vector<std::unique_ptr<SMFTrack>> mTracks;
    std::vector<Piece> mPieces;
    // The first track chunk of length 0 among the pieces (-1: none): it holds
    // no event, not even its end, so it is no bank; a library without a bank
    // gets the track its patches go to in its place.
    int mEmptyTrackPiece = -1;
    bool mWhole = true; // every chunk read whole (SMFTrack::isWhole)
    bool mCanSave = false;
    bool mSavingBegun = false; // svBeginSaving ran and svFinish has not yet
    bool mSaveFailed = false; // a patch given since svBeginSaving was refused
};

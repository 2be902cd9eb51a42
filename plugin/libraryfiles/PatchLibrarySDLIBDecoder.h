#pragma once
// Read-only codec for SDLIB chunk files: a header chunk, then entries that
// each carry one patch. One bank, no file information, no saving.
#include "plugin/libraryfiles/PatchLibraryDecoderBase.h"
#include "plugin/libraryfiles/SDLIBChunk.h"

class CPatchLibrarySDLIBDecoder : public CPatchLibraryDecoderBase {
public:
    // Reads the whole image; the image must outlive the decoder unchanged.
    CPatchLibrarySDLIBDecoder(const uint8_t* image, size_t size);
    ~CPatchLibrarySDLIBDecoder() override;

    void getPatchDescriptors(PatchDescriptorList& list) override;
    bool supportsFileinfo() const override { return false; }
    bool supportsMultipleBanks() const override { return false; }

    bool hasHeader() const { return mHeader != nullptr; }

private:
    std::unique_ptr<SDLIBChunk> mHeader;
    std::vector<std::unique_ptr<SDLIBItem>> mItems;
};

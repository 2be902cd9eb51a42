#pragma once
// The codec interface of patch-library files. A decoder is built over a
// complete file image that the caller lends for the decoder's whole life; it
// tells which features the format has, lists the patches of the selected bank
// and rebuilds a file image from a sequence of patch dumps.
#include "plugin/libraryfiles/PatchDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CPatchLibraryDecoderBase {
public:
    CPatchLibraryDecoderBase(const uint8_t* image, size_t size);
    virtual ~CPatchLibraryDecoderBase();
    CPatchLibraryDecoderBase(const CPatchLibraryDecoderBase&) = delete;
    CPatchLibraryDecoderBase& operator=(const CPatchLibraryDecoderBase&) = delete;

    // The codec for the image: a Standard MIDI File decoder when the image
    // begins with "MThd", else none (the caller treats the file as bad).
    [[nodiscard]] static std::unique_ptr<CPatchLibraryDecoderBase> createCodec(const uint8_t* image, size_t size);

    // Empties the list, then lists the patches of the selected bank. The
    // descriptors' dumps stay valid until the next call, until saving begins
    // or until the decoder is destroyed.
    virtual void getPatchDescriptors(PatchDescriptorList& list);
    virtual void clearPatchDescriptors(PatchDescriptorList& list);

    virtual bool supportsFileinfo() const;
    virtual bool supportsMultipleBanks() const;
    virtual bool supportsSaving() const;
    virtual int getNumBanks() const;
    // Changes the selection only for codecs with several banks.
    [[nodiscard]] virtual bool selectBank(int bank);
    virtual std::string getBankName();

    // Saving: begin, one copy per patch in file order, finish. `svFinish`
    // answers false and leaves `image` empty when there is nothing to write.
    virtual void svBeginSaving();
    virtual void svCopyPatchFrom(const uint8_t* dump, uint32_t length);
    [[nodiscard]] virtual bool svFinish(std::vector<uint8_t>& image);

    std::string getLibraryname() const { return mLibraryName; }
    std::string getCopyrightNotice() const { return mCopyrightNotice; }
    std::string getComment() const { return mComment; }
    int getSelectedBank() const { return mSelectedBank; }

protected:
    const uint8_t* mImage;
    size_t mImageSize;
    std::string mLibraryName;
    std::string mCopyrightNotice;
    std::string mComment;
    int mSelectedBank = 0;
};

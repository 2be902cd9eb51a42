/*
 * Supplies the default behaviour of a patch-library codec and picks a codec by a file image's
 * first bytes. The defaults describe a format with no patches, no banks and no saving, so a
 * derived decoder overrides just what its format offers.
 */
#include "plugin/libraryfiles/PatchLibraryDecoderBase.h"

#include "plugin/libraryfiles/PatchLibrarySMFDecoder.h"

#include <cstdio>
#include <cstring>

// A null image gets size 0, so a size check in a derived decoder covers null as well.
CPatchLibraryDecoderBase::CPatchLibraryDecoderBase(const uint8_t* image, size_t size)
    : mImage(image), mImageSize(image ? size : 0)
{
}

CPatchLibraryDecoderBase::~CPatchLibraryDecoderBase() = default;

std::unique_ptr<CPatchLibraryDecoderBase> CPatchLibraryDecoderBase::createCodec(const uint8_t* image, size_t size)
{
    // The size is tested before the tag because memcmp reads four bytes.
    if (!image || size < 4 || std::memcmp(image, "MThd", 4) != 0)
        return nullptr;
    return std::make_unique<CPatchLibrarySMFDecoder>(image, size);
}

void CPatchLibraryDecoderBase::getPatchDescriptors(PatchDescriptorList& list) { list.clear(); }

void CPatchLibraryDecoderBase::clearPatchDescriptors(PatchDescriptorList& list) { list.clear(); }

bool CPatchLibraryDecoderBase::supportsFileinfo() const { return false; }

bool CPatchLibraryDecoderBase::supportsMultipleBanks() const { return false; }

bool CPatchLibraryDecoderBase::supportsSaving() const { return false; }

int CPatchLibraryDecoderBase::getNumBanks() const { return 0; }

bool CPatchLibraryDecoderBase::selectBank(int bank)
{
    // The virtual call lets the derived format decide; a refusal leaves the earlier selection in
    // place.
    if (!supportsMultipleBanks())
        return false;
    mSelectedBank = bank;
    return true;
}

std::string CPatchLibraryDecoderBase::getBankName()
{
    char name[32];
    std::snprintf(name, sizeof(name), "Bank %d", mSelectedBank);
    return name;
}

void CPatchLibraryDecoderBase::svBeginSaving() {}

void CPatchLibraryDecoderBase::svCopyPatchFrom(const uint8_t*, uint32_t) {}

bool CPatchLibraryDecoderBase::svFinish(std::vector<uint8_t>& image)
{
    image.clear();
    return false;
}

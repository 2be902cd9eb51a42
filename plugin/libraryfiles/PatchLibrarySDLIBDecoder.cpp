/*
 * Reads a chunked patch library once, in the constructor, and afterwards lists its patches from
 * memory. The constructor takes the header, steps from chunk to chunk by their lengths and keeps
 * the entries that yielded a dump. The descriptors point into these kept dumps, which live as long
 * as the decoder.
 */
#include "plugin/libraryfiles/PatchLibrarySDLIBDecoder.h"

#include "device/sysex/SingleDumpFormat.h"
#include "plugin/util/DebugLog.h"

#include <cstring>

namespace {

constexpr size_t kHeaderOffset = 12; // behind the file tag and 8 unread bytes

} // namespace

CPatchLibrarySDLIBDecoder::CPatchLibrarySDLIBDecoder(const uint8_t* image, size_t size)
    : CPatchLibraryDecoderBase(image, size)
{
    if (mImageSize <= kHeaderOffset)
        return;
    std::unique_ptr<SDLIBChunk> header = SDLIBChunk::CreateChunkObject(mImage + kHeaderOffset, mImageSize - kHeaderOffset);
    if (header->getChunkType() != SDLIBChunk::kHeader) {
        debug("SDLIB library without a header\n");
        return;
    }
    mHeader = std::move(header);
    // Summed in 64 bits so that a huge length cannot wrap; a header length of 20 gives 12 + 8 + 20
    // = 40.
    const uint64_t first = kHeaderOffset + SDLIBChunk::kHeaderSize + uint64_t(mHeader->getLength());
    if (first > mImageSize) {
        debug("SDLIB header runs past the end of the library\n");
        return;
    }
    for (size_t offset = size_t(first); offset < mImageSize;) {
        const size_t remaining = mImageSize - offset;
        std::unique_ptr<SDLIBChunk> chunk = SDLIBChunk::CreateChunkObject(mImage + offset, remaining);
        const uint64_t extent = SDLIBChunk::kHeaderSize + uint64_t(chunk->getLength());
        if (chunk->getChunkType() == SDLIBChunk::kItem)
            mItems.emplace_back(static_cast<SDLIBItem*>(chunk.release()));
        // Tested after the item is kept, since an entry cut off by the file's end can still hold
        // its whole patch. The extent is at least 8, so the loop moves on every time.
        if (extent > remaining)
            break;
        offset += size_t(extent);
    }
}

CPatchLibrarySDLIBDecoder::~CPatchLibrarySDLIBDecoder() = default;

void CPatchLibrarySDLIBDecoder::getPatchDescriptors(PatchDescriptorList& list)
{
    list.clear();
    for (const auto& item : mItems) {
        // Never null here: CreateChunkObject answers an item only when its dump was built.
        const SDLIBItem::Dump& dump = *item->getDump();
        PatchDescriptor descriptor;
        descriptor.name = talvo::sysex::dump::Name(dump.data());
        descriptor.dump = dump.data();
        descriptor.length = SDLIBItem::kDumpSize;
        descriptor.level = static_cast<int8_t>(dump[9]);
        list.push_back(std::move(descriptor));
    }
}

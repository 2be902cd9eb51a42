#include "plugin/libraryfiles/PatchLibrarySMFDecoder.h"

#include "device/sysex/SingleDumpFormat.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Single dumps as SMF SysEx data: without their F0.
constexpr uint32_t kShortDumpData = talvo::sysex::dump::kShortLength - 1;
constexpr uint32_t kLongDumpData = talvo::sysex::dump::kLongLength - 1;

// A single dump of this synthesizer: what the library shows as a patch and
// rewrites at every save. `quiet` leaves out the log line of a foreign dump.
bool IsSingleDump(const SMFEvent& event, bool quiet = false)
{
    if (event.kind != SMFEvent::kSysEx || (event.dataLength != kShortDumpData && event.dataLength != kLongDumpData))
        return false;
    const uint8_t* data = event.data ? event.data : event.ownedCopy.data() + 1;
    if (std::memcmp(data, talvo::sysex::kHeader + 1, 4) != 0) {
        if (!quiet)
            debug("#########Found a possible patch but Sysex ID does not match\n");
        return false;
    }
    return data[5] == talvo::sysex::kSingleDump;
}

} // namespace

CPatchLibrarySMFDecoder::CPatchLibrarySMFDecoder(const uint8_t* image, size_t size)
    : CPatchLibraryDecoderBase(image, size)
{
    readHeader();
    if (mHeader && mHeader->getFormat() == 0) {
        readTrackChunks();
        // What cannot be read is never written back without it: such a
        // library is shown, read-only.
        mCanSave = mWhole;
        if (!mWhole)
            debug("library holds what this version cannot read: it can not be saved\n");
    }
    decodeTextEvents();
}

CPatchLibrarySMFDecoder::~CPatchLibrarySMFDecoder() = default;

void CPatchLibrarySMFDecoder::readHeader()
{
    std::unique_ptr<SMFChunk> chunk = SMFChunk::CreateChunkObject(mImage, mImageSize);
    if (chunk->getChunkType() == SMFChunk::kHeader)
        mHeader.reset(static_cast<SMFHeader*>(chunk.release()));
    else
        debug("library does not begin with a MIDI file header\n");
}

void CPatchLibrarySMFDecoder::readTrackChunks()
{
    const uint64_t first = SMFChunk::kHeaderSize + uint64_t(mHeader->getLength());
    if (first > mImageSize) {
        debug("library header runs past the end of the file\n");
        mWhole = false;
        return;
    }
    size_t offset = size_t(first);
    while (offset < mImageSize) {
        const size_t remaining = mImageSize - offset;
        std::unique_ptr<SMFChunk> chunk = SMFChunk::CreateChunkObject(mImage + offset, remaining, offset);
        const uint64_t extent = SMFChunk::kHeaderSize + uint64_t(chunk->getLength());
        if (chunk->getChunkType() == SMFChunk::kTrack && chunk->getLength() == 0) {
            // A track chunk of no bytes (another program's empty library, or
            // the first track of a file an earlier version appended its
            // patches' track to) is no bank: the patches are in the first
            // track that holds anything, and a save puts them in its place
            // when no other is there (svBeginSaving).
            if (mEmptyTrackPiece < 0)
                mEmptyTrackPiece = static_cast<int>(mPieces.size());
            mPieces.push_back({-1, offset, SMFChunk::kHeaderSize});
        } else if (chunk->getChunkType() == SMFChunk::kTrack) {
            auto* track = static_cast<SMFTrack*>(chunk.release());
            mTracks.emplace_back(track);
            mWhole = mWhole && track->isWhole();
            mPieces.push_back({static_cast<int>(mTracks.size() - 1), offset, 0});
        } else if (extent <= remaining || remaining < SMFChunk::kHeaderSize) {
            // Another program's chunk, or bytes too few for one: kept as
            // they are.
            debug("unknown chunk type at %08zX in library \n", offset);
            mPieces.push_back({-1, offset, size_t(std::min<uint64_t>(extent, remaining))});
        } else {
            debug("unknown chunk type at %08zX in library \n", offset);
            debug("chunk at %08zX runs past the end of the library\n", offset);
            mWhole = false;
        }
        if (extent > remaining)
            break;
        offset += size_t(extent);
    }
}

void CPatchLibrarySMFDecoder::decodeTextEvents()
{
    for (auto& track : mTracks)
        for (size_t i = 0; i < track->getNumEvents(); ++i) {
            const SMFEvent& event = *track->getEvent(i);
            if (event.kind == SMFEvent::kCopyright && mCopyrightNotice.empty())
                mCopyrightNotice = EventText(event, kMaxEventText);
            else if (event.kind == SMFEvent::kText && mComment.empty())
                mComment = EventText(event, kMaxEventText);
        }
}

bool CPatchLibrarySMFDecoder::supportsMultipleBanks() const
{
    return mHeader && mHeader->getFormat() != 0;
}

SMFTrack* CPatchLibrarySMFDecoder::getTrack(int bank)
{
    return bank >= 0 && size_t(bank) < mTracks.size() ? mTracks[size_t(bank)].get() : nullptr;
}

std::string CPatchLibrarySMFDecoder::getBankName()
{
    SMFTrack* track = getTrack(mSelectedBank);
    if (!track)
        return {};
    const std::string& name = track->getTrackName();
    return name.empty() ? CPatchLibraryDecoderBase::getBankName() : name;
}

void CPatchLibrarySMFDecoder::getPatchDescriptors(PatchDescriptorList& list)
{
    list.clear();
    SMFTrack* track = getTrack(mSelectedBank);
    if (!track)
        return;
    for (size_t i = 0; i < track->getNumEvents(); ++i) {
        SMFEvent& event = *track->getEvent(i);
        if (!IsSingleDump(event))
            continue;
        if (event.data) {
            event.ownedCopy.resize(size_t(event.dataLength) + 1);
            event.ownedCopy[0] = talvo::sysex::kStart;
            std::memcpy(event.ownedCopy.data() + 1, event.data, size_t(event.dataLength));
        }
        const uint8_t* dump = event.ownedCopy.data();
        PatchDescriptor descriptor;
        descriptor.name = talvo::sysex::dump::Name(dump);
        descriptor.dump = dump;
        descriptor.length = static_cast<uint32_t>(event.ownedCopy.size());
        descriptor.level = dump[9];
        list.push_back(std::move(descriptor));
    }
}

void CPatchLibrarySMFDecoder::svBeginSaving()
{
    mSelectedBank = 0;
    mSaveFailed = false;
    mSavingBegun = mCanSave;
    // A format-0 header without a track still gets the track the patches go
    // to: in place of a track chunk that held nothing, else right behind the
    // header, never behind bytes too few for a chunk (the next reading would
    // take the track's head for theirs).
    if (mCanSave && mTracks.empty()) {
        mTracks.push_back(std::make_unique<SMFTrack>());
        if (mEmptyTrackPiece >= 0)
            mPieces[size_t(mEmptyTrackPiece)] = {0, 0, 0};
        else
            mPieces.insert(mPieces.begin(), {0, 0, 0});
        mEmptyTrackPiece = -1;
    }
    // Every event read is written back as it was, but bank 0's single dumps
    // (the patches given next replace them) and the end of track (written
    // last); the other banks (only reachable in a file that is not a plain
    // single-track file) keep their dumps too.
    for (size_t i = 0; i < mTracks.size(); ++i)
        mTracks[i]->clearTrackEvents([i](const SMFEvent& event) {
            return event.kind != SMFEvent::kEndOfTrack && !(i == 0 && IsSingleDump(event, true));
        });
}

void CPatchLibrarySMFDecoder::svCopyPatchFrom(const uint8_t* dump, uint32_t length)
{
    SMFTrack* track = getTrack(mSelectedBank);
    if (!mCanSave)
        return;
    if (!mSavingBegun || !track) {
        debug("patch given before the library's saving began\n");
        mSaveFailed = true;
        return;
    }
    if (!dump || length < 2 || length - 1 > SMFChunk::kMaxVarLen) {
        debug("patch of %u bytes not saved into the library\n", length);
        mSaveFailed = true;
        return;
    }
    auto event = std::make_unique<SMFEvent>();
    event->kind = SMFEvent::kSysEx;
    event->deltaTime = SMFTrack::kSavedDeltaTime;
    event->dataLength = length - 1;
    event->size = 1 + 1 + SMFChunk::calcVarLen(length - 1) + uint64_t(length - 1);
    if (track->getLength() + event->size > std::numeric_limits<uint32_t>::max()) {
        debug("library track full: patch of %u bytes not saved\n", length);
        mSaveFailed = true;
        return;
    }
    event->ownedCopy.assign(dump, dump + length);
    event->ownedCopy[0] = talvo::sysex::kStart;
    track->addEvent(std::move(event));
}

bool CPatchLibrarySMFDecoder::svFinish(std::vector<uint8_t>& image)
{
    image.clear();
    if (!mCanSave || !mHeader) {
        debug("library can not be saved in its format\n");
        return false;
    }
    if (!mSavingBegun) {
        debug("library not written: saving did not begin\n");
        return false;
    }
    if (mSaveFailed) {
        debug("library not written: a patch could not be saved into it\n");
        return false;
    }
    // A header longer than its six bytes keeps what follows them.
    const uint32_t headerLength = std::max<uint32_t>(mHeader->getLength(), SMFHeader::kDataSize);
    uint64_t size = SMFChunk::kHeaderSize + uint64_t(headerLength);
    for (const Piece& piece : mPieces)
        size += piece.track >= 0 ? uint64_t(mTracks[size_t(piece.track)]->getLength()) + SMFChunk::kHeaderSize
                                 : uint64_t(piece.size);
    image.resize(size_t(size));
    uint8_t* p = image.data();
    std::memcpy(p, "MThd", 4);
    p = SMFChunk::writeInt32(p + 4, headerLength);
    p = SMFChunk::writeInt16(p, mHeader->getFormat());
    // A header read as declaring no track declares the one written.
    const uint16_t numTracks = mTracks.empty() || mHeader->getNumTracks() > 0 ? mHeader->getNumTracks() : 1;
    p = SMFChunk::writeInt16(p, numTracks);
    p = SMFChunk::writeInt16(p, mHeader->getDivision());
    const size_t extension = headerLength - SMFHeader::kDataSize;
    if (extension > 0) {
        std::memcpy(p, mImage + SMFChunk::kHeaderSize + SMFHeader::kDataSize, extension);
        p += extension;
    }
    for (const Piece& piece : mPieces) {
        if (piece.track >= 0) {
            p = mTracks[size_t(piece.track)]->write(p);
        } else {
            std::memcpy(p, mImage + piece.offset, piece.size);
            p += piece.size;
        }
    }
    return true;
}

std::vector<uint8_t> CPatchLibrarySMFDecoder::EmptyLibraryImage()
{
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
            'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x78, 0xFF, 0x2F, 0x00};
}

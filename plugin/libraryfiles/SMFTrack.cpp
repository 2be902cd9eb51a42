#include "plugin/libraryfiles/SMFTrack.h"

#include "plugin/util/DebugLog.h"

#include <cstring>

namespace {

// Kinds of the meta events the table names, by type; 0 (unrecognised) for
// every other type, which is read past by its length all the same.
int32_t MetaKind(uint8_t type)
{
    switch (type) {
    case 0x00: return SMFEvent::kSequenceNumber;
    case 0x20: return SMFEvent::kChannelPrefix;
    case 0x2F: return SMFEvent::kEndOfTrack;
    case 0x51: return SMFEvent::kTempo;
    case 0x54: return SMFEvent::kSmpteOffset;
    case 0x58: return SMFEvent::kTimeSignature;
    case 0x59: return SMFEvent::kKeySignature;
    default: return type >= 0x01 && type <= 0x07 ? SMFEvent::kText + (type - 1) : SMFEvent::kUnrecognised;
    }
}

// Data bytes of a channel message by its status.
int ChannelDataBytes(uint8_t status) { return (status & 0xE0) == 0xC0 ? 1 : 2; }

int32_t ChannelKind(uint8_t status)
{
    static const int32_t kKinds[] = {SMFEvent::kNoteOff,       SMFEvent::kNoteOn,          SMFEvent::kPolyPressure,
                                     SMFEvent::kControlChange, SMFEvent::kProgramChange,   SMFEvent::kChannelPressure,
                                     SMFEvent::kPitchBend};
    return kKinds[(status >> 4) - 8];
}

} // namespace

std::string EventText(const SMFEvent& event, size_t limit)
{
    if (!event.data)
        return {};
    const size_t length = event.dataLength < limit ? size_t(event.dataLength) : limit;
    const void* zero = std::memchr(event.data, 0, length);
    return std::string(reinterpret_cast<const char*>(event.data),
                       zero ? size_t(static_cast<const uint8_t*>(zero) - event.data) : length);
}

SMFTrack::SMFTrack() : SMFChunk(kEndOfTrackSize) {}

SMFTrack::SMFTrack(const uint8_t* position, size_t available, size_t fileOffset)
    : mChunkStart(position), mFileOffset(fileOffset)
{
    readInt32(position + 4, mLength);
    if (uint64_t(mLength) + kHeaderSize > available) {
        debug("track at %08zX runs past the end of the library\n", fileOffset);
        mWhole = false;
        return;
    }
    const uint8_t* end = position + kHeaderSize + mLength;
    for (const uint8_t* p = position + kHeaderSize; p;)
        p = readEvent(p, end);
}

void SMFTrack::logDamaged(const char* what, const uint8_t* position)
{
    mWhole = false;
    debug("%s at %08zX in library: rest of the track ignored\n", what,
          mFileOffset + size_t(position - mChunkStart));
}

void SMFTrack::markUnreadable(const char* what, const uint8_t* position)
{
    mWhole = false;
    debug("%s at %08zX in library: the library is shown read-only\n", what,
          mFileOffset + size_t(position - mChunkStart));
}

// The rule of a library's events: every event a MIDI file may hold is read
// past by the length the format gives it, so no patch behind it is lost;
// a save writes every event back but the patches it rewrites; what cannot
// be read leaves the track not whole, and such a library is shown
// read-only, never written back without it. Every kind:
//
// | event (status, meta type)          | reading                                   | saving (bank 0)          | test |
// |------------------------------------|-------------------------------------------|--------------------------|------|
// | note off/on, key and channel       | 2 data bytes (Cn, Dn: 1); the running     | kept, byte for byte, in  | A, B |
// |   pressure, control, program,      |   status for the events after it          |   order, before the      |      |
// |   pitch bend (8n-En)               |                                           |   patches                |      |
// | running status (00-7F after one)   | that message's data bytes                 | kept (its status before  | A    |
// |                                    |                                           |   it is kept too)        |      |
// | 00-7F with no status before it     | one more byte, as earlier versions did;   | never written            | C, D |
// |                                    |   not whole                               |                          |      |
// | single dump of this synthesizer    | a patch (slot, or beyond the slots)       | rewritten from the slots | A, E |
// |   (F0, 266 or 523 data, type 10)   |                                           |   (other banks: kept)    |      |
// | other SysEx, F7 packet             | by its length                             | kept                     | A    |
// | meta 00-07 (sequence number, the   | by its length; 01 and 02 give the comment | kept                     | A, F |
// |   texts), 08 program name, 09      |   and the copyright notice                |                          |      |
// |   device name, 20 channel prefix,  |                                           |                          |      |
// |   21 port, 51 tempo, 54 SMPTE, 58  |                                           |                          |      |
// |   time and 59 key signature, 7F    |                                           |                          |      |
// |   sequencer-specific, any other    |                                           |                          |      |
// | meta 2F end of track               | read                                      | written once, last       | E    |
// | F1-F6, F8-FE (no MIDI file event)  | length unknown: the parse ends; not whole | never written            | C, D |
// | damaged: delta time or length past | the parse ends; not whole                 | never written            | G, D |
// |   the track, an event cut short, a |                                           |                          |      |
// |   stray byte at the end            |                                           |                          |      |
// | a track or chunk past the file     | not whole (PatchLibrarySMFDecoder)        | never written            | G    |
// | another chunk, bytes after the     | kept aside (PatchLibrarySMFDecoder)       | written back in place    | H    |
// |   last chunk, a header longer than |                                           |                          |      |
// |   six bytes                        |                                           |                          |      |
// | a track chunk of length 0 (eight   | no bank: kept aside; bank 0 is the first  | written back in place;   | I    |
// |   bytes, last in the file too)     |   track that holds anything               |   the first one becomes  |      |
// |                                    |                                           |   the patches' track of  |      |
// |                                    |                                           |   a library without one  |      |
// | no track at all                    | no bank                                   | a track right behind the | I    |
// |                                    |                                           |   header                 |      |
//
// Tests: A SMFCodecTest.EveryEventTheFormatAllowsIsReadPastAndKeptBySaving
// (and, through the browser, LibraryEvents.AStoreKeepsEveryPatchAndEvery...
// and GeneratedSaves.NoSaveLosesAChangeUntold over such files);
// B SMFCodecTest.EventKindsAndSizes; C SMFDamagedFileTest.WhatCannotBeRead
// MakesTheLibraryReadOnly; D LibraryEvents.ALibraryHoldingWhatCannotBeRead
// IsShownReadOnly; E SMFCodecTest.EmptyLibraryTakesThreeDumps and
// FormatZeroWithSeveralTracksKeepsEveryBank; F SMFCodecTest.TextLimitsAnd
// EventsReadPastByTheirLength; G SMFDamagedFileTest.EachDamageIsLoggedAnd
// Contained; H SMFCodecTest.ChunksBesideTheTracksAndALongerHeaderAreKept;
// I SMFCodecTest.ALibraryWithoutATrackOfItsOwnGetsOneWhereTheNextReading
// FindsIt (and, through the browser, Saves.APatchStoredIntoALibraryAnother
// ProgramWroteReadsBackInItsSlot).
const uint8_t* SMFTrack::readEvent(const uint8_t* position, const uint8_t* end)
{
    if (position >= end)
        return nullptr;
    if (end - position < 2) {
        markUnreadable("a stray byte at the end of a track", position);
        return nullptr;
    }
    auto event = std::make_unique<SMFEvent>();
    event->start = position;
    uint32_t delta;
    const uint8_t* status = readVarLen(position, end, delta);
    if (!status || status >= end) {
        logDamaged("damaged delta time", position);
        return nullptr;
    }
    event->deltaTime = delta;
    event->status = status;
    const uint8_t code = *status;
    const uint8_t* next = nullptr;

    auto withLength = [&](int32_t kind, const uint8_t* lengthField) {
        uint32_t length;
        const uint8_t* data = readVarLen(lengthField, end, length);
        if (!data || uint64_t(end - data) < length)
            return false;
        event->kind = kind;
        event->dataLength = length;
        event->data = data;
        next = data + length;
        return true;
    };

    if (code < 0x80) {
        // A data byte: the running status's message, without its status.
        event->kind = SMFEvent::kDataByte;
        if (mRunningStatus) {
            next = status + ChannelDataBytes(mRunningStatus);
        } else {
            // No status before it: read as one data byte and one more, as
            // earlier versions did, but the track is not what it seems.
            next = status + 2;
            markUnreadable("data byte without a status before it", position);
        }
    } else if (code < 0xF0) {
        event->kind = ChannelKind(code);
        mRunningStatus = code;
        next = status + 1 + ChannelDataBytes(code);
    } else if (code == 0xF0 || code == 0xF7) {
        if (!withLength(SMFEvent::kSysEx, status + 1)) {
            logDamaged("damaged SysEx event", position);
            return nullptr;
        }
    } else if (code == 0xFF) {
        if (end - status < 2) {
            logDamaged("event runs past the end of its track", position);
            return nullptr;
        }
        const uint8_t type = status[1];
        const int32_t kind = MetaKind(type);
        const bool text = kind >= SMFEvent::kText && kind <= SMFEvent::kCuePoint;
        if (!withLength(kind, status + 2)) {
            logDamaged(text ? "damaged text event" : type == 0x7F ? "damaged sequencer event"
                                                                    : "event runs past the end of its track",
                       position);
            return nullptr;
        }
        event->metaType = type;
        if (!text) {
            // Only SysEx and text events carry their data for the reader.
            event->dataLength = 0;
            event->data = nullptr;
        }
    } else {
        // F1-F6 and F8-FE are not events of a MIDI file: their length is
        // unknown, so nothing behind them can be read.
        markUnreadable("status byte a MIDI file does not hold", position);
        return nullptr;
    }

    if (next > end) {
        logDamaged("event runs past the end of its track", position);
        return nullptr;
    }
    event->size = uint64_t(next - position);
    mEvents.push_back(std::move(event));
    return next;
}

void SMFTrack::addEvent(std::unique_ptr<SMFEvent> event)
{
    mLength += static_cast<uint32_t>(event->size);
    mEvents.push_back(std::move(event));
}

void SMFTrack::clearTrackEvents(const std::function<bool(const SMFEvent&)>& keep)
{
    std::vector<std::unique_ptr<SMFEvent>> kept;
    mLength = kEndOfTrackSize;
    for (auto& event : mEvents) {
        if (!event->start || !keep(*event))
            continue;
        event->ownedCopy.clear();
        event->ownedCopy.shrink_to_fit();
        mLength += static_cast<uint32_t>(event->size);
        kept.push_back(std::move(event));
    }
    mEvents = std::move(kept);
}

const std::string& SMFTrack::getTrackName()
{
    mName.clear();
    for (const auto& event : mEvents)
        if (event->kind == SMFEvent::kTrackName) {
            mName = EventText(*event, kMaxEventText);
            break;
        }
    return mName;
}

uint8_t* SMFTrack::write(uint8_t* position) const
{
    std::memcpy(position, "MTrk", 4);
    position = writeInt32(position + 4, mLength);
    for (const auto& event : mEvents) {
        if (event->start) {
            // Kept from the file: its bytes as they were.
            std::memcpy(position, event->start, size_t(event->size));
            position += event->size;
            continue;
        }
        const uint32_t dataLength = static_cast<uint32_t>(event->ownedCopy.size() - 1);
        position = writeVarLen(position, kSavedDeltaTime);
        *position++ = 0xF0;
        position = writeVarLen(position, dataLength);
        std::memcpy(position, event->ownedCopy.data() + 1, dataLength);
        position += dataLength;
    }
    position = writeVarLen(position, kSavedDeltaTime);
    static const uint8_t kEndOfTrack[] = {0xFF, 0x2F, 0x00};
    std::memcpy(position, kEndOfTrack, sizeof(kEndOfTrack));
    return position + sizeof(kEndOfTrack);
}

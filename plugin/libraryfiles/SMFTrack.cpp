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

// Every event is read past by the length the file format gives it (the
// table of event kinds is in SMFTrack.h's neighbour, the decoder's notes):
// channel messages by their status (or the running status before them),
// SysEx and every meta event by their length field. What cannot be read so
// ends the track's parse and leaves the track not whole.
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

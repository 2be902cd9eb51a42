#include "plugin/libraryfiles/SMFTrack.h"

#include "plugin/util/DebugLog.h"

#include <cstring>

namespace {


// Bytes after the status byte of the meta events of fixed size, by type.
int FixedMetaSize(uint8_t type, int32_t& kind)
{
    switch (type) {
    case 0x00: kind = SMFEvent::kSequenceNumber; return 4;
    case 0x20: kind = SMFEvent::kChannelPrefix; return 3;
    case 0x2F: kind = SMFEvent::kEndOfTrack; return 2;
    case 0x51: kind = SMFEvent::kTempo; return 5;
    case 0x54: kind = SMFEvent::kSmpteOffset; return 7;
    case 0x58: kind = SMFEvent::kTimeSignature; return 6;
    case 0x59: kind = SMFEvent::kKeySignature; return 4;
    default: return 0;
    }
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
        return;
    }
    const uint8_t* end = position + kHeaderSize + mLength;
    for (const uint8_t* p = position + kHeaderSize; p;)
        p = readEvent(p, end);
}

void SMFTrack::logDamaged(const char* what, const uint8_t* position) const
{
    debug("%s at %08zX in library: rest of the track ignored\n", what,
          mFileOffset + size_t(position - mChunkStart));
}

const uint8_t* SMFTrack::readEvent(const uint8_t* position, const uint8_t* end)
{
    if (end - position < 2)
        return nullptr;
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
    bool last = false;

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
        event->kind = SMFEvent::kDataByte;
        next = status + 2;
    } else if (code < 0xF0) {
        static const int32_t kKinds[] = {SMFEvent::kNoteOff,       SMFEvent::kNoteOn,
                                         SMFEvent::kPolyPressure,  SMFEvent::kControlChange,
                                         SMFEvent::kProgramChange, SMFEvent::kChannelPressure,
                                         SMFEvent::kPitchBend};
        const int index = (code >> 4) - 8;
        event->kind = kKinds[index];
        next = status + ((code & 0xE0) == 0xC0 ? 2 : 3);
    } else if (code == 0xF0 || code == 0xF7) {
        if (!withLength(SMFEvent::kSysEx, status + 1)) {
            logDamaged("damaged SysEx event", position);
            return nullptr;
        }
    } else if (code == 0xFF && end - status >= 2) {
        const uint8_t type = status[1];
        int32_t kind = SMFEvent::kUnrecognised;
        if (const int fixed = FixedMetaSize(type, kind)) {
            event->kind = kind;
            next = status + 1 + fixed;
        } else if (type >= 0x01 && type <= 0x07) {
            if (!withLength(SMFEvent::kText + (type - 1), status + 2)) {
                logDamaged("damaged text event", position);
                return nullptr;
            }
        } else if (type == 0x7F) {
            if (!withLength(SMFEvent::kUnrecognised, status + 2)) {
                logDamaged("damaged sequencer event", position);
                return nullptr;
            }
            event->dataLength = 0;
            event->data = nullptr;
        } else {
            last = true;
        }
    } else {
        last = true;
    }

    if (last) {
        // An event this reader does not know: it runs to the end of the track.
        event->kind = SMFEvent::kUnrecognised;
        next = end;
    } else if (next > end) {
        logDamaged("event runs past the end of its track", position);
        return nullptr;
    }
    event->size = uint64_t(next - position);
    mEvents.push_back(std::move(event));
    return last ? nullptr : next;
}

void SMFTrack::addEvent(std::unique_ptr<SMFEvent> event)
{
    mLength += static_cast<uint32_t>(event->size);
    mEvents.push_back(std::move(event));
}

void SMFTrack::clearTrackEvents(bool keepSysEx)
{
    std::vector<std::unique_ptr<SMFEvent>> kept;
    mLength = kEndOfTrackSize;
    for (auto& event : mEvents) {
        if (!event->start || !(event->isText() || (keepSysEx && event->kind == SMFEvent::kSysEx)))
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

#pragma once
// An "MTrk" chunk and its events. A track read from a file keeps pointers
// into the file image, which must outlive it; a track being rebuilt for
// saving carries the new dumps as copies of its own.
#include "plugin/libraryfiles/SMFChunk.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SMFEvent {
    enum Kind : int32_t {
        kUnrecognised = 0, // a meta event of a type no other kind names (its type in metaType)
        kNoteOff = 1,
        kNoteOn = 2,
        kPolyPressure = 3,
        kControlChange = 4,
        kProgramChange = 5,
        kChannelPressure = 6,
        kPitchBend = 7,
        kSysEx = 8,
        kEndOfTrack = 10,
        kDataByte = 11,
        kSequenceNumber = 12,
        kText = 13,
        kCopyright = 14,
        kTrackName = 15,
        kInstrumentName = 16,
        kLyric = 17,
        kMarker = 18,
        kCuePoint = 19,
        kTempo = 20,
        kSmpteOffset = 21,
        kTimeSignature = 22,
        kKeySignature = 24,
        kChannelPrefix = 25,
    };

    int32_t kind = kUnrecognised;
    uint8_t metaType = 0;    // the type of a meta event (status FF), else 0
    uint64_t deltaTime = 0;
    uint64_t size = 0;       // bytes of the whole event, its delta time included
    uint64_t dataLength = 0; // length field of a SysEx or text meta event, else 0
    const uint8_t* start = nullptr;  // first delta-time byte in the image; null for a new event
    const uint8_t* status = nullptr; // status byte in the image (a running-status event: its first data byte)
    const uint8_t* data = nullptr;   // data of a SysEx or text meta event, else null
    std::vector<uint8_t> ownedCopy;  // a dump the event owns (F0 and the data)

    bool isText() const { return kind >= kText && kind <= kCuePoint; }
};

class SMFTrack : public SMFChunk {
public:
    // Reads the track at `position`; with fewer bytes available than the
    // chunk declares, the track has no events.
    SMFTrack(const uint8_t* position, size_t available, size_t fileOffset = 0);
    // An empty track, as rebuilt for saving.
    SMFTrack();

    int getChunkType() const override { return kTrack; }

    size_t getNumEvents() const { return mEvents.size(); }
    SMFEvent* getEvent(size_t index) { return index < mEvents.size() ? mEvents[index].get() : nullptr; }
    // Appends the event and adds its size to the track length.
    void addEvent(std::unique_ptr<SMFEvent> event);
    // Starts the rebuild for saving: keeps the events read from the file
    // that `keep` answers true for (in their order, byte for byte), drops
    // the rest (and every event added since the file was read), releases
    // owned copies and sets the length to the kept events and the end of
    // track.
    void clearTrackEvents(const std::function<bool(const SMFEvent&)>& keep);
    // Every byte of the track was read as events the file format allows: no
    // damaged event, no event this reader cannot read past, nothing cut off.
    // A track that is not whole is never written back.
    bool isWhole() const { return mWhole; }
    // The first track-name event's text (at most 199 bytes), else empty.
    const std::string& getTrackName();

    // Writes the chunk ("MTrk", length, events, end of track) and answers the
    // position behind it; the buffer holds getLength() + 8 bytes.
    uint8_t* write(uint8_t* position) const;

    // The delta time of every event written for saving: 120 ticks.
    static constexpr uint32_t kSavedDeltaTime = 120;
    static constexpr uint32_t kEndOfTrackSize = 4;

private:
    // Parses one event from `position`; answers the position behind it, or
    // null when the track's parse ends.
    const uint8_t* readEvent(const uint8_t* position, const uint8_t* end);
    void logDamaged(const char* what, const uint8_t* position);
    // The track holds what this reader cannot read: logged, never saved.
    void markUnreadable(const char* what, const uint8_t* position);

    std::vector<std::unique_ptr<SMFEvent>> mEvents;
    std::string mName;
    const uint8_t* mChunkStart = nullptr;
    size_t mFileOffset = 0;
    uint8_t mRunningStatus = 0; // the last channel status read, 0 before one
    bool mWhole = true;
};

// Text of at most `limit` bytes from event data, stopping at a zero byte.
std::string EventText(const SMFEvent& event, size_t limit);
// The longest text kept of a text event (track name, copyright, comment).
constexpr size_t kMaxEventText = 199;

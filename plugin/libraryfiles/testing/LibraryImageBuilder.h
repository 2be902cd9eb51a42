#pragma once
// Builds patch-library images for tests and fuzz seeds: single dumps,
// Standard MIDI Files of SysEx events and SDLIB chunk files.
#include <cstdint>
#include <string>
#include <vector>

namespace talvo::test {

using Bytes = std::vector<uint8_t>;

// A single dump of 267 or 524 bytes: the maker's header, `type` at byte 6,
// `level` at byte 9, the name at 249, F7 at the end; the body is a pattern
// seeded by `seed`.
Bytes SingleDump(const std::string& name, uint8_t level = 0, size_t length = 267, uint8_t seed = 0,
                 uint8_t type = 0x10);

// Events of one track.
class TrackBuilder {
public:
    TrackBuilder& SysEx(const Bytes& dumpWithF0, uint32_t delta = 0);
    TrackBuilder& Meta(uint8_t type, const std::string& data, uint32_t delta = 0);
    TrackBuilder& Raw(const Bytes& bytes); // delta time included
    TrackBuilder& EndOfTrack();
    const Bytes& Data() const { return mData; }

private:
    Bytes mData;
};

// One group of events for every kind a MIDI file may hold besides this
// synthesizer's patches and the end of track, delta times included: every
// channel message (some followed by one in running status), SysEx of
// another maker, of this maker but no single dump, and an F7 packet, and
// every meta event (the named types, program and device names, port,
// sequencer-specific, a type no table names, a sequence number without its
// number). Each group stands alone: put between patches, in any order.
std::vector<Bytes> EveryOtherEvent();

class SmfBuilder {
public:
    // A header chunk of 6 data bytes.
    SmfBuilder& Header(uint16_t format, uint16_t numTracks, uint16_t division = 480);
    // Any chunk, with the length field given or taken from the data.
    SmfBuilder& Chunk(const char tag[4], const Bytes& data);
    SmfBuilder& ChunkWithLength(const char tag[4], uint32_t length, const Bytes& data);
    SmfBuilder& Track(const TrackBuilder& track) { return Chunk("MTrk", track.Data()); }
    const Bytes& Image() const { return mImage; }

private:
    Bytes mImage;
};

class SdlibBuilder {
public:
    // The file tag and 8 unread bytes; then the header chunk.
    explicit SdlibBuilder(bool littleEndian = false, uint32_t headerLength = 4);
    // An entry carrying a patch: name (up to 10 bytes), the skip bytes a
    // (signed, at 31 + n) and c (at 32 + n + a), 240 data bytes and 6 tail
    // bytes made from `seed`.
    SdlibBuilder& Item(const std::string& name, int8_t a = 0, uint8_t c = 1, uint8_t seed = 0);
    SdlibBuilder& Chunk(const char tag[4], const Bytes& data);
    const Bytes& Image() const { return mImage; }

    static Bytes PatchData(uint8_t seed); // the 246 bytes an item carries

private:
    void Length(uint32_t length);
    Bytes mImage;
    bool mLittle;
};

} // namespace talvo::test

/*
 * Builds patch libraries in memory for tests: MIDI files made of chunks and tracks, and a second
 * tagged format in either byte order. Each builder call appends its bytes to what is there and
 * answers the builder, so the order of the calls is the order in the image: the header comes first
 * and the end of a track last. Track data is collected on its own, since a chunk's length must be
 * known before its data is written. The contents follow from the arguments alone, so the same
 * calls give the same bytes.
 */
#include "plugin/libraryfiles/testing/LibraryImageBuilder.h"

#include "device/sysex/SysExHeader.h"

namespace talvo::test {

namespace {

void Append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void VarLen(Bytes& out, uint32_t value)
{
    // Five groups of seven bits make 35, enough for any 32-bit value.
    uint8_t groups[5];
    int count = 0;
    // Groups are collected lowest first and written highest first. Example: 523 gives 0B and then
    // 04, written as 84 0B. The body runs at least once, so 0 still takes one byte.
    do {
        groups[count++] = value & 0x7F;
        value >>= 7;
    } while (value);
    while (count > 1)
        out.push_back(0x80 | groups[--count]);
    out.push_back(groups[0]);
}

void BigEndian(Bytes& out, uint32_t value, int bytes)
{
    // Example: 6 in four bytes becomes 00 00 00 06.
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(value >> (8 * i)));
}

} // namespace

// The length counts the leading F0 and the end byte. It must be at least 260, or the end byte
// would overwrite the name or the name would run past the dump.
Bytes SingleDump(const std::string& name, uint8_t level, size_t length, uint8_t seed, uint8_t type)
{
    Bytes dump(length);
    // The filler goes in first and the fixed fields over it. The mask keeps it to seven bits, so
    // no filler byte looks like a status byte, and the seed makes dumps differ.
    for (size_t i = 0; i < length; ++i)
        dump[i] = uint8_t((i * 7 + seed) & 0x7F);
    for (int i = 0; i < 5; ++i)
        dump[i] = sysex::kHeader[i];
    dump[5] = sysex::kDeviceId;
    dump[6] = type;
    dump[9] = level;
    // The name takes exactly ten bytes, 249 to 258: a longer one is cut, a shorter one filled up
    // with zeros.
    for (size_t i = 0; i < 10; ++i)
        dump[249 + i] = i < name.size() ? uint8_t(name[i]) : 0;
    dump[length - 1] = sysex::kEnd;
    return dump;
}

TrackBuilder& TrackBuilder::SysEx(const Bytes& dumpWithF0, uint32_t delta)
{
    VarLen(mData, delta);
    mData.push_back(dumpWithF0.at(0));
    // F0 stands before the length and is not counted in it. A dump of 267 bytes has a length of
    // 266, written as 82 0A.
    VarLen(mData, uint32_t(dumpWithF0.size() - 1));
    mData.insert(mData.end(), dumpWithF0.begin() + 1, dumpWithF0.end());
    return *this;
}

TrackBuilder& TrackBuilder::Meta(uint8_t type, const std::string& data, uint32_t delta)
{
    VarLen(mData, delta);
    mData.push_back(0xFF);
    mData.push_back(type);
    VarLen(mData, uint32_t(data.size()));
    mData.insert(mData.end(), data.begin(), data.end());
    return *this;
}

// Nothing is added or checked: the caller supplies the delta time too, which allows running status
// and damaged events.
TrackBuilder& TrackBuilder::Raw(const Bytes& bytes)
{
    Append(mData, bytes);
    return *this;
}

TrackBuilder& TrackBuilder::EndOfTrack() { return Raw({0x00, 0xFF, 0x2F, 0x00}); }

// Each group begins with its own delta time of 0 and may hold several events. The end of track is
// left out, since a caller puts more events behind each group.
std::vector<Bytes> EveryOtherEvent()
{
    auto meta = [](uint8_t type, const Bytes& data) {
        Bytes event = {0x00, 0xFF, type};
        VarLen(event, uint32_t(data.size()));
        Append(event, data);
        return event;
    };
    auto text = [&](uint8_t type, const std::string& data) { return meta(type, Bytes(data.begin(), data.end())); };
    // The length 07 counts the bytes behind it, F7 included.
    Bytes foreign = {0x00, 0xF0, 0x07, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0xF7};
    Bytes notSingle = {0x00, 0xF0};
    // As long as a single dump of 267 bytes but of type 11, so a reader that goes by the length
    // alone would take it for a patch.
    const Bytes multi = SingleDump("Multi", 0, 267, 3, 0x11);
    VarLen(notSingle, uint32_t(multi.size() - 1));
    notSingle.insert(notSingle.end(), multi.begin() + 1, multi.end());
    // In the second group, 60 and 10 are delta times, and the two data bytes after each reuse
    // status 91.
    return {
        {0x00, 0x80, 0x3C, 0x00},
        {0x00, 0x91, 0x3C, 0x40, 0x60, 0x3E, 0x40, 0x10, 0x3C, 0x00}, // two in running status
        {0x00, 0xA2, 0x3C, 0x20},
        {0x00, 0xB3, 0x07, 0x64, 0x00, 0x0A, 0x40}, // one in running status
        {0x00, 0xC4, 0x05, 0x00, 0x06},             // a one-byte message in running status
        {0x00, 0xD5, 0x30},
        {0x00, 0xE6, 0x00, 0x40},
        foreign,
        notSingle,
        {0x00, 0xF7, 0x02, 0xF8, 0xFA},
        meta(0x00, {0x00, 0x07}),
        meta(0x00, {}),
        text(0x01, "a comment"),
        text(0x02, "(c) someone"),
        text(0x03, "a track"),
        text(0x04, "an instrument"),
        text(0x05, "la"),
        text(0x06, "a marker"),
        text(0x07, "a cue"),
        text(0x08, "a program"),
        text(0x09, "a device"),
        meta(0x20, {0x03}),
        meta(0x21, {0x01}),
        meta(0x51, {0x07, 0xA1, 0x20}),
        meta(0x54, {0x60, 0x00, 0x03, 0x00, 0x00}),
        meta(0x58, {0x04, 0x02, 0x18, 0x08}),
        meta(0x59, {0xFD, 0x01}),
        meta(0x7F, {0x00, 0x00, 0x41, 0x01}),
        meta(0x4B, {0x01, 0x02, 0x03}),
    };
}

SmfBuilder& SmfBuilder::Header(uint16_t format, uint16_t numTracks, uint16_t division)
{
    Bytes data;
    BigEndian(data, format, 2);
    BigEndian(data, numTracks, 2);
    BigEndian(data, division, 2);
    return Chunk("MThd", data);
}

SmfBuilder& SmfBuilder::Chunk(const char tag[4], const Bytes& data)
{
    return ChunkWithLength(tag, uint32_t(data.size()), data);
}

// The length is written as given, even when it differs from the data, so an image can declare more
// than it holds.
SmfBuilder& SmfBuilder::ChunkWithLength(const char tag[4], uint32_t length, const Bytes& data)
{
    mImage.insert(mImage.end(), tag, tag + 4);
    BigEndian(mImage, length, 4);
    Append(mImage, data);
    return *this;
}

SdlibBuilder::SdlibBuilder(bool littleEndian, uint32_t headerLength) : mLittle(littleEndian)
{
    const char* fileTag = littleEndian ? "MROF" : "FORM";
    mImage.insert(mImage.end(), fileTag, fileTag + 4);
    // Bytes 4 to 11, behind the file tag, are zeros, so the first chunk starts at offset 12.
    mImage.resize(12, 0);
    Chunk(littleEndian ? "RDHL" : "LHDR", Bytes(headerLength, 0));
}

void SdlibBuilder::Length(uint32_t length)
{
    // Example: 246 becomes 00 00 00 F6, or F6 00 00 00 in little-endian order.
    for (int i = 0; i < 4; ++i)
        mImage.push_back(uint8_t(length >> (mLittle ? 8 * i : 8 * (3 - i))));
}

// The tag is written as given, so a caller building a little-endian image passes it already
// reversed. No padding follows data of odd size.
SdlibBuilder& SdlibBuilder::Chunk(const char tag[4], const Bytes& data)
{
    mImage.insert(mImage.end(), tag, tag + 4);
    Length(uint32_t(data.size()));
    Append(mImage, data);
    return *this;
}

Bytes SdlibBuilder::PatchData(uint8_t seed)
{
    Bytes data(246);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t((i * 3 + seed) & 0x7F);
    return data;
}

SdlibBuilder& SdlibBuilder::Item(const std::string& name, int8_t a, uint8_t c, uint8_t seed)
{
    // Offsets are from the item's tag; its data begin at 8.
    const size_t n = name.size();
    // The name and two variable gaps move the patch. Example: for "Bass", 1 and 2, it starts at 32
    // + 4 + 1 + 2 = 39, and the item holds 39 + 246 - 8 = 277 bytes.
    const size_t dataStart = 32 + n + size_t(a) + c;
    Bytes item(dataStart + 246 - 8, 0);
    // Turns an offset from the tag into an index into the data; one outside the item throws
    // instead of writing past it.
    auto at = [&](size_t offset) -> uint8_t& { return item.at(offset - 8); };
    at(17) = '=';
    at(19) = 1;
    at(29) = uint8_t(n);
    for (size_t i = 0; i < n; ++i)
        at(30 + i) = uint8_t(name[i]);
    at(31 + n) = uint8_t(a);
    // This byte lies behind the first gap, and its value is the distance from itself to the patch:
    // in the example it is at 37 and the patch at 39.
    at(32 + n + size_t(a)) = c;
    const Bytes patch = PatchData(seed);
    for (size_t i = 0; i < patch.size(); ++i)
        at(dataStart + i) = patch[i];
    return Chunk(mLittle ? "TNEL" : "LENT", item);
}

} // namespace talvo::test

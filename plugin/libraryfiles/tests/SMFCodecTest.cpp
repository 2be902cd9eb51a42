// Standard MIDI File patch libraries: reading, the codec factory and saving
// through the writer and back through the reader.
#include "plugin/libraryfiles/PatchLibrarySMFDecoder.h"
#include "plugin/libraryfiles/testing/LibraryImageBuilder.h"
#include "plugin/libraryfiles/tests/DecoderTestHelpers.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace talvo::test;

namespace {

// Copies all d.length bytes, so a comparison covers header, name and end byte too, and the result
// stays valid whatever happens to the descriptor's memory later.
Bytes DumpOf(const PatchDescriptor& d) { return Bytes(d.dump, d.dump + d.length); }

// Reads a chunk length, most significant byte first: 00 00 03 2E gives 3 * 256 + 46 = 814. There
// is no bounds check, so the image must hold four bytes from offset on.
uint32_t BigEndian32(const Bytes& image, size_t offset)
{
    // The casts come before the shifts because a uint8_t would be promoted to int, and a top byte
    // of 0x80 or more would then reach the sign bit.
    return uint32_t(image[offset]) << 24 | uint32_t(image[offset + 1]) << 16 | uint32_t(image[offset + 2]) << 8 |
           image[offset + 3];
}

// The file node's save cycle: every dump in order, then the new image.
Bytes Save(CPatchLibraryDecoderBase& decoder, const std::vector<Bytes>& dumps)
{
    // The order matters: begin, then one copy per dump, then finish. The dumps passed here are the
    // complete new content of the bank, not an addition to it; a caller that wants to keep old
    // patches must pass them again.
    decoder.svBeginSaving();
    for (const Bytes& dump : dumps)
        decoder.svCopyPatchFrom(dump.data(), uint32_t(dump.size()));
    Bytes image;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns one. After a failure the caller still gets whatever is in the image.
    EXPECT_TRUE(decoder.svFinish(image));
    return image;
}

} // namespace

// Each byte holds seven bits, the highest group first, and every byte but the last has its top bit
// set. 266 is 2 * 128 + 10, hence 82 0A; 523 is 4 * 128 + 11, hence 84 0B. These two are the
// lengths of 267- and 524-byte dumps without their F0. The largest value, 0x0FFFFFFF, fills four
// bytes with 28 bits.
TEST(SMFChunkTest, VariableLengthQuantities)
{
    const struct {
        uint32_t value;
        Bytes encoded;
    } cases[] = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x81, 0x00}},
        {120, {0x78}},
        {266, {0x82, 0x0A}},
        {523, {0x84, 0x0B}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The size computed in advance has to agree with the bytes the writer really produces,
        // since lengths can be summed before anything is written.
        EXPECT_EQ(SMFChunk::calcVarLen(c.value), c.encoded.size());
        uint8_t buffer[8];
        EXPECT_EQ(Bytes(buffer, SMFChunk::writeVarLen(buffer, c.value)), c.encoded);
        // Starts at 1 so that the case for value 0 shows the reader stores its result.
        uint32_t read = 1;
        // On success the reader returns the position just past the quantity, which is where the
        // next field begins.
        EXPECT_EQ(SMFChunk::readVarLen(c.encoded.data(), c.encoded.data() + c.encoded.size(), read),
                  c.encoded.data() + c.encoded.size());
        EXPECT_EQ(read, c.value);
    }
    // Five bytes are one more than the format allows, even though the last one ends the quantity
    // properly. The second input ends while its top bit still announces another byte. Both must
    // give null, not a partial value.
    const Bytes tooLong = {0x81, 0x81, 0x81, 0x81, 0x00};
    const Bytes cut = {0x81, 0x81};
    uint32_t value;
    EXPECT_EQ(SMFChunk::readVarLen(tooLong.data(), tooLong.data() + tooLong.size(), value), nullptr);
    EXPECT_EQ(SMFChunk::readVarLen(cut.data(), cut.data() + cut.size(), value), nullptr);
}

TEST(SMFCodecTest, FactoryPicksTheCodecFromTheFirstBytes)
{
    const Bytes empty = CPatchLibrarySMFDecoder::EmptyLibraryImage();
    // 14 bytes of header chunk, 8 of track tag and length, and a 4-byte end-of-track event.
    ASSERT_EQ(empty.size(), 26u);
    EXPECT_NE(dynamic_cast<CPatchLibrarySMFDecoder*>(
                  CPatchLibraryDecoderBase::createCodec(empty.data(), empty.size()).get()),
              nullptr);
    // None of these starts with the full tag MThd: a track chunk without a header, an SDLIB file,
    // and three letters of the tag. The factory answers null for the SDLIB image as well, so that
    // codec has to be constructed directly.
    const Bytes track = SmfBuilder().Track(TrackBuilder().EndOfTrack()).Image();
    const Bytes sdlib = SdlibBuilder().Item("x").Image();
    const Bytes shortMagic = {'M', 'T', 'h'};
    for (const Bytes* image : {&track, &sdlib, &shortMagic})
        EXPECT_EQ(CPatchLibraryDecoderBase::createCodec(image->data(), image->size()), nullptr);
    // The size alone would be large enough for a library, so the null pointer itself has to be
    // rejected.
    EXPECT_EQ(CPatchLibraryDecoderBase::createCodec(nullptr, 26), nullptr);
}

// A saved 267-byte dump takes 270 bytes: one of delta time, F0, two of length and the 266 bytes
// after F0. Three of them make 810, which added to the empty library's 26 gives 836. The track
// length at 18 is 810 + 4 for the end of track, 814.
TEST(SMFCodecTest, EmptyLibraryTakesThreeDumps)
{
    const Bytes empty = CPatchLibrarySMFDecoder::EmptyLibraryImage();
    CPatchLibrarySMFDecoder decoder(empty.data(), empty.size());
    EXPECT_EQ(decoder.getNumBanks(), 1);
    EXPECT_EQ(decoder.getHeader()->getFormat(), 0);
    EXPECT_EQ(decoder.getHeader()->getDivision(), 480);
    EXPECT_TRUE(decoder.supportsSaving());
    EXPECT_TRUE(decoder.supportsFileinfo());
    EXPECT_FALSE(decoder.supportsMultipleBanks());
    EXPECT_TRUE(Descriptors(decoder).empty());
    EXPECT_EQ(decoder.getBankName(), "Bank 0");

    // The levels are 1, 2 and 3 so that the check after rereading can compute them from the index.
    const std::vector<Bytes> dumps = {SingleDump("One", 1), SingleDump("Two", 2, 267, 5), SingleDump("Three", 3)};
    const Bytes image = Save(decoder, dumps);
    ASSERT_EQ(image.size(), 836u);
    // Saving replaces the track but leaves the 14 header bytes as they were.
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 14), Bytes(empty.begin(), empty.begin() + 14));
    EXPECT_EQ(BigEndian32(image, 18), 814u);
    // The first saved event: delta time 0x78 (120 ticks), F0, then 266 as a two-byte quantity. The
    // end of track gets the same delta time of 120.
    EXPECT_EQ(Bytes(image.begin() + 22, image.begin() + 26), (Bytes{0x78, 0xF0, 0x82, 0x0A}));
    EXPECT_EQ(Bytes(image.end() - 4, image.end()), (Bytes{0x78, 0xFF, 0x2F, 0x00}));

    CPatchLibrarySMFDecoder reread(image.data(), image.size());
    const PatchDescriptorList list = Descriptors(reread);
    ASSERT_EQ(list.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(DumpOf(list[i]), dumps[i]);
        EXPECT_EQ(list[i].level, int32_t(i + 1));
    }
    EXPECT_EQ(list[2].name, "Three");
}

// The track mixes the two patches with texts, a tempo, a note, a foreign SysEx and a dump of
// another type. Only the two single dumps are patches, in track order, and a save with other dumps
// must leave the header's division and the texts alone.
TEST(SMFCodecTest, LibraryRoundTripKeepsPatchesTextsAndBankName)
{
    const Bytes shortDump = SingleDump("Bass", 7);
    // The level 200 is above 127, so it shows that the byte is neither cut to seven bits nor read
    // as signed. The delta time 0x4000 given to this dump below takes three bytes, so the reader
    // can't assume a one-byte delta.
    const Bytes longDump = SingleDump("Strings", 200, 524, 9);
    const Bytes otherType = SingleDump("Multi", 0, 267, 0, 0x11);
    const Bytes image = SmfBuilder()
                            .Header(0, 1, 96)
                            .Track(TrackBuilder()
                                       .Meta(0x03, "Factory A")
                                       .Meta(0x02, "(c) Morvex")
                                       .Meta(0x01, "first comment")
                                       .Meta(0x01, "second comment")
                                       .Raw({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})
                                       .SysEx(shortDump, 10)
                                       .SysEx({0xF0, 0x7E, 0x00, 0x09, 0x01, 0xF7})
                                       .SysEx(otherType)
                                       .Raw({0x00, 0x90, 0x3C, 0x40})
                                       .SysEx(longDump, 0x4000)
                                       .EndOfTrack())
                            .Image();
    std::unique_ptr<CPatchLibraryDecoderBase> decoder = CPatchLibraryDecoderBase::createCodec(image.data(), image.size());
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->getBankName(), "Factory A");
    EXPECT_EQ(decoder->getCopyrightNotice(), "(c) Morvex");
    // Of several text events the first one is the library's comment.
    EXPECT_EQ(decoder->getComment(), "first comment");
    EXPECT_EQ(decoder->getLibraryname(), "");
    PatchDescriptorList list = Descriptors(*decoder);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Bass");
    EXPECT_EQ(list[0].length, 267u);
    EXPECT_EQ(list[1].name, "Strings");
    EXPECT_EQ(list[1].level, 200);
    EXPECT_EQ(DumpOf(list[1]), longDump);

    // Saved in the opposite order, as the file node would after a change.
    const Bytes saved = Save(*decoder, {DumpOf(list[1]), DumpOf(list[0])});
    CPatchLibrarySMFDecoder reread(saved.data(), saved.size());
    EXPECT_EQ(reread.getHeader()->getDivision(), 96);
    EXPECT_EQ(reread.getBankName(), "Factory A");
    EXPECT_EQ(reread.getCopyrightNotice(), "(c) Morvex");
    EXPECT_EQ(reread.getComment(), "first comment");
    list = Descriptors(reread);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(DumpOf(list[0]), longDump);
    EXPECT_EQ(DumpOf(list[1]), shortDump);
}

TEST(SMFCodecTest, SavingWritesF0AndFullBank)
{
    const Bytes empty = CPatchLibrarySMFDecoder::EmptyLibraryImage();
    CPatchLibrarySMFDecoder decoder(empty.data(), empty.size());
    Bytes dump = SingleDump("Lead");
    dump[0] = 0x00; // the first byte is not examined: F0 is written in its place
    std::vector<Bytes> bank(128, SingleDump("Pad"));
    // Only the first dump has the wrong first byte; the rest of it is intact, so it must come back
    // as a patch once F0 is in place.
    bank[0] = dump;
    const Bytes image = Save(decoder, bank);
    // 128 dumps of 270 bytes each plus the 4-byte end of track: 34560 + 4. The length no longer
    // fits in 15 bits, but all four bytes of the field are read here anyway.
    EXPECT_EQ(BigEndian32(image, 18), 34564u);
    // The track's data start at 22 with the one-byte delta time, so the first F0 is at 23.
    EXPECT_EQ(image[23], 0xF0);
    CPatchLibrarySMFDecoder reread(image.data(), image.size());
    const PatchDescriptorList list = Descriptors(reread);
    ASSERT_EQ(list.size(), 128u);
    EXPECT_EQ(list[0].name, "Lead");
    EXPECT_EQ(list[0].dump[0], 0xF0);
}

// Files other programs wrote with a track chunk of no bytes, or none: the
// patches saved into them are in the bank the next reading shows, and a file
// an earlier version saved behind an empty track shows its patches again.
TEST(SMFCodecTest, ALibraryWithoutATrackOfItsOwnGetsOneWhereTheNextReadingFindsIt)
{
    const Bytes old = SingleDump("Old");
    // Three bytes are too few for a chunk's tag and length, so they can't be read as a chunk.
    const Bytes stray = {0x00, 0x00, 0x00};
    const Bytes header = SmfBuilder().Header(0, 1).Image();
    const Bytes emptyTrack = SmfBuilder().Chunk("MTrk", {}).Image();
    const Bytes oldTrack = SmfBuilder().Track(TrackBuilder().SysEx(old).EndOfTrack()).Image();
    const auto joined = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const struct {
        const char* file;
        Bytes image;
        std::vector<std::string> shown; // bank 0 as read
        size_t saved;                   // the saved image's size with the patches shown and "New"
    } cases[] = {
        {"an empty track chunk last", joined({header, emptyTrack}), {}, 14 + 8 + 4 + 270},
        {"an empty track before the patches' track", joined({header, emptyTrack, oldTrack}), {"Old"},
         14 + 8 + 8 + 4 + 2 * 270},
        {"no track, three stray bytes", joined({header, stray}), {}, 14 + 8 + 4 + 270 + 3},
        {"no track", header, {}, 14 + 8 + 4 + 270},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        CPatchLibrarySMFDecoder decoder(c.image.data(), c.image.size());
        ASSERT_TRUE(decoder.supportsSaving());
        std::vector<std::string> shown;
        std::vector<Bytes> dumps;
        for (const PatchDescriptor& d : Descriptors(decoder)) {
            shown.push_back(d.name);
            // Saving writes just the dumps it is given, so those already shown are collected first
            // and the new one goes after them.
            dumps.push_back(DumpOf(d));
        }
        EXPECT_EQ(shown, c.shown);
        dumps.push_back(SingleDump("New"));
        const Bytes saved = Save(decoder, dumps);
        EXPECT_EQ(saved.size(), c.saved);
        CPatchLibrarySMFDecoder reread(saved.data(), saved.size());
        std::vector<std::string> names;
        for (const PatchDescriptor& d : Descriptors(reread))
            names.push_back(d.name);
        shown.push_back("New");
        EXPECT_EQ(names, shown);
        // The saved file must also be a library that can be changed again, not only one that can
        // be read.
        EXPECT_TRUE(reread.supportsSaving());
    }
}

// The header announces three tracks, but the decoder reports one for format 0 and counts the banks
// from the track chunks it finds. Only bank 0 can be selected and saved into; the other tracks
// have to survive the save.
TEST(SMFCodecTest, FormatZeroWithSeveralTracksKeepsEveryBank)
{
    const Bytes image = SmfBuilder()
                            .Header(0, 3)
                            .Track(TrackBuilder().SysEx(SingleDump("A0")).EndOfTrack())
                            .Track(TrackBuilder().Meta(0x03, "Second").SysEx(SingleDump("B0")).EndOfTrack())
                            .Track(TrackBuilder().SysEx(SingleDump("C0")).SysEx(SingleDump("C1")).EndOfTrack())
                            .Image();
    CPatchLibrarySMFDecoder decoder(image.data(), image.size());
    EXPECT_EQ(decoder.getHeader()->getNumTracks(), 1);
    EXPECT_EQ(decoder.getNumBanks(), 3);
    EXPECT_FALSE(decoder.selectBank(1));
    EXPECT_EQ(decoder.getSelectedBank(), 0);

    const Bytes saved = Save(decoder, {SingleDump("New")});
    // Byte 11 is the low byte of the track count. It is written as 1 although three tracks follow,
    // and the next check shows that the reader still finds all three.
    EXPECT_EQ(saved[11], 1); // number of tracks as read
    CPatchLibrarySMFDecoder reread(saved.data(), saved.size());
    ASSERT_EQ(reread.getNumBanks(), 3);
    const struct {
        int bank;
        std::vector<std::string> names;
    } banks[] = {{0, {"New"}}, {1, {"B0"}}, {2, {"C0", "C1"}}};
    for (const auto& b : banks) {
        SCOPED_TRACE(b.bank);
        std::vector<std::string> names;
        // Banks past 0 are not selectable in a format-0 file: look at the track.
        SMFTrack* track = reread.getTrack(b.bank);
        ASSERT_NE(track, nullptr);
        // The events are walked directly because descriptors are given for the selected bank only.
        // An event's data start after F0, so the name at 249 of the dump is at 248 here, and
        // strnlen ends it at a zero byte or after ten characters.
        for (size_t i = 0; i < track->getNumEvents(); ++i)
            if (track->getEvent(i)->kind == SMFEvent::kSysEx)
                names.push_back(std::string(reinterpret_cast<const char*>(track->getEvent(i)->data) + 248,
                                            strnlen(reinterpret_cast<const char*>(track->getEvent(i)->data) + 248, 10)));
        EXPECT_EQ(names, b.names);
    }
    EXPECT_EQ(reread.getTrack(1)->getTrackName(), "Second");
}

// Both files count as format 1: the first says so, the second has a header of 4 data bytes instead
// of 6 and isn't judged by the zero in its format field. Such a library has no banks and no
// patches, yet selectBank succeeds for any number tried here.
TEST(SMFCodecTest, OtherFormatsHaveNoBanksAndDoNotSave)
{
    const Bytes format1 = SmfBuilder().Header(1, 1).Track(TrackBuilder().SysEx(SingleDump("X"))).Image();
    const Bytes shortHeader = SmfBuilder().Chunk("MThd", {0, 0, 0, 1}).Track(TrackBuilder()).Image();
    for (const Bytes* image : {&format1, &shortHeader}) {
        CPatchLibrarySMFDecoder decoder(image->data(), image->size());
        EXPECT_EQ(decoder.getHeader()->getFormat(), 1);
        EXPECT_EQ(decoder.getNumBanks(), 0);
        EXPECT_TRUE(decoder.supportsMultipleBanks());
        EXPECT_FALSE(decoder.supportsSaving());
        EXPECT_TRUE(decoder.selectBank(2));
        EXPECT_EQ(decoder.getBankName(), "");
        EXPECT_TRUE(Descriptors(decoder).empty());
        // The capture starts after reading, so the message must come from the save calls.
        platform::log::Capture log;
        decoder.svBeginSaving();
        decoder.svCopyPatchFrom(SingleDump("X").data(), 267);
        Bytes out;
        EXPECT_FALSE(decoder.svFinish(out));
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(log.Contains("library can not be saved in its format"));
    }
}

// A dump is listed when its length, maker's bytes and type all fit. Byte 5 isn't compared. Of the
// rejected dumps only the one with another maker is logged; a wrong type or length is passed over
// silently.
TEST(SMFCodecTest, PatchRecognition)
{
    Bytes otherMaker = SingleDump("Other");
    // Byte 1 is the first of the three maker's bytes that follow F0.
    otherMaker[1] = 0x41;
    Bytes otherDevice = SingleDump("Device");
    otherDevice[5] = 0x7F;
    // Ten characters fill the name field with no terminator, so the reader must stop by count and
    // not run into the bytes behind the name.
    Bytes fullName = SingleDump("ABCDEFGHIJ");
    const struct {
        const char* what;
        Bytes dump;
        const char* name; // null: not listed
        bool logged;
    } cases[] = {
        {"single dump", SingleDump("Plain"), "Plain", false},
        {"any device byte", otherDevice, "Device", false},
        {"ten-character name", fullName, "ABCDEFGHIJ", false},
        {"other message type", SingleDump("Type", 0, 267, 0, 0x11), nullptr, false},
        {"other maker", otherMaker, nullptr, true},
        {"other length", SingleDump("Len", 0, 268), nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes image = SmfBuilder().Header(0, 1).Track(TrackBuilder().SysEx(c.dump).EndOfTrack()).Image();
        platform::log::Capture log;
        CPatchLibrarySMFDecoder decoder(image.data(), image.size());
        const PatchDescriptorList list = Descriptors(decoder);
        ASSERT_EQ(list.size(), c.name ? 1u : 0u);
        if (c.name) {
            EXPECT_EQ(list[0].name, c.name);
        }
        EXPECT_EQ(log.Contains("#########Found a possible patch but Sysex ID does not match"), c.logged);
    }
}

// Texts are cut at 199 characters, but the event is still stepped over by its full length of 300;
// otherwise everything behind it would be misread. The stray data byte comes after a meta event,
// so no running status applies to it.
TEST(SMFCodecTest, TextLimitsAndEventsReadPastByTheirLength)
{
    const Bytes image = SmfBuilder()
                            .Header(0, 1)
                            .Track(TrackBuilder()
                                       .Meta(0x02, std::string(300, 'c'))
                                       .Raw({0x00, 0x3C, 0x40}) // data byte where a status was expected
                                       .SysEx(SingleDump("Kept"))
                                       .Raw({0x00, 0xFF, 0x7F, 0x02, 0x01, 0x02}) // sequencer-specific
                                       .SysEx(SingleDump("Kept too"))
                                       .Meta(0x21, "x") // a port: read past by its length
                                       .SysEx(SingleDump("Kept also"))
                                       .EndOfTrack())
                            .Image();
    CPatchLibrarySMFDecoder decoder(image.data(), image.size());
    EXPECT_EQ(decoder.getCopyrightNotice(), std::string(199, 'c'));
    const PatchDescriptorList list = Descriptors(decoder);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "Kept");
    EXPECT_EQ(list[1].name, "Kept too");
    EXPECT_EQ(list[2].name, "Kept also");
    SMFTrack* track = decoder.getTrack(0);
    ASSERT_EQ(track->getNumEvents(), 8u);
    EXPECT_EQ(track->getEvent(1)->kind, SMFEvent::kDataByte);
    EXPECT_EQ(track->getEvent(1)->size, 3u); // delta time, data byte, one more byte
    EXPECT_EQ(track->getEvent(3)->kind, SMFEvent::kUnrecognised);
    EXPECT_EQ(track->getEvent(5)->kind, SMFEvent::kUnrecognised);
    EXPECT_EQ(track->getEvent(5)->metaType, 0x21);
    // Delta time, FF, the type 0x21, the length and the one byte of data. The type stays readable
    // although the kind is unrecognised.
    EXPECT_EQ(track->getEvent(5)->size, 5u);
    // A data byte with no status before it is not what it seems: the
    // library is shown but never written back.
    EXPECT_FALSE(track->isWhole());
    EXPECT_FALSE(decoder.supportsSaving());
}

// Every event a MIDI file may hold, between the patches: each read past by
// its length, every patch listed, and a save writes every event back, byte
// for byte and in order, before the patches given.
TEST(SMFCodecTest, EveryEventTheFormatAllowsIsReadPastAndKeptBySaving)
{
    const std::vector<Bytes> others = EveryOtherEvent();
    TrackBuilder track;
    Bytes kept;
    std::vector<std::string> names;
    for (size_t i = 0; i < others.size(); ++i) {
        // Each group goes in front of a patch, and kept collects the same bytes without the
        // patches. That is what the track must begin with after a save.
        track.Raw(others[i]);
        kept.insert(kept.end(), others[i].begin(), others[i].end());
        names.push_back("P" + std::to_string(i));
        // Lengths alternate between 267 and 524 and every patch has its own seed and delta time,
        // so a wrong step past an event can't go unnoticed through identical neighbours.
        track.SysEx(SingleDump(names.back(), 0, i % 2 ? 524 : 267, uint8_t(i)), uint32_t(i));
    }
    const Bytes image = SmfBuilder().Header(0, 1).Track(track.EndOfTrack()).Image();
    // The copy has no spare bytes behind it, so the sanitizer reports an event read past the end
    // of the file.
    const std::unique_ptr<uint8_t[]> exact = ExactCopy(image);
    CPatchLibrarySMFDecoder decoder(exact.get(), image.size());
    // Whole means that each byte of the track was understood as part of an event, which saving
    // requires; compare the stray data byte in the test above.
    EXPECT_TRUE(decoder.getTrack(0)->isWhole());
    ASSERT_TRUE(decoder.supportsSaving());
    PatchDescriptorList list = Descriptors(decoder);
    ASSERT_EQ(list.size(), others.size());
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].name, names[i]);

    // The last patch goes, a new one comes: everything else stays.
    std::vector<Bytes> dumps;
    for (size_t i = 0; i + 1 < list.size(); ++i)
        dumps.push_back(DumpOf(list[i]));
    dumps.push_back(SingleDump("New"));
    const Bytes saved = Save(decoder, dumps);
    // The track's data start after the 14-byte header chunk and the 8 bytes of tag and length.
    const size_t tracks = 14 + 8;
    // Guards the comparison below, whose end iterator would otherwise lie past the saved image.
    ASSERT_GT(saved.size(), tracks + kept.size());
    // The kept events stand together at the front, each with its own delta time, and the patches
    // follow. The old patches' delta times are gone with them.
    EXPECT_EQ(Bytes(saved.begin() + tracks, saved.begin() + long(tracks + kept.size())), kept);
    CPatchLibrarySMFDecoder reread(saved.data(), saved.size());
    EXPECT_TRUE(reread.supportsSaving());
    list = Descriptors(reread);
    ASSERT_EQ(list.size(), dumps.size());
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(DumpOf(list[i]), dumps[i]);
    EXPECT_EQ(reread.getComment(), "a comment");
    EXPECT_EQ(reread.getCopyrightNotice(), "(c) someone");
}

// What lies beside the tracks is another program's: a longer header keeps
// its extra bytes, a chunk of another tag and bytes after the last chunk
// stay where they were.
TEST(SMFCodecTest, ChunksBesideTheTracksAndALongerHeaderAreKept)
{
    // Eight bytes instead of six: format 0, one track, a division of 0x01E0 = 480, and two extra
    // bytes that have to be written back.
    const Bytes header = {0, 0, 0, 1, 0x01, 0xE0, 0xAB, 0xCD};
    const Bytes image = SmfBuilder()
                            .Chunk("MThd", header)
                            .Chunk("XFIH", {1, 2, 3})
                            .Track(TrackBuilder().SysEx(SingleDump("Old")).EndOfTrack())
                            .Chunk("XFKM", {})
                            .Image();
    Bytes withTail = image;
    // Bytes too few for another chunk; they must come back after the last chunk, unchanged.
    withTail.insert(withTail.end(), {0x00, 0x00, 0x00});
    CPatchLibrarySMFDecoder decoder(withTail.data(), withTail.size());
    ASSERT_TRUE(decoder.supportsSaving());
    ASSERT_EQ(Descriptors(decoder).size(), 1u);
    const Bytes saved = Save(decoder, {SingleDump("New")});
    // The expected file is built independently of the writer and compared whole, so chunk order,
    // lengths and delta times are all checked at once. Only the track differs from the input: the
    // new dump and the end of track both get a delta time of 120.
    const Bytes expected = [&] {
        Bytes out = SmfBuilder()
                        .Chunk("MThd", header)
                        .Chunk("XFIH", {1, 2, 3})
                        .Track(TrackBuilder().SysEx(SingleDump("New"), 120).Raw({0x78, 0xFF, 0x2F, 0x00}))
                        .Chunk("XFKM", {})
                        .Image();
        out.insert(out.end(), {0x00, 0x00, 0x00});
        return out;
    }();
    EXPECT_EQ(saved, expected);
}

// The size counts the whole event with its delta time, so the sequence number with the two-byte
// delta 81 00 has 7. dataLength is set for SysEx and texts only: a time signature carries four
// bytes but reports 0. A packet starting with F7 has the same kind as one starting with F0.
TEST(SMFCodecTest, EventKindsAndSizes)
{
    const struct {
        Bytes event; // delta time included
        int32_t kind;
        uint64_t dataLength;
    } cases[] = {
        {{0x00, 0x80, 0x3C, 0x00}, SMFEvent::kNoteOff, 0},
        {{0x00, 0x91, 0x3C, 0x40}, SMFEvent::kNoteOn, 0},
        {{0x00, 0xA2, 0x3C, 0x40}, SMFEvent::kPolyPressure, 0},
        {{0x00, 0xB3, 0x07, 0x40}, SMFEvent::kControlChange, 0},
        {{0x00, 0xC4, 0x05}, SMFEvent::kProgramChange, 0},
        {{0x00, 0xD5, 0x05}, SMFEvent::kChannelPressure, 0},
        {{0x00, 0xE6, 0x00, 0x40}, SMFEvent::kPitchBend, 0},
        {{0x00, 0xF7, 0x02, 0x01, 0xF7}, SMFEvent::kSysEx, 2},
        {{0x81, 0x00, 0xFF, 0x00, 0x02, 0x00, 0x01}, SMFEvent::kSequenceNumber, 0},
        {{0x00, 0xFF, 0x04, 0x01, 'p'}, SMFEvent::kInstrumentName, 1},
        {{0x00, 0xFF, 0x07, 0x00}, SMFEvent::kCuePoint, 0},
        {{0x00, 0xFF, 0x20, 0x01, 0x00}, SMFEvent::kChannelPrefix, 0},
        {{0x00, 0xFF, 0x54, 0x05, 0, 0, 0, 0, 0}, SMFEvent::kSmpteOffset, 0},
        {{0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8}, SMFEvent::kTimeSignature, 0},
        {{0x00, 0xFF, 0x59, 0x02, 0, 0}, SMFEvent::kKeySignature, 0},
        {{0x00, 0xFF, 0x2F, 0x00}, SMFEvent::kEndOfTrack, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const Bytes image = SmfBuilder().Header(0, 1).Track(TrackBuilder().Raw(c.event).EndOfTrack()).Image();
        CPatchLibrarySMFDecoder decoder(image.data(), image.size());
        SMFTrack* track = decoder.getTrack(0);
        // The last case holds two end-of-track events, and both are listed: the reader goes on to
        // the end of the chunk and doesn't stop at the first.
        ASSERT_EQ(track->getNumEvents(), 2u);
        const SMFEvent& event = *track->getEvent(0);
        EXPECT_EQ(event.kind, c.kind);
        EXPECT_EQ(event.size, c.event.size());
        EXPECT_EQ(event.dataLength, c.dataLength);
        // The following event is recognised only if the reader stepped over the first by exactly
        // its size; one byte more or less would shift everything behind it.
        EXPECT_EQ(track->getEvent(1)->kind, SMFEvent::kEndOfTrack);
    }
}

// Damaged Standard MIDI File libraries: each is read without reading outside
// the image, keeps what is sound before the damage and logs why it stopped.
#include "plugin/libraryfiles/PatchLibrarySMFDecoder.h"
#include "plugin/libraryfiles/testing/LibraryImageBuilder.h"
#include "plugin/libraryfiles/tests/DecoderTestHelpers.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

using namespace talvo::test;

namespace {

// Works on a by-value copy, so `good` stays whole for the other cases built from it.
Bytes Cut(Bytes image, size_t size)
{
    image.resize(size);
    return image;
}

// One track behind a 14-byte header: the track chunk starts at offset 14, the 0000000E in the
// expected messages, and its first event at 22, after the 8-byte chunk head.
Bytes Library(const TrackBuilder& track) { return SmfBuilder().Header(0, 1).Track(track).Image(); }

} // namespace

TEST(SMFDamagedFileTest, EachDamageIsLoggedAndContained)
{
    const Bytes good = Library(TrackBuilder().SysEx(SingleDump("Good")).EndOfTrack());
    // Left without an end-of-track event so that a case can append its damage right behind one
    // sound patch. The SysEx event takes 270 bytes, so appended bytes start at 14 + 8 + 270 = 292,
    // the 00000124 in the SysEx message below.
    const TrackBuilder goodFirst = TrackBuilder().SysEx(SingleDump("Good"));
    const struct {
        const char* what;
        Bytes image;
        // Looked up as a substring, so an entry may leave out the offset or the rest of the
        // message.
        const char* log;
        // A track that runs past the end still counts as a bank: with the last byte of `good` cut
        // off, one bank but no patch is expected, although the dump's own bytes are all present.
        int banks;
        size_t patches;
        bool saves = false; // what cannot be read is never written back without it
    } cases[] = {
        // Eight bytes are a whole chunk head: its fields are what is cut off.
        {"header only, no tag data", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6},
         "library header at 00000000 runs past the end of the file", 0, 0},
        {"fewer bytes than a chunk head", Bytes{'M', 'T', 'h', 'd', 0, 0, 0}, "does not begin with a MIDI file header",
         0, 0},
        {"header fields cut off", Cut(good, 12), "library header at 00000000 runs past the end of the file", 0, 0},
        {"header length past the end",
         SmfBuilder().ChunkWithLength("MThd", 0x7FFFFFF0, {0, 0, 0, 1, 0, 96}).Image(),
         "library header runs past the end of the file", 0, 0},
        {"unknown chunk before the track",
         SmfBuilder().Header(0, 1).Chunk("XFIH", {1, 2, 3}).Track(goodFirst).Image(),
         "unknown chunk type at 0000000E in library", 1, 1, true},
        {"unknown chunk length past the end",
         SmfBuilder().Header(0, 1).ChunkWithLength("XFIH", 0xFFFFFFFF, {1, 2, 3}).Track(goodFirst).Image(),
         "unknown chunk type at 0000000E in library", 0, 0},
        {"trailing bytes", [&] { Bytes b = good; b.push_back(0); return b; }(),
         "unknown chunk type at", 1, 1, true},
        {"track length past the end", Cut(good, good.size() - 1), "track at 0000000E runs past the end of the library",
         1, 0},
        {"SysEx length past the track",
         Library(TrackBuilder(goodFirst).Raw({0x00, 0xF0, 0x8F, 0x7F, 0x01})),
         "damaged SysEx event at 00000124 in library", 1, 1},
        {"SysEx length never ends", Library(TrackBuilder(goodFirst).Raw({0x00, 0xF0, 0x81, 0x81, 0x81, 0x81, 0x01})),
         "damaged SysEx event", 1, 1},
        {"delta time of five bytes", Library(TrackBuilder(goodFirst).Raw({0x81, 0x81, 0x81, 0x81, 0x00, 0x90})),
         "damaged delta time", 1, 1},
        {"delta time cut by the track end", Library(TrackBuilder(goodFirst).Raw({0x81, 0x81})),
         "damaged delta time", 1, 1},
        {"text length past the track", Library(TrackBuilder(goodFirst).Raw({0x00, 0xFF, 0x01, 0x20, 'a'})),
         "damaged text event", 1, 1},
        {"sequencer event past the track", Library(TrackBuilder(goodFirst).Raw({0x00, 0xFF, 0x7F, 0x09})),
         "damaged sequencer event", 1, 1},
        {"note cut by the track end", Library(TrackBuilder(goodFirst).Raw({0x00, 0x90, 0x3C})),
         "event runs past the end of its track", 1, 1},
        {"tempo cut by the track end", Library(TrackBuilder(goodFirst).Raw({0x00, 0xFF, 0x51, 0x03, 0x07})),
         "event runs past the end of its track", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Opened before the decoder is built, so that what the constructor logs is caught too.
        platform::log::Capture log;
        // The decoder gets a bare pointer, so the copy is declared first and destroyed after it.
        const std::unique_ptr<uint8_t[]> exact = ExactCopy(c.image);
        CPatchLibrarySMFDecoder decoder(exact.get(), c.image.size());
        EXPECT_EQ(decoder.getNumBanks(), c.banks);
        EXPECT_EQ(Descriptors(decoder).size(), c.patches);
        EXPECT_TRUE(log.Contains(c.log)) << log.Text();
        // Saving is expected in just two cases, a complete unknown chunk and a trailing byte: in
        // both the track itself is undamaged.
        EXPECT_EQ(decoder.supportsSaving(), c.saves);
    }
}

// Events a MIDI file may not hold, or whose length cannot be known: the
// patches before them are shown, the library is never written back.
TEST(SMFDamagedFileTest, WhatCannotBeReadMakesTheLibraryReadOnly)
{
    const TrackBuilder goodFirst = TrackBuilder().SysEx(SingleDump("Good"));
    const struct {
        const char* what;
        Bytes event;
        const char* log;
        // Two where reading goes on past the event to the patch named Behind, one where it stops
        // at the event.
        size_t patches;
    } cases[] = {
        {"data byte without a status", {0x00, 0x3C, 0x40}, "data byte without a status before it", 2},
        {"system common status", {0x00, 0xF2, 0x00, 0x00}, "status byte a MIDI file does not hold", 1},
        {"real-time status", {0x00, 0xF8}, "status byte a MIDI file does not hold", 1},
        {"undefined status", {0x00, 0xFD}, "status byte a MIDI file does not hold", 1},
        {"a stray byte at the end", {0x00}, "a stray byte at the end of a track", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrackBuilder track = goodFirst;
        track.Raw(c.event);
        // The lone 0x00 must be the last byte of its track: with an event behind it, it would be
        // taken as a delta time. The std::string makes this a comparison of text; two char
        // pointers would compare addresses.
        if (std::string(c.what) != "a stray byte at the end")
            track.SysEx(SingleDump("Behind")).EndOfTrack();
        const Bytes image = Library(track);
        platform::log::Capture log;
        const std::unique_ptr<uint8_t[]> exact = ExactCopy(image);
        CPatchLibrarySMFDecoder decoder(exact.get(), image.size());
        EXPECT_EQ(Descriptors(decoder).size(), c.patches);
        EXPECT_FALSE(decoder.supportsSaving());
        EXPECT_TRUE(log.Contains(c.log)) << log.Text();
        EXPECT_TRUE(log.Contains("library holds what this version cannot read")) << log.Text();
        // The saving cycle is run although supportsSaving is false, because svFinish has to refuse
        // by itself.
        decoder.svBeginSaving();
        // The dump is a temporary that ends with this statement, so the decoder may keep no
        // pointer into it.
        decoder.svCopyPatchFrom(SingleDump("New").data(), 267);
        Bytes out;
        EXPECT_FALSE(decoder.svFinish(out));
    }
}

TEST(SMFDamagedFileTest, RefusedPatchKeepsTheOldFile)
{
    const Bytes empty = CPatchLibrarySMFDecoder::EmptyLibraryImage();
    CPatchLibrarySMFDecoder decoder(empty.data(), empty.size());
    platform::log::Capture log;
    const Bytes dump = SingleDump("Ok");
    decoder.svBeginSaving();
    decoder.svCopyPatchFrom(dump.data(), uint32_t(dump.size()));
    // One refused patch spoils the whole cycle: the dump accepted just before it is not written
    // either.
    decoder.svCopyPatchFrom(dump.data(), 1);
    Bytes image;
    EXPECT_FALSE(decoder.svFinish(image));
    EXPECT_TRUE(image.empty());
    EXPECT_TRUE(log.Contains("patch of 1 bytes not saved into the library"));
    EXPECT_TRUE(log.Contains("library not written: a patch could not be saved into it"));

    // A new cycle starts clean.
    decoder.svBeginSaving();
    decoder.svCopyPatchFrom(dump.data(), uint32_t(dump.size()));
    EXPECT_TRUE(decoder.svFinish(image));
    // 14 header bytes, 8 of track head, 4 of end-of-track and 270 of the SysEx event (a delta
    // byte, 0xF0, two length bytes, 266 bytes of dump) make 296. A dump left over from the refused
    // cycle would add another 270.
    EXPECT_EQ(image.size(), 14u + 8 + 4 + 270);
}

TEST(SMFDamagedFileTest, FinishWithoutBeginningWritesNothing)
{
    const Bytes image = Library(TrackBuilder().SysEx(SingleDump("Old")).Raw({0x00, 0xFF, 0x21, 0x00}));
    CPatchLibrarySMFDecoder decoder(image.data(), image.size());
    platform::log::Capture log;
    const Bytes dump = SingleDump("New");
    // Without svBeginSaving the patch is refused, and svFinish then reports the missing start
    // separately, hence the two messages below.
    decoder.svCopyPatchFrom(dump.data(), uint32_t(dump.size()));
    Bytes out;
    EXPECT_FALSE(decoder.svFinish(out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.Contains("patch given before the library's saving began"));
    EXPECT_TRUE(log.Contains("library not written: saving did not begin"));
}

TEST(SMFDamagedFileTest, FormatZeroHeaderWithoutTrackStillSaves)
{
    // A header that announces no track gives no bank, yet it is a sound library to save into.
    const Bytes image = SmfBuilder().Header(0, 0).Image();
    CPatchLibrarySMFDecoder decoder(image.data(), image.size());
    EXPECT_EQ(decoder.getNumBanks(), 0);
    ASSERT_TRUE(decoder.supportsSaving());
    const Bytes dump = SingleDump("Only");
    decoder.svBeginSaving();
    decoder.svCopyPatchFrom(dump.data(), uint32_t(dump.size()));
    Bytes saved;
    ASSERT_TRUE(decoder.svFinish(saved));
    // Bytes 10 and 11 hold the track count, high byte first. The source image has 0 there; the
    // save adds a track, so the low byte becomes 1.
    EXPECT_EQ(saved[11], 1);
    CPatchLibrarySMFDecoder reread(saved.data(), saved.size());
    const PatchDescriptorList list = Descriptors(reread);
    // Ends the test on an empty list, because the next line indexes it.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Only");
}

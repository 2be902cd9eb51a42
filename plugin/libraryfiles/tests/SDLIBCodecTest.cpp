// The read-only SDLIB codec and the decoder interface's base behaviour.
#include "plugin/libraryfiles/PatchLibrarySDLIBDecoder.h"
#include "plugin/libraryfiles/PatchLibrarySMFDecoder.h"
#include "plugin/libraryfiles/testing/LibraryImageBuilder.h"
#include "plugin/libraryfiles/tests/DecoderTestHelpers.h"
#include "device/sysex/SysExHeader.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

using namespace talvo::test;

// The decoder rebuilds the item as a 267-byte dump: 9 header bytes, 240 patch bytes from 9, the
// name at 249, the 6 tail bytes at 259, a checksum at 265 and F7 at 266. In the item the tail
// follows the patch data directly (43 + 240 = 283), while the dump puts the name between them, so
// the two parts are compared separately.
TEST(SDLIBCodecTest, ItemBecomesASingleDump)
{
    // Name length 10, a = 0, c = 1: the patch data begin at 43, the tail at 283.
    const Bytes image = SdlibBuilder().Item("ABCDEFGHIJ", 0, 1, 3).Image();
    CPatchLibrarySDLIBDecoder decoder(image.data(), image.size());
    const PatchDescriptorList list = Descriptors(decoder);
    ASSERT_EQ(list.size(), 1u);
    const PatchDescriptor& d = list[0];
    EXPECT_EQ(d.name, "ABCDEFGHIJ");
    ASSERT_EQ(d.length, 267u);

    // The offsets 43 and 283 count from the item's tag, so in the image the patch data start at 24
    // + 43 = 67 and the tail at 24 + 283 = 307.
    const size_t item = 12 + 8 + 4; // file tag, header chunk
    const Bytes patch = SdlibBuilder::PatchData(3);
    EXPECT_TRUE(std::equal(patch.begin(), patch.begin() + 240, image.begin() + item + 43));
    EXPECT_TRUE(std::equal(patch.begin() + 240, patch.end(), image.begin() + item + 283));

    const Bytes head = {0xF0, talvo::sysex::kManufacturer[0], talvo::sysex::kManufacturer[1],
                        talvo::sysex::kManufacturer[2], 0x01, 0x00, 0x10, 0x00, 0x00};
    EXPECT_EQ(Bytes(d.dump, d.dump + 9), head);
    EXPECT_TRUE(std::equal(patch.begin(), patch.begin() + 240, d.dump + 9));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.dump) + 249, 10), "ABCDEFGHIJ");
    EXPECT_TRUE(std::equal(patch.begin() + 240, patch.end(), d.dump + 259));
    unsigned sum = 0;
    // The checksum covers bytes 5 to 264, 260 in all: four header bytes, 240 patch bytes, ten of
    // name and six of tail. Only the low seven bits of the sum are kept.
    for (size_t i = 5; i < 265; ++i)
        sum += d.dump[i];
    EXPECT_EQ(d.dump[265], sum & 0x7F);
    EXPECT_EQ(d.dump[266], 0xF7);
    // The level has no field of its own in the item: it is the first patch byte, which lands at
    // byte 9 of the dump.
    EXPECT_EQ(d.level, int32_t(patch[0]));
}

TEST(SDLIBCodecTest, ReadsBothByteOrdersAndSkipsWhatCarriesNoPatch)
{
    for (const bool little : {false, true}) {
        SCOPED_TRACE(little);
        Bytes notAPatch(300, 0);
        // A header of 12 bytes instead of 4 moves the first item from 24 to 32, so the decoder
        // must step by the header's own length to find it.
        const Bytes image = SdlibBuilder(little, 12)
                                .Item("Bass", 2, 3, 1)
                                .Chunk(little ? "TNEL" : "LENT", notAPatch) // no '=' at 17
                                .Chunk("QESW", {1, 2, 3, 4})
                                .Item("", 0, 1, 2)
                                .Image();
        CPatchLibrarySDLIBDecoder decoder(image.data(), image.size());
        EXPECT_TRUE(decoder.hasHeader());
        const PatchDescriptorList list = Descriptors(decoder);
        ASSERT_EQ(list.size(), 2u);
        // Names are padded with spaces to the ten bytes of the dump's name field: four letters get
        // six spaces, and an empty name becomes ten.
        EXPECT_EQ(list[0].name, "Bass      ");
        EXPECT_EQ(list[0].dump[9], SdlibBuilder::PatchData(1)[0]);
        EXPECT_EQ(list[1].name, "          ");
    }
}

TEST(SDLIBCodecTest, DamagedFilesAreContained)
{
    const Bytes good = SdlibBuilder().Item("One").Item("Two").Image();
    Bytes cutItem = good;
    // One missing byte is enough to drop the last item, while the complete item before it must
    // still be listed.
    cutItem.resize(good.size() - 1);
    Bytes swappedLength = SdlibBuilder().Chunk("ZZZZ", {9, 9, 9, 9}).Item("After").Image();
    // ZZZZ's length written little-endian although the chunk is read big-endian.
    std::swap(swappedLength[24 + 4], swappedLength[24 + 7]);
    Bytes noHeader = good;
    // Byte 12 is the first letter of the header chunk's tag, right after the 12 bytes of file tag
    // and unread data.
    noHeader[12] = 'X';
    Bytes hugeHeader = good;
    // Byte 16 is the top byte of the big-endian header length, so 4 becomes 0x7F000004, far past
    // the end of the image.
    hugeHeader[16] = 0x7F;
    const struct {
        const char* what;
        Bytes image;
        size_t patches;
        const char* log; // null: nothing logged
    } cases[] = {
        {"sound file", good, 2, nullptr},
        {"last item cut short", cutItem, 1, "SDLIB item: patch data run past the item"},
        {"other order for a length", swappedLength, 1,
         "SDLIB error: 67108864 found but not size byte order does not match?"},
        {"no header", noHeader, 0, "SDLIB library without a header"},
        {"header past the end", hugeHeader, 0, "SDLIB header runs past the end of the library"},
        {"file tag only", Bytes{'F', 'O', 'R', 'M'}, 0, nullptr},
        {"header cut", Bytes(good.begin(), good.begin() + 18), 0, "SDLIB library without a header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The capture is made before the decoder, so messages from construction count as well as
        // those from listing the patches.
        platform::log::Capture log;
        const std::unique_ptr<uint8_t[]> exact = ExactCopy(c.image);
        CPatchLibrarySDLIBDecoder decoder(exact.get(), c.image.size());
        EXPECT_EQ(Descriptors(decoder).size(), c.patches);
        if (c.log) {
            EXPECT_TRUE(log.Contains(c.log)) << log.Text();
        } else {
            EXPECT_EQ(log.Text(), "");
        }
    }
}

TEST(SDLIBCodecTest, BaseBehaviourWithoutBanksOrSaving)
{
    const Bytes image = SdlibBuilder().Item("One").Image();
    CPatchLibrarySDLIBDecoder decoder(image.data(), image.size());
    EXPECT_FALSE(decoder.supportsFileinfo());
    EXPECT_FALSE(decoder.supportsMultipleBanks());
    EXPECT_FALSE(decoder.supportsSaving());
    EXPECT_EQ(decoder.getNumBanks(), 0);
    EXPECT_FALSE(decoder.selectBank(3));
    EXPECT_EQ(decoder.getSelectedBank(), 0);
    EXPECT_EQ(decoder.getBankName(), "Bank 0");
    EXPECT_EQ(decoder.getComment(), "");

    PatchDescriptorList list = Descriptors(decoder);
    EXPECT_EQ(list.size(), 1u);
    decoder.clearPatchDescriptors(list);
    EXPECT_TRUE(list.empty());

    decoder.svBeginSaving();
    // The list was just cleared, so this passes a null dump: a codec that can't save has to accept
    // the whole save sequence without using it.
    decoder.svCopyPatchFrom(list.empty() ? nullptr : list[0].dump, 267);
    // The vector starts with one byte so that the check below proves svFinish empties it when it
    // fails.
    Bytes out{1};
    EXPECT_FALSE(decoder.svFinish(out));
    EXPECT_TRUE(out.empty());
}

TEST(SDLIBCodecTest, PatchesReadFromSdlibSaveIntoAMidiFileLibrary)
{
    // The two items differ in name length and skip bytes, and the image is little-endian, so the
    // dumps handed on come from different item layouts.
    const Bytes sdlib = SdlibBuilder(true).Item("Alpha", 0, 1, 4).Item("Beta", 3, 2, 5).Image();
    CPatchLibrarySDLIBDecoder source(sdlib.data(), sdlib.size());
    const PatchDescriptorList patches = Descriptors(source);
    ASSERT_EQ(patches.size(), 2u);

    const Bytes empty = CPatchLibrarySMFDecoder::EmptyLibraryImage();
    CPatchLibrarySMFDecoder target(empty.data(), empty.size());
    target.svBeginSaving();
    for (const PatchDescriptor& d : patches)
        target.svCopyPatchFrom(d.dump, d.length);
    Bytes saved;
    ASSERT_TRUE(target.svFinish(saved));

    CPatchLibrarySMFDecoder reread(saved.data(), saved.size());
    const PatchDescriptorList back = Descriptors(reread);
    ASSERT_EQ(back.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // The padding spaces are part of the name, so both codecs must report them alike for this
        // to hold.
        EXPECT_EQ(back[i].name, patches[i].name);
        EXPECT_EQ(Bytes(back[i].dump, back[i].dump + back[i].length),
                  Bytes(patches[i].dump, patches[i].dump + patches[i].length));
    }
}

/*
 * Checks the chunk walker against images built by ChunkImageWriter, sound ones first and then
 * damaged ones. Most images are copied into an ExactImage, and the walker points into that block,
 * so the ExactImage has to stay alive as long as the IFF reading it.
 */
#include "framework/iff/IFF.h"
#include "framework/iff/testing/ChunkImageWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using Morvex::IO::IFF;
using Morvex::IO::test::ChunkImageWriter;

namespace {

// The image in a heap block of exactly its size, so that the address
// sanitizer catches any read past its end.
struct ExactImage {
    // An empty string still gets a block of one byte, while size stays 0.
    explicit ExactImage(const std::string& bytes)
        : size(bytes.size()), data(new uint8_t[bytes.size() ? bytes.size() : 1]) {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    // Declared in the order the constructor initialises them.
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

} // namespace

TEST(IFF, HeaderOnlyImageHasNoChunks) {
    ExactImage image(ChunkImageWriter().Bytes());
    IFF iff(image.data.get(), image.size);
    EXPECT_EQ(iff.GetNumChunks(), 0u);
    const uint8_t* header = nullptr;
    const uint8_t* data = nullptr;
    EXPECT_EQ(iff.GetChunk(&header, &data, 0), 0u);
    // With no chunk at index 0, the pointer must keep the null it was given.
    EXPECT_EQ(header, nullptr);
    EXPECT_TRUE(iff.IsIntact());
}

TEST(IFF, WalksChunksAndTellsEmptyFromMissing) {
    ExactImage image(ChunkImageWriter().Add("ABCD", "xy").Add("EFGH", "").Bytes());
    IFF iff(image.data.get(), image.size);
    // Asserted rather than expected, since the code below reads through the pointers GetChunk
    // sets.
    ASSERT_EQ(iff.GetNumChunks(), 2u);
    EXPECT_TRUE(iff.IsIntact());

    const uint8_t* header = nullptr;
    const uint8_t* data = nullptr;
    ASSERT_EQ(iff.GetChunk(&header, &data, 0), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), 4), "ABCD");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 2), "xy");

    // An empty chunk: 0 with both pointers set.
    header = data = nullptr;
    EXPECT_EQ(iff.GetChunk(&header, &data, 1), 0u);
    // The first chunk starts at 8 and takes 8 header bytes and 2 data bytes, so the second starts
    // at 18. Its data pointer, 26, is also the end of the image, which is fine for a length of 0.
    EXPECT_EQ(header, image.data.get() + 18);
    EXPECT_EQ(data, image.data.get() + 26);

    // A missing chunk: 0 with both pointers untouched.
    const uint8_t* const sentinel = reinterpret_cast<const uint8_t*>("s");
    // A non-null start value shows that the call leaves the pointers alone, which null could not
    // tell apart from being cleared.
    header = data = sentinel;
    EXPECT_EQ(iff.GetChunk(&header, &data, 2), 0u);
    EXPECT_EQ(header, sentinel);
    EXPECT_EQ(data, sentinel);
}

TEST(IFF, LengthIsBigEndian) {
    const uint8_t bytes[] = {0x00, 0x00, 0x01, 0x02};
    EXPECT_EQ(IFF::GetChunkSize(bytes), 258u);
    // The decoder returns a value with the top bit set as it is; refusing such a length is left to
    // the walk.
    const uint8_t high[] = {0x80, 0x01, 0x02, 0x03};
    EXPECT_EQ(IFF::GetChunkSize(high), 0x80010203u);
}

// Each case gives the number of whole chunks expected before the damage. In the wrapping case,
// 0xFFFFFFF8 plus the 8 header bytes is 0 in 32 bits, so a walk adding in that width would stay on
// the same chunk. The sound chunk placed after it must not be counted either. In the case one byte
// short, the chunk at offset 20 declares 4 bytes while 3 remain.
TEST(IFF, DamagedImagesGiveOnlyTheWholeChunksBeforeTheDamage) {
    const std::string good = ChunkImageWriter().Add("GOOD", "data").Bytes();
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t chunks;
    } cases[] = {
        {"image shorter than its header", "MVX", 0},
        {"chunk header cut short", good + "BADC\x00\x00", 1},
        {"one stray byte", good + "B", 1},
        {"data running past the end", ChunkImageWriter().AddDeclared("BADC", 10, "short").Bytes(), 0},
        {"data one byte short",
         ChunkImageWriter().Add("GOOD", "data").AddDeclared("BADC", 4, "abc").Bytes(), 1},
        {"length that would wrap the offset",
         ChunkImageWriter().Add("GOOD", "data").AddDeclared("BADC", 0xFFFFFFF8u, "").Add("GOOD", "data").Bytes(),
         1},
        {"length with the top bit set",
         ChunkImageWriter().AddDeclared("BADC", 0x80000000u, "").Bytes(), 0},
    };
    for (const Case& c : cases) {
        // Puts the case's name into any failure message, as all cases share the checks below.
        SCOPED_TRACE(c.what);
        ExactImage image(c.bytes);
        const uint8_t* const begin = image.data.get();
        const uint8_t* const end = begin + image.size;
        IFF iff(begin, image.size);
        EXPECT_EQ(iff.GetNumChunks(), c.chunks);
        EXPECT_FALSE(iff.IsIntact());
        // The bound is inclusive so that the last round asks for the damaged or absent chunk
        // itself.
        for (uint32_t i = 0; i <= c.chunks; ++i) {
            const uint8_t* header = nullptr;
            const uint8_t* data = nullptr;
            const uint32_t length = iff.GetChunk(&header, &data, i);
            if (i == c.chunks) {
                EXPECT_EQ(header, nullptr);
                EXPECT_EQ(length, 0u);
                // There is no chunk to check here, and the checks below need a header that was
                // set.
                continue;
            }
            ASSERT_NE(header, nullptr);
            EXPECT_GE(header, begin);
            // Equality is allowed because a last chunk may end exactly where the image does.
            EXPECT_LE(data + length, end);
            // Touch every handed-out byte: the sanitizer flags any overrun.
            unsigned sum = 0;
            for (uint32_t k = 0; k < length; ++k)
                sum += data[k];
            (void)sum;
        }
    }
}

TEST(IFF, NullImageHasNoChunks) {
    // The size of 100 must be ignored: the image counts as empty, hence no chunks, and as shorter
    // than a header, hence not intact.
    IFF iff(nullptr, 100);
    EXPECT_EQ(iff.GetNumChunks(), 0u);
    EXPECT_FALSE(iff.IsIntact());
}

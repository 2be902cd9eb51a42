/*
 * Checks the PCM coders that convert between packed wire bytes and 32-bit samples. A table gives
 * one coder per row, and two parameterised tests branch on whether the row holds a decoder or an
 * encoder: one converts the data, the other passes null pointers. Separate tests cover byte counts
 * that do not divide evenly, routing of whole frames and the placeholder coders. Spare elements
 * filled with a marker show writes past the end, and a captured log shows which calls report an
 * error.
 */
#include "drivers/kernel/streaming/PcmCoders.h"

#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<uint32_t>;

// One coder per row: wire bytes <-> internal samples. Decoder rows decode the
// wire bytes and expect the samples; encoder rows encode the samples (with
// `dropped` bits set as noise, which the wire does not carry) and expect the
// wire bytes.
struct CoderRow {
    // Also becomes the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    // Each row sets one of the two coders and leaves the other null; the tests treat a row without
    // a decoder as an encoder row.
    PcmDecoder decoder;
    PcmEncoder encoder;
    Bytes wire;
    // Samples are aligned to the high end of the word: the 16-bit value 0x1234 is 0x12340000.
    Samples samples;
    // Follows the width of the encoder: 0xFFFF for 16-bit, 0xFF for 24-bit, 0 for 32-bit, where
    // every bit is carried.
    uint32_t dropped;
};

// Distinct bytes make the order visible. For the sample 0x11223300 the LSB form is 33 22 11, TUSB
// is 11 22 33 and Morvex is 11 33 22. pcmTo24Karn6CH sends channels 1, 4, 2, 5, 3, 6, and
// pcmTo24Karn4CH sends 1, 3, 2, 4.
const CoderRow kCoders[] = {
    {"pcmFrom16LSB", pcmFrom16LSB, nullptr, {0x34, 0x12, 0xCD, 0xAB}, {0x12340000, 0xABCD0000}, 0},
    {"pcmFrom16MSB", pcmFrom16MSB, nullptr, {0x34, 0x12, 0xCD, 0xAB}, {0x34120000, 0xCDAB0000}, 0},
    {"pcmFrom24LSB", pcmFrom24LSB, nullptr, {0x33, 0x22, 0x11, 0x03, 0x02, 0x81}, {0x11223300, 0x81020300}, 0},
    {"pcmFrom20LSB", pcmFrom20LSB, nullptr, {0x33, 0x22, 0x11, 0x03, 0x02, 0x81}, {0x11223300, 0x81020300}, 0},
    {"pcmFrom24Morvex", pcmFrom24Morvex, nullptr, {0x11, 0x33, 0x22, 0x81, 0x03, 0x02}, {0x11223300, 0x81020300}, 0},
    {"pcmFrom24TUSB", pcmFrom24TUSB, nullptr, {0x11, 0x22, 0x33, 0x81, 0x02, 0x03}, {0x11223300, 0x81020300}, 0},
    {"pcmFrom24TUSB2ch", pcmFrom24TUSB2ch, nullptr, {0x11, 0x22, 0x33, 0x81, 0x02, 0x03}, {0x11223300, 0x81020300}, 0},
    {"pcmFrom32LSB", pcmFrom32LSB, nullptr, {0x44, 0x33, 0x22, 0x11, 0x01, 0, 0, 0x80}, {0x11223344, 0x80000001}, 0},
    {"pcmFrom16LSBChannelSwap", pcmFrom16LSBChannelSwap, nullptr, {0x02, 0x01, 0x04, 0x03}, {0x03040000, 0x01020000}, 0},
    {"pcmFrom24LSBChannelSwap", pcmFrom24LSBChannelSwap, nullptr, {0x03, 0x02, 0x01, 0x06, 0x05, 0x04},
     {0x04050600, 0x01020300}, 0},
    {"pcmFrom16LSBChannelSwap4CH", pcmFrom16LSBChannelSwap4CH, nullptr, {1, 0x10, 2, 0x20, 3, 0x30, 4, 0x40},
     {0x30030000, 0x40040000, 0x10010000, 0x20020000}, 0},
    {"pcmFrom24LSBChannelSwap4CH", pcmFrom24LSBChannelSwap4CH, nullptr,
     {1, 1, 0x10, 2, 2, 0x20, 3, 3, 0x30, 4, 4, 0x40}, {0x30030300, 0x40040400, 0x10010100, 0x20020200}, 0},

    {"pcmTo16LSB", nullptr, pcmTo16LSB, {0x34, 0x12, 0xCD, 0xAB}, {0x12340000, 0xABCD0000}, 0xFFFF},
    {"pcmTo16MSB", nullptr, pcmTo16MSB, {0x12, 0x34, 0xAB, 0xCD}, {0x12340000, 0xABCD0000}, 0xFFFF},
    {"pcmTo24LSB", nullptr, pcmTo24LSB, {0x33, 0x22, 0x11, 0x03, 0x02, 0x81}, {0x11223300, 0x81020300}, 0xFF},
    {"pcmTo20LSB", nullptr, pcmTo20LSB, {0x33, 0x22, 0x11, 0x03, 0x02, 0x81}, {0x11223300, 0x81020300}, 0xFF},
    {"pcmTo24Morvex", nullptr, pcmTo24Morvex, {0x11, 0x33, 0x22, 0x81, 0x03, 0x02}, {0x11223300, 0x81020300}, 0xFF},
    {"pcmTo24TUSB", nullptr, pcmTo24TUSB, {0x11, 0x22, 0x33, 0x81, 0x02, 0x03}, {0x11223300, 0x81020300}, 0xFF},
    {"pcmTo24TUSB2ch", nullptr, pcmTo24TUSB2ch, {0x11, 0x22, 0x33, 0x81, 0x02, 0x03}, {0x11223300, 0x81020300}, 0xFF},
    {"pcmTo32LSB", nullptr, pcmTo32LSB, {0x44, 0x33, 0x22, 0x11, 0x01, 0, 0, 0x80}, {0x11223344, 0x80000001}, 0},
    {"pcmTo16LSBChannelSwap", nullptr, pcmTo16LSBChannelSwap, {0x02, 0x01, 0x04, 0x03}, {0x03040000, 0x01020000},
     0xFFFF},
    {"pcmTo24LSBChannelSwap", nullptr, pcmTo24LSBChannelSwap, {0x03, 0x02, 0x01, 0x06, 0x05, 0x04},
     {0x04050600, 0x01020300}, 0xFF},
    {"pcmTo24Karn4CH", nullptr, pcmTo24Karn4CH, {0, 0, 0xA, 0, 0, 0xC, 0, 0, 0xB, 0, 0, 0xD},
     {0x0A000000, 0x0B000000, 0x0C000000, 0x0D000000}, 0xFF},
    {"pcmTo24Karn6CH", nullptr, pcmTo24Karn6CH,
     {0, 0, 0xA, 0, 0, 0xD, 0, 0, 0xB, 0, 0, 0xE, 0, 0, 0xC, 0, 0, 0xF},
     {0x0A000000, 0x0B000000, 0x0C000000, 0x0D000000, 0x0E000000, 0x0F000000}, 0xFF},
    {"pcmTo24LSBPairRoute4CH_00", nullptr, pcmTo24LSBPairRoute4CH_00, {0, 0, 0xA, 0, 0, 0xB, 0, 0, 0xA, 0, 0, 0xB},
     {0x0A000000, 0x0B000000, 0x0C000000, 0x0D000000}, 0xFF},
    {"pcmTo24LSBPairRoute4CH_10", nullptr, pcmTo24LSBPairRoute4CH_10, {0, 0, 0xC, 0, 0, 0xD, 0, 0, 0xA, 0, 0, 0xB},
     {0x0A000000, 0x0B000000, 0x0C000000, 0x0D000000}, 0xFF},
    {"pcmTo24LSBPairRoute4CH_11", nullptr, pcmTo24LSBPairRoute4CH_11, {0, 0, 0xC, 0, 0, 0xD, 0, 0, 0xC, 0, 0, 0xD},
     {0x0A000000, 0x0B000000, 0x0C000000, 0x0D000000}, 0xFF},
};

class PcmCoder : public ::testing::TestWithParam<CoderRow> {};

void PrintTo(const CoderRow& row, std::ostream* os)
{
    *os << row.name;
}

TEST_P(PcmCoder, ConvertsItsRow)
{
    const CoderRow& row = GetParam();
    const auto count = uint32_t(row.samples.size());
    // Starts before the coder runs, so the last check sees anything it logs; a whole number of
    // units must log nothing.
    platform::log::Capture log;
    if (row.decoder) {
        // One word more than the decoder should fill; it must keep its marker.
        Samples out(count + 1, 0xEEEEEEEE);
        _USB_DEC_DATA data{reinterpret_cast<int32_t*>(out.data()), row.wire.data(), uint32_t(row.wire.size())};
        EXPECT_EQ(row.decoder(&data), count);
        EXPECT_EQ(Samples(out.begin(), out.begin() + count), row.samples);
        EXPECT_EQ(out[count], 0xEEEEEEEE);
    } else {
        Samples in = row.samples;
        // Shifting by the index gives neighbouring samples different noise. In a 16-bit row
        // 0x12340000 becomes 0x12345A5A and 0xABCD0000 becomes 0xABCD2D2D, yet the wire bytes must
        // stay the same.
        for (size_t i = 0; i < in.size(); ++i)
            in[i] |= row.dropped & (0x5A5A5A5Au >> i);
        Bytes out(row.wire.size() + 1, 0xEE);
        // The length goes in as bytes, but the result counts samples.
        EXPECT_EQ(row.encoder(reinterpret_cast<char*>(out.data()), reinterpret_cast<const int*>(in.data()),
                              uint32_t(row.wire.size())),
                  count);
        EXPECT_EQ(Bytes(out.begin(), out.end() - 1), row.wire);
        EXPECT_EQ(out.back(), 0xEE);
    }
    EXPECT_TRUE(log.Records().empty());
}

// The count depends on the byte length alone, so a caller can ask for it without having buffers.
TEST_P(PcmCoder, NullPointersReturnTheCountAndWriteNothing)
{
    const CoderRow& row = GetParam();
    const auto count = uint32_t(row.samples.size());
    const auto bytes = uint32_t(row.wire.size());
    Samples samples(count, 0xEEEEEEEE);
    Bytes wire(bytes, 0xEE);
    if (row.decoder) {
        // Destination and source are left out in turn, since either one missing must stop the
        // conversion.
        _USB_DEC_DATA noDst{nullptr, row.wire.data(), bytes};
        _USB_DEC_DATA noSrc{reinterpret_cast<int32_t*>(samples.data()), nullptr, bytes};
        EXPECT_EQ(row.decoder(&noDst), count);
        EXPECT_EQ(row.decoder(&noSrc), count);
        EXPECT_EQ(samples, Samples(count, 0xEEEEEEEE));
    } else {
        EXPECT_EQ(row.encoder(nullptr, nullptr, bytes), count);
        EXPECT_EQ(row.encoder(reinterpret_cast<char*>(wire.data()), nullptr, bytes), count);
        EXPECT_EQ(wire, Bytes(bytes, 0xEE));
    }
}

INSTANTIATE_TEST_SUITE_P(Coders, PcmCoder, ::testing::ValuesIn(kCoders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PcmCoders, PartialUnitIsLoggedAndTheWholeUnitsConverted)
{
    platform::log::Capture log;
    const int32_t in[4] = {0x11223300, 0x44556600, 0x77889900, 0x01020300};
    uint8_t out[10];
    std::memset(out, 0xEE, sizeof out);
    // Ten bytes hold three 3-byte units. The third sample ends with its high byte 0x77 in out[8],
    // and the tenth byte keeps its marker.
    EXPECT_EQ(pcmTo24LSB(reinterpret_cast<char*>(out), in, 10), 3u);
    EXPECT_EQ(out[8], 0x77);
    EXPECT_EQ(out[9], 0xEE);
    // The message gives the bytes covered by whole units first, then the bytes asked for.
    EXPECT_EQ(log.Text(platform::log::Channel::Kernel),
              "USB: ERROR pcmTo24LSB : numExpectedBytes !=  numBytes 9 10\n");

    // The next check compares the whole log, so the first message has to go.
    log.Clear();
    const uint8_t wire[5] = {1, 2, 3, 4, 5};
    int32_t samples[2] = {7, 7};
    _USB_DEC_DATA data{samples, wire, 5};
    // Five bytes make two 16-bit samples, 4 bytes, with one byte left over.
    EXPECT_EQ(pcmFrom16MSB(&data), 2u);
    EXPECT_EQ(log.Text(), "USB: ERROR pcmFrom16MSB : numExpectedBytes !=  pDecData->nBytes 4 5\n");
}

TEST(PcmCoders, EncoderCountForOneOutgoingFrame)
{
    // 288 bytes at 3 bytes per sample are 96 samples, or 16 frames of six channels; a single byte
    // is less than one 16-bit sample and counts as 0.
    EXPECT_EQ(pcmTo24LSB(nullptr, nullptr, 288), 96u);
    EXPECT_EQ(pcmTo24Karn6CH(nullptr, nullptr, 288), 96u);
    EXPECT_EQ(pcmTo16LSB(nullptr, nullptr, 1), 0u);
}

TEST(PcmCoders, PairRoutingConvertsWholeFramesOnly)
{
    const int32_t in[8] = {0x0A000000, 0x0B000000, 0x0C000000, 0x0D000000, 1 << 8, 2 << 8, 3 << 8, 4 << 8};
    uint8_t out[18];
    std::memset(out, 0xEE, sizeof out);
    // 18 bytes are 6 samples but only one whole 4-channel frame of 12 bytes. The result still
    // counts all 6, while the last 6 bytes stay unwritten.
    EXPECT_EQ(pcmTo24LSBPairRoute4CH_10(reinterpret_cast<char*>(out), in, 18), 6u);
    // Route 10 puts the second pair first, so the first slot ends with channel 3's high byte and
    // the last slot with channel 2's.
    EXPECT_EQ(out[2], 0x0C);
    EXPECT_EQ(out[11], 0x0B);
    for (int i = 12; i < 18; ++i)
        EXPECT_EQ(out[i], 0xEE) << i;

    std::memset(out, 0xEE, sizeof out);
    // 9 bytes are 3 samples, short of a frame, so nothing is written although the count is 3.
    EXPECT_EQ(pcmTo24LSBPairRoute4CH_10(reinterpret_cast<char*>(out), in, 9), 3u);
    for (uint8_t b : out)
        EXPECT_EQ(b, 0xEE);
}

TEST(PcmCoders, PlaceholdersConvertNothing)
{
    platform::log::Capture log;
    const uint8_t wire[6] = {1, 2, 3, 4, 5, 6};
    int32_t samples[2] = {7, 7};
    _USB_DEC_DATA data{samples, wire, 6};
    // Six bytes would hold two 24-bit samples, but a placeholder returns 0, leaves the output
    // alone and logs its own name.
    EXPECT_EQ(pcmFrom24TUSBMSB(&data), 0u);
    EXPECT_EQ(samples[0], 7);
    char out[6] = {};
    EXPECT_EQ(pcmTo24TUSBMSB(out, samples, 6), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(log.Text(), "USB: pcmFrom24TUSBMSB\nUSB: pcmTo24TUSBMSB\n");
}

} // namespace

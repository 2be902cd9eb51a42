// What the synthesizer keeps in flash: the serial number field, the
// information block, the FLSH signature and the firmware header.
#include "sim/talvo/FlashContent.h"

#include "drivers/common/TalvoSerialField.h"

#include <gtest/gtest.h>

#include <string>

using namespace sim;

namespace {

// Round trip of the serial field: byte 0 of the encoded field holds the bits per character, 6 or
// 7. Eleven characters are the longest text accepted, and a refused text must leave the field as
// it was.
TEST(TalvoSerialField, EncodesAndDecodesBothWidths)
{
    struct Case {
        const char* text;
        bool encodes;
        uint8_t width;
    };
    const Case cases[] = {
        {"DR123456789", true, 6},  // eleven characters of the 6-bit set
        {"EK000000042", true, 6},
        {"DR12345", true, 7},      // shorter: 7 bits, ended by 0
        {"dr123456789", true, 7},  // lower case is outside the 6-bit set
        {"", true, 7},
        {"DR1234567890", false, 0}, // twelve characters
        {"DR12345678\xC4", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t field[kTalvoSerialFieldSize];
        std::fill(std::begin(field), std::end(field), 0xAB);
        ASSERT_EQ(talvoEncodeSerial(c.text, field), c.encodes);
        if (!c.encodes) {
            EXPECT_EQ(field[0], 0xAB); // untouched
            continue;
        }
        EXPECT_EQ(field[0], c.width);
        char text[kTalvoSerialTextLength + 1];
        ASSERT_TRUE(talvoDecodeSerial(field, text));
        EXPECT_STREQ(text, c.text);
    }
}

TEST(TalvoSerialField, RefusesFieldsOfAnotherForm)
{
    uint8_t field[kTalvoSerialFieldSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Starts non-empty so that the check after the refusal proves the decoder clears the caller's
    // text even when it fails.
    char text[kTalvoSerialTextLength + 1] = "x";
    EXPECT_FALSE(talvoDecodeSerial(field, text)); // an erased field
    EXPECT_STREQ(text, "");

    // A text shorter than eleven characters takes the 7-bit form, so its first character sits in
    // the top seven bits of byte 1; the edits below leave the width byte alone.
    ASSERT_TRUE(talvoEncodeSerial("AB", field));
    field[1] = 0x00; // a first character of 0 ends the text at once
    EXPECT_TRUE(talvoDecodeSerial(field, text));
    EXPECT_STREQ(text, "");
    field[1] = 0x02; // 7 bits 0000001: a control character
    EXPECT_FALSE(talvoDecodeSerial(field, text));
}

TEST(InformationBlock, Layout)
{
    InformationBlock info;
    info.name = "Left";
    info.serial = "ER000000007";
    // The pairs go in as a mask with bit n for pair n, but are stored from the high bit down: pair
    // n lands in byte n / 8 as 0x80 >> n % 8. Pair 25 is thus 0x40 in byte 3, at offset 32 + 18 +
    // 3.
    info.signature = FlshSignature("20090102030405", 1u << 0 | 1u << 9 | 1u << 25);
    info.burnCounter = 0x0107;
    info.infoB = 0x2233;
    const auto b = info.Bytes();

    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data())), "Left");
    EXPECT_EQ(b[31], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 32), 18), "FLSH20090102030405");
    EXPECT_EQ(b[32 + 18], 0x80); // pair 0
    EXPECT_EQ(b[32 + 19], 0x40); // pair 9
    EXPECT_EQ(b[32 + 21], 0x40); // pair 25
    char serial[12];
    ASSERT_TRUE(talvoDecodeSerial(b.data() + 64, serial));
    EXPECT_STREQ(serial, "ER000000007");
    // Two-byte numbers are stored high byte first: 0x0107 becomes 01 07.
    EXPECT_EQ(b[79], 0x01);
    EXPECT_EQ(b[80], 0x07);
    EXPECT_EQ(b[81], 0x22);
    EXPECT_EQ(b[82], 0x33);
    EXPECT_EQ(b[95], 0xFF);

    InformationBlock unnamed;
    EXPECT_EQ(unnamed.Bytes()[0], 0xFF); // no name stored
    EXPECT_EQ(unnamed.Bytes()[32], 0xFF); // no signature
}

TEST(FactoryContent, HeaderInformationBlocksAndCompletionMark)
{
    FlashMemory flash;
    FactoryContent factory;
    factory.build = 1000;
    factory.version = "ZN2 3.1";
    factory.WriteTo(flash);

    auto bank128 = flash.Bank(flashlayout::kFirmwareHeaderBank);
    // The build number is split into two 7-bit halves, the high one first: 1000 = 7 * 128 + 104.
    EXPECT_EQ(bank128[9] * 128 + bank128[10], 1000);
    EXPECT_STREQ(reinterpret_cast<const char*>(bank128.data() + 9 + 37), "ZN2 3.1");
    EXPECT_EQ(bank128[0], 0xFF); // the rest of the bank stays erased
    const auto block = factory.info.Bytes();
    for (int bank : {flashlayout::kInfoBankA, flashlayout::kInfoBankB})
        EXPECT_TRUE(std::equal(block.begin(), block.end(), flash.Bank(bank).begin() + flashlayout::kInfoBlockOffset));
    EXPECT_EQ(flash.Bank(flashlayout::kCompletionBank)[0], 0);

    factory.updateComplete = false;
    // Writing again over the same flash must bring the mark back from 0 to the erased value, so
    // WriteTo has to reset that byte and not just skip it.
    factory.WriteTo(flash);
    EXPECT_EQ(flash.Bank(flashlayout::kCompletionBank)[0], 0xFF);
}

TEST(FlashMemory, BanksAndTheirLimits)
{
    FlashMemory flash;
    struct Case {
        int bank;
        bool exists;
        uint8_t fresh;
    };
    // Fresh banks read 0x00 up to 127 and 0xFF, the erased value, from 128 on; 255 is the last
    // bank.
    const Case cases[] = {{0, true, 0x00}, {16, true, 0x00}, {127, true, 0x00},
                          {128, true, 0xFF}, {255, true, 0xFF}, {256, false, 0}, {-1, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bank);
        EXPECT_EQ(flash.Bank(c.bank).size(), c.exists ? FlashMemory::kBankSize : 0u);
        uint8_t byte = 0x55;
        EXPECT_EQ(flash.Read(c.bank, 0x7FFF, std::span<uint8_t>(&byte, 1)), c.exists);
        if (c.exists) {
            EXPECT_EQ(byte, c.fresh);
        }
    }
    uint8_t two[2];
    EXPECT_FALSE(flash.Read(128, 0x7FFF, two)); // runs past the bank
    // A pair begins at an even bank, so 129 is refused; 2 is even but lies below 128, where
    // ErasePair does not reach.
    EXPECT_FALSE(flash.ErasePair(129));
    EXPECT_FALSE(flash.ErasePair(2));
    EXPECT_TRUE(flash.ErasePair(254));
}

} // namespace

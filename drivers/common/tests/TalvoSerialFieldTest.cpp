// The serial field's encoder takes exactly the texts its decoder gives back:
// every character in every place of a short and of a full-length text.
#include "drivers/common/TalvoSerialField.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TalvoSerialField, EncodesExactlyWhatItsDecoderGivesBack)
{
    // Texts of the 7-bit form (a short one) and of the 6-bit form when the
    // character allows it (eleven characters).
    const std::string bases[] = {"DR12", "DR123456789"};
    for (const std::string& base : bases)
        for (size_t place = 0; place < base.size(); ++place)
            for (unsigned c = 1; c < 256; ++c) {
                std::string text = base;
                text[place] = char(c);
                uint8_t field[kTalvoSerialFieldSize] = {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB,
                                                        0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
                const bool encoded = talvoEncodeSerial(text.c_str(), field);
                char decoded[kTalvoSerialTextLength + 1] = "x";
                const bool read = encoded && talvoDecodeSerial(field, decoded);
                ASSERT_EQ(encoded, read) << "character " << c << " at " << place << " of " << base
                                         << ": encoded, then refused by the decoder";
                if (read)
                    ASSERT_EQ(decoded, text) << "character " << c << " at " << place;
                else
                    ASSERT_EQ(field[0], 0xAB) << "character " << c << ": a refused text leaves the field";
                ASSERT_EQ(encoded, c >= 0x20 && c <= 0x7E) << "character " << c;
            }
}

} // namespace

#include "sim/usb/DescriptorBuilder.h"

#include "platform/usb/ConfigurationLayout.h"

#include <gtest/gtest.h>

using namespace sim;
using namespace platform::usb;

TEST(DescriptorBuilder, LengthsCountsAndClassTotalsAreFilledIn)
{
    ConfigurationBuilder c(1);
    c.Interface(0, 0, 1, 1).AudioControlHeader({1}).InputTerminal(1, 0x0101, 2).OutputTerminal(2, 0x0301, 1);
    c.Interface(1, 0, 1, 2).Interface(1, 1, 1, 2).StreamingGeneral(1).FormatTypeI({2, 2, 16, {48000}});
    c.AudioEndpoint(0x01, 0x09, 200, 1).AudioEndpointGeneral(true);
    for (uint8_t n : {2, 3})
        c.Interface(n, 0, 1, 3).MidiHeader().MidiInJack(1, true).MidiOutJack(2, true, 1)
            .AudioEndpoint(uint8_t(n), 0x02, 64, 0).MidiEndpoint({1})
            .AudioEndpoint(uint8_t(0x80 | n), 0x02, 64, 0).MidiEndpoint({2});
    std::vector<uint8_t> d = c.Build();

    EXPECT_EQ(size_t(d[2] | d[3] << 8), d.size());
    EXPECT_EQ(d[4], 4); // interfaces, alternates not counted
    auto layout = ConfigurationLayout::Parse(d);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->Find(1, 0)->endpoints.size(), 0u);
    EXPECT_EQ(layout->Find(1, 1)->endpoints.size(), 1u);
    EXPECT_EQ(layout->Find(3, 0)->endpoints.size(), 2u);

    // Class header totals: audio control up to the next interface; each
    // MIDI streaming header up to the next interface, endpoints included.
    std::vector<uint16_t> totals;
    for (size_t at = 9; at + 6 < d.size(); at += d[at])
        if (d[at + 1] == descriptor::kCsInterface && d[at + 2] == 0x01 && d[at] >= 7 && d[at + 3] == 0x00)
            totals.push_back(uint16_t(d[at + 5] | d[at + 6] << 8));
    const uint16_t control = 9 + 12 + 9;               // header, input and output terminal
    const uint16_t midi = 7 + 6 + 9 + 9 + 5 + 9 + 5;   // header, jacks, endpoints with their class parts
    EXPECT_EQ(totals, (std::vector<uint16_t>{control, midi, midi}));
}

TEST(DescriptorBuilder, StringsAreUtf16AndTheLanguageListIsEnglish)
{
    EXPECT_EQ(BuildStringDescriptor("Zn"), (std::vector<uint8_t>{6, 3, 'Z', 0, 'n', 0}));
    EXPECT_EQ(BuildLanguageDescriptor(), (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
    EXPECT_EQ(BuildStringDescriptor(std::string(300, 'x')).size(), 254u); // at most 126 characters
}

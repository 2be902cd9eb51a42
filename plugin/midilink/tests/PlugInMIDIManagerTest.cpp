#include "plugin/midilink/PlugInMIDIManager.h"
#include "platform/coremidi/MidiDriver.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>
#include <vector>

using platform::coremidi::MidiDriver;

namespace {

constexpr uint32_t kGlobal = 0; // the driver's global port and rings

TEST(PlugInMIDIManager, GlobalRingsAndTheWriteRequest)
{
    platform::test::TempRoot root;
    EXPECT_FALSE(PlugInMIDIManager::Init()) << "no driver";
    MidiDriver driver;
    ASSERT_TRUE(driver.ServeGlobal());
    ASSERT_TRUE(PlugInMIDIManager::Init());

    // Words whose first byte is zero are skipped; one request per write.
    unsigned char bytes[] = {0x09, 0x90, 60, 100, 0x00, 0x80, 60, 0, 0x08, 0x80, 60, 0};
    EXPECT_TRUE(PlugInMIDIManager::WriteMIDI(bytes, sizeof bytes));
    EXPECT_EQ(driver.TakeEvents(kGlobal), (std::vector<uint32_t>{0x643C9009u, 0x003C8008u}));
    ASSERT_TRUE(driver.WaitForRequests(kGlobal, 1));
    EXPECT_EQ(driver.Requests(kGlobal), (std::vector<int32_t>{'TLVS'}));

    unsigned long used = 1, free = 1;
    PlugInMIDIManager::getMIDIBufferStatus(used, free);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(free, (0x4000u / 4 - 3) * 4);

    ASSERT_TRUE(driver.SendEvent(kGlobal, 0x01020309u));
    unsigned long event = 0;
    ASSERT_TRUE(PlugInMIDIManager::ReadMIDI(&event));
    EXPECT_EQ(event, 0x01020309u);
    EXPECT_FALSE(PlugInMIDIManager::ReadMIDI(&event));

    // A full ring stops the write at the first word that does not fit, and
    // no request goes out for it.
    std::vector<uint32_t> many(0x4000 / 4 - 3, 0x01020309u);
    EXPECT_FALSE(PlugInMIDIManager::WriteMIDI(reinterpret_cast<unsigned char*>(many.data()), many.size() * 4));
    EXPECT_EQ(driver.TakeEvents(kGlobal).size(), many.size() - 1);
    // A marker sent after it arrives right after the first write's request.
    CFMessagePortRef marker = CFMessagePortCreateRemote(nullptr, CFSTR("TalvoZNWritePort"));
    ASSERT_TRUE(marker);
    EXPECT_EQ(CFMessagePortSendRequest(marker, 'mark', nullptr, 0, 0, nullptr, nullptr), kCFMessagePortSuccess);
    CFRelease(marker);
    ASSERT_TRUE(driver.WaitForRequests(kGlobal, 2));
    EXPECT_EQ(driver.Requests(kGlobal), (std::vector<int32_t>{'TLVS', 'mark'}));

    PlugInMIDIManager::Term();
    EXPECT_FALSE(PlugInMIDIManager::WriteMIDI(bytes, 4));
}

} // namespace

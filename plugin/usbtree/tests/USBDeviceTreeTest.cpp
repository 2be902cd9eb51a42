/*
 * Checks the text picture against simulated USB hardware, and the line layout against fixed
 * strings. Fixture tests set up a Bus, then construct a USBFamily on it before asking for the
 * tree; Tree collects the lines in a fresh vector so that a whole picture is compared at once. The
 * other tests use no bus.
 */
#include "plugin/usbtree/USBDeviceTree.h"

#include "platform/system/HostClock.h"
#include "platform/usb/Bus.h"
#include "platform/usb/USBFamily.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;
using namespace platform::usb;
using Lines = std::vector<std::string>;

Lines Tree()
{
    Lines lines;
    Morvex::USB::GetUSBDeviceTree(lines);
    return lines;
}

class USBDeviceTreeTest : public ::testing::Test {
protected:
    // Declared before the bus, so the virtual clock is in place when the bus is built and outlasts
    // it.
    clock::ScopedVirtual vt{3'000'000'000};
    Bus bus;
};

TEST_F(USBDeviceTreeTest, HubAndSynthesizerBelowTheController)
{
    DeviceId hub = bus.AddHub(bus.RootHub(), 2);
    DeviceId synth = bus.Plug(std::make_shared<sim::Synthesizer>(), hub, 3);
    USBFamily family{bus};
    EXPECT_EQ(Tree(), (Lines{"USB Device Tree", "  IOUSBControllerV2", "    IOUSBDevice /High Speed",
                             "      IOUSBDevice /High Speed", "        IOUSBDevice /Full Speed"}));

    // Unplugged, the synthesizer leaves the picture; the hub stays.
    EXPECT_TRUE(bus.Unplug(synth));
    EXPECT_EQ(Tree(), (Lines{"USB Device Tree", "  IOUSBControllerV2", "    IOUSBDevice /High Speed",
                             "      IOUSBDevice /High Speed"}));
}

TEST_F(USBDeviceTreeTest, NoDevicesLeavesControllerAndRootHub)
{
    USBFamily family{bus};
    // A line already present shows that the tree is appended and the vector is not cleared.
    Lines lines{"earlier line"};
    Morvex::USB::GetUSBDeviceTree(lines);
    EXPECT_EQ(lines, (Lines{"earlier line", "USB Device Tree", "  IOUSBControllerV2", "    IOUSBDevice /High Speed"}));
}

TEST(USBDeviceTree, NoBusGivesTheTitleOnly)
{
    // The title is pushed only after the registry root and the iterator are obtained, so this
    // expects the walk to start even with no bus.
    EXPECT_EQ(Tree(), (Lines{"USB Device Tree"}));
}

TEST(USBDeviceTree, LineLayout)
{
    // At depth 10 the limit is 137 - 20 = 117, so 118 is the first length cut: 22 blanks and 117
    // characters make 139, and 13 blanks more reach 152.
    const std::string name117(117, 'n'), name118(118, 'n'), name137(137, 'n'), name140(140, 'n');
    struct Case {
        int depth;
        std::string name;
        int speed;
        std::string line;
    } cases[] = {
        {0, "Root Hub", 2, "  Root Hub /High Speed"},
        {1, "Talvo ZN", 1, "    Talvo ZN /Full Speed"},
        {2, "Mouse", 0, "      Mouse /Low Speed"},
        {0, "Disk", 3, "  Disk /Super Speed"},
        {0, "Controller", -1, "  Controller"},
        {0, "Odd", 4, "  Odd"},
        // 137 - 2 x depth characters fit; a longer name is cut and padded to 152.
        {0, name137, -1, "  " + name137},
        {0, name140, 1, "  " + name137 + std::string(13, ' ') + " /Full Speed"},
        {10, name117, -1, std::string(22, ' ') + name117},
        {10, name118, 2, std::string(22, ' ') + name117 + std::string(13, ' ') + " /High Speed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Morvex::USB::FormatTreeLine(c.depth, c.name, c.speed), c.line) << c.depth << " " << c.name;
}

TEST(USBDeviceTree, NoConflictIsEverReported)
{
    EXPECT_EQ(Morvex::USB::CheckTalvoUSBConflict(0x14100000, "Talvo ZN"), nullptr);
    EXPECT_EQ(Morvex::USB::CheckTalvoUSBConflict(0, nullptr), nullptr);
}

} // namespace

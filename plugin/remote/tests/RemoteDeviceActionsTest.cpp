// The remote device's triggered actions and its reactions to watched
// parameters: compare, section locks, the arpeggiator pattern operations,
// program changes, direct monitoring and the help menu.
#include "plugin/remote/tests/RemoteDeviceFixture.h"

#include "platform/system/ProgramLauncher.h"
#include "plugin/remote/RemoteDeviceUser.h"
#include "plugin/shell/IssueBlocks.h"
#include "plugin/usbtree/USBDeviceTree.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/SectionParameter.h"
#include "plugin/repository/PatchTemplates.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
// A part other than 0, so an action that ignored its part argument and worked on part 0 would fail
// the checks below.
constexpr int kPart = 1;

// The tests give triggered actions by number. The cast checks no range, so a mistyped code reaches
// execute() as it stands and shows only in what the action does.
kTriggerActionsEnum Action(int code)
{
    return static_cast<kTriggerActionsEnum>(code);
}

// Each test starts from a device that is set up and has its initial patches in the parameters.
// What the device sends to the link is read from mLink, the shared record of the recording double.
class RemoteDeviceActionsTest : public RemoteDeviceTest {
protected:
    void SetUp() override
    {
        mDevice = make(kZnRow);
        // init must come before idle: the initial patches are decoded by the idle step, and a
        // value set before that step could be replaced when they arrive.
        mDevice->init();
        mDevice->idle(); // the initial patches are decoded
    }
    // Takes a step counted from 0, while the parameter paths count from 1: step(3, "Length") is
    // "Arpeggiator User Pattern/Step 4 Length".
    CParameter* step(int n, const char* what) const
    {
        return mDevice->getParameter("Arpeggiator User Pattern/Step " + std::to_string(n + 1) + " " + what);
    }
    // Steps 0..31 as (length, velocity, bitfield) values of the part.
    std::vector<std::vector<int>> pattern() const
    {
        // The snapshot takes in all 32 steps whatever the pattern's length, so comparing two
        // snapshots also shows a change beyond the pattern. Within a step, index 2 is the
        // bitfield.
        std::vector<std::vector<int>> steps;
        for (int n = 0; n < 32; ++n)
            steps.push_back({step(n, "Length")->getValue(kPart), step(n, "Velocity")->getValue(kPart),
                             step(n, "Bitfield")->getValue(kPart)});
        return steps;
    }
    // Gives each step its own length and velocity, so a moved step can be recognised: step 3
    // becomes {4, 97, 3} and step 17 becomes {18, 83, 1}. All 32 steps are written, which also
    // wipes out what an earlier action left.
    void setPattern(int length)
    {
        for (int n = 0; n < 32; ++n) {
            step(n, "Length")->setValue(kPart, n + 1, false);
            step(n, "Velocity")->setValue(kPart, 100 - n, false);
            step(n, "Bitfield")->setValue(kPart, n % 16, false);
        }
        // The parameter holds the length less one: a pattern of 4 steps is stored as 3, the full
        // 32 as 31.
        mDevice->getParameter("Arpeggiator/UserPatternLength")->setValue(kPart, length - 1, false);
    }

    std::unique_ptr<CRemoteDevice> mDevice;
};

// Two dumps for the same part arrive one after the other, so the part has a current patch and one
// before it. The compare action sends the one before and keeps the current one; a second compare
// swaps them again, and the dump state stays 3 both times.
TEST_F(RemoteDeviceActionsTest, CompareExchangesTheEditBufferWithThePatchBefore)
{
    Bytes dump(kInitPatchTemplate, kInitPatchTemplate + kLongDumpLength);
    dump[5] = 0x10;
    // Byte 7 at zero addresses the edit buffer and byte 8 names the part, so both dumps land in
    // the edit buffer of part 1.
    dump[7] = 0;
    dump[8] = kPart;
    for (unsigned char shape : {0x21, 0x33}) {
        // Byte 26 carries Osc 1/Shape, the one value that tells the two patches apart: 0x21 for
        // the first and 0x33 for the second.
        dump[26] = shape;
        CMidiMessage::recalcChecksum(dump.data(), dump.size()); // whole, as the synthesizer sends it
        mDevice->fromDeviceQueue()->SendMidiEvent(dump.data(), dump.size(), 0, 0);
        // Each dump is decoded before the next is queued, so 0x21 is already the current patch
        // when 0x33 arrives and takes its place.
        mDevice->processIncomingEvents();
    }
    ASSERT_EQ(2, mDevice->getPartDumpState(kPart));
    // Drops what was sent so far, so the last recorded message can only come from the compare.
    mLink->midi.clear();
    mDevice->execute(Action(20), 0, kPart, nullptr);
    EXPECT_EQ(3, mDevice->getPartDumpState(kPart));
    ASSERT_FALSE(mLink->midi.empty());
    EXPECT_EQ(0x21, mLink->midi.back()[26]) << "the patch before went to the synthesizer";
    EXPECT_EQ(0x33, mDevice->getCompareDump(kPart)[26]) << "and the current one waits";
    // The patch sent comes back through decoding like any other.
    mDevice->processIncomingEvents();
    EXPECT_EQ(0x21, mDevice->getParameter("Osc 1/Shape")->getValue(kPart));
    mDevice->execute(Action(20), 0, kPart, nullptr);
    EXPECT_EQ(3, mDevice->getPartDumpState(kPart));
    EXPECT_EQ(0x33, mLink->midi.back()[26]) << "compared back";
}

// Action 23 locks every section of the given part and action 24 unlocks them for that part alone.
// Two parts are locked, so a lock or unlock that spills over to another part is noticed.
TEST_F(RemoteDeviceActionsTest, LockAndUnlockSections)
{
    auto locked = [&](int part) {
        int count = 0;
        for (CSectionParameter* section : mDevice->definitions().getSections())
            count += section->isActive(part) ? 1 : 0;
        return count;
    };
    const int sections = int(mDevice->definitions().getSections().size());
    // With no sections at all every count would be 0 and the comparisons below would prove
    // nothing.
    ASSERT_GT(sections, 1);
    mDevice->execute(Action(23), 0, kPart, nullptr);
    mDevice->execute(Action(23), 0, 4, nullptr);
    EXPECT_EQ(sections, locked(kPart));
    mDevice->execute(Action(24), 0, kPart, nullptr);
    EXPECT_EQ(0, locked(kPart));
    EXPECT_EQ(sections, locked(4));
    // Part 0 is passed although part 4 holds the locks, so action 25 is seen to reach beyond its
    // part argument.
    mDevice->execute(Action(25), 0, 0, nullptr);
    EXPECT_EQ(0, locked(4));
}

// Action 40 rotates right and 41 left, within the pattern only. With length 4 the step lengths 1,
// 2, 3, 4 become 4, 1, 2, 3, while step 4 keeps its 5.
TEST_F(RemoteDeviceActionsTest, RotationsMoveThePatternSteps)
{
    setPattern(4);
    const auto start = pattern();
    mDevice->execute(Action(40), 0, kPart, nullptr);
    auto right = pattern();
    EXPECT_EQ(start[3], right[0]);
    EXPECT_EQ(start[0], right[1]);
    EXPECT_EQ(start[2], right[3]);
    EXPECT_EQ(start[4], right[4]) << "steps beyond the pattern stay";
    mDevice->execute(Action(41), 0, kPart, nullptr);
    EXPECT_EQ(start, pattern()) << "left undoes right";

    setPattern(1);
    const auto single = pattern();
    mDevice->execute(Action(40), 0, kPart, nullptr);
    EXPECT_EQ(single, pattern()) << "one step: unchanged";
}

// Action 44 repeats the pattern over all 32 steps and doubles the length if the result still fits.
// Length 4 becomes 8, stored as 7, and 16 becomes 32, stored as 31. Length 20 would need 40 steps,
// so it stays at 20, stored as 19, yet steps 20 to 31 are still filled from steps 0 to 11.
TEST_F(RemoteDeviceActionsTest, FillUpRepeatsThePatternAndDoublesItsLength)
{
    struct Case {
        int length;
        int lengthIndexAfter;
    };
    for (const Case& c : {Case {4, 7}, Case {16, 31}, Case {20, 19}}) {
        setPattern(c.length);
        const auto start = pattern();
        mDevice->execute(Action(44), 0, kPart, nullptr);
        const auto filled = pattern();
        // Checked past the doubled length too: with length 4 the new pattern ends at step 7, but
        // step 30 must still equal step 2.
        for (int n = 0; n < 32; ++n)
            EXPECT_EQ(start[n % c.length], filled[n]) << "length " << c.length << " step " << n;
        EXPECT_EQ(c.lengthIndexAfter, mDevice->getParameter("Arpeggiator/UserPatternLength")->getValue(kPart));
    }
}

// The three random edits draw from the C library's generator, so seeding it makes a run
// repeatable.
TEST_F(RemoteDeviceActionsTest, RandomEditsFollowTheSeedAndStayInThePattern)
{
    // Rebuilds the pattern before seeding, so both the starting values and the random sequence are
    // the same for equal seeds. The order of the three actions matters too, as they draw from one
    // sequence.
    auto randomised = [&](unsigned seed) {
        setPattern(8);
        std::srand(seed);
        for (int action : {37, 38, 39})
            mDevice->execute(Action(action), 0, kPart, nullptr);
        return pattern();
    };
    const auto first = randomised(7);
    EXPECT_EQ(first, randomised(7));
    EXPECT_NE(first, randomised(8));
    // Restores the unedited values to compare with; the last run left the pattern randomised.
    setPattern(8);
    const auto plain = pattern();
    // setPattern gave step 0 the bitfield 0, so the 15 found here was written by the random edits.
    EXPECT_EQ(15, first[0][2]) << "step 0 always sounds";
    for (int n = 8; n < 32; ++n)
        EXPECT_EQ(plain[n], first[n]) << n;
}

// The bank is only remembered until a program change uses it. Index 3 followed by index 0 leaves
// bank 3 pending, and program 9 then selects bank 3, patch 9.
TEST_F(RemoteDeviceActionsTest, ABankSelectToZeroKeepsThePendingBank)
{
    CParameter* msb = mDevice->getParameter("TalvoControlProgramChanges/BankMSB");
    CParameter* program = mDevice->getParameter("TalvoControlProgramChanges/Program");
    ASSERT_TRUE(msb && program);
    msb->setListIndex(kPart, 3, true);
    msb->setListIndex(kPart, 0, true);
    program->setValue(kPart, 9, true);
    EXPECT_EQ(3, mDevice->getParameter("Multi Part Parameter/Bank")->getValue(kPart));
    EXPECT_EQ(9, mDevice->getParameter("Multi Part Parameter/Patch")->getValue(kPart));
}

// Direct monitoring belongs to one part at a time. While it is on, the part's outputs 2 and 3 show
// the first output pair; when it moves to another part, the earlier choice has to come back.
TEST_F(RemoteDeviceActionsTest, DirectMonitoringOfAnotherPartRestoresTheFirst)
{
    CParameter* monitor = mDevice->getParameter("TalvoControl/Direct Monitoring");
    CParameter* output2 = mDevice->getParameter("Multi Part Parameter/Output Select Control2");
    CParameter* output3 = mDevice->getParameter("Multi Part Parameter/Output Select Control3");
    // Two different outputs are chosen, so the restore can be told from a reset and from mixing up
    // the two controls.
    output2->setListIndex(2, 5, false);
    output3->setListIndex(2, 6, false);
    monitor->setListIndex(2, 1, true);
    EXPECT_EQ("Out1 L+R", output2->getDisplayText(2));
    EXPECT_EQ("Out1 L+R", output3->getDisplayText(2));

    monitor->setListIndex(5, 1, true);
    EXPECT_EQ(5, output2->getListIndex(2)) << "part 2's outputs restored";
    EXPECT_EQ(6, output3->getListIndex(2));
    EXPECT_EQ(0, monitor->getListIndex(2));
    EXPECT_EQ("Out1 L+R", output2->getDisplayText(5));

    output2->setListIndex(5, 3, true);
    EXPECT_EQ(0, monitor->getListIndex(5)) << "choosing an output ends the monitoring";
}

// Choosing the entry that is already selected must still open its target, so the reaction may not
// depend on the list index having changed.
TEST_F(RemoteDeviceActionsTest, AHelpEntryChosenTwiceOpensTwiceWithoutAShell)
{
    std::vector<std::vector<std::string>> opened;
    // The recorder takes the launches in place of the system, and its true stands for a successful
    // start.
    platform::launch::ScopedRecorder recorder([&](const std::vector<std::string>& argv) {
        opened.push_back(argv);
        return true;
    });
    CParameter* help = mDevice->getParameter("TalvoControl/Help Menu");
    ASSERT_NE(nullptr, help);
    int entry = -1;
    // Tries the entries from the top and stops at the first one that causes a launch; entry stays
    // -1 if none does. The loop includes the maximum itself.
    for (int index = 0; index <= help->getMaximum(0) && entry < 0; ++index) {
        help->setListIndex(0, index, true);
        entry = opened.empty() ? -1 : index;
    }
    ASSERT_GE(entry, 0) << "some entry opens a target";
    // The search has already recorded one launch, which would spoil the count of two below.
    opened.clear();
    help->setListIndex(0, entry, true);
    help->setListIndex(0, entry, true);
    ASSERT_EQ(2u, opened.size());
    EXPECT_EQ(opened[0], opened[1]);
    // Two arguments, the program and its target: the target is handed over as one argument, with
    // no command line that a shell would split or expand.
    ASSERT_EQ(2u, opened[0].size());
    EXPECT_EQ("/usr/bin/open", opened[0][0]);
    EXPECT_EQ(std::string::npos, opened[0][1].find('{')) << "the placeholder is expanded";
}

} // namespace

namespace {

// The lock presets over a definition that has every preset's sections.
class RemoteDeviceLockPresetTest : public RemoteDeviceTest {};

TEST_F(RemoteDeviceLockPresetTest, EachPresetLocksExactlyItsSections)
{
    // Listed in the order of the action codes: entry 0 belongs to action 26 and entry 5 to action
    // 31. Inserting or moving a list here shifts the pairing.
    const std::vector<std::vector<std::string>> presets = {
        {"Oscillator 1", "Oscillator 2", "Oscillator 3", "Oscillator Common", "Oscillator Mixer", "Noise", "Punch",
         "Unison"},
        {"Filter 1", "Filter 2", "Filter Common", "Filter Amplifier", "Filter Envelope", "Amplifier Envelope"},
        {"LFO 1", "LFO 2", "LFO 3", "LFO Modulation 1", "LFO Modulation 2", "LFO Modulation 3"},
        {"Matrix Slot 1", "Matrix Slot 2", "Matrix Slot 3", "Matrix Slot 4", "Matrix Slot 5", "Matrix Slot 6"},
        {"Arpeggiator Settings", "Arpeggiator Pattern"},
        {"FX Input", "FX Distortion", "FX Filter Bank", "FX Characters", "FX Env Follower", "FX Vocoder",
         "FX Phaser", "FX Chorus", "FX Delay", "FX Reverb", "FX EQ"},
    };
    std::string sections;
    for (const auto& preset : presets)
        for (const std::string& name : preset)
            sections += "<Parameter name=\"" + name + "\" maxValue=\"1\" part=\"all\" type=\"section\"/>";
    std::string remote = Resource("remotedevice.xml");
    const std::string locks = "<ParameterSet name=\"Locks\">";
    ASSERT_NE(std::string::npos, remote.find(locks));
    // The sections go directly behind the opening tag, so they become children of the Locks set.
    // The device must be made after this definition is installed.
    remote.insert(remote.find(locks) + locks.size(), sections);
    install("remotedevice.xml", remote);
    auto device = make(kZnRow);
    device->init();

    for (int action = 26; action <= 31; ++action) {
        // Starting from everything locked shows that a preset also unlocks the sections that are
        // not its own.
        device->execute(Action(23), 0, kPart, nullptr); // everything locked first
        device->execute(Action(action), 0, kPart, nullptr);
        std::vector<std::string> locked;
        for (CSectionParameter* section : device->definitions().getSections())
            if (section->isActive(kPart))
                locked.push_back(section->getName());
        std::vector<std::string> expected = presets[size_t(action - 26)];
        // Both lists are sorted because the definition's order of sections need not be the order
        // written above; only the sets of names must agree.
        std::sort(locked.begin(), locked.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, locked) << "preset " << action;
    }
}

// The synthesizer's soft knob values are global, set on part 0, and are passed on to the part
// chosen as panel part. The names count differently: "Value Softknob0" moves "Softknob 1". With
// panel part 3, the value 70 appears in part 3 while part 0 keeps 0.
TEST_F(RemoteDeviceActionsTest, ASoftKnobValueFromTheSynthesizerMovesThePanelPartsSoftKnob)
{
    mDevice->getParameter("Multi Parameters/Panel Part")->setListIndex(0, 3, false);
    for (int n = 0; n < 3; ++n) {
        mDevice->getParameter("Global Soft Knob Configuration/Value Softknob" + std::to_string(n))
            ->setValue(0, 70 + n, false);
        EXPECT_EQ(70 + n, mDevice->getParameter("Softknobs/Softknob " + std::to_string(n + 1))->getValue(3)) << n;
        EXPECT_EQ(0, mDevice->getParameter("Softknobs/Softknob " + std::to_string(n + 1))->getValue(0)) << n;
    }
}

} // namespace

namespace {

TEST_F(RemoteDeviceActionsTest, TheSystemProfileHoldsTheUsbTreeAndTheUserIsTold)
{
    // Keeps only the titles of the messages, which is enough to see that the user was told once.
    struct User : CRemoteDeviceUser {
        Answer askYesNo(const std::string&) override { return Answer::kYes; }
        void warn(const std::string&, const std::string&, const std::string&) override {}
        void inform(const std::string& title, const std::string&) override { titles.push_back(title); }
        std::vector<std::string> titles;
    } user;
    mDevice->setUser(&user);
    // Writing a file creates the desktop folder in the test's root, where the profile is then
    // looked for.
    ASSERT_TRUE(mRoot.WriteFile("/Users/tester/Desktop/.keep", ""));
    std::vector<std::string> opened;
    platform::launch::ScopedRecorder recorder([&](const std::vector<std::string>& argv) {
        opened.push_back(argv.back());
        return true;
    });
    mDevice->getParameter("TalvoControl/Help Menu")->setValue(0, 31, true);
    EXPECT_TRUE(opened.empty()) << "nothing is opened";
    EXPECT_EQ(std::vector<std::string>({"Timing Profile Created"}), user.titles);

    const std::string file = SystemProfile(mRoot);
    ASSERT_FALSE(file.empty()) << "the issue file on the desktop";
    // The "USB Tree Info" block: key, size (little-endian), the tree's lines
    // each ended by CR LF, and a terminating zero.
    std::vector<std::string> lines;
    // The tree is read a second time here, so the comparison needs it to be the same as when the
    // profile was written.
    Morvex::USB::GetUSBDeviceTree(lines);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    // The terminating zero counts towards the block's size: a tree with the single line "A" gives
    // 4 bytes.
    text.push_back('\0');
    const size_t at = file.find("Unfo");
    ASSERT_NE(std::string::npos, at);
    ASSERT_GE(file.size(), at + 8);
    // Each char goes through uint8_t first, since a signed char of 0x80 or more would otherwise
    // extend its sign over the higher bytes. The bytes 2C 01 00 00 give 300.
    const uint32_t size = uint32_t(uint8_t(file[at + 4])) | uint32_t(uint8_t(file[at + 5])) << 8 |
                          uint32_t(uint8_t(file[at + 6])) << 16 | uint32_t(uint8_t(file[at + 7])) << 24;
    EXPECT_EQ(text.size(), size);
    EXPECT_EQ(text, file.substr(at + 8, size));

    // A second profile replaces the block rather than adding one.
    mDevice->getParameter("TalvoControl/Help Menu")->setValue(0, 31, true);
    size_t blocks = 0;
    for (const auto& block : Morvex::Issues::RegisteredBlocks())
        blocks += block->key() == Morvex::Issues::FourCC("Unfo") ? 1 : 0;
    EXPECT_EQ(1u, blocks);
    // Destroying the device here lets the block list be checked afterwards, and does it while the
    // local user that the device points to still exists.
    mDevice.reset();
    for (const auto& block : Morvex::Issues::RegisteredBlocks())
        EXPECT_NE(Morvex::Issues::FourCC("Unfo"), block->key()) << "gone with the remote device";
}

} // namespace

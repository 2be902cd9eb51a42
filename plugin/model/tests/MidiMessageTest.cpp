/*
 * Checks message templates that map parameters to MIDI bytes in both directions, and the static
 * functions that patch a finished single dump in place. A template is built byte by byte, closed
 * with finish, and then tied to parameters; setting a value sends through the template into a
 * RecordingQueue, while receive parses bytes back into the parameters. The last argument of
 * receive tells the source, 0 for the synthesizer and 2 for the host, and decides whether a value
 * may go out again. The dump tests work on plain byte arrays and recompute the checksums
 * themselves.
 */
#include "plugin/model/MidiMessage.h"

#include "platform/system/Log.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "device/sysex/SysExHeader.h"
#include "plugin/model/tests/ModelFixtures.h"
#include "plugin/model/tests/RecordingQueue.h"

#include <gtest/gtest.h>
#include <numeric>

namespace {

using Bytes = std::vector<unsigned char>;

// Controller 74 of a per-part parameter, sent into a recording queue.
struct ControllerSetup : test::ControllerOutput {
    // The base class has already built and finished the three-byte template, so the mapping can be
    // added here.
    ControllerSetup()
    {
        cutoff.init("Cutoff", 0, 127, 0, true, -1);
        attach(cutoff, 74);
    }
    CParameter cutoff;
};

// F0 33 <device> <part> <A:3 bits | B:3 bits << 3> <C> F7
struct SysExSetup {
    // Fields a and b share byte 4 with the same 3-bit mask and shifts 0 and 3; c has byte 5 to
    // itself. The parameters are tied to the message and queue last, after finish. The checks are
    // EXPECT_TRUE because the fatal ASSERT macros cannot be used in a constructor.
    SysExSetup()
    {
        for (CParameter* p : {&a, &b, &c})
            p->init("P", 0, 127, 0, true, -1);
        message.setName("Fields");
        EXPECT_TRUE(message.addStructureByte(0, mmStructure::kSysExStart, 0));
        EXPECT_TRUE(message.addStructureByte(1, mmStructure::kByte, 0x33));
        EXPECT_TRUE(message.addStructureByte(2, mmStructure::kDeviceId, 0));
        EXPECT_TRUE(message.addStructureByte(3, mmStructure::kPart, 0));
        EXPECT_TRUE(message.addParameterByte(4, &a, -1, 7, 0));
        EXPECT_TRUE(message.addParameterByte(4, &b, -1, 7, 3));
        EXPECT_TRUE(message.addParameterByte(5, &c, -1, 0x7F, 0));
        EXPECT_TRUE(message.addStructureByte(6, mmStructure::kSysExEnd, 0));
        message.finish();
        for (CParameter* p : {&a, &b, &c}) {
            p->setMidiMessage(&message);
            p->setMidiQueue(&queue);
        }
    }
    CParameter a, b, c;
    CMidiMessage message;
    RecordingQueue queue;
};

// Builds a dump that the patching functions accept, without valid checksums. Byte 5 starts as 0x7F
// and bytes 7 and 8 as 0, so a test can see them change; from byte 10 on each byte holds its own
// index modulo 128, which exposes stray writes.
Bytes dump(size_t length)
{
    Bytes bytes(length, 0);
    std::copy(std::begin(talvo::sysex::kHeader), std::end(talvo::sysex::kHeader), bytes.begin());
    bytes[5] = 0x7F;
    bytes[6] = talvo::sysex::kSingleDump;
    for (size_t i = 10; i < length - 1; ++i)
        bytes[i] = static_cast<unsigned char>(i & 0x7F);
    bytes.back() = talvo::sysex::kEnd;
    return bytes;
}

// Adds the bytes from `from` up to but not including `to` and keeps the low 7 bits, since a SysEx
// data byte must stay below 0x80. The start value 0u makes the sum run in unsigned int instead of
// wrapping in a byte.
unsigned char sum7(const Bytes& bytes, size_t from, size_t to)
{
    return static_cast<unsigned char>(std::accumulate(bytes.begin() + long(from), bytes.begin() + long(to), 0u) & 0x7F);
}

} // namespace

TEST(MidiMessage, ControllerMessageBothWays)
{
    ControllerSetup s;
    EXPECT_EQ(s.message.getLength(), 3);
    // The part becomes the channel in the low half of the status byte, 0xB0 + 3, and controller 74
    // is 0x4A.
    s.cutoff.setValue(3, 64, true);
    ASSERT_EQ(s.queue.mEvents.size(), 1u);
    EXPECT_EQ(s.queue.last(), (Bytes {0xB3, 0x4A, 0x40}));

    test::FakeAutomation slot(1);
    // Part 5 gets the automation record because the next message arrives on channel 5; a value
    // from the synthesizer must be reported to the host's automation.
    s.cutoff.getInstance(5)->setAutomationObject(&slot);
    const Bytes fromSynth {0xB5, 0x4A, 0x21};
    EXPECT_TRUE(s.message.receive(fromSynth.data(), fromSynth.size(), 0));
    EXPECT_EQ(s.cutoff.getValue(5), 0x21);
    EXPECT_EQ(s.queue.mEvents.size(), 1u); // not sent back
    ASSERT_EQ(slot.mTouches.size(), 1u);
    EXPECT_TRUE(slot.mTouches[0].first);

    const Bytes fromHost {0xB6, 0x4A, 0x22};
    EXPECT_TRUE(s.message.receive(fromHost.data(), fromHost.size(), 2));
    EXPECT_EQ(s.cutoff.getValue(6), 0x22);
    // The host's value is stored but not sent on: this parameter was not marked as a performance
    // parameter.
    EXPECT_EQ(s.queue.mEvents.size(), 1u);

    s.cutoff.getInstance(7)->setEnabled(false);
    const Bytes toDisabled {0xB7, 0x4A, 0x23};
    // True says that the message matched the template, not that a value changed.
    EXPECT_TRUE(s.message.receive(toDisabled.data(), toDisabled.size(), 0));
    EXPECT_EQ(s.cutoff.getValue(7), 0); // the synthesizer does not set a disabled instance
}

TEST(MidiMessage, RefusedMessages)
{
    ControllerSetup s;
    // A null `logged` means the log is not checked for that case. The corrupt number is printed in
    // hexadecimal, so 85 in the text is the byte 0x85, which is above the 0x7F limit of a data
    // byte.
    struct Case {
        const char* what;
        Bytes bytes;
        const char* logged;
    } cases[] = {
        {"corrupt controller number", {0xB3, 0x85, 0x40}, "ERROR: MIDI MESSAGE CORRUPT: Controller Index is 85!\n"},
        {"other status", {0x93, 0x4A, 0x40}, nullptr},
        {"other length", {0xB3, 0x4A}, nullptr},
        {"longer", {0xB3, 0x4A, 0x40, 0x00}, nullptr},
    };
    for (const Case& c : cases) {
        platform::log::Capture log;
        EXPECT_FALSE(s.message.receive(c.bytes.data(), c.bytes.size(), 0)) << c.what;
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
    }
    EXPECT_EQ(s.cutoff.getValue(3), 0);
    EXPECT_FALSE(s.message.receive(nullptr, 3, 0));
}

// A well-formed message for controller 16, which has no mapping, still counts as received. All 16
// parts are looked at so that a value landing on a wrong part would show.
TEST(MidiMessage, UnmappedControllerChangesNothing)
{
    ControllerSetup s;
    const Bytes other {0xB3, 0x10, 0x40};
    EXPECT_TRUE(s.message.receive(other.data(), other.size(), 0));
    for (int part = 0; part < 16; ++part)
        EXPECT_EQ(s.cutoff.getValue(part), 0);
}

TEST(MidiMessage, BitFieldsShareAByte)
{
    SysExSetup s;
    // The first two calls pass false and send nothing; the third sends the whole message with the
    // current values of all three fields. Byte 4 is 5 | 3 << 3 = 0x1D.
    s.a.setValue(2, 5, false);
    s.b.setValue(2, 3, false);
    s.c.setValue(2, 0x55, true);
    EXPECT_EQ(s.queue.last(), (Bytes {0xF0, 0x33, 0x10, 0x02, 0x1D, 0x55, 0xF7}));

    s.b.getInstance(2)->setEnabled(false);
    s.c.setValue(2, 0x56, true);
    // The value 3 that b had in the previous message is not carried over: its bits are 0 and byte
    // 4 is just a's 5.
    EXPECT_EQ(s.queue.last()[4], 0x05); // the disabled field keeps the buffer's bits

    Bytes target {0xF0, 0x33, 0x10, 0x02, 0xFF, 0x00, 0xF7};
    // Replaces one parameter's bits and leaves the rest: 0xFF without its low three bits is 0xF8,
    // and with a's 5 it becomes 0xFD. Byte 5 stays 0 although c is now 0x56.
    s.message.writeParameterInto(target.data(), s.a.getInstance(2));
    EXPECT_EQ(target, (Bytes {0xF0, 0x33, 0x10, 0x02, 0xFD, 0x00, 0xF7}));
}

TEST(MidiMessage, ReceivingBitFieldsAndParts)
{
    // Part bytes beyond 15 fall back to part 0, as 20 does here.
    struct Case {
        unsigned char partByte;
        int part;
    } cases[] = {{3, 3}, {15, 15}, {20, 0}};
    for (const Case& c : cases) {
        SysExSetup s;
        // The device byte is 0x00 although the template sends 0x10, so receiving does not depend
        // on it. Byte 4 splits into 0x1D & 7 = 5 for a and 0x1D >> 3 = 3 for b.
        const Bytes message {0xF0, 0x33, 0x00, c.partByte, 0x1D, 0x55, 0xF7};
        EXPECT_TRUE(s.message.receive(message.data(), message.size(), 0)) << int(c.partByte);
        EXPECT_EQ(s.a.getValue(c.part), 5);
        EXPECT_EQ(s.b.getValue(c.part), 3);
        EXPECT_EQ(s.c.getValue(c.part), 0x55);
        EXPECT_EQ(s.a.getCurrentListIndex(c.part), 5);
        EXPECT_TRUE(s.queue.mEvents.empty());
    }
    SysExSetup s;
    const Bytes wrongTag {0xF0, 0x34, 0x00, 0x01, 0x1D, 0x55, 0xF7};
    const Bytes wrongEnd {0xF0, 0x33, 0x00, 0x01, 0x1D, 0x55, 0xF0};
    const Bytes continued {0xF7, 0x33, 0x00, 0x01, 0x1D, 0x55, 0xF7}; // F7 accepted at the start
    EXPECT_FALSE(s.message.receive(wrongTag.data(), wrongTag.size(), 0));
    EXPECT_FALSE(s.message.receive(wrongEnd.data(), wrongEnd.size(), 0));
    // The wrong end byte is noticed before any field is stored, so part 1 is still untouched.
    EXPECT_EQ(s.a.getValue(1), 0);
    EXPECT_TRUE(s.message.receive(continued.data(), continued.size(), 0));
}

TEST(MidiMessage, HostValuesReachTheSynthesizerForPerformanceParametersOnly)
{
    for (bool performance : {false, true}) {
        SysExSetup s;
        s.c.setPerformance(performance);
        const Bytes message {0xF0, 0x33, 0x10, 0x01, 0x00, 0x42, 0xF7};
        EXPECT_TRUE(s.message.receive(message.data(), message.size(), 2));
        EXPECT_EQ(s.c.getValue(1), 0x42);
        // Looks for c's new value in byte 5 of the sent messages instead of counting them, because
        // the number of messages is not what matters here.
        const bool sentC = std::any_of(s.queue.mEvents.begin(), s.queue.mEvents.end(),
                                       [](const RecordedMidi& m) { return m.bytes[5] == 0x42; });
        EXPECT_EQ(sentC, performance);
    }
}

// The message kind gives the high half of the status byte and the part the low half: poly pressure
// on part 15 is 0xA0 + 15 = 0xAF. Part -1 is sent on channel 0.
TEST(MidiMessage, StatusBytesCarryThePart)
{
    struct Case {
        int kind;
        int part;
        unsigned char status;
    } cases[] = {
        {mmStructure::kController, 3, 0xB3},    {mmStructure::kPolyPressure, 15, 0xAF},
        {mmStructure::kProgramChange, 0, 0xC0}, {mmStructure::kController, -1, 0xB0},
    };
    for (const Case& c : cases) {
        CMidiMessage message;
        EXPECT_TRUE(message.addStructureByte(0, c.kind, 0));
        EXPECT_TRUE(message.addStructureByte(1, mmStructure::kValue, 0));
        message.finish();
        RecordingQueue queue;
        message.sendParameter(&queue, c.part, 0, 9);
        EXPECT_EQ(queue.last(), (Bytes {c.status, 9})) << c.kind << " " << c.part;
    }
}

TEST(MidiMessage, BuildingRefusesWhatCannotBeHeld)
{
    // Offsets run from 0 to 1023, structure kinds stop below 10, and a shift of 8 would push a
    // field out of its byte. A refused call returns false and logs one line.
    CMidiMessage message;
    CParameter parameter;
    parameter.init("P", 0, 127, 0, true, -1);
    platform::log::Capture log;
    EXPECT_FALSE(message.addStructureByte(1024, mmStructure::kByte, 0));
    EXPECT_FALSE(message.addStructureByte(-1, mmStructure::kByte, 0));
    EXPECT_FALSE(message.addStructureByte(0, 10, 0));
    EXPECT_FALSE(message.addParameterByte(0, &parameter, -1, 0x7F, 8));
    EXPECT_FALSE(message.addParameterByte(0, nullptr, -1, 0x7F, 0));
    EXPECT_TRUE(message.addStructureByte(1023, mmStructure::kByte, 1));
    message.finish();
    // A second finish must leave the message as it was.
    message.finish();
    EXPECT_EQ(message.getLength(), 1024);
    message.addMapping(3, &parameter); // no controller-id byte: ignored
    EXPECT_EQ(parameter.getControllerIndex(), 0);
    // One entry for each of the five refused calls; the ignored mapping logs nothing.
    EXPECT_EQ(log.Count("CMidiMessage"), 5u);
}

// Length, status and controller number all fit, and the controller is mapped, but the template
// names no byte to take the value from.
TEST(MidiMessage, ControllerNumberWithoutAValueByteIsRefused)
{
    CParameter parameter;
    parameter.init("P", 0, 127, 0, true, -1);
    CMidiMessage message;
    EXPECT_TRUE(message.addStructureByte(0, mmStructure::kController, 0));
    EXPECT_TRUE(message.addStructureByte(1, mmStructure::kControllerId, 0));
    message.finish();
    message.addMapping(5, &parameter);
    const Bytes bytes {0xB0, 5};
    EXPECT_FALSE(message.receive(bytes.data(), bytes.size(), 0));
}

TEST(MidiMessage, SingleDumpsFromTheModel)
{
    // The template's name selects what goes into byte 9: the two dump names put 12 or 7 there, and
    // with another name the source's 0xAA remains.
    struct Case {
        const char* name;
        unsigned char level;
    } cases[] = {{"TalvoZN_Singledump", 12}, {"TalvoC_Singledump", 7}, {"Other", 0xAA}};
    for (const Case& c : cases) {
        CParameter volume;
        volume.init("Volume", 0, 127, 100, true, -1);
        CMidiMessage message;
        message.setName(c.name);
        // Four bytes are enough to describe a 267-byte message, because its length follows from
        // the highest offset, 266, plus one.
        EXPECT_TRUE(message.addStructureByte(0, mmStructure::kSysExStart, 0));
        EXPECT_TRUE(message.addStructureByte(8, mmStructure::kPart, 0));
        EXPECT_TRUE(message.addParameterByte(20, &volume, -1, 0x7F, 0));
        EXPECT_TRUE(message.addStructureByte(266, mmStructure::kSysExEnd, 0));
        message.finish();
        Bytes source(267, 0xAA);
        RecordingQueue queue;
        // Parameters supply their values for part 4; volume was never set, so its initial 100
        // appears in byte 20.
        message.sendDump(&queue, 4, source.data());
        ASSERT_EQ(queue.mEvents.size(), 1u);
        const Bytes& sent = queue.mEvents[0].bytes;
        ASSERT_EQ(sent.size(), 267u);
        EXPECT_EQ(sent[0], 0xF0);
        EXPECT_EQ(sent[8], 4);
        EXPECT_EQ(sent[9], c.level) << c.name;
        EXPECT_EQ(sent[20], 100);
        EXPECT_EQ(sent[100], 0xAA); // bytes no template writes come from the source
        EXPECT_EQ(sent[266], 0xF7);
        EXPECT_EQ(queue.mEvents[0].time, -1);
    }
}

// A byte that holds parameter fields is built up from zero, not merged with the source. The
// disabled b therefore leaves zeros where the source had ones: 0xFF becomes a's 1 alone. This
// differs from writeParameterInto, which keeps the neighbouring bits.
TEST(MidiMessage, DumpSourceLosesSharedFields)
{
    SysExSetup s;
    s.a.setValue(0, 1, false);
    const Bytes source {0xF0, 0x33, 0x10, 0x00, 0xFF, 0x7F, 0xF7};
    s.b.getInstance(0)->setEnabled(false);
    s.message.sendDump(&s.queue, 0, source.data());
    EXPECT_EQ(s.queue.last(), (Bytes {0xF0, 0x33, 0x10, 0x00, 0x01, 0x00, 0xF7}));
}

TEST(SingleDump, ChangeTargetAndLocation)
{
    for (size_t length : {524u, 267u}) {
        Bytes bytes = dump(length);
        const Bytes before = bytes;
        ASSERT_TRUE(CMidiMessage::changeTarget(bytes.data(), bytes.size(), 3, 42));
        EXPECT_EQ(bytes[5], 0x10);
        EXPECT_EQ(bytes[7], 3);
        EXPECT_EQ(bytes[8], 42);
        // The first checksum sits at byte 265 and covers bytes 5 to 264, so it has to be computed
        // after the new target is in place.
        EXPECT_EQ(bytes[265], sum7(bytes, 5, 265));
        if (length == 524) {
            // The second checksum covers bytes 5 to 521 and so includes the first one; it must be
            // computed after it. In the 267-byte dump the end byte follows the first checksum
            // directly.
            EXPECT_EQ(bytes[522], sum7(bytes, 5, 522));
        } else {
            EXPECT_EQ(bytes[266], 0xF7);
        }
        // Changes the location in byte 8 and leaves the 3 written to byte 7 before.
        ASSERT_TRUE(CMidiMessage::changeLocation(bytes.data(), bytes.size(), 9));
        EXPECT_EQ(bytes[7], 3);
        EXPECT_EQ(bytes[8], 9);
        EXPECT_EQ(bytes[265], sum7(bytes, 5, 265));
    }
}

TEST(SingleDump, RefusesOtherMessages)
{
    struct Case {
        const char* what;
        size_t length;
        size_t badByte; // 0: none
        unsigned char badValue;
    } cases[] = {
        {"not a single dump", 524, 6, 0x11},
        {"other maker", 267, 2, 0x00},
        {"not SysEx", 267, 0, 0x90},
        {"too short", 265, 0, 0},
    };
    for (const Case& c : cases) {
        Bytes bytes = dump(c.length);
        // Both fields are tested because either may be 0 in a real case: "not SysEx" changes byte
        // 0, and "other maker" writes the value 0. Just the pair 0, 0 means no change.
        if (c.badByte || c.badValue)
            bytes[c.badByte] = c.badValue;
        const Bytes before = bytes;
        EXPECT_FALSE(CMidiMessage::changeTarget(bytes.data(), bytes.size(), 1, 2)) << c.what;
        EXPECT_FALSE(CMidiMessage::changeLocation(bytes.data(), bytes.size(), 2)) << c.what;
        EXPECT_FALSE(CMidiMessage::changeName(bytes.data(), bytes.size(), "X")) << c.what;
        // A refusal must come before the first write, so the bytes are compared whole after all
        // three calls.
        EXPECT_EQ(bytes, before) << c.what;
    }
    // 266 bytes just reach the checksum at index 265, which is what changeTarget asks for; the 265
    // bytes of "too short" do not.
    Bytes shortDump = dump(266); // enough for a new target, not for a name
    EXPECT_TRUE(CMidiMessage::changeTarget(shortDump.data(), shortDump.size(), 1, 2));
    EXPECT_FALSE(CMidiMessage::changeName(shortDump.data(), shortDump.size(), "X"));
    EXPECT_FALSE(CMidiMessage::changeTarget(nullptr, 524, 1, 2));
}

TEST(SingleDump, ChangeName)
{
    // The name field is ten bytes, 249 to 258, cut or padded with spaces and without a terminating
    // zero. Characters outside the printable range are replaced: the tab becomes a space and 0x85
    // becomes 0x7F, so no byte has its high bit set.
    struct Case {
        const char* name;
        const char* stored;
    } cases[] = {
        {"Twelve chars", "Twelve cha"},
        {"Bass", "Bass      "},
        {"", "          "},
        {"A\tB\x85", "A B\x7F      "},
    };
    for (const Case& c : cases) {
        Bytes bytes = dump(524);
        ASSERT_TRUE(CMidiMessage::changeName(bytes.data(), bytes.size(), c.name));
        EXPECT_EQ(std::string(bytes.begin() + 249, bytes.begin() + 259), c.stored) << c.name;
        // The byte after the name keeps its filling, 259 & 0x7F = 3, so neither padding nor a
        // terminator ran over the field.
        EXPECT_EQ(bytes[259], 259 & 0x7F);
        EXPECT_EQ(bytes[265], sum7(bytes, 5, 265));
        EXPECT_EQ(bytes[522], sum7(bytes, 5, 522));
    }
    Bytes bytes = dump(267);
    // A null name is accepted and gives ten spaces, the same as an empty one.
    EXPECT_TRUE(CMidiMessage::changeName(bytes.data(), bytes.size(), nullptr));
    EXPECT_EQ(std::string(bytes.begin() + 249, bytes.begin() + 259), "          ");
}

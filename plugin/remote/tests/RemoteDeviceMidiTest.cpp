// MIDI through the remote device: what reaches the synthesizer (thinning on
// the audio thread, blocked notes, fixed messages), what comes back from it
// (edit buffers, compare buffers, the version reply, locked sections).
#include "plugin/remote/tests/RemoteDeviceFixture.h"

#include "device/sysex/SysExHeader.h"
#include "platform/system/Log.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/repository/PatchTemplates.h"
#include "plugin/repository/Repository.h"

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;


// A 75-byte memory-block reply: 32 data bytes as nibble pairs, low first.
Bytes VersionReply(unsigned long address, const unsigned char* data)
{
    // Of the 75 bytes, 9 to 72 take the nibbles (i = 31 writes 71 and 72); byte 73 is not written
    // again and keeps the zero of this fill.
    Bytes reply(75, 0);
    std::memcpy(reply.data(), talvo::sysex::kHeader, 5);
    reply[5] = 0x10;
    reply[6] = 0x15;
    // The two address bytes for the replies used below: 32 gives 0 and 1, 64 gives 0 and 2, the
    // same pairs that the requests for those blocks carry.
    reply[7] = static_cast<unsigned char>(address / 128);
    reply[8] = static_cast<unsigned char>((address % 128) / 32);
    // Splitting keeps each byte below 0x80, as data inside a system exclusive message must be:
    // 0x5A goes out as 0x0A, then 0x05.
    for (int i = 0; i < 32; ++i) {
        reply[9 + 2 * i] = data[i] & 0x0F;
        reply[10 + 2 * i] = data[i] >> 4;
    }
    reply[74] = 0xF7;
    return reply;
}

class RemoteDeviceMidiTest : public RemoteDeviceTest {
protected:
    // Returns an initialised device with an empty record. The record belongs to the fixture and
    // outlives the device, so whatever init sends has to be dropped here, or counts and index 0 in
    // the tests would refer to start-up traffic.
    std::unique_ptr<CRemoteDevice> ready(int row = kZnRow)
    {
        auto device = make(row);
        device->init();
        mLink->midi.clear();
        mLink->cables.clear();
        return device;
    }
    void fromHost(CRemoteDevice& device, const Bytes& message)
    {
        device.fromHostQueue()->SendMidiEvent(message.data(), message.size(), 0, 2);
    }
    void fromDevice(CRemoteDevice& device, const Bytes& message)
    {
        device.fromDeviceQueue()->SendMidiEvent(message.data(), message.size(), 0, 0);
    }
    // Looks for an exact match anywhere in the record, so other traffic beside it does no harm.
    // False means that this message did not go out unchanged, not that the link was silent.
    bool sent(const Bytes& message) const
    {
        for (const Bytes& each : mLink->midi)
            if (each == message)
                return true;
        return false;
    }
};

TEST_F(RemoteDeviceMidiTest, HostMessagesReachTheSynthesizerByTheseRules)
{
    struct Case {
        const char* what;
        int row;
        bool notesBlocked;
        Bytes message;
        bool reaches;
    };
    // Channels count from zero, so status 0x95 addresses part 5, which sixteen parts have and four
    // do not. A note off still passes for a part the model lacks, but blocking stops note offs as
    // well as note ons; controllers and program changes pass the block.
    const Case cases[] = {
        {"note on, part 5 of 16", kZnRow, false, {0x95, 60, 100}, true},
        {"note on, part 5 of 4", kFourPartRow, false, {0x95, 60, 100}, false},
        {"control change, part 5 of 4", kFourPartRow, false, {0xB5, 7, 100}, false},
        {"note off, part 5 of 4", kFourPartRow, false, {0x85, 60, 0}, true},
        {"note on while blocked", kZnRow, true, {0x90, 60, 100}, false},
        {"note off while blocked", kZnRow, true, {0x80, 60, 0}, false},
        {"timing clock while blocked", kZnRow, true, {0xF8}, false},
        {"control change while blocked", kZnRow, true, {0xB0, 7, 100}, true},
        {"program change while blocked", kZnRow, true, {0xC0, 3}, true},
    };
    for (const Case& c : cases) {
        auto device = ready(c.row);
        device->setNotesBlocked(c.notesBlocked);
        // Raising the block sends messages of its own, so the record is emptied between setting it
        // and playing the case.
        mLink->midi.clear();
        fromHost(*device, c.message);
        EXPECT_EQ(c.reaches, sent(c.message)) << c.what;
    }
}

TEST_F(RemoteDeviceMidiTest, BlockingNotesSendsAllNotesOffOnceWhenItRises)
{
    auto device = ready();
    // Starts from a known unblocked state, so that the first call with true is a real change and
    // the second is not.
    device->setNotesBlocked(false);
    mLink->midi.clear();
    device->setNotesBlocked(true);
    device->setNotesBlocked(true);
    // One message for each of the sixteen channels. Had the repeated call sent them again there
    // would be 32.
    ASSERT_EQ(16u, mLink->midi.size());
    for (int channel = 0; channel < 16; ++channel)
        EXPECT_EQ((Bytes {static_cast<unsigned char>(0xB0 | channel), 0x7B, 0}), mLink->midi[channel]);
    // Sent while notes are still blocked: the block does not hold back this controller message.
    device->sendAllSoundOff(0);
    EXPECT_EQ((Bytes {0xB0, 0x78, 0x00}), mLink->midi.back());
}

TEST_F(RemoteDeviceMidiTest, MemoryBlockRequests)
{
    struct Case {
        unsigned long address;
        bool second;
        bool accepted;
        unsigned char command, high, low;
    };
    // An accepted address is a multiple of 32, and address / 32 is sent as two seven-bit halves:
    // 64 gives 2, so 0x00 0x02; 0x7FFE0 gives 0x3FFF, so 0x7F 0x7F, the highest that fits. 0x80000
    // would need a fifteenth bit, and 33 is not on a block boundary. The flag picks command 0x3B
    // instead of 0x3A.
    const Case cases[] = {
        {64, true, true, 0x3B, 0x00, 0x02},
        {32, false, true, 0x3A, 0x00, 0x01},
        {0x7FFE0, false, true, 0x3A, 0x7F, 0x7F},
        {33, false, false, 0, 0, 0},
        {0x80000, false, false, 0, 0, 0},
    };
    auto device = ready();
    for (const Case& c : cases) {
        mLink->midi.clear();
        EXPECT_EQ(c.accepted, device->requestMemoryBlock(c.address, c.second)) << c.address;
        if (c.accepted)
            EXPECT_EQ((Bytes {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, c.command, c.high, c.low, 0xF7}), mLink->midi.at(0));
        else
            EXPECT_TRUE(mLink->midi.empty());
    }
}

TEST_F(RemoteDeviceMidiTest, AudioThreadControllersAreThinnedOnlyAfterTheInitialSyncAndMainThreadSendsNever)
{
    auto owned = std::make_unique<CRepository>();
    // Kept because the device takes over the repository below, while the test still has to finish
    // its synchronisation by hand. The pointer is good only as long as the device holds the
    // repository.
    CRepository* repository = owned.get();
    auto device = std::make_unique<CRemoteDevice>(std::move(owned));
    device->setDeviceDefinition(&kTalvoDeviceDefinitions[kZnRow]);
    device->setDeviceObjectFactory([this] { return new RecordingDeviceObjectDouble(mLink, true); });
    device->init();
    mLink->midi.clear();
    const Bytes controller {0xB0, 74, 10};
    auto fromAudioThread = [&] {
        // Marks the thread that calls it, so the enter and leave calls belong inside the lambda
        // that the spawned thread runs, not around its start.
        device->EnterAudioThread();
        for (int n = 0; n < 100; ++n)
            device->SendMidiEvent(controller.data(), controller.size(), 0, 2);
        device->LeaveAudioThread();
    };

    ASSERT_TRUE(device->isInitialSyncActive());
    // Joined at once, so the record is complete and no longer being written when it is counted.
    std::thread(fromAudioThread).join();
    EXPECT_EQ(100u, mLink->midi.size()) << "nothing is thinned during the initial sync";

    device->idle();
    EXPECT_TRUE(device->isInitialSyncActive()) << "the repository still synchronises";
    // Ending the initial sync takes both steps: the repository has to be initialised, and a later
    // idle call has to notice it. The idle call above, made before this, left the sync active.
    repository->doInitializeAll();
    device->idle();
    ASSERT_FALSE(device->isInitialSyncActive());
    mLink->midi.clear();
    std::thread audio(fromAudioThread);
    // The main thread sends meanwhile; never held back.
    for (int n = 0; n < 100; ++n)
        device->SendMidiEvent(controller.data(), controller.size(), 0, 2);
    // The record may be read only after the join. Both threads send the same bytes, so the count
    // alone tells them apart: 200 would mean that the audio thread's controllers had gone straight
    // out too.
    audio.join();
    EXPECT_EQ(100u, mLink->midi.size()) << "only the main thread's sends went straight out";
}

// The starting patch is every part's first dump (in the parameters when the
// model is set up); each dump after it fills the edit buffer and moves the
// patch before into the compare buffer.
TEST_F(RemoteDeviceMidiTest, TheStartingPatchIsTheFirstDumpEachNextFillsTheCompareBuffer)
{
    auto device = ready();
    EXPECT_EQ(1, device->getPartDumpState(2));
    EXPECT_EQ(nullptr, device->getCompareDump(2));
    ASSERT_NE(nullptr, device->getPartDump(2));
    const unsigned char starting = device->getPartDump(2)[26];
    EXPECT_EQ(starting, device->getParameterInstance("Osc 1/Shape", 2)->getValue());
    // If the starting value were already 0x21, the first dump below would change nothing and the
    // checks would prove nothing.
    ASSERT_NE(0x21, starting);

    // The second round shows that the compare buffer moves on: it then holds 0x21 from the first
    // round, not the starting patch, while the edit buffer holds 0x33.
    for (const unsigned char shape : {0x21, 0x33}) {
        const unsigned char before = device->getPartDump(2)[26];
        fromDevice(*device, EditBufferDump(2, shape));
        device->processIncomingEvents();
        EXPECT_EQ(2, device->getPartDumpState(2));
        ASSERT_NE(nullptr, device->getCompareDump(2));
        EXPECT_EQ(before, device->getCompareDump(2)[26]) << "the patch before the new one";
        EXPECT_EQ(shape, device->getPartDump(2)[26]);
        EXPECT_EQ(shape, device->getParameterInstance("Osc 1/Shape", 2)->getValue());
    }
}

// A single dump is decoded only whole: its checksums holding, nothing but
// data bytes between its ends (a dump cut on the wire with the next
// message's start after it is none), for the edit buffer of one of the
// sixteen parts. Any other is logged and changes nothing: no parameter, no
// part's kept patch (before, each was decoded; a part byte above 15 was
// decoded into the first part and kept as the part its low bits named).
TEST_F(RemoteDeviceMidiTest, ADumpIsDecodedOnlyWholeAndForAPartOfTheSixteen)
{
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        bool decoded;
    };
    const Case cases[] = {
        {"whole", [](Bytes&) {}, true},
        {"its first checksum wrong", [](Bytes& dump) { dump[265] ^= 0x01; }, false},
        {"its second checksum wrong", [](Bytes& dump) { dump[522] ^= 0x01; }, false},
        {"a data byte changed after its checksums", [](Bytes& dump) { dump[300] ^= 0x02; }, false},
        {"the next message's start inside it",
         [](Bytes& dump) {
             const unsigned char start[] = {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x6E, 0x01, 40, 0x3B};
             // The ten bytes cover offsets 513 to 522, so a status byte, 0xF0, lands among the
             // data and the last byte replaces the second checksum.
             std::memcpy(dump.data() + 513, start, sizeof start);
         },
         false},
        {"for the edit buffer of part 17", [](Bytes& dump) { dump[8] = 16; }, false},
        {"for the edit buffer of part 18", [](Bytes& dump) { dump[8] = 17; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = ready();
        const int part = 1;
        Bytes dump = EditBufferDump(part, 0x21);
        c.damage(dump);
        // The part that the low four bits name: 16 gives 0 and 17 gives 1. This is where a wrongly
        // accepted dump would show, besides the first part, which is watched separately.
        const int target = dump[8] & 0x0F;
        const int before[2] = {device->getParameterInstance("Osc 1/Shape", 0)->getValue(),
                               device->getParameterInstance("Osc 1/Shape", target)->getValue()};
        const unsigned char kept = device->getPartDump(target)[26];
        // Both values must differ from 0x21 beforehand, or a decoded dump could not be told from
        // an ignored one.
        ASSERT_NE(0x21, before[0]);
        ASSERT_NE(0x21, before[1]);
        // Opened after the device is set up, so it catches only what this dump causes; the whole
        // dump must not log the error either.
        platform::log::Capture log;
        fromDevice(*device, dump);
        device->processIncomingEvents();
        EXPECT_EQ(c.decoded ? 0x21 : before[1], device->getParameterInstance("Osc 1/Shape", target)->getValue());
        EXPECT_EQ(c.decoded ? 0x21 : kept, device->getPartDump(target)[26]) << "the part's kept patch";
        // For part byte 16 the target is the first part itself, already checked above.
        if (target != 0) {
            EXPECT_EQ(before[0], device->getParameterInstance("Osc 1/Shape", 0)->getValue()) << "the first part";
        }
        EXPECT_EQ(!c.decoded, log.Contains("ERROR: a single dump")) << log.Text();
    }
}

TEST_F(RemoteDeviceMidiTest, APatchFromTheSynthesizerKeepsTheLockedSectionAndGoesBackMarked)
{
    auto device = ready();
    device->getParameter("Locks/Osc Lock")->setValue(3, 1, false);
    device->getParameter("Osc 1/Shape")->setValue(3, 55, false);
    // Drops anything that setting the two parameters sent, so that the merged patch is the only
    // message counted.
    mLink->midi.clear();
    fromDevice(*device, EditBufferDump(3, 0x10));

    // The merged patch goes out as soon as the dump arrives; processIncomingEvents has not been
    // called.
    ASSERT_EQ(1u, mLink->midi.size());
    // Refers into the record, so it must not be used after the clear below.
    const Bytes& merged = mLink->midi[0];
    ASSERT_EQ(unsigned(kLongDumpLength), merged.size());
    EXPECT_EQ(55, merged[26]) << "the locked oscillator value";
    EXPECT_EQ(0x20, merged[10]);
    EXPECT_EQ(2, mLink->cables[0]);

    // An unlocked part's patch from the synthesizer does not go back.
    mLink->midi.clear();
    fromDevice(*device, EditBufferDump(4, 0x10));
    EXPECT_TRUE(mLink->midi.empty());
}

TEST_F(RemoteDeviceMidiTest, TheVersionTextIsBuiltOnceBothHalvesArrived)
{
    auto device = ready();
    unsigned char first[32] = {}, second[32] = {};
    const char* text = "ZNOS 4.6.8 (c) Talvo"; // at offset 14 of the 64 bytes
    // The 20 characters fill offsets 14 to 33: the first 18 end the first half and the last two,
    // "vo", begin the second. Neither half alone gives the whole text, and the loop stops at the
    // terminator.
    for (int i = 0; i < 21 && text[i]; ++i)
        (14 + i < 32 ? first[14 + i] : second[14 + i - 32]) = static_cast<unsigned char>(text[i]);

    // The second half comes first on purpose: alone it yields no text and triggers no request. The
    // first half then completes the text from what was kept, and still asks for the block at 64.
    fromDevice(*device, VersionReply(64, second));
    device->processIncomingEvents();
    EXPECT_EQ("", device->getDeviceVersionText());
    EXPECT_TRUE(mLink->midi.empty());

    platform::log::Capture log;
    fromDevice(*device, VersionReply(32, first));
    device->processIncomingEvents();
    EXPECT_EQ(text, device->getDeviceVersionText());
    EXPECT_TRUE(sent({0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x3B, 0x00, 0x02, 0xF7})) << "second half requested";
    EXPECT_TRUE(log.Contains("Found Talvo ZN Version: ZNOS 4.6.8 (c) Talvo"));
}

TEST_F(RemoteDeviceMidiTest, MeterAndOfflineWarningFollowNotesOnTheControlCable)
{
    auto device = ready();
    fromHost(*device, {0x93, 60, 40});
    fromHost(*device, {0x93, 61, 90});
    fromHost(*device, {0x93, 62, 70});
    // The meter keeps the loudest velocity since it was last read: 90, neither the latest 70 nor a
    // sum.
    EXPECT_EQ(90, device->getMidiActivity(3));
    EXPECT_FALSE(device->isOfflineWarningPending());
    // The notes above came before any offline block and raised no warning. With the transport
    // running and an offline block processed, the next note does, even at velocity 1.
    device->sequencerTransportMessage(true);
    device->process(nullptr, nullptr, 0, false, true); // an offline block
    fromHost(*device, {0x90, 60, 1});
    EXPECT_TRUE(device->isOfflineWarningPending());
}

TEST_F(RemoteDeviceMidiTest, AnEmptyMessageIsNothing)
{
    auto device = ready();
    device->processMidiEvent(nullptr, 0, 0, true, 2);
    // A note-on status byte behind a length of zero: the length decides, not the pointer, so it
    // must not be taken for the start of a note.
    const unsigned char unread = 0x90;
    device->processMidiEvent(&unread, 0, 0, true, 2);
    device->SendMidiEvent(&unread, 0, 0, 2);
    EXPECT_TRUE(mLink->midi.empty());
}

} // namespace

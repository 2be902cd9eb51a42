// Claiming a synthesizer from the program's registry, the connection steps
// and what they send, the status code, edit-buffer requests and closing.
// The registry lists records without devices; the device link is the
// recording double, told which device it finds connected.
#include "plugin/remote/tests/RemoteDeviceFixture.h"

#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "plugin/editor/KPreferenceObject.h"
#include "plugin/model/Parameter.h"
#include "plugin/remote/RemoteDeviceUser.h"
#include "plugin/remote/tests/ListedDeviceRegistry.h"
#include "plugin/repository/PatchTemplates.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/TalvoBank.h"
#include "plugin/repository/TalvoBanksLocation.h"
#include "plugin/shell/FlightRecorder.h"
#include "sim/talvo/SysExEngine.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
// The row numbers serve on both sides: make() takes one as the plug-in's model, and the registry
// takes one as the model of a listed synthesizer.
constexpr int kMirelRow = 1;
constexpr int kZn2Row = 2;
// Two distinct locations, neither of them 0, because 0 means that nothing is connected in the
// link's record.
constexpr unsigned long kFirst = 0x14100000;
constexpr unsigned long kSecond = 0x14200000;

// Plays the user: notes each text and gives the answer set at the moment of the question, so a
// test can change it between two idle steps. Warnings and plain information go into the same list.
struct ScriptedUser : CRemoteDeviceUser {
    Answer askYesNo(const std::string& text) override
    {
        questions.push_back(text);
        return answer;
    }
    void warn(const std::string&, const std::string& text, const std::string&) override { warnings.push_back(text); }
    void inform(const std::string&, const std::string& text) override { warnings.push_back(text); }
    Answer answer = Answer::kYes;
    std::vector<std::string> questions;
    std::vector<std::string> warnings;
};

// A global-page parameter message for controller `number`.
bool IsGlobal(const Bytes& message, int number)
{
    // The size is tested first, so the bytes read after it exist. Byte 9, the value, is left to
    // the callers, who may read it after a match because the message has 11 bytes.
    return message.size() == 11 && message[6] == 0x72 && message[8] == number;
}

// A device connects only if two things agree: the registry lists a record it may claim, and the
// link finds a device at that record's location. list() and plugIn() set the two separately, and
// the next idle step acts on them.
class RemoteDeviceConnectionTest : public RemoteDeviceTest {
protected:
    // The registry and the user are set before init, which runs an idle step of its own. Tests
    // therefore list a synthesizer after this call, so that the connection happens in the idle
    // step they watch.
    std::unique_ptr<CRemoteDevice> ready(int row)
    {
        auto device = make(row);
        device->setDeviceManager(&mRegistry);
        device->setUser(&mUser);
        device->init();
        return device;
    }
    // Without a firmware text the record carries the version the plug-in requires, so no mismatch
    // arises unless a test asks for one. The record is returned for further changes.
    TalvoDeviceInstanceInfo& list(int row, unsigned long location, const char* firmware = nullptr)
    {
        return mRegistry.Add(row, "Studio", "SN0001", location, firmware ? firmware : mRequired.c_str());
    }
    void plugIn(unsigned long location) { mLink->connectedLocation = location; }
    // A model that took the synthesizer at kFirst.
    std::unique_ptr<CRemoteDevice> usingFirst()
    {
        auto device = ready(kZnRow);
        list(kZnRow, kFirst);
        plugIn(kFirst);
        device->idle();
        EXPECT_TRUE(device->isHardwareConnected());
        return device;
    }
    // Takes the synthesizer from both the registry and the link. The device notices only in its
    // idle step, so that step belongs to unplugging.
    void unplug(CRemoteDevice& device, unsigned long location)
    {
        mRegistry.Remove(location);
        plugIn(0);
        device.idle();
        EXPECT_FALSE(device.isHardwareConnected());
    }
    // Gives the index of the first matching message at or after `from`, or -1. The matcher is a
    // plain function pointer, so only lambdas without captures fit.
    int find(size_t from, bool (*match)(const Bytes&)) const
    {
        for (size_t n = from; n < mLink->midi.size(); ++n)
            if (match(mLink->midi[n]))
                return int(n);
        return -1;
    }

    // Virtual time; the 350 ms of closing pass by sleeping.
    platform::clock::ScopedVirtual mClock {1'000'000'000ull, true};
    // The registry and the user belong to the fixture and so outlive the devices that the tests
    // hold in local variables and that point to them.
    ListedDeviceRegistry mRegistry;
    ScriptedUser mUser;
    // Asks a device that is never initialised for the firmware version it expects, so the tests
    // need no change when that version does.
    std::string mRequired = CRemoteDevice().getVersionString();
};

// The order of the set-up messages is the point here: each is located by its index in the record,
// and the indices have to rise.
TEST_F(RemoteDeviceConnectionTest, ConnectionSendsTheInitialisationInOrder)
{
    mRegistry.BecomeMaster();
    auto device = ready(kZnRow);
    // One part's Detune is moved away from its default before connecting, so the multi dump can be
    // seen to carry current values: byte 137 + 2 must be 50, while part 3 beside it has 0x40.
    device->getParameter("Multi Part Parameter/Detune")->setListIndex(2, 50, false);
    list(kZnRow, kFirst);
    plugIn(kFirst);
    mLink->midi.clear();
    platform::log::Capture log;
    device->idle();
    ASSERT_TRUE(device->isHardwareConnected());
    EXPECT_TRUE(log.Contains("Hardware connected"));

    const int version = find(0, [](const Bytes& m) { return m.size() == 10 && m[6] == 0x3A && m[8] == 0x01; });
    const int rise = find(0, [](const Bytes& m) { return IsGlobal(m, 106) && m[9] == 7; });
    const int timer100 = find(0, [](const Bytes& m) { return IsGlobal(m, 105) && m[9] == 100; });
    const int io = find(0, [](const Bytes& m) { return IsGlobal(m, 100); });
    const int multi = find(0, [](const Bytes& m) {
        // The length check guards the comparison, which reads ten bytes from byte 13.
        return m.size() == 267 && std::memcmp(m.data() + 13, "MultiCtrl!", 10) == 0;
    });
    // The timer message is looked for only behind the multi dump, as it has to follow it. When no
    // dump was found, the search starts at 0 instead of turning -1 into a huge index.
    const int timer1 = find(multi < 0 ? 0 : size_t(multi), [](const Bytes& m) { return IsGlobal(m, 105) && m[9] == 1; });
    // Only the first index needs this check. A missing message gives -1, and each of the following
    // comparisons demands a larger index than the one before it.
    ASSERT_GE(version, 0) << "the firmware version request of the GlobalInit list";
    EXPECT_LT(version, rise);
    EXPECT_LT(rise, timer100);
    EXPECT_LT(timer100, io);
    EXPECT_LT(io, multi);
    EXPECT_LT(multi, timer1);
    const Bytes& dump = mLink->midi.at(size_t(multi));
    EXPECT_EQ(50, dump[137 + 2]) << "the part's Detune";
    EXPECT_EQ(0x40, dump[137 + 3]);
    EXPECT_EQ(0x26, dump[265]);
    EXPECT_EQ(1, device->getParameter("Hardware/Connected")->getValue(0));
}

// The ZN and ZN2 plug-ins accept each other's synthesizer, while the Mirel plug-in and the Mirel
// synthesizer go only with each other.
TEST_F(RemoteDeviceConnectionTest, APlugInClaimsItsModelAndTheModelsItDrives)
{
    struct Case {
        int plugIn;
        int device;
        bool claims;
    };
    const Case cases[] = {
        {kZn2Row, kZnRow, true}, {kZnRow, kZn2Row, true},   {kMirelRow, kZnRow, false},
        {kZnRow, kMirelRow, false}, {kMirelRow, kMirelRow, true},
    };
    for (const Case& c : cases) {
        // A new registry for each case, declared before the device so that it is destroyed after
        // it. No record of the case before is left to be claimed.
        ListedDeviceRegistry registry;
        auto device = make(c.plugIn);
        device->setDeviceManager(&registry);
        device->init();
        registry.Add(c.device, "Studio", "SN0001", kFirst, mRequired.c_str());
        plugIn(kFirst);
        device->idle();
        EXPECT_EQ(c.claims, device->isHardwareConnected()) << c.plugIn << " " << c.device;
    }
}

// The device remembers which synthesizer it used. The same one is taken back without a question,
// another one needs a yes, and after a no the device waits for the first, even with the refused
// one still listed.
TEST_F(RemoteDeviceConnectionTest, ReplugIsSilentAnotherDeviceAsksAndNoWaitsForTheFirst)
{
    auto device = usingFirst();
    unplug(*device, kFirst);
    list(kZnRow, kFirst);
    plugIn(kFirst);
    device->idle();
    EXPECT_TRUE(device->isHardwareConnected()) << "the same synthesizer again";
    EXPECT_TRUE(mUser.questions.empty());

    unplug(*device, kFirst);
    mRegistry.Add(kZnRow, "Stage", "SN0002", kSecond, mRequired.c_str());
    plugIn(kSecond);
    // The answer has to be in place before the idle step, because the question is put during that
    // step.
    mUser.answer = CRemoteDeviceUser::Answer::kNo;
    device->idle();
    ASSERT_EQ(1u, mUser.questions.size());
    EXPECT_NE(std::string::npos, mUser.questions[0].find("found a hardware called \"Stage\""));
    EXPECT_FALSE(device->isHardwareConnected());
    device->idle();
    EXPECT_EQ(1u, mUser.questions.size()) << "not asked again";
    EXPECT_FALSE(device->isHardwareConnected()) << "no device until the first returns";

    // The first synthesizer returns while "Stage" is still in the registry. It is taken without a
    // new question, so the count stays at 1.
    list(kZnRow, kFirst);
    plugIn(kFirst);
    device->idle();
    EXPECT_TRUE(device->isHardwareConnected());
    EXPECT_EQ(1u, mUser.questions.size());
}

// The question about another synthesizer that the user could not be asked
// yet (one of the host's calls was in progress): the device goes back to the
// registry unused, and the next idle step asks again; a yes then takes it.
TEST_F(RemoteDeviceConnectionTest, AQuestionNotAnsweredYetIsAskedAgainAtTheNextIdle)
{
    auto device = usingFirst();
    unplug(*device, kFirst);

    // The reference is kept so that the owner can be checked after the idle step. A record without
    // an owner is one that can be claimed again later.
    TalvoDeviceInstanceInfo& second = mRegistry.Add(kZnRow, "Stage", "SN0002", kSecond, mRequired.c_str());
    plugIn(kSecond);
    // Not now is different from no: after a no the question is not repeated, after this answer it
    // is.
    mUser.answer = CRemoteDeviceUser::Answer::kNotNow;
    device->idle();
    ASSERT_EQ(1u, mUser.questions.size());
    EXPECT_FALSE(device->isHardwareConnected());
    EXPECT_EQ(second.mOwner, nullptr) << "given back to the registry";

    mUser.answer = CRemoteDeviceUser::Answer::kYes;
    device->idle();
    EXPECT_EQ(2u, mUser.questions.size()) << "asked again";
    EXPECT_TRUE(device->isHardwareConnected()) << "the yes takes the second synthesizer";
}

// Every code is reached by changing as little as possible from the working case, so a wrong code
// points to the condition that was tested. The status is worked out in the idle step and read from
// the parameter.
TEST_F(RemoteDeviceConnectionTest, StatusCodes)
{
    struct Case {
        const char* what;
        bool master;
        // The model of the one record listed. It can differ from the plug-in's own, as with the
        // Mirel row, which leads to code 4 because a device is there but none that this plug-in
        // drives.
        int listedRow; // -1 none
        const char* firmware;
        bool otherOwner;
        bool checkIntegrity;
        bool driversMatch;
        int hardwareProblem;
        int code;
    };
    const std::string older = "0.9.0.0";
    const Case cases[] = {
        {"working", true, kZnRow, nullptr, false, true, true, 0, 0},
        {"driver mismatch", true, kZnRow, nullptr, false, true, false, 0, 1},
        {"another process owns the synthesizers", false, -1, nullptr, false, true, true, 0, 2},
        {"nothing listed", true, -1, nullptr, false, true, true, 0, 3},
        {"none of this model", true, kMirelRow, nullptr, false, true, true, 0, 4},
        {"every one owned", true, kZnRow, nullptr, true, true, true, 0, 5},
        {"firmware mismatch", true, kZnRow, older.c_str(), false, true, true, 0, 6},
        {"firmware mismatch, integrity check off", true, kZnRow, older.c_str(), false, false, true, 0, 0},
        {"audio problem", true, kZnRow, nullptr, false, true, true, 1, 7},
        {"MIDI problem", true, kZnRow, nullptr, false, true, true, 2, 8},
        {"USB bandwidth", true, kZnRow, nullptr, false, true, true, 3, 9},
    };
    for (const Case& c : cases) {
        // Each case has its own file root and registry, so neither stored preferences nor a
        // claimed record passes from one case to the next.
        platform::test::TempRoot root;
        ListedDeviceRegistry registry;
        if (c.master)
            registry.BecomeMaster();
        registry.SetDriverMatching(c.driversMatch);
        KPreferenceObject preferences("com.talvo.control.test");
        // The check is set in the preferences before the device is initialised. With it off, an
        // old firmware gives code 0 instead of 6.
        preferences.addBoolProperty("CheckComponentIntegrity", c.checkIntegrity);
        auto device = make(kZnRow);
        device->setDeviceManager(&registry);
        device->setPreferences(&preferences);
        device->init();
        if (c.listedRow >= 0) {
            TalvoDeviceInstanceInfo& record =
                registry.Add(c.listedRow, "Studio", "SN0001", kFirst, c.firmware ? c.firmware : mRequired.c_str());
            // Any owner other than this device makes the record taken; the registry's address
            // serves as one.
            if (c.otherOwner)
                record.mOwner = &registry;
        }
        plugIn(kFirst);
        // The double reports a problem only for the kind that equals this number. Kinds 1, 2 and 3
        // lead to the codes 7, 8 and 9, and 0 stands for no problem.
        mLink->hardwareProblem = c.hardwareProblem;
        device->idle();
        EXPECT_EQ(c.code, device->getParameter("SystemStatus/Error")->getListIndex(0)) << c.what;
    }
}

TEST_F(RemoteDeviceConnectionTest, AFirmwareMismatchWithTheCheckOffSaysOverrideOnce)
{
    KPreferenceObject preferences("com.talvo.control.test");
    preferences.addBoolProperty("CheckComponentIntegrity", false);
    mRegistry.BecomeMaster();
    auto device = make(kZnRow);
    device->setDeviceManager(&mRegistry);
    device->setPreferences(&preferences);
    device->init();
    // An idle step without a synthesizer brings the status to 3, so the later 0 is a real change
    // and not the starting value.
    device->idle(); // nothing listed: 3
    ASSERT_EQ(3, device->getParameter("SystemStatus/Error")->getListIndex(0));
    list(kZnRow, kFirst, "0.9.0.0");
    plugIn(kFirst);
    // The message goes to the standard error stream. The capture spans two idle steps, and the
    // second must not write the line again.
    testing::internal::CaptureStderr();
    device->idle();
    device->idle();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, device->getParameter("SystemStatus/Error")->getListIndex(0));
    const std::string line = "OVERRIDE ACTIVE: ZNOS version did not match, but CheckComponentIntegrity is set to false";
    ASSERT_NE(std::string::npos, err.find(line));
    // The second search starts one character behind the first hit, so it finds only a repetition.
    EXPECT_EQ(std::string::npos, err.find(line, err.find(line) + 1)) << "once";
}

// Bank and patch changes are gathered, and the edit buffer is asked for only after a pause. With
// the bank at 0 ms and the patch at 50 ms, the idle step at 50 ms sends nothing and the one at 250
// ms sends a single request for both.
TEST_F(RemoteDeviceConnectionTest, BankThenPatchOfAPartAskForItsEditBufferOnce)
{
    auto device = ready(kZnRow);
    list(kZnRow, kFirst);
    plugIn(kFirst);
    device->idle();
    ASSERT_TRUE(device->isHardwareConnected());
    // Counts the edit-buffer requests for one part: 10 bytes long, 0x30 in byte 6 and the part in
    // byte 8.
    auto requests = [&](int part) {
        int count = 0;
        for (const Bytes& m : mLink->midi)
            count += m.size() == 10 && m[6] == 0x30 && m[8] == part ? 1 : 0;
        return count;
    };
    mLink->midi.clear();
    device->getParameter("Multi Part Parameter/Bank")->setListIndex(3, 1, true);
    platform::clock::Advance(50 * platform::clock::kNsPerMs);
    device->getParameter("Multi Part Parameter/Patch")->setListIndex(3, 7, true);
    device->idle();
    EXPECT_EQ(0, requests(3)) << "not yet";
    platform::clock::Advance(200 * platform::clock::kNsPerMs);
    device->idle();
    // A further idle step without a new change must not ask again.
    device->idle();
    EXPECT_EQ(1, requests(3));

    mLink->midi.clear();
    device->getParameter("Multi Part Parameter/Patch")->setListIndex(3, 8, true);
    // A change on another part ends the wait of part 3, whose request then goes out at the next
    // idle step without the pause. Part 4 starts its own wait and is asked for 200 ms later.
    device->getParameter("Multi Part Parameter/Patch")->setListIndex(4, 8, true);
    EXPECT_EQ(0, requests(3)) << "every request goes out from the idle step";
    device->idle();
    EXPECT_EQ(1, requests(3)) << "part 4 forces part 3's request at the next idle step";
    EXPECT_EQ(0, requests(4));
    platform::clock::Advance(200 * platform::clock::kNsPerMs);
    device->idle();
    EXPECT_EQ(1, requests(3));
    EXPECT_EQ(1, requests(4));
}

// The three cable messages must come before the first mode message, which is sent twice with a
// pause between. After that the link object is gone.
TEST_F(RemoteDeviceConnectionTest, ClosingSwitchesTheSynthesizerOutOfPlugInMode)
{
    auto device = ready(kZnRow);
    list(kZnRow, kFirst);
    plugIn(kFirst);
    device->idle();
    ASSERT_TRUE(device->isHardwareConnected());
    mLink->midi.clear();
    // Cleared together with the messages, so that the same index in both lists still means the
    // same message.
    mLink->times.clear();
    device->closeHardwareInterface();

    std::vector<size_t> modes;
    int cables = 0;
    for (size_t n = 0; n < mLink->midi.size(); ++n) {
        const Bytes& m = mLink->midi[n];
        if (IsGlobal(m, 104) && m[9] == 0)
            modes.push_back(n);
        // Controllers 101, 102 and 103 are the three cables; the value 1 is what closing sends to
        // each.
        if ((IsGlobal(m, 101) || IsGlobal(m, 102) || IsGlobal(m, 103)) && m[9] == 1) {
            EXPECT_TRUE(modes.empty()) << "cables before the mode";
            ++cables;
        }
    }
    EXPECT_EQ(3, cables);
    ASSERT_EQ(2u, modes.size());
    // Measured on the virtual clock, so the pause is exactly 350 ms however slowly the test runs.
    EXPECT_EQ(350 * platform::clock::kNsPerMs, mLink->times[modes[1]] - mLink->times[modes[0]]);
    EXPECT_EQ(1, mLink->destroyed);
    EXPECT_EQ(nullptr, device->deviceObject());
}

// Action 34 sends the three cable messages again and action 33 reports an error. The warning waits
// for updateUI, so two errors before it give one box, while an error after that box gives another.
TEST_F(RemoteDeviceConnectionTest, CommunicationErrorsResendCablesThenWarnOnce)
{
    auto device = ready(kZnRow);
    list(kZnRow, kFirst);
    plugIn(kFirst);
    device->idle();
    mLink->midi.clear();
    device->listAction(34, 0, 0, nullptr);
    int cables = 0;
    for (const Bytes& m : mLink->midi)
        cables += IsGlobal(m, 101) || IsGlobal(m, 102) || IsGlobal(m, 103) ? 1 : 0;
    EXPECT_EQ(3, cables);

    device->listAction(33, 0, 0, nullptr);
    device->listAction(33, 0, 0, nullptr);
    device->updateUI();
    device->updateUI();
    ASSERT_EQ(1u, mUser.warnings.size());
    EXPECT_NE(std::string::npos, mUser.warnings[0].find("A communication error has occurred."));
    device->listAction(33, 0, 0, nullptr);
    device->updateUI();
    EXPECT_EQ(2u, mUser.warnings.size()) << "after the box closed the next error shows again";
}

TEST_F(RemoteDeviceConnectionTest, MetersDecayAndTheOfflineWarningShowsOnce)
{
    auto device = ready(kZnRow);
    // The low half of 0x92 is channel 2, counted from 0, and the last byte is the velocity 3 that
    // the meter starts from.
    const unsigned char note[] = {0x92, 60, 3};
    device->fromHostQueue()->SendMidiEvent(note, 3, 0, 2);
    // The meter loses 1 with each updateUI and stops at 0, which the repeated last value checks.
    for (int expected : {3, 2, 1, 0, 0}) {
        EXPECT_EQ(expected, device->getMidiActivity(2));
        device->updateUI();
    }
    // The call only notes the warning; the user sees it at the next updateUI.
    device->warnOfflineRendering();
    device->updateUI();
    ASSERT_EQ(1u, mUser.warnings.size());
    EXPECT_EQ("Offline rendering or freezing to disk of Talvo ZN tracks is not supported.", mUser.warnings[0]);
}

} // namespace

namespace {

// Follows a restored state from its first byte to the end of the recall. A loaded device queue
// stops it, each idle step moves a limited amount, and the progress follows the bytes already
// sent.
TEST_F(RemoteDeviceConnectionTest, ARestoredStateIsRecalledPacedWithItsProgress)
{
    auto source = ready(kZnRow);
    void* data = nullptr;
    const long size = source->getChunk(&data);
    const Bytes blob(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);

    auto device = ready(kZnRow);
    ASSERT_EQ(long(blob.size()), device->setChunk(blob.data(), long(blob.size())));
    // Taken before the synthesizer is connected, while all the data still waits, as it is the base
    // of the progress computed below.
    const unsigned long total = device->getRecallItemCount();
    list(kZnRow, kFirst);
    plugIn(kFirst);
    device->idle(); // connects; the recall starts with the next ticks
    ASSERT_TRUE(device->isHardwareConnected());
    CParameter* progress = device->getParameter("TalvoControl/RecallProgress");
    // One of the four user banks' CRCs is in; three are not.
    CTalvoBanksLocation* banks = device->repository()->getDeviceBanks();
    ASSERT_NE(nullptr, banks);
    // Marks just one bank as known and leaves the loop, so three CRCs stay open. The double
    // answers nothing here, so no reply can change that number during the recall.
    for (CTalvoBank* bank : banks->getBanks())
        if (bank->needsCRC()) {
            bank->setNeedCRC(false);
            break;
        }
    ASSERT_EQ(3, device->repository()->getNumBanksNeedingCRC());

    // The link now reports a filled MIDI queue. The recall must leave its data where it is until
    // the load has gone down.
    mLink->load = 70;
    size_t before = mLink->midi.size();
    const unsigned long waiting = device->initDumpQueue().getDataSize();
    device->idle();
    EXPECT_EQ(waiting, device->initDumpQueue().getDataSize()) << "a busy device queue holds the recall";

    mLink->load = 0;
    int last = -1;
    int ticks = 0;
    // The limit on the ticks turns a recall that stands still into a failed check instead of an
    // endless loop.
    while (device->initDumpQueue().size() > 0 && ticks < 100) {
        before = mLink->midi.size();
        const unsigned long left = device->initDumpQueue().getDataSize();
        device->idle();
        ++ticks;
        const unsigned long moved = left - device->initDumpQueue().getDataSize();
        EXPECT_GT(moved, 0u);
        // At most 523 bytes, or the one item that crossed them.
        unsigned long beforeLast = 0;
        // Leaves out the last message of the tick, which alone may cross the limit, and counts
        // only patch dumps and 11-byte messages. Writing n + 1 < size also holds for an empty
        // list, where size - 1 would wrap around.
        for (size_t n = before; n + 1 < mLink->midi.size(); ++n)
            beforeLast += mLink->midi[n].size() == unsigned(kLongDumpLength) || mLink->midi[n].size() == 11
                              ? mLink->midi[n].size()
                              : 0;
        EXPECT_LE(beforeLast, 523u);
        // Checked only while data still waits, because the tick that empties the queue moves the
        // progress on to the next phase, above 63.
        if (device->initDumpQueue().size() > 0) {
            const int shown = progress->getValue(0);
            EXPECT_GE(shown, last);
            EXPECT_LE(shown, 63);
            // The recall takes up the range 0 to 63 in proportion to the bytes sent, rounded down:
            // 4500 of 9000 bytes give 31.
            EXPECT_EQ(int((total - device->initDumpQueue().getDataSize()) * 63 / total), shown);
            last = shown;
        }
    }
    EXPECT_EQ(0, device->initDumpQueue().size());
    EXPECT_GE(ticks, 15) << "about one dump a tick";
    // The recall ends in the CRC phase: 126 - 3 x (64 / 4 user banks).
    EXPECT_EQ(78, progress->getValue(0));
    EXPECT_EQ(1u, device->getRecallItemCount()) << "the repository asks for the banks' CRCs";
}

} // namespace

namespace {

// The simulated engine answers each message while it is being sent, and the answers land in the
// link's default queue. The version text is read after an idle step and an updateUI.
TEST_F(RemoteDeviceConnectionTest, TheVersionTextComesFromTheSynthesizersMemoryBlocks)
{
    sim::SysExOptions options;
    options.firmwareVersion = "ZNOS 4.6.8 test";
    auto engine = std::make_shared<sim::SysExEngine>(std::make_shared<sim::VendorProtocol>(), options);
    // The lambda holds its own reference, so the engine lives as long as the link's record keeps
    // the function. It is set before connecting, since the version request is part of the
    // connection.
    mLink->synthesizer = [engine](const Bytes& message) { return engine->Receive(message); };

    auto device = ready(kZnRow);
    list(kZnRow, kFirst);
    plugIn(kFirst);
    device->idle(); // connects: the version request goes out, the answers come back
    device->updateUI();
    EXPECT_EQ("ZNOS 4.6.8 test", device->getDeviceVersionText());
    EXPECT_EQ("ZNOS 4.6.8 test", device->getParameter("Internal System Info/ZNOS Version String")->getDisplayText(0));
}

} // namespace

namespace {

// With an engine that answers, the synchronisation must come to its end by itself and leave both
// progress values at 127.
TEST_F(RemoteDeviceConnectionTest, TheInitialSynchronisationWithTheSysExEngineEnds)
{
    auto engine = std::make_shared<sim::SysExEngine>(std::make_shared<sim::VendorProtocol>());
    mLink->synthesizer = [engine](const Bytes& message) { return engine->Receive(message); };
    auto device = ready(kZnRow);
    list(kZnRow, kFirst);
    plugIn(kFirst);
    device->idle();
    ASSERT_TRUE(device->isHardwareConnected());
    EXPECT_TRUE(device->isInitialSyncActive());
    int ticks = 0;
    // Up to 20000 ticks of 10 ms, which is 200 seconds of virtual time. The clock is moved by hand
    // so that waits measured on it can run out.
    while (device->isInitialSyncActive() && ticks < 20000) {
        platform::clock::Advance(10 * platform::clock::kNsPerMs);
        device->idle();
        device->updateUI();
        ++ticks;
    }
    EXPECT_FALSE(device->isInitialSyncActive()) << ticks << " ticks";
    EXPECT_EQ(127, device->getParameter("TalvoControl/InitialSyncProgress")->getListIndex(0));
    EXPECT_EQ(127, device->getParameter("TalvoControl/SyncProgress")->getListIndex(0));
    // Guards against a synchronisation that reports its end without having exchanged much with the
    // engine.
    EXPECT_GT(engine->Counters().answered, 12u) << "bank CRCs and patches were asked for";
}

} // namespace

namespace {

TEST_F(RemoteDeviceConnectionTest, TheUsbIoConfigurationIsKeptPerDevice)
{
    auto device = ready(kZnRow);
    list(kZnRow, kFirst);
    plugIn(kFirst);
    device->idle();
    ASSERT_TRUE(device->isHardwareConnected());
    device->getParameter("Global USB/Talvo Control USB IO Configuration")->setValue(0, 2, true);

    // The synthesizer's serial number is the last part of the preference domain, which is what
    // keeps the settings of two devices apart.
    KPreferenceObject stored("com.talvo.control.SN0001");
    // The property is added with 0 before reading, so the 2 found afterwards must come from the
    // stored preferences.
    stored.addLongProperty("IO Configuration", 0);
    stored.readAll();
    EXPECT_EQ(2, stored.getLongProperty("IO Configuration"));

    // The next connection of this synthesizer starts from it.
    auto next = ready(kZnRow);
    // Listing the synthesizer anew gives a record that the first device does not own.
    mRegistry.Remove(kFirst);
    list(kZnRow, kFirst);
    // The first device is destroyed before the second one idles, so it cannot claim the new record
    // itself.
    device.reset();
    next->idle();
    ASSERT_TRUE(next->isHardwareConnected());
    EXPECT_EQ(2, next->getParameter("Global USB/Talvo Control USB IO Configuration")->getValue(0));
}

// Bank messages from the synthesizer wait in the repository for its idle.
// When the repository cannot take them (it refused the synthesizer's banks,
// or it is closing) no idle drains them: across idle ticks no more than the
// bound ever wait.
TEST_F(RemoteDeviceConnectionTest, BankMessagesThatNoIdleDrainsStayWithinTheBound)
{
    // The two cases end differently. Refused banks leave nothing waiting, while a closing
    // repository keeps what it had, up to the bound, and refuses the rest.
    struct Case {
        const char* what;
        uint32_t ramBanks;
        bool closing;
        int mostWaiting;
        const char* logged;
    };
    const int bound = CRepository::kMostDumpsWaiting;
    const Case cases[] = {
        {"banks refused", 200, false, 0, "the repository refused the synthesizer's banks"},
        {"repository closing", 4, true, bound, "bank messages from the synthesizer refused"},
    };
    // A bank message of 267 bytes: the eight bytes of the head, zeros, and the closing 0xF7.
    Bytes reply(267, 0);
    const unsigned char head[] = {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x14, 0x01};
    std::copy(std::begin(head), std::end(head), reply.begin());
    reply.back() = 0xF7;
    for (const Case& c : cases) {
        // Takes away the record of the case before. It has to happen before the device is made,
        // because init already runs an idle step that could claim it.
        mRegistry.Remove(kFirst);
        auto device = ready(kZnRow);
        list(kZnRow, kFirst).mNumRAMBanks = c.ramBanks;
        plugIn(kFirst);
        platform::log::Capture log;
        // 200 ticks of 10 ms give the connection and its recall two virtual seconds to finish
        // before the bank messages start.
        for (int tick = 0; tick < 200; ++tick) { // the connection and its recall
            platform::clock::Advance(10 * platform::clock::kNsPerMs);
            device->idle();
        }
        ASSERT_TRUE(device->isHardwareConnected()) << c.what;
        if (c.closing)
            device->repository()->cleanUpRepository();
        for (int tick = 0; tick < 3; ++tick) {
            // Sends one message more than the bound in each tick, so the limit is already reached
            // in the first and must hold in the two after it.
            for (int n = 0; n <= bound; ++n)
                device->processMidiEvent(reply.data(), reply.size(), 0, false, 0);
            platform::clock::Advance(10 * platform::clock::kNsPerMs);
            device->idle();
            EXPECT_LE(device->repository()->getDumpsWaiting(), bound) << c.what << ", tick " << tick;
        }
        EXPECT_EQ(c.mostWaiting, device->repository()->getDumpsWaiting()) << c.what;
        EXPECT_TRUE(log.Contains(c.logged)) << c.what;
    }
}

// The serial number would become part of a preference domain. One with path characters is refused
// for that use, but the synthesizer is still connected and only its own stored settings are left
// out.
TEST_F(RemoteDeviceConnectionTest, ASerialThatIsNoDomainOpensNoDevicePreferences)
{
    auto device = ready(kZnRow);
    mRegistry.Add(kZnRow, "Studio", "../../x", kFirst, mRequired.c_str());
    plugIn(kFirst);
    platform::log::Capture log;
    device->idle();
    EXPECT_TRUE(device->isHardwareConnected());
    EXPECT_TRUE(log.Contains("refused as a preference domain"));
}

} // namespace

namespace {

// The version numbers are in the parameters as soon as the device is set up, without a
// synthesizer.
TEST_F(RemoteDeviceConnectionTest, TheSetUpShowsThePlugInsVersionAndTheLinksState)
{
    auto device = ready(kZnRow);
    const std::pair<const char*, int> versions[] = {
        {"Talvo ZN Control Version Major", 1},
        {"Talvo ZN Control Version Minor", 7},
        {"Talvo ZN Control Version Rev", 0},
        {"Talvo ZN Control Version Suffix", 3}, // a release: no "Dev", "Alpha" or "Beta"
    };
    for (const auto& [name, index] : versions)
        EXPECT_EQ(index, device->getParameter(std::string("Internal System Info/") + name)->getListIndex(0)) << name;
    EXPECT_EQ("5.1.7.00", device->getParameter("Internal System Info/Talvo ZN Control Version String")->getDisplayText(0));

    // Set up as working; the first idle finds no device open: all three
    // states turn to "problem", each logged once.
    const char* const states[] = {"Internal System Info/Audio Communication", "Internal System Info/MIDI Communication",
                                  "Internal System Info/USB Communication"};
    for (const char* path : states)
        EXPECT_EQ(0, device->getParameter(path)->getListIndex(0)) << path;
    platform::log::Capture log;
    device->idle();
    // The second idle step finds the same states as the first and must not log them again.
    device->idle();
    for (const char* path : states)
        EXPECT_EQ(1, device->getParameter(path)->getListIndex(0)) << path;
    for (const char* line : {"changed audio status: 1", "changed midi status: 1", "changed usb bw status: 1"})
        EXPECT_EQ(1u, log.Count(line)) << line;
}

TEST_F(RemoteDeviceConnectionTest, LostTransfersShowTheirCountOrOneBeyondTheRange)
{
    auto device = ready(kZnRow);
    CParameter* lost = device->getParameter("TalvoControl/LostUSBTransfers");
    ASSERT_NE(nullptr, lost);
    // The order of the cases matters: the last one expects the 1 left behind by 70000, because a
    // count of 0 does not overwrite what is shown. 65536 is still shown as it is, while 70000 is
    // beyond the range and shows 1.
    const std::pair<unsigned long, int> cases[] = {{0, 0}, {500, 500}, {65536, 65536}, {70000, 1}, {0, 1}};
    for (const auto& [count, shown] : cases) {
        mLink->lostTransfers = count;
        device->updateUI();
        EXPECT_EQ(shown, lost->getListIndex(0)) << count << (count == 0 ? " leaves the last count" : "");
    }
}

// The events of one code in the flight recorder's ring, oldest first.
std::vector<int32_t> Recorded(int32_t code)
{
    using namespace Morvex::Issues;
    std::vector<std::pair<uint64_t, int32_t>> found;
    for (uint32_t i = 0; i < kFlightRecordCount; ++i)
        if (FlightRecords()[i].code == code)
            found.emplace_back(FlightRecords()[i].time, FlightRecords()[i].value);
    // Once the ring has wrapped, its slots are no longer in order of time, so the events are
    // sorted by their stamp. The stable sort leaves events with equal stamps in slot order.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int32_t> values;
    for (const auto& entry : found)
        values.push_back(entry.second);
    return values;
}

TEST_F(RemoteDeviceConnectionTest, FlightRecorderEventsWhileTheRecorderRuns)
{
    // The ring is the process's: earlier tests' records, stamped on their own
    // clocks, are written over so that only this test's are ordered.
    for (uint32_t i = 0; i < Morvex::Issues::kFlightRecordCount; ++i)
        Morvex::Issues::FlightRecord(0, 0, nullptr, 0, 0);
    // The counts are taken after the ring has been filled with code 0, and later checks compare
    // against them rather than against fixed numbers.
    const size_t idles = Recorded(1126).size();
    const size_t updates = Recorded(1125).size();
    const size_t syncs = Recorded(1135).size();

    // A device whose recorder was not switched on runs the same calls first and must add no
    // events.
    auto quiet = ready(kZnRow);
    quiet->idle();
    quiet->updateUI();
    EXPECT_EQ(idles, Recorded(1126).size()) << "no events without the recorder";

    auto device = make(kZnRow);
    // Switched on before init, so the idle step inside init is recorded as well; the count taken
    // after init allows for that.
    device->setFlightRecorderActive(true);
    device->setDeviceManager(&mRegistry);
    device->init();
    const size_t idlesAtInit = Recorded(1126).size(); // init runs one idle step itself
    // Moves the clock by 1 ms so that the next events get a later stamp than those from init; with
    // equal stamps their order would depend on their slots.
    platform::clock::Advance(1'000'000);
    device->idle();
    platform::clock::Advance(1'000'000);
    device->updateUI();
    const std::vector<int32_t> idle = Recorded(1126);
    // One idle step adds two events, with the values 1 and 2 in that order. updateUI does the same
    // under its own code.
    ASSERT_EQ(idlesAtInit + 2, idle.size());
    EXPECT_EQ(std::vector<int32_t>({1, 2}), std::vector<int32_t>(idle.end() - 2, idle.end()));
    const std::vector<int32_t> update = Recorded(1125);
    ASSERT_EQ(updates + 2, update.size());
    EXPECT_EQ(std::vector<int32_t>({1, 2}), std::vector<int32_t>(update.end() - 2, update.end()));

    // A sync information event records the events since play started.
    device->sequencerTransportMessage(true);
    CParameter* event = device->getParameter("Global USB/Sync Information Event");
    event->setValue(0, 1, false);
    // The second event gets a later stamp, so the sort puts value 1 before value 2. Setting the
    // parameter to the 1 it already has must still count as a new event.
    platform::clock::Advance(1'000'000);
    event->setValue(0, 1, false);
    const std::vector<int32_t> sync = Recorded(1135);
    ASSERT_EQ(syncs + 2, sync.size());
    EXPECT_EQ(std::vector<int32_t>({1, 2}), std::vector<int32_t>(sync.end() - 2, sync.end()));
}

} // namespace

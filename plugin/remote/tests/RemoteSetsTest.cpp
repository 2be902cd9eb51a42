// Remote templates: MIDI strings, the records the editing parameters send,
// records taken from any source, and the user's RemoteSets file.
#include "plugin/remote/tests/RepositoryDeviceFixture.h"

#include "plugin/model/ParameterInstance.h"
#include "plugin/model/ValueList.h"
#include "plugin/remote/MidiStringParameter.h"
#include "plugin/remote/RemoteSets.h"
#include "plugin/remote/tests/WarnedUser.h"
#include "platform/system/testing/ChildProcess.h"
#include "plugin/storage/testing/ScopedFileFaults.h"

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Pairs(const std::string& text, std::string* normalised = nullptr)
{
    uint8_t pairs[midistring::kPairBytes];
    const std::string shown = midistring::Parse(text, pairs);
    if (normalised)
        *normalised = shown;
    return Bytes(pairs, pairs + sizeof pairs);
}

TEST(MidiString, TextsBecomeNibblePairs)
{
    struct Case {
        std::string text;
        Bytes start;
        std::string shown;
    } cases[] = {
        {"b0 07 x", {0x00, 0x0B, 0x07, 0x00, 0x0F, 0x0F, 0x0E, 0x0F}, "B0 07 * "},
        {"%200 %300", {0x08, 0x0C, 0x0F, 0x0F, 0x0E, 0x0F}, "C8 * "},
        {"B0 07 FF", {0x00, 0x0B, 0x07, 0x00, 0x0F, 0x0F, 0x0E, 0x0F}, "B0 07 * "},
        {"%99999999999999999999999", {0x0F, 0x0F, 0x0E, 0x0F}, "* "},
        {"c**,5", {0x0C, 0x00, 0x0F, 0x0F, 0x05, 0x00, 0x0E, 0x0F}, "0C * 05 "},
        {"%q1", {0x01, 0x00, 0x0E, 0x0F}, "01 "},
        {"", {0x0E, 0x0F, 0x00}, ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        const Bytes pairs = Pairs(c.text, &shown);
        EXPECT_EQ(c.start, Bytes(pairs.begin(), pairs.begin() + long(c.start.size()))) << c.text;
        EXPECT_EQ(c.shown, shown) << c.text;
    }
}

TEST(MidiString, TwentyOneBytesKeepTwentyWithoutEndPair)
{
    std::string text;
    for (int n = 0; n < 21; ++n)
        text += "1" + std::to_string(n % 10) + " ";
    const Bytes pairs = Pairs(text);
    EXPECT_EQ(0x09, pairs[38]) << "byte 20 is 19";
    EXPECT_EQ(0x01, pairs[39]);
    EXPECT_EQ(20u, midistring::BytesOf(pairs.data()).size());
}

TEST(MidiString, Descriptions)
{
    struct Case {
        const char* text;
        const char* info;
    } cases[] = {
        {"B0 07 FF", "Control Change Ch 1, 7, Value "},
        {"E1 FF FF", "Pitch Bend Ch 2, Value , Value "},
        {"F0 7F 7F 04 01 FF FF F7", "SysEx , 127, 127, 4, 1, Value , Value , End "},
        {"9F 3C F8", "Note On Ch 16, 60, System Realtime "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.info, midistring::Describe(midistring::BytesOf(Pairs(c.text).data()))) << c.text;
}

class RemoteSetsTest : public RemoteDeviceTest {
protected:
    void SetUp() override
    {
        mDevice = make(0);
        mDevice->init();
        mSets = mDevice->remoteSets();
        ASSERT_NE(mSets, nullptr);
        mLink->midi.clear();
    }
    CParameter* parameter(const char* name) const
    {
        return mDevice->getParameter(std::string("Remote Templates/") + name);
    }

    std::unique_ptr<CRemoteDevice> mDevice;
    CRemoteSets* mSets = nullptr;
};

TEST_F(RemoteSetsTest, ChoosingATemplateSendsItsThirtyThreeRecords)
{
    mSets->setValue(0, 3, true);
    std::vector<Bytes> records;
    for (const Bytes& message : mLink->midi)
        if (message.size() > 7 && message[0] == 0xF0 && message[6] == 0x13)
            records.push_back(message);
    ASSERT_EQ(33u, records.size());
    EXPECT_EQ(28u, records[0].size());
    EXPECT_EQ(0x20, records[0][8]);
    for (int knob = 0; knob < 32; ++knob) {
        EXPECT_EQ(65u, records[size_t(knob) + 1].size());
        EXPECT_EQ(3, records[size_t(knob) + 1][7]);
        EXPECT_EQ(knob, records[size_t(knob) + 1][8]);
    }
    EXPECT_EQ(3, mDevice->getParameter("Global Patch Select/Remote Patch")->getListIndex(0));
}

TEST_F(RemoteSetsTest, EachEditingParameterSendsItsRecord)
{
    mSets->setValue(0, 2, true);
    parameter("Selected Knob")->setValue(0, 5, true);
    struct Case {
        const char* name;
        std::function<void(CParameter*)> edit;
        size_t length;
        int offset;
        std::string bytes;
    } cases[] = {
        {"Template Name", [](CParameter* p) { p->setValueFromString(0, "Abc", true); }, 28, 9,
         "Abc             "},
        {"MIDI Channel Behaviour", [](CParameter* p) { p->setValue(0, 1, true); }, 28, 25, "\x01"},
        {"Knob Name", [](CParameter* p) { p->setValueFromString(0, "Cutoff", true); }, 65, 9, "Cutoff    "},
        {"Knob Behaviour", [](CParameter* p) { p->setValue(0, 0x5A, true); }, 65, 19, "\x0A\x05"},
        {"MIDI String", [](CParameter* p) { p->setValueFromString(0, "b0 07 x", true); }, 65, 23,
         std::string("\x00\x0B\x07\x00\x0F\x0F\x0E\x0F", 8)},
        {"Knob Template", [](CParameter* p) { p->setValue(0, 4, true); }, 65, 23,
         std::string("\x00\x0B\x0A\x00\x0F\x0F\x0E\x0F", 8)},
    };
    for (const Case& c : cases) {
        mLink->midi.clear();
        c.edit(parameter(c.name));
        ASSERT_EQ(1u, mLink->midi.size()) << c.name;
        const Bytes& sent = mLink->midi[0];
        ASSERT_EQ(c.length, sent.size()) << c.name;
        EXPECT_EQ(2, sent[7]) << c.name;
        if (c.length == 65) {
            EXPECT_EQ(5, sent[8]) << c.name;
        }
        EXPECT_EQ(c.bytes, std::string(sent.begin() + c.offset, sent.begin() + c.offset + long(c.bytes.size())))
            << c.name;
    }
    EXPECT_EQ("B0 0A * ", parameter("MIDI String")->getDisplayText(0));
    EXPECT_EQ("Control Change Ch 1, 10, Value ", parameter("MIDI String Info")->getDisplayText(0));
    EXPECT_EQ("Abc             ", mDevice->getParameter("Remote Templates/Selected Template")->getDisplayText(0));
}

TEST_F(RemoteSetsTest, RecordsFromAnySourceReplaceTheStoredOnes)
{
    mSets->setValue(0, 4, true);
    parameter("Selected Knob")->setValue(0, 7, true);
    mLink->midi.clear();
    Bytes knob = TemplateRecord(4, 7, "Volume    ", 65);
    knob[23] = 0x00, knob[24] = 0x0B, knob[25] = 0x07, knob[26] = 0x00, knob[27] = 0x0F, knob[28] = 0x0F;
    knob[29] = 0x0E, knob[30] = 0x0F;
    mSets->SendMidiEvent(knob.data(), knob.size(), 0, 0);
    EXPECT_EQ("Volume    ", parameter("Knob Name")->getDisplayText(0));
    EXPECT_EQ("B0 07 * ", parameter("MIDI String")->getDisplayText(0));
    // A 27-byte header: flags 0; the template list shows its name.
    Bytes header = TemplateRecord(9, 0x20, "Old Form        ", 27);
    mSets->SendMidiEvent(header.data(), header.size(), 0, 0);
    EXPECT_EQ(0, mSets->getRecord(9, 32)[25]);
    EXPECT_EQ(0xF7, mSets->getRecord(9, 32)[27]);
    EXPECT_EQ("Old Form        ", mSets->getDisplayTextForValue(0, 9));
    // Other prefixes, lengths and numbers are ignored.
    Bytes wrong = TemplateRecord(40, 0x20, "Out of range    ", 28);
    mSets->SendMidiEvent(wrong.data(), wrong.size(), 0, 0);
    wrong = TemplateRecord(1, 0x20, "Wrong type      ", 28);
    wrong[6] = 0x14;
    mSets->SendMidiEvent(wrong.data(), wrong.size(), 0, 0);
    EXPECT_EQ("Init", mSets->getDisplayTextForValue(0, 1));
    EXPECT_TRUE(mLink->midi.empty()) << "nothing echoed to the synthesizer";
}

TEST_F(RemoteSetsTest, TheRemoteSetsFileCarriesTheTemplatesToTheNextDevice)
{
    mSets->setValue(0, 6, true);
    parameter("Template Name")->setValueFromString(0, "Kept", true);
    mDevice.reset(); // writes the file
    const std::string path = expandSpecialFolders(RepositoryFolders::kRemoteSets);
    ASSERT_EQ(size_t(8 + 32 * (4 + 28 + 32 * (4 + 65))), mRoot.ReadFile(path).size());

    auto next = make(0);
    next->init();
    EXPECT_EQ("Kept            ", next->remoteSets()->getDisplayTextForValue(0, 6));
    next.reset();

    // A damaged file leaves the templates as they are.
    std::string damaged = mRoot.ReadFile(path);
    damaged.resize(damaged.size() / 2);
    ASSERT_TRUE(mRoot.WriteFile(path, damaged));
    auto third = make(0);
    third->init();
    EXPECT_EQ("Init", third->remoteSets()->getDisplayTextForValue(0, 6));
}

void NameTemplate(CRemoteDevice& device, int number, const std::string& name)
{
    device.remoteSets()->setValue(0, number, true);
    device.getParameter("Remote Templates/Template Name")->setValueFromString(0, name, true);
}

// Three instances read the file, two change a template each, the third
// nothing; they close one after the other. Each change is in the file; one
// template changed in two instances keeps the first closed, and the second
// is told.
TEST_F(RemoteSetsTest, InstancesClosingOneAfterAnotherKeepEachOthersTemplates)
{
    WarnedUser user;
    auto second = make(0);
    second->setUser(&user);
    second->init();
    auto third = make(0);
    third->init();
    NameTemplate(*mDevice, 6, "Mine");
    NameTemplate(*mDevice, 8, "Both A");
    NameTemplate(*second, 7, "Theirs");
    NameTemplate(*second, 8, "Both B");
    mDevice.reset();
    second.reset();
    third.reset();
    ASSERT_EQ(user.warnings.size(), 1u);
    EXPECT_NE(user.warnings[0].find("another instance"), std::string::npos) << user.warnings[0];

    auto next = make(0);
    next->init();
    EXPECT_EQ("Mine            ", next->remoteSets()->getDisplayTextForValue(0, 6));
    EXPECT_EQ("Theirs          ", next->remoteSets()->getDisplayTextForValue(0, 7));
    EXPECT_EQ("Both A          ", next->remoteSets()->getDisplayTextForValue(0, 8));
}

// The disk fills up at 4096 bytes while the templates are saved (a second
// process, whose file-size limit stands for the full disk): the file the
// last save left stays whole.
TEST_F(RemoteSetsTest, AFullDiskLeavesTheRemoteSetsFileAsItWas)
{
    NameTemplate(*mDevice, 6, "Before");
    mDevice.reset();
    const std::string path = expandSpecialFolders(RepositoryFolders::kRemoteSets);
    const std::string before = mRoot.ReadFile(path);
    ASSERT_GT(before.size(), 4096u);
    const pid_t child = platform::test::ForkChild([&] {
        auto device = make(0);
        device->init();
        NameTemplate(*device, 7, "After");
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit full{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &full) != 0)
            return 2;
        device.reset();
        return 0;
    });
    EXPECT_EQ(platform::test::WaitChild(child), 0);
    EXPECT_EQ(mRoot.ReadFile(path), before);
}

// Of a damaged RemoteSets file (one an earlier save cut) a copy is kept
// aside before the templates are saved, under a name no file has: a file
// set aside before is kept, and so is the damaged file a link leads to
// (the link stays).
TEST_F(RemoteSetsTest, ADamagedFileIsSetAsideKeepingWhatWasSetAsideBefore)
{
    mDevice.reset();
    const std::string path = expandSpecialFolders(RepositoryFolders::kRemoteSets);
    const std::string damaged = "MIDI cut";
    ASSERT_TRUE(mRoot.WriteFile(path + ".damaged", "set aside before"));
    ASSERT_TRUE(mRoot.WriteFile("/Sync/RemoteSets", damaged));
    struct Case {
        const char* name;
        bool linked;
        std::string aside; // where the damaged file goes
    } cases[] = {
        {"a second damaged file", false, path + ".damaged 2"},
        {"a damaged file reached through a link", true, "/Sync/RemoteSets.damaged"},
    };
    for (const Case& c : cases) {
        platform::fs::unlink(path.c_str());
        if (c.linked) {
            ASSERT_EQ(::symlink(mRoot.Host("/Sync/RemoteSets").c_str(), mRoot.Host(path).c_str()), 0) << c.name;
        } else {
            ASSERT_TRUE(mRoot.WriteFile(path, damaged)) << c.name;
        }
        auto device = make(0);
        device->init();
        NameTemplate(*device, 6, c.name);
        device.reset();
        EXPECT_EQ(mRoot.ReadFile(c.aside), damaged) << c.name;
        EXPECT_EQ(mRoot.ReadFile(path + ".damaged"), "set aside before") << c.name;
        auto next = make(0);
        next->init();
        EXPECT_EQ(std::string(c.name).substr(0, 16), next->remoteSets()->getDisplayTextForValue(0, 6).substr(0, 16))
            << c.name;
    }
    struct ::stat st {};
    ASSERT_EQ(platform::fs::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A damaged RemoteSets file stays in place until the new one is written
// (its copy kept aside first): a save that fails on a full disk leaves it
// and its copy, so the next start reads the file the user had, never the
// factory templates seeded into a missing one; the next save keeps no
// second copy of the same bytes. Fails when the damaged file is moved
// aside before the write (none is left where it was).
TEST_F(RemoteSetsTest, ADamagedFileStaysUntilTheNewOneIsWrittenAndIsKeptOnce)
{
    mDevice.reset();
    const std::string path = expandSpecialFolders(RepositoryFolders::kRemoteSets);
    const std::string damaged = "MIDI cut";
    ASSERT_TRUE(mRoot.WriteFile(path, damaged));
    WarnedUser user;
    auto failing = make(0);
    failing->setUser(&user);
    failing->init();
    NameTemplate(*failing, 6, "Kept");
    {
        // The disk is full when the new file is written (the copy's write
        // comes first).
        int writes = 0;
        storagetest::ScopedFileFaults full([&](filefaults::Step step, const std::string& target) {
            return step == filefaults::Step::kWrite && target == path && ++writes == 2
                       ? filefaults::Fault{ENOSPC, 10}
                       : filefaults::Fault{};
        });
        failing.reset();
    }
    ASSERT_EQ(user.warnings.size(), 1u);
    EXPECT_NE(user.warnings[0].find("could not be saved"), std::string::npos) << user.warnings[0];
    EXPECT_EQ(mRoot.ReadFile(path), damaged);
    EXPECT_EQ(mRoot.ReadFile(path + ".damaged"), damaged);

    auto next = make(0);
    next->init();
    NameTemplate(*next, 6, "Again");
    next.reset();
    struct ::stat st {};
    EXPECT_NE(platform::fs::stat((path + ".damaged 2").c_str(), &st), 0) << "the same bytes were kept twice";
    EXPECT_EQ(mRoot.ReadFile(path + ".damaged"), damaged);
    auto last = make(0);
    last->init();
    EXPECT_EQ("Again           ", last->remoteSets()->getDisplayTextForValue(0, 6));
}

// The RemoteSets file is damaged after an instance read it whole (another
// program cut it): the instance's save keeps every template it read, with
// its own change on them, sets the damaged file aside and tells the user.
// Fails when the change goes onto default records ("Init Template").
TEST_F(RemoteSetsTest, AFileDamagedAfterItWasReadIsSavedFromWhatWasRead)
{
    NameTemplate(*mDevice, 3, "Three");
    NameTemplate(*mDevice, 6, "Six");
    mDevice.reset();
    const std::string path = expandSpecialFolders(RepositoryFolders::kRemoteSets);
    WarnedUser user;
    auto reader = make(0);
    reader->setUser(&user);
    reader->init();
    NameTemplate(*reader, 8, "Eight");
    const std::string cut = mRoot.ReadFile(path).substr(0, 5000);
    ASSERT_TRUE(mRoot.WriteFile(path, cut));
    reader.reset();

    auto next = make(0);
    next->init();
    EXPECT_EQ("Three           ", next->remoteSets()->getDisplayTextForValue(0, 3));
    EXPECT_EQ("Six             ", next->remoteSets()->getDisplayTextForValue(0, 6));
    EXPECT_EQ("Eight           ", next->remoteSets()->getDisplayTextForValue(0, 8));
    EXPECT_EQ(mRoot.ReadFile(path + ".damaged"), cut);
    ASSERT_EQ(user.warnings.size(), 1u);
    EXPECT_NE(user.warnings[0].find("damaged"), std::string::npos) << user.warnings[0];
}

} // namespace

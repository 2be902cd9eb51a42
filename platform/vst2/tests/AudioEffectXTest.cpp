/*
 * Tests the effect base classes from both sides: operations are driven through the record the host
 * sees, and the requests an effect sends back are collected by a recording host callback. A probe
 * effect notes the operation reached last together with one number folded from its arguments,
 * which the tests compare after a call. The fixture points a global at a fresh log for each test,
 * because the callback is a plain function with no parameter for context. Separate tests pin
 * virtual table positions and the memory handling of speaker arrangements.
 */
#include "platform/vst2/AudioEffectX.h"
#include "platform/vst2/testing/SlotOf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using vst2test::slotOf;

// Adding, removing or reordering a virtual method shifts the slots after it, so these anchors are
// spread over both classes. The neighbours 50 and 51 pin the seam between the base class and the
// extended one.
TEST(AudioEffectX, OperationsStandInTheirSlots) {
    EXPECT_EQ(slotOf(&AudioEffect::dispatcher), 2);
    EXPECT_EQ(slotOf(&AudioEffect::open), 3);
    EXPECT_EQ(slotOf(&AudioEffect::processReplacing), 9);
    EXPECT_EQ(slotOf(&AudioEffect::getChunk), 21);
    EXPECT_EQ(slotOf(&AudioEffect::getEditor), 30);
    EXPECT_EQ(slotOf(&AudioEffect::getAeffect), 31);
    EXPECT_EQ(slotOf(&AudioEffect::process), 44);
    EXPECT_EQ(slotOf(&AudioEffect::setOfflineQualities), 50);
    EXPECT_EQ(slotOf(&AudioEffectX::canParameterBeAutomated), 51);
    EXPECT_EQ(slotOf(&AudioEffectX::processEvents), 78);
    EXPECT_EQ(slotOf(&AudioEffectX::vendorSpecific), 97);
    EXPECT_EQ(slotOf(&AudioEffectX::canDo), 98);
    EXPECT_EQ(slotOf(&AudioEffectX::inputConnected), 134);
    EXPECT_EQ(slotOf(&AudioEffectX::setBlockSizeAndSampleRate), 146);
    EXPECT_EQ(slotOf(&AudioEffectX::fxIdle), 150);
    EXPECT_EQ(slotOf(&AudioEffectX::getChunkFile), 152);
}

// Host callback that records the requests of the effect under test.
struct HostLog {
    std::vector<VstInt32> opcodes;
    // Handed out by address, so a test can set fields here and the effect reads them through the
    // returned pointer.
    VstTimeInfo time{};
};
// Must point to a log before an effect built with recordingHost makes a request, as the callback
// dereferences it directly.
HostLog* gHost = nullptr;

// Logs the opcode before choosing an answer, so requests that get the default 0 are recorded too.
VstIntPtr recordingHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    gHost->opcodes.push_back(opcode);
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&gHost->time);
    case audioMasterIOChanged:
        return 1;
    default:
        return 0;
    }
}

class CProbeEditor : public AEffEditor {
public:
    using AEffEditor::AEffEditor;
    // Hands out the address of a member, so the rectangle stays valid after the call for as long
    // as the editor lives.
    bool getRect(ERect** rect) override {
        *rect = &mRect;
        return true;
    }
    // Keeps a copy, so the test can inspect the key after the dispatcher call has returned.
    bool onKeyDown(VstKeyCode& key) override {
        mKey = key;
        return true;
    }
    bool setKnobMode(VstInt32 mode) override {
        mKnobMode = mode;
        return true;
    }
    // The order is top, left, bottom, right, which makes 907 the right edge the test looks for.
    ERect mRect{0, 0, 513, 907};
    VstKeyCode mKey{};
    // Starts at a mode no test sends, so a later 2 can only come from setKnobMode.
    VstInt32 mKnobMode = -1;
};

// Effect recording which operation the dispatcher reached with what.
class CProbeEffect : public AudioEffectX {
public:
    explicit CProbeEffect(audioMasterCallback host) : AudioEffectX(host, 1, 4) {}
    // Leaves the buffers untouched, which lets a test pass null channel pointers.
    void processReplacing(float**, float**, VstInt32 frames) override { note("processReplacing", frames); }
    void open() override { note("open"); }
    void suspend() override { note("suspend"); }
    void resume() override { note("resume"); }
    void setSampleRate(float rate) override { note("setSampleRate", static_cast<long>(rate)); }
    void setBlockSize(VstInt32 size) override { note("setBlockSize", size); }
    void getParameterName(VstInt32 index, char* text) override {
        note("getParameterName", index);
        std::strcpy(text, "Cut");
    }
    // The chunk stays owned by the effect; the caller gets a pointer into it and its size of 3
    // bytes.
    VstInt32 getChunk(void** data, bool preset) override {
        note("getChunk", preset ? 1 : 0);
        *data = mChunk;
        return 3;
    }
    // Folds size and preset flag into one number: 7 bytes as a bank give 70, as a preset 71.
    VstInt32 setChunk(void*, VstInt32 size, bool preset) override {
        note("setChunk", size * 10 + (preset ? 1 : 0));
        return 1;
    }
    VstInt32 processEvents(VstEvents* events) override {
        note("processEvents", events->numEvents);
        return 1;
    }
    // True for one index only, so the answer also depends on the index arriving intact.
    bool canParameterBeAutomated(VstInt32 index) override {
        note("canParameterBeAutomated", index);
        return index == 2;
    }
    bool getParameterProperties(VstInt32 index, VstParameterProperties*) override {
        note("getParameterProperties", index);
        return true;
    }
    bool getOutputProperties(VstInt32 index, VstPinProperties*) override {
        note("getOutputProperties", index);
        return true;
    }
    // The sum shows that index, value and opt all arrived: 10 + 20 + 3 = 33.
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void*, float opt) override {
        note("vendorSpecific", index + value + static_cast<long>(opt));
        return 77;
    }
    // A negative answer checks that the sign survives the widening to VstIntPtr.
    VstInt32 canDo(char* text) override {
        note("canDo", std::strlen(text));
        return -1;
    }
    VstInt32 fxIdle() override {
        note("fxIdle");
        return 1;
    }
    bool keysRequired() override { return true; }
    VstInt32 getNumMidiInputChannels() override { return 16; }
    VstInt32 setProcessPrecision(VstInt32 precision) override {
        note("setProcessPrecision", precision);
        return 1;
    }

    // Each call overwrites the one before, so only the last operation is visible. Operations
    // without an argument of interest record 0.
    void note(const char* what, long arg = 0) {
        mLast = what;
        mArg = arg;
    }
    std::string mLast;
    long mArg = -1;
    char mChunk[3] = {1, 2, 3};
};

class AudioEffectXDispatch : public ::testing::Test {
protected:
    void SetUp() override { gHost = &mHost; }
    // Runs after the test body's local effects are destroyed, so the log is still reachable during
    // their destructors.
    void TearDown() override { gHost = nullptr; }
    HostLog mHost;
};

TEST_F(AudioEffectXDispatch, OpcodesReachTheirOperations) {
    // Allocated with new because effClose at the end deletes it; the tests that keep their effect
    // on the stack must not send that opcode.
    auto* effect = new CProbeEffect(&recordingHost);
    AEffect* e = effect->getAeffect();
    char text[64] = {};
    void* chunk = nullptr;
    // The event pointers stay null; the probe reads nothing but the count.
    VstEvents events{};
    events.numEvents = 2;
    VstParameterProperties properties{};
    VstPinProperties pin{};
    char canDoText[] = "receiveVstEvents";
    struct Row {
        VstInt32 opcode, index;
        VstIntPtr value;
        void* ptr;
        float opt;
        const char* operation;
        long arg;
        VstIntPtr result;
    };
    // Where a setting travels depends on the opcode: the sample rate in opt, the block size and
    // the chunk's byte count in value, the preset flag of effGetChunk in index. effMainsChanged
    // picks resume for value 1 and suspend for 0.
    const Row rows[] = {
        {effOpen, 0, 0, nullptr, 0, "open", 0, 0},
        {effSetSampleRate, 0, 0, nullptr, 48000.0f, "setSampleRate", 48000, 0},
        {effSetBlockSize, 0, 256, nullptr, 0, "setBlockSize", 256, 0},
        {effMainsChanged, 0, 1, nullptr, 0, "resume", 0, 0},
        {effMainsChanged, 0, 0, nullptr, 0, "suspend", 0, 0},
        {effGetParamName, 5, 0, text, 0, "getParameterName", 5, 0},
        {effGetChunk, 1, 0, &chunk, 0, "getChunk", 1, 3},
        {effSetChunk, 0, 7, text, 0, "setChunk", 70, 1},
        {effProcessEvents, 0, 0, &events, 0, "processEvents", 2, 1},
        {effCanBeAutomated, 2, 0, nullptr, 0, "canParameterBeAutomated", 2, 1},
        {effGetOutputProperties, 4, 0, &pin, 0, "getOutputProperties", 4, 1},
        {effVendorSpecific, 10, 20, nullptr, 3.0f, "vendorSpecific", 33, 77},
        {effCanDo, 0, 0, canDoText, 0, "canDo", 16, -1},
        {effIdle, 0, 0, nullptr, 0, "fxIdle", 0, 1},
        {effGetParameterProperties, 9, 0, &properties, 0, "getParameterProperties", 9, 1},
        {effSetProcessPrecision, 0, 1, nullptr, 0, "setProcessPrecision", 1, 1},
    };
    for (const Row& row : rows) {
        // Resets the record, so a row whose opcode reaches no operation fails instead of matching
        // what an earlier row left.
        effect->note("none", -1);
        VstIntPtr result = e->dispatcher(e, row.opcode, row.index, row.value, row.ptr, row.opt);
        EXPECT_EQ(effect->mLast, row.operation) << "opcode " << row.opcode;
        EXPECT_EQ(effect->mArg, row.arg) << "opcode " << row.opcode;
        EXPECT_EQ(result, row.result) << "opcode " << row.opcode;
    }
    EXPECT_STREQ(text, "Cut");
    EXPECT_EQ(chunk, effect->mChunk);

    // Answers without an operation call of their own.
    EXPECT_EQ(e->dispatcher(e, effGetVstVersion, 0, 0, nullptr, 0), kVstVersion);
    EXPECT_EQ(e->dispatcher(e, effKeysRequired, 0, 0, nullptr, 0), 0);  // inverted: 0 = keys wanted
    EXPECT_EQ(e->dispatcher(e, effGetNumMidiInputChannels, 0, 0, nullptr, 0), 16);
    // Null pointers where the host must pass a buffer are refused, not followed.
    EXPECT_EQ(e->dispatcher(e, effProcessEvents, 0, 0, nullptr, 0), 0);
    // The probe's canDo would take the length of a null string and answer -1; 0 shows that it was
    // not reached.
    EXPECT_EQ(e->dispatcher(e, effCanDo, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(e->dispatcher(e, effGetChunk, 0, 0, nullptr, 0), 0);

    // effClose ends the object.
    EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0), 1);
}

TEST_F(AudioEffectXDispatch, RecordCarriesTheObjectAndItsSettings) {
    CProbeEffect effect(&recordingHost);
    AEffect* e = effect.getAeffect();
    EXPECT_EQ(e->magic, CCONST('V', 's', 't', 'P'));
    EXPECT_EQ(e->object, &effect);
    EXPECT_EQ(e->numParams, 4);
    // The first character lands in the highest byte: 'T', 'Q', 'R' and space are 0x54, 0x51, 0x52
    // and 0x20, giving 0x54515220.
    effect.setUniqueID(CCONST('T', 'Q', 'R', ' '));
    effect.setNumInputs(2);
    effect.setNumOutputs(6);
    effect.isSynth();
    effect.canProcessReplacing();
    effect.programsAreChunks();
    effect.setInitialDelay(3072);
    EXPECT_EQ(e->uniqueID, 0x54515220);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 6);
    // Compared for equality rather than bit by bit, so a flag nobody asked for fails the test as
    // well.
    EXPECT_EQ(e->flags, effFlagsIsSynth | effFlagsCanReplacing | effFlagsProgramChunks);
    EXPECT_EQ(e->initialDelay, 3072);
    EXPECT_EQ(effect.getPlugCategory(), kPlugCategSynth);

    // One null entry is enough despite the 2 inputs and 6 outputs declared above, because the
    // probe never looks at the channels.
    float* none[1] = {nullptr};
    e->processReplacing(e, none, none, 64);
    EXPECT_EQ(effect.mLast, "processReplacing");
    EXPECT_EQ(effect.mArg, 64);
}

TEST_F(AudioEffectXDispatch, EditorRegistersItselfAndAnswersThroughTheDispatcher) {
    CProbeEffect effect(&recordingHost);
    AEffect* e = effect.getAeffect();
    EXPECT_EQ(e->dispatcher(e, effEditGetRect, 0, 0, nullptr, 0), 0);  // no editor yet
    auto* editor = new CProbeEditor(&effect);
    EXPECT_EQ(effect.getEditor(), editor);
    EXPECT_NE(e->flags & effFlagsHasEditor, 0);

    ERect* rect = nullptr;
    EXPECT_EQ(e->dispatcher(e, effEditGetRect, 0, 0, &rect, 0), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right, 907);
    // The character travels in index, the virtual key in value and the modifier in opt as a float.
    EXPECT_EQ(e->dispatcher(e, effEditKeyDown, 'a', 12, nullptr, 1.0f), 1);
    EXPECT_EQ(editor->mKey.character, 'a');
    EXPECT_EQ(editor->mKey.virt, 12);
    EXPECT_EQ(editor->mKey.modifier, 1);
    EXPECT_EQ(e->dispatcher(e, effSetEditKnobMode, 0, 2, nullptr, 0), 1);
    EXPECT_EQ(editor->mKnobMode, 2);

    // Without the unregistering, the effect would keep a dangling pointer and delete the editor a
    // second time in its own destructor.
    delete editor;  // an editor deleted by its owner unregisters itself
    EXPECT_EQ(effect.getEditor(), nullptr);
    EXPECT_EQ(e->flags & effFlagsHasEditor, 0);
    new CProbeEditor(&effect);  // one still set is deleted with the effect
}

TEST_F(AudioEffectXDispatch, HostRequestsUseTheirOpcodes) {
    CProbeEffect effect(&recordingHost);
    mHost.time.tempo = 133.0;
    // The recording host ignores the filter argument, so any filter would yield the same time
    // record.
    EXPECT_EQ(effect.getTimeInfo(0x9E0F)->tempo, 133.0);
    EXPECT_TRUE(effect.ioChanged());
    effect.setParameterAutomated(1, 0.5f);
    effect.beginEdit(1);
    effect.endEdit(1);
    EXPECT_EQ(effect.getMasterVersion(), kVstVersion);
    // Left uninitialised on purpose of the check below: the host answers 0 and writes nothing, so
    // the empty string must come from getHostVendorString itself.
    char vendor[64];
    EXPECT_FALSE(effect.getHostVendorString(vendor));
    EXPECT_STREQ(vendor, "");
    // The comparison covers order and number, so it also fails if constructing the effect sends a
    // request or a call sends its opcode twice.
    std::vector<VstInt32> expected = {audioMasterGetTime,  audioMasterIOChanged, audioMasterAutomate,
                                      audioMasterBeginEdit, audioMasterEndEdit, audioMasterVersion,
                                      audioMasterGetVendorString};
    EXPECT_EQ(mHost.opcodes, expected);
}

// Needs no fixture: with a null callback the effect has no host to ask, and gHost is never
// touched.
TEST(AudioEffectXArrangement, LargeArrangementsGetRoomForEveryChannel) {
    CProbeEffect effect(nullptr);
    VstSpeakerArrangement source{};
    source.type = 7;
    source.numChannels = 2;
    std::strcpy(source.speakers[1].name, "R");
    // Starts null, so matchArrangement has to allocate the copy itself.
    VstSpeakerArrangement* copy = nullptr;
    ASSERT_TRUE(effect.matchArrangement(&copy, &source));
    EXPECT_EQ(copy->type, 7);
    EXPECT_STREQ(copy->speakers[1].name, "R");
    ASSERT_TRUE(effect.allocateArrangement(&copy, 12));  // frees the earlier one
    // Indexing through a plain pointer avoids the declared array bound of eight; with 12 channels
    // the last valid index is 11.
    VstSpeakerProperties* speakers = copy->speakers;    // the allocation runs past the declared eight
    speakers[11].type = 3;                               // within the allocation (ASan checks)
    EXPECT_TRUE(effect.deallocateArrangement(&copy));
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(effect.getMasterVersion(), 1);  // no host: interface 1.0
}

}  // namespace

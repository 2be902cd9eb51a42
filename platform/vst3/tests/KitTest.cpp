// The kit compiled into plug-ins: the factory, the single-component effect's
// buses, set-up and handler, and the plug-in view's bookkeeping.
#include "platform/vst3/CPluginFactory.h"
#include "platform/vst3/CPluginView.h"
#include "platform/vst3/SingleComponentEffect.h"
#include "platform/vst3/VstStrings.h"
#include "platform/vst3/testing/HostObjects.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

const UID kClass{1, 2, 3, 4};
// Counts constructions across all tests in this file, so a test that reads it resets it first.
int gMade = 0;

class BusEffect : public SingleComponentEffect {
public:
    BusEffect() { ++gMade; }
    // Kept out of the constructor, so an effect has no buses until a test asks for them.
    void addDefaultBuses()
    {
        addAudioOutput("Out", SpeakerArr::kStereo);
        addAudioInput("Side", SpeakerArr::kStereo, kAux);
        addEventInput("Midi", 16);
    }
};

// The cast picks the IComponent base as the path to FUnknown, as the effect offers several
// interfaces. The new object carries one reference, which passes to the caller.
FUnknown* makeEffect(void*)
{
    return static_cast<IComponent*>(new BusEffect());
}

PClassInfo2 classInfo()
{
    PClassInfo2 info{};
    // The ID is copied by length because it contains zeros: the word 1 is stored as 0 0 0 1, and a
    // string copy would stop at the first byte.
    std::memcpy(info.cid, kClass.bytes, 16);
    std::strcpy(info.name, "Kit Effect");
    return info;
}

// Follows one class from registration to instance, and checks that each refused request leaves a
// null pointer behind.
TEST(Vst3Kit, FactoryMakesRegisteredClassesAndAnswersTheAskedFace)
{
    PFactoryInfo info{};
    std::strcpy(info.vendor, "Kit");
    info.flags = 0x11;
    auto* factory = new CPluginFactory(info);
    const PClassInfo2 record = classInfo();
    ASSERT_TRUE(factory->registerClass(&record, makeEffect));
    // The refused null record must not be counted, so the count below stays at 1.
    EXPECT_FALSE(factory->registerClass(nullptr, makeEffect));
    EXPECT_EQ(factory->countClasses(), 1);

    PFactoryInfo read{};
    EXPECT_EQ(factory->getFactoryInfo(&read), kResultOk);
    EXPECT_STREQ(read.vendor, "Kit");
    EXPECT_EQ(read.flags, 0x11);
    PClassInfo plain{};
    EXPECT_EQ(factory->getClassInfo(0, &plain), kResultOk);
    EXPECT_STREQ(plain.name, "Kit Effect");
    EXPECT_EQ(factory->getClassInfo(1, &plain), kInvalidArgument);

    // Other tests construct effects too, and the order of tests is not fixed.
    gMade = 0;
    void* obj = nullptr;
    // Asks for a different interface than the one makeEffect returns, so the factory has to query
    // for it instead of passing its pointer through.
    ASSERT_EQ(factory->createInstance(kClass, IAudioProcessor::iid, &obj), kResultOk);
    auto* processor = static_cast<IAudioProcessor*>(obj);
    EXPECT_EQ(gMade, 1);
    // The count goes from 1 at construction to 2 with the query and back to 1 when the factory
    // lets go, so this release reaches 0 and destroys the effect.
    EXPECT_EQ(processor->release(), 0u);  // the creation reference was given back
    // obj still holds the old pointer here, so the null check below proves that the factory clears
    // it on failure.
    EXPECT_EQ(factory->createInstance(UID(9, 9, 9, 9), IComponent::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(factory->createInstance(kClass, IPlugView::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    factory->release();
}

TEST(Vst3Kit, EffectAnswersItsFacesAndUnknownIdsWithNoInterface)
{
    auto* effect = new BusEffect();
    for (const char* iid : {FUnknown::iid.bytes, IPluginBase::iid.bytes, IComponent::iid.bytes,
                            IAudioProcessor::iid.bytes, IEditController::iid.bytes, IEditController2::iid.bytes}) {
        void* face = reinterpret_cast<void*>(1);
        EXPECT_EQ(effect->queryInterface(iid, &face), kResultOk);
        // Each successful query added a reference; giving it back at once is what lets the count
        // below be exactly 1.
        static_cast<FUnknown*>(face)->release();
    }
    // A non-null start value shows that the refused query really writes null.
    void* face = reinterpret_cast<void*>(1);
    EXPECT_EQ(effect->queryInterface(IPlugView::iid, &face), kNoInterface);
    EXPECT_EQ(face, nullptr);
    EXPECT_EQ(effect->referenceCount(), 1u);
    effect->release();
}

// Indices start at 0 within each pair of media type and direction, so the side input and the event
// input are both index 0.
TEST(Vst3Kit, BusesAreListedPerTypeAndDirectionAndTerminateRemovesThem)
{
    auto* effect = new BusEffect();
    effect->addDefaultBuses();
    EXPECT_EQ(effect->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(effect->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(effect->getBusCount(kEvent, kInput), 1);
    BusInfo info{};
    ASSERT_EQ(effect->getBusInfo(kAudio, kInput, 0, info), kResultOk);
    EXPECT_EQ(fromUtf16(info.name), "Side");
    EXPECT_EQ(info.busType, kAux);
    EXPECT_EQ(info.channelCount, 2);
    // No flags were passed to addAudioInput, so this is the default that it applies.
    EXPECT_EQ(info.flags, uint32(BusInfo::kDefaultActive));
    ASSERT_EQ(effect->getBusInfo(kEvent, kInput, 0, info), kResultOk);
    // For an event bus the channel count is the number given to addEventInput, not a speaker
    // count.
    EXPECT_EQ(info.channelCount, 16);
    EXPECT_EQ(effect->getBusInfo(kAudio, kOutput, 1, info), kInvalidArgument);
    SpeakerArrangement arr = 0;
    EXPECT_EQ(effect->getBusArrangement(kOutput, 0, arr), kResultOk);
    EXPECT_EQ(arr, SpeakerArr::kStereo);
    EXPECT_EQ(effect->terminate(), kResultOk);
    EXPECT_EQ(effect->getBusCount(kAudio, kOutput), 0);
    effect->release();
}

TEST(Vst3Kit, SetupRefuses64BitSamplesAndEditsNeedAHandler)
{
    auto* effect = new BusEffect();
    ProcessSetup setup{kOffline, kSample64, 256, 48000.0};
    EXPECT_EQ(effect->setupProcessing(setup), kResultFalse);
    EXPECT_EQ(effect->canProcessSampleSize(kSample64), kResultFalse);
    // Only the sample size changes between the two attempts, so the first refusal can come from
    // nothing else.
    setup.symbolicSampleSize = kSample32;
    EXPECT_EQ(effect->setupProcessing(setup), kResultOk);
    EXPECT_EQ(effect->getProcessSetup().maxSamplesPerBlock, 256);

    EXPECT_EQ(effect->performEdit(3, 0.5), kResultFalse);
    auto* handler = new vst3test::RecordingComponentHandler();
    EXPECT_EQ(effect->setComponentHandler(handler), Steinberg::kResultOk);
    // One reference belongs to the test and one to the effect.
    EXPECT_EQ(handler->referenceCount(), 2u);
    EXPECT_EQ(effect->beginEdit(3), kResultOk);
    EXPECT_EQ(effect->performEdit(3, 0.5), kResultOk);
    EXPECT_EQ(effect->endEdit(3), kResultOk);
    using vst3test::HandlerCall;
    // The edit refused before the handler was set does not appear, and the three later calls
    // arrive in order.
    EXPECT_EQ(handler->calls(), (std::vector<HandlerCall>{{HandlerCall::kBeginEdit, 3},
                                                           {HandlerCall::kPerformEdit, 3, 0.5},
                                                           {HandlerCall::kEndEdit, 3}}));
    // Destroying the effect must give back its handler reference, which takes the count from 2 to
    // 1.
    effect->release();
    EXPECT_EQ(handler->referenceCount(), 1u);
    handler->release();
}

TEST(Vst3Kit, ViewKeepsRectangleParentAndFrame)
{
    auto* view = new CPluginView();
    ViewRect rect{1, 2, 3, 4};
    EXPECT_EQ(view->getSize(nullptr), kInvalidArgument);
    EXPECT_EQ(view->onSize(&rect), kResultOk);
    ViewRect read{};
    EXPECT_EQ(view->getSize(&read), kResultOk);
    EXPECT_EQ(read.right, 3);
    // Stands in for a native view; the test compares only its address.
    int parent = 0;
    EXPECT_EQ(view->attached(&parent, kPlatformTypeNSView), kResultOk);
    EXPECT_EQ(view->getSystemWindow(), &parent);
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(view->getSystemWindow(), nullptr);
    EXPECT_EQ(view->canResize(), kResultFalse);
    view->release();
}

// Covers the conversion in both directions, the fallback for bytes that are not UTF-8, and cutting
// at the size of the target.
TEST(Vst3Kit, TextsConvertBothWaysAndStopAtTheBound)
{
    String128 text;
    toUtf16("Ärger \xE2\x82\xAC", text);
    EXPECT_EQ(text[0], u'Ä');
    // Index 6 counts UTF-16 units, not bytes: five letters and a space come before it, although
    // the first letter takes two bytes in UTF-8.
    EXPECT_EQ(text[6], u'€');
    EXPECT_EQ(fromUtf16(text), "Ärger \xE2\x82\xAC");
    // In UTF-8 the byte E9 would open a three-byte sequence, but the text ends there, so it is
    // read as Latin-1 instead.
    toUtf16("caf\xE9", text);  // Latin-1, not UTF-8
    EXPECT_EQ(text[3], u'é');
    TChar small[4];
    // The bound includes the terminator: 4 units hold three letters and the zero. The same holds
    // for copyText below, where 3 bytes keep two letters.
    toUtf16("abcdef", small, 4);
    EXPECT_EQ(fromUtf16(small), "abc");
    char out[3];
    copyText("xyz", out, sizeof out);
    EXPECT_STREQ(out, "xy");
}

} // namespace

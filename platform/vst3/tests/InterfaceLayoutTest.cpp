// The binary interface as a third-party host or plug-in sees it: interface
// IDs byte by byte, method slots read from member-function pointers, and
// record sizes.
#include "platform/vst2/testing/SlotOf.h"
#include "platform/vst3/IAudioProcessor.h"
#include "platform/vst3/IComponent.h"
#include "platform/vst3/IEditController.h"
#include "platform/vst3/IPlugView.h"
#include "platform/vst3/IUnitInfo.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using vst2test::slotOf;

namespace {

// The ID is 16 raw bytes, not text: it may contain zeros and has no terminator, so it must not be
// read as a C string.
struct IidCase {
    const char* name;
    const char* iid;
    std::vector<uint8_t> bytes;
};

// The expected bytes are spelled out instead of being built with UID, so a wrong word order in UID
// itself shows up. Big-endian means that the word 0x22888DDB is stored as 22 88 8D DB.
TEST(Vst3InterfaceLayout, InterfaceIdsAreTheWordsBigEndianByteForByte)
{
    const IidCase cases[] = {
        {"FUnknown", FUnknown::iid, {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}},
        {"IPluginBase", IPluginBase::iid,
         {0x22, 0x88, 0x8D, 0xDB, 0x15, 0x6E, 0x45, 0xAE, 0x83, 0x58, 0xB3, 0x48, 0x08, 0x19, 0x06, 0x25}},
        {"IComponent", IComponent::iid,
         {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01, 0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02}},
        {"IAudioProcessor", IAudioProcessor::iid,
         {0x42, 0x04, 0x3F, 0x99, 0xB7, 0xDA, 0x45, 0x3C, 0xA5, 0x69, 0xE7, 0x9D, 0x9A, 0xAE, 0xC3, 0x3D}},
        {"IEditController", IEditController::iid,
         {0xDC, 0xD7, 0xBB, 0xE3, 0x77, 0x42, 0x44, 0x8D, 0xA8, 0x74, 0xAA, 0xCC, 0x97, 0x9C, 0x75, 0x9E}},
        {"IPlugView", IPlugView::iid,
         {0x5B, 0xC3, 0x25, 0x07, 0xD0, 0x60, 0x49, 0xEA, 0xA6, 0x15, 0x1B, 0x52, 0x2B, 0x75, 0x5B, 0x29}},
        {"IPluginFactory2", IPluginFactory2::iid,
         {0x00, 0x07, 0xB6, 0x50, 0xF2, 0x4B, 0x4C, 0x0B, 0xA4, 0x64, 0xED, 0xB9, 0xF0, 0x0B, 0x2A, 0xBB}},
        {"IAudioPresentationLatency", IAudioPresentationLatency::iid,
         {0x30, 0x9E, 0xCE, 0x78, 0xEB, 0x7D, 0x4F, 0xAE, 0x8B, 0x22, 0x25, 0xD9, 0x09, 0xFD, 0x08, 0xB6}},
    };
    for (const IidCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Copying into uint8_t makes the comparison independent of the sign of char: where char is
        // signed, 0xC0 reads as -64 and converts back to 192.
        EXPECT_EQ(std::vector<uint8_t>(c.iid, c.iid + 16), c.bytes);
    }
    // This one goes through UID and iidEqual, the way code that uses the interfaces compares IDs;
    // the next line makes sure that iidEqual can also say no.
    EXPECT_TRUE(iidEqual(IUnitInfo::iid, UID(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1).bytes));
    EXPECT_FALSE(iidEqual(IUnitInfo::iid, IUnitHandler::iid));
}

// Slots count from 0 and include the inherited methods.
struct SlotCase {
    const char* name;
    long slot;
    long expected;
};

// A binary host calls by position in the virtual table, so adding, removing or reordering a
// virtual method, or declaring a virtual destructor, breaks it without any compile error. FUnknown
// takes slots 0 to 2, so an interface derived directly from it starts at 3; IPluginBase adds 3 and
// 4, which puts the first method of IComponent at 5.
TEST(Vst3InterfaceLayout, MethodsStandInThePublishedSlots)
{
    // Methods late in an interface are useful probes, because a slot gained or lost anywhere
    // before them moves their number.
    const SlotCase cases[] = {
        {"queryInterface", slotOf(&FUnknown::queryInterface), 0},
        {"release", slotOf(&FUnknown::release), 2},
        {"terminate", slotOf(&IPluginBase::terminate), 4},
        {"getControllerClassId", slotOf(&IComponent::getControllerClassId), 5},
        {"IComponent::setActive", slotOf(&IComponent::setActive), 11},
        {"IComponent::getState", slotOf(&IComponent::getState), 13},
        {"setBusArrangements", slotOf(&IAudioProcessor::setBusArrangements), 3},
        {"process", slotOf(&IAudioProcessor::process), 9},
        {"getTailSamples", slotOf(&IAudioProcessor::getTailSamples), 10},
        {"setComponentState", slotOf(&IEditController::setComponentState), 5},
        {"getParameterInfo", slotOf(&IEditController::getParameterInfo), 9},
        {"createView", slotOf(&IEditController::createView), 17},
        {"openAboutBox", slotOf(&IEditController2::openAboutBox), 5},
        {"getMidiControllerAssignment", slotOf(&IMidiMapping::getMidiControllerAssignment), 3},
        {"getSelectedUnit", slotOf(&IUnitInfo::getSelectedUnit), 11},
        {"setUnitProgramData", slotOf(&IUnitInfo::setUnitProgramData), 14},
        {"notifyUnitSelection", slotOf(&IUnitHandler::notifyUnitSelection), 3},
        {"restartComponent", slotOf(&IComponentHandler::restartComponent), 6},
        {"getName", slotOf(&IHostApplication::getName), 3},
        {"tell", slotOf(&IBStream::tell), 6},
        {"createInstance", slotOf(&IPluginFactory::createInstance), 6},
        {"getClassInfo2", slotOf(&IPluginFactory2::getClassInfo2), 7},
        {"attached", slotOf(&IPlugView::attached), 4},
        {"checkSizeConstraint", slotOf(&IPlugView::checkSizeConstraint), 14},
        {"resizeView", slotOf(&IPlugFrame::resizeView), 3},
        {"getEvent", slotOf(&IEventList::getEvent), 4},
        {"addPoint", slotOf(&IParamValueQueue::addPoint), 6},
        {"addParameterData", slotOf(&IParameterChanges::addParameterData), 5},
        {"setAudioPresentationLatencySamples", slotOf(&IAudioPresentationLatency::setAudioPresentationLatencySamples),
         3},
    };
    // EXPECT instead of ASSERT reports every shifted method in one run, and the name tells which
    // one it is.
    for (const SlotCase& c : cases)
        EXPECT_EQ(c.slot, c.expected) << c.name;
}

// Host and plug-in are compiled separately and share these records by address, so padding counts
// as much as the fields. ProcessSetup holds three 4-byte integers, 12 bytes, then 4 bytes of
// padding to align the double, and 8 for the double: 24.
TEST(Vst3InterfaceLayout, RecordsHaveThePublishedSizes)
{
    // Each entry stores the actual size minus the published one, so 0 means a match. The
    // subtraction is unsigned: a record that is too small wraps to a huge number and still fails.
    // The published size stands in the label, so a failure shows it.
    const std::pair<const char*, size_t> cases[][1] = {
        {{"PFactoryInfo 452", sizeof(PFactoryInfo) - 452}}, {{"PClassInfo2 440", sizeof(PClassInfo2) - 440}},
        {{"ParameterInfo 792", sizeof(ParameterInfo) - 792}}, {{"UnitInfo 268", sizeof(UnitInfo) - 268}},
        {{"BusInfo 276", sizeof(BusInfo) - 276}},           {{"ProcessContext 112", sizeof(ProcessContext) - 112}},
        {{"ProcessData 80", sizeof(ProcessData) - 80}},     {{"Event 48", sizeof(Event) - 48}},
        {{"ProcessSetup 24", sizeof(ProcessSetup) - 24}},   {{"ViewRect 16", sizeof(ViewRect) - 16}},
    };
    // Each row is an array of one pair, hence the index 0.
    for (const auto& c : cases)
        EXPECT_EQ(c[0].second, 0u) << c[0].first;
    // 128 UTF-16 units of 2 bytes each.
    EXPECT_EQ(sizeof(String128), 256u);
}

} // namespace

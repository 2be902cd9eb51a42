// Data sources (1-based IDs) of the selector blocks of the device-control
// record, and the fixed input list of the three-source interface.
#include "drivers/common/commons/JvAudioPluginClassCommons.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/commons/CommonsLog.h"

#include <cstring>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace {

constexpr unsigned kMaxDataSources = 8;
// The three-source interface's fixed input list: analog, analog with digital
// sync, S/PDIF.
constexpr unsigned kThreeSourceCount = 3;

bool isThreeSource(const JvAudioPluginClassCommons& device)
{
    return device.isDevice(kMonitorMatrixMakerVendorID, kThreeSourceProductID);
}

// The output of the device that chooses it by interface (layout L3): its
// output group's selector holds the number of the interface the output runs
// on, not a one-hot bit, and the kernel takes data source n for interface n
// (endpoint n - 1). Decision: the commons write the ID itself there and read
// the number back as the ID. For L3's two sources both forms are the same
// bytes (1 and 2); read as a bit, an output the kernel runs on another
// interface (5, chosen by another client) was answered as source 1, which
// is not in force; it is answered as 5 now (named "Output (Core Audio)").
// Test: drivers/common/commons/tests/CommonsOnTheRigTest.cpp
// AnOutputChosenByInterfaceIsReadAsItsNumber.
bool choosesOutputByInterface(const JvAudioPluginClassCommons& device)
{
    return controlLayoutOf(device.mDeviceInfo.idVendor, device.mDeviceInfo.idProduct) == ControlLayout::L3;
}

// 1-based position of the lowest set bit, 1 when none is set.
unsigned lowestSetBit(uint8_t selector)
{
    for (unsigned bit = 0; bit < 8; ++bit)
        if (selector & (1u << bit))
            return bit + 1;
    return 1;
}

void setName(QvString& name, const char (&text)[64])
{
    char copy[65];
    std::memcpy(copy, text, 64);
    copy[64] = 0;
    name = copy;
}

void logDataSource(const char* what, int a, int b)
{
    COMMONS_WARNING("%s%s %d %d\n", commons::kLogPrefix, what, a, b);
}

} // namespace

unsigned JvAudioPluginClassCommons::getNumDataSources(bool isInput) const
{
    if (!m_pDriverSM) {
        COMMONS_TRACE("m_pDriverSM is NULL");
        return 1;
    }
    const XsDeviceControls& controls = m_pDriverSM->mControls;
    if (!isInput) {
        COMMONS_TRACE("for output");
        const unsigned count = controls.cOut.endpointCount();
        if (count == 0)
            COMMONS_TRACE("return dummy");
        return count == 0 ? 1 : count;
    }
    COMMONS_TRACE("for input");
    if (hasNoInputs())
        return 0;
    if (isThreeSource(*this))
        return kThreeSourceCount;
    const unsigned count = controls.cIn.endpointCount();
    if (count == 0)
        COMMONS_TRACE("return dummy");
    return count == 0 ? 1 : count;
}

unsigned JvAudioPluginClassCommons::getDataSourceID(bool isInput) const
{
    if (!m_pDriverSM)
        return 1;
    const XsDeviceControls& controls = m_pDriverSM->mControls;
    if (isInput && isThreeSource(*this)) {
        if (controls.cIn.iSelector == 2)
            return 3;
        return controls.cSync.iCurrent == 2 ? 2 : 1;
    }
    const XsControlGroup& group = isInput ? controls.cIn : controls.cOut;
    if (!isInput && group.iCount > 0 && choosesOutputByInterface(*this) && group.iSelector != 0)
        return group.iSelector;
    return group.iCount > 0 ? lowestSetBit(group.iSelector) : 1;
}

void JvAudioPluginClassCommons::getDataSourcesName(bool isInput, unsigned id, QvString& name) const
{
    const int index = int(id) - 1;
    if (!m_pDriverSM) {
        name = "N/A";
        return;
    }
    const XsDeviceControls& controls = m_pDriverSM->mControls;
    if (isInput && isThreeSource(*this)) {
        static constexpr const char* kNames[] = {"Analog", "Analog - Sync Digital", "SPDIF (RCA)"};
        name = index >= 0 && index < 3 ? kNames[index] : "Input";
        return;
    }
    const XsControlGroup& group = isInput ? controls.cIn : controls.cOut;
    if (index >= 0 && unsigned(index) < group.endpointCount()) {
        setName(name, group.cEndpoints[index].szName);
        return;
    }
    name = isInput ? "Input" : "Output";
    name += " (Core Audio)";
}

OSStatus JvAudioPluginClassCommons::setDataSource(bool isInput, unsigned id)
{
    QvString signature;
    signature.printf("OSStatus %s::setDataSource(bool, UInt32)", commons::kDeviceClassName);
    logDataSource(signature, int(isInput), int(id));
    if (!m_pDriverSM)
        return kIOReturnNoDevice;
    XsDeviceControls& controls = m_pDriverSM->mControls;
    bool ok;
    if (!isInput) {
        const unsigned count = controls.cOut.endpointCount();
        // A device without an output group has its one source (the
        // kernel's block shows no group; the name this side gave it at
        // open goes with the kernel's next record).
        if (count == 0 && id == 1)
            return 0;
        if (count < id || id == 0) {
            logDataSource("AUDIO_PLUGIN_CLASS::setDataSource (nogo) OUT iCount/iDS", int(count), int(id));
            return kIOReturnBadArgument;
        }
        const uint8_t choice = choosesOutputByInterface(*this) ? uint8_t(id) : uint8_t(1u << (id - 1));
        ok = changeControls(Req_UpdateDataSourceSelector, [&](XsDeviceControls& c) { c.cOut.iSelector = choice; });
        logDataSource("AUDIO_PLUGIN_CLASS::setDataSource (ok) OUT iCount/iDS", int(count), int(id));
    } else if (isThreeSource(*this)) {
        // Its list is fixed at three (getNumDataSources): an ID outside it is
        // refused as every other device refuses one outside its list (it
        // switched the interface to analog).
        if (id == 0 || id > kThreeSourceCount)
            return kIOReturnBadArgument;
        const uint8_t input = id == 3 ? 2 : 1;
        const uint8_t sync = id == 2 || id == 3 ? 2 : 1;
        ok = changeControls(Req_UpdateDataSourceSelector, [&](XsDeviceControls& c) {
            c.cIn.iSelector = input;
            c.cSync.iCurrent = sync;
        });
        if (ok)
            usbConfigureDevice();
    } else {
        if (controls.cIn.endpointCount() == 0 && id == 1)
            return 0; // the one source, as for the output
        if (controls.cIn.endpointCount() < id || id == 0 || id > kMaxDataSources)
            return kIOReturnBadArgument;
        ok = changeControls(Req_UpdateDataSourceSelector,
                            [&](XsDeviceControls& c) { c.cIn.iSelector = uint8_t(1u << (id - 1)); });
    }
    return ok ? 0 : kIOReturnError;
}

TALVO_DRIVER_END

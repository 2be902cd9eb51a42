/*
 * Writes audio formats into an already scanned configuration for devices picked by identity or
 * feature record, as though the device had described them itself. buildDummyDescriptor chooses one
 * row by testing the device in a fixed order; the row looks up interfaces and alternates, marks
 * them as audio streaming where it needs to, and fills their format parts. The changes are made in
 * place on the configuration's own objects, so nothing is returned. Interfaces or alternates that
 * a lookup does not find are skipped, and what was written before them remains.
 */
#include "drivers/kernel/usb/SynthesisedDescriptors.h"
#include "drivers/tools/StepLog.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "drivers/kernel/usb/QvConfigurationDescriptor.h"
#include "platform/iokit/kernel/IOLib.h"

#include <initializer_list>

TALVO_KERNEL_BEGIN

namespace {

// The fixed Type I format descriptor some devices get as if they had sent it:
// 2 channels, 3-byte subframes, 24 bits, 44100 and 48000 Hz.
constexpr uint8_t kTemplateFormat[14] = {14, 0x24, 2, 1, 2, 3, 24, 2, 0x44, 0xAC, 0x00, 0x80, 0xBB, 0x00};

using Rates = std::initializer_list<uint32_t>;
constexpr Rates kBaseRates = {44100, 48000};
constexpr Rates kHighRates = {44100, 48000, 88200, 96000};
constexpr Rates kAllRates = {44100, 48000, 88200, 96000, 176400, 192000};

// Row 1's alternates 1-7: channels, bits, then the second format's.
struct VarnakAlternate {
    int channels, bits, channels2, bits2;
};
constexpr VarnakAlternate kVarnakAlternates[] = {
    {0, 16, -1, -1}, {2, 16, -1, -1}, {2, 24, -1, -1}, {4, 16, -1, -1},
    {4, 24, 6, 16},  {8, 16, -1, -1}, {6, 24, -1, -1},
};
// A mask for genAddSRBitmap, not an index: bit 2 has the value 4.
constexpr int kRate48000Bit = 4;

void mark(QvInterfaceDescriptor* interface)
{
    interface->makeAudioStreaming();
}

// Runs `each` on the interfaces with these numbers, in order. An interface
// the configuration lacks is skipped; where a row stops at a missing
// interface, that interface is the row's last, so skipping it is stopping.
template <class Each> void eachInterface(QvConfigurationDescriptor* c, std::initializer_list<int> numbers, Each each)
{
    // A return inside `each` ends the work on that interface only; the loop goes on to the next
    // number.
    for (int number : numbers)
        if (QvInterfaceDescriptor* interface = c->getInterface(uint8_t(number)))
            each(interface, number);
}

// Clears alternate `number`; false when the interface has no such alternate.
[[nodiscard]] bool clearAlternate(QvInterfaceDescriptor* interface, int number)
{
    QvInterfaceDescriptor* alternate = interface->getAlternateSetting(uint16_t(number));
    // The interface's own object counts as not found, since clearing it would hit the alternate-0
    // object that owns the others.
    if (!alternate || alternate == interface)
        return false;
    alternate->clear();
    return true;
}

// Writes a format into part 0 of the alternate, or into a new part.
void writeFormat(QvInterfaceDescriptor* alternate, bool secondPart, int channels, int bits, Rates rates,
                 Rates moreRates = {})
{
    // Part 0 is reused and overwritten, while secondPart asks for an additional one, so a
    // two-format alternate needs the part 0 call first. When no part is available nothing is
    // written.
    QvInterfaceDescriptorSpecificAS* part = secondPart ? alternate->createAS() : alternate->getOrCreateAS(0);
    if (!part)
        return;
    // genInit comes before the rates because it zeroes the part and resets its length and count.
    part->genInit(uint8_t(channels), uint8_t(bits));
    for (uint32_t rate : rates)
        part->genAddSR(rate);
    for (uint32_t rate : moreRates)
        part->genAddSR(rate);
}

// Reads the fixed format descriptor into part 0 of the alternate.
void readTemplate(QvInterfaceDescriptor* alternate)
{
    QvInterfaceDescriptorSpecificAS* part = alternate ? alternate->getOrCreateAS(0) : nullptr;
    if (!part)
        return;
    uint8_t bytes[sizeof kTemplateFormat];
    // The template is constant, so the buffer works on a local copy. scan copies the 14 bytes into
    // the part, which therefore does not depend on this array after the return.
    for (size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = kTemplateFormat[i];
    USBByteBuffer buffer(bytes, sizeof bytes);
    logIfFailed(part->scan(buffer), "scan");
}

void templateInto(QvConfigurationDescriptor* c, int interfaceNumber, std::initializer_list<int> alternates)
{
    QvInterfaceDescriptor* interface = c->getInterface(uint8_t(interfaceNumber));
    if (!interface)
        return;
    for (int number : alternates)
        if (QvInterfaceDescriptor* alternate = interface->getAlternateSetting(uint16_t(number)))
            readTemplate(alternate);
}

// One side of the record path.
void recordSide(QvConfigurationDescriptor* c, const APIStreamingInfo& format, uint8_t bits, int number,
                int alternateNumber, bool output, bool highSpeed)
{
    QvIOTrace t(nullptr, 0);
    QvInterfaceDescriptor* interface = c->getInterface(uint8_t(number));
    if (!interface)
        return;
    if (highSpeed && output)
        IOLog("buildDummyDescriptor Out %d/%p\n", number, static_cast<void*>(interface));
    mark(interface);
    // With alternate 2 or higher in use, alternate 1 is cleared first. When the record names
    // alternate 1 itself, it is kept and only its part 0 is rewritten.
    if (alternateNumber >= 2) {
        t.trace("..clearing 1/1");
        logIfFailed(clearAlternate(interface, 1), "clearAlternate");
    }
    QvInterfaceDescriptor* alternate = interface->getAlternateSetting(uint16_t(alternateNumber));
    if (highSpeed && output)
        IOLog("buildDummyDescriptor OutAlt %d/%p\n", alternateNumber, static_cast<void*>(alternate));
    if (!alternate)
        return;
    QvInterfaceDescriptorSpecificAS* part = alternate->getOrCreateAS(0);
    if (!part)
        return;
    // The resolution is the caller's `bits`, not format.bBitResolution: a 16-bit output beside a
    // 24-bit input is written as 24 bits in 3-byte subframes.
    part->genInit(format.bNrChannels, bits);
    // Keeps the index below kAPIMaxRates even when the record's numRates is larger.
    uint8_t count = format.numRates < kAPIMaxRates ? format.numRates : uint8_t(kAPIMaxRates);
    if (highSpeed)
        IOLog("USB: %s %d\n", output ? "Out frequencies:" : "In frequencies:", count);
    for (uint8_t i = 0; i < count; ++i) {
        if (highSpeed)
            t.trace("Found frequency", int(format.rates[i]));
        part->genAddSR(format.rates[i]);
    }
}

void recordPath(QvConfigurationDescriptor* c, const APISpecificFeatures& r, bool highSpeed)
{
    IOLog("buildDummyDescriptor Out %d/%d(%d), In %d/%d(%d)\n", r.outputInterface, r.outputAlternate,
          r.highSpeedOutput.bNrChannels, r.inputInterface, r.inputAlternate, r.highSpeedInput.bNrChannels);
    // With one of these features the record supplies the formats of both sides. Other records
    // supply only the input interface and alternate numbers, and the format written there is
    // fixed.
    if (r.hasFeature(kSpecFeatureBulk) || r.hasFeature(kSpecFeatureBulkInIsocOut) ||
        r.hasFeature(kSpecFeatureKRN192)) {
        const APIStreamingInfo& in = highSpeed ? r.highSpeedInput : r.fullSpeedInput;
        const APIStreamingInfo& out = highSpeed ? r.highSpeedOutput : r.fullSpeedOutput;
        // Both sides take the input format's resolution.
        recordSide(c, out, in.bBitResolution, r.outputInterface, r.outputAlternate, true, highSpeed);
        recordSide(c, in, in.bBitResolution, r.inputInterface, r.inputAlternate, false, highSpeed);
        return;
    }
    QvInterfaceDescriptor* interface = c->getInterface(r.inputInterface);
    if (!interface)
        return;
    mark(interface);
    QvInterfaceDescriptor* alternate = interface->getAlternateSetting(r.inputAlternate);
    if (!alternate)
        return;
    mark(alternate);
    // High speed gives 44100, 48000, 88200 and 96000 Hz; otherwise the empty second list leaves
    // the first two.
    writeFormat(alternate, false, 2, 24, kBaseRates, highSpeed ? Rates{88200, 96000} : Rates{});
}

void varnakRow(QvConfigurationDescriptor* c)
{
    QvIOTrace t(nullptr, 0);
    eachInterface(c, {0, 1}, [&t](QvInterfaceDescriptor* interface, int number) {
        t.trace(number == 0 ? "make audio streaming interface #0" : "make audio streaming interface #1");
        mark(interface);
        int alternate = 1;
        // Table position sets the alternate number: the fifth entry becomes alternate 5, with 4
        // channels at 24 bits in part 0 and 6 channels at 16 bits in part 1. The counter restarts
        // at 1 for each interface.
        for (const VarnakAlternate& a : kVarnakAlternates) {
            bool second = a.channels2 >= 0;
            addSingleAlternate(interface, alternate++, a.channels, a.bits, kRate48000Bit, a.channels2, a.bits2,
                               second ? kRate48000Bit : -1);
        }
    });
}

void krn30Row(QvConfigurationDescriptor* c)
{
    // A single bit per entry gives each alternate one rate: alternate 3 gets bit 1, 44100 Hz, and
    // alternate 8 gets bit 6, 192000 Hz.
    static constexpr int kRateBits[] = {2, 4, 8, 16, 32, 64};
    eachInterface(c, {2, 1}, [](QvInterfaceDescriptor* interface, int number) {
        IOLog(number == 2 ? "..found in interface %d\n" : "..found out interface %d\n", number);
        mark(interface);
        int alternate = 3;
        for (int rateBits : kRateBits)
            addSingleAlternate(interface, alternate++, 2, 32, rateBits);
    });
}

// Rows 3 and 4: interfaces 1 and 2, alternate 1 cleared, alternate 2 marked
// and given its formats by `formats`; interface 2 missing ends the row.
template <class Formats> void fixedInterfacesRow(QvConfigurationDescriptor* c, Formats formats)
{
    QvIOTrace t(nullptr, 0);
    eachInterface(c, {1, 2}, [&](QvInterfaceDescriptor* interface, int number) {
        t.trace(number == 1 ? "..found interface 1" : "..found interface 2");
        t.trace(number == 1 ? "..clearing 1/1" : "..clearing 2/1");
        // A missing alternate 1 does not stop the row: alternate 2 is processed either way, and
        // the result only decides whether interface 2 logs a message.
        if (!clearAlternate(interface, 1) && number == 2)
            IOLog("interface 2/1 not found");
        QvInterfaceDescriptor* alternate = interface->getAlternateSetting(2);
        if (!alternate)
            return;
        t.trace(number == 1 ? "..found alternate 1/2" : "..found alternate 2/2");
        mark(alternate);
        formats(alternate, number);
    });
}

void highSpeedKarnRow(QvConfigurationDescriptor* c, bool otherFirm)
{
    QvIOTrace t(nullptr, 0);
    // Interface 2 only has its alternate 1 cleared and may be missing; the format goes to
    // interface 1 alone.
    if (QvInterfaceDescriptor* second = c->getInterface(2)) {
        t.trace("..clearing 2/1");
        logIfFailed(clearAlternate(second, 1), "clearAlternate");
    }
    QvInterfaceDescriptor* interface = c->getInterface(1);
    if (!interface)
        return;
    t.trace("..found interface 1");
    t.trace("..clearing 1/1");
    logIfFailed(clearAlternate(interface, 1), "clearAlternate");
    mark(interface);
    QvInterfaceDescriptor* alternate = interface->getAlternateSetting(2);
    if (!alternate)
        return;
    t.trace("..found alternate 1/2");
    mark(alternate);
    QvInterfaceDescriptorSpecificAS* part = alternate->getOrCreateAS(0);
    if (!part)
        return;
    // The otherFirm device starts at 32000 Hz and ends with 7 rates on 4 channels, a length of 8 +
    // 7 × 3 = 29 bytes. The others get 6 rates on 2 channels, 26 bytes.
    part->genInit(otherFirm ? 4 : 2, 24);
    if (otherFirm)
        part->genAddSR(32000);
    IOLog("Setting Frequencies..\n");
    for (uint32_t rate : kAllRates)
        part->genAddSR(rate);
}

// Rows 9 and 10: interfaces 1 and 2 marked, formats on their alternates.
template <class Formats> void twoInterfaceRow(QvConfigurationDescriptor* c, Formats formats)
{
    eachInterface(c, {1, 2}, [&formats](QvInterfaceDescriptor* interface, int) {
        mark(interface);
        formats(interface);
    });
}

bool matches(const DeviceIdentity& identity, const VIDPID& device)
{
    return identity.matches(device.idVendor(), device.idProduct(), device.bcdDevice());
}

// Rows 4 to 10, for devices without a valid feature record.
void tableRows(const VIDPID& device, QvConfigurationDescriptor* c, bool highSpeed)
{
    const bool karn = device.isDevice(kVantrelVendorID, kKarnProductID);
    // The tests form one chain, so a device takes the first row that fits. Revision 0x0200 is
    // written at both speeds, with 6 rates at high speed and 2 otherwise, while revision 0x0100
    // falls to the next branch and is written at high speed only.
    if (karn && device.bcdDevice() == 0x0200) {
        fixedInterfacesRow(c, [highSpeed](QvInterfaceDescriptor* alternate, int) {
            writeFormat(alternate, false, 2, 24, kBaseRates,
                        highSpeed ? Rates{88200, 96000, 176400, 192000} : Rates{});
        });
    } else if ((karn && device.bcdDevice() == 0x0100) || device.isDevice(kVantrelVendorID, kKarnSecondProductID) ||
               matches(kHighSpeedQuadFormatDevice, device)) {
        if (highSpeed)
            highSpeedKarnRow(c, matches(kHighSpeedQuadFormatDevice, device));
    } else if (matches(kTemplateOnInterface1Device, device)) {
        // Interface 0 is only a condition: without it interface 1 is left alone too.
        if (c->getInterface(0) && c->getInterface(1))
            templateInto(c, 1, {1});
    } else if (matches(kTemplateOnManyDevice, device)) {
        // Interface 1 is tested for presence but not changed; the template goes to interfaces 2 to
        // 5, each skipped on its own if absent.
        if (c->getInterface(1)) {
            templateInto(c, 2, {3, 2});
            templateInto(c, 3, {6, 3, 2});
            templateInto(c, 4, {3, 2});
            templateInto(c, 5, {3, 2});
        }
    } else if (matches(kTemplateOnInterface0Device, device)) {
        if (QvInterfaceDescriptor* interface = c->getInterface(0)) {
            mark(interface);
            logIfFailed(clearAlternate(interface, 1), "clearAlternate");
            if (QvInterfaceDescriptor* alternate = interface->getAlternateSetting(2)) {
                mark(alternate);
                readTemplate(alternate);
            }
        }
    } else if (matches(kHighSpeed32BitFormatDevice, device)) {
        if (highSpeed)
            twoInterfaceRow(c, [](QvInterfaceDescriptor* interface) {
                if (QvInterfaceDescriptor* alternate = interface->getAlternateSetting(1))
                    writeFormat(alternate, false, 2, 32, kAllRates);
            });
    } else if (matches(kTwoDepthFormatDevice, device)) {
        // Bit depth goes by alternate, 16 bits on 1 and 24 bits on 2, with the same four rates at
        // either speed. One missing alternate does not prevent the other.
        twoInterfaceRow(c, [](QvInterfaceDescriptor* interface) {
            if (QvInterfaceDescriptor* alternate = interface->getAlternateSetting(1))
                writeFormat(alternate, false, 2, 16, kHighRates);
            if (QvInterfaceDescriptor* alternate = interface->getAlternateSetting(2))
                writeFormat(alternate, false, 2, 24, kHighRates);
        });
    }
}

} // namespace

// Marks one alternate and writes one or two formats from rate bitmaps, part 0 before part 1. A
// missing alternate ends the call with nothing written.
void addSingleAlternate(QvInterfaceDescriptor* interface, int alternateNumber, int channels, int bits, int rateBits,
                        int channels2, int bits2, int rateBits2)
{
    QvIOTrace(nullptr, 0).trace("getAlternateSetting", alternateNumber);
    QvInterfaceDescriptor* alternate = interface->getAlternateSetting(uint16_t(alternateNumber));
    if (!alternate)
        return;
    mark(alternate);
    if (QvInterfaceDescriptorSpecificAS* part = alternate->getOrCreateAS(0)) {
        part->genInit(uint8_t(channels), uint8_t(bits));
        part->genAddSRBitmap(unsigned(rateBits));
    }
    // One -1 among the three is enough to leave the second format out. The test has to precede the
    // casts below, which would turn -1 into 255 channels or bits.
    if (channels2 == -1 || bits2 == -1 || rateBits2 == -1)
        return;
    if (QvInterfaceDescriptorSpecificAS* part = alternate->getOrCreateAS(1)) {
        part->genInit(uint8_t(channels2), uint8_t(bits2));
        part->genAddSRBitmap(unsigned(rateBits2));
    }
}

namespace USB {

bool isInDummyDescriptorList(const VIDPID& device)
{
    // Tests the device alone, without the bus speed. True does not promise that a format gets
    // written, since some rows act only at high speed.
    return device.isVarnakFarlink() || device.isDevice(kVantrelVendorID, kKarnProductID) ||
           device.isDevice(kVantrelVendorID, kKarnSecondProductID) || matches(kHighSpeedQuadFormatDevice, device) ||
           matches(kTemplateOnInterface1Device, device) || matches(kTemplateOnInterface0Device, device) ||
           matches(kHighSpeed32BitFormatDevice, device) || matches(kTwoDepthFormatDevice, device);
}

void buildDummyDescriptor(const VIDPID& device, QvSimpleArray& configurations, bool highSpeed,
                          DeviceSpecificData& specific)
{
    // The caps come before the device is looked at, so they apply below high speed even when there
    // is no configuration or no row: 6 inputs become 2, while 1 stays 1.
    if (!highSpeed) {
        if (specific.mReadNumInputs > 2)
            specific.mReadNumInputs = 2;
        if (specific.mReadNumOutputs > 2)
            specific.mReadNumOutputs = 2;
    }
    // Only the configuration at position 0 is changed. The cast is unchecked, so the array must
    // hold QvConfigurationDescriptor objects.
    auto* c = static_cast<QvConfigurationDescriptor*>(configurations.atPos(0));
    if (!c)
        return;
    // The order matters: this test and the next two precede the feature record, so a device that
    // fits one of them gets its fixed row even when it also has valid features.
    if (device.isVarnakFarlink()) {
        varnakRow(c);
        return;
    }
    if (device.isDevice(kVantrelVendorID, kVantrelHostedProductID)) {
        fixedInterfacesRow(c, [highSpeed](QvInterfaceDescriptor* alternate, int number) {
            if (!highSpeed) {
                writeFormat(alternate, false, 2, 24, kBaseRates);
            } else if (number == 1) {
                // At high speed interface 1 splits by rate: 6 channels up to 96000 Hz in part 0,
                // and 4 channels at 176400 and 192000 Hz in a second part. Interface 2 carries 6
                // channels at all six rates in one part.
                writeFormat(alternate, false, 6, 24, kHighRates);
                writeFormat(alternate, true, 4, 24, {176400, 192000});
            } else {
                writeFormat(alternate, false, 6, 24, kAllRates);
            }
        });
        return;
    }
    if (device.isKRN30Compatible()) {
        krn30Row(c);
        return;
    }
    if (device.hasValidFeatures()) {
        recordPath(c, *device.features(), highSpeed);
        return;
    }
    QvIOTrace(nullptr, 0).trace("READ IN/OUT", specific.mReadNumInputs, specific.mReadNumOutputs);
    tableRows(device, c, highSpeed);
}

} // namespace USB

TALVO_KERNEL_END

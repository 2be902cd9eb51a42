/*
 * Builds the property dictionaries by which IOKit matches the driver to USB devices, and the
 * behaviour records they can carry. The record functions fill a zeroed APISpecificFeatures by
 * value; the createDriverPersonality overloads all end in the pointer version, which embeds the
 * record's bytes as data in a nested dictionary. Installing registers one personality for each
 * listed product, and removal goes by the service class name.
 */
#include "drivers/kernel/driver/TalvoPersonality.h"
#include "drivers/tools/StepLog.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/SharedRecords.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "platform/iokit/kernel/IOService.h"

namespace {

APIStreamingInfo synthesizerFormat(uint8_t channels)
{
    APIStreamingInfo format{};
    format.bBitResolution = 24;
    format.bNrChannels = channels;
    // Counts the entries filled in `rates` below; the two must be changed together.
    format.numRates = 2;
    format.lowerRate = 44100; // the record's word at 4 is the default rate
    format.rates[0] = 44100;
    format.rates[1] = 48000;
    return format;
}

} // namespace

APISpecificFeatures talvoBehaviourRecord()
{
    APISpecificFeatures record{};
    record.fullSpeedInput = record.highSpeedInput = synthesizerFormat(6);
    record.fullSpeedOutput = record.highSpeedOutput = synthesizerFormat(2);
    record.inputInterface = 2;
    record.inputAlternate = 1;
    record.outputInterface = 1;
    record.outputAlternate = 1;
    record.midiInterface = 3;
    record.midiAlternate = 0;
    record.setFeature(kSpecFeatureRequestsWhileStreaming);
    record.setFeature(kSpecFeatureRateOnOutputPipes);
    record.setFeature(kSpecFeatureValid);
    return record;
}

APISpecificFeatures bulkStreamingRecord(uint8_t inputs, uint8_t outputs)
{
    APISpecificFeatures record{};
    record.fullSpeedInput = record.highSpeedInput = synthesizerFormat(inputs);
    // Only the high-speed output format is filled, so the full-speed output stays zeroed, while
    // the input has the same format at both speeds.
    record.highSpeedOutput = synthesizerFormat(outputs);
    record.inputInterface = 1;
    record.inputAlternate = 1;
    record.outputInterface = 0;
    record.outputAlternate = 1;
    record.setFeature(kSpecFeatureBulk);
    record.setFeature(kSpecFeatureValid);
    return record;
}

APISpecificFeatures thirtySeriesRecord(bool rawMidi)
{
    APISpecificFeatures record{};
    // The last argument is what differs from karnStereoRecord besides the sample width: 48000
    // here, 44100 there, with the same two rates listed.
    record.setEveryFormat(2, 32, {44100, 48000}, 48000);
    record.inputInterface = 2;
    record.inputAlternate = 1;
    record.outputInterface = 1;
    record.outputAlternate = 1;
    record.setFeature(kSpecFeatureKarn);
    record.setFeature(kSpecFeatureValid);
    if (rawMidi) {
        record.setFeature(kSpecFeatureRawMidiVendorPort);
        record.midiInterface = 3;
    }
    return record;
}

APISpecificFeatures karnStereoRecord()
{
    APISpecificFeatures record{};
    for (eSpecFeatureEnum f : {kSpecFeatureValid, kSpecFeatureKarn, kSpecFeatureKRN192})
        record.setFeature(f);
    record.outputInterface = 1;
    record.outputAlternate = 1;
    record.inputInterface = 2;
    record.inputAlternate = 1;
    record.setEveryFormat(2, 24, {44100, 48000}, 44100);
    return record;
}

APISpecificFeatures rawMidiRecord()
{
    // Starts from the stereo record, so a change to that layout also reaches this one.
    APISpecificFeatures record = karnStereoRecord();
    record.setFeature(kSpecFeatureRawMidiVendorPort);
    record.midiInterface = 3;
    return record;
}

OSDictionary* createDriverPersonality(uint16_t vendor, uint16_t product, bool withRecord)
{
    if (withRecord)
        return createDriverPersonality(vendor, product, talvoBehaviourRecord());
    // The null pointer selects the pointer overload, and the result then has no
    // kPropertyJvSpecific entry.
    return createDriverPersonality(vendor, product, nullptr);
}

OSDictionary* createDriverPersonality(uint16_t vendor, uint16_t product, const APISpecificFeatures& record)
{
    return createDriverPersonality(vendor, product, &record);
}

OSDictionary* createDriverPersonality(uint16_t vendor, uint16_t product, const APISpecificFeatures* record)
{
    OSDictionary* personality = OSDictionary::withCapacity(8);
    // Takes over the caller's reference to `value`: the dictionary retains what it stores, so the
    // creation reference is dropped here. It is dropped even if setObject fails, which is only
    // logged.
    auto put = [personality](const char* key, OSObject* value) {
        logIfFailed(personality->setObject(key, value), "setObject key");
        value->release();
    };
    put(kIOClassKey, OSString::withCString(kDriverServiceClass));
    put(kIOProviderClassKey, OSString::withCString("IOUSBDevice"));
    put("idVendor", OSNumber::withNumber(vendor, 16));
    put("idProduct", OSNumber::withNumber(product, 16));
    put(kCFBundleIdentifierKey, OSString::withCString(kDriverBundleIdentifier));
    if (record) {
        OSDictionary* specific = OSDictionary::withCapacity(2);
        OSData* data = OSData::withBytes(record, sizeof *record);
        logIfFailed(specific->setObject(kPropertyConfigurationData, data), "setObject kPropertyConfigurationData");
        data->release();
        // `specific` must not be used after this, since put gives up its reference.
        put(kPropertyJvSpecific, specific);
    }
    return personality;
}

void installTalvoPersonalities()
{
    // Referencing the class keeps it in every program that installs it.
    (void)QvKernelDeviceTalvo::gMetaClass;
    for (uint16_t product : kTalvoPersonalityProducts) {
        OSDictionary* personality = createDriverPersonality(kMorvexVendorID, product);
        platform::iokit::AddPersonality(personality);
        // Drops the reference that createDriverPersonality handed to its caller.
        personality->release();
    }
}

void removeDriverPersonalities()
{
    platform::iokit::RemovePersonalities(kDriverServiceClass);
}

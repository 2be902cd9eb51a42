#pragma once
// The driver's installed property list: one personality per synthesizer
// product, matching the USB device nub by vendor and product ID, with the
// synthesizer's device-behaviour record under "JvSpecific".
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/records/DeviceDescription.h"

#include <cstdint>

class OSDictionary;

// The synthesizer's behaviour record: its stream layout (6 channels to the
// host on interface 2 alternate 1, 2 from the host on interface 1 alternate
// 1, 24 bits, 44100 and 48000 Hz) and MIDI on interface 3.
APISpecificFeatures talvoBehaviourRecord();
// The behaviour record of a high-speed bulk-streaming device of the
// framework's family: output on interface 0, input on interface 1 (alternate
// 1 each), 24 bits at 44100 and 48000 Hz, `outputs` 0 for none.
APISpecificFeatures bulkStreamingRecord(uint8_t inputs, uint8_t outputs);
// The behaviour record of the framework's 30-series: 2 channels of 32 bits
// each way at 48000 Hz, input on interface 2, output on interface 1; with
// `rawMidi`, its MIDI is raw bytes on its MIDI interface 3 (the raw-MIDI
// transport).
APISpecificFeatures thirtySeriesRecord(bool rawMidi = false);
// The behaviour record of a stereo device of the framework's family of the
// KRN192 kind (matched by its own audio-class interfaces): 2 channels of 24
// bits each way at 44100 and 48000 Hz, input on interface 2, output on
// interface 1.
APISpecificFeatures karnStereoRecord();
// The same device whose MIDI is raw bytes on its MIDI interface 3 (the
// raw-MIDI transport).
APISpecificFeatures rawMidiRecord();

// A personality for one product of `vendor` (retained; the caller releases),
// with the behaviour record when `withRecord` is set.
[[nodiscard]] OSDictionary* createDriverPersonality(uint16_t vendor, uint16_t product, bool withRecord = true);
// The same with another device's behaviour record (null: none).
[[nodiscard]] OSDictionary* createDriverPersonality(uint16_t vendor, uint16_t product, const APISpecificFeatures& record);
[[nodiscard]] OSDictionary* createDriverPersonality(uint16_t vendor, uint16_t product, const APISpecificFeatures* record);

// The bundle identifier of the installed driver, kept in every personality.
constexpr const char kDriverBundleIdentifier[] = "com.morvex.driver.TalvoUSBDriver";
// The synthesizer products the installed driver's personalities name.
constexpr uint16_t kTalvoPersonalityProducts[] = {kTalvoZNProductID, kTalvoZN2ProductID};

// Registers (removes) the personalities of every synthesizer product.
void installTalvoPersonalities();
void removeDriverPersonalities();

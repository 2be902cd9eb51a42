#pragma once
// The rig's only window into the kernel driver, compiled as the kernel
// driver's build (the rest of the rig names no kernel type): its
// personalities, the service started on a USB device nub, and one pass of
// the service loop of a started driver that the rig steps.
#include <cstdint>

#include <cstddef>

class IOService;
class IOUSBDevice;

namespace sim::rig::kernel {

// Service threads created from now on are stepped by the caller (true) or
// run as real threads (false).
void SetManualServiceThreads(bool manual);
// Registers the personalities of every synthesizer product (removes every
// personality of the driver).
void InstallPersonalities();
void RemovePersonalities();
// Registers a personality for one vendor and product (no behaviour record).
void AddPersonality(uint16_t vendor, uint16_t product);
// The same with the behaviour record the driver reads for the device, as
// its bytes (the record's type is the kernel build's own here).
void AddPersonality(uint16_t vendor, uint16_t product, const void* record, size_t size);
// The same with the behaviour record of a bulk-streaming device of the
// framework's family and its stream shape.
void AddBulkPersonality(uint16_t vendor, uint16_t product, uint8_t inputs, uint8_t outputs);
// The same for the framework's 30-series (its KRN30); with `rawMidi`, its
// MIDI runs through the raw-MIDI transport.
void AddThirtySeriesPersonality(bool rawMidi = false);
// The same with the behaviour record of a device of the framework's family
// whose MIDI runs through the raw-MIDI transport.
void AddRawMidiPersonality(uint16_t vendor, uint16_t product);
// The same with the behaviour record of a stereo device of the framework's
// family (KRN192 kind) whose input-select status byte carries its USB 1 mode.
void AddKarnStereoPersonality(uint16_t vendor, uint16_t product);
// The kernel driver's service on a device nub, or null.
IOService* ServiceOn(IOUSBDevice* nub);
// One pass of the driver's service loop when it is stepped by the caller;
// false when it has no running service thread.
bool StepService(IOService* service);

} // namespace sim::rig::kernel

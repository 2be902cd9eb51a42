#pragma once
// The sizes and rates the device link chooses: the synthesizer's rate for a
// host rate, the USB block for the host's block sizes, and the delays it
// reports, in device samples.

class CDeviceLinkSizes {
public:
    // The host rate brought into 44-88 kHz by octaves: 44100 below 46 kHz,
    // else 48000. 0 for a rate that is not positive.
    static unsigned long DeviceRateForHost(double hostRate);
    // The USB block: as the stream's master 256 frames, 128 for host blocks
    // up to 128, and with an announced IO block 256, 128 or 64 by its size;
    // otherwise the library's current size.
    static long USBBlockSize(bool master, long hostBlock, long ioBlock, long libraryBlock);
    // The delay the link adds: one host block in device samples, two USB
    // blocks and the converters' margin.
    static long InternalInitialDelay(long hostBlock, long ioBlock, double hostToDeviceRatio, long usbBlock);
    // What the host is told: two USB blocks, or with a luxury offset the
    // luxury delay in host samples.
    static long ReportedDelay(long luxuryOffset, long luxuryDelay, double deviceToHostRatio, long usbBlock);
};

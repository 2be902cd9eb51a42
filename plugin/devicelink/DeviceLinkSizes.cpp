/*
 * Stateless arithmetic: each result depends on the arguments alone.
 */
#include "plugin/devicelink/DeviceLinkSizes.h"

unsigned long CDeviceLinkSizes::DeviceRateForHost(double hostRate)
{
    // Negated so that a NaN rate also answers 0.
    if (!(hostRate > 0))
        return 0;
    double rate = hostRate;
    while (rate < 44000)
        rate *= 2;
    while (rate > 88000)
        rate /= 2;
    // 88200 halves to 44100 and stays there; 32000 doubles to 64000 and gives 48000.
    return rate < 46000 ? 44100 : 48000;
}

long CDeviceLinkSizes::USBBlockSize(bool master, long hostBlock, long ioBlock, long libraryBlock)
{
    if (!master)
        return libraryBlock;
    long block = hostBlock <= 128 ? 128 : 256;
    // An announced IO block overrides the choice made from the host block.
    if (ioBlock > 0)
        block = ioBlock >= 256 ? 256 : ioBlock >= 128 ? 128 : 64;
    return block;
}

long CDeviceLinkSizes::InternalInitialDelay(long hostBlock, long ioBlock, double hostToDeviceRatio, long usbBlock)
{
    const long block = ioBlock > 0 ? ioBlock : hostBlock;
    // Host block 512 at ratio 1 with USB blocks of 128 gives 512 + 256 + 256 = 1024.
    return long(double(block) * hostToDeviceRatio) + 2 * usbBlock + 256;
}

long CDeviceLinkSizes::ReportedDelay(long luxuryOffset, long luxuryDelay, double deviceToHostRatio, long usbBlock)
{
    if (luxuryOffset == 0)
        return 2 * usbBlock;
    return long(double(luxuryDelay) * deviceToHostRatio);
}

#pragma once
#include <cstdint>

namespace sim {

// How long the device's work takes, in 1 ms bus frames. The defaults are long
// enough that a host polls more than once for erases, writes, reads and CRCs.
struct VendorTimings {
    uint32_t restart = 100;      // from the restart request to leaving the bus
    uint32_t revision = 2;       // the boot-loader revision reply
    uint32_t blockRead = 3;      // one 32-byte block read in the boot loader
    uint32_t blockWrite = 7;     // one 32-byte block programmed
    uint32_t pairErase = 600;    // one bank pair erased
    uint32_t bankCrc = 200;      // one bank's CRC computed
    uint32_t displayRefresh = 50;
    uint32_t normalRead = 60;    // a 16-byte read in normal operation

    // One frame for everything: for tests that drive many blocks.
    static VendorTimings Fast() { return {1, 1, 1, 1, 1, 1, 1, 1}; }
};

} // namespace sim

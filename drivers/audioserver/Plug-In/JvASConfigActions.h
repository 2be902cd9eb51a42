#pragma once
// The configuration-change actions the device asks the host for and
// performs when the host calls back (PerformConfigChange). A request that
// carries a value leaves it in the device's change record.
#include <cstdint>

enum JvConfigChangeAction : uint64_t {
    kWakeUp = 0,
    kChangeSampleRate = 1,
    kChangePhysicalFormat = 2,
    kChangePhysicalFormatToo = 3,
    kChangeNewConfig = 4,
    kChangeMixerMode = 5,
    kChangeInputDataSource = 6,
    kChangeOutputDataSource = 7,
    kDigitalOutModeWait = 8,
    kChangeClockSource = 9,
    kVarnakRefresh = 10,
    kVarnakRefreshToo = 11,
};

#pragma once
// Power Manager: a program reports user activity so that the computer does
// not go to idle sleep. Here the reports are counted.
#include "platform/system/MacTypes.h"

#include <cstddef>
#include <cstdint>

enum { OverallAct = 0, UsrActivity = 1, NetActivity = 2, HDActivity = 3 };

extern "C" [[nodiscard]] OSErr UpdateSystemActivity(uint8_t activity);

namespace platform::carbon::test {
// Reports of user activity made so far in this process.
size_t UserActivityReports();
} // namespace platform::carbon::test

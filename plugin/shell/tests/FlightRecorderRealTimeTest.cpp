// The flight recorder is written from the audio thread: a record must not
// allocate. The program counts allocations through a replaced operator new.
#include "platform/system/testing/AllocationCounter.h"
#include "plugin/shell/FlightRecorder.h"

#include <gtest/gtest.h>

TEST(FlightRecorderRealTime, RecordingAllocatesNothing)
{
    const unsigned char data[64] = {1, 2, 3};
    test::CountAllocations allocations;
    for (int i = 0; i < 100000; ++i) {
        Morvex::Issues::FlightRecord(1, i, "text", 0, 0.5f);
        Morvex::Issues::FlightRecord(Morvex::Issues::kFlightRecordHostTimeInfo, i, data, 24, 1.0f);
    }
    EXPECT_EQ(allocations.count(), 0u);
}

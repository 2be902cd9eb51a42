#pragma once
// A ring of the last `capacity` values with their mean and population
// standard deviation; smooths the regression clock's slopes and offsets.
#include <cstdint>

struct JvAverageEngine {
    static constexpr int32_t kMaxCapacity = 1000;

    int32_t capacity;
    int32_t count;       // values held
    double values[4000]; // only the first `capacity` entries are used
    uint64_t total;      // values added since init

    // Capacity n (1 to 1000); holds n copies of `value`, or nothing when
    // `value` is 0.
    void init(double value, int32_t n);
    void add(double value);
    double getAverage() const;
    double getStdDeviation() const;
};

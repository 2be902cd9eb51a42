/*
 * Keeps recent values in a ring and derives their mean and deviation with vDSP over the first
 * `count` slots, where order does not matter.
 */
#include "drivers/audioserver/Clock/JvAverageEngine.h"

#include "platform/coreaudio/vDSP.h"

#include <algorithm>
#include <cmath>

void JvAverageEngine::init(double value, int32_t n)
{
    capacity = std::clamp(n, int32_t(1), kMaxCapacity);
    count = value == 0.0 ? 0 : capacity;
    vDSP_vfillD(&value, values, 1, kMaxCapacity);
    total = 0;
}

void JvAverageEngine::add(double value)
{
    // `total` keeps counting, so with capacity 50 the 51st value after init goes to slot 0.
    values[total % uint64_t(capacity)] = value;
    if (count < capacity)
        ++count;
    ++total;
}

double JvAverageEngine::getAverage() const
{
    double mean = 0.0;
    vDSP_meanvD(values, 1, &mean, vDSP_Length(count));
    return mean;
}

double JvAverageEngine::getStdDeviation() const
{
    if (count == 0)
        return 0.0;
    double squares = 0.0;
    vDSP_svesqD(values, 1, &squares, vDSP_Length(count));
    double mean = getAverage();
    double variance = squares / count - mean * mean;
    return variance > 0.0 ? std::sqrt(variance) : 0.0;
}

/*
 * Stateless helpers: an atomic exchange, a kernel limit query and a volume conversion.
 */
#include "drivers/client/device/IOHelpers.h"

#include "platform/system/ProcessTable.h"

int atomicWrite(volatile int* word, int value)
{
    int old = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    // A failed exchange loads the word's current value into old, so the retry compares with that.
    while (!__atomic_compare_exchange_n(word, &old, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
    return old;
}

int get_kern_max_proc()
{
    const int name[2] = {platform::proc::CTL_KERN, platform::proc::KERN_MAXPROC};
    int value = 0;
    size_t size = sizeof value;
    if (platform::proc::sysctl(name, 2, &value, &size, nullptr, 0) != 0)
        return 100;
    return value;
}

float volFromUInt(uint32_t value)
{
    if (value == 0xFFFFFFFFu)
        return 1.0f;
    // 0x80000000 gives 0.5.
    return float(double(value) / 4294967296.0);
}

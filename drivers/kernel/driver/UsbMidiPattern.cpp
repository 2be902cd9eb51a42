/*
 * Fills the two tables that pace MIDI output: byte budgets for 256 successive transfers, and a
 * repeating pattern of open and closed slots for bulk packets. The constructor prepares the
 * wire-rate budgets and the 44100 Hz pattern, and rebuilding a table rewinds its reader.
 */
#include "drivers/kernel/driver/UsbMidiPattern.h"

#include <cstring>

TALVO_KERNEL_BEGIN

namespace {
// 4 bytes on every eighth transfer up to 240, 3 elsewhere: 799 bytes per 256
// one-millisecond transfers, the MIDI wire rate.
uint32_t wireRateBudget(uint32_t index) { return (index % 8 == 0 && index <= 240) ? 4 : 3; }
} // namespace

USBMidiPattern::USBMidiPattern()
{
    init(false);
    initForBulk(44100);
}

void USBMidiPattern::init(bool)
{
    mBudgetIndex = 0;
    for (uint32_t i = 0; i < 256; ++i)
        mBudget[i] = wireRateBudget(i);
}

void USBMidiPattern::initDense()
{
    mBudgetIndex = 0;
    for (uint32_t& b : mBudget)
        b = 39;
}

void USBMidiPattern::initForBulk(uint32_t rate)
{
    mBulkLength = 0;
    std::memset(mBulk, 0, sizeof(mBulk));
    // Rates below 25000 Hz miss the threshold and leave the pattern empty, so nextBulkSlot then
    // answers false.
    const uint32_t q = (rate >> 2) * 1000u;
    if (q >= 6250000u) {
        const int32_t step = int32_t(q / 6250u);
        int32_t acc = 1000;
        while (mBulkLength < kBulkSlots) {
            if (acc > 0) {
                mBulk[mBulkLength++] = 1;
                acc -= step;
            } else {
                mBulk[mBulkLength++] = 0;
            }
            acc += 1000;
            // A zero accumulator closes the cycle. At 44100 Hz the step is 1764 and the pattern
            // ends after 441 slots with 250 open, so checkBulkRate1K returns 1764.
            if (acc == 0) {
                if (mBulkLength < kBulkSlots)
                    mBulk[mBulkLength++] = 0;
                break;
            }
        }
    }
    checkBulkRate1K();
}

uint32_t USBMidiPattern::checkBulkRate1K()
{
    mBulkReadIndex = 0;
    uint32_t ones = 0;
    for (uint32_t i = 0; i < mBulkLength; ++i)
        ones += mBulk[i] ? 1 : 0;
    return (mBulkLength == 0 || ones == 0) ? 0 : mBulkLength * 1000 / ones;
}

bool USBMidiPattern::nextBulkSlot()
{
    if (mBulkLength == 0)
        return false;
    if (mBulkReadIndex >= mBulkLength)
        mBulkReadIndex = 0;
    return mBulk[mBulkReadIndex++] != 0;
}

TALVO_KERNEL_END

#pragma once
// The byte budget of MIDI output: how many bytes one output transfer may
// take from each port's queue, and for bulk audio packets which MIDI byte
// slots may carry a byte.
#include "drivers/kernel/support/KernelNamespace.h"

#include <cstdint>

TALVO_KERNEL_BEGIN

class USBMidiPattern {
public:
    static constexpr uint32_t kBulkSlots = 882;

    USBMidiPattern();

    // The wire-rate table (the flag does not change it); index back to 0.
    void init(bool highSpeed);
    // 39 bytes for every transfer; index back to 0.
    void initDense();
    // Rebuilds the bulk slot pattern for a sample rate.
    void initForBulk(uint32_t rate);
    // Rewinds the bulk reader; returns the packet slots per thousand bytes.
    uint32_t checkBulkRate1K();

    // The budget of the next transfer; advances the index (wraps at 256).
    uint32_t nextBudget() { return mBudget[mBudgetIndex++]; }
    uint32_t budget(uint8_t index) const { return mBudget[index]; }
    uint8_t budgetIndex() const { return mBudgetIndex; }

    uint32_t bulkLength() const { return mBulkLength; }
    uint32_t bulkEntry(uint32_t i) const { return i < kBulkSlots ? mBulk[i] : 0; }
    // Whether the next bulk slot may carry a byte; wraps at the length.
    bool nextBulkSlot();

private:
    uint32_t mBudget[256];
    uint8_t mBudgetIndex = 0;
    uint32_t mBulk[kBulkSlots];
    uint32_t mBulkReadIndex = 0;
    uint32_t mBulkLength = 0;
};

TALVO_KERNEL_END

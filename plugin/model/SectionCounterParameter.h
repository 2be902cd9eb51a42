#pragma once
// The remote device's indicator that some section is locked: its value
// (part 0) is 1 while any source section counts as locked for any part.
#include "plugin/model/Parameter.h"

#include <array>

class CSectionCounterParameter : public CParameter {
public:
    // Listens to the source's changes.
    void addSource(CParameter* source);

    using CParameter::CatchSignal;
    // A source section changed for `part`.
    void CatchSignal(CNotificationCaster* sender, int part) override;

private:
    std::array<int, kParts> mCounts {};
    int mActive = 0;
};

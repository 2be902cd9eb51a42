#pragma once
// How the application's device object reports to the application: the
// percentage and seconds left, the two text lines, the ROM bank shown. It
// extends the device link's transfer listener, which the device object
// implements itself.
#include "plugin/devicelink/TalvoDeviceObjectProgressListener.h"

class TalvoZNDeviceObjectProgressListener : public TalvoDeviceObjectProgressListener {
public:
    // The transfer slots keep their defaults: go on, show nothing.
    bool showProgress(const char*, int, long, long) override { return true; }
    void showBankNumber(int) override {}

    virtual void DisplayProgress(double percent, double secondsLeft) = 0;
    // A null text leaves that line unchanged.
    virtual void DisplayProgressText(const char* headline, const char* details) = 0;
    virtual void DisplayROMBank(int bank) = 0;
};

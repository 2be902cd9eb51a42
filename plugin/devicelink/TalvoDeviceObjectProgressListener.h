#pragma once
// Receives the progress of the device object's long flash operations (the
// device manager application shows it). showProgress answers whether the
// operation goes on.
class TalvoDeviceObjectProgressListener {
public:
    virtual ~TalvoDeviceObjectProgressListener() = default;
    [[nodiscard]] virtual bool showProgress(const char* text, int kind, long total, long done) = 0;
    virtual void showBankNumber(int bank) = 0;
};

#pragma once
// What a message box's Help button calls.

namespace Morvex {

class HelpCallback {
public:
    virtual ~HelpCallback() = default;
    virtual void ShowHelp() = 0;
};

} // namespace Morvex

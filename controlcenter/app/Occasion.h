#pragma once
// What the application's questions are asked for: the synthesizer in use and
// the page shown. Each change of either gives a new number, so the answer to
// a question (a message sheet, the name sheet, a file dialog) can tell
// whether it still answers what was asked: an answer that comes after the
// synthesizer went, after another one booted or after an operation started
// answers nothing any more.
#include <cstdint>

class Occasion {
public:
    // The numbers when a question was asked.
    struct Mark {
        uint64_t device = 0;
        uint64_t page = 0;
    };

    Mark Now() const { return {mDevice, mPage}; }
    // The synthesizer in use went, or another comes into use; its page goes
    // with it.
    void DeviceChanged()
    {
        ++mDevice;
        ++mPage;
    }
    // Another page is shown, or an operation starts on it.
    void PageChanged() { ++mPage; }
    // What changed since `asked` ("the synthesizer in use" or "the page"),
    // or null when neither did.
    const char* Changed(const Mark& asked) const;

private:
    uint64_t mDevice = 1;
    uint64_t mPage = 1;
};

#pragma once
// A parameter whose content is one text of fixed capacity, held in its own
// buffer and offered as the single entry of its own string list.
#include "controlcenter/engine/Parameter.h"

#include <cstdint>

namespace Morvex::LogicEngine {

class StringParameter : public Parameter {
public:
    StringParameter() = default;
    ~StringParameter() override;

    using Parameter::Initialize;
    // A text parameter has no number range: refused (logged), returns 0 and
    // changes nothing.
    virtual int Initialize(int minimum, int maximum, int defaultValue, Stringlist* list, int count);
    // Copies at most capacity characters of text (always terminated); one
    // instance with value 0.
    virtual void Initialize(const char* text, unsigned long capacity);

    // Copies text (cut to the capacity) and notifies, also when it did not
    // change.
    void SetValue(int instance, const char* text, int flags) override;
    using Parameter::SetValue;
    const char* GetValueText(int instance) override;
    const char* GetValueText(int instance, int value) override;

    unsigned long GetCapacity() const { return mCapacity; }

private:
    void CopyText(const char* text);

    char* mText = nullptr;
    uint32_t mCapacity = 0;
};

} // namespace Morvex::LogicEngine

#pragma once
// A parameter whose value mirrors a condition: 1 for a part while the
// condition holds there, else 0. The value cannot be chosen, only sent again.
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"

class CConditionParameterInstance : public CParameterInstance {
public:
    using CParameterInstance::CatchSignal;
    void CatchSignal(CConditionInstance* sender, bool result) override;

    // The condition's result becomes the value (and is sent); the enabled
    // flag itself stays as it was.
    void setEnabled(bool enabled) override;
    // Sends the value again, whatever index is asked for.
    void setListIndex(int index, bool send) override;
};

class CConditionParameter : public CParameter {
public:
    [[nodiscard]] CParameterInstance* createInstance() override;
};

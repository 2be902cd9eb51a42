/*
 * Routes the condition's result, the enabled state and list choices into setValue with sending on;
 * a list choice just repeats the present value.
 */
#include "plugin/model/ConditionParameter.h"

CParameterInstance* CConditionParameter::createInstance()
{
    return new CConditionParameterInstance();
}

void CConditionParameterInstance::CatchSignal(CConditionInstance*, bool result)
{
    setValue(result ? 1 : 0, true);
}

void CConditionParameterInstance::setEnabled(bool enabled)
{
    setValue(enabled ? 1 : 0, true);
}

void CConditionParameterInstance::setListIndex(int, bool)
{
    setValue(mValue, true);
}

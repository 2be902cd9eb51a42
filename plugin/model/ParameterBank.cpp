/*
 * Enters a parameter under its name at that moment, so init must come first.
 */
#include "plugin/model/ParameterBank.h"

#include "plugin/model/Parameter.h"

void CParameterBank::addParameter(CParameter* parameter)
{
    if (!parameter)
        return;
    parameter->setGroup(this);
    mParameters[parameter->getName()] = parameter;
}

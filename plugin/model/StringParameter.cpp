/*
 * Keeps a text in each instance, passing it through the virtual convertText before storing it.
 */
#include "plugin/model/StringParameter.h"

CParameterInstance* CStringParameter::createInstance()
{
    return new CStringParameterInstance();
}

void CStringParameterInstance::setValueFromString(const std::string& text, bool)
{
    // Stored before the cast, so a listener that asks for the display text gets the new one.
    mText = convertText(text);
    CastSignal(this);
}

void CStringParameterInstance::automateValueFromString(const std::string& text)
{
    setValueFromString(text, true);
}

std::string CStringParameterInstance::getDisplayText() const
{
    return mText;
}

std::string CStringParameterInstance::getDisplayTextForValue(int) const
{
    return mText;
}

std::string CStringParameterInstance::convertText(const std::string& text)
{
    return text;
}

/*
 * Translates between a plug-in's own values and the host's signed 32-bit control integers, and
 * renders them as text. The base class keeps a control's identity, and the derived classes add the
 * conversion, the default and the wording. Text buffers must hold maxLength + 1 bytes, because the
 * terminator comes on top of maxLength.
 */
#include "platform/rtas/PluginControls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

CPluginControl::CPluginControl(OSType id, const char* name, bool automatable)
    : mID(id), mName(name ? name : ""), mAutomatable(automatable)
{
}

CPluginControl_OnOff::CPluginControl_OnOff(OSType id, const char* name, bool defaultValue, bool automatable)
    : CPluginControl(id, name, automatable), mDefault(defaultValue)
{
}

void CPluginControl_OnOff::GetValueString(char* text, int32_t maxLength, int32_t value)
{
    if (text && maxLength > 0)
        std::snprintf(text, size_t(maxLength) + 1, "%s", ConvertControlToBool(value) ? "on" : "off");
}

CPluginControl_Continuous::CPluginControl_Continuous(OSType id, const char* name, double min, double max,
                                                     double defaultValue, bool automatable)
    : CPluginControl(id, name, automatable), mMin(min), mMax(max), mDefault(defaultValue)
{
}

int32_t CPluginControl_Continuous::ConvertContinuousToControl(double x) const
{
    // An empty or reversed range, or one with a NaN bound, has no width to divide by.
    if (!(mMax > mMin))
        return INT32_MIN;
    x = std::isnan(x) ? mMin : std::clamp(x, mMin, mMax);
    // For a range of 0 to 1, 0 gives -2147483648, 1 gives 2147483647, and 0.5 gives -0.5, which
    // rounds to 0.
    const double v = std::nearbyint((x - mMin) / (mMax - mMin) * 4294967295.0 - 2147483648.0);
    return int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

double CPluginControl_Continuous::ConvertControlToContinuous(int32_t value) const
{
    return mMin + (double(value) + 2147483648.0) / 4294967295.0 * (mMax - mMin);
}

void CPluginControl_Continuous::GetValueString(char* text, int32_t maxLength, int32_t value)
{
    if (text && maxLength > 0)
        std::snprintf(text, size_t(maxLength) + 1, "%.2f", ConvertControlToContinuous(value));
}

// The step does not affect the inherited conversions. The base is virtual, so a class derived from
// this one must construct CPluginControl_Continuous itself.
CPluginControl_Linear::CPluginControl_Linear(OSType id, const char* name, double min, double max, double step,
                                             double defaultValue, bool automatable)
    : CPluginControl_Continuous(id, name, min, max, defaultValue, automatable), mStep(step)
{
}

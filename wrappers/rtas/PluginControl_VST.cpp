/*
 * Turns a control position into text: the core's own display text when the position matches the
 * core's current value, otherwise a plain percentage.
 */
#include "wrappers/rtas/PluginControl_VST.h"

#include "wrappers/rtas/PluginWrapperLite_RTAS.h"

#include <cmath>
#include <cstdio>

CPluginControl_VST::CPluginControl_VST(CPluginWrapperLite_RTAS* wrapper, OSType id, const char* name,
                                       double defaultValue)
    : CPluginControl_Continuous(id, name, 0.0, 1.0, defaultValue, true),
      CPluginControl_Linear(id, name, 0.0, 1.0, 0.01, defaultValue, true), mWrapper(wrapper), mID(id)
{
}

void CPluginControl_VST::GetValueString(char* text, int32_t maxLength, int32_t value)
{
    if (!text || maxLength < 0)
        return;
    const auto index = int32_t(mID - kCoreControlBaseID);
    const double core = mWrapper->GetParameter(index);
    const double x = ConvertControlToContinuous(value);
    // The core can only describe the value it holds now, so its text serves within half a percent
    // of it. Elsewhere the percentage is cut, not rounded: 0.258 shows 25%. The buffer needs
    // maxLength + 1 bytes.
    if (std::fabs(x - core) < 0.005) {
        char display[256] = {};
        mWrapper->GetParameterDisplay(index, display);
        display[sizeof display - 1] = '\0';
        std::snprintf(text, size_t(maxLength) + 1, "%s", display);
    } else {
        std::snprintf(text, size_t(maxLength) + 1, "%d%%", int(100.0 * x));
    }
}

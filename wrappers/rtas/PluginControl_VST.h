#pragma once
// A continuous control bound to a core parameter: its value text is the
// core's display text while the control is at the core's value.
#include "platform/rtas/PluginControls.h"

class CPluginWrapperLite_RTAS;

// The control IDs of the core's parameters: this code plus the index.
constexpr OSType kCoreControlBaseID = RtasCode("qlon");

class CPluginControl_VST : public CPluginControl_Linear {
public:
    CPluginControl_VST(CPluginWrapperLite_RTAS* wrapper, OSType id, const char* name, double defaultValue);
    void GetValueString(char* text, int32_t maxLength, int32_t value) override;

private:
    CPluginWrapperLite_RTAS* mWrapper;
    OSType mID;
};

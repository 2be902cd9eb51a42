#pragma once
// The VST 2 parameter properties of one host automation slot: float steps
// of the parameter's range, its name (or "(free)" for an empty slot) as
// label and short label, and for a per-part parameter the part as category.
#include "platform/vst2/VstRecords.h"

#include <string>

class CParameterInstance;

// instance: the slot's parameter instance, or null for an empty slot;
// automatable and name: what the automation table says of the slot.
void fillParameterProperties(const CParameterInstance* instance, bool automatable, const std::string& name,
                             VstParameterProperties* properties);

#pragma once
// The real plug-in core behind a wrapper, as the wrappers' tests reach it
// through its plug-in object: a setting found by its path through the
// maker's vendor call, and the synthesizer's parameter messages put where
// its link puts them, into the model's queue from the device. A program
// using it links the model's classes (those of the bundle are hidden).
#include "plugin/model/MidiQueue.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/shell/VSTPlugIn.h"

#include <string>
#include <vector>

namespace wrappers::test {

// The setting at a path ("Filter 1/Cutoff") of a part (0 for part 1); null
// where there is none.
inline CParameterInstance* CoreSetting(CVSTPlugIn& core, const char* path, int part = 0)
{
    std::string text = path;
    return reinterpret_cast<CParameterInstance*>(
        core.vendorSpecific(CCONST('m', 'r', 'v', 'x'), CCONST('g', 'p', 'f', 's'), text.data(), float(part)));
}

// A parameter message of the first part, as the synthesizer sends it and a
// host may too: page A carries a part's patch (number 40: the cutoff), page
// E the whole device's settings (number 60: the first soft knob's value).
enum class Page : unsigned char { A = 0x6E, E = 0x72 };
inline std::vector<unsigned char> ParameterMessage(Page page, int number, int value)
{
    return {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, static_cast<unsigned char>(page), 0x00,
            static_cast<unsigned char>(number), static_cast<unsigned char>(value), 0xF7};
}

// The message as the synthesizer's link hands it to the model (a change on
// the synthesizer's panel).
inline void FromSynthesizer(CVSTPlugIn& core, const std::vector<unsigned char>& message)
{
    core.getRemoteDevice()->fromDeviceQueue()->SendMidiEvent(message.data(), message.size(), 0, 0);
}

// A parameter of the first part turned on the synthesizer's panel (page A).
inline void PanelEdit(CVSTPlugIn& core, int number, int value)
{
    FromSynthesizer(core, ParameterMessage(Page::A, number, value));
}

} // namespace wrappers::test

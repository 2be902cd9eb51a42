/*
 * Looks the host's question up in two fixed lists and logs the answer, with a null text answered
 * as unknown before any comparison.
 */
#include "plugin/shell/PlugInCanDo.h"

#include "plugin/util/DebugLog.h"

#include <cstring>

namespace {
const char* const kYes[] = {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo", "1in1out", "1in2out",
                            "2in1out", "2in2out", "2in4out", "conformsToWindowRules"};
const char* const kNo[] = {"sendVstEvents", "sendVstMidiEvent", "offline", "plugAsChannelInsert", "plugAsSend",
                           "mixDryWet", "noRealTime", "multipass", "metapass", "midiProgramNames", "4in2out",
                           "4in4out", "4in8out", "8in4out", "8in8out", "bypass"};

// The array size is deduced from the argument, so a list can grow without a count to maintain. The
// match is exact, including case.
template <size_t N>
bool listed(const char* const (&texts)[N], const char* text)
{
    for (const char* candidate : texts) {
        if (std::strcmp(candidate, text) == 0) {
            return true;
        }
    }
    return false;
}
} // namespace

int32_t plugInCanDo(const char* text)
{
    if (text == nullptr) {
        debug("CVSTPlugIn::canDo(null): maybe\n");
        return 0;
    }
    // The yes list is searched first and would win if a text stood in both. "1in2out" gives 1,
    // "bypass" gives -1 and an unlisted text gives 0.
    int32_t answer = listed(kYes, text) ? 1 : listed(kNo, text) ? -1 : 0;
    debug("CVSTPlugIn::canDo('%s'): %s\n", text, answer == 1 ? "true" : answer == -1 ? "no" : "maybe");
    return answer;
}

#pragma once
// With the USB IO configuration 0 the synthesizer's third USB output pair is
// off: a part routed there (or a surround setting that needs it) is reset to
// the first USB pair, and the editor is told which parts were reset.
#include "plugin/shell/SetupWarnings.h"

#include <cstdint>
#include <optional>

// The few parameter operations the check needs from the remote model.
class OutputSelectorParameters {
public:
    virtual ~OutputSelectorParameters() = default;
    // The part's list index of the parameter at `path`; none when the model
    // has no such parameter.
    virtual std::optional<int32_t> listIndex(const char* path, int32_t part) = 0;
    // Sets the part's value from a display text, with notification.
    virtual void setFromText(const char* path, int32_t part, const char* text) = 0;
};

// Products 0 and 2 and product 1 have their own parameter names and limits;
// any other product is logged and left alone (false).
bool checkOutputMapping(int32_t product, int32_t part, OutputSelectorParameters& parameters,
                        SetupWarnings& warnings);

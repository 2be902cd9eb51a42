/*
 * Checks one part's output and surround selectors against the limits of its product family and
 * moves settings that need the third USB pair back to the first. The current list indexes are read
 * through the parameter interface, corrections go back through it as display text, and the atomic
 * warning fields collect what was changed.
 */
#include "plugin/shell/OutputMapping.h"

#include "plugin/util/DebugLog.h"

namespace {

const char* const kFirstUsbPair = "USB1 L+R";

// The parameters and limits of one product family. When `resetBoth`, the
// Control3 parameter is reset along with Control2.
struct OutputSelectors {
    const char* partSelect3;
    const char* partSelect2;
    int32_t partLimit;  // list indexes above this route to the third pair
    const char* surround3;
    const char* surround2;
    int32_t surroundLimit;  // list indexes at or above this need the third pair
    bool resetBoth;
};

// The two limits are compared differently but cut at the same place: a part index above 14 and a
// surround index of 15 or more both start at 15. For product 1 both start at 9.
const OutputSelectors kTalvoZN = {"Multi Part Parameter/Output Select Control3",
                                  "Multi Part Parameter/Output Select Control2",
                                  14,
                                  "Global Surround/Output Control3",
                                  "Global Surround/Output Control2",
                                  15,
                                  true};
const OutputSelectors kMirel = {"Multi Part Parameter/mr Output Select Control3",
                                "Multi Part Parameter/mr Output Select Control2",
                                8,
                                "Global Surround/mr Output Control3",
                                "Global Surround/mr Output Control2",
                                9,
                                false};

} // namespace

bool checkOutputMapping(int32_t product, int32_t part, OutputSelectorParameters& parameters, SetupWarnings& warnings)
{
    const OutputSelectors* selectors = product == 0 || product == 2 ? &kTalvoZN : product == 1 ? &kMirel : nullptr;
    if (selectors == nullptr) {
        debug("ERROR: IMPLEMENT ME\n");
        return false;
    }
    const std::optional<int32_t> routed = parameters.listIndex(selectors->partSelect3, part);
    // A missing parameter gives no index and so counts as nothing to reset. With limit 14, index
    // 14 stays and 15 is reset.
    if (routed && *routed > selectors->partLimit) {
        if (selectors->resetBoth) {
            parameters.setFromText(selectors->partSelect3, part, kFirstUsbPair);
        }
        parameters.setFromText(selectors->partSelect2, part, kFirstUsbPair);
        // The mask has 32 bits and a shift outside 0 to 31 is undefined, so other part numbers are
        // reset without being recorded. Part 3 sets bit value 8, and the OR keeps the bits of
        // parts checked earlier.
        if (part >= 0 && part < 32) {
            warnings.outputMappedParts.fetch_or(1u << part, std::memory_order_relaxed);
        }
    }
    const std::optional<int32_t> surround = parameters.listIndex(selectors->surround3, part);
    if (surround && *surround >= selectors->surroundLimit) {
        if (selectors->resetBoth) {
            parameters.setFromText(selectors->surround3, part, kFirstUsbPair);
        }
        parameters.setFromText(selectors->surround2, part, kFirstUsbPair);
        warnings.surroundNeedsThirdOutput.store(true, std::memory_order_relaxed);
    }
    // True says that the product was known, not that something was reset.
    return true;
}

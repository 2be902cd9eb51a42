/*
 * Matches a call's index and value against the known pairs and copies its argument, from the
 * pointer or the float, into the one request field that goes with the recognised call. The first
 * matching branch wins. Whatever matches none, including a call whose needed pointer is null,
 * leaves the request at VendorCall::None with its defaults.
 */
#include "plugin/shell/VendorSpecificCall.h"

#include <cmath>

VendorSpecificRequest decodeVendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    VendorSpecificRequest request;
    if (index == kWheelIndex && value == kWheelValue) {
        request.call = VendorCall::MouseWheel;
        request.wheelDistance = opt;
    } else if (index == kMaker && value == CCONST('i', 'o', 's', 'z') && ptr != nullptr) {
        request.call = VendorCall::IOBlockSize;
        request.ioBlockSize = *static_cast<const int32_t*>(ptr);
    } else if (index == kMaker && value == CCONST('g', 'p', 'f', 's') && ptr != nullptr) {
        request.call = VendorCall::ParameterInstance;
        // Only the pointer is kept, not the text, so the path must outlive the request. The part
        // is cut to an integer, 2.1 giving 2. The range test comes before the cast because
        // converting NaN or a too large float to int32_t is undefined.
        request.parameterPath = static_cast<const char*>(ptr);
        // The wrappers pass the part plus 0.1; a value outside the parts
        // finds no instance later.
        request.part = std::isfinite(opt) && std::fabs(opt) < 1.0e6f ? static_cast<int32_t>(opt) : -1;
    } else if (index == CCONST('Q', 'L', 'O', 'N') && value == CCONST('O', 'f', 'f', 'Y')) {
        request.call = VendorCall::HasEditor;
    } else if (index == kMaker && value == kProcessCallBegins) {
        request.call = VendorCall::ProcessCallBegins;
    } else if (index == kMaker && value == kProcessCallEnds) {
        request.call = VendorCall::ProcessCallEnds;
    } else if (index == kMaker && value == kSwitchedOn) {
        request.call = VendorCall::SwitchedOn;
    } else if (index == kMaker && value == kSwitchedOff) {
        request.call = VendorCall::SwitchedOff;
    } else if (index == kMaker && value == kValueOfText && ptr != nullptr) {
        request.call = VendorCall::ValueOfText;
        request.textValue = static_cast<VendorTextValue*>(ptr);
    }
    return request;
}

/*
 * Queries the host through the effect object and keeps the answers in two forms: identity fields
 * for the host rules to compare, and text lines in query order for display. The two can differ: an
 * empty name leaves the identity's default text in place, while its line shows the empty answer.
 */
#include "plugin/shell/HostIdentification.h"
#include "plugin/util/StepLog.h"

#include "platform/vst2/AudioEffectX.h"
#include "plugin/util/DebugLog.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr size_t kHostStringBuffer = 128;
constexpr size_t kHostStringKept = 255;

std::string lineOf(const char* format, long value)
{
    char line[64];
    std::snprintf(line, sizeof line, format, value);
    return line;
}
} // namespace

HostReport identifyHost(AudioEffectX& effect)
{
    HostReport report;
    char sendVstTimeInfo[] = "sendVstTimeInfo";
    // A can-do answer is 1 for yes, 0 for don't know and -1 for no, so a host that doesn't know
    // counts as sending time information.
    report.sendsTimeInfo = effect.canHostDo(sendVstTimeInfo) >= 0;
    report.infoLines.push_back(report.sendsTimeInfo ? "host canDo sendVstTimeInfo" : "host can't do sendVstTimeInfo");

    debug("Host data:------------------------\n");
    char text[kHostStringBuffer] = {};
    debugIfFailed(effect.getHostVendorString(text), "getHostVendorString");
    // Ends the text inside the buffer even if the host filled all 128 bytes, so at most 127
    // characters are kept and logged.
    text[kHostStringBuffer - 1] = '\0';
    if (text[0] != '\0') {
        report.identity.vendor.assign(text, strnlen(text, kHostStringKept));
    } else {
        report.identity.vendorLeftEmpty = true;
    }
    debug("HostVendor: '%s'\n", text);
    report.infoLines.push_back("HostVendor: " + std::string(text));

    char product[kHostStringBuffer] = {};
    debugIfFailed(effect.getHostProductString(product), "getHostProductString");
    product[kHostStringBuffer - 1] = '\0';
    if (product[0] != '\0') {
        report.identity.product.assign(product, strnlen(product, kHostStringKept));
    }
    debug("HostProduct: '%s'\n", product);
    report.infoLines.push_back("HostProduct: " + std::string(product));

    report.identity.version = effect.getHostVendorVersion();
    report.language = effect.getHostLanguage();
    debug("HostVendorVersion: %d\n", static_cast<int>(report.identity.version));
    debug("HostLanguage: %d\n", report.language);
    report.infoLines.push_back(lineOf("HostVendorVersion: %ld", static_cast<long>(report.identity.version)));
    report.infoLines.push_back(lineOf("HostLanguage: %ld", static_cast<long>(report.language)));
    return report;
}

/*
 * Maps the host's product name to a PDF by trying name prefixes in list order, with the setup
 * guide as the fallback. The chosen path still holds its folder placeholder, which is expanded
 * just before the path goes to the system's opener.
 */
#include "plugin/shell/HelpDocument.h"

#include "platform/system/ProgramLauncher.h"
#include "plugin/storage/SpecialFolders.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/TextUtils.h"

namespace {

struct HelpRule {
    const char* prefix;
    // True ignores case: "logic pro" still gets the Logic tutorial, while "cubase" in small
    // letters misses its exact-case row and ends at the setup guide.
    bool anyCase;
    const char* document;
};

const HelpRule kHelpRules[] = {
    {"Live", true, "{documentation}/Tutorials/Ableton Live/Ableton Live Tutorial.pdf"},
    {"Logic", true, "{documentation}/Tutorials/Apple Logic/Apple Logic Tutorial.pdf"},
    {"Garage", true, "{documentation}/Tutorials/Apple Logic/Apple Logic Tutorial.pdf"},
    {"32-Bit Audio Unit Bridge", true, "{documentation}/Tutorials/Apple Logic/Apple Logic Tutorial.pdf"},
    {"RTAS Wrapper", false, "{documentation}/Tutorials/Digidesign Protools/Digidesign Protools.pdf"},
    {"Cubase", false, "{documentation}/Tutorials/Steinberg Cubase/Steinberg Cubase Tutorial.pdf"},
    {"Fruity", false, "{documentation}/Tutorials/Imageline FL Studio/Imageline FL Studio Tutorial.pdf"},
    {"Cakewalk", false, "{documentation}/Tutorials/Cakewalk Sonar/Cakewalk Sonar Tutorial.pdf"},
};

const char* const kSetupGuide = "{documentation}/Manuals/Talvo ZN Setup Guide.pdf";

} // namespace

std::string helpDocumentFor(const std::string& hostProduct)
{
    for (const HelpRule& rule : kHelpRules) {
        if (beginsWith(hostProduct.c_str(), rule.prefix, rule.anyCase)) {
            return rule.document;
        }
    }
    return kSetupGuide;
}

bool openHelpDocument(const std::string& hostProduct)
{
    const std::string path = expandSpecialFolders(helpDocumentFor(hostProduct));
    // An empty result of the expansion stops here, so the opener is never started without a
    // document.
    if (path.empty()) {
        return false;
    }
    if (!platform::launch::Run({"/usr/bin/open", path})) {
        debug("ShowHelp: opening '%s' failed\n", path.c_str());
        return false;
    }
    return true;
}

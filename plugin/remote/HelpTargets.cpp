/*
 * Turns an action code into the text of what it opens through one fixed table, with an empty
 * string as the answer for a code outside it.
 */
#include "plugin/remote/HelpTargets.h"

#include <map>

namespace HelpTargets {

// The table is built on the first call and kept for later ones; the caller gets its own copy of
// the text. The video rows have to name the same files as the help menu's video table: code 8
// there tests for Talvo_ZN_Tutorial_Live6.mov, and here it opens that file. Otherwise an entry
// could be enabled by one file and open another.
std::string target(int code)
{
    // The maker's pages lie under a reserved example domain until the real
    // addresses are known.
    static const std::map<int, std::string> kTargets = {
        {0, "{documentation}/Manuals/User Manual English.pdf"},
        {1, "{documentation}/Addenda/Addendum.pdf"},
        {2, "{documentation}/Tutorials/Apple Logic/Apple Logic Tutorial.pdf"},
        {3, "{documentation}/Tutorials/Steinberg Cubase/Steinberg Cubase Tutorial.pdf"},
        {4, "{documentation}/Tutorials/Ableton Live/Ableton Live Tutorial.pdf"},
        {5, "{documentation}/Tutorials/Imageline FL Studio/Imageline FL Studio Tutorial.pdf"},
        {6, "{documentation}/Manuals/Talvo Control Tutorial.pdf"},
        {7, "{documentation}/Videos/Talvo_ZN_Tutorial_Logic7.mov"},
        {8, "{documentation}/Videos/Talvo_ZN_Tutorial_Live6.mov"},
        {9, "{documentation}/Videos/Talvo_ZN_Tutorial_TC1.mov"},
        {10, "{documentation}/Videos/Talvo_ZN_Tutorial_TC2.mov"},
        {11, "{documentation}/Videos/Talvo_ZN_Tutorial_TC3.mov"},
        {13, "https://www.example.com/talvo/control"},
        {15, "https://www.example.com/talvo/support"},
        {16, "https://www.example.com/talvo/videos"},
        {17, "{documentation}/Tutorials/Digidesign Protools/Digidesign Protools.pdf"},
        {18, "{documentation}/Videos/Talvo_ZN_Tutorial_Cubase4.mov"},
        {19, "{documentation}/Videos/Talvo_ZN_Tutorial_Protools7.mov"},
        {20, "{documentation}/Manuals/Talvo ZN Mirel Quickstart.pdf"},
        {21, "{documentation}/Manuals/Talvo ZN Mirel Reference.pdf"},
        {22, "{documentation}/Manuals/User Manual Deutsch.pdf"},
        {23, "{documentation}/Manuals/User Manual French.pdf"},
        {24, "{documentation}/Manuals/User Manual Espanol.pdf"},
        {25, "{documentation}/Manuals/Quarvel Manual.pdf"},
        {26, "{documentation}/Tutorials"},
        {27, "{documentation}/Manuals/Talvo ZN Quickstart.pdf"},
        {28, "{documentation}/Manuals/Talvo ZN Reference.pdf"},
        {29, "{documentation}/Manuals/Talvo ZN Setup Guide.pdf"},
        {30, "{documentation}/Tutorials/Cakewalk Sonar/Cakewalk Sonar Tutorial.pdf"},
    };
    // A code without a row is no error: 31, the timing profile's code, ends here with an empty
    // string, so its action can't come from this table.
    const auto found = kTargets.find(code);
    return found == kTargets.end() ? std::string() : found->second;
}

} // namespace HelpTargets

/*
 * Assembles the help menu as a flat list of path texts and action codes, then copies it into a
 * value list. The build walks fixed tables in menu order, and only the video part depends on the
 * disk, asked through a callback that a caller can replace. An entry's code identifies it; its
 * index shifts when the download entry appears.
 */
#include "plugin/remote/HelpMenu.h"

#include "plugin/model/ValueList.h"
#include "plugin/storage/File.h"
#include "plugin/storage/SpecialFolders.h"

namespace {

struct Item {
    const char* text;
    int code;
};

constexpr Item kZnManuals[] = {
    {"Talvo ZN Setup Guide", 29},
    {"-", 0},
    {"Documentation/User Manuals/Talvo ZN Quickstart", 27},
    {"Documentation/User Manuals/Talvo ZN Reference", 28},
    {"Documentation/User Manuals/-", 0},
    {"Documentation/User Manuals/Quarvel", 25},
};

// Needs as many rows as the table above: build picks between the two with a conditional
// expression, which yields an array to loop over only when both sizes agree.
constexpr Item kMirelManuals[] = {
    {"Talvo ZN Setup Guide", 29},
    {"-", 0},
    {"Documentation/User Manuals/Talvo ZN Mirel Quickstart", 20},
    {"Documentation/User Manuals/Talvo ZN Mirel Reference", 21},
    {"Documentation/User Manuals/-", 0},
    {"Documentation/User Manuals/Quarvel", 25},
};

constexpr Item kTutorials[] = {
    {"Documentation/Tutorials/Ableton Live Tutorial", 4},
    {"Documentation/Tutorials/Apple Logic Tutorial", 2},
    {"Documentation/Tutorials/Digidesign Protools Tutorial", 17},
    {"Documentation/Tutorials/Steinberg Cubase Tutorial", 3},
    {"Documentation/Tutorials/Talvo Control Tutorial", 6},
    {"Documentation/Tutorials/-", 0},
    {"Documentation/Tutorials/Show Tutorial Songs", 26},
    {"Documentation/-", 0},
    {"Documentation/What's new in OS 5.1.7", 1},
};

struct Video {
    const char* folder;
    const char* name;
    const char* file;
    int code;
};

constexpr Video kVideos[] = {
    {"Video Tutorials/", "Ableton Live", "Talvo_ZN_Tutorial_Live6.mov", 8},
    {"Video Tutorials/", "Apple Logic", "Talvo_ZN_Tutorial_Logic7.mov", 7},
    {"Video Tutorials/", "Digidesign Protools", "Talvo_ZN_Tutorial_Protools7.mov", 19},
    {"Video Tutorials/", "Steinberg Cubase", "Talvo_ZN_Tutorial_Cubase4.mov", 18},
    {"Video Tutorials/", "Talvo Control Part 1", "Talvo_ZN_Tutorial_TC1.mov", 9},
    {"Video Tutorials/", "Talvo Control Part 2", "Talvo_ZN_Tutorial_TC2.mov", 10},
    {"Video Tutorials/", "Talvo Control Part 3", "Talvo_ZN_Tutorial_TC3.mov", 11},
};
// Compared by content with the file column above, so the two spellings have to stay equal.
constexpr const char* kCubaseVideo = "Talvo_ZN_Tutorial_Cubase4.mov";
// Has no entry of its own but counts as an installed video.
constexpr const char* kInstallationVideo = "Talvo_ZN_Tutorial_Installation.mov";
constexpr int kDownloadCode = 16;
constexpr int kTimingProfileCode = 31;

std::string videoPath(const char* file)
{
    return std::string("{documentation}/Videos/") + file;
}

} // namespace

bool CHelpMenu::videoInstalled(const std::string& path)
{
    const std::string expanded = expandSpecialFolders(path);
    return !expanded.empty() && CFile::exists(expanded.c_str());
}

std::vector<HelpMenuEntry> CHelpMenu::build(int product, bool flightRecorderActive, const FileCheck& exists)
{
    std::vector<HelpMenuEntry> entries;
    auto add = [&](std::string text, int code) {
        // The size before the push becomes the index: the 15 manual and tutorial rows take 0 to
        // 14, and whatever follows starts at 15.
        entries.push_back(HelpMenuEntry {static_cast<int>(entries.size()), std::move(text), code});
    };
    for (const Item& item : product == 1 ? kMirelManuals : kZnManuals)
        add(item.text, item.code);
    for (const Item& item : kTutorials)
        add(item.text, item.code);

    // All files are checked before a video entry is added, because the download entry stands ahead
    // of the videos and depends on them. The results are kept for the second loop.
    bool installed[std::size(kVideos)] = {};
    bool anyVideo = exists(videoPath(kInstallationVideo));
    for (size_t i = 0; i < std::size(kVideos); ++i) {
        installed[i] = exists(videoPath(kVideos[i].file));
        // The Cubase video alone does not make the download entry go.
        if (installed[i] && std::string(kVideos[i].file) != kCubaseVideo)
            anyVideo = true;
    }
    if (!anyVideo)
        add("Video Tutorials/Download Video Tutorials", kDownloadCode);
    // A missing video stays listed but disabled, with its code unchanged: Ableton Live becomes
    // Video Tutorials/-GAbleton Live. The marker follows the folder because it counts only at the
    // start of the last part.
    for (size_t i = 0; i < std::size(kVideos); ++i)
        add(std::string(kVideos[i].folder) + (installed[i] ? "" : "-G") + kVideos[i].name, kVideos[i].code);

    add("-", 0);
    add("Morvex Music homepage", 13);
    add(flightRecorderActive ? "Create timing profile" : "-GCreate timing profile", kTimingProfileCode);
    add("Contact support", 15);
    return entries;
}

void CHelpMenu::fill(CValueList& list, const std::vector<HelpMenuEntry>& entries)
{
    // Index and code travel separately: the first entry has index 0 and value 29.
    for (const HelpMenuEntry& entry : entries)
        list.addEntry(entry.index, entry.text, entry.code, nullptr);
}

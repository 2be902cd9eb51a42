#pragma once
// The help menu of the editor: manuals of the model, tutorials, the video
// tutorials that are installed, and the support entries. A text's "/" parts
// are submenus, a last part "-" a separator, and a last part starting "-G"
// a disabled entry. Each entry carries the action code the remote device
// acts on when it is chosen.
#include <functional>
#include <string>
#include <vector>

class CValueList;

struct HelpMenuEntry {
    int index;
    std::string text;
    int code; // 0 for separators
};

class CHelpMenu {
public:
    // Whether a file exists; the path still holds its folder placeholder.
    using FileCheck = std::function<bool(const std::string& path)>;

    // The files are looked for below the documentation folder.
    static bool videoInstalled(const std::string& path);

    // Entries in index order, without gaps. Product 1 lists its own manuals.
    static std::vector<HelpMenuEntry> build(int product, bool flightRecorderActive,
                                            const FileCheck& exists = videoInstalled);
    // The entries as a value list (index, text, code as the value).
    static void fill(CValueList& list, const std::vector<HelpMenuEntry>& entries);
};

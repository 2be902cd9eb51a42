#pragma once
// The user at the file choosers, for tests: answers queued before a panel
// runs are taken in order, one per panel; every panel that ran is recorded.
// A panel with no queued answer is cancelled. Main thread only.
#include <string>
#include <vector>

namespace platform::cocoa::script {

struct PanelAnswer {
    bool confirm = false;
    // The folder the user ends in; empty keeps the one shown.
    std::string directory;
    // Save panel: the name typed (empty keeps the one shown). Open panel:
    // the files chosen (full paths; only the first when the panel allows
    // one).
    std::string name;
    std::vector<std::string> files;
};

struct ShownPanel {
    bool open = false; // open panel, else save panel
    std::string title;
    std::string prompt;
    std::string directory;
    std::string name;
    std::vector<std::string> types;
    bool canChooseFiles = false;
    bool canChooseDirectories = false;
    bool multiple = false;
};

void QueuePanelAnswer(const PanelAnswer& answer);
const std::vector<ShownPanel>& ShownPanels();
// Forgets queued answers and shown panels.
void ResetPanels();

} // namespace platform::cocoa::script

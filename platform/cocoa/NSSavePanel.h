#pragma once
// The save and open file choosers. There is no real window: tests queue the
// user's answer before the panel runs and read back what each panel showed
// (platform/cocoa/PanelScript.h). Paths are macOS paths.
#include "platform/cocoa/NSPanel.h"

#include <string>
#include <vector>

enum : NSInteger {
    NSModalResponseCancel = 0,
    NSModalResponseOK = 1,
};

class NSSavePanel : public NSPanel {
public:
    void setPrompt(const std::string& prompt) { mPrompt = prompt; }
    const std::string& prompt() const { return mPrompt; }
    // The folder the panel shows; after an OK the one the user chose.
    void setDirectory(const std::string& directory) { mDirectory = directory; }
    const std::string& directory() const { return mDirectory; }
    void setNameFieldStringValue(const std::string& name) { mName = name; }
    const std::string& nameFieldStringValue() const { return mName; }
    // File name extensions offered; empty offers every file.
    void setAllowedFileTypes(const std::vector<std::string>& types) { mTypes = types; }
    const std::vector<std::string>& allowedFileTypes() const { return mTypes; }

    // NSModalResponseOK when the user confirmed, else NSModalResponseCancel.
    virtual NSInteger runModal();
    // The chosen file after an OK: the folder, "/" and the name.
    std::string path() const;

protected:
    std::string mPrompt;
    std::string mDirectory;
    std::string mName;
    std::vector<std::string> mTypes;
};

class NSOpenPanel : public NSSavePanel {
public:
    void setCanChooseFiles(bool can) { mCanChooseFiles = can; }
    bool canChooseFiles() const { return mCanChooseFiles; }
    void setCanChooseDirectories(bool can) { mCanChooseDirectories = can; }
    bool canChooseDirectories() const { return mCanChooseDirectories; }
    void setAllowsMultipleSelection(bool allows) { mMultiple = allows; }
    bool allowsMultipleSelection() const { return mMultiple; }

    NSInteger runModal() override;
    // The chosen files after an OK.
    const std::vector<std::string>& paths() const { return mPaths; }

private:
    bool mCanChooseFiles = true;
    bool mCanChooseDirectories = false;
    bool mMultiple = false;
    std::vector<std::string> mPaths;
};

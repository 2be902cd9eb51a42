#pragma once
// The kit's file selector: open or save dialogs with a title, an initial
// folder, a default file name and file extensions. `run` returns at once;
// the dialog runs from the main run loop and, when it ends, tells its
// delegate "CNewFileSelector Select End Message" with the chosen paths
// (none for a cancelled dialog). Here the dialog is answered by the scripted
// file choices (ScriptedInput.h).
#include "platform/vstgui/CBaseObject.h"

#include <string>
#include <vector>

class CFrame;

class CFileExtension {
public:
    CFileExtension(const char* description, const char* extension)
        : mDescription(description ? description : ""), mExtension(extension ? extension : "")
    {
    }
    const std::string& getDescription() const { return mDescription; }
    const std::string& getExtension() const { return mExtension; }

private:
    std::string mDescription;
    std::string mExtension;
};

class CNewFileSelector : public CBaseObject {
public:
    enum Style { kSelectFile, kSelectSaveFile, kSelectDirectory };
    static const char* const kSelectEndMessage;

    // One reference for the caller.
    [[nodiscard]] static CNewFileSelector* create(CFrame* frame, Style style = kSelectFile);
    bool isTypeOf(const char* type) const override;

    void setTitle(const char* title) { mTitle = title ? title : ""; }
    void setInitialDirectory(const char* path) { mInitialDirectory = path ? path : ""; }
    void setDefaultSaveName(const char* name) { mDefaultSaveName = name ? name : ""; }
    void addFileExtension(const CFileExtension& extension) { mExtensions.push_back(extension); }
    void setDefaultExtension(const CFileExtension& extension) { mDefaultExtension = extension; }

    // Starts the dialog; the selector and the delegate are held until it has
    // ended. False when it cannot start.
    [[nodiscard]] bool run(CBaseObject* delegate);

    int getNumSelectedFiles() const { return static_cast<int>(mResult.size()); }
    const char* getSelectedFile(int index) const;

    Style getStyle() const { return mStyle; }
    const std::string& getTitle() const { return mTitle; }
    const std::string& getInitialDirectory() const { return mInitialDirectory; }
    const std::string& getDefaultSaveName() const { return mDefaultSaveName; }
    const std::vector<CFileExtension>& getExtensions() const { return mExtensions; }
    const CFileExtension& getDefaultExtension() const { return mDefaultExtension; }

private:
    CNewFileSelector(CFrame* frame, Style style);
    // The dialog's end, a one-shot timer of the main run loop.
    static void ended(struct __CFRunLoopTimer* timer, void* info);
    void finish();

    CFrame* mFrame;
    Style mStyle;
    std::string mTitle;
    std::string mInitialDirectory;
    std::string mDefaultSaveName;
    std::vector<CFileExtension> mExtensions;
    CFileExtension mDefaultExtension{"", ""};
    std::vector<std::string> mResult;
    CBaseObject* mDelegate = nullptr;
};

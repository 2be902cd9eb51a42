#pragma once
// What the editor's menus ask of the remote model's repository-backed
// parameters, beside their CParameter side: which one a parameter is, the
// repository list behind it, and the two actions the menus start. The remote
// model's current-bank, current-patch and patch-save-action parameters and
// its context-menu parameter implement these; a menu finds them with a
// dynamic_cast of its CParameter.
#include <string>

class CParameter;
class CParameterInstance;
class CRepositoryListNotificationListener;

class KRepositoryParameter {
public:
    enum Kind { kCurrentBank, kCurrentPatch, kPatchSaveAction };
    virtual ~KRepositoryParameter() = default;
    virtual Kind getRepositoryParameterKind() const = 0;
    // The parameter's repository's list subscription (replays one
    // entry-inserted call per entry that is there).
    virtual void subscribeToList(int list, CRepositoryListNotificationListener* listener) = 0;
    virtual void unsubscribeFromList(int list, CRepositoryListNotificationListener* listener) = 0;
};

// The patch-save action: a new, empty library at a path the user chose.
class KPatchSaveActionParameter : public KRepositoryParameter {
public:
    Kind getRepositoryParameterKind() const override { return kPatchSaveAction; }
    // Normalises the extension to ".mid", writes the empty library and adds
    // it to the repository; false when it could not.
    [[nodiscard]] virtual bool createEmptyLibrary(const std::string& path) = 0;
};

// The context menu of a parameter: its entries are the commands for the
// parameter it is aimed at; choosing one performs it.
class KContextMenuParameter {
public:
    virtual ~KContextMenuParameter() = default;
    // Aims the menu at a parameter's instance of a part, or at an
    // instance; false when there is no menu for it.
    [[nodiscard]] virtual bool setTargetParameter(CParameter* parameter, int part) = 0;
    [[nodiscard]] virtual bool setTargetInstance(CParameterInstance* instance) = 0;
    // The target is direct monitoring, whose entries carry their own check
    // marks ("-C").
    virtual bool isDirectMonitoring() const = 0;
};

// The bank-watch parameter of the patch browser: the patches of the bank
// the editor shows, the selection of its 128 slots mirrored from the
// browser, and the bank operations of a drop or a rename.
class KSelectedBankParameter {
public:
    virtual ~KSelectedBankParameter() = default;
    virtual void setSelected(int index, bool selected) = 0;
    virtual void clearSelection() = 0;
    // Set while a drag started in a browser of this bank runs.
    virtual void setDragInProgress(bool inProgress) = 0;
    virtual bool isDragInProgress() const = 0;
    // The shown bank may be changed.
    virtual bool acceptsData() = 0;
    virtual bool isEntryInitialized(int index) = 0;
    virtual void renamePatch(int index, const std::string& name) = 0;
    virtual void receivePatch(const unsigned char* dump, unsigned long length, int index) = 0;
    virtual void copyPatchFromPath(int index, const std::string& keyPath) = 0;
    virtual void exchangePatchWithPath(int index, const std::string& keyPath) = 0;
    // Brackets a group of changes, reported once.
    virtual void beginChange() = 0;
    virtual void endChange() = 0;
};

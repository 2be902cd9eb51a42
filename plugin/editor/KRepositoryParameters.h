#pragma once
// What the editor's menus ask of the remote model's repository-backed
// parameters, beside their CParameter side: which one a parameter is, the
// repository list behind it, and the two actions the menus start. The remote
// model's current-bank, current-patch and patch-save-action parameters and
// its context-menu parameter implement these; a menu finds them with a
// dynamic_cast of its CParameter.
#include <string>

class CParameter;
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
    virtual bool createEmptyLibrary(const std::string& path) = 0;
};

// The context menu of a parameter: its entries are the commands for the
// parameter it is aimed at; choosing one performs it.
class KContextMenuParameter {
public:
    virtual ~KContextMenuParameter() = default;
    // False when there is no menu for that parameter.
    virtual bool setTarget(CParameter* parameter, int part) = 0;
    // Whether the entries carry their own check marks ("-C").
    virtual bool usesCheckMarks() const = 0;
};

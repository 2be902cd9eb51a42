#pragma once
// The folders on the way to a listed path, opened one after the other from
// the file root, each relative to the one before and without following a
// symbolic link: what is used after the walk is the folder that was looked
// at, whatever its path names by then.
#include <functional>
#include <string>
#include <vector>

// Owns the descriptor of one opened folder.
class CFolder {
public:
    explicit CFolder(int descriptor = -1) : mDescriptor(descriptor) {}
    ~CFolder();
    CFolder(CFolder&& other) noexcept : mDescriptor(other.mDescriptor) { other.mDescriptor = -1; }
    CFolder& operator=(CFolder&& other) noexcept;
    CFolder(const CFolder&) = delete;
    CFolder& operator=(const CFolder&) = delete;

    bool IsOpen() const { return mDescriptor >= 0; }
    int Descriptor() const { return mDescriptor; }

private:
    int mDescriptor;
};

// Opens the folder `name` in `parent` without following a link. Not open
// (errno set) when it is anything but a folder.
[[nodiscard]] CFolder OpenFolderIn(const CFolder& parent, const std::string& name);

enum class WayEnd {
    Open,     // every folder on the way opened: `last` holds the last one
    NotThere, // a folder on the way is missing, or a plain file: nothing lies below it
    Link,     // a folder on the way is a symbolic link
    Closed,   // a folder on the way cannot be looked into
};

// Walks the folders that hold the path `names` names (every component but
// the last) from the root; `opened` hears each folder opened, the root
// "/" first, by its path and with the folder itself.
using FolderOpened = std::function<void(const std::string& path, const CFolder& folder)>;
[[nodiscard]] WayEnd OpenWay(const std::vector<std::string>& names, CFolder& last, const FolderOpened& opened = {});

// What a way that did not open tells the log.
const char* WayEndReason(WayEnd end);

#pragma once
// Test seam of the removal: hears each point of it (default: none), so a
// test can change the file system there. The uninstaller reaches the start
// of a path's removal in its own process; the removal's walk reaches the
// folders it opens in the removal tool (PathRemoval.h), where no seam is set.
#include <string>

enum class RemovalPoint {
    PathStarts,   // the uninstaller is about to start a path's removal (its path)
    FolderOpened, // a folder was opened, on the way or inside the removed tree (its path)
};
using RemovalSeam = void (*)(void* context, RemovalPoint point, const std::string& path);
void SetRemovalSeam(RemovalSeam seam, void* context);

// Whether a seam is set (a caller need not build what only the seam hears).
bool RemovalSeamIsSet();
// Tells the seam, when one is set, that `point` was reached with `path`.
void ReachRemovalPoint(RemovalPoint point, const std::string& path);

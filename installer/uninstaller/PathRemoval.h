#pragma once
// The administrator's removal of one path the check let through: the
// folders on its way are walked again from the root, opened without
// following a link, and what the path names is removed relative to the last
// of them; a folder by a walk of its contents that never follows a link
// either (a link inside it is removed, not what it points to). A way that is
// a link by now, or cannot be looked into, removes nothing.
#include <string>

// Returns 0 when nothing the path names is left (also when it was not
// there), otherwise 1; each refusal and failure is logged.
int RemoveCheckedPath(const std::string& path);

// Test seam: hears each point of a removal (default: none), so a test can
// change the file system there.
enum class RemovalPoint {
    PathStarts,   // the removal of a path starts (its path)
    FolderOpened, // a folder was opened, on the way or inside the removed tree (its path)
};
using RemovalSeam = void (*)(void* context, RemovalPoint point, const std::string& path);
void SetRemovalSeam(RemovalSeam seam, void* context);

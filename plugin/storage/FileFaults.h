#pragma once
// The file layer's seam for tests: a hook asked at each step of a save
// (CFileSave). It can make the step fail as a full disk, a refused rename
// or a failed flush would, answer as a volume without links would, cut a
// write short, or run something of its own at that point (another
// instance's save while this one waits, a kill). Without a hook every step
// runs as the system lets it.
#include <cstddef>
#include <functional>
#include <string>

namespace filefaults {

enum class Step {
    kLock,   // before the folder's lock is taken
    kWait,   // another save holds the folder's lock: this one waits for it
    kWrite,  // the bytes go into the temporary file
    kSync,   // the temporary file is flushed to the disk
    kRename, // it replaces the file (a new file: is renamed into place
             // where the volume has no links; EINVAL: nor a rename that
             // refuses to replace)
    kLink,   // a new file is linked into place (EPERM: the volume has no
             // links)
    kProbe,  // whether the folder's volume has locks at all (CanReplace,
             // CanMakeFilesIn; ENOLCK: it has none), before any save
};

struct Fault {
    int error = 0; // 0: the step runs; else it fails with this errno value
    // At kWrite: this many bytes go out before the error (a cut write).
    size_t written = 0;
};

using Hook = std::function<Fault(Step step, const std::string& path)>;

// Tests only; an empty hook removes it. Set while no save runs.
void SetHook(Hook hook);
// The fault for a step of a save of `path` (none without a hook).
Fault At(Step step, const std::string& path);

} // namespace filefaults

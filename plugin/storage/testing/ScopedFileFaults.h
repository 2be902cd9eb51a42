#pragma once
// Test support: the file layer's fault hook for the life of the object.
#include "plugin/storage/FileFaults.h"

namespace storagetest {

class ScopedFileFaults {
public:
    explicit ScopedFileFaults(filefaults::Hook hook) { filefaults::SetHook(std::move(hook)); }
    ~ScopedFileFaults() { filefaults::SetHook({}); }
    ScopedFileFaults(const ScopedFileFaults&) = delete;
    ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;
};

} // namespace storagetest

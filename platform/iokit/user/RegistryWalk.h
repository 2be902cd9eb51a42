#pragma once
// The walk of a registry iterator over one plane: it starts with the
// children of its start entry; entering the entry last returned continues
// with that entry's children until the walk exits it again. Each level is a
// snapshot taken when it is entered.
#include "platform/iokit/kernel/IOService.h"

#include <mutex>
#include <vector>

namespace platform::iokit::detail {

class RegistryWalk {
public:
    RegistryWalk(IORegistryEntry* start, const IORegistryPlane* plane);
    ~RegistryWalk();
    RegistryWalk(const RegistryWalk&) = delete;
    RegistryWalk& operator=(const RegistryWalk&) = delete;

    // The next entry of the current level (retained for the caller), or null.
    IORegistryEntry* Next();
    // Descends into the entry Next returned last; false when there is none.
    [[nodiscard]] bool Enter();
    // Back to the level above; false at the top.
    [[nodiscard]] bool Exit();
    // Back to the start, before the first child of the start entry.
    void Reset();

private:
    struct Level {
        std::vector<IORegistryEntry*> children; // retained
        size_t next = 0;
    };
    void Clear();

    std::mutex mMutex;
    IORegistryEntry* mStart;
    const IORegistryPlane* mPlane;
    std::vector<Level> mLevels;
    IORegistryEntry* mCurrent = nullptr; // retained
};

} // namespace platform::iokit::detail

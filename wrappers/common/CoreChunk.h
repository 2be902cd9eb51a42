#pragma once
// The core's saved state as a wrapper hands it to its host. The core's save
// (`getChunk`) answers a block the core owns, valid until its next save on
// any thread: a second save on another of the host's threads frees the
// block the first is still copying.
//
// The rule beside each wrapper's save: the block is read only between the
// core's save and the end of its copy, and no other save of the same core
// runs in between. Every save of one core goes through one `CCoreChunk`:
// the core's call and the copy under its lock, one call for both the size
// and the bytes; the host gets the copy (its stream, its data object, its
// chunk) outside the lock, so a host that calls back into the plug-in there
// (another save, a load) waits for nothing. Each wrapper's table of what
// its save shares, and the tests of each row, are beside its save
// (VST3WrapperParameters.cpp `getState`, AUWrapperProperties.cpp
// `SaveState`, TemplateNoUIProcessChunks.cpp `GetChunk`).
#include "platform/system/Mutex.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace wrappers {

class CCoreChunk {
public:
    // `save(void** data)` calls the core's save and answers its size. The
    // bytes it handed out, copied whole; empty when it handed none (a size
    // of 0 or less, or no block).
    template <class Save> std::vector<uint8_t> Copy(Save&& save)
    {
        std::lock_guard<platform::Mutex> hold(mLock);
        void* data = nullptr;
        const long size = long(save(&data));
        if (size <= 0 || !data)
            return {};
        const auto* bytes = static_cast<const uint8_t*>(data);
        return std::vector<uint8_t>(bytes, bytes + size);
    }

    // `save` as above, for its size only (a host asking how much room the
    // state needs).
    template <class Save> long Size(Save&& save)
    {
        std::lock_guard<platform::Mutex> hold(mLock);
        void* data = nullptr;
        const long size = long(save(&data));
        return data ? size : 0;
    }

private:
    platform::Mutex mLock;
};

} // namespace wrappers

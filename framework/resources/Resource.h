#pragma once
// A named file from the resource folder of the bundle that holds the running
// code ("Contents/Resources/<name>"), read whole into memory unless it is a
// picture.
#include "platform/corefoundation/CFBundle.h"

#include <climits>
#include <cstdint>
#include <cstdio>

namespace Morvex::IO {

// The bundle of the program or library that contains this code, set during
// static initialisation (a plug-in's own bundle, not the host's).
extern CFBundleRef gThisBundle;

class Resource {
public:
    // The type takes no part in the path; "PNG" and "JPG" (any case) are
    // found but not read.
    Resource(const char* type, const char* name);
    // "type/name"; a text without '/' is taken whole as the name.
    explicit Resource(const char* typeAndName);
    virtual ~Resource();
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    virtual unsigned char* GetMemory() { return mMemory; }
    // The stream the bytes were read through (open while the resource
    // lives); null for pictures.
    virtual FILE* GetMemoryPtr() { return mStream; }
    // Empty when the resource was not found.
    virtual const char* GetResourcePath() { return mPath; }
    virtual CFURLRef GetResourceURL() { return mURL; }
    virtual uint64_t GetMemorySize() { return mSize; }
    bool IsOpen() const { return mOpen; }

    // Every path the platform takes (the file dialogs' and the bundle's).
    static constexpr size_t kPathSize = PATH_MAX;

private:
    void Load(const char* type, const char* name);

    bool mOpen = false;
    unsigned char* mMemory = nullptr;
    uint64_t mSize = 0;
    FILE* mStream = nullptr;
    CFURLRef mURL = nullptr;
    char mPath[kPathSize] = {};
};

} // namespace Morvex::IO

#pragma once
// Test support: a file read whole, and the remote device's shipped
// definition files by name.
#include "cmake/BuildPaths.h"

#include <fstream>
#include <sstream>
#include <string>

namespace remotetest {

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A file of plugin/remote/resources.
inline std::string Resource(const std::string& name)
{
    return ReadFile(std::string(TALVO_REMOTE_RESOURCES_DIR) + "/" + name);
}

} // namespace remotetest

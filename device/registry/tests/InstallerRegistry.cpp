/*
 * Creates the registry behind a client base pointer and forwards calls to it by casting back.
 */
#include "device/registry/tests/InstallerRegistry.h"

#include "device/registry/TalvoDeviceManager.h"

namespace bothclients {

InstallerRegistry::InstallerRegistry() : mRegistry(std::make_unique<installer::TalvoDeviceManager>()) {}

bool InstallerRegistry::Initialize(const char* name, const char* version)
{
    // The unchecked cast holds because the constructor stores exactly this type and nothing
    // reseats the pointer.
    return static_cast<installer::TalvoDeviceManager&>(*mRegistry).Initialize(name, version);
}

bool InstallerRegistry::IsMaster() const
{
    return static_cast<const installer::TalvoDeviceManager&>(*mRegistry).IsMaster();
}

} // namespace bothclients

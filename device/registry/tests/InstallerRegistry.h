#pragma once
// The installer build's registry for a program compiled with the library
// build's headers: made and driven in a source of the installer build.
#include "installer/usbclient/TalvoClient.h"

#include <memory>

namespace bothclients {

class InstallerRegistry {
public:
    InstallerRegistry();
    [[nodiscard]] bool Initialize(const char* name, const char* version);
    bool IsMaster() const;
    installer::TalvoClient& Client() { return *mRegistry; }

private:
    std::unique_ptr<installer::TalvoClient> mRegistry; // an installer::TalvoDeviceManager
};

} // namespace bothclients

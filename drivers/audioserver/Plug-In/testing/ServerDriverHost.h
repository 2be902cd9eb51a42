#pragma once
// Test and demo support: the server driver loaded into the Core Audio test
// host, as the audio server runs it: it activates (configures) every
// synthesizer the kernel driver publishes, re-enumerations included. The
// header names no type of the server's build, so a source of any driver
// build (the device library's tests) includes it.
#include "platform/coreaudio/testing/PlugInHost.h"

namespace audioserver::test {

class ServerDriverHost {
public:
    ServerDriverHost();
    // The driver lets go of its devices and of the host first.
    ~ServerDriverHost();
    ServerDriverHost(const ServerDriverHost&) = delete;
    ServerDriverHost& operator=(const ServerDriverHost&) = delete;

    bool Loaded() const { return mLoaded; }
    // True once the device with this object ID is activated and initialized.
    bool DeviceInitialized(AudioObjectID id) const;
    platform::coreaudio::test::PlugInHost& Host() { return mHost; }

private:
    platform::coreaudio::test::PlugInHost mHost;
    bool mLoaded = false;
};

} // namespace audioserver::test

#pragma once
// The profile text (DeviceProfile.h) of a plain audio-class device another
// maker might build, for tests that plug one: an audio control interface,
// a 16-bit stereo 44.1 kHz output stream (interface 1, OUT endpoint 0x01)
// and, when asked, a matching input stream (interface 2, IN endpoint 0x82).
#include <cstdint>
#include <cstdio>
#include <string>

namespace sim::test {

inline std::string StereoAudioProfile(uint16_t vendor, uint16_t product, const char* manufacturer, const char* name,
                                      bool withInput)
{
    char device[160];
    std::snprintf(device, sizeof device,
                  "device vendor=0x%04X product=0x%04X release=0x0100 speed=full manufacturer=\"%s\" name=\"%s\"\n",
                  unsigned(vendor), unsigned(product), manufacturer, name);
    std::string profile = std::string("\n") + device;
    profile += "configuration value=1 power=100\n"
               "interface number=0 class=1 subclass=1\n"
               "interface number=1 class=1 subclass=2\n"
               "interface number=1 alternate=1 class=1 subclass=2\n"
               "format channels=2 bits=16 rates=44100\n"
               "endpoint address=0x01 type=iso sync=adaptive size=200 interval=1\n";
    if (withInput)
        profile += "interface number=2 class=1 subclass=2\n"
                   "interface number=2 alternate=1 class=1 subclass=2\n"
                   "format channels=2 bits=16 rates=44100\n"
                   "endpoint address=0x82 type=iso sync=async size=200 interval=1\n";
    return profile;
}

} // namespace sim::test

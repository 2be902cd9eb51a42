#pragma once
// Profile lines of the layout devices the device-controls tests on the rig
// plug (after sim::StereoDeviceProfile's stereo streams).

namespace controlprofiles {

// L4: a stereo output feature unit, an analog input with mute and volumes,
// two master-only digital inputs and the input selector on S/PDIF.
inline constexpr const char* kL4Units = "feature unit=0x0200 channels=2 min=-8192 max=0 volume=-1024\n"
                                        "feature unit=0x0800 channels=2 min=-4096 max=0 volume=-512\n"
                                        "feature unit=0x0A00 channels=0 min=-2048 max=0 volume=-256\n"
                                        "feature unit=0x0B00 channels=0 min=-2048 max=0 volume=-128\n"
                                        "selector unit=0x0C00 value=2\n";

// L3, whose output is chosen by interface: interface 3 has only a 16-bit
// alternate, interface 5 a 16-bit and a 24-bit one (the stream's); the
// two outputs' feature units.
inline constexpr const char* kL3Interfaces =
    "interface number=3 class=1 subclass=2\n"
    "interface number=3 alternate=1 class=1 subclass=2\n"
    "format channels=2 bits=16 rates=44100,48000\n"
    "endpoint address=0x03 type=iso sync=adaptive size=192 interval=1\n"
    "interface number=5 class=1 subclass=2\n"
    "interface number=5 alternate=1 class=1 subclass=2\n"
    "format channels=2 bits=16 rates=44100,48000\n"
    "endpoint address=0x05 type=iso sync=adaptive size=192 interval=1\n"
    "interface number=5 alternate=2 class=1 subclass=2\n"
    "format channels=2 bits=24 rates=44100,48000\n"
    "endpoint address=0x05 type=iso sync=adaptive size=288 interval=1\n"
    "feature unit=0x0C00 channels=2 min=-8192 max=0 volume=-1024 mute=0\n"
    "feature unit=0x0B00 channels=2 min=-6144 max=256 volume=-512 mute=1\n";

} // namespace controlprofiles

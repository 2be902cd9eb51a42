#pragma once
// The products the maker's programs drive: one row per product number with
// its model name, part count, the plug-in's audio input and output counts,
// RAM and ROM bank counts and the file and resource names of the four
// description files. The table ends with a row whose product is -1.
#include "device/vendor/DeviceClient.h"

#include <cstdint>

TALVO_DEVICE_BEGIN

struct TalvoDeviceDefinition {
    int32_t mProduct;
    const char* mModelName;
    uint32_t mNumParts; // one per MIDI channel
    uint32_t mNumInputs;
    uint32_t mNumOutputs;
    uint32_t mNumRAMBanks;
    uint32_t mNumROMBanks;
    const char* mRemoteDeviceFile;
    const char* mRemoteDeviceResource;
    const char* mEditorDeviceFile;
    const char* mEditorDeviceResource;
    const char* mEditorFile;
    const char* mEditorResource;
    const char* mAutomationFile;
    const char* mAutomationResource;
};

// Indexed by product number: 0 "Talvo ZN", 1 "Talvo ZN Mirel", 2 "Talvo ZN2".
extern const TalvoDeviceDefinition kTalvoDeviceDefinitions[4];

TALVO_DEVICE_END

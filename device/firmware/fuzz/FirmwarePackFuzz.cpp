// libFuzzer target: any bytes as "firmware.bin". The reader must refuse
// what is damaged without reading or writing outside its buffers, and every
// address it hands out must hold a whole bank or frame.
#include "device/firmware/TalvoFirmwarePack.h"
#include "platform/system/testing/FuzzInput.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <cstdio>
#include <string>

namespace {

const std::string kMacPath = "/Library/Application Support/Morvex Music/Talvo ZN/Common/firmware.bin";

volatile uint8_t gSink;

void Touch(const uint8_t* bytes, size_t size) {
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum ^= bytes[i];
    gSink = sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static platform::test::TempRoot root;
    static bool quiet = (platform::log::SetSink(platform::log::Sink::None), true);
    (void)quiet;

    root.WriteFile(kMacPath, std::string(reinterpret_cast<const char*>(data), size));
    TalvoFirmwarePack pack;
    platform::test::Fuzzed(pack.Load(kMacPath.c_str()));
    for (int product = 0; product < 3; ++product) {
        for (int bank = 0; bank < 256; ++bank)
            if (const uint8_t* bytes = pack.GetBuffer(product, bank))
                Touch(bytes, TalvoFirmwarePack::kBankSize);
        pack.GetFirmwareBuildForProduct(product);
        pack.GetFirmwareForProduct(product);
    }
    for (const char* list : {"update", "connected", ""}) {
        uint64_t counter = 0;
        for (int i = 0; i < 4; ++i)
            if (const uint8_t* frame = pack.GetScreen(list, counter))
                Touch(frame, TalvoFirmwarePack::kFrameSize);
    }
    return 0;
}

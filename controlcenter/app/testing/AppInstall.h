#pragma once
// Test and demo support: the application's committed bundle copied below
// the file-system root, and a firmware package from the test builder in the
// common folder, as the installer would leave them.
#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "platform/system/FileRoot.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace apptest {

using namespace talvo::test;

inline const std::string kBundle = "/Applications/Talvo Control Center.app";
inline const std::string kPayload = "/Library/Application Support/Morvex Music/Talvo ZN/Common/firmware.bin";

inline std::string ModelImage(uint32_t build, const char* version)
{
    ProductImageBuilder image;
    image.AddBank('F', 0, FirmwareHeaderBank(build, version), BankForm::Records);
    return image.Bytes();
}

// The three models' images (builds 389, 130 and 1000) and a picture.
inline std::string GoodPackage()
{
    FirmwarePackageBuilder package;
    package.AddEntry("tzn.bin", ModelImage(389, "4.1.3 (ZNOS)"))
        .AddEntry("tzn_mirel.bin", ModelImage(130, "2.0.1 (Mirel)"))
        .AddEntry("tzn_2.bin", ModelImage(1000, "5.0.2 (ZN2)"))
        .AddEntry("lcd_connected_000.bin", Frame(0x22));
    return package.Bytes();
}

// Copies the bundle's folder (a host path) to kBundle and writes the
// package to kPayload; false when either fails.
inline bool InstallApplication(const std::string& bundleSource)
{
    std::error_code error;
    const std::string target = platform::fs::Host(kBundle);
    std::filesystem::create_directories(target, error);
    std::filesystem::copy(bundleSource, target,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                          error);
    if (error || !platform::fs::MakeFolders(std::filesystem::path(kPayload).parent_path().string()))
        return false;
    const std::string bytes = GoodPackage();
    FILE* file = platform::fs::fopen(kPayload.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

} // namespace apptest

/*
 * Fills a still unplugged synthesizer with identity, flash, patches and caches that agree with one
 * another. NamedPatch is the one source of patch data: RomImage builds the ROM images from it for
 * both the package and the flash, and the RAM banks are written from it directly.
 * PrepareRigSynthesizer installs the vendor protocol before the engine, which is given it, and
 * returns null when the package, the definitions or the caches fail.
 */
#include "plugin/remote/testing/RigSynthesizer.h"
#include "platform/system/testing/SetupStep.h"

#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "framework/io/Directory.h"
#include "framework/io/File.h"
#include "platform/system/Log.h"
#include "plugin/repository/testing/SeedBankCaches.h"
#include "plugin/storage/RepositoryFolders.h"
#include "sim/talvo/FlashContent.h"
#include "sim/talvo/PatchRecord.h"
#include "sim/talvo/VendorProtocol.h"

#include <iterator>
#include <syslog.h>
#include <vector>

namespace remotetest {

namespace {

// Image n goes to flash bank 192 + n and, in the package, to product bank 64 + n.
constexpr int kFirstRomFlashBank = 192;
constexpr int kFirstRomImage = 64; // product image bank 'P' 64 is flash bank 192
// Serial numbers by product: "DR" a Talvo ZN, "DS" a Talvo ZN Mirel, "ER" a
// Talvo ZN2.
constexpr const char* kSerialNumbers[] = {"DR000000042", "DS000000042", "ER000000042"};

// A patch of the current level named after its place.
sim::PatchRecord NamedPatch(int bank, int program)
{
    // Byte i starts as (7i + program) modulo 128 whatever the bank: byte 2 of program 5 gets 19.
    // The name written below sets the banks apart.
    sim::PatchRecord record{};
    for (size_t i = 0; i < record.size(); ++i)
        record[i] = uint8_t((i * 7 + size_t(bank * 128 + program)) & 0x7F);
    record[0] = 12;
    sim::SetPatchName(record, "Rig " + std::to_string(bank) + "-" + std::to_string(program));
    return record;
}

// Flash image n of the ROM banks: two per bank, 64 patches each.
std::string RomImage(int n)
{
    // Image 3 covers the second ROM bank, programs 64 to 127.
    std::string image;
    for (int record = 0; record < sim::kPrograms / 2; ++record) {
        const sim::PatchRecord patch = NamedPatch(sim::PatchMemory::kFirstRomBank + n / 2, (n % 2) * 64 + record);
        image.append(reinterpret_cast<const char*>(patch.data()), patch.size());
    }
    return image;
}

// The firmware package with the ROM banks' images.
std::string RomPackage(const std::vector<std::string>& romImages)
{
    talvo::test::ProductImageBuilder image;
    for (size_t n = 0; n < romImages.size(); ++n)
        image.AddBank('P', kFirstRomImage + int(n), romImages[n]);
    talvo::test::FirmwarePackageBuilder package;
    package.AddEntry("tzn.bin", image.Bytes());
    return package.Bytes();
}

bool Install(const std::string& bytes)
{
    const std::string path = RepositoryFolders::kFirmwarePackage;
    // The folder is the path up to and including its last slash.
    if (!Morvex::IO::Directory::Create(path.substr(0, path.rfind('/') + 1).c_str()))
        return false;
    Morvex::IO::File file(RepositoryFolders::kFirmwarePackage, Morvex::IO::File::kModeWrite);
    // A failed Close counts as a failed installation.
    return file.Write(bytes.data(), bytes.size()) && file.Close();
}

} // namespace

sim::rig::RigOptions RigForPreparedSynthesizer()
{
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    options.plugSynthesizer = false;
    return options;
}

std::shared_ptr<sim::SysExEngine> PrepareRigSynthesizer(sim::rig::FullStackRig& rig,
                                                        const RigSynthesizerOptions& options)
{
    std::vector<std::string> romImages;
    // Built even when no package is installed, because the flash below is loaded from them too.
    for (int n = 0; n < 2 * options.romBanks; ++n)
        romImages.push_back(RomImage(n));
    if (options.installFirmwarePackage && !Install(RomPackage(romImages)))
        return nullptr;

    sim::Synthesizer& synth = rig.Synth();
    // A product outside the table falls back to row 0. The same index picks the serial number, so
    // both tables must keep the same order.
    const int product = options.product >= 0 && options.product < int(std::size(kTalvoModelIdentities))
                            ? options.product
                            : 0;
    synth.SetIdentity(sim::SynthIdentity::ForModel(kTalvoModelIdentities[product], synth.Identity().serial));
    auto vendor = sim::VendorProtocol::Install(synth);
    vendor->WithFlash([&](sim::FlashMemory& flash) {
        sim::FactoryContent content;
        content.info.serial = kSerialNumbers[product];
        content.info.name = "Rig";
        content.version = options.firmwareVersion;
        content.WriteTo(flash);
        flash.LoadBanks([&](int bank) {
            // Flash bank 193 gives n = 1; banks outside the ROM images get null.
            const int n = bank - kFirstRomFlashBank;
            return n >= 0 && n < int(romImages.size()) ? reinterpret_cast<const uint8_t*>(romImages[size_t(n)].data())
                                                       : nullptr;
        });
        return true;
    });
    sim::SysExOptions engineOptions;
    engineOptions.romBanks = options.romBanks;
    engineOptions.parts = options.parts;
    engineOptions.firmwareVersion = options.firmwareVersion;
    auto engine = sim::SysExEngine::Install(synth, vendor, engineOptions);
    // Empty definitions are skipped and do not count as a failure.
    if (!options.definitions.empty() && !engine->LoadDefinitions(options.definitions))
        return nullptr;
    engine->WithMemory([](sim::PatchMemory& memory) {
        // Bank 0, the edit buffer, is left out; the others are filled up to kRamBanks, whatever
        // options.ramBanks says.
        for (int bank = 1; bank <= sim::PatchMemory::kRamBanks; ++bank)
            for (int program = 0; program < sim::kPrograms; ++program)
                platform::test::RequireStep(memory.Write(bank, program, NamedPatch(bank, program)), "Write");
        return true;
    });
    // Preset for RemoveBankCaches, which takes no text; SeedBankCaches may replace it.
    std::string why = "earlier caches not removed";
    // Runs after the patches are written, because seeding is given the engine. Removal clears
    // caches left under the same serial number, which would otherwise look like an earlier
    // connection.
    const bool prepared = options.seedBankCaches
                              ? repositorytest::SeedBankCaches(kSerialNumbers[product], options.ramBanks, *engine, &why)
                              : repositorytest::RemoveBankCaches(kSerialNumbers[product]);
    if (!prepared) {
        platform::log::Writef(platform::log::Channel::Console, LOG_ERR, "the rig's bank caches not prepared: %s\n",
                              why.c_str());
        return nullptr;
    }
    return engine;
}

} // namespace remotetest
